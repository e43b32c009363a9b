/*
 * Keeps a project's trash: takes in clips and stray files, shows them in a window with a list and
 * a preview, and empties them by deleting their files from the project package. The trash is two
 * linked lists in the project record, and the window numbers them as one run of rows, video first,
 * which getClipAtRow turns back into clips. Changes made here end in updateTrashSize, which brings
 * selection, preview, well, texts and table into line. Emptying stops playback, checks and asks,
 * deletes files that nothing else uses, disposes of the clips, then saves and clears undo. Row
 * numbers hold only until a list changes, so removals resolve them into clip pointers first.
 */
#include "shell/KXNewTrashController.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipImport.h"
#include "core/RKClipThumbnails.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "core/KXFileBridge.h"
#include "core/KXObjectBridge.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/FilePath.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXImageUtil.h"
#include "shell/KXLaunch.h"
#include "shell/KXProject.h"
#include "shell/KXStrayFilesUtil.h"
#include "shell/KXThumbUtil.h"
#include "shell/KXTrashListView.h"
#include "shell/KXTrashPreview.h"
#include "shell/KXTrashWell.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Null while no project is open. Callers take that as an empty trash, so the queries below can be
// asked at any time.
_RKProject* openProject()
{
    return RKIsProjectOpen() ? RKGetProject() : nullptr;
}

LMRef<LMString> localized(const char* key)
{
    return StringUtil::localizedString(key);
}

// The size is read from disk once and kept in the record. A stored 0 means not read yet, so a file
// of 0 bytes is asked for again at each call.
uint64_t cachedSize(_RKClipFileRef* ref)
{
    if (!ref)
        return 0;
    if (ref->fileSize == 0)
        ref->fileSize = RKGetFileSize(&ref->fileRef);
    return ref->fileSize;
}

// A file of the package: a plain name in a folder that, links resolved,
// lies inside the package. Anything else is never deleted.
bool isInsidePackage(const fs::path& file)
{
    _RKProject* project = openProject();
    LMRef<LMString> package = project ? KXProject::projectFolderPath(project) : nullptr;
    if (!package)
        return false;
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    std::error_code error;
    // canonical resolves links and fails when the path does not exist. A failure here or for the
    // parent folder answers false, so in doubt the file is kept.
    const fs::path home = fs::canonical(package->utf8(), error);
    if (error)
        return false;
    // Only the parent folder is resolved, not the file itself: a link lying in the package counts
    // as inside wherever it points, and removeFile then removes the link alone.
    const fs::path folder = fs::canonical(file.parent_path(), error);
    if (error)
        return false;
    // With the package at /a/P, a file in /a/P/Media gives "Media" and is inside, and a file
    // directly in /a/P gives "." and is inside too. A file in /a/Q gives "../Q", whose first part
    // is "..", and is refused.
    const fs::path rest = folder.lexically_relative(home);
    return !rest.empty() && *rest.begin() != "..";
}

// Locked means here a regular file without write permission for its owner. A link, a missing file
// or a reference without a path counts as not locked.
bool isLocked(const FLRef* ref)
{
    LMRef<LMString> path = FilePath::pathForFLRef(ref);
    if (!path)
        return false;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path->utf8(), error);
    return !error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Deletes the file at the path; a busy one goes to the desktop trash. True
// when nothing stays at the path.
bool removeFile(const std::string& path, bool moveToTrash)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A file that is already gone counts as removed, so it is not reported as a failure.
    if (!fs::exists(status))
        return true;
    // A link goes itself: what it points at, maybe outside the package, is
    // never touched (a file reference would follow it).
    if (fs::is_symlink(status)) {
        fs::remove(path, error);
        return !fs::exists(fs::symlink_status(path, error));
    }
    FLRef ref{};
    // The lock is lifted first so that it does not stop the delete. When moving to the desktop
    // trash is asked for, or no file reference can be made, the path-based call does the work
    // instead.
    if (!moveToTrash && FilePath::makeFLRef(LMString::string(path).get(), &ref)) {
        FilePath::setLocked(false, &ref);
        const OSErr err = FLDeleteObject(&ref);
        if (err == fBsyErr)
            FilePath::moveFileToTrashWithFileRef(&ref);
    } else {
        FilePath::deleteFileAtPath(LMString::string(path).get(), moveToTrash);
    }
    // The result is read from the disk, not from the error codes above: a busy file that was moved
    // to the desktop trash has left the path and so counts as removed.
    return !fs::exists(fs::symlink_status(path, error));
}

void insertFileRefs(std::set<_RKClipFileRef*>* into, const std::set<_RKClipFileRef*>& from)
{
    into->insert(from.begin(), from.end());
}

void eraseFileRefs(std::set<_RKClipFileRef*>* from, const std::set<_RKClipFileRef*>& these)
{
    // Erasing a record that is not in the set does nothing, so the two sets need not overlap.
    for (_RKClipFileRef* ref : these)
        from->erase(ref);
}

// Asks with a modal alert; used when no asker is installed. The locked-file and emptying questions
// get a Cancel button after their action button, while RendersPending is a notice with an OK
// button alone.
bool defaultAsk(KXNewTrashController::Question question)
{
    auto alert = LMMake<LMAlert>();
    const char* title = nullptr;
    const char* message = nullptr;
    const char* button = "OK";
    bool cancel = true;
    switch (question) {
    case KXNewTrashController::Question::RendersPending:
        title = "emptyTrashWhileRendering-title";
        message = "emptyTrashWhileRendering-msg";
        cancel = false;
        alert->setAlertStyle(LMWarningAlertStyle);
        break;
    case KXNewTrashController::Question::LockedFiles:
        title = "emptyTrashLockedFiles-title";
        message = "emptyTrashLockedFiles-msg";
        button = "emptyTrashLockedFiles-btn";
        alert->setAlertStyle(LMWarningAlertStyle);
        break;
    case KXNewTrashController::Question::EmptySelected:
        title = "emptySelectedTrashWarning-title";
        message = "emptySelectedTrashWarning-msg";
        button = "emptySelectedTrashWarning-button";
        alert->setAlertStyle(LMInformationalAlertStyle);
        break;
    case KXNewTrashController::Question::EmptyAll:
        title = "emptyTrashWarning-title";
        message = "emptyTrashWarning-msg";
        button = "emptyTrashWarning-button";
        alert->setAlertStyle(LMInformationalAlertStyle);
        break;
    }
    alert->setMessageText(localized(title).get());
    alert->setInformativeText(localized(message).get());
    alert->addButtonWithTitle(localized(button)->utf8());
    if (cancel)
        alert->addButtonWithTitle(localized("Cancel")->utf8());
    // RendersPending answers false whichever way the alert ends, so a caller can never take the
    // notice for consent.
    return alert->runModal() == 1000 && question != KXNewTrashController::Question::RendersPending;
}

