#pragma once
// The forward 8x8 transform over a macroblock's blocks. Sample blocks hold
// their rows in order; coefficient blocks are column-major (element 8*h + v).
// Block order: Y0 top left, Y1 top right, Y2 bottom left, Y3 bottom right, Cb, Cr.

#include <cstdint>

#include "encoder/tables/EncoderTables.h"

namespace M2V {

void ForwardDct6(const int16_t* in, int16_t* out, const TransformConstants& constants);
// The luminance taken as field blocks: block 0 the top-field lines of the
// left half, 1 of the right half, 2 and 3 the bottom-field lines.
void ForwardDct6Field(const int16_t* in, int16_t* out, const TransformConstants& constants);
void ForwardDctLuma(const int16_t* in, int16_t* out, int32_t field, const TransformConstants& constants);

// Transforms count blocks in place (the single-picture path's six).
void StillForwardDCT(int16_t* blocks, int32_t count);

// Strip-layout macroblock (16 luminance lines of 16 bytes, 8 chrominance
// lines of interleaved Cb/Cr) into six level-shifted sample blocks.
void LevelShiftMacroblock(const uint8_t* luma, const uint8_t* chroma, int16_t* out);
// The four luminance blocks alone.
void LevelShiftLuma(const uint8_t* luma, int16_t* out);

// Copies whole groups of eight 16-byte vectors (a remainder is not copied).
void CopyVectorsZeroing(const void* source, int32_t vectorCount, void* destination);

}  // namespace M2V
