// Where tracking loops take their events: the application's queue in the
// event-tracking mode (common-mode timers fire meanwhile, default-mode ones
// wait), or a queue given in advance.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <gtest/gtest.h>

namespace {

LMRef<LMEvent> mouse(LMEventType type, float x)
{
    return LMEvent::mouseEventWithType(type, LMMakePoint(x, 0), 0, 0, nullptr, 1);
}

TEST(LMTrackingEvents, TheApplicationsQueueIsReadInTheTrackingMode)
{
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    LMApplication& application = LMApplication::sharedApplication();
    int defaultFired = 0;
    std::string modeSeen;
    auto waiting = LMTimer::timerWithTimeInterval(0.001, [&](LMTimer*) { ++defaultFired; }, false);
    loop.addTimer(waiting.get(), LMDefaultRunLoopMode);
    // A common-mode timer fires inside the wait and posts the event it ends.
    auto poster = LMTimer::timerWithTimeInterval(
        0.01,
        [&](LMTimer*) {
            modeSeen = loop.currentMode();
            application.postEvent(mouse(LMLeftMouseUp, 7).get(), false);
        },
        false);
    loop.addTimer(poster.get(), LMRunLoopCommonModes);
    LMApplicationTrackingEvents events;
    LMRef<LMEvent> up = events.nextEventMatchingMask(LMLeftMouseUpMask, 60);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->locationInWindow().x, 7);
    EXPECT_EQ(modeSeen, LMEventTrackingRunLoopMode);
    EXPECT_EQ(defaultFired, 0);
    waiting->invalidate();
    // Nothing comes: the wait ends at its time-out with nil.
    EXPECT_EQ(events.nextEventMatchingMask(LMLeftMouseUpMask, 0.01), nullptr);
}

TEST(LMTrackingEvents, QueuedEventsComeInOrderAndOthersWait)
{
    LMQueuedTrackingEvents events;
    events.post(mouse(LMMouseMoved, 1));
    events.post(mouse(LMLeftMouseDragged, 2));
    events.post(mouse(LMLeftMouseUp, 3));
    EXPECT_EQ(events.nextEventMatchingMask(LMLeftMouseDraggedMask | LMLeftMouseUpMask, 1)->locationInWindow().x, 2);
    EXPECT_EQ(events.nextEventMatchingMask(LMLeftMouseDraggedMask | LMLeftMouseUpMask, 1)->locationInWindow().x, 3);
    EXPECT_EQ(events.nextEventMatchingMask(LMLeftMouseDraggedMask | LMLeftMouseUpMask, 1), nullptr);
    EXPECT_EQ(events.pending(), 1u);
    LMInstallTrackingEvents(&events);
    EXPECT_EQ(&LMCurrentTrackingEvents(), &events);
    LMInstallTrackingEvents(nullptr);
    EXPECT_NE(&LMCurrentTrackingEvents(), &events);
}

} // namespace
