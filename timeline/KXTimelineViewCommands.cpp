// The timeline view's keys and edit commands and the validation of the menu
// items that reach it.
#include "timeline/KXTimelineView.h"

#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMMenu.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXAppController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNotifications.h"

namespace {

// The tags of the items whose enabling the view decides itself.
constexpr int32_t kClearMenuTag = 313;
constexpr int32_t kNotOnShelfMenuTag = 705;
constexpr int32_t kSelectionExtentMenuTag = 715;
constexpr int32_t kTimelineModeMenuTag = 720;

// Gives null when no project is open, so a caller has to test the result before walking the list.
_RKListBaseItem* timelineHead()
{
    _RKProject* project = RKGetProject();
    return project ? reinterpret_cast<_RKListBaseItem*>(project->timelineClips) : nullptr;
}

} // namespace

// Delete and the up and down arrows are used up here and return early. Left and right arrows go on
// to LMView even after a nudge, as does every key not listed. A null event reads as character 0
// with no modifiers.
void KXTimelineView::keyDown(LMEvent* event)
{
    const char16_t c = event ? event->firstCharacterIgnoringModifiers() : 0;
    const uint32_t flags = event ? event->modifierFlags() : 0;
    mTimelineChangedByKeyDown = false;
    switch (c) {
    case LMDeleteCharacter:
        // With nothing to delete the key is swallowed.
        if (RKGetCurrentSelection() || firstSelectedMarker())
            clear(this);
        return;
    case LMUpArrowFunctionKey:
    case LMDownArrowFunctionKey: {
        // The selected waveforms grow or shrink in height, the last first.
        LMRef<LMMutableArray> cells = getSelectedAudioCells();
        for (size_t i = cells->count(); i-- > 0;)
            if (auto* cell = dynamic_cast<KXAudioClipTrackCell*>(cells->objectAtIndex(i))) {
                if (c == LMUpArrowFunctionKey)
                    cell->increaseVerticalZoom();
                else
                    cell->decreaseVerticalZoom();
            }
        setNeedsDisplay(true);
        return;
    }
    case LMLeftArrowFunctionKey:
    case LMRightArrowFunctionKey:
        // A nudge needs Control held, at least one selected cell in the video track and a
        // selection without a frame range; otherwise the arrow just passes on to LMView.
        if ((flags & LMControlKeyMask) && mVideoTrack->selectedCells()->count() > 0 && !RKSelectionHasFrameRange()) {
            int32_t delta = c == LMRightArrowFunctionKey ? 1 : -1;
            // Shift multiplies the signed step, so Control-Shift-Left gives -1 * 10 = -10 and
            // Control-Shift-Right gives 10.
            if (flags & LMShiftKeyMask)
                delta *= 10;
            RKNudgeSelectedClip(delta, RKGetCurrentSelection(), false);
            mVideoTrack->updateContents();
            // Only the track is refreshed per key press; this flag leaves the costlier movie
            // rebuild to keyUp.
            mTimelineChangedByKeyDown = true;
        }
        break;
    default:
        break;
    }
    LMView::keyDown(event);
}

void KXTimelineView::keyUp(LMEvent* event)
{
    // A held arrow nudges on every repeat; the movie is built once, here.
    if (mTimelineChangedByKeyDown) {
        RKMediaLayer().rebuildTimelineMovieFromProject(RKGetProject());
        mTimelineChangedByKeyDown = false;
    }
    LMView::keyUp(event);
}

// Actions are told apart by the address of their selector object, not by name. Each handler
// captures the bare view pointer, so it must not be called after the view is gone. Actions not
// listed here fall to LMView.
LMResponder::ActionHandler KXTimelineView::handlerForAction(LMSelector action)
{
    if (action == &LMDeleteAction)
        return [this](LMObject* sender) { clear(sender); };
    if (action == &LMPasteAction)
        return [this](LMObject* sender) { paste(sender); };
    if (action == &LMSelectAllAction)
        return [this](LMObject* sender) { selectAll(sender); };
    if (action == &KXSplitClipAction)
        return [this](LMObject* sender) { splitClip(sender); };
    if (action == &KXToggleAudioLockAction)
        return [this](LMObject* sender) { lockAudio(sender); };
    return LMView::handlerForAction(action);
}

