#include "encoder/decide/RateDistortion.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "encoder/motion/StripAccess.h"
#include "encoder/pool/WorkerPool.h"
#include "encoder/predict/Prediction.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/tables/VlcTables.h"
#include "encoder/transform/ForwardTransform.h"
#include "encoder/transform/Reconstruction.h"

namespace M2V {

// Scales the base by an activity ratio N in units of 1/256: 128 for a perfectly flat macroblock,
// 256 at the average, approaching 512 for a very busy one. A prevQ of 0 means no tracking: the
// base is then doubled, and the linear scale loses its limit of 4 around the previous value.
int32_t AdaptiveQuantiser(uint32_t act, uint32_t avgAct, int32_t base, bool capActivity, int32_t prevQ,
                          int32_t offset, int32_t direction, bool nonLinear, const CodingTables& tables) {
    const uint64_t denominator = uint64_t{act} + 2 * uint64_t{avgAct};
    // An activity of 300 against an average of 100 gives 700 * 256 / 500 = 358. When both are zero
    // the ratio is neutral, 256, and the division is avoided.
    uint32_t N = denominator ? static_cast<uint32_t>(((2 * uint64_t{act} + avgAct) * 256) / denominator) : 256;
    // With a negative direction neither a positive offset nor busy texture can raise the
    // quantiser. Under capActivity without tracking N is held to 128, which cancels the doubling
    // of the base.
    if (direction < 0) {
        offset = std::min(offset, 0);
        N = std::min<uint32_t>(N, prevQ == 0 && capActivity ? 128 : 256);
    }
    const int64_t b = base, n = N;
    if (nonLinear) {
        const int64_t q0 = prevQ ? (b * n + 128) >> 8 : (b * 256 * n * 2 + 32768) >> 16;
        // The range bounds the index into scaleToCode, and going through the code and back lands
        // on a step that the non-linear table holds.
        const int32_t q = static_cast<int32_t>(std::clamp<int64_t>(q0 + offset, 2, 112));
        return tables.nonLinearScale[tables.scaleToCode[q] & 31];
    }
    // Untracked values are rounded before the doubling and so come out even: base 10 with N = 384
    // gives 15 * 2 = 30, against 15 with tracking.
    const int64_t q0 = prevQ ? (b * n + 128) >> 8 : ((b * 256 * n + 32768) >> 16) * 2;
    int64_t q = q0 + offset;
    // That tracked 15 after a previous value of 10 is limited to 14. The low bit is cleared after
    // both clamps, and since 2 is even the result cannot drop below the range.
    if (prevQ) q = std::clamp<int64_t>(q, prevQ - 4, prevQ + 4);
    q = std::clamp<int64_t>(q, 2, 62);
    if (prevQ) q &= ~int64_t{1};
    return static_cast<int32_t>(q);
}

// Each difference is cut to 16 bits before squaring, so 20000 against -20000 counts as -25536 and
// not 40000. The square then fits in 32 bits.
uint32_t LumaSse(const int16_t* a, const int16_t* b) {
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(a[i] - b[i]));
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

// A non-null dcPredictor marks intra blocks: the DC level is then charged as a difference, left
// out of the run and level walk, and becomes the predictor of the next block. A caller that may
// drop the result should pass a copy of its predictor.
uint32_t EstimateCoefficientBits(const int16_t* levels, uint32_t pattern, int32_t* dcPredictor,
                                 const CoefficientMap* maps, const CodingTables& tables, const uint8_t* scanOffsets,
                                 bool mpeg1) {
    uint32_t bits = 0;
    const VlcEntry* entries = &tables.dctCoefficients[0][0];
    for (int b = 0; b < 4; ++b) {
        // Bit 3 of the pattern stands for block 0 and bit 0 for block 3.
        if (!(pattern & (8u >> b))) continue;
        const int16_t* block = levels + 64 * b;
        if (dcPredictor) {
            const int32_t diff = block[0] - *dcPredictor;
            // The size is the bit length of the difference: -5 has size 3, which costs the code
            // for size 3 plus 3 further bits.
            const int size = std::bit_width(static_cast<uint32_t>(std::abs(diff)));
            bits += tables.dcSizeLuminance[std::min(size, 11)].length + static_cast<uint32_t>(size);
            *dcPredictor = block[0];
        }
        WalkCoefficientMap(maps[b], dcPredictor != nullptr, [&](int position, int run) {
            // The scan table holds byte offsets, hence the halving to index 16-bit levels.
            const int level = block[scanOffsets[position] >> 1];
            const int magnitude = std::abs(level);
            // A leading level of 1 or -1 in a non-intra block has a short form: one code bit and
            // the sign.
            if (!dcPredictor && position == 0 && magnitude == 1) {
                bits += 2;
                return;
            }
            // The table is read flat, 32 runs per magnitude: magnitude 2 with run 3 is entry 35.
            // Pairs outside it go to the last entry, which must have length 0 so that the escape
            // cost applies.
            const int index = (magnitude > 40 || run > 31) ? 1279 : (magnitude - 1) * 32 + run;
            uint32_t length = entries[index].length;
            // Escape lengths are 6 bits of code and 6 of run plus the level: 12 bits in MPEG-2, 8
            // or 16 in MPEG-1.
            if (length == 0) length = mpeg1 ? (level >= -127 && level <= 127 ? 20 : 28) : 24;
            bits += length;
        });
        bits += 2;  // end of block
    }
    return bits;
}

// The difference is wrapped once into the range of the f code, then split into a code and r extra
// bits. With fCode 2, f is 2 and the range is -32 to 31: a delta of 40 wraps to -24 and gives m =
// 12. That costs the code for 12, a sign bit and one extra bit; a zero delta costs its code alone.
uint32_t MotionVectorBits(int32_t delta, uint32_t fCode, const CodingTables& tables) {
    const int r = static_cast<int>(std::clamp<uint32_t>(fCode, 1, 9)) - 1;
    const int32_t f = 1 << r;
    if (delta > 16 * f - 1) delta -= 32 * f;
    else if (delta < -16 * f) delta += 32 * f;
    const int32_t m = (std::abs(delta) + f - 1) >> r;
    uint32_t bits = tables.motionCode[std::min(m, 16)].length;
    if (m != 0) bits += 1 + static_cast<uint32_t>(r);
    return bits;
}

namespace {

constexpr int64_t kNoTrialYet = int64_t{1} << 30;
// Pictures wider than this many macroblocks weigh rate by q^2 / 6 and add
// half the distortion again.
constexpr int32_t kWideMacroblocks = 59;

// Motion-vector predictors [s forward 0 / backward 1][r first / second][t].
struct Predictors {
    int32_t v[2][2][2] = {};
};

// What one macroblock hands to the next in its row. The callers create it anew for each row and
// set previousQ to the band's quantiser.
struct RowState {
    Predictors pmv;
    int32_t dc = 0;
    int32_t previousQ = 0;
};

// One prediction mode of a macroblock, made before its trials.
struct TrialMode {
    bool intra = false;
    int32_t type = kMbIntra;   // 1, 4, 8 or 12
    int32_t motionType = 0;    // 0 intra, 2 frame, 1 field
    uint32_t motionBits = 0;
    Predictors after;          // the predictors when this mode is chosen
    alignas(16) int16_t residual[256];
};

// The cheapest trial so far. mode points into the caller's storage, which must stay alive and
// unchanged until store has run.
struct Best {
    int64_t j = kNoTrialYet;
    const TrialMode* mode = nullptr;
    int32_t dct = 0, offset = 0, q = 0, dc = 0;
    uint32_t pattern = 0, bits = 0, distortion = 0;
};

// Holds references to the arguments and coding tables, so both must outlive it. The methods are
// const; the state that changes is passed in by the caller.
class Decider {
public:
    Decider(const ModeDecisionArgs& a, int pictureType)
        : a_(a), t_(*a.coding), scan_(a.alternateScan ? kAlternateScanOffsets : kZigzagScanOffsets),
          table_(pictureType - 1), intraPicture_(pictureType == 1), wide_(a.mbPerRow > kWideMacroblocks) {
        // The reconstruction of an empty block is the same for all trials, so it is made once and
        // handed to each non-intra dequantisation.
        ZeroBlockReconstruction(zeroBlock_, *a.recon);
    }

