// The edit commands as the menus, the keyboard and the views invoke them:
// copy, cut, clear, paste and paste over.
#include "core/RKEditCommands.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioExtraction.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKEditCommandSteps.h"
#include "core/RKEditSurgery.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndoableEdit.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

enum : uint8_t {
    kCutUndoKind = 7,
    kClearUndoKind = 8,
    kPasteUndoKind = 9,
    kPasteOverUndoKind = 35,
};

// Lists the clip board owns while the command runs.
struct ClipBoardLists {
    _RKClip* video = nullptr;
    _RKAudioClip* audio = nullptr;
    ClipBoardLists() = default;
    ClipBoardLists(const ClipBoardLists&) = delete;
    ClipBoardLists& operator=(const ClipBoardLists&) = delete;
    ~ClipBoardLists()
    {
        RKDisposeClipList(&video);
        if (audio != nullptr)
            RKDisposeAudioClipLIst(&audio);
    }
};

// The part of a clip before a played offset becomes the anchor of an
// insertion: inside the clip it is cut there, as the split command cuts.
_RKClip* anchorAtOffset(_RKClip** list, _RKClip* clip, int32_t offset)
{
    if (clip == nullptr)
        return nullptr;
    if (offset <= 0)
        return static_cast<_RKClip*>(clip->prev);
    if (offset >= RKGetClipPlaybackDuration(clip) - 1)
        return clip;
    const int32_t cutFrame = clip->reverseDirection ? offset - 1 : offset;
    if (!RKSplitKeepsBothParts(clip, cutFrame)) {
        // No media lies on one side of the offset: the copies go at that edge.
        const bool nothingBefore = (RKMediaSplitPoint(clip, cutFrame) <= clip->inPoint) != (clip->reverseDirection != 0);
        return nothingBefore ? static_cast<_RKClip*>(clip->prev) : clip;
    }
    if (!clip->reverseDirection) {
        _RKClip* second = RKSplitClip(clip, offset);
        try {
            RKInsertListItemAfter(list, second, clip);
        } catch (...) {
            DisposeClip(second);
            throw;
        }
        return clip;
    }
    // A reversed clip plays its media's end first: the new part holds the
    // played frames before the offset and goes before the clip.
    _RKClip* head = RKSplitClip(clip, offset - 1);
    try {
        RKInsertListItemAfter(list, head, clip->prev);
    } catch (...) {
        DisposeClip(head);
        throw;
    }
    return head;
}

// Whether a range begins or ends inside a transition or a clip being
// rendered (stills and pan-and-zoom clips aside), which cannot be cut.
bool rangeCutsIntoWholeClip(_RKClip* list, const _RKFrameSelection& range)
{
    int32_t startOffset = -1;
    int32_t endOffset = -1;
    _RKClip* startClip = RKFindClipAtFrame(list, range.startFrame, &startOffset);
    _RKClip* endClip = RKFindClipAtFrame(list, range.endFrame, &endOffset);
    const auto whole = [](const _RKClip* clip) {
        return clip != nullptr && (clip->kind == kRKTransitionClip || RKIsRenderingSourceClip(clip));
    };
    return (whole(startClip) && startOffset != 0) ||
           (whole(endClip) && endOffset != RKGetClipPlaybackDuration(endClip) - 1);
}

