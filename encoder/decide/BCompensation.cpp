/*
 * Turns the motion search results of a B-picture band into a final mode, a prediction error and a
 * decision record per macroblock. Without the rate-distortion flag the loop builds the candidate
 * predictions, compares their costs and may fall back to intra; with the flag it predicts the mode
 * already stored in the record. Both paths meet at the residual step and then overwrite the
 * record, so the stored mode has to be read before that point. The costs are summed along the way
 * and averaged for the band at the end.
 */
#include "encoder/decide/BCompensation.h"

#include <cstring>

#include "encoder/decide/PDecision.h"
#include "encoder/predict/Prediction.h"
#include "encoder/transform/ForwardTransform.h"

namespace M2V {

namespace {

// The order carries meaning: field modes start at kBackwardField, and in each group forward comes
// one after backward and bidirectional two after. The rate-distortion path relies on this when it
// computes base + 1 and base + 2, so with field motion base is 3 and the bidirectional mode is 5.
enum PredictionMode { kBackwardFrame, kForwardFrame, kBothFrame, kBackwardField, kForwardField, kBothField, kModes };

// A masked cost with all mask bits set stands for a search without a result. The caller has to
// apply the mask first, or other bits in the word would defeat the comparison.
bool Valid(uint32_t cost) { return cost != kCostBits; }

struct Vectors {
    int32_t frame[2][2];      // [s][t]: s forward 0 / backward 1
    int32_t field[2][2][2];   // [r top 0 / bottom 1][s][t]
    int32_t select[2][2];     // [r][s]
};

// Record positions are absolute and in half samples, so the macroblock's own origin, 32 per
// macroblock, is taken off. With c = 3 a forwardX of 100 becomes 4, two samples to the right. The
// field selects are copied unchanged.
Vectors RelativeVectors(const BMotionRecord& rec, int c, int r) {
    const int x = 32 * c, y = 32 * r;
    Vectors v{};
    v.frame[0][0] = rec.forwardX - x, v.frame[0][1] = rec.forwardY - y;
    v.frame[1][0] = rec.backwardX - x, v.frame[1][1] = rec.backwardY - y;
    v.field[0][0][0] = rec.forwardTopX - x, v.field[0][0][1] = rec.forwardTopY - y;
    v.field[0][1][0] = rec.backwardTopX - x, v.field[0][1][1] = rec.backwardTopY - y;
    v.field[1][0][0] = rec.forwardBottomX - x, v.field[1][0][1] = rec.forwardBottomY - y;
    v.field[1][1][0] = rec.backwardBottomX - x, v.field[1][1][1] = rec.backwardBottomY - y;
    v.select[0][0] = rec.forwardTopReference, v.select[0][1] = rec.backwardTopReference;
    v.select[1][0] = rec.forwardBottomReference, v.select[1][1] = rec.backwardBottomReference;
    return v;
}

}  // namespace

void AveragePredictions(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes) {
    // The sum is formed in int, so 255 + 255 + 1 does not wrap before the shift. Samples 1 and 2
    // average to 2.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void CompensateBMacroblocks(const MotionJobArgs& a) {
    const int C = static_cast<int>(a.mbPerRow), H = static_cast<int>(a.height);
    const int r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    const MotionThresholds t = MotionThresholdsFor(*a.motionParams, a.quantiserScale, false);
    const uint32_t intraThreshold = t.t2, skipThreshold = t.t3;
    // [s]: forward from the past anchor, backward from the future one; [1]
    // of each pair is the same anchor's bottom field.
    const PredictionSource sources[2][2] = {
        {{a.pastLuma, a.pastChroma}, {a.pastLuma + 16, a.pastChroma + 16}},
        {{a.futureLuma, a.futureChroma}, {a.futureLuma + 16, a.futureChroma + 16}}};
    uint64_t costTotal = 0;
    alignas(16) uint8_t luma[256], chroma[128];
    // One slot of 256 luma and 128 chroma bytes per mode, so the winner's prediction is still
    // there for the residual.
    alignas(16) uint8_t predictions[kModes][384];
    for (int r = r0; r < r0 + n; ++r)
        for (int c = 0; c < C; ++c) {
            const size_t mb = static_cast<size_t>(r) * C + c;
            GatherMacroblock(0, 16 * c, 16 * r, 16, 1, a.currentLuma, a.currentChroma, luma, chroma, H);
            const BMotionRecord& rec = a.bRecords[mb];
            const ActivityRecord& act = a.activity[mb];
            MacroblockDecision& d = a.decisions[mb];
            const Vectors v = RelativeVectors(rec, c, r);
            const uint32_t fwdFrame = rec.forwardFrameCost & kCostBits, bwdFrame = rec.backwardFrameCost & kCostBits;
            const uint32_t fwdField = rec.forwardFieldCost & kCostBits, bwdField = rec.backwardFieldCost & kCostBits;
            const bool rd = a.rateDistortion != 0;

            auto predictFrame = [&](int s, uint8_t* out) {
                PredictMacroblock(16 * c, 16 * r, v.frame[s][0], v.frame[s][1], sources[s][0], out, 0, 0, 0, H);
            };
            auto predictField = [&](int s, uint8_t* out) {
                // The bottom field is written one 16-byte row further on, so the two fields
                // interleave into one macroblock. Each field has its own vector and takes the
                // anchor field that its select names.
                for (int f = 0; f < 2; ++f)
                    PredictMacroblock(16 * c, 16 * r, v.field[f][s][0], v.field[f][s][1],
                                      sources[s][v.select[f][s] == 1 ? 1 : 0], out + 16 * f, 0, 0, 1, H);
            };
            // Both single predictions must already be in their slots. All 384 bytes are averaged
            // because the residual needs chroma too, while the SAD covers luma alone.
            auto bothSad = [&](PredictionMode both, PredictionMode forward, PredictionMode backward) {
                AveragePredictions(predictions[forward], predictions[backward], predictions[both], 384);
                return Sad256(predictions[both], luma);
            };

            int32_t type;
            // 2 is frame motion and 1 is field motion; intra macroblocks are stored with 2 as
            // well.
            int32_t motion = 2;
            PredictionMode mode = kBackwardFrame;
            uint32_t cost = 0;
            // A flat macroblock whose four search costs all exceed twice the threshold becomes
            // intra without any prediction being made. With a threshold of 500, a single cost of
            // 1000 is enough to go on to the full comparison.
            if (!rd && fwdField > 2 * intraThreshold && bwdField > 2 * intraThreshold &&
                fwdFrame > 2 * intraThreshold && bwdFrame > 2 * intraThreshold && act.peakVariance <= kFlatVariance) {
                type = kMbIntra;
            } else if (!rd) {
                uint32_t costs[kModes];
                const bool forward = a.backwardOnly == 0;
                // Built without a condition, since the backward frame mode is where the comparison
                // starts and the bidirectional mode needs it as input.
                predictFrame(1, predictions[kBackwardFrame]);
                costs[kBackwardFrame] = bwdFrame;
                costs[kForwardFrame] = fwdFrame;
                costs[kBothFrame] = kCostBits;
                if (Valid(fwdFrame) && forward) {
                    predictFrame(0, predictions[kForwardFrame]);
                    costs[kBothFrame] = bothSad(kBothFrame, kForwardFrame, kBackwardFrame);
                }
                // Field modes start at the no-result cost, so with fieldB off they cannot beat the
                // frame winner under the strict comparison below.
                costs[kBackwardField] = costs[kForwardField] = costs[kBothField] = kCostBits;
                if (a.fieldB) {
                    predictField(1, predictions[kBackwardField]);
                    // Field costs carry a handicap of 1/16, and of 1/8 when bidirectional. A raw
                    // cost of 1600 competes as 1700 or 1800, so a frame cost of 1650 beats both.
                    costs[kBackwardField] = bwdField + (bwdField >> 4);
                    // As in frame mode, a field direction that has no
                    // search result is never predicted from.
                    if (Valid(fwdField) && forward) {
                        predictField(0, predictions[kForwardField]);
                        costs[kForwardField] = fwdField + (fwdField >> 4);
                        const uint32_t both = bothSad(kBothField, kForwardField, kBackwardField);
                        costs[kBothField] = both + (both >> 3);
                    }
                }
                PredictionMode frameBest = kBackwardFrame, fieldBest = kBackwardField;
                // With backwardOnly set, the forward frame entry still holds its search cost
                // although nothing was predicted for it. This guard keeps such a mode from being
                // chosen.
                if (forward) {
                    if (costs[kForwardFrame] < costs[frameBest]) frameBest = kForwardFrame;
                    if (costs[kBothFrame] < costs[frameBest]) frameBest = kBothFrame;
                    if (costs[kForwardField] < costs[fieldBest]) fieldBest = kForwardField;
                    if (costs[kBothField] < costs[fieldBest]) fieldBest = kBothField;
                }
                mode = costs[fieldBest] < costs[frameBest] ? fieldBest : frameBest;
                // The weighted cost is the one tested: a raw field cost of 1600 counts as 1700 and
                // loses to a mean deviation of 1650. Equality keeps the prediction.
                if (costs[mode] > act.meanDeviation) {
                    type = kMbIntra;
                } else {
                    type = (mode == kBackwardFrame || mode == kBackwardField) ? kMbBackward
                           : (mode == kForwardFrame || mode == kForwardField) ? kMbForward
                                                                             : kMbForward | kMbBackward;
                    motion = mode >= kBackwardField ? 1 : 2;
                    // The search cost of a single direction, the SAD of a bidirectional prediction.
                    switch (mode) {
                    case kBackwardFrame: cost = bwdFrame; break;
                    case kForwardFrame: cost = fwdFrame; break;
                    case kBackwardField: cost = bwdField; break;
                    case kForwardField: cost = fwdField; break;
                    default: cost = Sad256(predictions[mode], luma); break;
                    }
                }
            } else {
                // Read before the record is rewritten further down. A motion type other than 1 is
                // handled as frame motion.
                type = d.macroblockType;
                if (!(type & kMbIntra)) {
                    motion = d.motionType == 1 ? 1 : 2;
                    const bool fwd = type & kMbForward, bwd = type & kMbBackward;
                    const int base = motion == 1 ? kBackwardField : kBackwardFrame;
                    auto predict = [&](int s, uint8_t* out) {
                        if (motion == 1) predictField(s, out);
                        else predictFrame(s, out);
                    };
                    if (bwd) predict(1, predictions[base]);
                    if (fwd) predict(0, predictions[base + 1]);
                    if (fwd && bwd) {
                        mode = static_cast<PredictionMode>(base + 2);
                        cost = bothSad(mode, static_cast<PredictionMode>(base + 1), static_cast<PredictionMode>(base));
                    } else {
                        mode = static_cast<PredictionMode>(fwd ? base + 1 : base);
                        cost = motion == 1 ? (fwd ? fwdField : bwdField) : (fwd ? fwdFrame : bwdFrame);
                    }
                }
            }

            int16_t* blocks = a.blocks + 384 * mb;
            if (type & kMbIntra) {
                // An intra macroblock enters the band total with its mean deviation in place of a
                // matching cost.
                cost = act.meanDeviation;
                motion = 2;
                LevelShiftMacroblock(luma, chroma, blocks);
                if (!rd) d.coded = -1;
            } else {
                uint16_t peak = 0;
                MacroblockResidual(luma, chroma, predictions[mode], blocks, &peak);
                // A peak equal to the threshold still counts as nothing to code, and -1 sets all
                // bits of the pattern. After a rate-distortion decision the pattern stored by it
                // stays.
                if (!rd) d.coded = peak <= skipThreshold ? 0 : -1;
            }
            // Cleared first because frame motion fills just the first vector of each direction;
            // the second vectors and the field selects then read as zero.
            std::memset(d.vectors, 0, sizeof d.vectors);
            // Both directions are written whatever the type is, so the type flags, and not a
            // nonzero vector, tell which direction is in use.
            for (int s = 0; s < 2; ++s) {
                if (motion == 1) {
                    for (int f = 0; f < 2; ++f) {
                        d.vectors[VectorWord(f, s, 0)] = v.field[f][s][0];
                        d.vectors[VectorWord(f, s, 1)] = v.field[f][s][1];
                        d.vectors[FieldSelectWord(f, s)] = v.select[f][s];
                    }
                } else {
                    d.vectors[VectorWord(0, s, 0)] = v.frame[s][0];
                    d.vectors[VectorWord(0, s, 1)] = v.frame[s][1];
                }
            }
            d.macroblockType = type;
            d.motionType = motion;
            d.activity = act.activity;
            if (!rd) d.dctType = act.dctType;
            costTotal += cost;
        }
    const int count = n * C;
    if (a.record) {
        // An empty band reports 0 instead of dividing by zero; otherwise the average is rounded
        // down.
        a.record->averageCost = count > 0 ? static_cast<int32_t>(costTotal / static_cast<uint64_t>(count)) : 0;
        a.record->costCount = static_cast<uint32_t>(count);
        a.record->costTotal = costTotal;
    }
}

}  // namespace M2V
