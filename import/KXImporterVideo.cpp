// Movies: copied into the project's "Media" folder when they fit its
// format, converted into it otherwise (black bars keep a picture of another
// shape whole); an empty project may first take the movie's own format.
#include "import/KXImporter.h"
#include "import/KXImportCodes.h"

#include "core/KXFileBridge.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipThumbnails.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSComponents.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXProgressPanelController.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace KXImportCodes;

// Given to copied and converted files alike, whatever type the source had.
constexpr OSType kCopiedFileType = FourCC("dvc!");

// The reason is not shown to the user: copyVideoFileToClip catches the exception and puts up the
// same alert for each of them. As the function never returns, the code after a failed test can
// rely on the values tested.
[[noreturn]] void raiseCopy(const char* reason)
{
    throw LMException(LMGenericException, std::string_view(reason));
}

// Closes the exporter a conversion opened, whatever becomes of it.
struct ExporterCloser {
    ComponentInstance exporter = nullptr;
    ~ExporterCloser()
    {
        if (exporter)
            CloseComponent(exporter);
    }
};

} // namespace

// Decides between copying and converting, after giving an empty project the chance to change
// format. Both ways yield a clip, which is then marked, entered in results under the source's path
// and given a thumbnail. The list is updated outside the try block, so a failure there is not
// translated into an import message.
void KXImporter::importVideoFile(KXImportableInfo& record, KXImportResults* results)
{
    _RKClip* clip = nullptr;
    try {
        KXVideoFactory& factory = *KXVideoFactory::instance();
        const FLFileDeskInfo desk = KXKSUtils::getDeskInfo(&record.file.fileRef);
        bool fits = factory.getUtils()->getIsCompatible(record.file.movie, desk.fileType, &record.file.fileRef);
        _RKProject* project = RKGetProject();
        if (!fits && project && RKIsProjectEmpty(project)) {
            const int32_t guessed = factory.guessFormatId(record.file.movie, desk.fileType, &record.file.fileRef);
            uint8_t better = 0;
            // Both format numbers must lie in 1 to 10 before they are used, which also keeps the
            // cast to eight bits exact. A better value outside that range means the guess itself
            // is taken.
            if (guessed >= 1 && guessed <= 10 && factory.allowEmptyProjectToSwitchFormat(guessed, &better)) {
                if (better >= 1 && better <= 10) {
                    // Here fits stays false, so the movie is converted into the better format.
                    // With a guess of 3 and better at 7, the project takes 7 and the movie is
                    // converted; with better at 0, it takes 3 and the movie is copied.
                    RKSetProjectVideoFormat(better);
                } else {
                    RKSetProjectVideoFormat(static_cast<uint8_t>(guessed));
                    fits = true;
                }
            }
        }
        if (fits) {
            clip = copyVideoFileToClip(record);
            // Reported as files done out of the total: file 2 of 5 gives 40. The floats matter, as
            // whole numbers would divide to 0 until the last file.
            setProgress(KXProgressPanelPercent,
                        LMNumber::numberWithDouble(static_cast<double>(static_cast<float>(mCurrentFileNum) /
                                                                       static_cast<float>(mTotalFileCount)) *
                                                   100.0));
            postProgress();
            // Taken out once posted, so later progress reports do not carry this percentage along.
            removeProgress(KXProgressPanelPercent);
        } else {
            // Fetched again because the project's format may have changed above; the target shape
            // and file type must be those of the format in force now.
            KXVideoFactory& now = *KXVideoFactory::instance();
            const double from = now.guessDisplayAspectRatio(record.file.movie, desk.fileType, &record.file.fileRef);
            const double to = now.getFormat()->getDisplayAspectRatio();
            clip = transcodeVideoFile(record.file.movie, record.url.get(), record.file.fileRef, from, to,
                                      mCurrentFilename, mCurrentFileNum, mTotalFileCount,
                                      now.getFormat()->getComponentSubType());
        }
        if (clip) {
            RKShell().KXMarkFileRefAsMachineGenerated(&clip->clipFileRef->fileRef);
            if (results) {
                LMRef<LMString> path = FilePath::pathForFLRef(&record.file.fileRef);
                if (path)
                    (*results)[path->utf8()] = clip;
            }
        }
        RKMakeClipThumbnail(clip);
        RKDrawClipThumbnail(clip);
    } catch (const RKException& failure) {
        // The core's numeric codes become messages the user can read. Other failures go on
        // unchanged.
        if (failure.osStatus == kFileTooLarge1 || failure.osStatus == kFileTooLarge2)
            KXRaiseImportFailure("importFileTooBig");
        if (failure.osStatus == kDiskFull)
            KXRaiseImportFailureWith("importOutOfDisk", LMString::string(KXImportDisplayPath(mCurrentFilename)).get());
        throw;
    }
    updateClipList(clip);
}