// A stray movie with sound and no pictures: its sound's length in frames of
// the project's rate (0 for a movie with pictures, none that opens, or a
// media layer that cannot tell).
int64_t soundOnlyFrames(const FLRef& ref, double* seconds)
{
    RKMediaLayerServices& media = RKMediaLayer();
    Movie movie = nullptr;
    int64_t frames = 0;
    try {
        if (RKOpenMovieFromFLRef(&ref, &movie) != noErr || !movie)
            return 0;
        const bool pictures = RKMovieHasTrackOfType(&movie, VideoMediaType, movieTrackMediaType) ||
                              RKMovieHasTrackOfType(&movie, FourCC("MPEG"), movieTrackMediaType) ||
                              RKMovieHasTrackOfType(&movie, FourCC("m2v "), movieTrackMediaType);
        // A movie with pictures gets no sound track here, so the frame count stays 0 and the
        // caller goes on to treat it as video.
        Track sound = pictures ? nullptr
                               : media.movieIndTrackType(movie, 1, AudioMediaCharacteristic,
                                                         movieTrackCharacteristic | movieTrackEnabledOnly);
        TimeValue duration = 0;
        TimeScale scale = 0;
        if (sound && media.trackMediaTime(sound, &duration, &scale) && scale > 0) {
            // The inner division gives the time units in one frame. A duration of 88200 at scale
            // 44100 and 25 frames a second gives 44100 / 25 = 1764 units a frame, so 50 frames,
            // and 2.0 seconds. The test for a scale above 0 keeps both divisions valid.
            frames = static_cast<int64_t>(duration / (scale / media.KXGetVideoFrameRate()));
            *seconds = static_cast<double>(duration) / scale;
        }
    } catch (const RKException&) {
        frames = 0;
    }
    // Also reached after a caught RKException, so a movie that was opened before the failure is
    // still disposed of.
    if (movie)
        media.KXDisposeMovie(movie);
    return frames;
}

// One stray file: a movie with frames becomes a video clip of the trash, one
// with sound only an audio clip of the trash; an empty file goes to the
// desktop trash; anything else stays where it is.
bool addStrayFile(const std::string& path)
{
    FLRef ref{};
    if (!FilePath::makeFLRef(LMString::string(path).get(), &ref))
        return false;
    double seconds = 0;
    // Sound is tried first. A file taken here returns before the video branch, so one file cannot
    // become two clips.
    if (const int64_t sound = soundOnlyFrames(ref, &seconds); sound > 0) {
        _RKAudioClip* clip = RKCreateAudioClip();
        if (!clip)
            return false;
        // Until the trash list holds the clip it belongs to this function, so a failure while it
        // is being filled in disposes of it before the exception goes on.
        try {
            RKSetAudioClipFile(clip, &ref, FourCC("AIFF"));
            RKSetAudioClipFileFrameCount(clip, sound);
            clip->durationSeconds = seconds;
            LMRef<LMString> name = KXFileNameFromFLRef(&ref);
            RKSetAudioClipName(name.get(), clip);
            clip->startFrame = 0;
            clip->inPoint = 0;
            // The in and out points span the whole sound: a sound of 50 frames runs from 0 to 50.
            clip->outPoint = sound;
            clip->trimmedStartFrame = 0;
            // This field gets a 32-bit value while the frame count has 64 bits, so a longer sound
            // is capped at INT32_MAX instead of wrapping to a negative end.
            clip->trimmedEndFrame = static_cast<int32_t>(std::min<int64_t>(sound, INT32_MAX));
            RKAddAudioClipToList(&RKGetProject()->audioTrashClips, clip);
        } catch (...) {
            DisposeAudioClip(clip);
            throw;
        }
        return true;
    }
    int64_t frames = 0;
    try {
        frames = RKMediaLayer().movieFileDurationFrames(&ref);
    } catch (const RKException&) {
        frames = 0;
    }
    if (frames > 0) {
        _RKClip* clip = RKNewClipFromMediaFile(&ref, RKGetProjectVideoFormat(), 0, true);
        // A clip without a file record is of no use in the trash: it is not appended but disposed
        // of below, and the file is then handled like one that gave no clip.
        if (clip && clip->clipFileRef) {
            RKChangeClipInOutPoints(clip, 0, frames);
            RKSetClipMediaFrameCount(clip, frames);
            RKAppendClip(&RKGetProject()->videoTrashClips, clip);
            return true;
        }
        if (clip)
            DisposeClip(clip);
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Reached when the file gave neither kind of clip. Only a regular file of 0 bytes is moved to
    // the desktop trash; a link, a folder or a file with content stays. The answer is false either
    // way, because no clip was added.
    if (!error && fs::is_regular_file(status) && fs::file_size(path, error) == 0 && !error)
        FilePath::deleteFileAtPath(LMString::string(path).get(), true);
    return false;
}

// Tells the user which files could not be deleted, one path to a line. It is used when no failure
// report is installed.
void defaultFailureReport(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths)
        list += (list.empty() ? "" : "\n") + path;
    auto alert = LMMake<LMAlert>();
    alert->setAlertStyle(LMWarningAlertStyle);
    alert->setMessageText(localized("emptyTrashFilesLeft-title").get());
    alert->setInformativeText(
        LMString::stringWithFormat(localized("emptyTrashFilesLeft-msg")->UTF8String(), LMString::string(list).get()).get());
    alert->addButtonWithTitle(localized("OK")->utf8());
    alert->runModal();
}

} // namespace

