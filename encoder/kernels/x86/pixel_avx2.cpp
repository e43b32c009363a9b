// Built with -mavx2 on its own (outside the unity batches); only called when
// the CPU reports AVX2.

#include <immintrin.h>

#include <cstring>

#include "encoder/kernels/x86/KernelsX86.h"
#include "encoder/kernels/x86/MotionKernelsX86.h"

namespace M2V {

uint32_t sad_16x16_avx2(const uint8_t* a, const uint8_t* b) {
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 256; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, y));
    }
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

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
        const __m128i line = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)),
                                          _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 3)), 3));
        sum = _mm_add_epi16(sum, _mm_mpsadbw_epu8(line, _mm_cvtsi32_si128(block), 0));
    }
    const __m128i z = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(sum, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(sum, z));
}

}  // namespace M2V
