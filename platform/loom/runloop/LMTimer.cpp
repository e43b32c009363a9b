/*
 * Makes, fires and ends timers from the timer's own side, while the run loop does the waiting. A
 * timer starts without a loop, and addTimer of a loop takes it in. From then on, ending it or
 * moving its fire date goes through that loop, so the loop's schedule follows the change; a timer
 * without a loop just changes its own fields.
 */
#include "platform/loom/runloop/LMTimer.h"

#include "platform/loom/runloop/LMRunLoop.h"

#include <algorithm>

// With seconds of -2 the interval becomes 0.0001 and the first fire time is now, not two seconds
// ago.
LMTimer::LMTimer(double seconds, Action action, bool repeats, LMRef<LMObject> userInfo)
    // A zero or negative interval means the shortest one, as with the framework.
    : mInterval(seconds > 0 ? seconds : 0.0001), mAction(std::move(action)), mRepeats(repeats),
      mUserInfo(std::move(userInfo)), mFireTime(LMDate::timeIntervalSinceReferenceDateNow() + std::max(seconds, 0.0)) {}

LMRef<LMTimer> LMTimer::timerWithTimeInterval(double seconds, Action action, bool repeats, LMRef<LMObject> userInfo) {
    return LMMake<LMTimer>(seconds, std::move(action), repeats, std::move(userInfo));
}

LMRef<LMTimer> LMTimer::scheduledTimerWithTimeInterval(double seconds, Action action, bool repeats,
                                                       LMRef<LMObject> userInfo) {
    auto timer = timerWithTimeInterval(seconds, std::move(action), repeats, std::move(userInfo));
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMDefaultRunLoopMode);
    return timer;
}

void LMTimer::fire() {
    // The action may invalidate the timer and so drop the last other reference; mRepeats is still
    // read afterwards.
    LMRef<LMTimer> keep(this);
    if (!isValid())
        return;
    if (mAction)
        mAction(this);
    if (!mRepeats)
        invalidate();
}

void LMTimer::invalidate() {
    LMRef<LMTimer> keep(this);
    if (mRunLoop)
        mRunLoop->removeTimer(this);
    else
        mValid = false;
}

bool LMTimer::isValid() const {
    return mValid;
}

LMRef<LMDate> LMTimer::fireDate() const {
    return LMDate::dateWithTimeIntervalSinceReferenceDate(mFireTime);
}

void LMTimer::setFireDate(const LMDate* date) {
    if (!date)
        return;
    mFireTime = date->timeIntervalSinceReferenceDate();
    if (mRunLoop)
        mRunLoop->reschedule();
}
