#pragma once
// Opens the clip movies of the timeline clips one by one in idle time after
// a project is opened, so that the first play or edit does not stall while
// every clip opens its movie. A repeating timer ticks every 3 seconds and,
// while clips are being loaded, every 0.05 seconds; a tick steps aside
// whenever the user or the application is busy. Main thread only.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/runloop/LMTimer.h"

#include <cstdint>

class KXMoviePreloader : public LMObject {
public:
    static constexpr double kIdleInterval = 3.0;
    static constexpr double kLoadingInterval = 0.05;

    // Made on first use and kept for the life of the process.
    static KXMoviePreloader* instance();
    KXMoviePreloader() = default;
    ~KXMoviePreloader() override;

    // From the first timeline clip, on a new repeating timer.
    void startLoading();
    void stopLoading();
    // Keeps the new timer; the old one is invalidated.
    void setTimer(LMTimer* timer);
    // One tick.
    void serviceTimer(LMTimer* timer);

    LMTimer* timer() const noexcept { return mTimer.get(); }
    uint32_t clipIndex() const noexcept { return mClipIndex; }
    LMPoint lastMouseLocation() const noexcept { return mLastMouseLocation; }

private:
    // Whether the tick may look at a clip at all.
    bool mayWork();

    LMRef<LMTimer> mTimer;
    uint32_t mClipIndex = 0;
    LMPoint mLastMouseLocation;
};
