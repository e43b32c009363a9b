/*
 * Settles how the macroblocks of a P-picture band are coded and produces their vectors,
 * predictions and blocks. The loop picks intra, frame or field motion from the search costs, or
 * takes the mode from the decision record when the rate-distortion flag is set, and then predicts
 * and forms the residual. In that second case the record is input as well as output, and its coded
 * pattern and DCT type are left alone.
 */
#include "encoder/decide/PDecision.h"

#include <algorithm>
#include <cstring>

#include "encoder/predict/Prediction.h"
#include "encoder/transform/ForwardTransform.h"

namespace M2V {

namespace {

constexpr uint32_t kActivityKnee = 1500;
constexpr uint32_t kThresholdCeiling = 6000;

}  // namespace

void DecidePMacroblocks(const MotionJobArgs& a) {
    const int C = static_cast<int>(a.mbPerRow), H = static_cast<int>(a.height);
    const int r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    const MotionThresholds t = MotionThresholdsFor(*a.motionParams, a.quantiserScale, a.pictureFlag > 0);
    const PredictionSource past{a.pastLuma, a.pastChroma};
    // Sixteen bytes further on is the next row of the 16-byte-wide layout, which is the first row
    // of the bottom field.
    const PredictionSource pastBottom{a.pastLuma + 16, a.pastChroma + 16};
    uint64_t costSum = 0;
    alignas(16) uint8_t luma[256], chroma[128];
    for (int r = r0; r < r0 + n; ++r)
        for (int c = 0; c < C; ++c) {
            const size_t mb = static_cast<size_t>(r) * C + c;
            GatherMacroblock(0, 16 * c, 16 * r, 16, 1, a.currentLuma, a.currentChroma, luma, chroma, H);
            const ActivityRecord& act = a.activity[mb];
            const PMotionRecord& rec = a.pRecords[mb];
            MacroblockDecision& d = a.decisions[mb];

            // Busier macroblocks get a higher threshold. With t0 = 1000 and an activity of 2500,
            // theta is 1000 + 1000 / 2 = 1500, and the intra test uses half of that, 750.
            uint32_t theta = t.t0;
            if (act.activity > kActivityKnee) theta += (act.activity - kActivityKnee) >> 1;
            theta = std::min(theta, kThresholdCeiling);

            std::memset(d.vectors, 0, sizeof d.vectors);
            // With the rate-distortion decision its coded pattern and DCT type stand.
            if (!a.rateDistortion) d.coded = -1;
            const uint32_t F = rec.frameCost, Ct = rec.topCost, Cb = rec.bottomCost;
            const int32_t frameX = rec.frameX - 32 * c, frameY = rec.frameY - 32 * r;
            int32_t type, motion = 2;
            uint32_t cost;
            bool frame = true;
            if (!a.rateDistortion) {
                // Two 16x8 field SADs weighed at 1.25 against one 16x16 frame SAD.
                const uint32_t S = 5 * ((Cb >> 2) + (Ct >> 2));
                const uint32_t best = std::min(F, S);
                const uint32_t half = theta / 2;
                d.dctType = act.dctType;
                // There are two ways into intra: little texture with both motion costs above half
                // of theta, or a best cost above the mean deviation. F = 900 and S = 1000 against
                // a mean deviation of 850 gives intra at any texture.
                if ((act.peakVariance <= kFlatVariance && F > half && S > half) || best > act.meanDeviation) {
                    type = kMbIntra;
                } else if (F < S) {
                    // A zero frame vector leaves the type at 0, without the forward flag. When F
                    // equals S the field branch is taken.
                    type = (frameX || frameY) ? kMbForward : 0;
                } else {
                    type = kMbForward;
                    frame = false;
                }
            } else {
                type = d.macroblockType;
                motion = d.motionType;
                if (!(type & kMbIntra)) {
                    if (motion == 1) {
                        type |= kMbForward;
                        frame = false;
                    } else {
                        // The forward flag is derived again from the vector, so a stored forward
                        // type with a zero vector turns into 0.
                        type = (frameX || frameY) ? kMbForward : 0;
                    }
                }
            }
            if (type & kMbIntra) {
                cost = act.meanDeviation;
                if (!a.rateDistortion) motion = 2;
            } else if (frame) {
                d.vectors[VectorWord(0, 0, 0)] = frameX;
                d.vectors[VectorWord(0, 0, 1)] = frameY;
                motion = 2;
                cost = F;
            } else {
                d.vectors[VectorWord(0, 0, 0)] = rec.topX - 32 * c;
                d.vectors[VectorWord(0, 0, 1)] = rec.topY - 32 * r;
                d.vectors[VectorWord(1, 0, 0)] = rec.bottomX - 32 * c;
                d.vectors[VectorWord(1, 0, 1)] = rec.bottomY - 32 * r;
                d.vectors[FieldSelectWord(0, 0)] = rec.topReference;
                d.vectors[FieldSelectWord(1, 0)] = rec.bottomReference;
                motion = 1;
                // The plain sum is recorded; the weight of 1.25 serves the comparison and does not
                // reach the statistics.
                cost = Ct + Cb;
            }
            d.macroblockType = type;
            d.motionType = motion;
            d.activity = act.activity;
            costSum += cost;

            int16_t* blocks = a.blocks + 384 * mb;
            uint8_t* prediction = a.predictions + 384 * mb;
            if (type & kMbIntra) {
                LevelShiftMacroblock(luma, chroma, blocks);
                // An intra macroblock leaves its slot in a.predictions as it was.
                continue;
            }
            alignas(16) uint8_t predicted[384];
            if (motion == 2) {
                PredictMacroblock(16 * c, 16 * r, frameX, frameY, past, predicted, 0, 0, 0, H);
            } else {
                for (int f = 0; f < 2; ++f) {
                    // The vectors and selects are read back from the record, so they must be
                    // stored before this loop.
                    const bool bottom = d.vectors[FieldSelectWord(f, 0)] == 1;
                    PredictMacroblock(16 * c, 16 * r, d.vectors[VectorWord(f, 0, 0)], d.vectors[VectorWord(f, 0, 1)],
                                      bottom ? pastBottom : past, predicted + 16 * f, 0, 0, 1, H);
                }
            }
            uint16_t peak = 0;
            MacroblockResidual(luma, chroma, predicted, blocks, &peak);
            // Lowers the -1 set earlier to 0 when the residual peak is within the threshold, so it
            // has to follow the residual step.
            if (!a.rateDistortion && peak <= t.t3) d.coded = 0;
            std::memcpy(prediction, predicted, sizeof predicted);
        }
    if (a.record) {
        a.record->averageCost = n > 0 && C > 0 ? static_cast<int32_t>(costSum / (uint64_t(n) * C)) : 0;
        a.record->costCount = static_cast<uint32_t>(n * C);
        a.record->costTotal = costSum;
    }
}

}  // namespace M2V
