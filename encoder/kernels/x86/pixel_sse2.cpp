/*
 * Computes block differences, half-sample predictions and block sums with 128-bit integer
 * instructions. The functions keep no state; a caller hands in raw sample pointers and gets the
 * result as a return value or in an output buffer. The loads and stores accept unaligned
 * addresses, so the buffers need no 16-byte alignment. Samples are widened to 16 bits where a sum
 * or difference would leave 8 bits. The 16-wide interpolators read one sample past the line for a
 * horizontal half step and one more line for a vertical one.
 */
#include <emmintrin.h>

#include "encoder/kernels/x86/KernelsX86.h"

namespace M2V {

// Both blocks are 256 contiguous samples, 16 lines at pitch 16, so there is no stride to pass.
uint32_t sad_16x16_sse2(const uint8_t* a, const uint8_t* b) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 256; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    // Each 64-bit half holds its own sum. The total is at most 256 * 255 = 65280, so the low 32
    // bits of each half are enough.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

// line1 is read only when fy is set, and the sample after the sixteenth only when fx is set.
void hpel_16_sse2(const uint8_t* line0, const uint8_t* line1, int fx, int fy, uint8_t* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line0));
    __m128i v;
    if (!fx && !fy) {
        v = a;
    } else if (fx && !fy) {
        v = _mm_avg_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line0 + 1)));
    } else if (!fx) {
        v = _mm_avg_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line1)));
    } else {
        // The four-sample average rounds once, over the whole sum. Chained _mm_avg_epu8 would
        // round twice: samples 0, 1, 0, 0 would give 1, while (1 + 2) >> 2 is 0.
        const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line0 + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line1));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line1 + 1));
        __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
        __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                                   _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
        v = _mm_packus_epi16(lo, hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

namespace {

inline __m128i LoadLine(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreLine(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// The case is chosen once for the block; with both halves each line's
// horizontal sums serve as the next line's upper pair.
void hpel_lines_sse2(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch) {
    if (!fx && !fy) {
        for (int j = 0; j < count; ++j) StoreLine(out + j * outPitch, LoadLine(lines[j]));
    } else if (!fy) {
        for (int j = 0; j < count; ++j)
            StoreLine(out + j * outPitch, _mm_avg_epu8(LoadLine(lines[j]), LoadLine(lines[j] + 1)));
    } else if (!fx) {
        // With a vertical half step lines must hold count + 1 pointers. Each line is loaded once
        // and kept as the upper line of the next output line.
        __m128i above = LoadLine(lines[0]);
        for (int j = 0; j < count; ++j) {
            const __m128i below = LoadLine(lines[j + 1]);
            StoreLine(out + j * outPitch, _mm_avg_epu8(above, below));
            above = below;
        }
    } else {
        const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        // A pair sum is at most 510, and two pairs plus the rounding 2 at most 2042, so the 16-bit
        // lanes cannot overflow.
        auto sums = [&](const uint8_t* p, __m128i& lo, __m128i& hi) {
            const __m128i a = LoadLine(p), b = LoadLine(p + 1);
            lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
            hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
        };
        __m128i lo0, hi0;
        sums(lines[0], lo0, hi0);
        for (int j = 0; j < count; ++j) {
            __m128i lo1, hi1;
            sums(lines[j + 1], lo1, hi1);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
            StoreLine(out + j * outPitch, _mm_packus_epi16(lo, hi));
            lo0 = lo1;
            hi0 = hi1;
        }
    }
}

// Writes 64 contiguous differences, source minus prediction, each from -255 to 255.
void sub_8x8_sse2(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride, int16_t* out) {
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + r * sourceStride));
        const __m128i p =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + r * predictionStride));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r),
                         _mm_sub_epi16(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(p, z)));
    }
}

void sums_8x8_sse2(const uint8_t* block, ptrdiff_t stride, uint32_t* sum, uint32_t* sumOfSquares) {
    const __m128i z = _mm_setzero_si128();
    __m128i s = z, ss = z;
    for (int r = 0; r < 8; ++r) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + r * stride));
        // A SAD against zero is the plain sum of the samples. The 64-bit load clears the upper
        // half, so the sum sits in the low lane and needs no folding at the end.
        s = _mm_add_epi64(s, _mm_sad_epu8(x, z));
        const __m128i w = _mm_unpacklo_epi8(x, z);
        // Each lane takes two squares per line; even the whole block's 64 * 65025 = 4161600 fits
        // 32 bits.
        ss = _mm_add_epi32(ss, _mm_madd_epi16(w, w));
    }
    ss = _mm_add_epi32(ss, _mm_srli_si128(ss, 8));
    ss = _mm_add_epi32(ss, _mm_srli_si128(ss, 4));
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    *sumOfSquares = static_cast<uint32_t>(_mm_cvtsi128_si32(ss));
}

}  // namespace M2V