// Removes the selection; false when the user declined to lose the
// transitions it would break (the caller withdraws its undo step).
bool removeSelection(_RKSelection* selection)
{
    _RKProject* project = RKGetProject();
    const bool shelf = RKIsShelfSelection();
    const bool range = selection->frameSel.isValid != 0;
    _RKClip** list = RKListOfSelection(selection);
    _RKListBaseItem* firstItem = selection->firstSelectedItem;

    if (!range && firstItem != nullptr && RKIsAudioClipItem(firstItem)) {
        std::vector<_RKAudioClip*> doomed;
        for (_RKListBaseItem* item = project->audioClips; item != nullptr; item = item->next)
            if (item->selected && RKIsAudioClipItem(item))
                doomed.push_back(static_cast<_RKAudioClip*>(item));
        for (_RKAudioClip* clip : doomed) {
            RKInvalidateWaveformIfUnshared(clip);
            RKDeleteAudioClip(clip, true);
        }
        const int32_t length = RKGetMovieLength(true);
        RKSelectNothing();
        if (project->playHead > length)
            RKSetProjectPlayHead(project, 0);
        KXNotifySelectionChanged();
    } else if (shelf && selection->isMultiple && !range) {
        RKDeleteSelectedClips(&project->shelfClips);
        KXNotifyListChanged(&project->timelineClips);
        RKAdoptListSelection(project->timelineClips, true, nullptr);
    } else {
        bool deleteTransitions = false;
        const bool firstIsTransition = firstItem != nullptr && RKIsClipItem(firstItem) &&
                                       static_cast<_RKClip*>(firstItem)->kind == kRKTransitionClip;
        if (range || !firstIsTransition || selection->isMultiple) {
            uint32_t broken = 0;
            if (RKCheckTransitionsForEdit(nullptr, kRKRemoveEdit, &broken)) {
                if (!RKShell().KXRunDeleteInvalidTransitionsAlert(kRKRemoveEdit))
                    return false;
                deleteTransitions = true;
            }
        }
        if (range) {
            RKDeleteFrameRange(&selection->frameSel, list, false, deleteTransitions);
            if (list == &project->timelineClips)
                RKJoinNeighbouringGaps(list);
            // A range that ran to the timeline's end leaves the play head on
            // the new last frame, not back at the start.
            const int32_t lastFrame = RKGetMovieLength(true) - 1;
            RKSetProjectPlayHead(project, std::min(selection->frameSel.startFrame, std::max(lastFrame, 0)));
            KXNotifyListChanged(&project->timelineClips);
        } else if (*list != nullptr) {
            int32_t offset = -1;
            const _RKClip* underPlayHead = RKFindClipAtFrame(*list, project->playHead, &offset);
            const bool playHeadOnDeleted = underPlayHead != nullptr && underPlayHead->selected;
            RKDeleteSelectedClips(list);
            // The gaps on either side of what went become one.
            if (list == &project->timelineClips)
                RKJoinNeighbouringGaps(list);
            KXNotifyListChanged(&project->timelineClips);
            if (playHeadOnDeleted) {
                // The play head goes to the start of the clip that took the
                // deleted one's place, or to the timeline's last frame.
                int32_t frame = 0;
                if (RKFindClipAtFrame(*list, project->playHead, &offset) != nullptr) {
                    frame = project->playHead - offset;
                } else {
                    const int32_t length = RKGetClipListDuration(project->timelineClips);
                    frame = length < 1 ? 0 : length - 1;
                }
                RKSetProjectPlayHead(project, frame);
            }
        }
        RKClearFrameSelection(&project->selection.frameSel);
        if (*list == nullptr)
            RKSelectNothing();
        else
            RKAdoptListSelection(*list, true, nullptr);
    }

    if (!shelf) {
        const int32_t length = RKGetMovieLength(true);
        if (length > 0 && project->playHead > length)
            RKSetProjectPlayHead(project, length - 1);
        else if (length == 0)
            RKSetProjectPlayHead(project, -1);
    } else {
        KXNotifyListChanged(&project->shelfClips);
    }
    RKShell().KXTrashUpdateSize(1, 1);
    return true;
}

// Cut and clear after their checks: the undo step, the unlock and the removal.
void removeUndoably(_RKSelection* selection, uint8_t undoKind, RKAudioLockAnswer locks, bool toPasteboard)
{
    RKUndoableEdit edit(undoKind);
    if (locks == RKAudioLockAnswer::Unlock)
        RKUnlockAudioForEdit(kRKRemoveEdit);
    if (toPasteboard)
        RKCopySelectionToPasteboard(selection);
    if (selection != nullptr && !removeSelection(selection))
        edit.cancel();
}

RKAudioLockAnswer askAboutLocksUnlessShelf(const _RKSelection* selection)
{
    const bool something = selection != nullptr && (RKIsSelectionValid(selection) || selection->frameSel.isValid);
    if (!something || RKIsShelfSelection())
        return RKAudioLockAnswer::NoLocksBroken;
    return RKAskAboutAudioLocks(kRKRemoveEdit);
}

