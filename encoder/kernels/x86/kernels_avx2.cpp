// Built with -mavx2 on its own (outside the unity batches); only called when
// the CPU reports AVX2.

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "encoder/kernels/x86/KernelsX86.h"
#include "encoder/kernels/x86/MotionKernelsX86.h"

namespace M2V {

// Both blocks must be 256 contiguous bytes, sixteen per line with no gap, because each step loads
// two whole lines at once. The largest result is 256 * 255 = 65280, so the low 32 bits of each
// 64-bit partial sum are enough.
uint32_t sad_16x16_avx2(const uint8_t* a, const uint8_t* b) {
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 256; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, y));
    }
    // The SAD instruction leaves four 64-bit partial sums; the upper pair is folded onto the
    // lower, then the two that remain are added.
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

// As hpel_lines_sse2; with both halves a line's sixteen sums fill one register.
void hpel_lines_avx2(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch) {
    // With one half-sample direction or none, the sixteen sums of four do not arise, so the SSE2
    // version does the work.
    if (!(fx && fy)) {
        hpel_lines_sse2(lines, fx, fy, count, out, outPitch);
        return;
    }
    auto sums = [](const uint8_t* p) {
        return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))));
    };
    // Each output is (a + b + c + d + 2) >> 2 in 16 bits, exact because the sum is at most 4 * 255
    // + 2 = 1022. Samples 10, 11, 20 and 22 give 65 >> 2 = 16.
    const __m256i two = _mm256_set1_epi16(2);
    // The horizontal sums of a line serve the output above it and the one below it, so each line
    // is summed once. This needs count + 1 line pointers with 17 readable samples each.
    __m256i above = sums(lines[0]);
    for (int j = 0; j < count; ++j) {
        const __m256i below = sums(lines[j + 1]);
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(above, below), two), 2);
        // The halves are split before packing because a 256-bit pack works within its halves and
        // would leave the sixteen bytes out of order.
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * outPitch), packed);
        above = below;
    }
}

