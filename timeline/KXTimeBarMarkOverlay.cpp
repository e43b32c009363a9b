/*
 * Converts between points of the owner view and movie frames for marks in the time bar, places a
 * mark's picture, and follows a press on a mark. The local space maps one unit of x to one frame,
 * so a frame result is a converted x with its fraction dropped. trackPressOnMark runs its own
 * event loop until the press ends or leaves the mark.
 */
#include "timeline/KXTimeBarMarkOverlay.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <cmath>

namespace {

constexpr uint64_t kMarkTrackingMask = LMLeftMouseUpMask | LMLeftMouseDraggedMask;
// A button that never comes up ends the press as a release would.
constexpr double kMarkTrackingTimeout = 600.0;

int32_t markFrameTruncated(float x)
{
    // 2147483520 is the largest float below 2^31, so whatever passes fits the cast. The negated
    // test also catches NaN, which gives INT32_MAX.
    if (!(std::fabs(x) < 2147483520.0f))
        return x < 0.0f ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(x);
}

} // namespace

bool KXTimeBarMarkOverlay::hasDrawableFrame() const
{
    const LMRect f = frame();
    return ownerView() && f.size.width >= 10.0f && f.size.height >= 10.0f && coordinateSpace().size.width >= 1.0f &&
           isVisible();
}

void KXTimeBarMarkOverlay::drawMarkImage(const LMImage* image, int32_t location) const
{
    if (!image)
        return;
    const LMPoint p = viewPointFromLocalPoint(LMMakePoint(static_cast<float>(location), 1.0f));
    // With the mark at (100, 40) and a picture 12 high, the picture goes to (96, 25).
    image->compositeToPoint(LMMakePoint(p.x - 4.0f, p.y - image->size().height - 3.0f), LMCompositeSourceOver);
}

int32_t KXTimeBarMarkOverlay::frameAtViewPoint(LMPoint point) const
{
    return markFrameTruncated(localPointFromViewPoint(point, true).x);
}

int32_t KXTimeBarMarkOverlay::frameToleranceForPixels(int32_t pixels) const
{
    return markFrameTruncated(localPointFromViewPoint(LMMakePoint(static_cast<float>(pixels), 0.0f), false).x);
}

LMPoint KXTimeBarMarkOverlay::ownerPointOfEvent(const LMEvent* event) const
{
    const LMPoint p = event ? event->locationInWindow() : LMZeroPoint;
    return ownerView() ? ownerView()->convertPointFromView(p, nullptr) : p;
}

bool KXTimeBarMarkOverlay::trackPressOnMark(int32_t location)
{
    LMTrackingEventSource& events = mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
    for (;;) {
        LMRef<LMEvent> next = events.nextEventMatchingMask(kMarkTrackingMask, kMarkTrackingTimeout);
        // No event within the timeout counts as the button coming up.
        if (!next || next->type() == LMLeftMouseUp)
            return true;
        // The mark's x is worked out again for each event, so a changed mapping is followed.
        // Vertical movement does not count.
        const float markX = viewPointFromLocalPoint(LMMakePoint(static_cast<float>(location), 1.0f)).x;
        if (std::fabs(ownerPointOfEvent(next.get()).x - markX) > kDragTolerance)
            return false;
    }
}