// The video half of paste; false when the command stops here.
bool pasteVideo(_RKClip* videoList, RKUndoableEdit& edit)
{
    _RKProject* project = RKGetProject();
    edit.record(kPasteUndoKind);
    RKDeselectAudioClips();
    _RKSelection* selection = RKGetCurrentSelection();
    _RKClip** target = RKGetSelectedClipList();
    if (target == nullptr || *target == nullptr)
        target = &project->timelineClips;
    const bool toShelf = target == &project->shelfClips;
    uint32_t broken = 0;
    const bool breaks = RKCheckTransitionsForEdit(videoList, toShelf ? kRKPasteToShelfEdit : kRKPasteToTimelineEdit,
                                                  &broken);
    if (toShelf && breaks) {
        RKShell().KXAlertWithMessageKey(1, "kAlertCantPasteTransitionsToShelf", false);
        return false;
    }

    _RKClip* anchor = nullptr;
    bool refused = false;
    const bool range = selection != nullptr && selection->frameSel.isValid && *target != nullptr;
    _RKListBaseItem* firstItem = selection != nullptr ? selection->firstSelectedItem : nullptr;
    if (range) {
        int32_t offset = -1;
        _RKClip* clip = RKFindClipAtFrame(*target, selection->frameSel.endFrame, &offset);
        anchor = anchorAtOffset(target, clip, offset);
    } else if (firstItem != nullptr && RKIsClipItem(firstItem)) {
        anchor = static_cast<_RKClip*>(firstItem);
        while (RKNextClipInList(anchor) != nullptr && RKNextClipInList(anchor)->selected)
            anchor = RKNextClipInList(anchor);
        const _RKClip* after = RKNextClipInList(anchor);
        refused = (anchor->kind == kRKTransitionClip && anchor->framesTakenAfter > 0) ||
                  (after != nullptr && after->kind == kRKTransitionClip && after->framesTakenBefore > 0);
    } else if (*target != nullptr) {
        int32_t offset = -1;
        _RKClip* clip = RKFindClipAtFrame(*target, project->playHead, &offset);
        if (clip == nullptr) {
            clip = static_cast<_RKClip*>(RKGetLastListItem(*target));
            offset = static_cast<int32_t>(RKGetClipPlaybackDuration(clip) - 1);
        }
        anchor = anchorAtOffset(target, clip, offset);
    }

    if (refused || !RKCanInsertAfterClip(anchor)) {
        RKShell().KXAlertWithMessageKey(1, "kAlertPasteWouldWreckTransition", false);
        return true;
    }
    RKDeselectOtherLists(kRKNothingSelected, false);
    // The list belongs to the caller: broken transitions are left out of a
    // copy of it rather than taken out of the caller's list.
    ClipBoardLists pasted;
    if (breaks) {
        RKCopyClipListInto(videoList, &pasted.video);
        RKRemoveBrokenTransitions(&pasted.video, broken);
    }
    RKInsertClipCopiesAfter(breaks ? pasted.video : videoList, target, anchor, -1);
    RKClearFrameSelection(&project->selection.frameSel);
    RKAdoptListSelection(*target, true, nullptr);
    return true;
}

void pasteAudio(_RKAudioClip* audioList, bool shiftAudio)
{
    _RKProject* project = RKGetProject();
    RKDeselectShelfClips(true);
    RKDeselectTimelineClips(true);
    RKDeselectAudioClips();
    const _RKAudioClip* earliest = nullptr;
    for (_RKListBaseItem* item = audioList; item != nullptr; item = item->next) {
        const auto* clip = static_cast<const _RKAudioClip*>(item);
        if (earliest == nullptr || clip->startFrame < earliest->startFrame)
            earliest = clip;
    }
    if (earliest == nullptr)
        return;
    const int32_t base = earliest->startFrame + earliest->trimmedStartFrame;
    for (_RKListBaseItem* item = audioList; item != nullptr; item = item->next) {
        _RKAudioClip* copy = RKCopyAudioClip(static_cast<_RKAudioClip*>(item));
        try {
            RKInsertAudioClipSorted(&project->audioClips, copy);
        } catch (...) {
            DisposeAudioClip(copy);
            throw;
        }
        if (shiftAudio)
            copy->startFrame += project->playHead - base;
    }
}

} // namespace

void RKCopySelectionToPasteboard(_RKSelection* selection)
{
    if (selection == nullptr)
        return;
    _RKClip** list = RKListOfSelection(selection);
    if (RKIsSelectionValid(selection) && RKListHasSelectedRenderingClip(*list)) {
        RKRefuseRenderingClips();
        return;
    }
    ClipBoardLists board;
    _RKProject* project = RKGetProject();
    if (project->audioClips != nullptr)
        RKCopySelectedAudioClips(project->audioClips, &board.audio);
    if (!selection->frameSel.isValid)
        RKCopySelectedClipsInto(*list, &board.video);
    else
        RKCopyFrameRangeInto(&selection->frameSel, list, &board.video);
    RKShell().KXPutClipListsOnPasteboard(board.video, board.audio);
}

void RKCopySelection()
{
    RKLeaveCameraModeForEdit();
    RKCopySelectionToPasteboard(RKGetCurrentSelection());
}