KXNewTrashController& KXNewTrashController::instance()
{
    // Lives until the process ends, like its window.
    static const LMRef<KXNewTrashController>& controller = *new LMRef<KXNewTrashController>([] {
        // The layout is registered before the controller is made, so that its window can be built
        // from it later.
        LMLayout::registerLayout("KXTrashWindow", buildTrashWindow);
        auto made = LMMake<KXNewTrashController>();
        // The taker looks the controller up through instance() when it runs, not now: calling
        // instance() while this static is still being initialised would re-enter its own
        // initialisation. Stray files can be handed over only once instance() has been called.
        KXStrayFilesUtil::setTrashTaker(
            [](const std::vector<std::string>& paths) { return instance().putStrayFilesIntoTrash(paths); });
        return made;
    }());
    return *controller;
}

// The window.

void KXNewTrashController::awakeFromLayout()
{
    if (LMWindow* w = window()) {
        // openTrashWindow restores the frame under this same name, so the two strings must stay
        // equal.
        w->setFrameAutosaveName("TorvelTrashWindow");
        w->setDelegate(this);
    }
    adjustControls();
}

bool KXNewTrashController::isWindowVisible()
{
    // isWindowLoaded comes first so that merely asking does not make the window.
    return isWindowLoaded() && window() && window()->isVisible();
}

void KXNewTrashController::openTrashWindow()
{
    LMWindow* w = window();
    if (!w)
        LMException::raise(LMGenericException, "the trash window could not be made");
    // A window that is already on screen is only brought to the front: thumbnails, sizes and
    // preview are not rebuilt.
    if (w->isVisible()) {
        w->makeKeyAndOrderFront(nullptr);
        return;
    }
    // Without a saved frame, as at the first opening, the window is centred.
    if (!w->setFrameUsingName("TorvelTrashWindow"))
        w->center();
    // The thumbnails are made before the table is filled and the window shown, so the wait happens
    // behind the progress panel and not while the list is drawing.
    preloadThumbnailsWithProgress();
    updateTrashSize(true, true);
    adjustControls();
    w->makeKeyAndOrderFront(nullptr);
    showMovieForSelectionAndPlay(false);
}

void KXNewTrashController::openTrashWindowAfterDelay()
{
    // The controller is looked up when the delay ends, so nothing has to be kept alive for the
    // call meanwhile.
    LMPerformAfterDelay([] { instance().openTrashWindow(); }, 0.1);
}

void KXNewTrashController::windowDidResignKey(LMWindow*)
{
    if (mMovieView)
        mMovieView->stop(this);
}

void KXNewTrashController::windowWillClose(LMWindow*)
{
    // A closed window plays nothing: its sound would go on unseen.
    if (mMovieView)
        mMovieView->stop(this);
}

// Takes the window off the screen but keeps it, so a later openTrashWindow shows the same one.
// Does nothing when no window was ever loaded, which lets the emptying paths call it in any case.
void KXNewTrashController::closeTrashWindow()
{
    if (!isWindowLoaded() || !window())
        return;
    if (mMovieView)
        mMovieView->stop(this);
    window()->orderOut(nullptr);
}

// Queries.

bool KXNewTrashController::haveTrash()
{
    _RKProject* project = openProject();
    // Looks at the clips, not at their files, so a trash holding only clips without media still
    // counts as filled.
    return project && (project->videoTrashClips || project->audioTrashClips);
}

std::set<_RKClipFileRef*> KXNewTrashController::setOfFileRefsInTrashWindow()
{
    // A set, because several clips can share one file record: two trash clips on the same 10 MB
    // file add 10 MB to the trash size, not 20, and the file is deleted once.
    std::set<_RKClipFileRef*> refs;
    if (_RKProject* project = openProject()) {
        insertFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInList(project->videoTrashClips));
        insertFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInAudioList(project->audioTrashClips));
    }
    return refs;
}

int64_t KXNewTrashController::currentTrashSize()
{
    uint64_t bytes = 0;
    for (_RKClipFileRef* ref : setOfFileRefsInTrashWindow())
        bytes += cachedSize(ref);
    return static_cast<int64_t>(bytes);
}

int32_t KXNewTrashController::numberOfRows()
{
    _RKProject* project = openProject();
    if (!project)
        return 0;
    return static_cast<int32_t>(RKCountListItems(project->videoTrashClips) + RKCountListItems(project->audioTrashClips));
}

// Video rows come first, audio rows follow. With 3 video and 2 audio clips, row 2 is the last
// video clip, row 3 is audio clip 3 - 3 = 0, and row 5 is past the end. Both results are set to
// null first, so a row out of range, -1 included, or a closed project gives null for both. Either
// pointer may be null when the caller wants one kind only.
void KXNewTrashController::getClipAtRow(int32_t row, _RKClip** video, _RKAudioClip** audio)
{
    if (video)
        *video = nullptr;
    if (audio)
        *audio = nullptr;
    _RKProject* project = openProject();
    if (!project || row < 0)
        return;
    const int32_t videoCount = static_cast<int32_t>(RKCountListItems(project->videoTrashClips));
    if (row < videoCount) {
        if (video)
            *video = static_cast<_RKClip*>(RKGetNthListItem(project->videoTrashClips, static_cast<int16_t>(row)));
        return;
    }
    const int32_t audioRow = row - videoCount;
    if (audio && audioRow < static_cast<int32_t>(RKCountListItems(project->audioTrashClips)))
        *audio = static_cast<_RKAudioClip*>(RKGetNthListItem(project->audioTrashClips, static_cast<int16_t>(audioRow)));
}

LMRef<LMString> KXNewTrashController::sizeStringForClipFileRef(_RKClipFileRef* ref)
{
    return StringUtil::fileSizeStringFromBytes(static_cast<double>(cachedSize(ref)));
}

LMRef<LMImage> KXNewTrashController::thumbnailForVideoClip(_RKClip* clip)
{
    if (!clip)
        return nullptr;
    // A clip whose media is gone or damaged shows no picture; its row stays.
    try {
        // A failure is logged and answered with null, so the loop in preloadThumbnailsWithProgress
        // goes on to the next clip after a damaged one.
        RKMakeClipThumbnail(clip);
        RKDrawClipThumbnail(clip);
    } catch (const RKException& failure) {
        std::fprintf(stderr, "Torvel: the trash's picture of clip %llu could not be made (%s, status %d)\n",
                     static_cast<unsigned long long>(clip->uniqueID), RKFailureModeName(failure), failure.osStatus);
        return nullptr;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Torvel: the trash's picture of clip %llu could not be made (%s)\n",
                     static_cast<unsigned long long>(clip->uniqueID), failure.what());
        return nullptr;
    }
    return LMRef<LMImage>(KXClipThumbnail(clip));
}

