// Sound files onto an audio track, laid end to end; stills copied into the
// project's "Media" folder and made into still clips.
#include "import/KXImporter.h"
#include "import/KXImportCodes.h"
#include "import/KXStillCopy.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipImport.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <filesystem>

namespace {

using namespace KXImportCodes;

} // namespace

// Lays one sound on the list in mAudioDestinationList and carries the running position in
// mPlayheadOffset, which makes several sounds follow one another. If the first clip starts at
// frame 100 with an out point of 50, the next call starts at 150. Errors leave as thrown failures,
// so the code after the status tests runs only for a successful import.
void KXImporter::importAudioFile(KXImportableInfo& record, uint8_t bar, KXImportResults* results)
{
    // This comes before the start is chosen because RKImportAudioFileAtPlayhead takes no frame
    // argument: where the playhead stands at that moment is what counts.
    if (!KXPreferences::shouldImportToTimeline() && mHasMixedAudioAndVideo)
        KXImporterNeighbour().playHeadToMovieBegin();
    const int64_t dropFrame = KXImporterNeighbour().audioTrackDropStartFrame();
    _RKAudioClip* clip = nullptr;
    OSErr status = noErr;
    // A failure of the core's import travels on: the run reports it for
    // this file and asks whether to go on.
    if (dropFrame <= 0 && mPlayheadOffset == 0) {
        // Taken while no sound has yet set an offset and there is no drop frame above 0; a frame
        // of 0 or less counts as no drop position.
        status = RKImportAudioFileAtPlayhead(&record.file, mCurrentFileNum, mTotalFileCount, bar, &clip,
                                             mAudioDestinationList);
    } else {
        // The drop frame only seeds the offset. With a drop at 300 and a first clip ending at 420,
        // the second file goes to 420 even though the drop frame still reads 300.
        if (mPlayheadOffset == 0)
            mPlayheadOffset = dropFrame;
        status = RKImportAudioFile(&record.file, mCurrentFileNum, mTotalFileCount, bar, &clip,
                                   static_cast<int32_t>(mPlayheadOffset), mAudioDestinationList);
    }
    // Has to precede the general status test, or a cancel would be reported as a file error.
    if (status == kUserCanceled)
        RKThrowFailure(kRKUserCancelledFailure, 0, nullptr);
    // A file the core could not make into a clip failed; it is not counted
    // as imported.
    if (status != noErr)
        RKThrowFailure(kRKFileIOFailure, status, nullptr);
    // The clip can still be null after a successful status; then the offset stays where it was and
    // no result or name is written.
    if (clip) {
        mPlayheadOffset = clip->startFrame + clip->outPoint;
        if (clip->clipFile)
            RKShell().KXMarkFileRefAsMachineGenerated(&clip->clipFile->fileRef);
        if (results) {
            LMRef<LMString> path = FilePath::pathForFLRef(&record.file.fileRef);
            if (path)
                (*results)[path->utf8()] = clip;
        }
    }
    // The clip travels as its address inside an integer number, so an observer has to cast it
    // back, and gets 0 when no clip was made. The number holds no reference to the clip.
    LMNotificationCenter::defaultCenter().postNotificationName(
        KXAudioClipImportedNotification, LMNumber::numberWithInteger(reinterpret_cast<intptr_t>(clip)));
    KXNotifications::notifySelectionChanged(nullptr);
    if (clip) {
        std::string name = mCurrentTitle;
        // The current title wins. Without one, the file name less its last extension serves as a
        // key for the string table: "Rain.aiff" looks up "Rain", and "take.1.wav" looks up
        // "take.1".
        if (name.empty()) {
            const std::string base = std::filesystem::path(mCurrentFilename).stem().string();
            LMRef<LMString> localized = StringUtil::localizedString(base);
            // A base name that is no key of the table keeps its own text.
            const bool found = localized && !localized->utf8().empty() && localized->utf8() != StringUtil::kMissingText;
            name = found ? localized->utf8() : base;
        }
        RKSetAudioClipName(LMString::string(name).get(), clip);
    }
    KXImporterNeighbour().clipViewerToTimelineMode();
    _RKProject* project = RKGetProject();
    // Only the open project's own audio list announces an added item; a clip put on another
    // destination list is not announced here.
    if (clip && project && mAudioDestinationList == &project->audioClips)
        KXNotifyListChangedAddedItem(mAudioDestinationList, clip);
}