void RKCutSelection()
{
    _RKSelection* selection = RKGetCurrentSelection();
    RKLeaveCameraModeForEdit();
    if (RKIsSelectionValid(selection) && RKListHasSelectedRenderingClip(*RKListOfSelection(selection))) {
        RKRefuseRenderingClips();
        return;
    }
    const RKAudioLockAnswer locks = askAboutLocksUnlessShelf(selection);
    if (locks == RKAudioLockAnswer::Cancel)
        return;
    removeUndoably(selection, kCutUndoKind, locks, true);
}

void RKClearSelectedClips()
{
    _RKSelection* selection = RKGetCurrentSelection();
    if (selection == nullptr)
        RKThrowArgumentFailure();
    // A range that cuts into a transition or a clip being rendered is
    // refused without a word.
    if (selection->frameSel.isValid && rangeCutsIntoWholeClip(*RKListOfSelection(selection), selection->frameSel))
        return;
    RKLeaveCameraModeForEdit();
    const RKAudioLockAnswer locks = askAboutLocksUnlessShelf(selection);
    if (locks == RKAudioLockAnswer::Cancel)
        return;
    removeUndoably(selection, kClearUndoKind, locks, false);
}

void RKRemoveSelection(_RKSelection* selection)
{
    if (selection == nullptr)
        return;
    if (!removeSelection(selection))
        RKCancelUndoStep();
}

namespace {

// A failure record for trouble that reached the paste as something other
// than the core's own record.
RKException pasteFailure(RKFailureMode mode, int32_t line)
{
    RKException failure{};
    failure.moduleName = "core/RKEditCommands.cpp";
    failure.fileName = __FILE__;
    failure.lineNumber = line;
    failure.failureMode = mode;
    return failure;
}

} // namespace

void RKPasteClips(_RKClip* videoList, _RKAudioClip* audioList, bool shiftAudio)
{
    if (videoList == nullptr && audioList == nullptr)
        return;
    RKLeaveCameraModeForEdit();
    RKUndoableEdit edit;
    if (videoList != nullptr) {
        try {
            if (!pasteVideo(videoList, edit))
                return;
        } catch (const RKException& failure) {
            // The paste ends here, its undo step withdrawn and the lists as
            // they were; the failure is told with the alert of its kind.
            edit.rollBack();
            RKShell().KXShowRKExceptionAlert(failure);
            return;
        } catch (const std::bad_alloc&) {
            edit.rollBack();
            RKShell().KXShowRKExceptionAlert(pasteFailure(kRKAllocationFailure, __LINE__));
            return;
        } catch (...) {
            edit.rollBack();
            RKShell().KXShowRKExceptionAlert(pasteFailure(kRKProgrammerFailure, __LINE__));
            return;
        }
    }
    if (audioList != nullptr) {
        if (!edit.isRecorded())
            edit.record(kPasteUndoKind);
        pasteAudio(audioList, shiftAudio);
    }
}

