// Extracting the sound of timeline clips: each clip's sound becomes an AIFF
// file in the project's media folder and an audio clip on the voice track,
// locked under the clip, which is muted. A frame range is first cut out of
// its clips so that exactly the range is extracted.
#include "core/RKAudioExtraction.h"

#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "core/RKUndoableEdit.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMString.h"

#include <optional>

namespace {

// Runs an extraction as one undoable edit over a stretch of the timeline. The stretch is either a
// frame range, which splitAtRange first cuts free of its neighbours, or the run of selected clips,
// and RKExtractClipAudio then handles its clips one by one. A single RKExtractionState passes
// through these calls, taking the selection choice in and bringing the count and the first
// conversion error back. A conversion error does not stop the loop; RKExtractAudioFromClips judges
// it afterwards. The source clip is changed only once no conversion error is reported.
constexpr const char* kExtractionModule = "core/RKAudioExtraction.cpp";
constexpr OSType kExtractionAIFFFileType = FourCC("AIFF");
constexpr OSType kExtractionEditorCreator = FourCC("Qlmk");
constexpr uint8_t kExtractionExtractAudioUndoKind = 33;
constexpr uint32_t kExtractionMadeBySystemFlag = 0x10;

// Links a piece that a split made into the timeline after the anchor (NULL:
// at the head); the piece is freed when that fails.
void insertPiece(_RKClip** list, _RKClip* piece, _RKListBaseItem* after)
{
    try {
        RKInsertListItemAfter(list, piece, after);
    } catch (...) {
        DisposeClip(piece);
        throw;
    }
}

// Cuts the range's clips at the range's ends and answers the first and last
// pieces inside it.
void splitAtRange(_RKClip** list, const _RKFrameSelection& range, bool single, _RKClip** first, _RKClip** last)
{
    // Both offsets are measured in the uncut clips, so the end is cut first: a cut at the start
    // would shift the end's offset when one clip holds both. Take a forward clip of 100 played
    // frames and a range at offsets 20 to 49. The first cut, at 50, splits off 50 to 99; the
    // second, at 20, splits off 20 to 49, which is the range, and leaves 0 to 19 before it.
    int32_t startOffset = -1;
    int32_t endOffset = -1;
    _RKClip* startClip = RKFindClipAtFrame(*list, range.startFrame, &startOffset);
    _RKClip* endClip = RKFindClipAtFrame(*list, range.endFrame, &endOffset);
    if (startClip == nullptr || endClip == nullptr)
        RKThrowArgumentFailure();
    const bool oneClip = startClip == endClip;
    _RKClip* beforeRange = nullptr;
    _RKClip* afterRange = nullptr;

    // A range that ends on the clip's last played frame needs no cut here: with 100 played frames,
    // offset 99 is not below 99.
    if (endOffset < RKGetClipPlaybackDuration(endClip) - 1) {
        if (!endClip->reverseDirection) {
            _RKClip* piece = RKSplitClip(endClip, endOffset + 1);
            insertPiece(list, piece, endClip);
            afterRange = piece;
        } else {
            // The new piece holds the media that plays first: the range's part.
            _RKClip* piece = RKSplitClip(endClip, endOffset);
            insertPiece(list, piece, endClip->prev);
            afterRange = endClip;
            endClip = piece;
        }
        // This piece now begins at another frame than the uncut clip did, so its thumbnail is made
        // anew.
        afterRange->thumb = 0;
        RKMakeClipThumbnail(afterRange);
    }
    // In a reversed clip the range has just moved into the new piece, so the start must follow it
    // there. The start offset still holds, because that piece begins with the clip's first played
    // frame.
    if (oneClip)
        startClip = endClip;

    // For a reversed clip the split takes the last frame of the earlier part, hence the minus one:
    // with a start offset of 20, the new piece plays 0 to 19 and startClip keeps the range. A
    // forward split takes the first frame of the later part, so there the range moves into the new
    // piece.
    if (startOffset > 0) {
        if (!startClip->reverseDirection) {
            _RKClip* piece = RKSplitClip(startClip, startOffset);
            insertPiece(list, piece, startClip);
            beforeRange = startClip;
            if (oneClip)
                endClip = piece;
            startClip = piece;
        } else {
            // The new piece plays before the range.
            _RKClip* piece = RKSplitClip(startClip, startOffset - 1);
            insertPiece(list, piece, startClip->prev);
            beforeRange = piece;
        }
    }

    *first = startClip;
    *last = endClip;
    // With single set, the selection marks stay as the splits left them. Otherwise they are made
    // to match the range exactly, and the pieces cut off at either end are deselected.
    if (!single) {
        for (_RKClip* clip = startClip; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
            clip->selected = 1;
            if (clip == endClip)
                break;
        }
        if (beforeRange != nullptr)
            beforeRange->selected = 0;
        if (afterRange != nullptr)
            afterRange->selected = 0;
    }
}

// The failure of a sound file that could not be written; the user's cancel
// is the silent failure.
[[noreturn]] void throwConversionFailure(int32_t status)
{
    if (status == userCanceledErr)
        RKThrowFailure(kRKUserCancelledFailure, status, nullptr, kExtractionModule, __LINE__);
    // Should this call return for a status it does not turn into a failure, the next line throws
    // it as it is, since a noreturn function must not come back.
    RKThrowIfOSErr(status, kExtractionModule, __LINE__, nullptr);
    RKThrowFailure(kRKOSStatusFailure, status, nullptr, kExtractionModule, __LINE__);
}

} // namespace