namespace {

// The lane arithmetic of dct_sse2.cpp's forward transform, kept here so that
// no function built with AVX2 is shared with the SSE2 files.
// sat(((a * c + 16384) >> 15) + b): one rounded multiply, exact for every
// multiplier of the transform (none is -32768).
inline __m128i MulRound(__m128i a, __m128i c, __m128i b) { return _mm_adds_epi16(_mm_mulhrs_epi16(a, c), b); }

// sat(((a * s) >> 15) + b)
inline __m128i MulHigh(__m128i a, __m128i s, __m128i b) {
    // The low and high product halves are interleaved into full 32-bit products, since the shift
    // by 15 must round down, unlike MulRound. With a = -1 and s = 16384 this gives -1 before b is
    // added, where the rounded multiply gives 0. s is read as signed, so a multiplier has to stay
    // below 32768 to count as positive.
    const __m128i lo = _mm_mullo_epi16(a, s), hi = _mm_mulhi_epi16(a, s);
    const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
    const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
    return _mm_adds_epi16(_mm_packs_epi32(p0, p1), b);
}

// Three rounds of interleaving, by 16, 32 and 64 bits, move lane c of m[r] to lane r of m[c]. The
// array is overwritten in place, which works because all the inputs have been read into a0 to a7
// first.
inline void Transpose8x8(__m128i m[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(m[0], m[1]), a1 = _mm_unpackhi_epi16(m[0], m[1]);
    const __m128i a2 = _mm_unpacklo_epi16(m[2], m[3]), a3 = _mm_unpackhi_epi16(m[2], m[3]);
    const __m128i a4 = _mm_unpacklo_epi16(m[4], m[5]), a5 = _mm_unpackhi_epi16(m[4], m[5]);
    const __m128i a6 = _mm_unpacklo_epi16(m[6], m[7]), a7 = _mm_unpackhi_epi16(m[6], m[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    m[0] = _mm_unpacklo_epi64(b0, b4);
    m[1] = _mm_unpackhi_epi64(b0, b4);
    m[2] = _mm_unpacklo_epi64(b1, b5);
    m[3] = _mm_unpackhi_epi64(b1, b5);
    m[4] = _mm_unpacklo_epi64(b2, b6);
    m[5] = _mm_unpackhi_epi64(b2, b6);
    m[6] = _mm_unpacklo_epi64(b3, b7);
    m[7] = _mm_unpackhi_epi64(b3, b7);
}

// Six transform multipliers, each spread over all lanes. The array handed in must have at least
// six entries in exactly the order of the fields, as the constructor picks them by index.
struct Multipliers {
    __m128i c4, t2, t1, t3, nc4, nt3;
    explicit Multipliers(const int16_t* k)
        : c4(_mm_set1_epi16(k[0])), t2(_mm_set1_epi16(k[1])), t1(_mm_set1_epi16(k[2])),
          t3(_mm_set1_epi16(k[3])), nc4(_mm_set1_epi16(k[4])), nt3(_mm_set1_epi16(k[5])) {}
};

// One 8-point transform down the registers: x[i] holds input i of eight independent columns, and
// x[i] leaves as frequency i. The outputs still lack a factor that depends on their position,
// which the callers apply through the scale table after the second pass. Eight equal inputs of 200
// give sums of 400, then 800, so x[0] = 1600 and the other outputs are 0.
inline void ForwardPass(__m128i x[8], const Multipliers& k) {
    const __m128i z = _mm_setzero_si128();
    const __m128i s07 = _mm_adds_epi16(x[0], x[7]), d07 = _mm_subs_epi16(x[0], x[7]);
    const __m128i s16 = _mm_adds_epi16(x[1], x[6]), d16 = _mm_subs_epi16(x[1], x[6]);
    const __m128i s25 = _mm_adds_epi16(x[2], x[5]), d25 = _mm_subs_epi16(x[2], x[5]);
    const __m128i s34 = _mm_adds_epi16(x[3], x[4]), d34 = _mm_subs_epi16(x[3], x[4]);
    // The even outputs 0, 2, 4 and 6 come from the sums alone, the odd ones from the differences.
    // Adds and subtracts saturate, so an extreme input is clipped rather than changing sign.
    const __m128i a0 = _mm_adds_epi16(s07, s34), a3 = _mm_subs_epi16(s07, s34);
    const __m128i a1 = _mm_adds_epi16(s16, s25), a2 = _mm_subs_epi16(s16, s25);
    const __m128i b0 = _mm_adds_epi16(d16, d25), b1 = _mm_subs_epi16(d16, d25);
    const __m128i p = MulRound(b0, k.c4, d07), s = MulRound(b0, k.nc4, d07);
    const __m128i r = MulRound(b1, k.c4, d34), q = MulRound(b1, k.nc4, d34);
    x[0] = _mm_adds_epi16(a0, a1);
    x[4] = _mm_subs_epi16(a0, a1);
    x[2] = MulRound(a2, k.t2, a3);
    // MulRound can only add its third argument, so the product is formed with zero and the other
    // term is subtracted afterwards; x[7] does the same.
    x[6] = _mm_subs_epi16(MulRound(a3, k.t2, z), a2);
    x[1] = MulRound(r, k.t1, p);
    x[7] = _mm_subs_epi16(MulRound(p, k.t1, z), r);
    x[3] = MulRound(q, k.nt3, s);
    x[5] = MulRound(s, k.t3, q);
}

// The same arithmetic on two blocks at once, one in each 128-bit half: every
// instruction below works within the halves.
inline __m256i MulRound(__m256i a, __m256i c, __m256i b) {
    return _mm256_adds_epi16(_mm256_mulhrs_epi16(a, c), b);
}

// Unpacking and packing both stay within the 128-bit halves, so the pack undoes the interleaving
// and every result returns to the lane of its input.
inline __m256i MulHigh(__m256i a, __m256i s, __m256i b) {
    const __m256i lo = _mm256_mullo_epi16(a, s), hi = _mm256_mulhi_epi16(a, s);
    const __m256i p0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(lo, hi), 15);
    const __m256i p1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(lo, hi), 15);
    return _mm256_adds_epi16(_mm256_packs_epi32(p0, p1), b);
}

// Transposes two separate 8x8 blocks, one per half. No step crosses the halves, so the blocks
// never mix.
inline void Transpose8x8(__m256i m[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(m[0], m[1]), a1 = _mm256_unpackhi_epi16(m[0], m[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(m[2], m[3]), a3 = _mm256_unpackhi_epi16(m[2], m[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(m[4], m[5]), a5 = _mm256_unpackhi_epi16(m[4], m[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(m[6], m[7]), a7 = _mm256_unpackhi_epi16(m[6], m[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    m[0] = _mm256_unpacklo_epi64(b0, b4);
    m[1] = _mm256_unpackhi_epi64(b0, b4);
    m[2] = _mm256_unpacklo_epi64(b1, b5);
    m[3] = _mm256_unpackhi_epi64(b1, b5);
    m[4] = _mm256_unpacklo_epi64(b2, b6);
    m[5] = _mm256_unpackhi_epi64(b2, b6);
    m[6] = _mm256_unpacklo_epi64(b3, b7);
    m[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Takes the same array in the same order as Multipliers, so one table serves the single and the
// paired transform.
struct WideMultipliers {
    __m256i c4, t2, t1, t3, nc4, nt3;
    explicit WideMultipliers(const int16_t* k)
        : c4(_mm256_set1_epi16(k[0])), t2(_mm256_set1_epi16(k[1])), t1(_mm256_set1_epi16(k[2])),
          t3(_mm256_set1_epi16(k[3])), nc4(_mm256_set1_epi16(k[4])), nt3(_mm256_set1_epi16(k[5])) {}
};

// Has to match the 128-bit ForwardPass step by step, including where it rounds and saturates;
// otherwise a block's coefficients would depend on whether it was transformed alone or in a pair.
inline void ForwardPass(__m256i x[8], const WideMultipliers& k) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i s07 = _mm256_adds_epi16(x[0], x[7]), d07 = _mm256_subs_epi16(x[0], x[7]);
    const __m256i s16 = _mm256_adds_epi16(x[1], x[6]), d16 = _mm256_subs_epi16(x[1], x[6]);
    const __m256i s25 = _mm256_adds_epi16(x[2], x[5]), d25 = _mm256_subs_epi16(x[2], x[5]);
    const __m256i s34 = _mm256_adds_epi16(x[3], x[4]), d34 = _mm256_subs_epi16(x[3], x[4]);
    const __m256i a0 = _mm256_adds_epi16(s07, s34), a3 = _mm256_subs_epi16(s07, s34);
    const __m256i a1 = _mm256_adds_epi16(s16, s25), a2 = _mm256_subs_epi16(s16, s25);
    const __m256i b0 = _mm256_adds_epi16(d16, d25), b1 = _mm256_subs_epi16(d16, d25);
    const __m256i p = MulRound(b0, k.c4, d07), s = MulRound(b0, k.nc4, d07);
    const __m256i r = MulRound(b1, k.c4, d34), q = MulRound(b1, k.nc4, d34);
    x[0] = _mm256_adds_epi16(a0, a1);
    x[4] = _mm256_subs_epi16(a0, a1);
    x[2] = MulRound(a2, k.t2, a3);
    x[6] = _mm256_subs_epi16(MulRound(a3, k.t2, z), a2);
    x[1] = MulRound(r, k.t1, p);
    x[7] = _mm256_subs_epi16(MulRound(p, k.t1, z), r);
    x[3] = MulRound(q, k.nt3, s);
    x[5] = MulRound(s, k.t3, q);
}

// The untyped pointer lets signed coefficients and unsigned tables share one load, with no
// alignment required.
inline __m256i Load16(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store16(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// sat(((a * c + 16384) >> 15)) lane by lane, as quant_sse2.cpp's, for any a and c:
// one rounded multiply: it differs only where it wraps, at
// -32768 * -32768, the one product that gives -32768, which is set to 32767.
inline __m256i MulRoundExact16(__m256i a, __m256i c) {
    // The compare yields all ones just in the lanes that hold -32768, and 0x8000 ^ 0xFFFF =
    // 0x7FFF; the other lanes are XORed with 0.
    const __m256i r = _mm256_mulhrs_epi16(a, c);
    return _mm256_xor_si256(r, _mm256_cmpeq_epi16(r, _mm256_set1_epi16(-32768)));
}

// Magnitude with the sign of c; zero where c is zero.
inline __m256i ApplySign16(__m256i magnitude, __m256i c) {
    // m is 0 or -1, and (v ^ m) - m negates where it is -1: magnitude 5 with c = -3 gives -6 + 1 =
    // -5. The zero test is needed because rounding terms can give a zero coefficient a nonzero
    // magnitude.
    const __m256i m = _mm256_srai_epi16(c, 15);
    const __m256i v = _mm256_sub_epi16(_mm256_xor_si256(magnitude, m), m);
    return _mm256_andnot_si256(_mm256_cmpeq_epi16(c, _mm256_setzero_si256()), v);
}

// The MPEG-2 reconstruction of quant_sse2.cpp's Dequantize, 16 at a time.
void Dequantize16(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale, bool intra,
                  int dcPrecision) {
    const __m256i z = _mm256_setzero_si256(), q = _mm256_set1_epi16(static_cast<int16_t>(scale));
    // Intra is |level| * weight * scale >> 4, non-intra is (2 * |level| + 1) * weight * scale >>
    // 5. With level 3, weight 16 and scale 4, intra gives 192 >> 4 = 12 and non-intra 448 >> 5 =
    // 14.
    const int shift = intra ? 4 : 5;
    __m256i parity = z;
    for (int i = 0; i < 64; i += 16) {
        const __m256i l = Load16(levels + i), w = Load16(weights + i);
        // |level| unsigned (|-32768| is 0x8000); the non-intra 2P + weight *
        // scale in 32 bits: exact for every 16-bit level.
        const __m256i mag = _mm256_max_epi16(l, _mm256_sub_epi16(z, l));
        // Only the low 16 bits are kept, so weight * scale must stay below 65536. From here on the
        // product is treated as unsigned.
        const __m256i ws = _mm256_mullo_epi16(w, q);
        const __m256i lo = _mm256_mullo_epi16(mag, ws), hi = _mm256_mulhi_epu16(mag, ws);
        __m256i p0 = _mm256_unpacklo_epi16(lo, hi), p1 = _mm256_unpackhi_epi16(lo, hi);
        // The weight products are widened with the same low and high interleave as p0 and p1, so
        // each is added to its own coefficient.
        if (!intra) {
            p0 = _mm256_add_epi32(_mm256_add_epi32(p0, p0), _mm256_unpacklo_epi16(ws, z));
            p1 = _mm256_add_epi32(_mm256_add_epi32(p1, p1), _mm256_unpackhi_epi16(ws, z));
        }
        const __m256i m0 = _mm256_srli_epi32(p0, shift);
        const __m256i m1 = _mm256_srli_epi32(p1, shift);
        // The pack saturates to 32767 before the limit is applied, so a huge product cannot wrap.
        // A magnitude of 2048 is let through because -2048 is legal; the next line lowers +2048 to
        // 2047.
        const __m256i m = _mm256_min_epi16(_mm256_packs_epi32(m0, m1), _mm256_set1_epi16(2048));
        // A zero level has a nonzero non-intra magnitude, such as 64 >> 5 = 2, which ApplySign16
        // turns back into 0.
        const __m256i v = _mm256_min_epi16(ApplySign16(m, l), _mm256_set1_epi16(2047));
        Store16(out + i, v);
        // Bit 0 of the XOR of all values equals bit 0 of their sum, so no real sum is needed.
        parity = _mm256_xor_si256(parity, v);
    }
    if (intra) {
        // (No library templates here: an instance built with AVX2 could be the one linked.)
        const int dc = levels[0] * (1 << (3 - dcPrecision));
        // The intra DC ignores weight and scale and is multiplied by 8, 4, 2 or 1 for dcPrecision
        // 0 to 3: level 100 at precision 1 becomes 400. levels[0] is read after the loop has
        // stored its results, so levels and out must be different blocks.
        out[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
        // The DC replaced: the parity is taken again over the stored values.
        parity = z;
        for (int i = 0; i < 64; i += 16) parity = _mm256_xor_si256(parity, Load16(out + i));
    }
    // Folds sixteen lanes to one by XORing the upper half onto the lower four times.
    __m128i x = _mm_xor_si128(_mm256_castsi256_si128(parity), _mm256_extracti128_si256(parity, 1));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
    // MPEG-2 mismatch control: the sum of the coefficients must be odd, so an even sum flips the
    // lowest bit of the last one. A 0 becomes 1 and 2047 becomes 2046, so the value stays within
    // -2048 to 2047.
    if ((_mm_cvtsi128_si32(x) & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

}  // namespace

// Divides 16 * |c| by the weight and then by the scale, rounding down both times. Each quotient is
// estimated with a rounded reciprocal and lowered by one if multiplying back overshoots. For c =
// -50, weight 16 and scale 4, with reciprocals 2048 and 8192: t = 800 and y = 50; the second
// estimate is 13, but 13 * 4 = 52 exceeds 50, so the level is -12.
void quant_nonintra_8x8_avx2(const int16_t* in, int16_t* out, const uint16_t* weights,
                             const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i q = _mm256_set1_epi16(static_cast<int16_t>(q15Reciprocal));
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(scale));
    for (int i = 0; i < 64; i += 16) {
        const __m256i c = Load16(in + i), w = Load16(weights + i), rn = Load16(reciprocals + i);
        // This shift does not saturate, so |c| may be at most 2047, for which t is 32752.
        const __m256i t = _mm256_slli_epi16(_mm256_max_epi16(c, _mm256_sub_epi16(z, c)), 4);
        const __m256i y0 = MulRoundExact16(t, rn);
        // A true compare is -1 in its lane, so adding the mask subtracts one exactly where the
        // estimate was too high.
        const __m256i y = _mm256_add_epi16(y0, _mm256_cmpgt_epi16(_mm256_mullo_epi16(y0, w), t));
        const __m256i e = MulRoundExact16(y, q);
        const __m256i level = _mm256_add_epi16(e, _mm256_cmpgt_epi16(_mm256_mullo_epi16(e, s), y));
        Store16(out + i, ApplySign16(level, c));
    }
}

// quant_intra_8x8_sse2, 16 coefficients at a time.
void quant_intra_8x8_avx2(const int16_t* in, int16_t* out, const uint16_t* weights, const uint16_t* reciprocals,
                          uint16_t scaleReciprocal, uint16_t rounding, int scale) {
    // Signed compares are the ones at hand, so flipping the top bit of both sides gives the
    // unsigned order; without it 40000 would count as -25536 and rank below 30000.
    const __m256i z = _mm256_setzero_si256(), bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i o = _mm256_set1_epi16(static_cast<int16_t>(rounding));
    const __m256i r = _mm256_set1_epi16(static_cast<int16_t>(scaleReciprocal));
    // Works in half steps: y is 32 * |c| / weight rounded to nearest, hence the division by twice
    // the scale. For c = 100, weight 16, scale 4, rounding 6 and reciprocals of 4096: t = 1604,
    // the estimate 201 fails as 3216 > 3208, so y = 200; u = 206, the estimate 26 fails as 208 >
    // 206, and the level is 25.
    const __m256i twoS = _mm256_set1_epi16(static_cast<int16_t>(2 * scale));
    for (int i = 0; i < 64; i += 16) {
        const __m256i c = Load16(in + i), w = Load16(weights + i), rw = Load16(reciprocals + i);
        // 16 |c| + w / 4, saturated.
        __m256i t = _mm256_max_epi16(c, _mm256_subs_epi16(z, c));
        // Four saturating doublings replace a shift by 4, which would wrap: 3000 goes to 6000,
        // 12000, 24000 and then 32767. The negation before them saturates too, so -32768 counts as
        // 32767.
        t = _mm256_adds_epi16(t, t);
        t = _mm256_adds_epi16(t, t);
        t = _mm256_adds_epi16(t, t);
        t = _mm256_adds_epi16(t, t);
        t = _mm256_adds_epi16(t, _mm256_srli_epi16(w, 2));
        const __m256i y0 = MulRoundExact16(t, rw);
        const __m256i check = _mm256_xor_si256(_mm256_mullo_epi16(y0, w), bias);
        // 2 * t reaches 65534, so it fits 16 bits as an unsigned value only.
        const __m256i twiceT = _mm256_xor_si256(_mm256_add_epi16(t, t), bias);
        const __m256i y = _mm256_add_epi16(y0, _mm256_cmpgt_epi16(check, twiceT));
        // The caller's rounding is added between the two divisions, so it counts in units of y,
        // where 2 * scale makes one level.
        const __m256i u = _mm256_add_epi16(y, o);
        const __m256i e = MulRoundExact16(u, r);
        const __m256i level = _mm256_add_epi16(e, _mm256_cmpgt_epi16(_mm256_mullo_epi16(e, twoS), u));
        Store16(out + i, ApplySign16(level, c));
    }
}

void dequant_intra_8x8_avx2(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale,
                            int dcPrecision) {
    Dequantize16(levels, out, weights, scale, true, dcPrecision);
}

// The DC precision is unused when intra is false, so any value would do.
void dequant_nonintra_8x8_avx2(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale) {
    Dequantize16(levels, out, weights, scale, false, 0);
}

// Transforms one block given as eight row pointers. The first pass runs down the columns; after
// the transpose the second runs along the rows and its result is not transposed back. Hence out[8
// * h + v] holds horizontal frequency h and vertical frequency v, and the scale table must have
// that same layout.
void fdct_8x8_avx2(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                   const uint16_t* scale) {
    const Multipliers k(multipliers);
    __m128i x[8];
    // Samples are doubled for one more bit of precision. A flat block of 255 then reaches 64 * 510
    // = 32640 in the DC, just inside 16 bits, so a larger shift would saturate.
    for (int i = 0; i < 8; ++i)
        x[i] = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i])), 1);
    ForwardPass(x, k);
    Transpose8x8(x);
    ForwardPass(x, k);
    // Adding 4 before the shift by 3 rounds to nearest: a scaled value of 500 becomes 504 >> 3 =
    // 63.
    const __m128i four = _mm_set1_epi16(4);
    for (int h = 0; h < 8; ++h) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * h), _mm_srai_epi16(MulHigh(x[h], s, four), 3));
    }
}

// Rows 0 to 7 belong to the first block and 8 to 15 to the second; out receives 128 coefficients,
// the second block from index 64. Each block has the layout that fdct_8x8_avx2 gives.
void fdct_8x8_pair_avx2(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                        const uint16_t* scale) {
    const WideMultipliers k(multipliers);
    __m256i x[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i]));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[8 + i]));
        x[i] = _mm256_slli_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1), 1);
    }
    ForwardPass(x, k);
    Transpose8x8(x);
    ForwardPass(x, k);
    const __m256i four = _mm256_set1_epi16(4);
    for (int h = 0; h < 8; ++h) {
        // Both blocks use the same scale values, so one group of eight is copied into both halves.
        const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * h)));
        const __m256i c = _mm256_srai_epi16(MulHigh(x[h], s, four), 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * h), _mm256_castsi256_si128(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * h), _mm256_extracti128_si256(c, 1));
    }
}

