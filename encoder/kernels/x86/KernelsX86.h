/*
 * Declares vector counterparts of the scalar kernels, with the parameter lists of the _c functions
 * of the same base name, so that one can stand in for the other. Coefficient blocks are 64
 * consecutive 16-bit values, while the row-based transforms reach their samples through an array
 * of row pointers. The Init routines take the CPU flags and the table to fill in.
 */
#pragma once
// SSE2 kernels (the x86-64 baseline), AVX2 kernels for CPUs that have it,
// and the routines that put them into the tables when the CPU flags allow.

#include "encoder/kernels/KernelTables.h"

namespace M2V {

// One routine per table, so transforms, quantisers and pixel kernels can be set up independently.
void InitDctKernelsX86(uint32_t cpuFlags, DctKernels* table);
void InitQuantKernelsX86(uint32_t cpuFlags, QuantKernels* table);
void InitPixelKernelsX86(uint32_t cpuFlags, PixelKernels* table);

// Coefficients come out with the horizontal frequency as the major index, out[8 * h + v], the
// order idct_8x8_sse2 takes them in.
void fdct_8x8_sse2(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                   const uint16_t* scale);
// The *_avx2 kernels are built with -mavx2 (kernels_avx2.cpp) and installed only
// when the CPU reports AVX2: the forward transform with SSSE3's rounded
// multiply, the quantisers 16 coefficients at a time.
void fdct_8x8_pair_sse2(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                        const uint16_t* scale);
// Two blocks in the two halves of each register.
void fdct_8x8_pair_avx2(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                        const uint16_t* scale);
void fdct_8x8_avx2(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                   const uint16_t* scale);
// Falls back to idct_8x8_wide_c when a 16-bit lane saturates, so it depends on the scalar code
// being linked in.
void idct_8x8_sse2(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                   const uint16_t* scale);
// Takes one packed block instead of row pointers, and a table of 64 basis values instead of
// multipliers and scale.
void fdct_precise_8x8_sse2(const int16_t* in, int16_t* out, const int16_t* basis);
// The scalar kernel is the reference for the results: its one-step corrections after each
// reciprocal multiplication decide the level, so a vector version has to keep them.
void quant_intra_8x8_sse2(const int16_t* in, int16_t* out, const uint16_t* weights,
                          const uint16_t* reciprocals, uint16_t scaleReciprocal, uint16_t rounding,
                          int scale);
void quant_nonintra_8x8_sse2(const int16_t* in, int16_t* out, const uint16_t* weights,
                             const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale);
uint64_t nonzero_mask_sse2(const int16_t* levels);
void quant_intra_8x8_avx2(const int16_t* in, int16_t* out, const uint16_t* weights, const uint16_t* reciprocals,
                          uint16_t scaleReciprocal, uint16_t rounding, int scale);
void quant_nonintra_8x8_avx2(const int16_t* in, int16_t* out, const uint16_t* weights,
                             const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale);
// dcPrecision runs from 0 to 3 and affects out[0] alone.
void dequant_intra_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                            int scale, int dcPrecision);
void dequant_intra_8x8_avx2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                            int scale, int dcPrecision);
void dequant_nonintra_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                               int scale);
void dequant_nonintra_8x8_avx2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                               int scale);
// The MPEG-1 pair makes coefficients odd one by one instead of adjusting the parity of the block's
// sum.
void dequant_intra_mpeg1_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                  int scale, int dcPrecision);
void dequant_nonintra_mpeg1_8x8_sse2(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                     int scale);
uint32_t sad_16x16_sse2(const uint8_t* a, const uint8_t* b);
void hpel_16_sse2(const uint8_t* line0, const uint8_t* line1, int fx, int fy, uint8_t* out);
// As in the scalar kernel, fy calls for count + 1 line pointers.
void hpel_lines_sse2(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch);
void hpel_lines_avx2(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch);
void sub_8x8_sse2(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride, int16_t* out);
uint32_t sad_16x16_avx2(const uint8_t* a, const uint8_t* b);
void sums_8x8_sse2(const uint8_t* block, ptrdiff_t stride, uint32_t* sum, uint32_t* sumOfSquares);

}  // namespace M2V
