#pragma once
// The B-picture motion compensation (the jobs VEO_6STEP_MC_B and, after the
// rate-distortion decision, VEO_6STEP_MC_B_RDOPT): for every macroblock of
// the band the prediction mode (intra, backward, forward or bidirectional,
// frame- or field-based) from the search costs, or the one the decision
// chose, the prediction error for the forward transform and the decision.

#include "encoder/motion/MotionRecords.h"

namespace M2V {

// Reads args.bRecords, args.activity and (with args.rateDistortion) the
// decisions; writes decisions and the six blocks of the band, and the band's
// average cost into args.record.
void CompensateBMacroblocks(const MotionJobArgs& args);

// Averages two predictions byte by byte, rounding up.
void AveragePredictions(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes);

}  // namespace M2V
