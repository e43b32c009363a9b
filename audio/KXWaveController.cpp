/*
 * Shares main-thread time among the registered waveform caches. Each firing of the timer leads to
 * idle(), which keeps picking a cache that still needs work and gives it one slice, until the tick
 * budget is spent or no cache is left to serve. Both passes search through nextCache and share
 * mCacheIndex, so a search resumes where the last one stopped.
 */
#include "audio/KXWaveController.h"

#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLTime.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXPreferences.h"

#include <algorithm>

KXWaveController::KXWaveController()
{
    mWaveCaches.reserve(8);
    createIdleTimer();
    mCacheIndex = 0;
}

KXWaveController* KXWaveController::instance()
{
    // Lives until the process ends, as its timer does.
    static auto* controller = new KXWaveController();
    return controller;
}

void KXWaveController::createIdleTimer()
{
    mIdleTimer = LMTimer::scheduledTimerWithTimeInterval(
        kKXWaveTimerInterval, [this](LMTimer* timer) { processIdleTimer(timer); }, true);
}

KXWaveCache* KXWaveController::createWaveCache(KXKSMovie* movie, LMColor* color, LMView* view, _RKAudioClip* clip)
{
    auto cache = LMMake<KXWaveCache>(movie, color, view, clip);
    mWaveCaches.push_back(cache);
    return cache.get();
}

void KXWaveController::destroyWaveCache(KXWaveCache* cache)
{
    auto it = std::find_if(mWaveCaches.begin(), mWaveCaches.end(),
                           [cache](const LMRef<KXWaveCache>& held) { return held.get() == cache; });
    if (it != mWaveCaches.end())
        mWaveCaches.erase(it);
}

void KXWaveController::processIdleTimer(LMTimer* timer)
{
    if (timer && timer == mIdleTimer.get())
        idle();
}

void KXWaveController::idle()
{
    if (KXMainWindowNeighbours().monitorIsPlaying() || RKIsAppBusy() || RKShell().Button())
        return;
    // A tick is about 1/60 second, so 25 ticks fill roughly 0.42 s of the 0.5 s interval. The
    // budget is tested after a slice, and the unsigned subtraction stays right when the tick count
    // wraps.
    const uint32_t budget = KXPreferences::shouldShowWaveforms() ? kKXWaveTicksShown : kKXWaveTicksHidden;
    const uint32_t start = TickCount();
    do {
        KXWaveCache* cache = getNextWaveCacheToService();
        if (!cache)
            return;
        cache->idle();
    } while (TickCount() - start < budget);
}

template <class Test>
KXWaveCache* KXWaveController::nextCache(Test needsWork)
{
    const auto count = static_cast<int32_t>(mWaveCaches.size());
    if (count == 0)
        return nullptr;
    // Removing caches can leave the index past the end.
    if (mCacheIndex >= count)
        mCacheIndex = 0;
    const int32_t first = mCacheIndex;
    do {
        KXWaveCache* cache = mWaveCaches[static_cast<size_t>(mCacheIndex)].get();
        // The index stays on the returned cache, which is served again until the test rejects it.
        // With 3 caches and index 2 the order tried is 2, 0, 1.
        if (needsWork(cache))
            return cache;
        mCacheIndex = (mCacheIndex + 1) % count;
    } while (mCacheIndex != first);
    return nullptr;
}

KXWaveCache* KXWaveController::getNextWaveCacheNotReadyLoRes()
{
    // A cache that already has its high-resolution image needs no low-resolution pass.
    return nextCache([](KXWaveCache* cache) { return !cache->getFinishedReadingLoRes() && !cache->getImageHiRes(); });
}

KXWaveCache* KXWaveController::getNextWaveCacheNotReadyHiRes()
{
    return nextCache([](KXWaveCache* cache) { return !cache->getImageHiRes(); });
}

KXWaveCache* KXWaveController::getNextWaveCacheToService()
{
    KXWaveCache* cache = getNextWaveCacheNotReadyLoRes();
    return cache ? cache : getNextWaveCacheNotReadyHiRes();
}
