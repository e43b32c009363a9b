/*
 * Lays out a GOP in coded order, each anchor ahead of the B pictures shown before it. The vector
 * only grows, so count, not entries.size(), gives the GOP's length.
 */
#include "encoder/context/GopPlan.h"

#include <algorithm>

namespace M2X {

void GopPlan::resize(uint32_t n) {
    if (entries.size() < n) entries.resize(n);
}

void GopPlan::build(const GopParams& params, uint32_t start) {
    const uint32_t n = params.gopSize, m = params.anchorSpacing, leading = params.leadingB ? 1 : 0;
    resize(n);
    count = n;
    closed = params.closed;
    startFrame = start;
    pCount = bCount = trailingB = 0;
    if (n == 0) return;
    const uint32_t last = start + n - 1;
    entries[0] = {1, std::min(start + leading * (m - 1), last)};
    for (uint32_t i = 1; i < n; ++i) {
        // With M 3 and leadingB 1, displays run start+2 (I), start, start+1, start+5 (P).
        const uint32_t k = leading + i - 1;
        if (m != 0 && k % m == 0) {
            entries[i] = {2, std::min(start + m + i - 1, last)};
            ++pCount;
        } else {
            entries[i] = {3, start + i - 1};
            ++bCount;
        }
    }
    for (uint32_t i = n; i-- > 1 && entries[i].type == 3;) ++trailingB;
}

}  // namespace M2X