    // The quantisers of a macroblock's trials: offset 0, and 2 when the rate
    // control leans towards raising the quantiser.
    int quantisers(uint32_t activity, const RowState& s, int32_t q[2], int32_t offsets[2]) const {
        const int count = a_.direction > 0 ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            offsets[k] = 2 * k;
            if (a_.fixedScale) {
                // Trials at the scale the slice coder will use: the band's, plus the offset.
                const int32_t scale = a_.quantiser + offsets[k];
                // The linear scale is forced to an even value: a band quantiser of 9 with offset 2
                // gives 11 and is tried as 10.
                q[k] = a_.nonLinear ? t_.nonLinearScale[t_.scaleToCode[std::clamp(scale, 2, 112)] & 31]
                                    : std::clamp(scale, 2, 62) & ~1;
                continue;
            }
            // Passing 0 when tracking is off switches AdaptiveQuantiser to its doubled base, so
            // the meaning of a_.quantiser depends on trackQuantiser.
            q[k] = AdaptiveQuantiser(activity, static_cast<uint32_t>(a_.averageActivity), a_.quantiser,
                                     a_.capActivity != 0, a_.trackQuantiser ? s.previousQ : 0, offsets[k],
                                     a_.direction, a_.nonLinear != 0, t_);
        }
        return count;
    }

