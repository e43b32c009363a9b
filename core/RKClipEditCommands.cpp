// The edit commands that change clips where they stand: split at the play
// head, crop to the selected range, reverse, and the speed steps.
#include "core/RKEditCommands.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKEditCommandSteps.h"
#include "core/RKEditSurgery.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndoableEdit.h"
#include "platform/loom/foundation/LMArray.h"

#include <algorithm>
#include <vector>

namespace {

enum : uint8_t {
    kSplitUndoKind = 10,
    kCropUndoKind = 11,
    kReverseUndoKind = 29,
    kSpeedUndoKind = 30,
};

constexpr int16_t kRefusalBeep = 3;
constexpr float kFastestSpeed = 4.0f;

// Whether the walk from first meets last (the run's ends did not cross).
bool reaches(_RKClip* first, _RKClip* last)
{
    for (_RKClip* each = first; each != nullptr; each = RKNextClipInList(each))
        if (each == last)
            return true;
    return false;
}

// Turning a clip round keeps track of which direction its rendered fields
// were made for.
void toggleReverse(_RKClip* clip)
{
    if (!clip->reverseDirection) {
        if (clip->clipFlags & kRKClipNeedsFwdRerender)
            clip->clipFlags |= kRKClipSingleFieldRendered;
        else
            clip->clipFlags &= ~kRKClipSingleFieldRendered;
        clip->clipFlags &= ~kRKClipNeedsFwdRerender;
    } else if (clip->clipFlags & kRKClipSingleFieldRendered) {
        clip->clipFlags |= kRKClipNeedsFwdRerender;
    }
    clip->reverseDirection = clip->reverseDirection ? 0 : 1;
}

void reverseInPlace(_RKClip* clip)
{
    toggleReverse(clip);
    RKRemakeClipThumbnail(clip);
    RKClearClipCellMovie(clip);
}

// Puts back the pieces of the transitions that reversing breaks, moving the
// run's ends past transitions that are dealt with.
void restoreBrokenTransitions(_RKClip** list, uint32_t flags, _RKClip*& first, _RKClip*& last)
{
    // A filtered clip gives way to its unfiltered clip and leaves the list;
    // nothing holds it then, so it is freed here. Answers whether the clip
    // is still in the list.
    const auto restore = [list](_RKClip* clip) {
        RKRestoreReplacedClips(list, clip, true, true);
        if (RKListContainsItem(*list, clip))
            return true;
        DisposeClip(clip);
        return false;
    };
    if (flags & kRKFirstItemBreaks)
        first = restore(first) ? RKNextClipInList(first) : nullptr;
    if (flags & kRKTransitionBeforeBreaks) {
        if (_RKClip* before = first != nullptr ? RKPreviousClipInList(first) : nullptr; RKIsTransitionClip(before))
            restore(before);
        if (RKIsTransitionClip(last))
            last = restore(last) ? RKPreviousClipInList(last) : nullptr;
    }
    if (flags & kRKLastItemBreaks)
        last = restore(last) ? RKPreviousClipInList(last) : nullptr;
    if (flags & kRKTransitionAfterBreaks) {
        if (_RKClip* after = last != nullptr ? RKNextClipInList(last) : nullptr; RKIsTransitionClip(after))
            restore(after);
        if (RKIsTransitionClip(first))
            first = restore(first) ? RKNextClipInList(first) : nullptr;
    }
    KXRenderPlugins();
}

void reverseRun(_RKClip** list, _RKClip* first, _RKClip* last)
{
    std::vector<_RKClip*> run;
    for (_RKClip* each = first; each != nullptr; each = each == last ? nullptr : RKNextClipInList(each))
        if (each->selected)
            run.push_back(each);
    _RKClip* copies = nullptr;
    try {
        for (_RKClip* each : run) {
            _RKClip* copy = RKCopyClip(each);
            RKAppendClip(&copies, copy);
        }
    } catch (...) {
        RKDisposeClipList(&copies);
        throw;
    }
    _RKClip* anchor = RKPreviousClipInList(first);
    for (_RKClip* each : run) {
        RKRemoveClipFromList(list, each);
        DisposeClip(each);
    }
    // Each copy goes right after the clip before the run, so the last
    // copied ends up first. Copies not yet placed when a step fails are
    // freed; the command's undo step puts the run back.
    try {
        while (copies != nullptr) {
            _RKClip* copy = copies;
            RKRemoveListItem(&copies, copy);
            RKInsertListItemAfter(list, copy, anchor);
            if (!RKIsBlackOrStillClip(copy))
                reverseInPlace(copy);
        }
    } catch (...) {
        RKDisposeClipList(&copies);
        throw;
    }
    RKAdoptListSelection(*list, false, nullptr);
}

void stepSpeed(float step)
{
    if (!RKIsSelectionValid(RKGetCurrentSelection())) {
        RKShell().SysBeep(kRefusalBeep);
        return;
    }
    _RKListBaseItem* first = RKGetFirstSelectedItem();
    RKUndoableEdit edit(kSpeedUndoKind);
    for (_RKListBaseItem* item = first; item != nullptr && item->selected; item = item->next) {
        if (!RKIsClipItem(item))
            break;
        auto* clip = static_cast<_RKClip*>(item);
        const bool changes = step > 0 ? clip->clipSpeed < kFastestSpeed : clip->clipSpeed > -kFastestSpeed;
        if (!changes)
            continue;
        // A clip that would play no frame at the new speed keeps its own.
        const float oldSpeed = clip->clipSpeed;
        clip->clipSpeed += step;
        if (RKGetClipPlaybackDuration(clip) < 1 && clip->outPoint > clip->inPoint) {
            clip->clipSpeed = oldSpeed;
            continue;
        }
        clip->clipFlags &= ~kRKClipSingleFieldRendered;
        RKClearClipCellMovie(clip);
    }
}

} // namespace

