#pragma once
// Where a mouse-tracking loop takes its events: the application's queue in
// the event-tracking mode (so that common-mode timers keep firing and
// default-mode timers wait), or a queue filled in advance (tests, replays).
// Every wait ends at its time-out.
#include "platform/loom/views/LMEvent.h"

#include <deque>

class LMTrackingEventSource {
public:
    virtual ~LMTrackingEventSource() = default;
    // The next event matching the mask, taken off the queue; nil when none
    // came within the time-out.
    virtual LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, double timeoutSeconds) = 0;
    // Periodic events join the queue after the delay, then every period.
    virtual void startPeriodicEvents(double delay, double period) = 0;
    virtual void stopPeriodicEvents() = 0;
};

// The shared application's queue, run in the event-tracking mode.
class LMApplicationTrackingEvents final : public LMTrackingEventSource {
public:
    LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, double timeoutSeconds) override;
    void startPeriodicEvents(double delay, double period) override;
    void stopPeriodicEvents() override;
};

// Events given in advance, answered in order; those that do not match the
// mask are passed over and stay queued. An empty queue answers nil at once.
class LMQueuedTrackingEvents final : public LMTrackingEventSource {
public:
    void post(LMRef<LMEvent> event) { mEvents.push_back(std::move(event)); }
    size_t pending() const noexcept { return mEvents.size(); }
    bool periodicEventsOn() const noexcept { return mPeriodic; }

    LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, double timeoutSeconds) override;
    void startPeriodicEvents(double, double) override { mPeriodic = true; }
    void stopPeriodicEvents() override { mPeriodic = false; }

private:
    std::deque<LMRef<LMEvent>> mEvents;
    bool mPeriodic = false;
};

// The tracking loops' source: the application's unless one is installed
// (null goes back to the application's).
LMTrackingEventSource& LMCurrentTrackingEvents();
void LMInstallTrackingEvents(LMTrackingEventSource* source);
