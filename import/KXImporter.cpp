/*
 * Drives an import from the item list to the finished clips and reports on the way. import and
 * importInBackground both end in runImport, which examines the items, records the undo step and
 * passes the accepted records to importArrayOfFiles, which calls importOneFile for each. That
 * method picks the audio, still or video path by what the file holds. Work on the project's lists
 * goes through onMainThread, while progress and failures leave as notifications. The progress
 * dictionary, the current name and title and the two atomic answers (cancel, continue) are shared
 * between these steps.
 */
#include "import/KXImporter.h"

#include "audio/PQSongbankPlaylist.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "shell/FilePath.h"
#include "import/KXImportCodes.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXProgressPanelController.h"
#include "media/KXMovieHelpers.h"
#include "shell/StringUtil.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

// The undo step of a whole import.
constexpr uint8_t kImportUndoKind = 13;

KXImporterNeighbours gDefaultNeighbours;
// Borrowed, not owned: the installed object has to outlive its use here. While this is null the
// default answers apply, and installing null brings them back.
KXImporterNeighbours* gNeighbours = nullptr;

LMRef<LMString> text(std::string_view s)
{
    return LMString::string(std::string(s));
}

// Takes off the last extension only: "/a/clip.one.mov" gives "clip.one".
std::string baseNameWithoutExtension(const std::string& path)
{
    std::filesystem::path p(path);
    return p.stem().string();
}

// A failure of the editing core as the run reports it: "(status)".
LMException coreFailure(const RKException& failure)
{
    // Only the number reaches the user, so a status of -43 reads "(-43)"; the core's own message
    // goes to stderr.
    char reason[32];
    std::snprintf(reason, sizeof reason, "(%d)", failure.osStatus);
    std::fprintf(stderr, "Torvel: an import step failed in the editing core: %d %s\n", failure.osStatus,
                 failure.errorMessage ? failure.errorMessage : "");
    return LMException(LMGenericException, std::string_view(reason));
}

} // namespace

KXImporterNeighbours& KXImporterNeighbour()
{
    return gNeighbours ? *gNeighbours : gDefaultNeighbours;
}

void KXInstallImporterNeighbours(KXImporterNeighbours* neighbours)
{
    gNeighbours = neighbours;
}

// Falls back to the path as given when no display form is found, so the caller gets a usable
// string either way.
std::string KXImportDisplayPath(const std::string& path)
{
    LMRef<LMString> shown = FilePath::displayPathForSystemPath(LMString::string(path).get(), false);
    return shown ? shown->utf8() : path;
}

// A key without a localized text is returned itself, which also keeps it usable as the format in
// KXRaiseImportFailureWith.
std::string KXLocalizedImportText(std::string_view key)
{
    LMRef<LMString> localized = StringUtil::localizedString(key);
    return localized ? localized->utf8() : std::string(key);
}

[[noreturn]] void KXRaiseImportFailure(std::string_view key)
{
    throw LMException(LMGenericException, StringUtil::localizedString(key));
}

KXImporter::KXImporter(std::vector<KXImportItem> items) : mFilesToImport(std::move(items))
{
    // Counted from the member, since the argument was moved from in the initializer list.
    mItemCount = static_cast<int32_t>(mFilesToImport.size());
    // Without an open project the lists are set by the caller.
    _RKProject* project = RKIsProjectOpen() ? RKGetProject() : nullptr;
    // Videos and stills go to the timeline or the shelf by the user's preference, sounds to the
    // project's audio clips. The setters can replace both lists before the run starts.
    if (project) {
        mVideoDestinationList = KXPreferences::shouldImportToTimeline() ? &project->timelineClips : &project->shelfClips;
        mAudioDestinationList = &project->audioClips;
    }
}

KXImporter::~KXImporter() = default;

LMRef<KXImporter> KXImporter::importerWithFiles(std::vector<KXImportItem> items)
{
    return LMMake<KXImporter>(std::move(items));
}

// Does nothing until a run has made the dictionary. An entry stays for later notices until it is
// replaced or removed.
void KXImporter::setProgress(std::string_view key, LMRef<LMObject> value)
{
    if (mProgressDict)
        mProgressDict->setObject(value.get(), key);
}