// out[i] is the SAD of the 4x4 block against the reference shifted right by i samples, at most 16
// * 255 = 4080.
void sad_4x4x8_avx2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[8]) {
    // Per line one multiple-SAD instruction: the four current samples against
    // the eight windows of the line's 11 reference samples (read as samples
    // 0-7 and 3-10, so nothing past them), 16-bit sums.
    __m128i sum = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j) {
        const uint8_t* r = ref + j * refStride;
        int32_t block;
        std::memcpy(&block, cur + j * curStride, 4);
        // The second load, moved up three bytes, puts samples 3 to 10 at bytes 3 to 10. Bytes 3 to
        // 7 are then present in both operands with equal values, so the OR leaves them unchanged.
        const __m128i line = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)),
                                          _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 3)), 3));
        sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(line, _mm_cvtsi32_si128(block), 0));
    }
    const __m128i z = _mm_setzero_si128();
    // Interleaving with zero widens the 16-bit sums to 32 bits in position order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(sum, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(sum, z));
}

// The slots in lanes: the eight SADs of a group as in sad_4x4x8_avx2, the
// costs in 32 bits (a SAD is at most 4080 and a distance within the plane,
// so they stay far below 2^31 and compare signed), strictly cheaper taken.
void sad_4x4_slots_avx2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride,
                        int x0, int groups, int y0, int y1, int px, int py, SlotBests* best) {
    // The block is the same for every candidate, so its four lines are loaded once, outside the
    // search.
    __m128i blockLine[4];
    for (int j = 0; j < 4; ++j) {
        int32_t block;
        std::memcpy(&block, cur + j * curStride, 4);
        blockLine[j] = _mm_cvtsi32_si128(block);
    }
    // The search continues from the bests passed in, so the caller must set the costs beforehand.
    // They live in registers during the loops and are written back at the end, unchanged if
    // nothing was cheaper.
    __m256i cost = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(best->cost));
    __m256i bx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(best->x));
    __m256i by = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(best->y));
    const __m256i slots = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), eight = _mm256_set1_epi32(8);
    const __m256i predictorX = _mm256_set1_epi32(px);
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* line = window + y * windowStride;
        const __m256i yy = _mm256_set1_epi32(y), dy = _mm256_set1_epi32(std::abs(y - py));
        // Lane s stands for x0 + s and moves on by 8 per group, so slot s collects the best of
        // every eighth column.
        __m256i x = _mm256_add_epi32(_mm256_set1_epi32(x0), slots);
        for (int g = 0; g < groups; ++g) {
            // Each group reads 11 samples on four lines, so the window must be readable through
            // line y1 + 3 and column x0 + 8 * groups + 2.
            const uint8_t* r = line + x0 + 8 * g;
            __m128i sum = _mm_setzero_si128();
            for (int j = 0; j < 4; ++j) {
                const uint8_t* l = r + j * windowStride;
                const __m128i samples =
                    _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l)),
                                 _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + 3)), 3));
                sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(samples, blockLine[j], 0));
            }
            const __m256i sad = _mm256_cvtepu16_epi32(sum);
            const __m256i distance = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(x, predictorX)), dy);
            // The cost is the SAD plus a quarter of SAD times distance, rounded down: a SAD of 100
            // at distance 5 costs 100 + 125 = 225. A SAD of 0 costs 0 at any distance.
            const __m256i c = _mm256_add_epi32(sad, _mm256_srli_epi32(_mm256_mullo_epi32(sad, distance), 2));
            // On a tie the earlier candidate stays, in order of rising y and then x, as in the
            // SSE2 version.
            const __m256i better = _mm256_cmpgt_epi32(cost, c);
            cost = _mm256_blendv_epi8(cost, c, better);
            bx = _mm256_blendv_epi8(bx, x, better);
            by = _mm256_blendv_epi8(by, yy, better);
            x = _mm256_add_epi32(x, eight);
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(best->cost), cost);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(best->x), bx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(best->y), by);
}

