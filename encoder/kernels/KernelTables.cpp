/*
 * Fills the kernel tables and publishes the one shared by the program. Each family gets its scalar
 * functions first and, on x86, is then handed to an initialiser that may replace entries according
 * to the CPU flags. ActiveKernels calls FillActiveKernels while the shared pointer is still null
 * and afterwards reads the pointer alone.
 */
#include "encoder/kernels/KernelTables.h"

#include "platform/flint/FLCPUFeatures.h"

#include "encoder/kernels/KernelsC.h"
#include "encoder/kernels/x86/KernelsX86.h"

namespace M2V {

uint32_t DetectCpuFlags() {
    // One detection for the whole program: the toolbox's, with its cap, so a
    // test that forces scalar code forces it here too.
    const uint32_t features = FLGetCPUFeatures();
    uint32_t flags = 0;
    if (features & kFLCPUFeatureSSE2) flags |= kCpuSSE2;
    if (features & kFLCPUFeatureAVX2) flags |= kCpuAVX2;
    return flags;
}

void InitDctKernels(uint32_t cpuFlags, DctKernels* table) {
    table->fdct8x8 = fdct_8x8_c;
    table->fdct8x8Pair = fdct_8x8_pair_c;
    table->idct8x8 = idct_8x8_c;
    table->preciseFdct8x8 = fdct_precise_8x8_c;
#if defined(__x86_64__) || defined(__i386__)
    // Has to come after the scalar assignments, which would otherwise overwrite the vector
    // kernels; entries it leaves alone stay callable.
    InitDctKernelsX86(cpuFlags, table);
#endif
}

void InitQuantKernels(uint32_t cpuFlags, QuantKernels* table) {
    table->quantIntra8x8 = quant_intra_8x8_c;
    table->quantNonIntra8x8 = quant_nonintra_8x8_c;
    table->dequantIntra8x8 = dequant_intra_8x8_c;
    table->dequantNonIntra8x8 = dequant_nonintra_8x8_c;
    table->dequantIntraMpeg1_8x8 = dequant_intra_mpeg1_8x8_c;
    table->dequantNonIntraMpeg1_8x8 = dequant_nonintra_mpeg1_8x8_c;
    table->nonzeroMask = nonzero_mask_c;
#if defined(__x86_64__) || defined(__i386__)
    InitQuantKernelsX86(cpuFlags, table);
#endif
}

void InitPixelKernels(uint32_t cpuFlags, PixelKernels* table) {
    table->sad16x16 = sad_16x16_c;
    table->halfPel16 = hpel_16_c;
    table->halfPelLines = hpel_lines_c;
    table->sub8x8 = sub_8x8_c;
    table->sums8x8 = sums_8x8_c;
#if defined(__x86_64__) || defined(__i386__)
    InitPixelKernelsX86(cpuFlags, table);
#endif
}

void InitEncoderKernels(uint32_t cpuFlags, EncoderKernels* table) {
    InitDctKernels(cpuFlags, &table->dct);
    InitQuantKernels(cpuFlags, &table->quant);
    InitPixelKernels(cpuFlags, &table->pixel);
    InitMotionKernels(cpuFlags, &table->motion);
}

// Null means not yet filled, and sends ActiveKernels to FillActiveKernels.
std::atomic<const EncoderKernels*> activeKernelTable{nullptr};

// Threads may arrive here together: the static is built once while the others wait, and all store
// the same address. The release store pairs with the acquire load in ActiveKernels, so a reader
// that sees the pointer sees a full table. A feature cap set after the first call no longer
// changes it.
const EncoderKernels& FillActiveKernels() {
    static const EncoderKernels kernels = [] {
        EncoderKernels k;
        InitEncoderKernels(DetectCpuFlags(), &k);
        return k;
    }();
    activeKernelTable.store(&kernels, std::memory_order_release);
    return kernels;
}

}  // namespace M2V