LMRef<LMImage> KXNewTrashController::thumbnailForAudioClip(_RKAudioClip*)
{
    return KXImageUtil::imageNamed("TrashAudioClip");
}

void KXNewTrashController::preloadThumbnailsWithProgress()
{
    _RKProject* project = openProject();
    const int32_t count = project ? static_cast<int32_t>(RKCountListItems(project->videoTrashClips)) : 0;
    // This also covers a closed project, whose count is 0, so project is not null in the loop
    // below.
    if (count == 0)
        return;
    // The panel may be unavailable, for instance when it is in use. It is closed at the end, or
    // after an exception, only if it was opened here, so that another task's panel is left alone.
    const bool opened = KXMainProgress::canOpen();
    if (opened)
        KXMainProgress::openWithTitle(localized("progressOpeningTrash-Title").get(), nullptr, nullptr, false, count,
                                      false, true);
    const LMRef<LMString> format = localized("progressLoadingTrashClip");
    try {
        for (_RKClip* clip = project->videoTrashClips; clip; clip = static_cast<_RKClip*>(clip->next)) {
            if (LMString* name = RKGetClipName(clip))
                KXMainProgress::setUpperText(LMString::stringWithFormat(format->UTF8String(), name).get());
            KXMainProgress::incrementBy(1.0);
            KXMainProgress::beResponsive();
            // The returned image is dropped: the call is made for the thumbnail that the core
            // makes and draws for the clip.
            thumbnailForVideoClip(clip);
        }
    } catch (...) {
        if (opened)
            KXMainProgress::close();
        throw;
    }
    if (opened)
        KXMainProgress::close();
}

// All changes that put rows into the selection go through here, which keeps mSelectedRows in
// range, ascending and free of duplicates; anchorRow relies on that order. With 5 rows, {4, 1, 4,
// -1, 9} becomes {1, 4}. Set mClickedRow before calling, since the preview follows selectedRow,
// which reads it.
void KXNewTrashController::setSelectedRows(std::vector<int32_t> rows)
{
    const int32_t count = numberOfRows();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int32_t row) { return row < 0 || row >= count; }),
               rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Compared before the move. An unchanged selection leaves the preview alone, so clicking the
    // selected row again does not restart it.
    const bool changed = rows != mSelectedRows;
    mSelectedRows = std::move(rows);
    if (mList)
        mList->setNeedsDisplay(true);
    if (changed)
        showMovieForSelectionAndPlay(false);
    adjustControls();
}

// The row that the preview and the arrow keys work from: the one last clicked while it is still
// selected, else the last selected row. It is -1 for an empty selection, which getClipAtRow
// answers with no clip.
int32_t KXNewTrashController::selectedRow() const
{
    if (std::find(mSelectedRows.begin(), mSelectedRows.end(), mClickedRow) != mSelectedRows.end())
        return mClickedRow;
    return mSelectedRows.empty() ? -1 : mSelectedRows.back();
}

void KXNewTrashController::showMovieForSelectionAndPlay(bool play)
{
    if (!isWindowLoaded() || !mMovieView)
        return;
    _RKClip* video = nullptr;
    _RKAudioClip* audio = nullptr;
    getClipAtRow(selectedRow(), &video, &audio);
    // Remembered so that refreshPreviewIfRowChanged can tell later whether the same row has come
    // to hold another clip.
    mShownClip = shownClipOf(video, audio);
    if (video)
        mMovieView->showVideoClip(video, play);
    else if (audio)
        mMovieView->showAudioClip(audio, play);
    else
        mMovieView->showNothing();
}

// The first value tells the kinds apart, so a video clip with ID 7 and an audio clip with ID 7 do
// not pass for the same clip. No clip gives the default value.
KXNewTrashController::ShownClip KXNewTrashController::shownClipOf(_RKClip* video, _RKAudioClip* audio)
{
    // An undo puts copies of the records back: a clip is known by its
    // unique ID, and by its record only when it has none.
    if (video)
        return {1, video->uniqueID, video->uniqueID ? nullptr : video};
    if (audio)
        return {2, audio->uniqueID, audio->uniqueID ? nullptr : audio};
    return {};
}

// Reloads the preview only when the selected row holds another clip than the one shown, so a mere
// refresh of sizes or table does not interrupt what is playing.
void KXNewTrashController::refreshPreviewIfRowChanged()
{
    if (!isWindowLoaded() || !mMovieView)
        return;
    _RKClip* video = nullptr;
    _RKAudioClip* audio = nullptr;
    getClipAtRow(selectedRow(), &video, &audio);
    if (shownClipOf(video, audio) != mShownClip)
        showMovieForSelectionAndPlay(false);
}

// Appends to the given lists without clearing them, in ascending row order; a null list skips that
// kind. The pointers stay good after rows shift, which is why emptyTrashGuts gathers them before
// it removes anything.
void KXNewTrashController::getSelectedClips(std::vector<_RKClip*>* video, std::vector<_RKAudioClip*>* audio) const
{
    for (int32_t row : mSelectedRows) {
        _RKClip* v = nullptr;
        _RKAudioClip* a = nullptr;
        getClipAtRow(row, &v, &a);
        if (v && video)
            video->push_back(v);
        if (a && audio)
            audio->push_back(a);
    }
}

// Display.

LMRef<LMString> KXNewTrashController::countText() const
{
    const int32_t rows = numberOfRows();
    return LMString::stringWithFormat(
        localized(rows == 1 ? "trashWindow-trashCountSingular" : "trashWindow-trashCountPlural")->UTF8String(), rows);
}

LMRef<LMString> KXNewTrashController::deleteButtonTitle() const
{
    // An empty selection takes the singular title too; adjustControls disables the button in that
    // case.
    return localized(mSelectedRows.size() > 1 ? "trashWindow-deleteButtonPlural" : "trashWindow-deleteButtonSingular");
}

