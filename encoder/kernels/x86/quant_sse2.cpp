/*
 * Quantises and reconstructs 8x8 coefficient blocks, eight 16-bit lanes at a time. Quantisation
 * works on magnitudes: it divides by the weight and then by the scale, each time estimating the
 * quotient with a reciprocal, multiplying back and taking one off where the estimate was too high,
 * and restores the sign last. The four dequantisers select a template form and flags for one
 * shared routine, which multiplies, shifts, clips and, in the MPEG-2 form, adjusts the parity of
 * the block. Nothing is kept between calls.
 */
#include <emmintrin.h>

#include <algorithm>

#include "encoder/kernels/x86/KernelsX86.h"
#include "encoder/kernels/x86/Sse2Lanes.h"

namespace M2V {

namespace QuantSse2 {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Magnitude with the sign of c; zero where c is zero.
inline __m128i ApplySign(__m128i magnitude, __m128i c) {
    // m is -1 in negative lanes and 0 elsewhere, so xor and subtract negate just those: magnitude
    // 5 with c = -3 gives (5 ^ -1) - (-1) = -5.
    const __m128i m = _mm_srai_epi16(c, 15);
    const __m128i v = _mm_sub_epi16(_mm_xor_si128(magnitude, m), m);
    return _mm_andnot_si128(_mm_cmpeq_epi16(c, _mm_setzero_si128()), v);
}

// The low bit of the xor of 64 values equals the low bit of their sum, so no wide addition is
// needed. The shifts fold eight lanes into one.
inline int Parity(const int16_t* out) {
    __m128i x = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) x = _mm_xor_si128(x, Load(out + 8 * i));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
    return _mm_cvtsi128_si32(x) & 1;
}

// (|levels| * (1 + twice) + twice) * weights * scale >> shift, saturated to
// 16 bits, exact for every 16-bit level. |level| is taken unsigned (|-32768|
// is 0x8000), a weight times a scale (at most 255 * 113) fits 16 bits, so
// |level| * weight * scale is one pair of 16-bit multiplies (low and high
// halves); the non-intra 2P + weight * scale is then formed in 32 bits.
inline __m128i Magnitude(__m128i levels, __m128i weights, __m128i scale, int twice, int shift) {
    const __m128i z = _mm_setzero_si128();
    const __m128i mag = _mm_max_epi16(levels, _mm_sub_epi16(z, levels));
    const __m128i ws = _mm_mullo_epi16(weights, scale);
    const __m128i lo = _mm_mullo_epi16(mag, ws), hi = _mm_mulhi_epu16(mag, ws);
    __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    // Level 3, weight 16 and scale 4 give P = 192 and (384 + 64) >> 5 = 14; the intra form gives
    // 192 >> 4 = 12. A zero level leaves a nonzero value here, which ApplySign clears later.
    if (twice) {
        p0 = _mm_add_epi32(_mm_add_epi32(p0, p0), _mm_unpacklo_epi16(ws, z));
        p1 = _mm_add_epi32(_mm_add_epi32(p1, p1), _mm_unpackhi_epi16(ws, z));
    }
    return _mm_packs_epi32(_mm_srli_epi32(p0, shift), _mm_srli_epi32(p1, shift));
}

// The magnitude saturated to 2048, with the sign of the level, then cut at 2047.
inline __m128i SignedCoefficient(__m128i magnitude, __m128i levels) {
    // The limits are not symmetric: a magnitude of 3000 becomes -2048 for a negative level but
    // 2047 for a positive one.
    magnitude = _mm_min_epi16(magnitude, _mm_set1_epi16(2048));
    return _mm_min_epi16(ApplySign(magnitude, levels), _mm_set1_epi16(2047));
}

inline __m128i Reconstruct(__m128i levels, __m128i weights, __m128i scale, int twice, int shift) {
    return SignedCoefficient(Magnitude(levels, weights, scale, twice, shift), levels);
}

// MPEG-1: an even magnitude above 0 moves one step toward zero first.
inline __m128i ReconstructOdd(__m128i levels, __m128i weights, __m128i scale, int twice, int shift) {
    const __m128i z = _mm_setzero_si128();
    const __m128i m = Magnitude(levels, weights, scale, twice, shift);
    // The mask is -1 in lanes to change, so adding it turns 12 into 11 and leaves 0 and 11 alone.
    // This happens before the cut, so a large negative level can still end at -2048.
    const __m128i even = _mm_andnot_si128(_mm_cmpeq_epi16(m, z),
                                          _mm_cmpeq_epi16(_mm_and_si128(m, _mm_set1_epi16(1)), z));
    return SignedCoefficient(_mm_add_epi16(m, even), levels);
}

}  // namespace QuantSse2