void KXImporter::removeProgress(std::string_view key)
{
    if (mProgressDict)
        mProgressDict->removeObjectForKey(key);
}

void KXImporter::setCount(int64_t count)
{
    setProgress(KXImportProgressCount, LMNumber::numberWithInteger(count));
}

// Observers get a copy of the dictionary, so entries changed or removed right after the post do
// not alter a notice they kept.
void KXImporter::postProgress(bool withInfo)
{
    LMRef<LMDictionary> info;
    if (withInfo && mProgressDict)
        info = LMRef<LMDictionary>(mProgressDict->mutableCopy().get());
    LMNotificationCenter::defaultCenter().postNotificationName(KXImportProgressNotification, LMRef<LMObject>(this), info);
}

// With waiting true the failure concerns one file and the observer is asked through
// setShouldContinueAfterError; with false the run is already ending and no answer is read.
void KXImporter::postError(const LMException& failure, bool waiting)
{
    auto info = LMMutableDictionary::dictionary();
    info->setObject(failure.reason(), KXImportErrorException);
    info->setObject(LMNumber::numberWithBool(waiting).get(), KXImportErrorIsWaiting);
    LMNotificationCenter::defaultCenter().postNotificationName(KXImportErrorNotification, LMRef<LMObject>(this),
                                                               LMRef<LMDictionary>(info.get()));
}

// A foreground run does the work directly on whatever thread called it. A background run blocks
// here until the main thread has done it, so the main run loop must keep turning.
void KXImporter::onMainThread(const std::function<void()>& work)
{
    if (!mIsBackgrounding || LMRunLoop::isMainThread()) {
        work();
        return;
    }
    // The work's failure travels back to this thread.
    std::exception_ptr failure;
    // The final true makes the call wait. The lambda refers to this frame's work and failure,
    // which must still exist when it runs.
    LMPerformOnMainThread(
        [&] {
            try {
                work();
            } catch (...) {
                // Caught here because an exception cannot cross from the main thread to the
                // waiting one by itself; it is rethrown below with its type intact, so the
                // handlers in runImport still tell a cancel from a failure.
                failure = std::current_exception();
            }
        },
        true);
    if (failure)
        std::rethrow_exception(failure);
}

KXImportResults KXImporter::import()
{
    KXImportResults results;
    runImport(&results);
    return results;
}

void KXImporter::importInBackground()
{
    // Set before the thread starts, because onMainThread and the wait for an answer both read it.
    mIsBackgrounding = true;
    // The thread holds its own reference, so the importer lives at least until runImport returns.
    LMRef<KXImporter> keep(this);
    std::thread([keep] { keep->runImport(nullptr); }).detach();
}

void KXImporter::runImport(KXImportResults* results)
{
    mIsImporting = true;
    // Two levels of try are needed: the inner one turns a core failure into an LMException, and an
    // exception thrown from a handler is not caught by its sibling handlers, only by the outer
    // try.
    try {
        Records records;
        try {
            mPlayheadOffset = 0;
            mProgressDict = LMMutableDictionary::dictionary();
            setProgress(KXImportProgressFilename, StringUtil::localizedString("progressImport-preparing"));
            setCount(0);
            postProgress();
            int32_t images = 0, sounds = 0, videos = 0;
            // Fills one record per accepted item and counts them by kind; these counts feed the
            // totals and the percentages below.
            preflight(&records, &images, &sounds, &videos);
            // A cancel while the items were examined imports nothing.
            if (mCancelRequested)
                records.clear();
            auto rest = [&] {
                try {
                    // The undo step comes before the selection and the lists are touched, so that
                    // it holds the project as it was before the import.
                    onMainThread([] { RKRecordUndoStep(kImportUndoKind); });
                } catch (const RKException& failure) {
                    if (failure.failureMode != kRKUserCancelledFailure)
                        throw;
                    // The user cancelled the undo step's question: nothing is imported.
                    records.clear();
                }
                mTotalFileCount = images + sounds + videos;
                // True only when sounds come together with pictures: two sounds and one still give
                // true, three sounds alone give false.
                mHasMixedAudioAndVideo = sounds > 0 && images + videos > 0;
                onMainThread([] { RKSelectNothing(); });
                mCurrentFileNum = 0;
                importArrayOfFiles(records, images, sounds, videos, results);
            };
            rest();
            records.clear();
            onMainThread([] {
                KXUpdateMovieViewAtPlayHead();
                KXResetScrubberSelection();
                KXImporterNeighbour().clipViewerTracksDidChange();
            });
        } catch (const RKException& failure) {
            // A cancel by the user ends the run without an error notice; any other core failure is
            // passed to the outer handler.
            if (failure.failureMode != kRKUserCancelledFailure) {
                throw coreFailure(failure);
            }
        }
    } catch (const LMException& failure) {
        postError(failure, false);
    } catch (const std::exception& failure) {
        postError(LMException(LMGenericException, std::string_view(failure.what())), false);
    }
    // Done after the imports, which may still read the downloaded files, and before the completion
    // notice. The importing flag is also cleared first, so an observer of that notice sees
    // isImporting as false.
    removeDownloads();
    mIsImporting = false;
    LMNotificationCenter::defaultCenter().postNotificationName(KXImportIsCompleteNotification, LMRef<LMObject>(this));
}