_RKClip* RKSplitClipAtPlayhead()
{
    _RKProject* project = RKGetProject();
    _RKSelection* selection = RKGetCurrentSelection();
    RKStopActiveRecording();
    RKUndoableEdit edit(kSplitUndoKind);

    if (RKIsAudioSelection(selection)) {
        int16_t split = 0;
        RKForEachAudioClip(nullptr, RKSplitAudioClipStep, true, &split);
        if (split > 0)
            return nullptr;
    }
    _RKClip** list = nullptr;
    RKGetSelectedListAndFrameSelection(&list);
    if (list == nullptr)
        list = &project->timelineClips;
    int32_t offset = -1;
    _RKClip* clip = RKFindClipAtFrame(*list, project->playHead, &offset);
    if (clip == nullptr || RKIsBlackClip(clip))
        return nullptr;
    if (clip->runtimeState.flags & kRKClipRendering) {
        RKRefuseRenderingClips();
        return nullptr;
    }

    const bool reversed = clip->reverseDirection != 0;
    if (reversed && offset > 0)
        --offset;
    // At a speed other than normal the play head can stand on a frame that
    // leaves all the media on one side: there is nothing to split.
    if (!RKSplitKeepsBothParts(clip, offset))
        return nullptr;

    RKRememberAudioPinPositions();
    LMMutableArray* markers = KXExtractChapterMarkersFromClipList(list);
    _RKClip* made = nullptr;
    try {
        // The clip keeps the media before the split point; the new clip
        // takes the rest, which for a reversed clip plays first.
        _RKClip* second = RKSplitClip(clip, offset);
        try {
            RKRemakeClipThumbnail(second);
            if (reversed) {
                clip->thumb = 0;
                RKRemakeClipThumbnail(clip);
                RKInsertListItemAfter(list, second, clip->prev);
            } else {
                RKInsertListItemAfter(list, second, clip);
            }
        } catch (...) {
            DisposeClip(second);
            throw;
        }
        made = second;
        if (clip->selected)
            made->selected = 1;
        if (list == &project->shelfClips) {
            made->shelfX = -1;
            made->shelfY = -1;
        }
        RKClearFrameSelection(&project->selection.frameSel);
        RKAdoptListSelection(*list, true, nullptr);
        RKRestoreAudioPinPositions();
        KXApplyChapterMarkersToClipList(markers, list);
    } catch (const RKException&) {
        // The lists go back as they were and the step is withdrawn; the
        // split simply does not happen.
        KXReleaseObject(markers);
        edit.rollBack();
        return nullptr;
    } catch (...) {
        KXReleaseObject(markers);
        throw;
    }
    KXReleaseObject(markers);
    return made;
}

