// Changes to the audio clips of the project's list: the other track, the
// order, the arrow-key moves of the selection or of one clip's crop ends,
// and splitting at the play head.
#include "core/RKAudioClip.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMArray.h"

#include <vector>

namespace {

// Edits the clips of the project's audio list in place: their track, list order, position, crop
// ends and splits. An arrow-key move first tries a crop end of a single selected clip; otherwise
// it records an undo step, unpins the selection, shifts it and pins it again, in that order. Crop
// ends, trims and pins count frames from a clip's startFrame, which may be negative while the
// played part begins at frame 0. A split handles one clip per call and puts the second part right
// after the first.
constexpr uint8_t kMoveUndoKind = 6;
constexpr uint8_t kInPointUndoKind = 25;
constexpr uint8_t kOutPointUndoKind = 26;

// Repeated presses of one key make one undo step; a press while something
// can be redone records its own step, which ends the redo history.
void recordUndoStepOnce(uint8_t kind)
{
    if (!RKUndoStepJoins(kind))
        RKRecordUndoStep(kind);
}

// Each selected clip moves by the delta on its own, stopping at frame 0.
void shiftStep(_RKListBaseItem* item, bool moreThanOneSelected, void* reference)
{
    if (!RKIsAudioClipItem(item))
        return;
    auto* clip = static_cast<_RKAudioClip*>(item);
    const int32_t delta = *static_cast<const int32_t*>(reference);
    if (delta > 0) {
        clip->startFrame += delta;
    } else {
        // The limit applies to the first played frame, not to startFrame. With startFrame 10,
        // inPoint 5 and delta -20 the played start is 15, so the clip moves by -15 to startFrame
        // -5; a clip already at or before 0 stays put.
        const int64_t playedStart = static_cast<int64_t>(clip->startFrame) + clip->inPoint;
        if (playedStart > 0)
            clip->startFrame += static_cast<int32_t>(playedStart + delta < 0 ? -playedStart : delta);
    }
    if (!moreThanOneSelected)
        KXNotifySelectionChanged();
}

void shiftSelectedClips(int32_t delta)
{
    RKForEachAudioClip(nullptr, shiftStep, true, &delta);
}

void putPlayHeadOnEarliestSelected(bool onlyWhenElsewhere)
{
    _RKAudioClip* earliest = RKFindEarliestSelectedAudioClip();
    if (earliest == nullptr)
        return;
    _RKProject* project = RKGetProject();
    const int32_t start = earliest->startFrame + earliest->trimmedStartFrame;
    if (!onlyWhenElsewhere || start != project->playHead)
        RKSetProjectPlayHead(project, start);
}

// The arrow keys on the first or last played frame of the one selected
// clip move that end; false when the move is one of the whole clip.
bool moveCropEnd(_RKAudioClip* clip, int32_t delta)
{
    const int64_t playHead = RKGetProject()->playHead;
    if (playHead == static_cast<int64_t>(clip->startFrame) + clip->inPoint) {
        // Returning false lets the caller move the whole clip, because no earlier audio is left to
        // uncover.
        if (delta < 0 && clip->inPoint == 0)
            return false;
        recordUndoStepOnce(kInPointUndoKind);
        int64_t inPoint = clip->inPoint + delta;
        if (inPoint < 0)
            inPoint = 0;
        if (inPoint < clip->trimmedStartFrame)
            inPoint = clip->trimmedStartFrame;
        // Applied last so that at least one frame stays between the ends: with outPoint 12, an
        // inPoint of 10 moved by 5 stops at 11.
        if (inPoint > clip->outPoint - 1)
            inPoint = clip->outPoint - 1;
        clip->inPoint = inPoint;
        KXNotifySelectionChanged();
        return true;
    }
    if (playHead == static_cast<int64_t>(clip->startFrame) + clip->outPoint) {
        if (delta > 0 && clip->outPoint == clip->trimmedEndFrame)
            return false;
        recordUndoStepOnce(kOutPointUndoKind);
        int64_t outPoint = clip->outPoint + delta;
        if (outPoint > clip->trimmedEndFrame)
            outPoint = clip->trimmedEndFrame;
        if (outPoint < clip->inPoint + 1)
            outPoint = clip->inPoint + 1;
        clip->outPoint = outPoint;
        KXNotifySelectionChanged();
        return true;
    }
    return false;
}

// Only the part that holds the pinned frame keeps the lock.
void keepPinOnOnePart(_RKAudioClip* first, _RKAudioClip* second)
{
    if (!RKIsAudioClipLocked(first))
        return;
    // Compared with the first part's new outPoint, so the cut must already be made. For a cut at
    // audio frame 50, a pin at 49 stays with the first part and one at 50 goes to the second.
    if (first->pushPins[0].pinFrameInAudio < first->outPoint)
        RKClearPushPin(&second->pushPins[0]);
    else
        RKClearPushPin(&first->pushPins[0]);
}

void splitChapterMarkers(_RKAudioClip* first, _RKAudioClip* second)
{
    LMMutableArray* before = KXNewMutableArray();
    LMMutableArray* after = KXNewMutableArray();
    // The first part's length is read from its crop ends, so outPoint must already be at the cut.
    if (first->chapterMarkers != nullptr)
        KXSplitChapterMarkers(first->chapterMarkers, static_cast<int32_t>(first->outPoint - first->inPoint), before,
                              after);
    KXReleaseObject(first->chapterMarkers);
    KXReleaseObject(second->chapterMarkers);
    first->chapterMarkers = before;
    second->chapterMarkers = after;
}

} // namespace