// Brings the display into line with the lists: size refreshes the well and the two texts, table
// the selection, the preview and the rows. Call it after each change to the trash lists, else the
// selection may name rows that are gone.
void KXNewTrashController::updateTrashSize(bool size, bool table)
{
    if (table) {
        // Rows that went away leave the selection; the preview shows what
        // the selected row holds now (an undo or redo may have put another
        // clip there, or taken the row away).
        const int32_t count = numberOfRows();
        // Testing the upper bound is enough, since setSelectedRows lets no negative row in. The
        // trimming must come before the preview check, which reads the selected row.
        mSelectedRows.erase(std::remove_if(mSelectedRows.begin(), mSelectedRows.end(),
                                           [count](int32_t row) { return row >= count; }),
                            mSelectedRows.end());
        refreshPreviewIfRowChanged();
    }
    if (size) {
        const int64_t bytes = currentTrashSize();
        LMRef<LMString> text = StringUtil::fileSizeStringFromBytes(static_cast<double>(bytes));
        // The well is updated even when the trash window was never loaded; the text fields, table
        // and buttons exist only with the window.
        KXTrashWellView::setTrashSizeOfWell(bytes, text.get());
        if (isWindowLoaded()) {
            mCountText->setStringValue(countText().get());
            mSizeText->setStringValue(
                LMString::stringWithFormat(localized("trashWindow-trashSize")->UTF8String(), text.get()).get());
        }
    }
    if (!isWindowLoaded())
        return;
    if (table)
        mList->reloadData();
    if (table || size)
        adjustControls();
}

void KXNewTrashController::adjustControls()
{
    if (!isWindowLoaded())
        return;
    mEmptyButton->setEnabled(haveTrash());
    mDeleteButton->setTitle(deleteButtonTitle().get());
    mDeleteButton->setEnabled(!mSelectedRows.empty());
}

// Filling.

void KXNewTrashController::addVideoClipToTrash(_RKClip* clip)
{
    if (!clip)
        return;
    _RKProject* project = RKGetProject();
    if (clip->kind == kRKTransitionClip) {
        // A transition is not kept: its rendered file, when it has one,
        // becomes a stray file of the trash. The record is the trash's like
        // any clip handed to it, and nothing holds it once it is not kept:
        // it goes here, after the stray file (a failure before leaves it to
        // the caller, who frees a clip the trash did not take).
        if (clip->clipFileRef)
            if (LMRef<LMString> path = FilePath::pathForFLRef(&clip->clipFileRef->fileRef))
                putStrayFilesIntoTrash({path->utf8()});
        DisposeClip(clip);
    } else {
        // The list takes the record over, and it is disposed of when the trash is emptied. The
        // caller must not free it after this.
        RKAppendClip(&project->videoTrashClips, clip);
    }
    updateTrashSize(true, true);
}

void KXNewTrashController::addAudioClipToTrash(_RKAudioClip* clip)
{
    if (!clip)
        return;
    // As with a video clip, the record belongs to the trash list from here on.
    RKAddAudioClipToList(&RKGetProject()->audioTrashClips, clip);
    updateTrashSize(true, true);
}

bool KXNewTrashController::putStrayFilesIntoTrash(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return false;
    bool added = false;
    // addStrayFile stands on the left of the || on purpose: the other way round, the first file
    // added would keep the remaining files from being handled at all.
    for (const std::string& path : paths)
        added = addStrayFile(path) || added;
    // When no file became a clip the trash has not changed, so the undo step is cancelled rather
    // than kept for nothing.
    if (added)
        updateTrashSize(true, true);
    else
        RKCancelUndoStep();
    return added;
}

bool KXNewTrashController::moveDraggedObjectsIntoTrash(LMDraggingInfo* info)
{
    // The pasteboard is only checked for the presence of clip types. The clips themselves are not
    // read from it but arrive through the source view's delete action.
    LMPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board || board->availableTypeFromArray({std::string(KXVideoClipPointerPboardType),
                                                 std::string(KXAudioClipPointerPboardType)})
                      .empty())
        return false;
    // A drag without a source view has no delete action to run, and one from the trash's own list
    // would throw away what is in the trash already.
    LMView* source = info->draggingSourceView();
    if (!source || source == mList)
        return false;
    // The source view clears its selected clips; the core hands them here.
    ActionHandler clear = source->handlerForAction(&LMDeleteAction);
    if (!clear)
        return false;
    clear(nullptr);
    return true;
}

// Dragging rows out.

bool KXNewTrashController::writeRowsToPasteboard(const std::vector<int32_t>& rows, LMPasteboard* pasteboard)
{
    if (!pasteboard)
        return false;
    // The preview is stopped first, so a clip is not playing while it is dragged to another place.
    if (mMovieView)
        mMovieView->stop(this);
    LMRef<LMMutableArray> video = LMMutableArray::array();
    LMRef<LMMutableArray> audio = LMMutableArray::array();
    for (int32_t row : rows) {
        _RKClip* v = nullptr;
        _RKAudioClip* a = nullptr;
        getClipAtRow(row, &v, &a);
        if (v)
            KXPasteboardUtil::appendRKClip(v, video.get());
        else if (a)
            KXPasteboardUtil::appendAudioClip(a, audio.get());
    }
    std::vector<std::string> types;
    if (video->count())
        types.emplace_back(KXVideoClipPointerPboardType);
    if (audio->count())
        types.emplace_back(KXAudioClipPointerPboardType);
    if (types.empty())
        return false;
    // The types are declared before any data is set, as a pasteboard expects, and only those for
    // which there are clips.
    pasteboard->declareTypes(types, this);
    if (video->count())
        pasteboard->setData(KXPasteboardUtil::dataForClipArray(video.get()).get(), KXVideoClipPointerPboardType);
    if (audio->count())
        pasteboard->setData(KXPasteboardUtil::dataForClipArray(audio.get()).get(), KXAudioClipPointerPboardType);
    // Stored only once the data is on the pasteboard. relinquishOwnershipOfDraggedData uses these
    // rows to unlink the clips that a receiver takes.
    mDraggedOutRows = rows;
    return true;
}