bool KXTimelineView::validateMenuItem(LMMenuItem* item)
{
    if (!item)
        return false;
    const int32_t tag = item->tag();
    // The mode's ban comes before the per-tag rules, so none of the cases below can enable an item
    // that the current mode disables.
    if (KXMenuValidator::shouldCurrentModeDisableMenuTag(tag))
        return false;
    switch (tag) {
    case kClearMenuTag:
        // Deletable markers enable the item by themselves, without asking the general validator,
        // which matches clear() taking markers before clips.
        return areDeleteableMarkersSelected() || KXMenuValidator::validateMenuItem(item);
    case kNotOnShelfMenuTag: {
        const _RKSelection* selection = RKGetCurrentSelection();
        // No selection at all counts as not being on the shelf, so the item stays enabled then.
        return !selection || selection->selType != kRKShelfSelection;
    }
    case kSelectionExtentMenuTag: {
        int32_t start = 0;
        int32_t end = 0;
        // Only the success of the extent call matters here; start and end are filled in because it
        // needs somewhere to write them, and are then dropped.
        return !RKSelectionIsAllBlackClips() && RKGetSelectionExtent(&start, &end);
    }
    case kTimelineModeMenuTag:
        return mViewerMode == KXTimelineMode;
    default:
        return KXMenuValidator::validateMenuItem(item);
    }
}

void KXTimelineView::paste(LMObject*)
{
    // The program's paste: the clips of the general pasteboard inserted in
    // one undo step and the views brought up to date.
    if (KXAppController* app = KXAppController::sharedInstance())
        app->paste(this);
    RKRefreshAudioPins();
    if (mViewerMode == KXTimelineMode)
        tracksDidChangeAdjustScale();
    // The selection is read after the paste, so it is the one the paste left behind. A valid clip
    // selection decides where the play head goes; an audio selection is tried only when that test
    // fails, and with neither the play head stays put.
    _RKSelection* selection = RKGetCurrentSelection();
    if (selection && RKIsSelectionValid(selection))
        KXPlayHeadMgr::setPlayHeadAtFirstSelectedRKClipWithSender(this);
    else if (selection && RKIsAudioSelection(selection))
        KXPlayHeadMgr::setPlayHeadAtFirstSelectedAudioClipWithSender(this);
    // The pasted clips come into view: the play head is centred when it
    // left the visible part less 15 points at either side.
    const LMRect visible = visibleRect();
    const float x = positionOfPlayHead();
    // With a visible part from x = 100 and 400 wide, a play head from 115 to 485 causes no scroll.
    // At a width of 30 or less the two margins would leave no room between them, so the test is
    // skipped.
    if (visible.size.width > 30.0f && (x < visible.origin.x + 15.0f || x > visible.origin.x + visible.size.width - 15.0f))
        scrollToPlayHeadProportion(0.5f);
}

// Extends whatever kind of selection exists: one selected audio clip is enough to select the whole
// audio list. Otherwise the video cells are selected, unless a shelf clip is selected, in which
// case the selection is left alone.
void KXTimelineView::selectAll(LMObject* sender)
{
    KXDebugLog("selectAll", sender, mDebugContext);
    _RKProject* project = RKGetProject();
    if (!project)
        return;
    auto* audio = reinterpret_cast<_RKListBaseItem*>(project->audioClips);
    auto* shelf = reinterpret_cast<_RKListBaseItem*>(project->shelfClips);
    if (audio && RKCountSelectedListItems(audio) > 0) {
        RKSelectAllListItems(audio);
        LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification,
                                                                   LMRef<LMObject>(RKMusicTrackKey()));
    } else if (!shelf || RKCountSelectedListItems(shelf) == 0) {
        mVideoTrack->selectAllCells();
    }
    // Reached in all three cases, including the one where a shelf selection left everything
    // unchanged.
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
    setNeedsDisplay(true);
}

