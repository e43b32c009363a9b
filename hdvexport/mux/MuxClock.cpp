#include "hdvexport/mux/MuxClock.h"

namespace torvel::mux {

void MuxClock::addUnits(int64_t units) {
    int64_t u = (totalUnits() + units) % UnitRange;
    // A clock moved back past the origin wraps to the top of the time line,
    // as a time stamp does; a negative remainder would yield a base far
    // outside the 33-bit range.
    if (u < 0) u += UnitRange;
    base = static_cast<uint64_t>(u / UnitsPerTick90k);
    extension = static_cast<uint32_t>((u % UnitsPerTick90k) / UnitsPerTick27M);
    fraction = static_cast<uint32_t>(u % UnitsPerTick27M);
}

int64_t MuxClock::difference27M(const MuxClock& a, const MuxClock& b) {
    int64_t d = a.ticks27M() - b.ticks27M();
    const int64_t high = d >> 32;  // arithmetic shift: the signed upper word
    constexpr int64_t span = int64_t{600} << 32;  // 2^33 x 300
    if (high > 299) d -= span;
    if (high < -300) d += span;
    return d;
}

MuxClock MuxClock::fromTicks27M(int64_t ticks) {
    MuxClock c;
    c.addTicks27M(ticks);
    return c;
}

}  // namespace torvel::mux
