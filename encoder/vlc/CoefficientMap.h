#pragma once
// Which scan positions of a quantised block hold a nonzero level: bit 31 - k
// of word 0 for positions 0..31, bit 63 - k of word 1 for 32..63. The coders
// walk these bits instead of testing 64 coefficients.

#include <bit>
#include <cstdint>

namespace M2V {

struct CoefficientMap {
    uint32_t words[2] = {0, 0};
};

// levels: one column-major block; scanOffsets: byte offsets per scan position.
inline CoefficientMap BuildCoefficientMap(const int16_t* levels, const uint8_t* scanOffsets) {
    CoefficientMap map;
    // Most inter blocks quantise to nothing: one pass that vectorises finds them.
    uint32_t any = 0;
    for (int i = 0; i < 64; ++i) any |= static_cast<uint16_t>(levels[i]);
    if (any == 0) return map;
    // Without branches: which positions are set is what the data decides, so
    // a branch per position was mispredicted often. The two words are
    // gathered side by side to overlap their shift chains.
    uint8_t nonzero[64];
    for (int i = 0; i < 64; ++i) nonzero[i] = levels[i] != 0 ? 1 : 0;
    uint32_t first = 0, second = 0;
    for (int k = 0; k < 32; ++k) {
        first = first << 1 | nonzero[scanOffsets[k] >> 1];
        second = second << 1 | nonzero[scanOffsets[k + 32] >> 1];
    }
    map.words[0] = first;
    map.words[1] = second;
    return map;
}

// Calls visit(position, run) for every nonzero scan position in order, run
// being the zeros before it; intra blocks start after the DC position.
template <typename Visit>
void WalkCoefficientMap(const CoefficientMap& map, bool intra, Visit&& visit) {
    int start = intra ? 1 : 0;
    int carry = 0;
    uint32_t word = intra ? map.words[0] << 1 : map.words[0];
    for (int half = 0; half < 2; ++half) {
        if (half == 1) {
            carry = 32 - start;
            start = 32;
            word = map.words[1];
        }
        while (word != 0) {
            const int z = std::countl_zero(word);
            const int position = start + z;
            visit(position, carry + z);
            carry = 0;
            word = (z + 1 >= 32) ? 0 : word << (z + 1);
            start = position + 1;
        }
    }
}

}  // namespace M2V
