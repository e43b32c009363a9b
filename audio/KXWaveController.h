#pragma once
// The owner of every waveform cache: a repeating half-second timer on the
// main thread gives the caches slices of work while the editor is idle
// (the monitor not playing, the core not busy, no mouse button down),
// every cache's low-resolution pass before any high-resolution pass.
#include "audio/KXWaveCache.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/runloop/LMTimer.h"

#include <cstdint>
#include <vector>

inline constexpr double kKXWaveTimerInterval = 0.5;
inline constexpr uint32_t kKXWaveTicksShown = 25;
inline constexpr uint32_t kKXWaveTicksHidden = 2;

class KXWaveController : public LMObject {
public:
    // The one controller, made (and its timer started) on first use.
    static KXWaveController* instance();

    // The caller keeps the returned cache until it gives it back.
    KXWaveCache* createWaveCache(KXKSMovie* movie, LMColor* color, LMView* view, _RKAudioClip* clip);
    void destroyWaveCache(KXWaveCache* cache);
    // Runs idle when the timer is the controller's own.
    void processIdleTimer(LMTimer* timer);
    void idle();
    KXWaveCache* getNextWaveCacheToService();
    KXWaveCache* getNextWaveCacheNotReadyLoRes();
    KXWaveCache* getNextWaveCacheNotReadyHiRes();

    const std::vector<LMRef<KXWaveCache>>& caches() const { return mWaveCaches; }
    LMTimer* idleTimer() const { return mIdleTimer.get(); }

private:
    KXWaveController();
    void createIdleTimer();
    template <class Test>
    KXWaveCache* nextCache(Test needsWork);

    std::vector<LMRef<KXWaveCache>> mWaveCaches;
    LMRef<LMTimer> mIdleTimer;
    int32_t mCacheIndex = 0;
};
