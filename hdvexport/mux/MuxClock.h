#pragma once
// An exact point on the wrapping 33-bit MPEG system time line. One unit is
// 1/49 of a 27 MHz tick, fine enough to hold whole Layer II frame durations
// at 44.1 and 48 kHz, so audio time never drifts against video time.

#include <cstdint>

namespace torvel::mux {

struct MuxClock {
    static constexpr int64_t UnitsPerTick27M = 49;
    static constexpr int64_t UnitsPerTick90k = 300 * 49;
    static constexpr int64_t BaseRange = int64_t{1} << 33;
    static constexpr int64_t UnitRange = BaseRange * UnitsPerTick90k;  // 2^32 x 29400

    uint64_t base = 0;       // 90 kHz ticks, below 2^33
    uint32_t extension = 0;  // 27 MHz ticks beyond base, 0..299
    uint32_t fraction = 0;   // units beyond extension, 0..48

    int64_t totalUnits() const {
        return (static_cast<int64_t>(base) * 300 + extension) * UnitsPerTick27M + fraction;
    }
    // 27 MHz ticks from the origin, fraction dropped.
    int64_t ticks27M() const { return static_cast<int64_t>(base) * 300 + extension; }

    void addUnits(int64_t units);
    void addTicks27M(int64_t ticks) { addUnits(ticks * UnitsPerTick27M); }
    void addTicks90k(int64_t ticks) { addUnits(ticks * UnitsPerTick90k); }

    // Signed distance from b to a in 27 MHz ticks, the short way round.
    static int64_t difference27M(const MuxClock& a, const MuxClock& b);

    static MuxClock fromTicks27M(int64_t ticks);

    bool operator==(const MuxClock&) const = default;
};

}  // namespace torvel::mux