void quant_intra_8x8_sse2(const int16_t* in, int16_t* out, const uint16_t* weights,
                          const uint16_t* reciprocals, uint16_t scaleReciprocal, uint16_t rounding,
                          int scale) {
    using namespace QuantSse2;
    const __m128i z = _mm_setzero_si128(), bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i o = _mm_set1_epi16(static_cast<int16_t>(rounding));
    const __m128i r = _mm_set1_epi16(static_cast<int16_t>(scaleReciprocal));
    const __m128i twoS = _mm_set1_epi16(static_cast<int16_t>(2 * scale));
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = Load(in + i), w = Load(weights + i), rw = Load(reciprocals + i);
        // The saturating subtraction turns -32768 into 32767, and the saturating doublings stop at
        // 32767 too, so a large coefficient clips instead of wrapping. After them t is 16|c|, plus
        // a quarter of the weight for rounding.
        __m128i t = _mm_max_epi16(c, _mm_subs_epi16(z, c));
        t = _mm_adds_epi16(t, t);
        t = _mm_adds_epi16(t, t);
        t = _mm_adds_epi16(t, t);
        t = _mm_adds_epi16(t, t);
        t = _mm_adds_epi16(t, _mm_srli_epi16(w, 2));
        const __m128i y0 = Sse2Lanes::MulRound(t, rw, z);
        // y0 * w is compared with 2t, which can pass 32767; flipping the top bit of both makes the
        // signed compare act as an unsigned one. With c = 100 and w = 16, 2t is 3208: an estimate
        // of 201 gives 3216 and drops to 200.
        const __m128i check = _mm_xor_si128(_mm_mullo_epi16(y0, w), bias);
        const __m128i twiceT = _mm_xor_si128(_mm_add_epi16(t, t), bias);
        const __m128i y = _mm_add_epi16(y0, _mm_cmpgt_epi16(check, twiceT));
        const __m128i u = _mm_add_epi16(y, o);
        const __m128i e = Sse2Lanes::MulRound(u, r, z);
        // The same correction against twice the scale, here without the bias, so u and the product
        // must stay below 32768. With scale 4 and u = 203, an estimate of 26 gives 208 and drops
        // to 25.
        const __m128i level = _mm_add_epi16(e, _mm_cmpgt_epi16(_mm_mullo_epi16(e, twoS), u));
        Store(out + i, ApplySign(level, c));
    }
}

// Bit n of the result is set when levels[n] is nonzero, in storage order. The compares mark zeros,
// packing makes them one byte per level, and the final inversion turns the mask around.
uint64_t nonzero_mask_sse2(const int16_t* levels) {
    using namespace QuantSse2;
    const __m128i z = _mm_setzero_si128();
    uint64_t zero = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_cmpeq_epi16(Load(levels + 16 * i), z), b = _mm_cmpeq_epi16(Load(levels + 16 * i + 8), z);
        zero |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))} << (16 * i);
    }
    return ~zero;
}

void quant_nonintra_8x8_sse2(const int16_t* in, int16_t* out, const uint16_t* weights,
                             const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale) {
    using namespace QuantSse2;
    const __m128i z = _mm_setzero_si128();
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(q15Reciprocal));
    const __m128i s = _mm_set1_epi16(static_cast<int16_t>(scale));
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = Load(in + i), w = Load(weights + i), rn = Load(reciprocals + i);
        // Unlike the intra path this shift does not saturate: |c| up to 2047 keeps t in the signed
        // range the compare below relies on.
        const __m128i t = _mm_slli_epi16(_mm_max_epi16(c, _mm_sub_epi16(z, c)), 4);
        const __m128i y0 = Sse2Lanes::MulRound(t, rn, z);
        const __m128i y = _mm_add_epi16(y0, _mm_cmpgt_epi16(_mm_mullo_epi16(y0, w), t));
        const __m128i e = Sse2Lanes::MulRound(y, q, z);
        // No rounding is added, so levels truncate toward zero: c = 99, w = 16 and scale 4 give y
        // = 99 and level 24, which the non-intra reconstruction brings back as 98.
        const __m128i level = _mm_add_epi16(e, _mm_cmpgt_epi16(_mm_mullo_epi16(e, s), y));
        Store(out + i, ApplySign(level, c));
    }
}

namespace QuantSse2 {

// All 64 coefficients of a block, the intra form (twice 0, shift 4, the DC
// from its own scale) or the non-intra one (twice 1, shift 5); odd: the
// MPEG-1 reconstruction, else MPEG-2's with mismatch control.
template <bool Odd>
void Dequantize(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale, bool intra,
                int dcPrecision) {
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(scale));
    const int twice = intra ? 0 : 1, shift = intra ? 4 : 5;
    for (int i = 0; i < 64; i += 8) {
        const __m128i l = Load(levels + i), w = Load(weights + i);
        Store(out + i, Odd ? ReconstructOdd(l, w, q, twice, shift) : Reconstruct(l, w, q, twice, shift));
    }
    // The loop treated index 0 like the others, so the DC is replaced here, before the parity is
    // taken. levels[0] is read after out was written, so the two must not overlap. With
    // dcPrecision 0, level 128 gives 1024; values above 3 would make the shift negative.
    if (intra) out[0] = static_cast<int16_t>(std::clamp(levels[0] * (1 << (3 - dcPrecision)), -2048, 2047));
    // An even sum becomes odd by flipping the last coefficient's low bit: 0 becomes 1 and 5
    // becomes 4. The result stays within -2048 to 2047.
    if (!Odd && Parity(out) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

}  // namespace QuantSse2

void dequant_intra_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                            int scale, int dcPrecision) {
    QuantSse2::Dequantize<false>(levels, out, weights, scale, true, dcPrecision);
}

// The dcPrecision argument of 0 is not used on this path; index 0 is weighted like the rest.
void dequant_nonintra_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                               int scale) {
    QuantSse2::Dequantize<false>(levels, out, weights, scale, false, 0);
}

void dequant_intra_mpeg1_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                  int scale, int dcPrecision) {
    QuantSse2::Dequantize<true>(levels, out, weights, scale, true, dcPrecision);
}

void dequant_nonintra_mpeg1_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                     int scale) {
    QuantSse2::Dequantize<true>(levels, out, weights, scale, false, 0);
}

}  // namespace M2V
