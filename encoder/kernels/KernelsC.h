/*
 * Declares the scalar transform, quantiser and pixel kernels that KernelTables.cpp puts into the
 * tables before any vector kernel. Each signature must therefore agree with its function pointer
 * type in KernelTables.h; idct_8x8_wide_c has no table entry, being called as a fallback.
 */
#pragma once
// The scalar reference kernels; every vector kernel must match them.

#include "encoder/kernels/KernelTables.h"

namespace M2V {

void fdct_8x8_c(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                const uint16_t* scale);
void fdct_8x8_pair_c(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                     const uint16_t* scale);
// The samples go out through row pointers, so the eight rows need not be contiguous.
void idct_8x8_c(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                const uint16_t* scale);
// The inverse transform on 32-bit lanes: what idct_8x8_c and the vector
// kernels fall back to for a block whose 16-bit lanes saturate.
void idct_8x8_wide_c(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                     const uint16_t* scale);
void fdct_precise_8x8_c(const int16_t* in, int16_t* out, const int16_t* basis);
void quant_intra_8x8_c(const int16_t* in, int16_t* out, const uint16_t* weights,
                       const uint16_t* reciprocals, uint16_t scaleReciprocal, uint16_t rounding,
                       int scale);
void quant_nonintra_8x8_c(const int16_t* in, int16_t* out, const uint16_t* weights,
                          const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale);
void dequant_intra_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale,
                         int dcPrecision);
void dequant_nonintra_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights,
                            int scale);
// Shares its type with dequant_intra_8x8_c, so a caller can pick either through one pointer.
void dequant_intra_mpeg1_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale,
                               int dcPrecision);
uint64_t nonzero_mask_c(const int16_t* levels);
void dequant_nonintra_mpeg1_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                  int scale);
// The largest result is 256 * 255 = 65280, beyond a signed 16-bit lane.
uint32_t sad_16x16_c(const uint8_t* a, const uint8_t* b);
void hpel_16_c(const uint8_t* line0, const uint8_t* line1, int fx, int fy, uint8_t* out);
// With fy = 1 and count = 16 it reads 17 line pointers.
void hpel_lines_c(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch);
void sub_8x8_c(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
               ptrdiff_t predictionStride, int16_t* out);
// The sum reaches at most 64 * 255 = 16320 and the squares 64 * 65025 = 4161600, so 32 bits hold
// both.
void sums_8x8_c(const uint8_t* block, ptrdiff_t stride, uint32_t* sum, uint32_t* sumOfSquares);

}  // namespace M2V