void RKPasteOverAtPlayhead(_RKClip* videoList)
{
    _RKProject* project = RKGetProject();
    if (RKIsShelfSelection() || videoList == nullptr || RKCheckTransitionsForEdit(nullptr, kRKRemoveEdit, nullptr))
        return;
    const int32_t pastedLength = RKGetClipListDuration(videoList);
    // A list that plays no frame replaces none.
    if (pastedLength <= 0)
        return;
    int32_t volume = videoList->volume;

    _RKFrameSelection range{};
    int32_t rangeLength = 0;
    uint8_t inOneClip = 0;
    const bool hasRange = RKSelectionHasFrameRange();
    if (hasRange) {
        range = project->selection.frameSel;
        RKGetSelectedFrameRange(project, nullptr, nullptr, &inOneClip);
        rangeLength = range.endFrame - range.startFrame + 1;
    } else {
        const int32_t start = project->playHead;
        const int32_t end = start + pastedLength - 1;
        inOneClip = RKFindClipAtFrame(project->timelineClips, start, nullptr) ==
                            RKFindClipAtFrame(project->timelineClips, end, nullptr)
                        ? 1
                        : 0;
        rangeLength = pastedLength;
        const int32_t timelineEnd = RKGetClipListDuration(project->timelineClips) - 1;
        RKSetFrameSelection(&range, start, std::min(end, timelineEnd));
        RKDeselectTimelineClips(false);
        RKDeselectAudioClips();
    }
    const bool stretch = videoList->next == nullptr && RKIsBlackOrStillClip(videoList);
    // A range that cuts into a transition or a clip being rendered cannot be
    // pasted over.
    if (rangeCutsIntoWholeClip(project->timelineClips, range))
        return;

    RKUndoableEdit edit(kPasteOverUndoKind);

    if (inOneClip) {
        if (_RKClip* clip = RKFindClipAtFrame(project->timelineClips, range.startFrame, nullptr))
            volume = RKIsBlackOrStillClip(clip) ? 0 : clip->volume;
    } else if (hasRange) {
        _RKSelection* selection = RKGetCurrentSelection();
        auto* last = static_cast<_RKClip*>(RKGetLastSelectedListItem(project->timelineClips));
        if (selection != nullptr && !selection->isMultiple && last != nullptr)
            volume = last->volume;
    } else if (_RKClip* clip = RKFindClipAtFrame(project->timelineClips, range.endFrame, nullptr)) {
        volume = clip->volume;
    }

    // The clips that extraction takes out of the timeline are this
    // command's to free, once the selection no longer names them (undo
    // snapshots hold copies of their own).
    struct TakenOut {
        _RKClip* clips = nullptr;
        ~TakenOut()
        {
            if (clips == nullptr)
                return;
            try {
                RKGetCurrentSelection();
                RKDisposeClipList(&clips);
            } catch (const RKException&) {
            }
        }
    } takenOut;
    bool extracted = false;
    if (RKShell().KXPrefsShouldExtractAudioInPasteOver()) {
        try {
            RKExtractAudioFromClips(hasRange ? nullptr : &range, false, true, &takenOut.clips);
        } catch (const RKException& failure) {
            edit.rollBack();
            RKShell().KXTrashUpdateSize(1, 1);
            if (failure.failureMode == kRKUserCancelledFailure)
                return;
            throw;
        }
        extracted = true;
    } else {
        RKRememberAudioPinPositions();
        // Past the timeline's end there is nothing to delete.
        if (RKFindClipAtFrame(project->timelineClips, range.startFrame, nullptr) != nullptr)
            RKDeleteFrameRange(&range, &project->timelineClips, false, false);
    }

    _RKClip* anchor = nullptr;
    if (range.startFrame > 0) {
        int32_t offset = -1;
        anchor = RKFindClipAtFrame(project->timelineClips, range.startFrame - 1, &offset);
        // A clip whose one frame left is the frame before the range keeps
        // its place before the copies.
        if (anchor != nullptr && offset == 0 && RKGetClipPlaybackDuration(anchor) > 1)
            anchor = static_cast<_RKClip*>(anchor->prev);
    }

    bool muteSelection = extracted;
    if (pastedLength == rangeLength) {
        RKInsertClipCopiesAfter(videoList, &project->timelineClips, anchor, volume);
    } else if (pastedLength > rangeLength) {
        RKFillWithClipCopies(videoList, false, rangeLength, anchor, extracted, volume);
        muteSelection = false;
    } else if (stretch) {
        RKInsertClipCopiesAfter(videoList, &project->timelineClips, anchor, -1);
        _RKClip* copy = anchor != nullptr ? RKNextClipInList(anchor) : project->timelineClips;
        if (copy == nullptr || !RKIsBlackOrStillClip(copy))
            RKThrowArgumentFailure();
        // Stretched to play the range's frames: a still split off another
        // starts past 0, and a still at another speed plays more or fewer.
        RKChangeClipOutPoint(copy, copy->inPoint + RKClipPlaybackToMediaFrames(copy, rangeLength));
        muteSelection = false;
    } else {
        RKInsertClipCopiesAfter(videoList, &project->timelineClips, anchor, volume);
        _RKClip* lastCopy = anchor != nullptr ? anchor : nullptr;
        for (const _RKListBaseItem* each = videoList; each != nullptr; each = each->next)
            lastCopy = lastCopy != nullptr ? RKNextClipInList(lastCopy) : project->timelineClips;
        _RKClip* black = RKCreateBlackClip(rangeLength - pastedLength);
        black->selected = 1;
        try {
            RKInsertListItemAfter(&project->timelineClips, black, lastCopy);
        } catch (...) {
            DisposeClip(black);
            throw;
        }
    }
    if (muteSelection)
        RKMuteSelectedClips();
    // The play head goes to the range's start once the copies are in: set
    // before, a range at the timeline's end would send it back to frame 0.
    RKSetProjectPlayHead(project, range.startFrame);
    RKAdoptListSelection(project->timelineClips, true, nullptr);
    RKRestoreAudioPinPositions();
}