// A failure raised through raiseCopy ends in an alert and a null return, not an exception, so the
// caller carries on without a result for this file.
_RKClip* KXImporter::copyVideoFileToClip(KXImportableInfo& record)
{
    // Declared outside the try block so that the alert in the handler can name the file.
    std::string destinationName;
    try {
        Boolean isDirectory = false;
        LMRef<LMString> source = FilePath::pathForFLRef(&record.file.fileRef);
        if (!source || !FilePath::doesFileExist(source.get()))
            raiseCopy("bad fsRef");
        const std::string name = std::filesystem::path(source->utf8()).filename().string();
        if (name.empty())
            raiseCopy("Empty destFileName");
        LMRef<LMString> media = KXProject::projectMediaFolderPath(RKGetProject());
        if (!media)
            raiseCopy("Nil project media path");
        LMRef<LMString> destination =
            FilePath::makeUniquePath(LMString::string(media->utf8() + "/" + name).get(), LMString::string("_").get());
        // Read back from the unique path, since it may differ from the source's name when that one
        // was already taken in the media folder.
        destinationName = std::filesystem::path(destination->utf8()).filename().string();
        FLRef folder{};
        FLRef made{};
        if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(media->utf8().c_str()), &folder, &isDirectory) != noErr ||
            FLCopyObject(&record.file.fileRef, &folder, static_cast<uint32_t>(destinationName.size()),
                         destinationName.c_str(), &made) != noErr)
            raiseCopy("Unable to copy video file");
        struct stat info {};
        // A copy can inherit a read-only mode. Only the owner's write bit is added, and only when
        // missing: 0444 becomes 0644.
        if (::stat(destination->utf8().c_str(), &info) != 0 ||
            ((info.st_mode & S_IWUSR) == 0 && ::chmod(destination->utf8().c_str(), info.st_mode | S_IWUSR) != 0))
            raiseCopy("Failed to set write permissions on file.");
        FLRef copied{};
        if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(destination->utf8().c_str()), &copied, &isDirectory) != noErr)
            raiseCopy("Failed to make destRef for destination path.");
        _RKClip* clip = KXCreateClip(true);
        _RKClipFileRef* file = RKNewClipFileRef();
        file->fileRef = copied;
        file->fileType = kCopiedFileType;
        // The file reference is filled in and attached before the media is opened, because
        // RKOpenClipMedia is handed only the clip and has to find the file through it.
        clip->clipFileRef = file;
        RKAddClipFileRef(file);
        RKOpenClipMedia(clip, 2, false);
        const double seconds = KXGetMovieFileDurationSeconds(&copied);
        // Rounded to the nearest frame: 10.01 seconds at 29.97 is 299.9997, which gives 300, where
        // cutting off the fraction would lose the last frame.
        const auto frames = static_cast<int64_t>(std::llround(seconds * KXGetVideoFrameRate()));
        RKSetClipMediaFrameCount(clip, frames);
        RKChangeClipInOutPoints(clip, 0, frames);
        RKUpdateClipMediaTime(clip);
        RKSetClipName(LMString::string(destinationName).get(), clip);
        RKCloseClipMedia(clip);
        return clip;
    } catch (const LMException&) {
        LMRef<LMString> title =
            LMString::stringWithFormat(StringUtil::localizedString("importVideoCopyFailed-title")->UTF8String(),
                                       LMString::string(destinationName).get());
        KXAlertWithTextAndExplanation(0, title.get(), StringUtil::localizedString("importVideoCopyFailed-msg").get(),
                                      false);
        return nullptr;
    }
}