void RKCropToSelection()
{
    _RKProject* project = RKGetProject();
    _RKSelection* selection = RKGetCurrentSelection();
    RKStopActiveRecording();
    RKUndoableEdit edit(kCropUndoKind);

    if (!RKIsSelectionValid(selection) || !selection->frameSel.isValid) {
        if (RKIsAudioSelection(selection))
            RKCropAudioClipList(project->audioClips);
        RKShell().KXTrashUpdateSize(1, 0);
        return;
    }
    _RKClip** list = RKListOfSelection(selection);
    uint32_t broken = 0;
    if (RKCheckTransitionsForEdit(*list, kRKCropEdit, &broken)) {
        if (!RKShell().KXRunDeleteInvalidTransitionsAlert(kRKCropEdit)) {
            edit.cancel();
            return;
        }
        if (!RKIsShelfSelection())
            RKRemoveBrokenTransitions(&project->timelineClips, broken);
    }
    switch (RKAskAboutAudioLocks(kRKCropEdit)) {
    case RKAudioLockAnswer::Cancel:
        edit.cancel();
        return;
    case RKAudioLockAnswer::Unlock:
        RKUnlockAudioForEdit(kRKCropEdit);
        break;
    case RKAudioLockAnswer::NoLocksBroken:
        break;
    }

    const _RKFrameSelection range = selection->frameSel;
    int32_t startOffset = -1;
    int32_t endOffset = -1;
    _RKClip* startClip = RKFindClipAtFrame(*list, range.startFrame, &startOffset);
    _RKClip* endClip = RKFindClipAtFrame(*list, range.endFrame, &endOffset);
    if (startClip != nullptr && startClip == endClip && startOffset > endOffset) {
        RKShell().SysBeep(kRefusalBeep);
        return;
    }
    RKRememberAudioPinsForCrop(kRKCropEdit);
    const int64_t keptIn = endClip != nullptr ? endClip->inPoint : 0;
    const int64_t keptOut = endClip != nullptr ? endClip->outPoint : 0;

    // Played frames are kept, not media frames: at another speed the clips
    // play exactly the range where the speed allows. The end goes first, so
    // that a range inside one clip keeps its offsets.
    if (endClip != nullptr && endOffset >= 0 && endOffset < RKGetClipPlaybackDuration(endClip)) {
        RKKeepPlayedFrames(endClip, endOffset + 1, true);
        // The kept part plays at least the range's last frame.
        RKWidenToOnePlayedFrame(endClip, endClip->reverseDirection ? keptIn : endClip->inPoint,
                                endClip->reverseDirection ? endClip->outPoint : keptOut, true);
        KXResetClipMovie(endClip);
    }
    if (startClip != nullptr && startOffset > 0 && startOffset < RKGetClipPlaybackDuration(startClip)) {
        const int64_t in0 = startClip->inPoint;
        const int64_t out0 = startClip->outPoint;
        RKKeepPlayedFrames(startClip, RKGetClipPlaybackDuration(startClip) - startOffset, false);
        RKWidenToOnePlayedFrame(startClip, in0, out0, false);
        if (startClip->thumb < startClip->inPoint)
            startClip->thumb = 0;
        RKRemakeClipThumbnail(startClip);
        KXResetClipMovie(startClip);
        const int32_t playHead = project->playHead - startOffset;
        RKSetProjectPlayHead(project, playHead < 0 ? 0 : playHead);
    }
    RKRestoreAudioPinPositions();
    RKClearFrameSelection(&project->selection.frameSel);
    RKAdoptListSelection(*list, true, nullptr);
    RKShell().KXTrashUpdateSize(1, 0);
}

void RKReverseSelectedClips()
{
    if (!RKIsSelectionValid(RKGetCurrentSelection())) {
        RKShell().SysBeep(kRefusalBeep);
        return;
    }
    RKLeaveCameraModeForEdit();
    _RKProject* project = RKGetProject();
    uint32_t broken = 0;
    bool rerender = false;
    if (RKCheckTransitionsForEdit(project->timelineClips, kRKReverseEdit, &broken)) {
        if (!RKShell().KXRunReRenderInvalidTransitionsAlert())
            return;
        rerender = true;
    }
    _RKClip* first = nullptr;
    _RKClip* last = nullptr;
    RKGetSelectedClipRun(&first, &last);
    if (first == nullptr || (first == last && RKIsTransitionClip(first)))
        return;
    _RKClip** list = RKGetSelectedClipList();
    RKUndoableEdit edit(kReverseUndoKind);
    if (rerender) {
        restoreBrokenTransitions(list, broken, first, last);
        // Pieces put back may have joined a clip of the run into its
        // neighbour; what is left of the run is looked up again then.
        if (!RKListContainsItem(*list, first) || !RKListContainsItem(*list, last))
            RKGetSelectedClipRun(&first, &last);
        if (!reaches(first, last))
            first = last = nullptr;
    }
    if (first != nullptr && last != nullptr && first != last)
        reverseRun(list, first, last);
    else if (first != nullptr && !RKIsBlackOrStillClip(first))
        reverseInPlace(first);
    if (rerender)
        RKEffects().RKRerenderInvalidTransitions();
}

void RKSpeedUpSelectedClips()
{
    stepSpeed(1.0f);
}

void RKSlowDownSelectedClips()
{
    stepSpeed(-1.0f);
}
