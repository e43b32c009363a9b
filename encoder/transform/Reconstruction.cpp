/*
 * Rebuilds pixels from quantised levels the way a decoder would. Levels are dequantised into
 * coefficients, the inverse transform turns those into samples in block order, and the last step
 * either adds 128 (intra) or adds a prediction, clamping to bytes. A macroblock with no coded
 * residual skips all this and takes its prediction directly. The field or frame choice in the
 * inverse transform has to match the one made in the forward transform, or the luminance lines
 * land in the wrong places.
 */
#include "encoder/transform/Reconstruction.h"

#include <algorithm>
#include <cstring>

#include "encoder/kernels/KernelTables.h"

namespace M2V {

namespace {

// Quantisation error can push a sum outside 0..255; saturating keeps 258 at 255, where a plain
// cast would wrap it to 2.
uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void InverseBlock(const int16_t* in, int16_t* const rows[8], const ReconTables& t) {
    ActiveKernels().dct.idct8x8(in, rows, t.multipliers, t.prescale);
}

// Luminance sample (line, x) of a frame macroblock held as six blocks.
int LumaSample(const int16_t* blocks, int line, int x) {
    // Uses the same block mapping as LevelShiftLuma, so a sample is read back from where that
    // function would put it.
    return blocks[64 * ((line >> 3) * 2 + (x >> 3)) + 8 * (line & 7) + (x & 7)];
}

void IntraBlocks(const int16_t* levels, int16_t* out, int count, int32_t q, int32_t p, const ReconTables& t,
                 bool mpeg1) {
    const QuantKernels& k = ActiveKernels().quant;
    // The quantiser family is chosen once per call, and all the blocks of a macroblock go through
    // the same kernel.
    const DequantIntra8x8Fn dequantize = mpeg1 ? k.dequantIntraMpeg1_8x8 : k.dequantIntra8x8;
    for (int b = 0; b < count; ++b) dequantize(levels + 64 * b, out + 64 * b, t.intraWeights, q, p);
}

void NonIntraBlocks(const int16_t* levels, int16_t* out, int count, int32_t q, const ReconTables& t, bool mpeg1) {
    const QuantKernels& k = ActiveKernels().quant;
    const DequantNonIntra8x8Fn dequantize = mpeg1 ? k.dequantNonIntraMpeg1_8x8 : k.dequantNonIntra8x8;
    for (int b = 0; b < count; ++b) dequantize(levels + 64 * b, out + 64 * b, t.nonIntraWeights, q);
}

}  // namespace

void DequantizeIntra(const int16_t* levels, int16_t* out, int32_t q, int32_t p, const ReconTables& t,
                     bool mpeg1) {
    IntraBlocks(levels, out, 6, q, p, t, mpeg1);
}

void DequantizeNonIntra(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& t, bool mpeg1) {
    NonIntraBlocks(levels, out, 6, q, t, mpeg1);
}

void DequantizeIntraLuma(const int16_t* levels, int16_t* out, int32_t q, int32_t p, const ReconTables& t,
                         bool mpeg1) {
    IntraBlocks(levels, out, 4, q, p, t, mpeg1);
}

void DequantizeNonIntraLuma(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& t, bool mpeg1) {
    NonIntraBlocks(levels, out, 4, q, t, mpeg1);
}

void DequantizeNonIntraLumaCoded(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& t,
                                 uint32_t pattern, const int16_t* zeroBlock) {
    // There is no MPEG-1 choice here, because zeroBlock is the output of the MPEG-2 kernel.
    const DequantNonIntra8x8Fn dequantize = ActiveKernels().quant.dequantNonIntra8x8;
    for (int b = 0; b < 4; ++b) {
        // Only bits 3 to 0 are tested. Pattern 1010 in binary dequantises blocks 0 and 2 and
        // copies zeroBlock into 1 and 3. A six-block pattern, with bit 5 for block 0, has to be
        // shifted right by two first.
        if (pattern & (8u >> b)) dequantize(levels + 64 * b, out + 64 * b, t.nonIntraWeights, q);
        else std::memcpy(out + 64 * b, zeroBlock, 64 * sizeof(int16_t));
    }
}

void ZeroBlockReconstruction(int16_t* out, const ReconTables& t) {
    alignas(16) const int16_t zero[64] = {};
    // MPEG-2 mismatch control acts when the coefficient sum is even, and zero is even, so the
    // result is not all zeros. With no nonzero level to scale, the 2 passed as quantiser has no
    // influence.
    ActiveKernels().quant.dequantNonIntra8x8(zero, out, t.nonIntraWeights, 2);
}

void InverseDct6(const int16_t* in, int16_t* out, const ReconTables& t) {
    int16_t* rows[8];
    for (int b = 0; b < 6; ++b) {
        for (int i = 0; i < 8; ++i) rows[i] = out + 64 * b + 8 * i;
        InverseBlock(in + 64 * b, rows, t);
    }
}

void InverseDct6Field(const int16_t* in, int16_t* out, const ReconTables& t) {
    // Row offsets, in samples, of one field's eight lines: every second line of a block (16
    // apart), then the same lines of the block below it, which starts 128 further on.
    static constexpr int kSteps[8] = {0, 16, 32, 48, 128, 144, 160, 176};
    int16_t* rows[8];
    for (int b = 0; b < 6; ++b) {
        if (b < 4) {
            // To undo the line selection of FieldRows, the four luminance offsets have to be 0,
            // 64, 8 and 72; the 8 is one line down, where the bottom field begins.
            for (int i = 0; i < 8; ++i) rows[i] = out + t.blockOffsets[b] + kSteps[i];
        } else {
            for (int i = 0; i < 8; ++i) rows[i] = out + 64 * b + 8 * i;
        }
        InverseBlock(in + 64 * b, rows, t);
    }
}

// Adding 128 undoes the level shift made before the forward transform.
void StoreIntraMacroblock(uint8_t* out, const int16_t* in) {
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) out[16 * line + x] = ClampByte(LumaSample(in, line, x) + 128);
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            out[256 + 16 * line + 2 * i] = ClampByte(in[256 + 8 * line + i] + 128);
            out[256 + 16 * line + 2 * i + 1] = ClampByte(in[320 + 8 * line + i] + 128);
        }
}

// No 128 is added, since the prediction already holds pixel values and the residual is a signed
// difference.
void AddPrediction(uint8_t* out, const int16_t* residual, const uint8_t* prediction) {
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x)
            out[16 * line + x] = ClampByte(prediction[16 * line + x] + LumaSample(residual, line, x));
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            out[256 + 16 * line + 2 * i] =
                ClampByte(prediction[256 + 16 * line + i] + residual[256 + 8 * line + i]);
            out[256 + 16 * line + 2 * i + 1] =
                ClampByte(prediction[256 + 16 * line + 8 + i] + residual[320 + 8 * line + i]);
        }
}

void CopyPrediction(uint8_t* out, const uint8_t* prediction) {
    // Luminance has the same layout on both sides and is copied whole; chrominance has to be
    // interleaved, so one 384-byte copy would not do.
    std::copy(prediction, prediction + 256, out);
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            out[256 + 16 * line + 2 * i] = prediction[256 + 16 * line + i];
            out[256 + 16 * line + 2 * i + 1] = prediction[256 + 16 * line + 8 + i];
        }
}

}  // namespace M2V
