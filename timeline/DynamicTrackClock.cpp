/*
 * Gives track animation its time in seconds from the steady clock, and repeating timers on the
 * current run loop, each wrapped in a handle whose destruction invalidates it.
 */
#include "timeline/DynamicTrackHost.h"

#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"

#include <chrono>

namespace {

class RunLoopTimer final : public DynamicTrackClock::Timer {
public:
    explicit RunLoopTimer(LMRef<LMTimer> timer) : mTimer(std::move(timer)) {}
    ~RunLoopTimer() override { mTimer->invalidate(); }

private:
    LMRef<LMTimer> mTimer;
};

class RunLoopClock final : public DynamicTrackClock {
public:
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    std::unique_ptr<Timer> startRepeatingTimer(double interval, std::function<void()> action) override
    {
        LMRef<LMTimer> timer =
            LMTimer::timerWithTimeInterval(interval, [action = std::move(action)](LMTimer*) { action(); }, true);
        LMRunLoop& loop = LMRunLoop::currentRunLoop();
        // A timer fires only in the modes it is added to, so without the last two the animation
        // would stand still during event tracking or a modal panel.
        loop.addTimer(timer.get(), LMDefaultRunLoopMode);
        loop.addTimer(timer.get(), LMEventTrackingRunLoopMode);
        loop.addTimer(timer.get(), LMModalPanelRunLoopMode);
        return std::make_unique<RunLoopTimer>(std::move(timer));
    }
};

} // namespace

DynamicTrackClock& DynamicTrackRunLoopClock()
{
    static RunLoopClock clock;
    return clock;
}