// Unlinks the clips of the given rows from the trash, limited to the kinds asked for. Neither the
// records nor their files are deleted, unlike in emptyTrashGuts, which disposes of each clip after
// removing it.
void KXNewTrashController::deleteRows(const std::vector<int32_t>& rows, bool video, bool audio)
{
    if (rows.empty() || (!video && !audio))
        return;
    _RKProject* project = openProject();
    if (!project)
        return;
    // Every row is resolved before anything is removed.
    std::vector<_RKClip*> videoClips;
    std::vector<_RKAudioClip*> audioClips;
    std::vector<int32_t> taken;
    // Removing the clip of row 1 would turn the old row 2 into row 1, so looking rows up between
    // removals would hit the wrong clips.
    for (int32_t row : rows) {
        _RKClip* v = nullptr;
        _RKAudioClip* a = nullptr;
        getClipAtRow(row, &v, &a);
        if (v && video) {
            videoClips.push_back(v);
            taken.push_back(row);
        } else if (a && audio) {
            audioClips.push_back(a);
            taken.push_back(row);
        }
    }
    // A clip that its new owner has already unlinked from the trash is passed over, so it is not
    // removed a second time.
    for (_RKClip* clip : videoClips)
        if (RKListContainsItem(project->videoTrashClips, clip))
            RKRemoveClipFromList(&project->videoTrashClips, clip);
    for (_RKAudioClip* clip : audioClips)
        if (RKListContainsItem(project->audioTrashClips, clip))
            RKRemoveAudioClipFromList(&project->audioTrashClips, clip);
    mDraggedOutRows.erase(std::remove_if(mDraggedOutRows.begin(), mDraggedOutRows.end(),
                                         [&taken](int32_t row) {
                                             return std::find(taken.begin(), taken.end(), row) != taken.end();
                                         }),
                          mDraggedOutRows.end());
    updateTrashSize(true, true);
}

// Called when a receiver takes over dragged data of one type, and unlinks the clips of that type
// only. When the receiver is the trash itself nothing leaves, so the lists stay as they are. A
// type that is neither of the two clip types removes nothing.
bool KXNewTrashController::relinquishOwnershipOfDraggedData(const void* receiver, std::string_view type)
{
    if (receiver == this || receiver == mList)
        return true;
    // A copy is passed because deleteRows erases entries from mDraggedOutRows and would otherwise
    // change its own argument.
    deleteRows(std::vector<int32_t>(mDraggedOutRows), type == KXVideoClipPointerPboardType,
               type == KXAudioClipPointerPboardType);
    return true;
}

void KXNewTrashController::dragOutCompleted()
{
    mDraggedOutRows.clear();
}

LMDragOperation KXNewTrashController::draggingSourceOperationMaskForLocal(bool isLocal)
{
    // Clips leave the trash only for this program's tracks, as a move.
    return isLocal ? LMDragOperationMove : LMDragOperationNone;
}

void KXNewTrashController::draggedImageEndedAt(LMImage*, LMPoint, LMDragOperation)
{
    // A destination that took clips unlinked them from the trash list.
    dragOutCompleted();
    // After a drag the old row numbers may stand for other clips, so the selection is emptied
    // rather than left on rows the user did not choose.
    setSelectedRows({});
    updateTrashSize(true, true);
}

// The list's clicks and keys.

void KXNewTrashController::listClicked(int32_t row, bool extend, bool toggle, int32_t clickCount)
{
    // A click below the last row clears the selection, but with a modifier held it changes
    // nothing, so a missed Shift or Command click does not lose the selected rows.
    if (row < 0) {
        if (!extend && !toggle) {
            mClickedRow = row;
            setSelectedRows({});
        }
        return;
    }
    std::vector<int32_t> rows = mSelectedRows;
    const bool selected = std::find(rows.begin(), rows.end(), row) != rows.end();
    // The anchor is not moved here, so repeated Shift clicks pivot on it: with the anchor at row
    // 2, a click on 5 selects 2 to 5 and a further one on 1 selects 1 to 2. With both modifiers
    // held, or nothing selected, the branch below applies.
    if (extend && !toggle && !rows.empty()) {
        // Shift: the rows from the anchor to this one.
        rows = rowsBetween(anchorRow(), row);
    } else {
        if (toggle) {
            if (selected)
                rows.erase(std::find(rows.begin(), rows.end(), row));
            else
                rows.push_back(row);
        } else if (!selected || clickCount > 1) {
            rows = {row};
        }
        mAnchorRow = row;
    }
    // Set before setSelectedRows, whose preview update asks selectedRow and so needs the new
    // clicked row.
    mClickedRow = row;
    setSelectedRows(std::move(rows));
    // setSelectedRows shows the clip without playing it, and not at all when the selection is
    // unchanged, so a double click starts playback here.
    if (clickCount > 1 && !extend && !toggle)
        showMovieForSelectionAndPlay(true);
}

bool KXNewTrashController::listKeyDown(char16_t key, bool commandDown, bool shiftDown)
{
    if (key == LMUpArrowFunctionKey || key == LMDownArrowFunctionKey) {
        moveSelection(key == LMUpArrowFunctionKey ? -1 : 1, shiftDown);
        return true;
    }
    // False tells the caller that the key was not used here.
    if (key != 127 && key != 8 && key != 0xF728)
        return false;
    deleteSelectedItems(commandDown);
    return true;
}

// Moves from selectedRow by one step and stays within the list: with 5 rows, Down on row 4 remains
// on row 4. With nothing selected, Down starts at the first row and Up at the last.
void KXNewTrashController::moveSelection(int32_t step, bool extend)
{
    const int32_t count = numberOfRows();
    if (count == 0)
        return;
    int32_t row = 0;
    if (mSelectedRows.empty())
        row = step > 0 ? 0 : count - 1;
    else
        row = std::clamp(selectedRow() + step, 0, count - 1);
    if (extend && !mSelectedRows.empty()) {
        // Shift: the moving end goes a row; the selection runs from the
        // anchor to it, shrinking back when it turns towards the anchor.
        const int32_t anchor = anchorRow();
        mClickedRow = row;
        setSelectedRows(rowsBetween(anchor, row));
        // Stored so that the next Shift step pivots on the same row, also when the anchor came
        // from the fallback in anchorRow.
        mAnchorRow = anchor;
    } else {
        mClickedRow = row;
        mAnchorRow = row;
        setSelectedRows({row});
    }
    if (mList)
        mList->scrollRectToVisible(
            LMMakeRect(0, static_cast<float>(row) * KXTrashListView::kRowHeight, 1, KXTrashListView::kRowHeight));
}

