// The run loop: timers in modes, delayed and cross-thread performs, late release.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the current thread's run loop for real and checks, once it has returned, which timers and
// performs ran and in what order. The helpers supply what the tests share: a date some seconds
// ahead, which serves as a run's deadline, and a timer that counts its firings into the caller's
// int. A callback normally ends a run with stop(), so the deadline just bounds a run that goes
// wrong. The tests on the main thread share one loop object, so a timer left valid would go on
// into later runs.
LMRef<LMDate> in(double seconds) {
    return LMDate::dateWithTimeIntervalSinceNow(seconds);
}

// The callback holds count by reference, so the int must outlive the timer's last firing. The
// timer is returned so that the caller can invalidate it before the int goes out of scope.
LMRef<LMTimer> timerIn(std::string_view mode, double seconds, int& count, bool repeats) {
    auto timer = LMTimer::timerWithTimeInterval(seconds, [&count](LMTimer*) { ++count; }, repeats);
    LMRunLoop::currentRunLoop().addTimer(timer.get(), mode);
    return timer;
}

TEST(LMRunLoop, TimersFireOnlyInTheirModes) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    EXPECT_EQ(loop.currentMode(), LMDefaultRunLoopMode);
    struct Case {
        std::string_view runningMode;
        // In the order of the indices of fired below: default 0, common 1, tracking 2, modal 3.
        bool defaultFires, commonFires, trackingFires, modalFires;
    } cases[] = {
        {LMEventTrackingRunLoopMode, false, true, true, false},
        {LMModalPanelRunLoopMode, false, true, false, true},
        {LMDefaultRunLoopMode, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runningMode));
        int fired[4] = {};
        auto defaultTimer = timerIn(LMDefaultRunLoopMode, 0.005, fired[0], false);
        auto trackingTimer = timerIn(LMEventTrackingRunLoopMode, 0.005, fired[2], false);
        auto modalTimer = timerIn(LMModalPanelRunLoopMode, 0.005, fired[3], false);
        // Made last, the repeating common-mode timer ends the loop at its
        // second firing, when every timer above has been due for a whole
        // interval; a deadline of its own could pass before the second
        // firing on a slow machine, which coalesces the firings it missed.
        auto repeating = LMTimer::timerWithTimeInterval(0.005, [&](LMTimer*) {
            if (++fired[1] == 2)
                loop.stop();
        }, true);
        loop.addTimer(repeating.get(), LMRunLoopCommonModes);
        // Four values of one type, LMRef<LMTimer>, so auto deduces an initializer list that holds
        // a reference to each timer until the clean-up below.
        auto timers = {defaultTimer, repeating, trackingTimer, modalTimer};
        loop.runMode(c.runningMode, in(60).get());
        EXPECT_EQ(fired[0] > 0, c.defaultFires);
        EXPECT_EQ(fired[1] > 1, c.commonFires) << "a repeating common-mode timer fires again and again";
        EXPECT_EQ(fired[2] > 0, c.trackingFires);
        EXPECT_EQ(fired[3] > 0, c.modalFires);
        // A timer whose mode did not run is still waiting. Left valid, it would fire during a
        // later case and count into a fired array that no longer exists.
        for (const auto& t : timers)
            t->invalidate();
    }
}

TEST(LMRunLoop, DefaultTimersWaitForANestedTrackingLoop) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    std::vector<std::string> events;
    int ticks = 0;
    // A common-mode timer that ends the tracking loop after three ticks, 30 ms
    // at the earliest: well after the waiting timer below is due.
    auto tick = LMTimer::timerWithTimeInterval(0.01, [&](LMTimer*) {
        // Equality matters here: the timer goes on ticking in the outer default-mode loop, where a
        // further stop() could end that loop before the waiting timer has fired. This is also why
        // the final check on ticks is "at least 3".
        if (++ticks == 3)
            loop.stop();
    }, true);
    // A default-mode timer that starts a tracking loop, as a drag does.
    auto drag = LMTimer::scheduledTimerWithTimeInterval(0, [&](LMTimer*) {
        events.push_back("tracking begins");
        loop.addTimer(tick.get(), LMRunLoopCommonModes);
        // Runs inside the drag timer's own callback, so the outer loop is suspended until this
        // call returns. The stop() at the third tick ends this inner run and leaves the outer one
        // going.
        loop.runMode(LMEventTrackingRunLoopMode, in(10).get());
        events.push_back("tracking ends");
    }, false);
    auto waiting = LMTimer::scheduledTimerWithTimeInterval(0.01, [&](LMTimer*) {
        events.push_back("default timer");
        loop.stop();
    }, false);
    loop.runUntilDate(in(10).get());
    tick->invalidate();
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"tracking begins", "tracking ends", "default timer"}));
    // A one-shot timer becomes invalid by firing, so neither of these needs an invalidate().
    EXPECT_FALSE(drag->isValid());
    EXPECT_FALSE(waiting->isValid());
}