void KXImporter::removeDownloads()
{
    // Files downloaded for this run are no longer needed.
    std::error_code ignored;
    // The error code overload keeps a file that cannot be removed from throwing, so the clean-up
    // goes on and the completion notice is still sent.
    for (const std::string& file : mDownloads)
        std::filesystem::remove(file, ignored);
    mDownloads.clear();
    if (!mDownloadFolder.empty())
        std::filesystem::remove_all(mDownloadFolder, ignored);
    mDownloadFolder.clear();
}

void KXImporter::importArrayOfFiles(Records& records, int32_t images, int32_t sounds, int32_t videos,
                                    KXImportResults* results)
{
    // Records and items are matched by index and must stay in the same order. An emptied record
    // list, as after a cancel, ends the loop at once.
    for (size_t i = 0; i < records.size() && i < mFilesToImport.size(); ++i) {
        KXImportableInfo& record = *records[i];
        KXImportItem item = mFilesToImport[i];
        if (mCancelRequested)
            break;
        // The dictionary is shared by all items, so without this an item with no title of its own
        // would be shown under the title of the one before.
        removeProgress(KXImportProgressTitle);
        mCurrentTitle.clear();
        std::string path;
        if (item.kind == KXImportItem::Kind::Path || item.kind == KXImportItem::Kind::Picture)
            path = item.text;
        else if (record.url && record.url->path())
            path = record.url->path()->utf8();
        setProgress(KXImportProgressFilename, text(path));
        // Kept beyond the notice: updateClipList names an untitled clip after it, and
        // importOneFile puts it in the text of an open failure.
        mCurrentFilename = path;
        if (i < mTitlesToShow.size()) {
            mCurrentTitle = mTitlesToShow[i];
            setProgress(KXImportProgressTitle, text(mCurrentTitle));
        }
        // Shown counting from one: index 0 is reported as 1.
        setCount(static_cast<int64_t>(i) + 1);
        postProgress();
        // Asked again because an observer may have cancelled from inside the post just above.
        if (mCancelRequested)
            break;
        try {
            try {
                importOneFile(i, record, images, sounds, videos, results);
            } catch (const RKException& failure) {
                if (failure.failureMode == kRKUserCancelledFailure) {
                    // A cancel inside one file stops the whole run: the flag is seen at the top of
                    // the next round.
                    mCancelRequested = true;
                } else {
                    throw coreFailure(failure);
                }
            }
        } catch (const LMException& failure) {
            // Reset before the post, not after it, since the observer may answer inside the post
            // and a later reset would wipe that answer out.
            mShouldContinue = -1;
            if (!mCancelRequested) {
                postError(failure, true);
                // On its own thread the run waits for the answer; on the
                // caller's the observer answered inside the post.
                while (mIsBackgrounding && mShouldContinue == -1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Only 0 stops. In a foreground run where nobody answered, the value is still -1
                // and the import goes on.
                if (mShouldContinue == 0)
                    mCancelRequested = true;
            }
        }
        // Counts failed files too, so the number stays in step with the index.
        ++mCurrentFileNum;
    }
}

void KXImporter::importOneFile(size_t index, KXImportableInfo& record, int32_t images, int32_t sounds, int32_t videos,
                               KXImportResults* results)
{
    // The whole file is handled in one piece on the main thread, from opening the movie to closing
    // it.
    onMainThread([&] {
        record.closeMovie();
        const OSErr opened = RKOpenMovieFromFLRef(&record.file.fileRef, &record.file.movie);
        if (opened != noErr || !record.file.movie) {
            record.file.movie = nullptr;
            KXRaiseImportFailureWith("importerKestrelParseError", text(mCurrentFilename).get(),
                                     static_cast<int32_t>(opened));
        }
        // Sound without video is audio, a silent image is a still, and all else is video,
        // including silent movies and images that carry sound.
        if (record.hasSound() && !record.hasVideo()) {
            importAudioFile(record, mImportAudioToBar, results);
        } else if (!record.hasSound() && record.isImage()) {
            const KXImportItem& item = mFilesToImport[index];
            importStillFile(record, item.kind == KXImportItem::Kind::Picture ? item.thumbnail : std::string(), results);
            // A video weighs two units, other files one. With 2 images, 1 sound and 3 videos the
            // total is 9, so a still at index 1 reports 2/9, about 22 percent.
            const float share = static_cast<float>(index + 1) / static_cast<float>(images + sounds + 2 * videos);
            setProgress(KXProgressPanelPercent, LMNumber::numberWithDouble(static_cast<double>(share) * 100.0));
            postProgress();
            // Taken out again at once, so later notices do not repeat an outdated percentage.
            removeProgress(KXProgressPanelPercent);
        } else {
            importVideoFile(record, results);
        }
        // Reached only when nothing was thrown, so the count holds successful imports.
        ++mImportedFileCount;
        record.closeMovie();
    });
}

// Names the clip and puts it in the shelf, the timeline or the list the caller set.
void KXImporter::updateClipList(_RKClip* clip)
{
    if (!clip)
        return;
    const std::string name = !mCurrentTitle.empty() ? mCurrentTitle : baseNameWithoutExtension(mCurrentFilename);
    RKSetClipName(text(name).get(), clip);
    _RKProject* project = RKGetProject();
    _RKClip** list = mVideoDestinationList;
    // Files dropped on an audio track at a frame above 0 go to the timeline instead of the shelf.
    // Only the local list changes; the destination set for the importer stays.
    if (project && list == &project->shelfClips && KXImporterNeighbour().audioTrackDropStartFrame() > 0)
        list = &project->timelineClips;
    const bool shelf = project && list == &project->shelfClips;
    const bool timeline = project && list == &project->timelineClips;
    if (shelf) {
        // The first clip takes the place it was dropped on, each later one
        // the place after the clip before it; the cells there move on.
        if (mImportLocation.x != -1) {
            // After a drop on (2,0) the first clip differs from the initial (-1,-1) and asks for
            // offset 0. The second finds both locations equal and asks for offset 1, the place
            // after it.
            const bool follows = mImportLocation.x == mLastImportLocation.x && mImportLocation.y == mLastImportLocation.y;
            mImportLocation = KXImporterNeighbour().shelfPushDisplaceAtPoint(mImportLocation, follows ? 1 : 0);
        }
        mLastImportLocation = mImportLocation;
        clip->shelfX = static_cast<int16_t>(mImportLocation.x);
        clip->shelfY = static_cast<int16_t>(mImportLocation.y);
        RKAppendListItem(list, clip);
    } else if (timeline) {
        const auto index = static_cast<int16_t>(static_cast<int32_t>(mImportLocation.x));
        clip->shelfX = -1;
        clip->shelfY = -1;
        // Moves the insertion point on so that clips keep their order: a drop at 3 puts the first
        // clip at 3 and the next at 4. An index of -1 means no place was given, and the clip is
        // appended.
        if (index != -1) {
            mImportLocation.x += 1.0f;
            RKInsertListItemAt(list, clip, index);
        } else {
            RKAppendListItem(list, clip);
        }
    } else {
        RKAppendListItem(list, clip);
    }
    if (shelf || timeline) {
        // The list head is read only now, as the insertion may have changed it.
        RKSelectClipInList(clip, *list);
        KXNotifyListChangedAddedItem(list, clip);
        KXNotifications::notifySelectionChanged(nullptr);
    }
}

// A short form of the run for one open movie, with no examination and no undo step. It still sends
// a progress notice first and the completion notice last, also after a null-free call that failed
// or was cancelled.
void KXImporter::importMovie(Movie movie, const LMURL* sourceURL)
{
    if (!movie || !sourceURL)
        return;
    mIsImporting = true;
    mTotalFileCount = 1;
    mCurrentFileNum = 0;
    KXImportableInfo record;
    try {
        try {
            LMRef<LMString> path = sourceURL->path();
            const std::string p = path ? path->utf8() : std::string();
            mProgressDict = LMMutableDictionary::dictionary();
            setProgress(KXImportProgressFilename, text(p));
            setCount(0);
            mCurrentFilename = p;
            postProgress();
            FLPathMakeRef(reinterpret_cast<const uint8_t*>(p.c_str()), &record.file.fileRef, nullptr);
            record.url = const_cast<LMURL*>(sourceURL);
            record.file.url = record.url.get();
            record.file.movie = movie;
            // Both kinds are declared present without looking at the movie, and the authorizations
            // are granted outright, as the preflight that fills a record in a normal run is not
            // used.
            record.file.hasVideo = 1;
            record.file.hasSound = 1;
            record.soundAuthorized = true;
            record.videoAuthorized = true;
            record.durationFrames = KXGetMovieDurationFrames(movie);
            importVideoFile(record, nullptr);
        } catch (const RKException& failure) {
            if (failure.failureMode != kRKUserCancelledFailure) {
                throw coreFailure(failure);
            }
        }
    } catch (const LMException& failure) {
        postError(failure, false);
    }
    record.file.movie = nullptr; // the caller's
    mIsImporting = false;
    LMNotificationCenter::defaultCenter().postNotificationName(KXImportIsCompleteNotification, LMRef<LMObject>(this));
}

// Returns null when there is no pasteboard or its data is not a dictionary; a dictionary without
// playlists gives an empty array instead.
LMRef<LMMutableArray> KXImporter::importArrayFromSongbankPasteboard(LMPasteboard* pasteboard)
{
    if (!pasteboard)
        return nullptr;
    LMRef<LMObject> list = pasteboard->propertyListForType("CorePasteboardFlavorType 0x7367626B");
    auto* root = LMCast<LMDictionary>(list.get());
    if (!root)
        return nullptr;
    LMRef<LMMutableArray> result = LMMutableArray::array();
    // Built before the playlists, which are handed this table of finished items by track key.
    // Entries that are not dictionaries or yield no item are left out.
    LMRef<LMMutableDictionary> tracks = LMMutableDictionary::dictionary();
    if (auto* given = root->objectForKeyOfClass<LMDictionary>("Tracks"))
        for (const std::string& key : given->allKeys()) {
            auto* track = given->objectForKeyOfClass<LMDictionary>(key);
            if (!track)
                continue;
            if (LMRef<PQSongbankPlaylistItem> item = PQSongbankPlaylistItem::playlistItemFromDictionary(track))
                tracks->setObject(LMRef<LMObject>(item.get()), key);
        }
    if (auto* playlists = root->objectForKeyOfClass<LMArray>("Playlists"))
        for (size_t i = 0; i < playlists->count(); ++i)
            if (auto* dictionary = LMCast<LMDictionary>(playlists->objectAtIndex(i)))
                if (LMRef<PQSongbankPlaylist> playlist =
                        PQSongbankPlaylist::playlistFromDictionary(dictionary, tracks.get()))
                    for (size_t t = 0; playlist->playlist() && t < playlist->playlist()->count(); ++t)
                        result->addObject(playlist->playlist()->objectAtIndex(t));
    return result;
}
