#pragma once
// SSE2 (and one AVX2) versions of the motion-search kernels and the routine
// that installs them when the CPU flags allow.

#include "encoder/kernels/MotionKernelTable.h"

namespace M2V {

void InitMotionKernelsX86(uint32_t cpuFlags, MotionKernels* table);

uint32_t sad_strip_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref,
                           ptrdiff_t refPitch, int offset, ptrdiff_t stripBytes, const uint8_t* rows,
                           int rowCount);
uint32_t sad_hpel_16_sse2(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                          ptrdiff_t windowPitch, int fx, int fy, int rowCount);
uint32_t sad_4x4_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride);
void sad_4x4x4_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[4]);
void sad_4x4x8_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[8]);
// Built with -mavx2 (kernels_avx2.cpp): only installed when the CPU reports AVX2.
void sad_4x4x8_avx2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[8]);

}  // namespace M2V
