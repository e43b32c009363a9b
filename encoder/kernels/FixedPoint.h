#pragma once
// The 16-bit lane arithmetic of the transforms and quantisers, written once
// for the scalar kernels: saturation, and the two Q15 multiply-high forms.

#include <algorithm>
#include <cstdint>

namespace M2V::FixedPoint {

inline int16_t Sat16(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat16(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat16(int32_t{a} - b); }
// Product rounded to 16 bits, then a saturating add.
inline int16_t MulRound(int16_t a, int16_t c, int16_t b) {
    return Sat16(((int32_t{a} * c + 16384) >> 15) + b);
}
// The same without the rounding constant.
inline int16_t MulHigh(int16_t a, int16_t s, int16_t b) {
    return Sat16(((int32_t{a} * s) >> 15) + b);
}
// Low 16 bits of a product, as the vector multiply-low gives them.
inline int16_t MulLow(int32_t a, int32_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)));
}

}  // namespace M2V::FixedPoint
