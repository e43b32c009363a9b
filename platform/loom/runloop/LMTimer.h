#pragma once
// Timers of the run loop: one-shot or repeating, with an action and an
// optional user-information object. A repeating timer that falls behind
// skips the firings it missed instead of firing them in a burst.

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMObject.h"

#include <functional>
#include <string>
#include <vector>

class LMRunLoop;

class LMTimer : public LMObject {
public:
    using Action = std::function<void(LMTimer*)>;

    // Not yet scheduled: add it with LMRunLoop::addTimer.
    static LMRef<LMTimer> timerWithTimeInterval(double seconds, Action action, bool repeats,
                                                LMRef<LMObject> userInfo = nullptr);
    // Scheduled in the default mode of the current thread's loop.
    static LMRef<LMTimer> scheduledTimerWithTimeInterval(double seconds, Action action, bool repeats,
                                                         LMRef<LMObject> userInfo = nullptr);

    // Calls the action now; a one-shot timer is then invalidated.
    void fire();
    // Stops the timer for good and lets its loop release it.
    void invalidate();
    bool isValid() const;
    double timeInterval() const noexcept { return mInterval; }
    LMRef<LMDate> fireDate() const;
    void setFireDate(const LMDate* date);
    LMObject* userInfo() const noexcept { return mUserInfo.get(); }

    LMTimer(double seconds, Action action, bool repeats, LMRef<LMObject> userInfo);

private:
    friend class LMRunLoop;
    friend struct LMRunLoopTimerAccess;
    double mInterval;
    Action mAction;
    bool mRepeats;
    LMRef<LMObject> mUserInfo;
    // Guarded by the owning loop's lock.
    double mFireTime;
    bool mValid = true;
    bool mFiring = false;
    LMRunLoop* mRunLoop = nullptr;
    std::vector<std::string> mModes;
};
