#pragma once

// The encoder's hot loops are also built for AVX2 and picked when the
// process starts. Every clone performs the same single-precision operations
// in the same order per value (no fused multiply-adds: the build keeps ISO
// floating-point contraction off), so the stream does not depend on the
// processor. The pick runs before the sanitizer runtimes are ready, so
// sanitized and clang builds keep the one portable form.

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define MP2ENC_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define MP2ENC_AVX2_CLONE
#endif

namespace mp2enc {

// Eight lanes of GCC's vector extension: inside an AVX2 clone one register,
// elsewhere two SSE registers (or plain code).
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int32_t __attribute__((vector_size(32)));

}  // namespace mp2enc

// For helpers on Floats8 that must be inlined into each clone, so that they
// take that clone's vectors.
#define MP2ENC_LANES_INLINE inline __attribute__((always_inline))
