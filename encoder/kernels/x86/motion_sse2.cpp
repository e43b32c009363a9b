/*
 * Computes sums of absolute differences between a current block and places in a reference, for
 * motion search with SSE2. The 16-wide functions differ in how they fetch the reference: from
 * strips, at half-sample positions or over a 5x5 grid. The 4x4 ones build on each other: the slot
 * search asks for eight neighbouring positions at a time, and those are two calls for four.
 * Callers reach the kernels through a function table, whose last step puts AVX2 versions over
 * three of the entries.
 */
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "encoder/kernels/KernelTables.h"
#include "encoder/kernels/x86/MotionKernelsX86.h"

namespace M2V {

namespace {

// Loading 16 bytes at kLaneMask + offset gives 0xFF in the lanes that come
// from the first strip and 0 in those from the next.
alignas(16) constexpr uint8_t kLaneMask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Adds the two 64-bit partial sums that the SAD instruction leaves; their low 32 bits hold the
// whole value for blocks of these sizes.
inline uint32_t Total(__m128i sums) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// The copy reads exactly four bytes at any alignment, so nothing past a block's edge is touched.
inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Four lines of four samples as one vector.
inline __m128i Block4x4(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
}

}  // namespace

// The reference lies in strips 16 samples wide and stripBytes apart, and offset, from 0 to 15, is
// where the block starts within the first. Only the lines listed in rows are compared, so the
// result covers that subset.
uint32_t sad_strip_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref,
                           ptrdiff_t refPitch, int offset, ptrdiff_t stripBytes, const uint8_t* rows,
                           int rowCount) {
    __m128i sum = _mm_setzero_si128();
    // An aligned block lies within one strip, so the next strip is not read at all.
    if (offset == 0) {
        for (int r = 0; r < rowCount; ++r)
            sum = _mm_add_epi64(sum, _mm_sad_epu8(Load(cur + rows[r] * curPitch), Load(ref + rows[r] * refPitch)));
        return Total(sum);
    }
    const __m128i mask = Load(kLaneMask + offset);
    // Chosen so that the first lane from the next strip gets that strip's first sample. With
    // offset 5, lanes 0 to 10 come from samples 5 to 15; lane 11 reads at stripBytes - 11 + 11 =
    // stripBytes.
    const ptrdiff_t next = stripBytes + offset - 16;
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* line = ref + rows[r] * refPitch;
        const __m128i v = _mm_or_si128(_mm_and_si128(mask, Load(line + offset)),
                                       _mm_andnot_si128(mask, Load(line + next)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(Load(cur + rows[r] * curPitch), v));
    }
    return Total(sum);
}

// fx needs a 17th sample on each line and fy one line more than rowCount.
uint32_t sad_hpel_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                          ptrdiff_t windowPitch, int fx, int fy, int rowCount) {
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* w = window + r * windowPitch;
        __m128i v = Load(w);
        if (fx && fy) {
            // Averaging two averages rounds up twice, so the result can exceed the exact (a + b +
            // c + d + 2) >> 2: samples 0, 0, 0 and 1 give 1 here but 0 exactly.
            v = _mm_avg_epu8(_mm_avg_epu8(v, Load(w + 1)),
                             _mm_avg_epu8(Load(w + windowPitch), Load(w + windowPitch + 1)));
        } else if (fx) {
            v = _mm_avg_epu8(v, Load(w + 1));
        } else if (fy) {
            v = _mm_avg_epu8(v, Load(w + windowPitch));
        }
        sum = _mm_add_epi64(sum, _mm_sad_epu8(Load(cur + r * curPitch), v));
    }
    return Total(sum);
}

uint32_t sad_4x4_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
    const __m128i c = Block4x4(Load4(cur), Load4(cur + curStride), Load4(cur + 2 * curStride),
                               Load4(cur + 3 * curStride));
    const __m128i r = Block4x4(Load4(ref), Load4(ref + refStride), Load4(ref + 2 * refStride),
                               Load4(ref + 3 * refStride));
    return Total(_mm_sad_epu8(c, r));
}

