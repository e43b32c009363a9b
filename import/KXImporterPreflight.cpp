// Before an import changes anything every item is examined: folders are
// expanded into their entries, web items downloaded, each file opened; an
// unusable file refuses the whole request (a file that came from a folder
// is skipped instead), and the disk space the import will take is checked.
#include "import/KXImporter.h"
#include "import/KXImportCodes.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "media/KXKSUtils.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "media/RKDiskManager.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/FilePath.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

// Less than this left on the project's volume refuses the import.
constexpr double kReserveBytes = 1024000.0;
// What a still takes in the project: its copy and its thumbnail.
constexpr uint64_t kStillEstimateBytes = 2u * 1024u * 1024u;

// Judges by the extension alone, without looking inside, and letter case counts:
// "Trip.TorvelProject" stays one item, while a folder named "Trip.torvelproject" is expanded like
// an ordinary one.
bool isPackage(const std::string& path)
{
    // A folder that the desktop shows as one document: the project's own
    // kind and the framework's bundles.
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".TorvelProject" || extension == ".app" || extension == ".bundle" ||
           extension == ".framework";
}

// Gives 0 when the file cannot be examined, so such a file adds nothing to the space estimate. For
// a link, the size is that of its target.
uint64_t fileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

} // namespace

// Grows the list while walking it: a folder's entries go to the end, where the same loop reaches
// them later, so nested folders open without recursion. The list [A, x.mov], with b and c inside
// A, becomes [x.mov, A/b, A/c]. A cancel stops between folders and leaves the list partly
// expanded.
void KXImporter::expandDirectoryPathsToContents()
{
    _RKProject* project = RKIsProjectOpen() ? RKGetProject() : nullptr;
    LMRef<LMString> projectFolder = project ? KXProject::projectFolderPath(project) : nullptr;
    std::error_code ignored;
    const std::string own = projectFolder ? std::filesystem::weakly_canonical(projectFolder->utf8(), ignored).string()
                                          : std::string();
    // Folders already expanded, by device and inode: a link back to an
    // ancestor is not followed again.
    std::set<std::pair<dev_t, ino_t>> expanded;
    for (size_t i = 0; i < mFilesToImport.size(); ++i) {
        // A copy, not a reference: the erase and the appends below move the vector's elements
        // while this item is still being used.
        const KXImportItem item = mFilesToImport[i];
        if (item.kind != KXImportItem::Kind::Path)
            continue;
        struct stat info {};
        // stat follows links, so a link to a folder is expanded too. An item that cannot be
        // examined stays in the list for preflight to judge.
        if (::stat(item.text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || isPackage(item.text))
            continue;
        // The open project's own folder is left unexpanded. Both paths are made canonical first,
        // so that a link or ".." leading to it is recognised as well.
        if (!own.empty() && std::filesystem::weakly_canonical(item.text, ignored).string() == own)
            continue;
        mFilesToImport.erase(std::remove(mFilesToImport.begin(), mFilesToImport.end(), item), mFilesToImport.end());
        // A folder met a second time is removed from the list without adding its entries again. If
        // A holds a link back to A, the link has the same device and inode and simply drops out,
        // which is what ends the loop.
        if (expanded.insert({info.st_dev, info.st_ino}).second) {
            std::vector<std::string> names;
            // With the error code passed in, a folder that cannot be opened gives an empty range,
            // not an exception.
            for (const auto& entry : std::filesystem::directory_iterator(item.text, ignored))
                names.push_back(entry.path().filename().string());
            // Directory order is unspecified, so sorting makes the import order repeatable. The
            // comparison is by bytes: "Z" comes before "a".
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                mFilesToImport.push_back(KXImportItem::path(item.text + "/" + name));
        }
        // The next item has moved into this place, so the step is undone. At index 0 the unsigned
        // value wraps round and the loop's increment brings it back to 0.
        --i;
        mItemCount = static_cast<int32_t>(mFilesToImport.size());
        setCount(mItemCount);
        postProgress();
        if (mCancelRequested)
            return;
    }
}

// Adds one record to records for each usable file, and adds to the three counters without
// resetting them, so the caller sets their starting values.
void KXImporter::preflight(Records* records, int32_t* images, int32_t* sounds, int32_t* videos)
{
    const size_t before = mFilesToImport.size();
    // Read once, then reduced by each file's estimate, so that the files are measured against the
    // space together and not one by one.
    double freeBytes = RKGetVolumeFreeBytes(RKGetProject() ? RKGetProject()->projectFile.vRefNum : 0);
    expandDirectoryPathsToContents();
    const bool fromFolders = mFilesToImport.size() != before;
    int32_t skipped = 0;
    try {
        for (size_t i = 0; i < mFilesToImport.size(); ++i) {
            std::unique_ptr<KXImportableInfo> record = KXImportableObject::infoForObject(mFilesToImport[i]);
            if (!record->url)
                KXRaiseImportFailure("importFileNotFound");
            if (mFilesToImport[i].kind == KXImportItem::Kind::FileSpecification)
                mFilesToImport[i] = KXImportItem::url(record->url->absoluteString()->utf8());
            if (!record->url->isFileURL()) {
                setCount(static_cast<int64_t>(i) + 1);
                // Keeps the web address alive for the messages below, since record is about to be
                // replaced by one for the downloaded file.
                LMRef<LMURL> web = record->url;
                LMRef<LMURL> file = downloadURL(web.get());
                // A cancelled download also returns null, so the cancel is tested first; otherwise
                // it would be raised as a failed download.
                if (mCancelRequested)
                    return;
                if (!file)
                    KXRaiseImportFailureWith("importCouldntDownload", web->absoluteString().get());
                record = KXImportableObject::infoForObject(KXImportItem::url(file->absoluteString()->utf8()));
                if (!record->url)
                    KXRaiseImportFailureWith("importCouldntDownload", web->absoluteString().get());
            }
            const std::string path = record->url->path() ? record->url->path()->utf8() : std::string();
            if (record->status != 0) {
                if (fromFolders) {
                    const KXImportItem item = mFilesToImport[i];
                    // Items equal to this one go too, and the index steps back because the list
                    // has closed up. The continue then passes over the estimate and the counters.
                    mFilesToImport.erase(std::remove(mFilesToImport.begin(), mFilesToImport.end(), item),
                                         mFilesToImport.end());
                    mItemCount = static_cast<int32_t>(mFilesToImport.size());
                    --i;
                    ++skipped;
                    setCount(skipped);
                    setProgress(KXImportProgressTitle, StringUtil::localizedString("progressImport-skipping"));
                    postProgress();
                    continue;
                }
                KXRaiseImportFailureWith("importerKestrelParseError", LMString::string(KXImportDisplayPath(path)).get(),
                                         static_cast<int32_t>(record->status));
            }
            if (!record->soundAuthorized)
                KXRaiseImportFailureWith("importerUnauthorizedContent", LMString::string(KXImportDisplayPath(path)).get());
            double estimate = 0;
            // A still costs a flat amount, a movie that fits the format its own size because it is
            // copied, and other movies a figure worked out from their length.
            if (record->hasVideo() && !record->hasSound() && record->isImage()) {
                estimate = static_cast<double>(kStillEstimateBytes);
            } else if (record->hasVideo()) {
                const FLFileDeskInfo desk = KXKSUtils::getDeskInfo(&record->file.fileRef);
                if (KXVideoFactory::utils()->getIsCompatible(record->file.movie, desk.fileType, &record->file.fileRef)) {
                    estimate = static_cast<double>(fileSize(path));
                } else {
                    // The rounded rate turns frames into seconds: at 29.97, rounded to 30, a movie
                    // of 900 frames lasts 30 seconds, which is then multiplied by the bytes per
                    // second.
                    const float rate = std::round(static_cast<float>(KXGetVideoFrameRate()));
                    estimate = static_cast<double>(static_cast<float>(record->durationFrames) / rate *
                                                   static_cast<float>(KXGetEstimatedDiskSpacePerSecond()));
                }
            } else {
                estimate = static_cast<double>(fileSize(path));
            }
            // With 10,000,000 bytes free, four stills of 2,097,152 leave 1,611,392 and pass; a
            // fifth would go below the reserve and refuses the import.
            freeBytes -= estimate;
            if (freeBytes < kReserveBytes)
                KXRaiseImportFailureWith("importOutOfDisk", LMString::string(KXImportDisplayPath(path)).get());
            // Whatever is neither a silent image nor pure sound counts as a video, including an
            // image that has sound.
            if (!record->hasSound() && record->isImage())
                ++*images;
            else if (record->hasSound() && !record->hasVideo())
                ++*sounds;
            else
                ++*videos;
            // Closed before the record is stored, so a long list does not hold every movie open at
            // once.
            record->closeMovie();
            records->push_back(std::move(record));
            setCount(static_cast<int64_t>(i) + 1);
            setProgress(KXImportProgressTitle, StringUtil::localizedString("progressImport-preparing"));
            postProgress();
            if (mCancelRequested) {
                records->clear();
                return;
            }
        }
    } catch (...) {
        // Catches failures of every type only to empty the records, then sends the same one on.
        records->clear();
        throw;
    }
}
