// The controller's two main-thread timers: the idle timer, which lets the
// full-screen player go once its playback has ended, and the autosave
// timer.
#include "core/KXObjectBridge.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/runloop/LMTimer.h"
#include "shell/KXAppController.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPreferences.h"

namespace {

constexpr double kIdleInterval = 1.0;
constexpr double kAutosaveInterval = 600.0;
constexpr double kAutosaveRetryInterval = 15.0;
// The save of an autosave asks the user nothing.
constexpr int16_t kAutosaveMode = 2;

} // namespace

void KXAppController::createIdleTimer()
{
    if (mIdleTimer)
        mIdleTimer->invalidate();
    mIdleTimer = LMTimer::scheduledTimerWithTimeInterval(
        kIdleInterval, [this](LMTimer* timer) { processIdleTimer(timer); }, true);
}

void KXAppController::processIdleTimer(LMTimer* timer)
{
    if (!mIdleTimer || timer != mIdleTimer.get())
        return;
    if (!mFullScreenMovieController || !mFullScreenNeedsCleanup)
        return;
    mFullScreenMovieController = nullptr;
    mFullScreenNeedsCleanup = false;
}

void KXAppController::setFullScreenMovieController(LMObject* controller)
{
    mFullScreenMovieController = LMRef<LMObject>(controller);
}

void KXAppController::updateAutosaveTimer()
{
    if (mAutosaveTimer && mAutosaveTimer->isValid())
        mAutosaveTimer->invalidate();
    mAutosaveTimer = nullptr;
    if (KXPreferences::shouldEnableAutoSave())
        mAutosaveTimer = LMTimer::scheduledTimerWithTimeInterval(
            kAutosaveInterval, [this](LMTimer* timer) { processAutosaveTimer(timer); }, false);
}

void KXAppController::processAutosaveTimer(LMTimer*)
{
    const bool canSave = RKIsProjectOpen() && !RKIsAppBusy() && !KXMainWindowNeighbours().monitorIsPlaying() &&
                         RKEffects().RKCountEffectRenders() == 0 && !KXPanZoomRendersInProgress();
    if (canSave) {
        // What the save reports (an alert, a failure) is the save's own;
        // a save that raises still leaves the next period armed.
        try {
            RKSaveProject(RKGetProject(), kAutosaveMode);
        } catch (...) {
            updateAutosaveTimer();
            throw;
        }
        updateAutosaveTimer();
        return;
    }
    // Not now: try again shortly, whatever the preference says meanwhile.
    if (mAutosaveTimer && mAutosaveTimer->isValid())
        mAutosaveTimer->invalidate();
    mAutosaveTimer = LMTimer::scheduledTimerWithTimeInterval(
        kAutosaveRetryInterval, [this](LMTimer* timer) { processAutosaveTimer(timer); }, false);
}