void RKSetSelectedAudioClipsTrack(uint8_t track)
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next)
        if (item->selected && RKIsAudioClipItem(item))
            static_cast<_RKAudioClip*>(item)->track = static_cast<RKAudioTrack>(track);
}

void RKResortSelectedAudioClips()
{
    // Gathered first: each resort moves its clip within the list.
    std::vector<_RKAudioClip*> selected;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next)
        if (item->selected && RKIsAudioClipItem(item))
            selected.push_back(static_cast<_RKAudioClip*>(item));
    for (_RKAudioClip* clip : selected)
        RKResortAudioClip(clip);
}

bool RKMoveAudioClip(int32_t delta, _RKSelection* selection)
{
    if (RKIsCameraMode())
        return false;
    RKAssertNotNull(selection, "core/RKAudioListMoves.cpp", __LINE__);
    if (!selection->isMultiple && selection->firstSelectedItem != nullptr &&
        RKIsAudioClipItem(selection->firstSelectedItem) &&
        moveCropEnd(static_cast<_RKAudioClip*>(selection->firstSelectedItem), delta))
        return true;
    recordUndoStepOnce(kMoveUndoKind);
    // Unpinning sets relockMark on the locked clips, which the repin after the shift looks for. A
    // pin left in place would let RKRefreshAudioPins pull the clip back to its video.
    RKUnpinSelectedAudioForDrag();
    if (delta != 0) {
        if (selection->isMultiple)
            putPlayHeadOnEarliestSelected(true);
        shiftSelectedClips(delta);
    }
    RKRepinMarkedAudioAfterMove();
    return true;
}

void RKNudgeSelectedAudioClips(int32_t delta, bool movePlayHead)
{
    if (delta == 0)
        return;
    if (movePlayHead)
        putPlayHeadOnEarliestSelected(true);
    shiftSelectedClips(delta);
}

void RKSplitAudioClipStep(_RKListBaseItem* item, bool moreThanOneSelected, void* counter)
{
    if (item == nullptr || !RKIsAudioClipItem(item))
        return;
    auto* clip = static_cast<_RKAudioClip*>(item);
    _RKProject* project = RKGetProject();
    const int64_t playHead = project->playHead;
    const int64_t playedStart = static_cast<int64_t>(clip->startFrame) + clip->inPoint;
    const int64_t playedEnd = static_cast<int64_t>(clip->startFrame) + clip->outPoint;
    // With startFrame 100, inPoint 10 and outPoint 50, only play heads from 111 to 148 split. The
    // strict lower limit also keeps a second part, whose played start is the play head, from being
    // split again if the walk reaches it.
    if (!(playedStart < playHead && playHead < playedEnd - 1))
        return;
    if (counter != nullptr)
        ++*static_cast<int16_t*>(counter);
    _RKAudioClip* second = RKCopyAudioClip(clip);
    // The copy is not in the list yet, so a failure while naming it must dispose it here; the crop
    // ends of the original are still unchanged.
    try {
        LMString* name = KXCopyNextAudioClipName(clip, project->audioClips);
        RKSetAudioClipName(name, second);
        KXReleaseObject(name);
    } catch (...) {
        DisposeAudioClip(second);
        throw;
    }
    // The parts meet at the play head: startFrame 100 and play head 130 give outPoint 30 and, for
    // a copy at the same startFrame, inPoint 30. The pin and chapter steps below read this
    // outPoint.
    clip->outPoint = playHead - clip->startFrame;
    second->inPoint = playHead - second->startFrame;
    keepPinOnOnePart(clip, second);
    RKInsertListItemAfter(&project->audioClips, second, clip);
    KXSplitVolumeMarkers(clip, second);
    splitChapterMarkers(clip, second);
    if (!moreThanOneSelected)
        KXNotifySelectionChanged();
}