    // Every DCT type and quantiser of one mode; a trial replaces best only
    // when strictly cheaper, so earlier modes, frame DCT and offset 0 win ties.
    void tryMode(const TrialMode& mode, const int32_t q[2], const int32_t offsets[2], int count, const RowState& s,
                 Best& best) const {
        alignas(16) int16_t coefficients[256], levels[256], reconstructed[256];
        for (int dct = 0; dct <= (a_.frameDctOnly ? 0 : 1); ++dct) {
            // The transform does not depend on the quantiser, so one per DCT type serves all
            // quantiser trials.
            ForwardDctLuma(mode.residual, coefficients, dct, *a_.transform);
            for (int k = 0; k < count; ++k) {
                CoefficientMap maps[4];
                uint32_t pattern;
                if (mode.intra) {
                    QuantizeIntraLuma(coefficients, levels, q[k], a_.dcPrecision, maps, t_, a_.alternateScan != 0);
                    DequantizeIntraLuma(levels, reconstructed, q[k], a_.dcPrecision, *a_.recon);
                    pattern = 15;
                } else {
                    pattern = QuantizeNonIntraLuma(coefficients, levels, q[k], maps, t_, a_.alternateScan != 0);
                    DequantizeNonIntraLumaCoded(levels, reconstructed, q[k], *a_.recon, pattern, zeroBlock_);
                }
                // The error is measured between coefficients, which spares an inverse transform
                // per trial.
                const uint32_t distortion = LumaSse(coefficients, reconstructed);
                // A quantiser change is charged when the value differs from the previous one and
                // there is something to quantise. It selects another macroblock type code and adds
                // the 5 bits of the scale code.
                const bool quant = q[k] != s.previousQ && (mode.intra || pattern != 0);
                uint32_t flags = mode.intra ? uint32_t{kMbIntra} : static_cast<uint32_t>(mode.type) | (pattern ? uint32_t{kMbPattern} : 0u);
                if (quant) flags |= kMbQuant;
                // A copy, so that a losing trial leaves the row's predictor untouched.
                int32_t dc = s.dc;
                uint32_t bits = mode.motionBits + t_.addressIncrement[0].length + t_.macroblockType[table_][flags].length;
                if (intraPicture_ || mode.intra || pattern != 0) bits += 1;  // dct_type
                if (quant) bits += 5;
                // Only luma is tried, so both chroma blocks are counted as coded: luma pattern 5
                // is looked up as 5 * 4 + 3 = 23.
                if (!mode.intra && pattern != 0) bits += t_.codedBlockPattern[(pattern << 2) | 3].length;
                // The coefficients' bits only add to the cost: a trial already
                // no cheaper than the best without them cannot win.
                if (pattern != 0 && cost(q[k], bits, distortion) < best.j)
                    bits += EstimateCoefficientBits(levels, pattern, mode.intra ? &dc : nullptr, maps, t_, scan_,
                                                    a_.mpeg1 != 0);
                const int64_t j = cost(q[k], bits, distortion);
                if (j < best.j) best = {j, &mode, dct, offsets[k], q[k], dc, pattern, bits, distortion};
                // Nothing was left to code at this quantiser, so the larger offset is not tried
                // for this DCT type.
                if (!mode.intra && pattern == 0) break;
            }
        }
    }

