/*
 * Fills the encoder's function tables with the x86 kernels that the CPU flags allow. Each function
 * writes the SSE2 entries first and then overwrites some of them with AVX2 ones, so an entry
 * without an AVX2 version keeps its SSE2 kernel. Entries that are not assigned keep what the
 * caller put there, and with neither flag set the whole table stays as it came.
 */
#include "encoder/kernels/x86/KernelsX86.h"

namespace M2V {

void InitDctKernelsX86(uint32_t cpuFlags, DctKernels* table) {
    if (cpuFlags & kCpuSSE2) {
        table->fdct8x8 = fdct_8x8_sse2;
        table->fdct8x8Pair = fdct_8x8_pair_sse2;
        table->idct8x8 = idct_8x8_sse2;
        table->preciseFdct8x8 = fdct_precise_8x8_sse2;
    }
    // The inverse and the precise forward transform stay on SSE2 here.
    if (cpuFlags & kCpuAVX2) {
        table->fdct8x8 = fdct_8x8_avx2;
        table->fdct8x8Pair = fdct_8x8_pair_avx2;
    }
}

void InitQuantKernelsX86(uint32_t cpuFlags, QuantKernels* table) {
    if (cpuFlags & kCpuSSE2) {
        table->quantIntra8x8 = quant_intra_8x8_sse2;
        table->quantNonIntra8x8 = quant_nonintra_8x8_sse2;
        table->dequantIntra8x8 = dequant_intra_8x8_sse2;
        table->dequantNonIntra8x8 = dequant_nonintra_8x8_sse2;
        table->dequantIntraMpeg1_8x8 = dequant_intra_mpeg1_8x8_sse2;
        table->dequantNonIntraMpeg1_8x8 = dequant_nonintra_mpeg1_8x8_sse2;
        table->nonzeroMask = nonzero_mask_sse2;
    }
    // The MPEG-1 dequantizers and the nonzero mask stay on SSE2.
    if (cpuFlags & kCpuAVX2) {
        table->quantIntra8x8 = quant_intra_8x8_avx2;
        table->quantNonIntra8x8 = quant_nonintra_8x8_avx2;
        table->dequantIntra8x8 = dequant_intra_8x8_avx2;
        table->dequantNonIntra8x8 = dequant_nonintra_8x8_avx2;
    }
}

void InitPixelKernelsX86(uint32_t cpuFlags, PixelKernels* table) {
    if (cpuFlags & kCpuSSE2) {
        table->sad16x16 = sad_16x16_sse2;
        table->halfPel16 = hpel_16_sse2;
        table->halfPelLines = hpel_lines_sse2;
        table->sub8x8 = sub_8x8_sse2;
        table->sums8x8 = sums_8x8_sse2;
    }
    // Rising order: the best version available is assigned last.
    if (cpuFlags & kCpuAVX2) {
        table->sad16x16 = sad_16x16_avx2;
        table->halfPelLines = hpel_lines_avx2;
    }
}

}  // namespace M2V