void sad_4x4x4_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[4]) {
    // Per line: the current four samples repeated four times against the
    // four positions side by side, as absolute differences; then the lines
    // are paired so that each half of a SAD holds one position.
    __m128i d[4];
    for (int j = 0; j < 4; ++j) {
        const uint8_t* r = ref + j * refStride;
        const __m128i c = _mm_shuffle_epi32(Load4(cur + j * curStride), 0);
        const __m128i p = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(r), Load4(r + 1)),
                                             _mm_unpacklo_epi32(Load4(r + 2), Load4(r + 3)));
        // One of the two saturating differences is always zero, so the OR is the absolute
        // difference: 10 against 14 gives 0 | 4 = 4.
        d[j] = _mm_or_si128(_mm_subs_epu8(c, p), _mm_subs_epu8(p, c));
    }
    const __m128i z = _mm_setzero_si128();
    // Pairing two lines puts position 0 in the low eight bytes and position 1 in the high eight;
    // the high interleave below does the same for positions 2 and 3.
    const __m128i first = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi32(d[0], d[1]), z),
                                        _mm_sad_epu8(_mm_unpacklo_epi32(d[2], d[3]), z));
    const __m128i second = _mm_add_epi64(_mm_sad_epu8(_mm_unpackhi_epi32(d[0], d[1]), z),
                                         _mm_sad_epu8(_mm_unpackhi_epi32(d[2], d[3]), z));
    out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(first));
    out[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(first, 8)));
    out[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(second));
    out[3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(second, 8)));
}

void sad_4x4x8_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[8]) {
    sad_4x4x4_sse2(cur, curStride, ref, refStride, out);
    sad_4x4x4_sse2(cur, curStride, ref + 4, refStride, out + 4);
}

// Slot s keeps the cheapest candidate among the columns x0 + s + 8 * g over all lines y0 to y1.
// The bests passed in are the ones to beat, so they must be set before the first call.
void sad_4x4_slots_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride,
                        int x0, int groups, int y0, int y1, int px, int py, SlotBests* best) {
    for (int y = y0; y <= y1; ++y) {
        const uint32_t dy = static_cast<uint32_t>(std::abs(y - py));
        for (int g = 0; g < groups; ++g) {
            const int x = x0 + 8 * g;
            uint32_t sad[8];
            sad_4x4x8_sse2(cur, curStride, window + y * windowStride + x, windowStride, sad);
            for (int s = 0; s < 8; ++s) {
                // The cost formula and the strict compare must stay the same as in
                // sad_4x4_slots_avx2, or the chosen vectors would depend on the CPU.
                const uint32_t cost = sad[s] + ((sad[s] * (static_cast<uint32_t>(std::abs(x + s - px)) + dy)) >> 2);
                if (cost < best->cost[s]) {
                    best->cost[s] = cost;
                    best->x[s] = x + s;
                    best->y[s] = y;
                }
            }
        }
    }
}

void sad_16_grid5_sse2(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]) {
    __m128i lines[16];
    // The block's lines are contiguous, 16 bytes apart, and are loaded once for all 25 positions.
    for (int r = 0; r < 16; ++r) lines[r] = Load(block + 16 * r);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            __m128i sum = _mm_setzero_si128();
            for (int r = 0; r < 16; ++r)
                sum = _mm_add_epi64(sum, _mm_sad_epu8(lines[r], Load(window + (j + r) * windowPitch + i)));
            // Stored row by row: j counts lines down the window and i samples to the right.
            out[5 * j + i] = Total(sum);
        }
}

void InitMotionKernelsX86(uint32_t cpuFlags, MotionKernels* table) {
    if (cpuFlags & kCpuSSE2) {
        table->sadStrip16 = sad_strip_16_sse2;
        table->sadHalfPel16 = sad_hpel_16_sse2;
        table->sad4x4 = sad_4x4_sse2;
        table->sad4x4x4 = sad_4x4x4_sse2;
        table->sad4x4x8 = sad_4x4x8_sse2;
        table->sad4x4Slots = sad_4x4_slots_sse2;
        table->sad16Grid5 = sad_16_grid5_sse2;
    }
    // Must come after the SSE2 block, which would otherwise overwrite these three entries.
    if (cpuFlags & kCpuAVX2) {
        table->sad4x4x8 = sad_4x4x8_avx2;
        table->sad4x4Slots = sad_4x4_slots_avx2;
        table->sad16Grid5 = sad_16_grid5_avx2;
    }
}

}  // namespace M2V
