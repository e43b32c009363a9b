// The timeline view's keys and edit commands, and its part in a drop: the
// zoom of the moment a drag entered comes back when it is dropped.
#include "timeline/KXTimelineView.h"

#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "shell/KXNotifications.h"

namespace {

_RKListBaseItem* timelineHead()
{
    _RKProject* project = RKGetProject();
    return project ? reinterpret_cast<_RKListBaseItem*>(project->timelineClips) : nullptr;
}

} // namespace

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
    case LMDownArrowFunctionKey:
        setNeedsDisplay(true);
        return;
    case LMLeftArrowFunctionKey:
    case LMRightArrowFunctionKey:
        if ((flags & LMControlKeyMask) && mVideoTrack->selectedCells()->count() > 0 && !RKSelectionHasFrameRange()) {
            int32_t delta = c == LMRightArrowFunctionKey ? 1 : -1;
            if (flags & LMShiftKeyMask)
                delta *= 10;
            RKNudgeSelectedClip(delta, RKGetCurrentSelection(), false);
            mVideoTrack->updateContents();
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

LMResponder::ActionHandler KXTimelineView::handlerForAction(LMSelector action)
{
    if (action == &LMDeleteAction)
        return [this](LMObject* sender) { clear(sender); };
    return LMView::handlerForAction(action);
}

void KXTimelineView::clear(LMObject*)
{
    // Selected volume markers go before any clip.
    if (firstSelectedMarker()) {
        deleteSelectedMarkers();
        adjustControlStates();
        setNeedsDisplay(true);
        return;
    }
    const bool timelineClipSelected = timelineHead() && RKGetFirstSelectedListItem(timelineHead());
    // A rename under way ends before its clip can go.
    for (size_t i = 0; i < mVideoTrack->numberOfCells(); ++i)
        if (auto* cell = dynamic_cast<KXVideoClipTrackCell*>(mVideoTrack->cellAtIndex(i)); cell && cell->isInEditMode())
            cell->endEditMode();
    RKClearSelectedClips();
    updateForEdit();
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification);
    KXUpdateMovieViewAtPlayHead();
    if (timelineClipSelected)
        LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                                   LMRef<LMObject>(this));
    if (mViewerMode == KXTimelineMode) {
        tracksDidChangeAdjustScale();
        mVideoTrack->animate();
    }
}
