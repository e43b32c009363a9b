#pragma once
// The rate-distortion mode decision (the jobs VEO_I_RD_MODE, VEO_P_RD_MODE
// and VEO_B_RD_MODE): for every macroblock of the band it tries each allowed
// prediction mode, DCT type and quantiser on the four luminance blocks,
// estimates bits R and transform-domain squared error D, and keeps the
// combination of least J = lambda R + D in the macroblock's decision, which
// the motion compensation and the forward transform then follow.

#include <cstdint>

#include "encoder/KernelIds.h"
#include "encoder/motion/MotionRecords.h"
#include "encoder/tables/EncoderTables.h"
#include "encoder/vlc/CoefficientMap.h"

namespace M2V {

// The argument block of one worker's decision job.
struct ModeDecisionArgs {
    int32_t mpeg1 = 0;
    int32_t frameDctOnly = 0;      // progressive pictures: frame DCT only
    int32_t mbRows = 0;
    int32_t mbPerRow = 0;          // mbw
    int32_t firstRow = 0;
    int32_t rowCount = 0;
    int32_t dcPrecision = 0;       // intra_dc_precision
    int32_t nonLinear = 0;         // q_scale_type
    int32_t averageActivity = 0;   // of the picture, x 64
    int32_t quantiser = 0;         // the rate control's quantiser for the band
    int32_t alternateScan = 0;
    int32_t direction = 0;         // > 0: also try the quantiser + 2; < 0: never raise it
    int32_t capActivity = 0;
    int32_t trackQuantiser = 0;    // pass the previous macroblock's quantiser
    int32_t fixedScale = 0;        // the quantiser is the scale the coder uses for every macroblock (constant rate)
    uint32_t fCodes[4] = {};       // forward horizontal, vertical, backward horizontal, vertical
    uint8_t fieldP = 0;            // field prediction in P pictures
    uint8_t fieldB = 0;            // ... in B pictures
    uint32_t backwardOnly = 0;     // B pictures that may only predict backward

    const ReconTables* recon = nullptr;
    const TransformConstants* transform = nullptr;
    const CodingTables* coding = nullptr;
    const uint8_t* sourceLuma = nullptr;    // strips
    const ActivityRecord* activity = nullptr;
    MacroblockDecision* decisions = nullptr;
    const uint8_t* forwardLuma = nullptr;   // reconstructed reference strips
    const uint8_t* backwardLuma = nullptr;
    const PMotionRecord* pRecords = nullptr;
    const BMotionRecord* bRecords = nullptr;
    MotionJobRecord* record = nullptr;      // time stamps
};

// TM5 quantiser with activity, tracking and offset (prevQ 0: not tracking).
int32_t AdaptiveQuantiser(uint32_t activity, uint32_t averageActivity, int32_t base, bool capActivity,
                          int32_t previousQuantiser, int32_t offset, int32_t direction, bool nonLinear,
                          const CodingTables& tables);
// Sum of squared differences of four blocks, each difference modulo 2^16
// and the sum modulo 2^32.
uint32_t LumaSse(const int16_t* a, const int16_t* b);
// Bits of the luminance blocks whose pattern bit is set (8 = Y0 .. 1 = Y3);
// with a DC predictor the blocks are intra and the predictor follows them.
uint32_t EstimateCoefficientBits(const int16_t* levels, uint32_t pattern, int32_t* dcPredictor,
                                 const CoefficientMap* maps, const CodingTables& tables, const uint8_t* scanOffsets,
                                 bool mpeg1);
// Bits of one motion vector component difference.
uint32_t MotionVectorBits(int32_t delta, uint32_t fCode, const CodingTables& tables);

// Runs the decision job of a picture type (28 I, 29 P, 30 B) on the band;
// false for any other id.
bool RunModeDecisionJob(KernelId id, const ModeDecisionArgs& args);

}  // namespace M2V
