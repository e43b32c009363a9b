#pragma once
// The six-step motion search: whole-sample logarithmic search at full
// resolution (two groups of four neighbours per step around a moving centre,
// the step halving every round), costs on a subset of the block's lines
// weighted by the distance from a predicted vector, then a half-sample step.

#include <cstdint>

#include "encoder/motion/MotionRecords.h"
#include "encoder/motion/StripAccess.h"

namespace M2V {

// One search: a 16x16 frame block or a 16x8 field block at (x, y) (field
// blocks in field lines), its range, first step and predictor.
struct SearchLimits {
    uint16_t rangeX = 0, rangeY = 0;
    uint16_t x = 0, y = 0;
    uint16_t maxX = 0, maxY = 0;     // largest block position: W - 16, and H - 16 or (H - 16) / 2
    StripPlane reference;            // the frame, or the field searched
    const uint8_t* current = nullptr;
    uint16_t currentPitch = 16;      // 16 for a frame block, 32 for a field block
    uint16_t firstStepX = 0, firstStepY = 0;
    int16_t predictorX = 0, predictorY = 0;  // whole samples (field lines)
};

struct SixStepContext {
    MotionThresholds thresholds;  // T0 already x 3 / 2 where the P jobs ask for it
    int steps = 6;
};

struct StepMatch {
    int x = 0, y = 0;         // whole-sample position
    uint32_t zeroSad = 0;     // subset SAD of the block's own position
    // The result's subset SAD scaled: x 2 for frame blocks and B field
    // blocks, to sixteen lines for P field blocks. The B frame job's
    // predictors read it.
    uint32_t scaledCost = 0;
};

// P pictures, frame blocks (8 of 16 lines) and field blocks (6 of 8 lines).
StepMatch SixStepSearch(const SearchLimits& limits, const SixStepContext& context);
StepMatch SixStepSearchField(const SearchLimits& limits, const SixStepContext& context);
// B pictures: the zero vector and the predicted position first, then five
// steps; a predictor of (0, 0) stands for (2, 3).
StepMatch SixStepSearchB(const SearchLimits& limits, const SixStepContext& context);
StepMatch SixStepSearchFieldB(const SearchLimits& limits, const SixStepContext& context);

// Half-sample steps that never leave the picture: all nine positions on a
// 16x16 frame block, or the three horizontal ones on a 16x8 field block.
// They return the plain SAD of the chosen position over all lines.
HalfPelMatch HalfPelRefineEdge(const SearchLimits& limits, int x, int y);
HalfPelMatch HalfPelRefineFieldEdge(const SearchLimits& limits, int x, int y);

// The jobs (VEO_6STEP_ME_P_FRAME, VEO_6STEP_ME_P_FIELD, VEO_6STEP_ME_B,
// VEO_6STEP_ME_B_FIELD). Field costs are stored as plain 16x8 SADs (a B
// direction: the sum of its two fields), as the hierarchical search stores
// them.
void SixStepFrameP(const MotionJobArgs& args);
void SixStepFieldP(const MotionJobArgs& args);
void SixStepFrameB(const MotionJobArgs& args);
void SixStepFieldB(const MotionJobArgs& args);

}  // namespace M2V