int32_t KXNewTrashController::anchorRow() const
{
    // The row a plain click or arrow last chose, while it stays selected;
    // else the end of the selection away from the moving end.
    if (std::find(mSelectedRows.begin(), mSelectedRows.end(), mAnchorRow) != mSelectedRows.end())
        return mAnchorRow;
    if (mSelectedRows.empty())
        return -1;
    // Relies on the selection being sorted. For {2, 5, 6} with row 2 clicked last the anchor is 6;
    // with row 6 clicked last it is 2.
    return selectedRow() == mSelectedRows.front() ? mSelectedRows.back() : mSelectedRows.front();
}

// Both ends are included and may come in either order: 5 and 2 give 2, 3, 4, 5.
std::vector<int32_t> KXNewTrashController::rowsBetween(int32_t from, int32_t to)
{
    std::vector<int32_t> rows;
    for (int32_t r = std::min(from, to); r <= std::max(from, to); ++r)
        rows.push_back(r);
    return rows;
}

// Emptying.

bool KXNewTrashController::ask(Question question)
{
    // An installed asker replaces the alerts entirely, so the questions can be answered without a
    // modal dialog.
    return mAsker ? mAsker(question) : defaultAsk(question);
}

void KXNewTrashController::stopPlayingBeforeEmptying()
{
    // Nothing plays from a file that may be deleted: neither the preview
    // nor the main window's monitor, whose movie is brought up to date.
    if (mMovieView)
        mMovieView->stop(this);
    KXMainWindowServices& main = KXMainWindowNeighbours();
    main.monitorStop(this);
    main.updateMainMovie();
}

// With Command held the locked-file and emptying questions are left out. The check for pending
// renders still applies and can still stop the deletion.
void KXNewTrashController::deleteSelectedItems(bool commandDown)
{
    stopPlayingBeforeEmptying();
    emptyTrashGuts(true, !commandDown);
}

void KXNewTrashController::emptyTrash(bool commandDown)
{
    stopPlayingBeforeEmptying();
    emptyTrashGuts(false, !commandDown);
    // The result of the emptying is not looked at, so the window closes after a refused question
    // too.
    closeTrashWindow();
}

void KXNewTrashController::emptyTrashWithoutWindowButConfirm(bool confirm)
{
    // The window may be open behind the question, its preview playing a
    // file that is about to go.
    if (mMovieView)
        mMovieView->stop(this);
    // Refreshes the size shown in the well before the question is put; the table is left as it is.
    if (confirm)
        updateTrashSize(true, false);
    emptyTrashGuts(false, confirm);
    closeTrashWindow();
}

void KXNewTrashController::projectClosed()
{
    // The closed project's trash is gone with it: its window closes and the
    // well shows an empty trash.
    closeTrashWindow();
    mDraggedOutRows.clear();
    // With no project open the row count and the size are both 0, so this call also empties the
    // selection and the preview. It therefore has to run after the project has been closed.
    updateTrashSize(true, true);
}

// True means the emptying may go ahead. Without confirm just the questions are dropped: pending
// renders, an empty selection or an empty trash still end it.
bool KXNewTrashController::prepareToEmptyTrash(bool selectedOnly, bool confirm)
{
    if (RKEffects().RKCountEffectRenders() > 0 || KXPanZoomRendersInProgress()) {
        // The answer is ignored: while effects or pan and zoom clips render, this is a notice and
        // nothing is deleted.
        ask(Question::RendersPending);
        return false;
    }
    // A trash of clips without media files (colours, titles) has no file
    // to delete but its rows still go: the core's file count alone would
    // leave them in the trash for ever without a word.
    if (selectedOnly && mSelectedRows.empty())
        return false;
    if (!haveTrash())
        return false;
    // Recording stops before the questions are put, so it stays stopped even if the user then
    // declines.
    RKStopActiveRecording();
    if (confirm) {
        // The locked-file question comes first and does not replace the general one: both must be
        // agreed to. Agreement matters because removeFile lifts the lock and deletes such files
        // like the others.
        if (willLockedFilesBeEmptied(selectedOnly) && !ask(Question::LockedFiles))
            return false;
        if (!ask(selectedOnly ? Question::EmptySelected : Question::EmptyAll))
            return false;
    }
    return true;
}

// Starts from the files of all trash clips and takes away those still used elsewhere. A file
// shared by a trash clip and a timeline clip is thus kept, although the trash clip itself goes.
// The result also drives the locked-file question, so that question concerns only files that would
// really be deleted.
std::set<_RKClipFileRef*> KXNewTrashController::setOfFileRefsWhichCanBeDeleted(bool selectedOnly) const
{
    std::set<_RKClipFileRef*> refs = setOfFileRefsInTrashWindow();
    _RKProject* project = openProject();
    if (!project)
        return {};
    eraseFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInList(project->timelineClips));
    eraseFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInList(project->shelfClips));
    eraseFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInAudioList(project->audioClips));
    if (selectedOnly) {
        // When only the selection is emptied, the rows that stay in the trash protect their files
        // as well. If rows 0 and 1 share a file and only row 0 is selected, the file must survive
        // for row 1.
        const int32_t rows = numberOfRows();
        for (int32_t row = 0; row < rows; ++row) {
            if (std::find(mSelectedRows.begin(), mSelectedRows.end(), row) != mSelectedRows.end())
                continue;
            _RKClip* v = nullptr;
            _RKAudioClip* a = nullptr;
            getClipAtRow(row, &v, &a);
            if (v)
                eraseFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInVideoClip(v));
            if (a)
                eraseFileRefs(&refs, KXStrayFilesUtil::setOfFileRefsInAudioClip(a));
        }
    }
    return refs;
}

bool KXNewTrashController::willLockedFilesBeEmptied(bool selectedOnly) const
{
    for (_RKClipFileRef* ref : setOfFileRefsWhichCanBeDeleted(selectedOnly))
        if (isLocked(&ref->fileRef))
            return true;
    return false;
}

