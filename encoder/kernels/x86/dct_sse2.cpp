/*
 * Computes the forward and inverse 8x8 transforms with eight 16-bit lanes per register. Each fast
 * transform runs one pass over the vectors, transposes, runs the same pass again and uses a scale
 * table for the remaining factors, before the passes in the inverse and after them in the forward
 * direction. The inverse records saturation in CheckedLanes and hands the block to the 32-bit
 * scalar code if there was any. The precise forward transform uses dot products with a basis table
 * instead.
 */
#include <emmintrin.h>

#include "encoder/kernels/KernelsC.h"
#include "encoder/kernels/x86/KernelsX86.h"
#include "encoder/kernels/x86/Sse2Lanes.h"

namespace M2V {

namespace DctSse2 {

// Each multiplier is repeated in all eight lanes once per block, so both passes share the
// registers. The order of k matches the scalar passes.
struct Multipliers {
    __m128i c4, t2, t1, t3, nc4, nt3;
    explicit Multipliers(const int16_t* k)
        : c4(_mm_set1_epi16(k[0])), t2(_mm_set1_epi16(k[1])), t1(_mm_set1_epi16(k[2])),
          t3(_mm_set1_epi16(k[3])), nc4(_mm_set1_epi16(k[4])), nt3(_mm_set1_epi16(k[5])) {}
};

// Transforms eight columns at once, in place, with lane l of each vector belonging to column l.
// The order of operations follows the scalar ForwardPass: saturating additions are not
// associative, so regrouping them could change results.
inline void ForwardPass(__m128i x[8], const Multipliers& k) {
    using Sse2Lanes::MulRound;
    const __m128i z = _mm_setzero_si128();
    const __m128i s07 = _mm_adds_epi16(x[0], x[7]), d07 = _mm_subs_epi16(x[0], x[7]);
    const __m128i s16 = _mm_adds_epi16(x[1], x[6]), d16 = _mm_subs_epi16(x[1], x[6]);
    const __m128i s25 = _mm_adds_epi16(x[2], x[5]), d25 = _mm_subs_epi16(x[2], x[5]);
    const __m128i s34 = _mm_adds_epi16(x[3], x[4]), d34 = _mm_subs_epi16(x[3], x[4]);
    const __m128i a0 = _mm_adds_epi16(s07, s34), a3 = _mm_subs_epi16(s07, s34);
    const __m128i a1 = _mm_adds_epi16(s16, s25), a2 = _mm_subs_epi16(s16, s25);
    const __m128i b0 = _mm_adds_epi16(d16, d25), b1 = _mm_subs_epi16(d16, d25);
    const __m128i p = MulRound(b0, k.c4, d07), s = MulRound(b0, k.nc4, d07);
    const __m128i r = MulRound(b1, k.c4, d34), q = MulRound(b1, k.nc4, d34);
    x[0] = _mm_adds_epi16(a0, a1);
    x[4] = _mm_subs_epi16(a0, a1);
    // A rotation with its common factor left out, x2 = a3 + t2 * a2 and x6 = t2 * a3 - a2, which
    // takes one multiplication per output instead of two.
    x[2] = MulRound(a2, k.t2, a3);
    x[6] = _mm_subs_epi16(MulRound(a3, k.t2, z), a2);
    x[1] = MulRound(r, k.t1, p);
    x[7] = _mm_subs_epi16(MulRound(p, k.t1, z), r);
    x[3] = MulRound(q, k.nt3, s);
    x[5] = MulRound(s, k.t3, q);
}

// Saturating lane arithmetic that remembers every lane whose result
// saturated, so a block that needs more than 16 bits can be redone on the
// 32-bit path.
struct CheckedLanes {
    // Bits are only ever added, so one object must serve a whole block and a new block needs a new
    // object.
    __m128i saturated = _mm_setzero_si128();

