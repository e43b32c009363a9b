/*
 * Declares vector counterparts of the scalar motion kernels, with matching parameter lists so that
 * they fit the same table entries.
 */
#pragma once
// SSE2 (and one AVX2) versions of the motion-search kernels and the routine
// that installs them when the CPU flags allow.

#include "encoder/kernels/MotionKernelTable.h"

namespace M2V {

// Called by InitMotionKernels after the C kernels are in the table, so it needs to write only the
// entries it replaces.
void InitMotionKernelsX86(uint32_t cpuFlags, MotionKernels* table);

// rows holds rowCount line numbers, applied to both cur and ref.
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
// Ties matter here: the scalar kernel keeps the first position in scan order, by row and then by
// x, and equal results need the same choice. best carries costs in as well as out.
void sad_4x4_slots_sse2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride,
                        int x0, int groups, int y0, int y1, int px, int py, SlotBests* best);
// block is packed at 16 bytes per row; windowPitch applies to window alone.
void sad_16_grid5_sse2(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]);
void sad_16_grid5_avx2(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]);
// Built with -mavx2 (kernels_avx2.cpp): only installed when the CPU reports AVX2.
void sad_4x4x8_avx2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                    uint32_t out[8]);
void sad_4x4_slots_avx2(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride,
                        int x0, int groups, int y0, int y1, int px, int py, SlotBests* best);

}  // namespace M2V
