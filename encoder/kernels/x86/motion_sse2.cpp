#include <emmintrin.h>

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

inline uint32_t Total(__m128i sums) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Four lines of four samples as one vector.
inline __m128i Block4x4(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
}

// Seven samples of a line (never the eighth, which may lie past the plane).
inline __m128i Load7(const uint8_t* p) {
    alignas(8) uint8_t v[8] = {};
    std::memcpy(v, p, 7);
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
}

}  // namespace

uint32_t sad_strip_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref,
                           ptrdiff_t refPitch, int offset, ptrdiff_t stripBytes, const uint8_t* rows,
                           int rowCount) {
    __m128i sum = _mm_setzero_si128();
    if (offset == 0) {
        for (int r = 0; r < rowCount; ++r)
            sum = _mm_add_epi64(sum, _mm_sad_epu8(Load(cur + rows[r] * curPitch), Load(ref + rows[r] * refPitch)));
        return Total(sum);
    }
    const __m128i mask = Load(kLaneMask + offset);
    const ptrdiff_t next = stripBytes + offset - 16;
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* line = ref + rows[r] * refPitch;
        const __m128i v = _mm_or_si128(_mm_and_si128(mask, Load(line + offset)),
                                       _mm_andnot_si128(mask, Load(line + next)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(Load(cur + rows[r] * curPitch), v));
    }
    return Total(sum);
}

uint32_t sad_hpel_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                          ptrdiff_t windowPitch, int fx, int fy, int rowCount) {
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* w = window + r * windowPitch;
        __m128i v = Load(w);
        if (fx && fy) {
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
    const __m128i c = Block4x4(Load4(cur), Load4(cur + curStride), Load4(cur + 2 * curStride),
                               Load4(cur + 3 * curStride));
    __m128i r0 = Load7(ref), r1 = Load7(ref + refStride);
    __m128i r2 = Load7(ref + 2 * refStride), r3 = Load7(ref + 3 * refStride);
    for (int p = 0; p < 4; ++p) {
        out[p] = Total(_mm_sad_epu8(c, Block4x4(r0, r1, r2, r3)));
        r0 = _mm_srli_epi64(r0, 8);
        r1 = _mm_srli_epi64(r1, 8);
        r2 = _mm_srli_epi64(r2, 8);
        r3 = _mm_srli_epi64(r3, 8);
    }
}

void InitMotionKernelsX86(uint32_t cpuFlags, MotionKernels* table) {
    if (cpuFlags & kCpuSSE2) {
        table->sadStrip16 = sad_strip_16_sse2;
        table->sadHalfPel16 = sad_hpel_16_sse2;
        table->sad4x4 = sad_4x4_sse2;
        table->sad4x4x4 = sad_4x4x4_sse2;
    }
}

}  // namespace M2V