// Converts a movie into a new file and wraps that in a clip. Without templateClip it makes a fresh
// clip named after the new file; with one, it returns a duplicate of that clip pointing at the new
// file. Every failed status leaves by an exception, so the caller never gets null for a failed
// conversion.
_RKClip* KXImporter::transcodeVideoFile(Movie movie, LMURL* url, const FLRef& source, double startAspectRatio,
                                        double endAspectRatio, const std::string& filename, int32_t fileNumber,
                                        int32_t fileCount, OSType resultFileType, _RKClip* templateClip)
{
    KXVideoUtils* utils = KXVideoFactory::utils();
    // Only the local pointer changes here; the caller's record keeps its own movie. The adjustment
    // precedes the exporter's preparation, so that the exporter is set up for the movie really
    // being converted.
    if (!KXVideoUtils::aspectRatiosAreSame(startAspectRatio, endAspectRatio))
        movie = utils->adjustAspectRatio(movie, startAspectRatio);
    ExporterCloser exporter{utils->openAndPrepareExporterComponent(movie)};
    FLRef converted{};
    const OSErr status =
        RKConvertMovieFile(movie, url, source, &converted, fileNumber, fileCount, resultFileType, exporter.exporter);
    // The particular codes are tested before the general one, or a full disk and a cancel would
    // both end as the generic error. The exporter is closed on each of these exits by its holder's
    // destructor.
    if (status == kDiskFull)
        KXRaiseImportFailureWith("importOutOfDisk", LMString::string(KXImportDisplayPath(filename)).get());
    if (status == kUserCanceled || status == kProgressAborted)
        RKThrowFailure(kRKUserCancelledFailure, 0, nullptr);
    if (status != noErr)
        KXRaiseImportFailure("importGenericError");
    // A clip of the project converted takes its own settings over.
    _RKClip* clip = templateClip ? RKDuplicateClip(templateClip) : KXCreateClip(true);
    _RKClipFileRef* file = RKNewClipFileRef();
    file->fileRef = converted;
    file->fileType = kCopiedFileType;
    clip->clipFileRef = file;
    // Counted from the converted file, not the source, because a conversion to another frame rate
    // changes the number of frames. The out point set below depends on it.
    RKRereadClipMediaFrameCount(clip);
    RKAddClipFileRef(file);
    // The duplicate spans the whole converted file, whatever in and out points the template had,
    // and returns before the naming below.
    if (templateClip) {
        RKChangeClipInOutPoints(clip, 0, RKGetClipMediaFrames(clip));
        clip->clipCell = nullptr;
        return clip;
    }
    RKOpenClipMedia(clip, 2, false);
    // Read again now that the media is open, so the out point rests on this count.
    RKRereadClipMediaFrameCount(clip);
    const int64_t frames = RKGetClipMediaFrames(clip);
    RKChangeClipInOutPoints(clip, 0, frames);
    RKUpdateClipMediaTime(clip);
    LMRef<LMString> name = FilePath::fullFileNameFromFLRef(&converted);
    // Without a readable file name, the clip keeps the one it was created with.
    if (name)
        RKSetClipName(name.get(), clip);
    RKCloseClipMedia(clip);
    return clip;
}

// Renames the clip's file within its folder and points the clip at it: "a.mov" with the prefix
// "old-" becomes "old-a.mov". The caller must pick a prefix whose result is not in use, since a
// rename replaces a file already there.
FLRef KXImporter::prefixFilename(const FLRef& file, const std::string& prefix, _RKClip* clip)
{
    LMRef<LMString> path = FilePath::pathForFLRef(&file);
    if (!path)
        KXRaiseImportFailure("importGenericError");
    const std::filesystem::path from(path->utf8());
    const std::filesystem::path to = from.parent_path() / (prefix + from.filename().string());
    std::error_code failed;
    // The error code form does not throw, so a failed rename can be raised below as an import
    // failure.
    std::filesystem::rename(from, to, failed);
    FLRef renamed{};
    // The new reference can be made only after the rename, as it has to name an existing file. The
    // clip is changed only when both steps have worked.
    if (failed || FLPathMakeRef(reinterpret_cast<const uint8_t*>(to.c_str()), &renamed, nullptr) != noErr)
        KXRaiseImportFailure("importGenericError");
    RKSetClipFileFromFLRef(clip, &renamed);
    return renamed;
}
