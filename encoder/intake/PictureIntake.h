#pragma once
// Intake of a new source picture into the strip layout with the optional
// cross pre-filter, the per-macroblock measurements, and the decimation to
// quarter-resolution planes for the coarse motion search.

#include <cstdint>

#include "encoder/PictureRecords.h"

namespace M2V {

// Packed 4:2:2 (Cb Y0 Cr Y1) intake of one macroblock: 16 (or, in a last row
// of 8 lines, 8) luminance lines and the pair-averaged chrominance, each
// sample filtered with its four neighbours at strength a (luminance) or b
// (chrominance), 0..32. Lines a short row does not fill are zeroed.
void FilterMacroblock(int column, int row, uint8_t* lumaOut, uint8_t* chromaOut, const uint8_t* source,
                      int a, int b, int pictureHeight, int stride, int lines, int macroblocksPerRow);
// Planar 4:2:0 intake: luminance plane of the given stride, then the Cb and
// Cr planes at half the stride; chrominance interleaved Cb, Cr.
void IntakeMacroblock(int column, int row, uint8_t* lumaOut, uint8_t* chromaOut, const uint8_t* planarBase,
                      int pictureHeight, int stride, int lines);
// Activity, DCT type and mean deviation of a strip-form luminance macroblock.
uint32_t MacroblockStatistics(const uint8_t* luma, uint32_t accumulators[4], ActivityRecord& record,
                              int stride, bool frameOnly);

struct FilterJobResult {
    uint32_t accumulators[4];
    uint32_t activityTotal;
    uint32_t meanDeviationTotal;
};

struct FilterJobArgs {
    int32_t planar;
    int32_t frameDctOnly;
    int32_t mpeg1;
    int32_t macroblockRows;
    int32_t pictureHeight;
    int32_t macroblocksPerRow;
    int32_t firstRow;
    int32_t rowCount;
    int32_t inputStride;
    int32_t linesPerStrip;
    int32_t filterA;
    int32_t filterB;
    const uint8_t* frame;
    uint8_t* lumaStrips;
    uint8_t* chromaStrips;
    FilterJobResult* result;
    ActivityRecord* activity;  // one per macroblock of the picture
};

// VEO_FILTER: one band of macroblock rows.
void RunFilterJob(const FilterJobArgs& args);

struct DecimationArgs {
    const uint8_t* sourceLuma;  // strips
    uint8_t* framePlane;
    uint8_t* fieldPlane;
    int32_t linesPerStrip;
    int32_t pictureWidth;
    int32_t firstRow;
    int32_t rowCount;
};

// Line stride of the quarter-resolution planes: W / 4 rounded up to 16.
inline int32_t DecimatedStride(int32_t pictureWidth) { return (pictureWidth / 4 + 15) / 16 * 16; }

// VEO_DOWNSAMPLE: four lines of each plane per macroblock row, each sample
// the truncated mean of 4x4 samples (frame plane) or of 4 columns of four
// lines of one field (field plane: top, bottom, top, bottom).
void DecimateLuma(const DecimationArgs& args);

}  // namespace M2V
