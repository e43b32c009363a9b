/*
 * Turns macroblock samples into transform coefficients and prepares those samples from 8-bit
 * pixels. The pipeline path collects row pointers for two blocks at a time and hands them to a
 * paired kernel, so frame and field coding differ only in which lines the pointers name. The still
 * path runs another kernel block by block and overwrites its input. Intra pixels have to be
 * level-shifted into block order before either path.
 */
#include "encoder/transform/ForwardTransform.h"

#include <algorithm>
#include <cstring>

#include "encoder/kernels/KernelTables.h"

namespace M2V {

namespace {

void FrameRows(const int16_t* block, const int16_t* rows[8]) {
    for (int i = 0; i < 8; ++i) rows[i] = block + 8 * i;
}

// Rows of field block b (0..3) inside the four frame luminance blocks.
void FieldRows(const int16_t* luma, int b, const int16_t* rows[8]) {
    const int16_t* upper = luma + 64 * (b & 1);      // Y0 or Y1
    const int16_t* lower = luma + 64 * (2 + (b & 1));  // Y2 or Y3
    const int parity = b >> 1;
    for (int i = 0; i < 4; ++i) {
        rows[i] = upper + 8 * (2 * i + parity);
        rows[4 + i] = lower + 8 * (2 * i + parity);
    }
}

// Blocks b and b + 1 of in (frame blocks of 64 samples) into out.
void FramePair(const int16_t* in, int16_t* out, int b, const TransformConstants& k) {
    const int16_t* rows[16];
    FrameRows(in + 64 * b, rows);
    FrameRows(in + 64 * (b + 1), rows + 8);
    ActiveKernels().dct.fdct8x8Pair(rows, out + 64 * b, k.multipliers, k.prescale);
}

}  // namespace

void ForwardDctLuma(const int16_t* in, int16_t* out, int32_t field, const TransformConstants& k) {
    if (!field) {
        FramePair(in, out, 0, k);
        FramePair(in, out, 2, k);
        return;
    }
    // The first pair holds the top field's left and right halves, the second pair the bottom
    // field's.
    for (int b = 0; b < 4; b += 2) {
        const int16_t* rows[16];
        FieldRows(in, b, rows);
        FieldRows(in, b + 1, rows + 8);
        ActiveKernels().dct.fdct8x8Pair(rows, out + 64 * b, k.multipliers, k.prescale);
    }
}

void ForwardDct6(const int16_t* in, int16_t* out, const TransformConstants& k) {
    ForwardDctLuma(in, out, 0, k);
    FramePair(in, out, 4, k);
}

void ForwardDct6Field(const int16_t* in, int16_t* out, const TransformConstants& k) {
    ForwardDctLuma(in, out, 1, k);
    // Chrominance stays in frame order even when the luminance is split by field.
    FramePair(in, out, 4, k);
}

void StillForwardDCT(int16_t* blocks, int32_t count) {
    // The single picture is coded once and kept, so its transform is held to
    // a tighter bound than the pipeline's: within 0.61 of the exact value.
    const PreciseFdct8x8Fn transform = ActiveKernels().dct.preciseFdct8x8;
    const int16_t* basis = StillDctBasis();
    alignas(16) int16_t out[64];
    for (int b = 0; b < count; ++b) {
        // The result goes to scratch first because the block is both source and destination.
        transform(blocks + 64 * b, out, basis);
        std::memcpy(blocks + 64 * b, out, sizeof out);
    }
}

void LevelShiftLuma(const uint8_t* luma, int16_t* out) {
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) {
            const int block = (line >> 3) * 2 + (x >> 3);
            out[64 * block + 8 * (line & 7) + (x & 7)] = static_cast<int16_t>(luma[16 * line + x] - 128);
        }
}

void LevelShiftMacroblock(const uint8_t* luma, const uint8_t* chroma, int16_t* out) {
    LevelShiftLuma(luma, out);
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            // Even bytes are Cb and fill block 4 (from 256); odd bytes are Cr and fill block 5
            // (from 320).
            out[256 + 8 * line + i] = static_cast<int16_t>(chroma[16 * line + 2 * i] - 128);
            out[320 + 8 * line + i] = static_cast<int16_t>(chroma[16 * line + 2 * i + 1] - 128);
        }
}

void CopyVectorsZeroing(const void* source, int32_t vectorCount, void* destination) {
    // This also keeps a negative count from turning into a huge size_t below. A count of 20 copies
    // two groups, 256 bytes, and the rest of destination keeps its content.
    if (vectorCount < 8) return;
    std::memcpy(destination, source, static_cast<size_t>(vectorCount / 8) * 128);
}

}  // namespace M2V