    // To be called once per macroblock, after its last trial. Moving the row state earlier would
    // make the remaining modes compete against different predictors.
    void store(MacroblockDecision& d, const Best& best, RowState& s) const {
        const TrialMode& mode = *best.mode;
        d.macroblockType = mode.intra ? kMbIntra : mode.type;
        d.motionType = mode.motionType;
        d.coded = intraPicture_ ? 15 : static_cast<int32_t>(best.pattern << 2 | 3);
        d.dctType = best.dct;
        d.quantOffset = best.offset;
        d.estimatedBits = static_cast<int32_t>(best.bits);
        d.distortion = static_cast<int32_t>(best.distortion);
        s.pmv = mode.after;
        s.dc = best.dc;
        s.previousQ = best.q;
    }

    // The f codes lie in pairs per direction, horizontal then vertical, so backward vectors use
    // entries 2 and 3.
    uint32_t vectorBits(const int32_t vector[2], const int32_t predictor[2], int s) const {
        return MotionVectorBits(vector[0] - predictor[0], a_.fCodes[2 * s], t_) +
               MotionVectorBits(vector[1] - predictor[1], a_.fCodes[2 * s + 1], t_);
    }

private:
    // Rate is converted into distortion units by a weight that grows with the quantiser. With q =
    // 10, 50 bits and a distortion of 3000 the cost is 8 * 10 * 50 + 3000 = 7000. For wide
    // pictures it is 16 * 50 + 3000 + 1500 = 5300, where 100 / 6 is cut to 16 before the bits are
    // multiplied in.
    int64_t cost(int32_t q, uint32_t bits, uint32_t distortion) const {
        const int64_t d = distortion;
        if (!wide_) return int64_t{8} * q * bits + d;
        return int64_t{q} * q / 6 * bits + d + d / 2;
    }

    const ModeDecisionArgs& a_;
    const CodingTables& t_;
    const uint8_t* scan_;
    int table_;
    bool intraPicture_, wide_;
    alignas(16) int16_t zeroBlock_[64];
};


// Frame vector (t) of a prediction, relative to the macroblock.
struct Vector {
    int32_t v[2];
};

void SetIntra(TrialMode& m, const uint8_t* luma) {
    // The intra trial of a P or B picture transforms the samples themselves.
    alignas(16) uint8_t zero[256];
    ClearLumaPrediction(zero);
    LumaResidual(luma, zero, m.residual);
    m.intra = true;
    m.type = kMbIntra;
    m.motionType = 0;
    m.motionBits = 0;
    // Choosing intra clears the vector predictors for the macroblock that follows.
    m.after = {};
}

void DecideIntraPicture(const ModeDecisionArgs& a) {
    const Decider decider(a, 1);
    const int H = 16 * a.mbRows;
    // One object serves the whole band, since only the residual changes; its defaults already give
    // zero vector bits and cleared predictors.
    TrialMode mode;
    mode.intra = true;
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r) {
        RowState s;
        s.previousQ = a.quantiser;
        for (int c = 0; c < a.mbPerRow; ++c) {
            const size_t mb = static_cast<size_t>(r) * a.mbPerRow + c;
            LevelShiftLuma(MacroblockLumaStrip(a.sourceLuma, c, r, H), mode.residual);
            int32_t q[2], offsets[2];
            const int count = decider.quantisers(a.activity[mb].activity, s, q, offsets);
            Best best;
            decider.tryMode(mode, q, offsets, count, s, best);
            decider.store(a.decisions[mb], best, s);
        }
    }
}

