/*
 * Rubber-band selection of clip cells across a set of tracks. A mouse press starts a nested event
 * loop that runs until the button is released; each pass derives a rectangle from the click and
 * the current mouse point, repaints it and brings every clip's selected state into line with it.
 * Changes are announced indirectly: selecting only raises a flag, and a repeating timer turns the
 * flag into notifications, so a burst of changes between two ticks costs one announcement. Drawing
 * relies on the state the loop keeps, so nothing is painted outside a drag.
 */
#include "timeline/KXMarqueeOverlay.h"

#include "timeline/DynamicMatrix.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXNotifications.h"
#include "shell/RectUtils.h"

#include <cmath>

namespace {

// Left-mouse-up, left-mouse-dragged and periodic events.
constexpr uint64_t kMarqueeTrackingMask = 0x10044;
constexpr double kMarqueeTrackingTimeout = 600.0;

LMRect marqueeGrown(LMRect r, float by)
{
    return LMInsetRect(r, -by, -by);
}

} // namespace

KXMarqueeOverlay::KXMarqueeOverlay(std::vector<LMRef<DynamicTrack>> tracks, DynamicTrackClock& clock)
    : mTracks(std::move(tracks)), mClock(clock)
{
}

KXMarqueeOverlay::~KXMarqueeOverlay()
{
    // The timer's callback holds a raw pointer to this overlay, so it goes first. A pending change
    // is dropped here, since posting would take a new reference to an object already being
    // destroyed.
    mIdleTimer.reset();
}

void KXMarqueeOverlay::drawInRect(LMRect)
{
    if (!mHaveSelection || LMIsEmptyRect(frame()) || !isVisible())
        return;
    // A press without movement gives a rectangle of no size, which would otherwise leave a dot.
    if (mSelectionRect.size.width == 0 && mSelectionRect.size.height == 0)
        return;
    LMRect r = mSelectionRect;
    // Half coordinates centre a one-unit stroke on a pixel row or column instead of blurring it
    // over two: 12.7 becomes 12.5. The size is not rounded.
    r.origin.x = std::floor(r.origin.x) + 0.5f;
    r.origin.y = std::floor(r.origin.y) + 0.5f;
    LMColor::colorWithDeviceRed(1.0f, 1.0f, 1.0f, kFillAlpha)->setFill();
    LMRectFillUsingOperation(r, LMCompositeSourceOver);
    LMRef<LMBezierPath> outline = LMBezierPath::bezierPath();
    outline->moveToPoint(r.origin);
    outline->lineToPoint(LMMakePoint(LMMaxX(r), r.origin.y));
    outline->lineToPoint(LMMakePoint(LMMaxX(r), LMMaxY(r)));
    outline->lineToPoint(LMMakePoint(r.origin.x, LMMaxY(r)));
    outline->closePath();
    LMColor::colorWithDeviceRed(0.95f, 0.95f, 0.95f, 1.0f)->setStroke();
    outline->stroke();
}

// Works for a drag in any direction. A perfectly straight drag gets a thickness of 1, because a
// rectangle with a zero side counts as empty and would touch no cell: click (50, 40) and mouse
// (20, 40) give origin (20, 40), size 30 by 1. With no movement at all it stays empty.
LMRect KXMarqueeOverlay::marqueeRect(LMPoint click, LMPoint mouse)
{
    const KXRect s = KXStandardizeRect(KXRect{{click.x, click.y}, {mouse.x - click.x, mouse.y - click.y}});
    LMRect r = LMMakeRect(s.origin.x, s.origin.y, s.size.width, s.size.height);
    const bool noWidth = r.size.width == 0, noHeight = r.size.height == 0;
    if (noWidth != noHeight) {
        if (noWidth)
            r.size.width = 1.0f;
        else
            r.size.height = 1.0f;
    }
    return r;
}