    __m128i adds(__m128i a, __m128i b) {
        const __m128i r = _mm_adds_epi16(a, b);
        // The saturating and the wrapping sum differ exactly when the lane overflowed: 30000 +
        // 10000 gives 32767 and -25536, whose XOR is nonzero, while equal sums leave no bits.
        saturated = _mm_or_si128(saturated, _mm_xor_si128(r, _mm_add_epi16(a, b)));
        return r;
    }
    __m128i subs(__m128i a, __m128i b) {
        const __m128i r = _mm_subs_epi16(a, b);
        saturated = _mm_or_si128(saturated, _mm_xor_si128(r, _mm_sub_epi16(a, b)));
        return r;
    }
    // The rounded product never leaves 16 bits (every multiplier is below
    // 0.75 in Q15), so only the sum can saturate.
    __m128i mulRound(__m128i a, __m128i c, __m128i b) {
        // The product is formed with a zero addend because the addition inside Sse2Lanes::MulRound
        // would saturate without being recorded.
        return adds(Sse2Lanes::MulRound(a, c, _mm_setzero_si128()), b);
    }
    bool any() const {
        // Bytes equal to zero become 0xFF, so the mask is 0xFFFF only if no lane ever saturated.
        return _mm_movemask_epi8(_mm_cmpeq_epi8(saturated, _mm_setzero_si128())) != 0xFFFF;
    }
};

// Works in place: every input is read into a temporary before y[0] is overwritten. The caller
// passes the same l to both passes, so saturation in the first is still known after the second.
inline void InversePass(__m128i y[8], const Multipliers& k, CheckedLanes& l) {
    const __m128i z = _mm_setzero_si128();
    const __m128i a = l.mulRound(k.t1, y[7], y[1]);
    const __m128i c = l.subs(l.mulRound(k.t1, y[1], z), y[7]);
    const __m128i b = l.mulRound(k.nt3, y[3], y[5]);
    const __m128i e = l.mulRound(k.t3, y[5], y[3]);
    const __m128i d = l.subs(l.mulRound(k.t2, y[2], z), y[6]);
    const __m128i f = l.mulRound(k.t2, y[6], y[2]);
    const __m128i g = l.subs(y[0], y[4]), h = l.adds(y[0], y[4]);
    const __m128i A = l.adds(a, e), B = l.subs(a, e);
    const __m128i C = l.adds(c, b), D = l.subs(c, b);
    const __m128i E = l.adds(h, f), G = l.subs(h, f);
    const __m128i H = l.adds(g, d), K = l.subs(g, d);
    const __m128i P = l.adds(B, D), Q = l.subs(B, D);
    y[0] = l.adds(E, A);
    y[7] = l.subs(E, A);
    y[3] = l.adds(G, C);
    y[4] = l.subs(G, C);
    y[1] = l.mulRound(k.c4, P, H);
    y[6] = l.mulRound(k.nc4, P, H);
    y[2] = l.mulRound(k.c4, Q, K);
    y[5] = l.mulRound(k.nc4, Q, K);
}

}  // namespace DctSse2

void fdct_8x8_sse2(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                   const uint16_t* scale) {
    const DctSse2::Multipliers k(multipliers);
    __m128i x[8];
    // Doubling gives the passes one fractional bit, so 255 enters as 510. The shift wraps instead
    // of saturating, as the cast in the scalar kernel does.
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i])), 1);
    DctSse2::ForwardPass(x, k);
    // One transpose is enough: the second pass then runs along the other axis and leaves vector h
    // holding horizontal frequency h, which is the output order.
    Sse2Lanes::Transpose8x8(x);
    DctSse2::ForwardPass(x, k);
    const __m128i four = _mm_set1_epi16(4);
    for (int h = 0; h < 8; ++h) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * h));
        // Adding 4 before the shift by 3 rounds to nearest with halves going up: 804 becomes 101
        // and -804 becomes -100.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * h),
                         _mm_srai_epi16(Sse2Lanes::MulHigh(x[h], s, four), 3));
    }
}

void fdct_8x8_pair_sse2(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                        const uint16_t* scale) {
    fdct_8x8_sse2(rows, out, multipliers, scale);
    fdct_8x8_sse2(rows + 8, out + 64, multipliers, scale);
}