void DecidePredictedPicture(const ModeDecisionArgs& a, int pictureType) {
    const Decider decider(a, pictureType);
    const int H = 16 * a.mbRows;
    // Seven is the most a B macroblock can need: intra, then backward, forward and both for frame
    // motion, and the same three for field motion. A further mode needs a larger array.
    TrialMode modes[7];
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r) {
        RowState s;
        s.previousQ = a.quantiser;
        for (int c = 0; c < a.mbPerRow; ++c) {
            const size_t mb = static_cast<size_t>(r) * a.mbPerRow + c;
            const uint8_t* luma = MacroblockLumaStrip(a.sourceLuma, c, r, H);
            int count = 0;
            // Added first, so that intra wins when costs are equal.
            SetIntra(modes[count++], luma);
            // The two prediction buffers are indexed by direction and shared by frame and field
            // modes. bothMode averages whatever they hold, so it must run right after the two
            // modes it combines.
            alignas(16) uint8_t prediction[2][256], both[256];
            // A frame or field prediction of direction s into out; the mode's
            // vectors fill the predictors of that direction.
            auto frameMode = [&](int dir, Vector v, const uint8_t* ref, uint8_t* out) {
                TrialMode& m = modes[count++];
                PredictLuma(16 * c, 16 * r, v.v[0], v.v[1], ref, out, 0, 0, 0, H);
                LumaResidual(luma, out, m.residual);
                m.intra = false;
                m.type = dir == 0 ? kMbForward : kMbBackward;
                m.motionType = 2;
                // Two bits for the motion type, then the vector coded against the first predictor
                // of its direction.
                m.motionBits = 2 + decider.vectorBits(v.v, s.pmv.v[dir][0], dir);
                m.after = s.pmv;
                // A frame vector fills both predictors of its direction, so either field vector of
                // the next macroblock is predicted from it; the other direction keeps its values.
                std::memcpy(m.after.v[dir][0], v.v, sizeof v.v);
                std::memcpy(m.after.v[dir][1], v.v, sizeof v.v);
                return &m;
            };
            auto fieldMode = [&](int dir, Vector top, Vector bottom, int topSelect, int bottomSelect,
                                 const uint8_t* ref, uint8_t* out) {
                TrialMode& m = modes[count++];
                PredictLuma(16 * c, 16 * r, top.v[0], top.v[1], ref + 16 * topSelect, out, 0, 0, 1, H);
                PredictLuma(16 * c, 16 * r, bottom.v[0], bottom.v[1], ref + 16 * bottomSelect, out + 16, 0, 0, 1, H);
                LumaResidual(luma, out, m.residual);
                m.intra = false;
                m.type = dir == 0 ? kMbForward : kMbBackward;
                m.motionType = 1;
                // The 4 is two bits of motion type and one select bit for each field. Top and
                // bottom vectors are coded against separate predictors.
                m.motionBits = 4 + decider.vectorBits(top.v, s.pmv.v[dir][0], dir) +
                               decider.vectorBits(bottom.v, s.pmv.v[dir][1], dir);
                m.after = s.pmv;
                std::memcpy(m.after.v[dir][0], top.v, sizeof top.v);
                std::memcpy(m.after.v[dir][1], bottom.v, sizeof bottom.v);
                return &m;
            };
            // Both directions: the rounded-up mean of the two predictions,
            // the bits and predictors of both.
            auto bothMode = [&](const TrialMode& forward, const TrialMode& backward) {
                TrialMode& m = modes[count++];
                for (int i = 0; i < 256; ++i) both[i] = static_cast<uint8_t>((prediction[0][i] + prediction[1][i] + 1) >> 1);
                LumaResidual(luma, both, m.residual);
                m.intra = false;
                m.type = kMbForward | kMbBackward;
                m.motionType = forward.motionType;
                m.motionBits = forward.motionBits + backward.motionBits;
                // The forward mode's copy still has the old backward predictors, so those are
                // taken from the backward mode.
                m.after = forward.after;
                std::memcpy(m.after.v[1], backward.after.v[1], sizeof m.after.v[1]);
            };
            const int x = 32 * c, y = 32 * r;
            if (pictureType == 2) {
                const PMotionRecord& rec = a.pRecords[mb];
                frameMode(0, {{rec.frameX - x, rec.frameY - y}}, a.forwardLuma, prediction[0]);
                // Field motion in a P picture needs both the picture setting and the flag in this
                // macroblock's record. It may reuse the forward buffer, since the frame residual
                // is already kept in its mode.
                if (a.fieldP && rec.fieldSearch)
                    fieldMode(0, {{rec.topX - x, rec.topY - y}}, {{rec.bottomX - x, rec.bottomY - y}}, rec.topReference,
                              rec.bottomReference, a.forwardLuma, prediction[0]);
            } else {
                const BMotionRecord& rec = a.bRecords[mb];
                // A direction whose search gave no result is not tried.
                const bool forward = !a.backwardOnly;
                const bool forwardFrame = forward && (rec.forwardFrameCost & kCostBits) != kCostBits;
                const bool forwardField = forward && (rec.forwardFieldCost & kCostBits) != kCostBits;
                const Vector fwd{{rec.forwardX - x, rec.forwardY - y}}, bwd{{rec.backwardX - x, rec.backwardY - y}};
                const TrialMode* b = frameMode(1, bwd, a.backwardLuma, prediction[1]);
                if (forwardFrame) {
                    const TrialMode* f = frameMode(0, fwd, a.forwardLuma, prediction[0]);
                    bothMode(*f, *b);
                }
                // From here the field predictions replace the frame ones in the buffers, which is
                // why the bidirectional frame mode is built before this point.
                if (a.fieldB) {
                    const Vector ft{{rec.forwardTopX - x, rec.forwardTopY - y}};
                    const Vector fb{{rec.forwardBottomX - x, rec.forwardBottomY - y}};
                    const Vector bt{{rec.backwardTopX - x, rec.backwardTopY - y}};
                    const Vector bb{{rec.backwardBottomX - x, rec.backwardBottomY - y}};
                    // Forward field, backward field, then both.
                    const TrialMode* ff = nullptr;
                    if (forwardField)
                        ff = fieldMode(0, ft, fb, rec.forwardTopReference, rec.forwardBottomReference, a.forwardLuma,
                                       prediction[0]);
                    const TrialMode* bf = fieldMode(1, bt, bb, rec.backwardTopReference, rec.backwardBottomReference,
                                               a.backwardLuma, prediction[1]);
                    if (ff) bothMode(*ff, *bf);
                }
            }
            int32_t q[2], offsets[2];
            // Computed once, so all modes of the macroblock are compared at the same quantisers
            // and from the same row state.
            const int trials = decider.quantisers(a.activity[mb].activity, s, q, offsets);
            Best best;
            for (int i = 0; i < count; ++i) decider.tryMode(modes[i], q, offsets, trials, s, best);
            decider.store(a.decisions[mb], best, s);
        }
    }
}

}  // namespace

bool RunModeDecisionJob(KernelId id, const ModeDecisionArgs& a) {
    // A job of another kind is refused before any argument is read, and the caller learns it from
    // the result.
    if (id != VEO_I_RD_MODE && id != VEO_P_RD_MODE && id != VEO_B_RD_MODE) return false;
    uint32_t startUpper, startLower, endUpper, endLower;
    M2X::readTimeBase(startUpper, startLower);
    if (id == VEO_I_RD_MODE) DecideIntraPicture(a);
    else DecidePredictedPicture(a, id == VEO_P_RD_MODE ? 2 : 3);
    M2X::readTimeBase(endUpper, endLower);
    // The record is optional. Its time stamps enclose the decision of the whole band, not of
    // single macroblocks.
    if (a.record) {
        a.record->startUpper = startUpper;
        a.record->startLower = startLower;
        a.record->endUpper = endUpper;
        a.record->endLower = endLower;
    }
    return true;
}

}  // namespace M2V