bool KXMarqueeOverlay::mouseDown(LMEvent* event)
{
    if (LMIsEmptyRect(frame()))
        return false;
    LMView* owner = ownerView();
    // Event handling and notifications during the loop may release the last outside reference, so
    // the overlay keeps itself alive until it returns.
    const LMRef<KXMarqueeOverlay> keep(this);
    createIdleTimer();
    const bool extend = KXKeyboardUtil::isCommandKeyDown() || KXKeyboardUtil::isShiftKeyDown();
    LMRef<LMArray> original;
    // With Command or Shift down, the selection at the click is remembered as a baseline;
    // otherwise the drag starts from nothing selected.
    if (extend)
        original = selectedCellsInTracks();
    else
        DynamicMatrixNeighbour().deselectAndUpdateEverything();
    DynamicMatrixNeighbour().stopMonitor(this);
    LMTrackingEventSource& events = mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
    // After one second, a tick every tenth of a second keeps the loop turning, so scrolling goes
    // on while the mouse is held still.
    events.startPeriodicEvents(1.0, 0.1);
    auto toOwner = [owner](LMPoint windowPoint) {
        return owner ? owner->convertPointFromView(windowPoint, nullptr) : windowPoint;
    };
    const LMPoint click = toOwner(event ? event->locationInWindow() : LMZeroPoint);
    mHaveSelection = true;
    mSelectionRect = LMZeroRect;
    bool changed = false;
    try {
        for (;;) {
            LMRef<LMEvent> next = events.nextEventMatchingMask(kMarqueeTrackingMask, kMarqueeTrackingTimeout);
            // A button that never comes up ends the drag as a release would.
            if (!next || next->type() == LMLeftMouseUp)
                break;
            // Periodic events carry no mouse position, so the window is asked instead; without a
            // window the click point stands in.
            LMPoint mouse = click;
            if (next->type() == LMLeftMouseDragged)
                mouse = toOwner(next->locationInWindow());
            else if (owner && owner->window())
                mouse = toOwner(owner->window()->mouseLocationOutsideOfEventStream());
            if (owner)
                owner->scrollRectToVisible(
                    LMMakeRect(mouse.x - kScrollMargin, mouse.y - kScrollMargin, 2 * kScrollMargin, 2 * kScrollMargin));
            const LMRect r = marqueeRect(click, mouse);
            if ((r == mSelectionRect))
                continue;
            const LMRect previous = mSelectionRect;
            mSelectionRect = r;
            // The union covers the old outline too, which a shrinking rectangle would otherwise
            // leave on screen.
            if (owner)
                owner->displayRect(marqueeGrown(LMUnionRect(previous, r), kRedrawMargin));
            if (selectCellsInRect(r, extend, original.get()))
                changed = true;
        }
    } catch (...) {
        // Periodic events and the timer would outlive the drag if an exception skipped this.
        events.stopPeriodicEvents();
        mHaveSelection = false;
        mSelectionRect = LMZeroRect;
        destroyIdleTimer();
        throw;
    }
    // Cleared before the repaint so that drawInRect leaves the marquee out, while the rectangle is
    // kept until after it to say which area to erase.
    mHaveSelection = false;
    if (owner)
        owner->displayRect(marqueeGrown(mSelectionRect, kRedrawMargin));
    mSelectionRect = LMZeroRect;
    events.stopPeriodicEvents();
    if (changed)
        RKMediaLayer().updateMainMovie();
    destroyIdleTimer();
    return true;
}

// Builds a fresh array, so later selection changes don't alter the baseline.
LMRef<LMArray> KXMarqueeOverlay::selectedCellsInTracks() const
{
    LMRef<LMMutableArray> all = LMMutableArray::array();
    for (const LMRef<DynamicTrack>& track : mTracks) {
        LMRef<LMArray> selected = track->selectedCells();
        for (size_t i = 0; selected && i < selected->count(); ++i)
            all->addObject(selected->objectAtIndex(i));
    }
    return all;
}

bool KXMarqueeOverlay::selectCellsInRect(LMRect rect, bool extend, const LMArray* original)
{
    bool changed = false;
    for (const LMRef<DynamicTrack>& track : mTracks)
        if (selectCellsInRect(rect, track.get(), extend, original))
            changed = true;
    return changed;
}

bool KXMarqueeOverlay::selectCellsInRect(LMRect rect, DynamicTrack* track, bool extend, const LMArray* original)
{
    bool changed = false;
    const size_t count = track->numberOfCells();
    for (size_t i = 0; i < count; ++i) {
        DynamicTrackCell* cell = track->cellAtIndex(i);
        _RKClip* clip = cell->rkClip();
        if (!clip)
            continue;
        const LMRect r = track->cellPresentRect(cell);
        const bool touched = !LMIsEmptyRect(LMIntersectionRect(r, rect));
        // The state is computed afresh on each pass, not toggled. When extending, a baseline cell
        // stays selected whether touched or not, while a cell the rectangle reached and then left
        // is deselected again.
        const bool wanted =
            touched || (extend && original && original->indexOfObjectIdenticalTo(cell) != LMNotFound);
        // Clips already in the right state cause no repaint or announcement.
        if (wanted == (clip->selected != 0))
            continue;
        if (wanted)
            RKSelectListItem(clip);
        else
            RKDeselectListItem(clip);
        mSelectionChangedAndNeedsMessageSent = true;
        if (DynamicTrackHost* host = track->view())
            host->setNeedsDisplayInRect(marqueeGrown(r, kCellRedrawMargin));
        changed = true;
    }
    return changed;
}

void KXMarqueeOverlay::createIdleTimer()
{
    mIdleTimer = mClock.startRepeatingTimer(kIdleInterval, [this] { sendPendingNotification(); });
}

void KXMarqueeOverlay::destroyIdleTimer()
{
    // Sends first, or changes made since the last tick would never be announced.
    sendPendingNotification();
    mIdleTimer.reset();
}

void KXMarqueeOverlay::sendPendingNotification()
{
    if (!mSelectionChangedAndNeedsMessageSent)
        return;
    // Lowered before posting, so a change an observer makes in response raises it again for the
    // next tick.
    mSelectionChangedAndNeedsMessageSent = false;
    LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                               LMRef<LMObject>(this));
    KXNotifySelectionChanged();
}
