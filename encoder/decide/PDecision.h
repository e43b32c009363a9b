#pragma once
// The P-picture macroblock decision after the motion search (the job
// VEO_6STEP_MC_P): intra, frame-based or field-based forward prediction for
// every macroblock of the band (or the mode the rate-distortion decision
// chose), the prediction, the six blocks for the forward transform (the
// prediction error, or the level-shifted samples of an intra macroblock) and
// the decision record.

#include "encoder/motion/MotionRecords.h"

namespace M2V {

// Reads args.pRecords, args.activity and (with args.rateDistortion) the
// decisions; writes decisions, blocks and predictions of the band, and the
// band's average cost into args.record.
void DecidePMacroblocks(const MotionJobArgs& args);

// The decision's vector words: vectors[r][s][t] (r first or second vector,
// s forward 0 / backward 1, t horizontal 0 / vertical 1), then the field
// selects [r][s].
constexpr int VectorWord(int r, int s, int t) { return 4 * r + 2 * s + t; }
constexpr int FieldSelectWord(int r, int s) { return 8 + 2 * r + s; }

// A macroblock with this little texture is intra when no match is good (P
// and B decisions alike).
constexpr uint32_t kFlatVariance = 1023;

}  // namespace M2V
