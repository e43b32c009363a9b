/*
 * Supplies mouse-tracking loops with events, either from the shared application's queue or from a
 * queue filled beforehand, and holds the switch between the two.
 */
#include "platform/loom/views/LMTrackingEvents.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"

namespace {

// Not owned: an installed source must stay alive until another, or null, is installed.
LMTrackingEventSource* gInstalled = nullptr;

} // namespace

LMRef<LMEvent> LMApplicationTrackingEvents::nextEventMatchingMask(uint64_t mask, double timeoutSeconds)
{
    LMRef<LMDate> until = LMDate::dateWithTimeIntervalSinceNow(timeoutSeconds);
    return LMApplication::sharedApplication().nextEventMatchingMask(mask, until.get(), LMEventTrackingRunLoopMode,
                                                                    true);
}

void LMApplicationTrackingEvents::startPeriodicEvents(double delay, double period)
{
    LMApplication::sharedApplication().startPeriodicEvents(delay, period);
}

void LMApplicationTrackingEvents::stopPeriodicEvents()
{
    LMApplication::sharedApplication().stopPeriodicEvents();
}

LMRef<LMEvent> LMQueuedTrackingEvents::nextEventMatchingMask(uint64_t mask, double)
{
    for (auto it = mEvents.begin(); it != mEvents.end(); ++it) {
        // With events A and B queued and a mask that fits only B, B is returned and A stays first.
        if ((*it)->mask() & mask) {
            // Moved out before the erase, which destroys the element and invalidates the iterator.
            LMRef<LMEvent> event = std::move(*it);
            mEvents.erase(it);
            return event;
        }
    }
    return nullptr;
}

LMTrackingEventSource& LMCurrentTrackingEvents()
{
    static LMApplicationTrackingEvents application;
    return gInstalled ? *gInstalled : application;
}

void LMInstallTrackingEvents(LMTrackingEventSource* source)
{
    gInstalled = source;
}
