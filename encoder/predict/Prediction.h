#pragma once
// Motion-compensated prediction from reconstructed pictures in the strip
// layout, prediction errors, and the spatial activity measure.
//
// Strip layout: luminance sample (x, y) is at byte (x >> 4) * 16 * stride +
// 16 * y + (x & 15), stride being the lines per strip (16 * macroblock rows);
// chrominance line y holds Cb and Cr interleaved, Cb sample x at byte 2x of
// the chrominance strips (8 * rows lines each), Cr one byte after it.

#include <cstdint>

#include "encoder/PictureRecords.h"

namespace M2V {

struct PredictionSource {
    const uint8_t* luma;
    const uint8_t* chroma;
};

// Vectors in half samples relative to the macroblock at (x, y). Frame mode
// writes 16 lines of 16 bytes; field mode (vertical component in frame
// units, halved) writes 8 lines at out, out + 32, ..., so a second call at
// out + 16 completes a field-predicted macroblock. base is the address of
// sample (refX, refY); in field mode it also selects the field.
void PredictLuma(int x, int y, int dx, int dy, const uint8_t* base, uint8_t* out, int refX, int refY,
                 int field, int stride);
// Luminance and both chrominance components: 16 lines, then 8 lines of 8 Cb
// and 8 Cr bytes.
void PredictMacroblock(int x, int y, int dx, int dy, const PredictionSource& source, uint8_t* out,
                       int refX, int refY, int field, int stride);
void ClearLumaPrediction(uint8_t* out);

// Four 16-bit blocks of source - prediction (16x16 each, contiguous).
void LumaResidual(const uint8_t* source, const uint8_t* prediction, int16_t* out);
// Six blocks; the source chrominance is 8 interleaved lines; peak = max |residual|.
void MacroblockResidual(const uint8_t* sourceLuma, const uint8_t* sourceChroma,
                        const uint8_t* prediction, int16_t* out, uint16_t* peak);
uint32_t Sad256(const uint8_t* a, const uint8_t* b);

// TM5 activity and the frame/field DCT choice of 16 luminance lines; the four
// picture accumulators receive the sums of column groups 0-3, 4-7, 8-11, 12-15.
uint32_t MacroblockActivity(const uint8_t* luma, uint32_t sums[4], ActivityRecord& record,
                            int stride, bool frameOnly);

// Copies the macroblock at (x, y) (and rows - 1 more to its right) out of
// the strips: count luminance lines and count / 2 chrominance lines each.
// Modes 0 to 2 copy; other modes only announce the access.
void GatherMacroblock(int mode, int x, int y, int count, int rows, const uint8_t* lumaStrips,
                      const uint8_t* chromaStrips, uint8_t* lumaOut, uint8_t* chromaOut, int stride);

}  // namespace M2V