// Works in two stages: first the still is copied into the media folder, then a clip is made. A
// failed copy does not stop the second stage: the clip is still built from record.file and listed,
// but it gets no still names, no entry in results and no background render, and the user sees an
// alert.
void KXImporter::importStillFile(KXImportableInfo& record, const std::string& thumbnailPath, KXImportResults* results)
{
    // The starting framing: the preferences' start when the move is a
    // standstill, else the whole picture.
    double zoom = 1.0, x = 0.0, y = 0.0;
    // Start and end need not be equal, only closer than 0.001 in zoom and 2.0 in each offset.
    // Zooms 1.0 and 1.0005 with offsets 10 and 11.5 count as a standstill; an end zoom of 1.01
    // does not.
    const bool standstill =
        !KXPreferences::shouldEnablePansweep() ||
        (std::fabs(KXPreferences::panZoomStartZoom() - KXPreferences::panZoomEndZoom()) < 0.001 &&
         std::fabs(KXPreferences::panZoomOffsetStartX() - KXPreferences::panZoomOffsetEndX()) < 2.0 &&
         std::fabs(KXPreferences::panZoomOffsetStartY() - KXPreferences::panZoomOffsetEndY()) < 2.0);
    if (standstill) {
        zoom = KXPreferences::panZoomStartZoom();
        const float z = static_cast<float>(zoom);
        // Offsets apply only when the zoom is more than about 0.01 away from 1. A zoom of 1.2
        // takes them, while 1.005 keeps its zoom with both offsets at 0.
        if (!(z >= 1.0f - 0.01f && z <= 1.0f + 0.01f)) {
            x = KXPreferences::panZoomOffsetStartX();
            y = KXPreferences::panZoomOffsetStartY();
        }
    }
    // The copy of the still in the project's media folder and its thumbnail.
    KXStillCopy copy;
    bool copyFailed = false;
    try {
        LMRef<LMString> media = KXProject::projectMediaFolderPath(RKGetProject());
        LMRef<LMString> source = FilePath::pathForFLRef(&record.file.fileRef);
        if (!media || !source)
            LMException::raise(LMGenericException, "File Manager couldn't copy image file");
        KXCopyStillFile(source->utf8(), media->utf8(), thumbnailPath, &copy);
        // The core draws the converted copy.
        if (copy.converted) {
            FLRef converted{};
            Movie movie = nullptr;
            if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(copy.destination.c_str()), &converted, nullptr) != noErr)
                LMException::raise(LMGenericException, "KSNewDataReferenceFromFLRef failed: %d", static_cast<int>(fnfErr));
            if (OSErr status = RKOpenMovieFromFLRef(&converted, &movie))
                LMException::raise(LMGenericException, "KSNewDataReferenceFromFLRef failed: %d", static_cast<int>(status));
            // The old movie is closed only once the converted one is open. If opening fails, the
            // record keeps its first movie and the clip below can still be made from it.
            record.closeMovie();
            record.file.movie = movie;
        }
    } catch (const LMException&) {
        copyFailed = true;
    }
    const std::string& destination = copy.destination;
    try {
        const RGBColor black{0, 0, 0};
        _RKClip* clip = new_RKClipFromFile(&record.file, RKGetDefaultPanZoomFrames(), &black, zoom, x, y);
        if (!copyFailed && clip && clip->clipFileRef) {
            const std::string copied = std::filesystem::path(destination).filename().string();
            LMRef<LMString> name = LMString::string(copied);
            if (clip->clipFileRef->stillImageName)
                clip->clipFileRef->stillImageName->release();
            // The field needs a reference of its own: the local one is dropped at the end of this
            // block, and without the retain the clip would point at a released string. Only the
            // file name is stored, not the path.
            clip->clipFileRef->stillImageName = name.get();
            name->retain();
            // The still preview draws the thumbnail (a JPEG) beside the copy.
            if (!copy.thumbnail.empty()) {
                LMRef<LMString> thumb = LMString::string(std::filesystem::path(copy.thumbnail).filename().string());
                if (clip->clipFileRef->stillThumbName)
                    clip->clipFileRef->stillThumbName->release();
                clip->clipFileRef->stillThumbName = thumb.get();
                thumb->retain();
            }
            RKShell().KXMarkFileRefAsMachineGenerated(&clip->clipFileRef->fileRef);
        }
        if (copyFailed) {
            LMRef<LMString> message = LMString::stringWithFormat(
                KXLocalizedImportText("importStillCopyFailed-msg").c_str(),
                LMString::string(std::filesystem::path(destination).filename().string()).get());
            KXAlertWithTextAndExplanation(0, StringUtil::localizedString("importStillCopyFailed-title").get(),
                                          message.get(), false);
        }
        if (!copyFailed && clip && results) {
            LMRef<LMString> path = FilePath::pathForFLRef(&record.file.fileRef);
            if (path)
                (*results)[path->utf8()] = clip;
        }
        // The move is applied even after a failed copy, since the copy is tested last. The render
        // does need it, as it is given the copy's path.
        if (clip && KXImporterNeighbour().applyStillMove(clip, mPanZoomSettings) && !copyFailed)
            KXImporterNeighbour().renderStillInBackground(clip, destination, !thumbnailPath.empty());
        updateClipList(clip);
        RKMakeClipThumbnail(clip);
        RKDrawClipThumbnail(clip);
        KXImporterNeighbour().updateTimelineMovie();
    } catch (const RKException& failure) {
        // Both size codes become one readable message. KXRaiseImportFailure does not return, so
        // the rethrow below is reached only by other failures.
        if (failure.osStatus == kFileTooLarge1 || failure.osStatus == kFileTooLarge2)
            KXRaiseImportFailure("importFileTooBig");
        throw;
    }
}