// The null test stands first because the later ones read the clip. Refused clips are passed over
// by the extraction without counting as failures.
bool RKCanExtractAudio(_RKClip* clip)
{
    if (clip == nullptr || clip->kind == kRKPanZoomClip || clip->kind == kRKStillClip || RKIsBlackClip(clip) ||
        RKIsColorClip(clip) || RKIsRenderingClip(clip))
        return false;
    return !RKIsTitleOverBlack(clip);
}

void RKExtractAudioFromSelection()
{
    RKStopActiveRecording();
    RKSetCameraMode(false);
    _RKSelection* selection = RKGetCurrentSelection();
    _RKFrameSelection range{};
    const bool hasRange = selection != nullptr && selection->frameSel.isValid;
    if (hasRange)
        range = selection->frameSel;
    // Without a valid range NULL is passed, and the whole selected clips are extracted.
    RKExtractAudioFromClips(hasRange ? &range : nullptr, true, false);
}

void RKExtractAudioFromClips(_RKFrameSelection* givenRange, bool select, bool pasteOver, _RKClip** takenOut)
{
    _RKProject* project = RKGetProject();
    _RKSelection* selection = RKGetCurrentSelection();
    if ((givenRange == nullptr && !RKIsSelectionValid(selection)) || RKIsShelfSelection())
        return;
    _RKFrameSelection range{};
    if (givenRange != nullptr)
        range = *givenRange;
    else if (selection != nullptr)
        range = selection->frameSel;

    // A failure takes the lists back and withdraws the step.
    RKUndoableEdit edit;
    if (!pasteOver)
        edit.record(kExtractionExtractAudioUndoKind);
    // Old audio selections are dropped first, so that afterwards the selected audio clips are the
    // new ones.
    RKDeselectAudioClips();

    RKShellServices& shell = RKShell();
    bool panelOpened = false;
    if (shell.KXMainProgressCanOpen()) {
        LMRef<LMString> title = KXLocalizedString("kProgressExtractingAudioTitle");
        shell.KXMainProgressOpen(title.get(), nullptr, nullptr, 0, 100.0, 1, 1);
        panelOpened = true;
    }

    // An RKException is held back until the progress panel is closed and then thrown on. Other
    // exceptions close the panel in their own handler, so each way out closes it once.
    std::optional<RKException> failure;
    RKExtractionState state{static_cast<uint8_t>(select ? 1 : 0)};
    try {
        // Counted before the splits, which add pieces to the list and could change the result.
        const bool single = RKCountSelectedInList(project->timelineClips) <= 1 && givenRange != nullptr;
        _RKClip* first = nullptr;
        _RKClip* last = nullptr;
        if (range.isValid && range.startFrame >= 0 && range.endFrame >= 0) {
            splitAtRange(&project->timelineClips, range, single, &first, &last);
        } else {
            // Takes the unbroken run from the first selected clip. With clips 1, 2 and 4 selected,
            // the run ends at clip 2. When no clip is selected, first stays NULL and the loops
            // below do nothing.
            first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(project->timelineClips));
            last = first;
            while (last != nullptr && last->next != nullptr && last->next->selected)
                last = static_cast<_RKClip*>(last->next);
        }

        for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
            RKExtractClipAudio(clip, nullptr, &state);
            if (clip == last)
                break;
        }
        // Nothing extracted, or a paste-over that would lose the clip's
        // sound: the operation fails.
        if (state.failedStatus != noErr && (pasteOver || state.extracted == 0))
            throwConversionFailure(state.failedStatus);

        if (pasteOver && first != nullptr) {
            // Must come before the removal, while the video clips that the pins refer to are still
            // in the timeline.
            RKRememberAudioPinPositions();
            _RKClip* clip = first;
            while (clip != nullptr) {
                // Read before the removal, because unlinking the clip and chaining it to takenOut
                // may change its next pointer.
                auto* next = static_cast<_RKClip*>(clip->next);
                RKRemoveClipFromList(&project->timelineClips, clip);
                if (takenOut != nullptr)
                    RKAppendClip(takenOut, clip);
                if (clip == last)
                    break;
                clip = next;
            }
        }
    } catch (const RKException& caught) {
        failure = caught;
    } catch (...) {
        if (panelOpened)
            shell.KXMainProgressClose();
        throw;
    }
    if (panelOpened)
        shell.KXMainProgressClose();
    if (failure)
        throw *failure;

    if (select) {
        RKClearFrameSelection(&project->selection.frameSel);
        RKDeselectTimelineClips(true);
        RKSetCameraMode(false);
        KXNotifySelectionChanged();
        KXResetScrubberSelection();
        KXShowExtractedAudio();
        KXUpdateMovieViewAtPlayHead();
    }
    // Reached with a failed status only when at least one clip was extracted outside paste-over.
    // If the second of three clips fails, the first and third stay and the alert tells of the
    // second. Throwing and catching here merely turns the status into an exception the alert can
    // show.
    if (state.failedStatus != noErr) {
        // The clips extracted stay; the one that failed is told.
        try {
            throwConversionFailure(state.failedStatus);
        } catch (const RKException& skipped) {
            shell.KXShowRKExceptionAlert(skipped);
        }
    }
}