TEST(LMRunLoop, PerformAfterDelayZeroRunsOnTheNextPassInOrder) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    std::vector<int> order;
    LMPerformAfterDelay([&] { order.push_back(1); }, 0);
    LMPerformAfterDelay([&] { order.push_back(2); }, 0);
    // Due after the two zero-delay performs, so stopping here leaves both of them time to run
    // first.
    LMPerformAfterDelay([&] { order.push_back(3); loop.stop(); }, 0.01);
    EXPECT_TRUE(order.empty()) << "never before the call returns";
    loop.runUntilDate(in(10).get());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(LMRunLoop, PerformOnMainThreadFromAnotherThread) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    // Written on the main thread or the worker while the other one runs, hence atomic.
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> sawException{false};
    std::atomic<bool> queuedRan{false};
    std::thread worker([&] {
        LMPerformOnMainThread([&] { ranOnMain = LMApplication::isMainThread(); }, true);
        try {
            // The exception is thrown on the main thread and comes out of this call on the worker,
            // which is blocked waiting for the block to finish.
            LMPerformOnMainThread([] { LMException::raise(LMGenericException, "from the main thread"); }, true);
        } catch (const LMException& e) {
            sawException = e.reason()->utf8() == "from the main thread";
        }
        // Queued without waiting, and last, so by the time it stops the main loop both waiting
        // performs are done.
        LMPerformOnMainThread([&] { queuedRan = true; LMRunLoop::mainRunLoop().stop(); }, false);
    });
    // The loop has to run before the join: the worker waits for blocks that this loop executes, so
    // joining first would leave the two threads waiting for each other.
    loop.runUntilDate(in(5).get());
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sawException);
    EXPECT_TRUE(queuedRan);

    // On the main thread with waiting, it runs at once.
    bool now = false;
    LMPerformOnMainThread([&] { now = true; }, true);
    EXPECT_TRUE(now);
}

TEST(LMRunLoop, AnExceptionInATimerDoesNotStopTheLoop) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    bool after = false;
    LMPerformAfterDelay([] { throw LMException(LMGenericException, "ignored by the loop"); }, 0);
    // Still runs after the throw in the earlier perform, and ends the loop; had the exception
    // ended it, after would stay false.
    LMPerformAfterDelay([&] { after = true; loop.stop(); }, 0.01);
    loop.runUntilDate(in(10).get());
    EXPECT_TRUE(after);
}

// Reports its lifetime through a bool owned by the test, which can still be read once the object
// is gone.
struct LateTracked final : LMObject {
    explicit LateTracked(bool& alive) : mAlive(alive) { mAlive = true; }
    ~LateTracked() override { mAlive = false; }
    bool& mAlive;
};

TEST(LMLateReleasePool, ObjectsLiveToTheEndOfTheirTurn) {
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    bool alive = false;
    bool aliveThroughNestedLoop = false;
    bool aliveNextTurn = true;
    LMPerformAfterDelay([&] {
        LMReleaseLate(LMMake<LateTracked>(alive));
        // Turns of a nested loop drain their own objects, not this turn's.
        int ticks = 0;
        auto tick = LMTimer::timerWithTimeInterval(0.005, [&](LMTimer*) {
            LMReleaseLate(LMMake<LMString>("of the nested turn"));
            if (++ticks == 2)
                loop.stop();
        }, true);
        loop.addTimer(tick.get(), LMRunLoopCommonModes);
        loop.runMode(LMEventTrackingRunLoopMode, in(10).get());
        tick->invalidate();
        // The check on ticks keeps this from passing when the nested loop ran no turn at all.
        aliveThroughNestedLoop = alive && ticks > 0;
    }, 0);
    // Runs in a later turn than the perform above, so it reads the flag after that turn's objects
    // were released. aliveNextTurn starts as true, so a perform that did not run fails the test.
    LMPerformAfterDelay([&] { aliveNextTurn = alive; loop.stop(); }, 0.01);
    loop.runUntilDate(in(10).get());
    EXPECT_TRUE(aliveThroughNestedLoop);
    EXPECT_FALSE(aliveNextTurn);

    // A scope of one's own, for code outside the event loop.
    {
        LMLateReleasePool pool;
        // The pool's destructor releases the object at the closing brace, between the two checks.
        LMReleaseLate(LMMake<LateTracked>(alive));
        EXPECT_TRUE(alive);
    }
    EXPECT_FALSE(alive);
}

} // namespace