// Per block line two multiple-SAD instructions give four quarter lines
// against eight offsets each: the low lanes take quarters 0 and 2, the high
// lanes quarters 1 and 3 (four samples further on in the window). Sixteen
// lines of at most 4 x 255 a quarter and two quarters a lane fit 16 bits; the
// lanes' sums for offsets 0-4 are the five positions of the row of the grid.
void sad_16_grid5_avx2(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]) {
    auto broadcast = [](const uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    // Row j of the grid starts j lines down the window, so 20 lines are touched, with 24 samples
    // read from each. The block's own lines lie 16 bytes apart.
    for (int j = 0; j < 5; ++j) {
        __m256i first = _mm256_setzero_si256(), second = _mm256_setzero_si256();
        for (int r = 0; r < 16; ++r) {
            // The instruction works on each lane separately, so both lanes need a full copy of the
            // sixteen samples to pick their quarters from.
            const __m256i b = broadcast(block + 16 * r);
            const uint8_t* w = window + (j + r) * windowPitch;
            // Low lane: quarter 0 at window offset 0; high lane: quarter 1 at offset 4.
            first = _mm256_add_epi16(first, _mm256_mpsadbw_epu8(broadcast(w), b, 0 | (1 << 3) | (1 << 5)));
            // From window sample 8: quarter 2 at offset 0, quarter 3 at offset 4.
            second = _mm256_add_epi16(second, _mm256_mpsadbw_epu8(broadcast(w + 8), b, 2 | (3 << 3) | (1 << 5)));
        }
        const __m256i both = _mm256_add_epi16(first, second);
        // Adding the lanes joins all four quarters. The total is at most 256 * 255 = 65280, which
        // still fits an unsigned 16-bit lane.
        const __m128i sums = _mm_add_epi16(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
        // Lanes 5 to 7 hold sums for offsets outside the grid and are dropped.
        for (int i = 0; i < 5; ++i) out[5 * j + i] = lanes[i];
    }
}

}  // namespace M2V