void KXTimelineView::splitClip(LMObject* sender)
{
    KXDebugLog("splitClip", sender, mDebugContext);
    // A null result means no clip was added, so no list change is announced, though the general
    // update below still runs.
    if (_RKClip* added = RKSplitClipAtPlayhead())
        KXNotifyListChangedAddedItem(&RKGetProject()->timelineClips, reinterpret_cast<_RKListBaseItem*>(added));
    if (KXAppController* app = KXAppController::sharedInstance())
        app->updateEverything();
}

void KXTimelineView::lockAudio(LMObject* sender)
{
    KXDebugLog("lockAudio", sender, mDebugContext);
    RKToggleLockSelectedAudio();
    voiceTrack()->updateContents();
    musicTrack()->updateContents();
    mVideoTrack->updateContents();
}

void KXTimelineView::moveAudioClip(int32_t frames)
{
    // The core counts the move in 16 bits.
    const auto delta = static_cast<int16_t>(frames);
    // The play head moves by the same narrowed delta as the clip, and only when the core reports
    // that the move was made, so the two keep their distance.
    if (RKMoveAudioClip(delta, RKGetCurrentSelection()))
        KXPlayHeadMgr::setPlayHead(KXPlayHeadMgr::playHead() + delta, this);
    // This does not depend on the move's result: an audio track with selected cells is laid out
    // again either way.
    for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()})
        if (track->selectedCells()->count() > 0)
            track->reflowWithAnimation(true);
}

// The key supplies the sign: for 5 frames, left passes -5 and right passes 5. Another key passes
// 0, which still runs the whole move with no distance.
void KXTimelineView::moveAudioClip(char16_t key, int32_t frames)
{
    moveAudioClip(key == LMLeftArrowFunctionKey ? -frames : key == LMRightArrowFunctionKey ? frames : 0);
}

// Voice cells come before music cells, each in its track's own order. The array is built anew on
// each call, so changing it does not alter a track's selection.
LMRef<LMMutableArray> KXTimelineView::getSelectedAudioCells()
{
    LMRef<LMMutableArray> cells = LMMutableArray::array();
    for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()}) {
        LMRef<LMArray> selected = track->selectedCells();
        for (size_t i = 0; i < selected->count(); ++i)
            cells->addObject(selected->objectAtIndex(i));
    }
    return cells;
}

void KXTimelineView::clear(LMObject* sender)
{
    KXDebugLog("clear", sender, mDebugContext);
    // Selected volume markers go before any clip.
    if (firstSelectedMarker()) {
        deleteSelectedMarkers();
        return;
    }
    // Has to be read before the clips are cleared, because afterwards the selected items can no
    // longer be found in the list. The answer is used further down to decide whether to announce
    // the selection change.
    const bool timelineClipSelected = timelineHead() && RKGetFirstSelectedListItem(timelineHead());
    // A rename under way ends before its clip can go.
    for (size_t i = 0; i < mVideoTrack->numberOfCells(); ++i)
        if (auto* cell = dynamic_cast<KXVideoClipTrackCell*>(mVideoTrack->cellAtIndex(i)); cell && cell->isInEditMode())
            cell->endEditMode();
    // The model changes first; the view, the list listeners and the movie view are then brought up
    // to date from what remains.
    RKClearSelectedClips();
    updateForEdit();
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification);
    KXUpdateMovieViewAtPlayHead();
    if (timelineClipSelected)
        LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                                   LMRef<LMObject>(this));
    // Only the timeline refits its scale to the changed tracks and animates the cells to their new
    // places.
    if (mViewerMode == KXTimelineMode) {
        tracksDidChangeAdjustScale();
        mVideoTrack->animate();
    }
}
