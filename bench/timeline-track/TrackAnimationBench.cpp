// A track of 1000 cells reflowed with animation (every cell moves 120
// points), its display ticks timed over the whole move on a clock that
// advances 1 ms a tick; beside it, the bare interpolation of 1000
// rectangles with the same ease, the least a tick can do. Reports the
// median time per tick, the ratio, and whether the timer stopped once the
// cells came to rest (the goal: well under 1 ms a tick).
#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/DynamicTrack.h"
#include "timeline/tests/ManualTrackClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kCells = 1000;


class Host : public DynamicTrackHost {
public:
    int invalidations = 0;
    LMRect visibleRect() const override { return LMMakeRect(0, 0, 1e9f, 1e9f); }
    void setNeedsDisplay() override { ++invalidations; }
    void setNeedsDisplayInRect(LMRect) override { ++invalidations; }
    LMPoint convertEventLocation(const LMEvent*) const override { return LMZeroPoint; }
    LMPoint currentMouseLocation() const override { return LMZeroPoint; }
    void dragImage(const LMImage*, LMPoint, const LMEvent*, LMPasteboard*, DynamicTrack*) override {}
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    timelinetest::ManualTrackClock clock;
    clock.time = 0;
    Host host;
    LMRef<DynamicTrack> track = LMMake<DynamicTrack>(clock);
    std::vector<LMRef<DynamicTrackCell>> cells;
    for (int i = 0; i < kCells; ++i) {
        cells.push_back(LMMake<DynamicTrackCell>());
        track->addCell(cells.back().get());
    }
    track->setView(&host);
    track->animate();
    track->setBounds(LMMakeRect(120, 0, 4294967296.0f, 100));
    track->reflowWithAnimation(true);

    std::vector<double> trackTicks;
    int ticks = 0;
    while (track->isAnimating() && ticks < 10000) {
        clock.time += 0.001;
        const auto start = std::chrono::steady_clock::now();
        track->animate();
        trackTicks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++ticks;
    }
    const bool stopped = !track->isAnimating() && !clock.running;

    // The reference: 1000 rectangles interpolated with the same ease.
    std::vector<LMRect> from(kCells), to(kCells), now(kCells);
    for (int i = 0; i < kCells; ++i) {
        from[i] = LMMakeRect(40.0f * i, 0, 40, 40);
        to[i] = LMMakeRect(40.0f * i + 120, 0, 40, 40);
    }
    std::vector<double> referenceTicks;
    float sink = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        const float t = std::min(1.0f, (tick + 1) / static_cast<float>(ticks));
        const auto start = std::chrono::steady_clock::now();
        const float progress = 0.5f - 0.5f * std::cos(3.14159265f * t);
        for (int i = 0; i < kCells; ++i)
            now[i] = DynamicMatrixGeometry::interpolateRect(from[i], to[i], progress);
        sink += now[kCells - 1].origin.x;
        referenceTicks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    const double perTick = median(trackTicks);
    const double reference = median(referenceTicks);
    std::printf("track of %d cells: %d ticks, median %.4f ms a tick (%s 1 ms)\n", kCells, ticks, perTick,
                perTick < 1.0 ? "under" : "OVER");
    std::printf("bare interpolation: median %.4f ms a tick; ratio %.1f (%g)\n", reference,
                reference > 0 ? perTick / reference : 0.0, static_cast<double>(sink) * 0);
    std::printf("timer stopped when idle: %s\n", stopped ? "yes" : "NO");
    return stopped ? 0 : 1;
}
