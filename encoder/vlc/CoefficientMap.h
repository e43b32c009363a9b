#pragma once
// Which scan positions of a quantised block hold a nonzero level: bit 31 - k
// of word 0 for positions 0..31, bit 63 - k of word 1 for 32..63. The coders
// walk these bits instead of testing 64 coefficients.

#include <cstdint>

namespace M2V {

struct CoefficientMap {
    uint32_t words[2] = {0, 0};
};

// levels: one column-major block; scanOffsets: byte offsets per scan position.
inline CoefficientMap BuildCoefficientMap(const int16_t* levels, const uint8_t* scanOffsets) {
    CoefficientMap map;
    for (int k = 0; k < 64; ++k)
        if (levels[scanOffsets[k] >> 1] != 0) map.words[k >> 5] |= 0x80000000u >> (k & 31);
    return map;
}

}  // namespace M2V
