#pragma once
// The hierarchical motion search: every macroblock is matched as a 4x4 block
// of the quarter-resolution planes over the whole search range, then the
// coarse match, scaled by 4, is refined at full resolution to half a sample.
// Each call works on the band of macroblock rows r0 .. r0 + n - 1 and writes
// only that band's results.

#include <cstdint>

#include "encoder/motion/MotionRecords.h"

namespace M2V {

// Coarse frame search of one band; ranges in coarse samples. The planes are
// the decimation job's, with rows of DecimatedStride(16C) bytes; out is a
// CoarseVectorField (rows of CoarseVectorPitch(C) entries).
void CoarseFrameSearch(int r0, int n, const uint8_t* current, const uint8_t* reference, int rangeX,
                       int rangeY, int coarseHeight, CoarseVector* out, int macroblocksPerRow);

// Coarse field search of one band: fieldRangeY in coarse field rows,
// fieldHeight the coarse rows of one field (H / 8). With bothParities the
// cross-parity entries [1] and [2] are searched too.
void CoarseFieldSearch(int r0, int n, const uint8_t* current, const uint8_t* reference, int rangeX,
                       int fieldRangeY, int fieldHeight, bool bothParities, CoarseFieldVectors* out,
                       int macroblocksPerRow);

// Whole-sample 5x5 refinement around the coarse match and the half-sample
// step, for one macroblock against one reference: the result is an absolute
// half-sample position and its 16x16 SAD.
struct FrameRefinement {
    uint16_t x, y;
    uint32_t cost;
};
FrameRefinement RefineFrameVector(const uint8_t* currentLuma, const uint8_t* referenceLuma, int width,
                                  int height, int column, int row, CoarseVector coarse);

// The jobs' refinement steps (VEO_HME_L0_P_PIC and VEO_HME_L0_B_PIC).
void RefineFrameVectorsP(const MotionJobArgs& args);
void RefineFrameVectorsB(const MotionJobArgs& args);

// Full-resolution field refinement of one band against one reference:
// same-parity only, or (Cross) also the opposite parity for macroblocks
// whose same-parity match is poor.
void RefineFieldVectors(int r0, int n, const uint8_t* currentLuma, const uint8_t* referenceLuma,
                        const CoarseFieldVectors* coarse, FieldSearchResult* out, int height, int width);
void RefineFieldVectorsCross(int r0, int n, const uint8_t* currentLuma, const uint8_t* referenceLuma,
                             const CoarseFieldVectors* coarse, FieldSearchResult* out, int height,
                             int width);

// The field jobs (VEO_HME_L0_P_FIELD, VEO_HME_L0_B_FIELD): refinement and
// the merge of the field results into the motion records.
void RefineFieldVectorsP(const MotionJobArgs& args);
void RefineFieldVectorsB(const MotionJobArgs& args);

}  // namespace M2V