void idct_8x8_sse2(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                   const uint16_t* scale) {
    const DctSse2::Multipliers k(multipliers);
    DctSse2::CheckedLanes lanes;
    const __m128i z = _mm_setzero_si128();
    __m128i y[8];
    for (int h = 0; h < 8; ++h) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * h));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * h));
        // Four doublings multiply by 16 with each step checked; a plain shift would lose the
        // overflow unnoticed. 2047 reaches 32752 and passes, while 2048 saturates and sends the
        // block to the wide path.
        __m128i f16 = lanes.adds(f, f);
        f16 = lanes.adds(f16, f16);
        f16 = lanes.adds(f16, f16);
        f16 = lanes.adds(f16, f16);
        // Needs no check: a factor below 1.0 in Q15 cannot lift a 16-bit value out of its range.
        y[h] = Sse2Lanes::MulRound(f16, s, z);
    }
    DctSse2::InversePass(y, k, lanes);
    Sse2Lanes::Transpose8x8(y);
    DctSse2::InversePass(y, k, lanes);
    // Tested before anything is stored in rows; the wide version starts again from in.
    if (lanes.any()) {
        idct_8x8_wide_c(in, rows, multipliers, scale);
        return;
    }
    // A sum that saturates in the rounding is above 511 and clamps to 255 all the same.
    const __m128i half = _mm_set1_epi16(31), one = _mm_set1_epi16(1);
    const __m128i hi = _mm_set1_epi16(255), lo = _mm_set1_epi16(-256);
    for (int r = 0; r < 8; ++r) {
        // The lowest bit of the integer part makes halves go to the even neighbour: 32 (0.5) gives
        // 63 >> 6 = 0, 96 (1.5) gives 128 >> 6 = 2 and 160 (2.5) gives 191 >> 6 = 2.
        const __m128i odd = _mm_and_si128(_mm_srai_epi16(y[r], 6), one);
        const __m128i v = _mm_srai_epi16(_mm_adds_epi16(y[r], _mm_add_epi16(half, odd)), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r]), _mm_max_epi16(_mm_min_epi16(v, hi), lo));
    }
}

namespace DctSse2 {

// [sum of a, sum of b, sum of c, sum of d] from four vectors of four 32-bit lanes.
inline __m128i Sums4(__m128i a, __m128i b, __m128i c, __m128i d) {
    // ab holds a0 + a2, b0 + b2, a1 + a3, b1 + b3, so one more addition of its halves completes
    // the sums.
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Eight dot products of one vector with the eight basis rows, rounded and
// shifted, saturated to 16 bits.
inline __m128i Products(__m128i x, const __m128i k[8], __m128i rounding, int shift) {
    // The multiply-add leaves four partial sums per basis row, which Sums4 gathers so that lane u
    // belongs to k[u].
    const __m128i lo = Sums4(_mm_madd_epi16(x, k[0]), _mm_madd_epi16(x, k[1]), _mm_madd_epi16(x, k[2]),
                             _mm_madd_epi16(x, k[3]));
    const __m128i hi = Sums4(_mm_madd_epi16(x, k[4]), _mm_madd_epi16(x, k[5]), _mm_madd_epi16(x, k[6]),
                             _mm_madd_epi16(x, k[7]));
    return _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(lo, rounding), _mm_cvtsi32_si128(shift)),
                           _mm_sra_epi32(_mm_add_epi32(hi, rounding), _mm_cvtsi32_si128(shift)));
}

}  // namespace DctSse2

void fdct_precise_8x8_sse2(const int16_t* in, int16_t* out, const int16_t* basis) {
    __m128i k[8], rows[8];
    for (int u = 0; u < 8; ++u) k[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(basis + 8 * u));
    // Each constant is half the divisor of its pass, 2^8 and then 2^20. The small first shift
    // keeps fractional precision in the 16-bit rows, and the second removes the rest.
    const __m128i firstRounding = _mm_set1_epi32(128), secondRounding = _mm_set1_epi32(1 << 19);
    for (int y = 0; y < 8; ++y)
        rows[y] = DctSse2::Products(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y)), k,
                                    firstRounding, 8);
    Sse2Lanes::Transpose8x8(rows);  // now one vector per horizontal frequency, lanes y
    for (int u = 0; u < 8; ++u)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * u),
                         DctSse2::Products(rows[u], k, secondRounding, 20));
}

}  // namespace M2V
