// Built with -mavx2 on its own (outside the unity batches); only called when
// the CPU reports AVX2.

#include <immintrin.h>

#include "encoder/kernels/x86/KernelsX86.h"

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

}  // namespace M2V