void RKExtractClipAudio(_RKClip* clip, void*, RKExtractionState* state)
{
    if (!RKCanExtractAudio(clip))
        return;
    RKMediaLayerServices& media = RKMediaLayer();
    _RKProject* project = RKGetProject();

    FLRef file{};
    FLSpec spec{};
    LMRef<LMString> baseName = KXLocalizedString("baseClipNameExtractedAudio");
    // A file that cannot even be created throws at once and ends the whole operation, unlike a
    // failed conversion, which is noted in the state.
    RKThrowIfOSErr(KXCreateProjectMediaFile(baseName.get(), &file, &spec, kExtractionEditorCreator, kExtractionAIFFFileType),
                   kExtractionModule, __LINE__, nullptr);

    OSErr status = noErr;
    if (Movie sound = KXCreateAudioOnlyMovieForClip(clip)) {
        LMRef<LMString> title = KXLocalizedString("kProgressExtractingAudioTitle");
        status = media.KXConvertMovieToFile(sound, &file, title.get(), clip->name, kExtractionAIFFFileType);
        media.KXDisposeMovie(sound);
    }
    if (status != noErr) {
        // The clip stays as it was; the file made for it goes, and the
        // operation learns why.
        FLDeleteObject(&file);
        // Keeps the first error; later ones do not replace it.
        if (state != nullptr && state->failedStatus == noErr)
            state->failedStatus = status;
        return;
    }

    _RKAudioClip* audio = RKCreateAudioClip();
    if (audio == nullptr)
        RKThrowArgumentFailure();
    // Read before the clip is muted, so that the audio clip plays at the level the video clip had.
    const int16_t volume = clip->volume;
    clip->volume = 0;
    // The marker array changes owner. The audio clip's own array is released first, and the video
    // clip gets a new empty one; otherwise both clips would own the same array.
    KXReleaseObject(audio->volumeMarkers);
    audio->volumeMarkers = clip->volumeMarkers;
    clip->volumeMarkers = KXNewMutableArray();
    RKSetAudioClipFile(audio, &file, kExtractionAIFFFileType);

    audio->track = kRKVoiceTrack;
    audio->flags |= kExtractionMadeBySystemFlag;
    // The played part begins at startFrame + inPoint, so the in point is taken off to keep the
    // sound under its picture. A clip at timeline frame 300 with in point 40 gives 260, and 260 +
    // 40 is 300 again. The result is negative when the clip starts earlier than its in point is
    // long.
    audio->startFrame =
        static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, clip, 0) - clip->inPoint);
    audio->inPoint = clip->inPoint;
    audio->outPoint = clip->outPoint;
    audio->trimmedStartFrame = 0;
    const int64_t mediaFrames =
        clip->clipFileRef != nullptr ? RKUpdateClipMediaTime(clip) : clip->outPoint - clip->inPoint;
    audio->trimmedEndFrame = static_cast<int32_t>(mediaFrames);
    // For example, 300 media frames at 30 frames per second give 10 seconds.
    audio->durationSeconds =
        static_cast<double>(audio->trimmedEndFrame - audio->trimmedStartFrame) / media.KXGetVideoFrameRate();
    RKSetAudioClipFileFrameCount(audio, mediaFrames);
    audio->volume = volume;
    audio->selected = state == nullptr || state->select != 0 ? 1 : 0;

    if (clip->name != nullptr) {
        LMRef<LMString> format = KXLocalizedString("kInterfaceStrAudio");
        LMRef<LMString> name =
            LMString::stringWithFormat(format ? format->UTF8String() : "%@", static_cast<LMObject*>(clip->name));
        RKSetAudioClipName(name.get(), audio);
    }
    RKAddAudioClipToList(&project->audioClips, audio);
    RKPinAudioClipToClipStart(audio, clip);
    // Counted only at the very end, so refused and failed clips leave the count alone.
    if (state != nullptr)
        ++state->extracted;
}