// False means that nothing was deleted, because a check or an answer stopped it. True is returned
// even when some files could not be deleted; those are listed in the failure report.
bool KXNewTrashController::emptyTrashGuts(bool selectedOnly, bool confirm)
{
    if (!prepareToEmptyTrash(selectedOnly, confirm))
        return false;
    KXResetMediaFileCounter();
    // The progress panel through the shell's entry points, as the core
    // drives it.
    RKShellServices& progress = RKShell();
    const bool opened = progress.KXMainProgressCanOpen();
    if (opened)
        progress.KXMainProgressOpen(localized("progressEmptyingTrash-Title").get(), nullptr, nullptr, 0, 2.0, 0, 0);
    std::vector<std::string> failures;
    try {
        // Worked out while the trash lists and the selection are still complete, since both decide
        // which files may go.
        const std::set<_RKClipFileRef*> refs = setOfFileRefsWhichCanBeDeleted(selectedOnly);
        progress.progressBeginSubtaskWithMaxValue(static_cast<double>(refs.size()));
        progress.KXMainProgressSetUpperText(localized("progressDeletingTrashItems").get());
        progress.progressBeResponsive();
        double done = 0;
        try {
            for (_RKClipFileRef* ref : refs) {
                // A file may be open several times, so its forks are closed until the count is 0,
                // before the file is deleted. The loop ends because each close is expected to
                // lower openCount.
                while (ref->openCount > 0)
                    RKCloseClipFileForks(ref);
                // This also disposes of the record, so ref must not be used again afterwards.
                deleteClipFileRef(ref, &failures);
                progress.progressSetSubtaskValue(++done);
                progress.progressBeResponsive();
            }
        } catch (const RKException&) {
            // The remaining records stay (and are reported below).
        }
        progress.progressEndSubtask();
        _RKProject* project = RKGetProject();
        if (selectedOnly) {
            std::vector<_RKClip*> video;
            std::vector<_RKAudioClip*> audio;
            // All selected clips are gathered first, because each removal below shifts the rows
            // that follow it.
            getSelectedClips(&video, &audio);
            for (_RKClip* clip : video) {
                RKRemoveClipFromList(&project->videoTrashClips, clip);
                DisposeClip(clip);
            }
            for (_RKAudioClip* clip : audio) {
                RKRemoveAudioClipFromList(&project->audioTrashClips, clip);
                DisposeAudioClip(clip);
            }
        } else {
            RKDisposeClipList(&project->videoTrashClips);
            RKDisposeAudioClipLIst(&project->audioTrashClips);
        }
        // Runs once the clips are out of the lists, so the project is saved without them.
        cleanUpAfterEmptyingTrash();
    } catch (...) {
        // The panel is closed on failure as well, but only if it was opened here; otherwise it
        // would stay on screen after the exception.
        if (opened)
            progress.KXMainProgressClose();
        throw;
    }
    if (opened)
        progress.KXMainProgressClose();
    // Reported after the panel has closed, so that the alert does not have to compete with it.
    if (!failures.empty()) {
        if (mFailureReport)
            mFailureReport(failures);
        else
            defaultFailureReport(failures);
    }
    return true;
}

// Deletes the file, then the still's source images, and the record last, since path and image
// names are read from it. The record goes even when the file could not be deleted or has no path;
// a failed path is added to failures, which may be null.
void KXNewTrashController::deleteClipFileRef(_RKClipFileRef* ref, std::vector<std::string>* failures)
{
    if (!ref)
        return;
    LMRef<LMString> path = FilePath::pathForFLRef(&ref->fileRef);
    if (path) {
        // A record that names a file outside the package is dropped and
        // its file left alone.
        if (isInsidePackage(fs::path(path->utf8()))) {
            if (!removeFile(path->utf8(), false) && failures)
                failures->push_back(path->utf8());
        }
    }
    deleteStillSourceImage(ref, false, failures);
    // A record that is not in the project's list is not removed from it, but it is disposed of
    // below all the same.
    if (RKIsClipFileRefListed(ref))
        RKRemoveClipFileRef(ref);
    RKDisposeClipFileRef(ref);
}

// A still has up to two more files in the Media folder, its source image and a thumbnail, known
// only by name. Records without a source image name, or a project without a Media folder, are left
// alone.
void KXNewTrashController::deleteStillSourceImage(_RKClipFileRef* ref, bool moveToTrash,
                                                  std::vector<std::string>* failures)
{
    if (!ref || !ref->stillImageName)
        return;
    LMRef<LMString> media = KXProject::projectMediaFolderPath(RKGetProject());
    if (!media)
        return;
    for (LMString* name : {ref->stillImageName, ref->stillThumbName}) {
        if (!name)
            continue;
        const std::string text = name->utf8();
        // One plain name inside Media, nothing else.
        if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
            std::fprintf(stderr, "Torvel: the trash skipped a source image named \"%s\"\n", text.c_str());
            continue;
        }
        const fs::path file = fs::path(media->utf8()) / text;
        // Checked although the name is plain, because Media itself could be a link that leads out
        // of the package.
        if (!isInsidePackage(file))
            continue;
        if (!removeFile(file.string(), moveToTrash) && failures)
            failures->push_back(file.string());
    }
}

// The last step of emptying: saves the project without the deleted clips, then drops all state
// that could still refer to them. A failed save is raised as an LMException, and the steps after
// it do not run.
void KXNewTrashController::cleanUpAfterEmptyingTrash()
{
    try {
        const int16_t saved = RKSaveProject(RKGetProject(), 0);
        if (RKShell().KXMainProgressDidUserCancel()) {
            if (saved != 2)
                KXSetApplicationRunning(false);
        } else {
            // The preferences are saved only when the user did not cancel in the progress panel.
            RKSavePreferences(RKGetInterfaceStateRecord());
        }
    } catch (const RKException& failure) {
        LMException::raise(LMGenericException,
                           "%@ RKException thrown: OSErr:%d errorMessage:%s, module:%s, filename:%s lineNumber:%ld",
                           LMString::string("[KXNewTrashController cleanUpAfterEmptyingTrash]").get(),
                           static_cast<int>(failure.osStatus), failure.errorMessage, failure.moduleName,
                           failure.fileName, static_cast<long>(failure.lineNumber));
    }
    // An undo could bring back clips whose files and records have just been deleted, so the stack
    // is cleared before the new state is taken as the saved one.
    RKClearUndoStack();
    RKTakeSavedStateSnapshot();
    // The chosen rows are gone or stand for other clips now, so the selection is emptied before
    // the table is reloaded.
    setSelectedRows({});
    updateTrashSize(true, true);
}
