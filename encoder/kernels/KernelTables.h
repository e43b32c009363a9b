#pragma once
// Kernel tables, one struct per family, filled per CPU like this: the scalar
// references first, then whatever the CPU flags allow on top. Called with a
// zero flag set they give the pure scalar table, which is what the checker
// compares against. Tables are filled once and then only read, so all
// worker threads share them.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "encoder/kernels/MotionKernelTable.h"

namespace M2V {

enum CpuFlag : uint32_t {
    kCpuSSE2 = 1u << 0,
    kCpuAVX2 = 1u << 1,
};

// What this machine can run, as the toolbox's processor-feature query answers
// it (FLSetCPUFeatureCap(0) forces the scalar kernels everywhere).
uint32_t DetectCpuFlags();

// Forward DCT of one block: rows[i] points at sample row i (8 values); out
// receives 64 coefficients column-major (element 8 * h + v).
using Fdct8x8Fn = void (*)(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                           const uint16_t* scale);
// Forward DCT of two blocks at once: rows[0..7] are the first block's rows,
// rows[8..15] the second's; out receives the first block's 64 coefficients
// and then the second's, each as Fdct8x8Fn gives them.
using Fdct8x8PairFn = void (*)(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                               const uint16_t* scale);
// Inverse DCT of one column-major block into sample rows, clamped to [-256, 255].
using Idct8x8Fn = void (*)(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                           const uint16_t* scale);

// The single-picture forward DCT: a separable product with Q14 basis values
// (basis[8 * u + x]), one rounding per pass; in and out are 64 values, out
// column-major. in and out must not overlap.
using PreciseFdct8x8Fn = void (*)(const int16_t* in, int16_t* out, const int16_t* basis);

struct DctKernels {
    Fdct8x8Fn fdct8x8 = nullptr;
    Fdct8x8PairFn fdct8x8Pair = nullptr;
    Idct8x8Fn idct8x8 = nullptr;
    PreciseFdct8x8Fn preciseFdct8x8 = nullptr;
};

// Quantisation of 64 coefficients with reciprocal multiplies; element 0 is
// treated like the others (the callers replace the intra DC).
using QuantIntra8x8Fn = void (*)(const int16_t* in, int16_t* out, const uint16_t* weights,
                                 const uint16_t* reciprocals, uint16_t scaleReciprocal,
                                 uint16_t rounding, int scale);
using QuantNonIntra8x8Fn = void (*)(const int16_t* in, int16_t* out, const uint16_t* weights,
                                    const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale);
// Inverse quantisation with saturation and mismatch control (MPEG-2), or
// with every coefficient made odd toward zero and no mismatch control
// (MPEG-1, the same signatures).
using DequantIntra8x8Fn = void (*)(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                   int scale, int dcPrecision);
using DequantNonIntra8x8Fn = void (*)(const int16_t* levels, int16_t* out, const uint16_t* weights,
                                      int scale);

// Which of a block's 64 levels are nonzero: bit i for element i.
using NonzeroMaskFn = uint64_t (*)(const int16_t* levels);

struct QuantKernels {
    QuantIntra8x8Fn quantIntra8x8 = nullptr;
    QuantNonIntra8x8Fn quantNonIntra8x8 = nullptr;
    DequantIntra8x8Fn dequantIntra8x8 = nullptr;
    DequantNonIntra8x8Fn dequantNonIntra8x8 = nullptr;
    DequantIntra8x8Fn dequantIntraMpeg1_8x8 = nullptr;
    DequantNonIntra8x8Fn dequantNonIntraMpeg1_8x8 = nullptr;
    NonzeroMaskFn nonzeroMask = nullptr;
};

// Sum of absolute differences of two contiguous 16x16 byte blocks.
using Sad16x16Fn = uint32_t (*)(const uint8_t* a, const uint8_t* b);
// Half-sample interpolation of 16 samples: line0 and line1 hold 17 samples
// each (the one right of the last included); fx and fy are 0 or 1.
using HalfPel16Fn = void (*)(const uint8_t* line0, const uint8_t* line1, int fx, int fy,
                             uint8_t* out);
// The same for count lines (1 to 16) at once: output line j interpolates
// lines[j] and, with fy, lines[j + 1] (so count + 1 pointers are read), and
// is stored at out + j * outPitch.
using HalfPelLinesFn = void (*)(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out,
                                ptrdiff_t outPitch);
// out (8x8, row-major) = source - prediction.
using Sub8x8Fn = void (*)(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                          ptrdiff_t predictionStride, int16_t* out);
// Sum and sum of squares of an 8x8 byte block.
using Sums8x8Fn = void (*)(const uint8_t* block, ptrdiff_t stride, uint32_t* sum,
                           uint32_t* sumOfSquares);

struct PixelKernels {
    Sad16x16Fn sad16x16 = nullptr;
    HalfPel16Fn halfPel16 = nullptr;
    HalfPelLinesFn halfPelLines = nullptr;
    Sub8x8Fn sub8x8 = nullptr;
    Sums8x8Fn sums8x8 = nullptr;
};

struct EncoderKernels {
    DctKernels dct;
    QuantKernels quant;
    PixelKernels pixel;
    MotionKernels motion;
};

void InitDctKernels(uint32_t cpuFlags, DctKernels* table);
void InitQuantKernels(uint32_t cpuFlags, QuantKernels* table);
void InitPixelKernels(uint32_t cpuFlags, PixelKernels* table);
void InitEncoderKernels(uint32_t cpuFlags, EncoderKernels* table);

// The table for this machine, filled on first use: the callers ask for it
// per block, so once filled it costs one load.
extern std::atomic<const EncoderKernels*> activeKernelTable;
const EncoderKernels& FillActiveKernels();
inline const EncoderKernels& ActiveKernels() {
    const EncoderKernels* table = activeKernelTable.load(std::memory_order_acquire);
    return table ? *table : FillActiveKernels();
}

}  // namespace M2V
