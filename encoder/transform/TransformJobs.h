#pragma once
// The band jobs around the transforms: forward transform of a picture's
// macroblocks for the coding jobs, and reconstruction of the reference
// pictures from the coded levels. Each job handles rows firstRow ..
// firstRow + rowCount - 1 and writes only those macroblocks.

#include <cstdint>

#include "encoder/PictureRecords.h"
#include "encoder/tables/EncoderTables.h"

namespace M2V {

struct TransformJobArgs {
    int32_t macroblockRows;
    int32_t macroblocksPerRow;
    int32_t firstRow;
    int32_t rowCount;
    uint8_t rateDistortion;           // decisions hold the DCT type and quantiser offset
    const uint8_t* lumaStrips;        // source picture (intra)
    const uint8_t* chromaStrips;
    const int16_t* predictionErrors;  // six blocks per macroblock (P, B)
    const MacroblockDecision* decisions;
    int16_t* coefficients;            // six blocks per macroblock
    MacroblockCodingInfo* codingInfo;
    const TransformConstants* constants;
    const ActivityRecord* activity;
};

void RunIntraTransformJob(const TransformJobArgs& args);      // VEO_I_ACT_DCT
void RunPredictedTransformJob(const TransformJobArgs& args);  // VEO_P_DCT and VEO_B_DCT

struct ReconJobArgs {
    int32_t mpeg1;                // MPEG-1 inverse quantisers (no mismatch control)
    int32_t macroblockRows;
    int32_t macroblocksPerRow;
    int32_t firstRow;
    int32_t rowCount;
    int32_t dcPrecision;
    const int16_t* levels;        // six blocks per macroblock
    const uint8_t* predictions;   // 384 bytes per macroblock (P)
    const ReconRecord* records;
    const ReconTables* tables;
    uint8_t* lumaStrips;          // the reconstructed picture
    uint8_t* chromaStrips;
};

void RunIntraReconJob(const ReconJobArgs& args);      // VEO_I_IQ_IDCT
void RunPredictedReconJob(const ReconJobArgs& args);  // VEO_P_IQ_IDCT

}  // namespace M2V
