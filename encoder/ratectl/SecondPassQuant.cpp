/*
 * Picks one quantiser per picture for the second coding pass from the first pass's records. After
 * resetSecondPassModel, each picture goes through chooseSecondPassQuant, its coding, then
 * updateSecondPassModel. The chooser corrects the planned size for drift and buffer state and,
 * where texture allows, divides a predicted complexity by the bits left for it; the update
 * measures the real complexity and shifts the weights toward the closer predictor. Both need
 * ctx.codedFrames to name the same record.
 */
#include "encoder/ratectl/SecondPassQuant.h"

#include <algorithm>
#include <cmath>

#include "encoder/ratectl/VbrAnalysis.h"

namespace M2X {

namespace {

bool JumpSince(const RCSequenceInfo& a, int32_t last, int32_t to) {
    for (int32_t i = last + 1; i <= to && i < a.historyLength; ++i)
        if (a.history[i].activityJump) return true;
    return false;
}

// A pair starts at 0.5 each and moves in opposite steps, so its sum stays 1 up to rounding; five
// wins in a row leave one predictor alone.
void MoveWeights(float& grows, float& shrinks) {
    grows = std::min(grows + 0.1f, 1.0f);
    shrinks = std::max(shrinks - 0.1f, 0.0f);
}

}  // namespace

void resetSecondPassModel(EncoderContext& ctx) {
    RCSequenceInfo& a = ctx.analysis;
    ctx.codedBitsSum = ctx.plannedBitsSum = 0;
    ctx.bufferMargin = 0;
    ctx.rcRetryTotal = 0;
    ctx.codedFrames = 0;
    ctx.rateControlObject = 0;
    for (int t = 0; t < 3; ++t) {
        a.runComplexity[t] = a.complexityInUse[t] = 0;
        a.newWeight[t] = a.runWeight[t] = a.predNewWeight[t] = a.predRunWeight[t] = 0.5f;
        // Zero stands for no earlier picture of the type, which also keeps picture 0 out of the
        // blending.
        a.lastIndex[t] = 0;
    }
    a.vbvRising = 1;
    a.vbvState = 0;
    a.vbvFullness = a.vbvBufferSize;
}

// Complexity is texture bits times mean quantiser, so dividing by the bits left after overhead
// gives the quantiser: 4,000,000 / (300,000 - 100,000) = 20. In scale mode 0 this also sets the
// limits that the caller's final clamp uses.
float quantForTarget(EncoderContext& ctx, float target, float complexity, const PictureRecord& r) {
    if (target >= r.overheadBits) {
        float q = complexity / (target - r.overheadBits);
        if (ctx.qScaleMode == 0) {
            ctx.qScaleMin = 2;
            if (q < 8 || q > 62) ctx.qScaleType = 1, ctx.qScaleMax = 112;
            else ctx.qScaleType = 0, ctx.qScaleMax = 62;
        }
        return std::clamp(q, float(ctx.qScaleMin), float(ctx.qScaleMax));
    }
    const int32_t last = ctx.analysis.lastIndex[TypeIndex(r.pictureType)];
    return ctx.analysis.history[last].meanQuant;
}

void chooseSecondPassQuant(EncoderContext& ctx) {
    RCSequenceInfo& a = ctx.analysis;
    const int32_t index = static_cast<int32_t>(ctx.codedFrames);
    const PictureRecord& r = a.history[index];
    const float nextPlanned = index + 1 < a.historyLength ? a.history[index + 1].plannedSize : 0.0f;
    const int type = ctx.pictureCodingType;

    ctx.quantSum = 0;
    // Holds the start position until updateSecondPassModel replaces it with the picture's size.
    ctx.codedPictureBits = double(ctx.out.bitPosition());
    a.vbvRetry = 0;
    float target = r.plannedSize;
    const double fullness = a.vbvFullness;
    const bool tight = fullness + a.arrivalRate * r.interval - target < nextPlanned;
    const bool roomy = 3 * target <= fullness;
    // Positive when earlier pictures used fewer bits than planned. The uncorrected size joins the
    // sum afterwards, so the corrections below surface as later drift and leave the plan itself
    // unchanged.
    const double drift = double(ctx.plannedBitsSum - ctx.codedBitsSum);
    ctx.bufferMargin = a.vbvBufferSize * 0.5 - drift;
    ctx.plannedBitsSum += static_cast<int64_t>(std::llround(target));
    const float ratio = std::max(static_cast<float>(drift / (2.0 * a.vbvBufferSize)), -0.25f);
    const bool flagged = r.flagged();
    switch (r.pictureType) {
    case kPictureP:
    case kPictureI: {
        const float gain = r.pictureType == kPictureP ? 1.2f : 1.5f;
        if (drift < 0 && !flagged) target *= 1 + ratio;
        else if (drift > 0 && a.vbvRising && !tight) target *= 1 + gain * ratio;
        break;
    }
    case kPictureB:
        if ((drift < 0 && !flagged) || (drift > 0 && a.vbvRising && !tight && roomy)) target *= 1 + ratio;
        break;
    default:
        break;
    }
    // Holds the level above vbvLow: fullness 500,000, vbvLow 200,000 and target 400,000 give
    // 270,000. The cuts that follow multiply.
    if (fullness - target < a.vbvLow) target = static_cast<float>(0.9 * (fullness - a.vbvLow));
    if (a.vbvState != 0 || !roomy) target *= 0.9f;
    if (fullness + a.arrivalRate * r.interval - target < nextPlanned) target *= 0.9f;
    if (!a.vbvRising && type == kPictureB) target *= 0.95f;
    ctx.pictureTarget = target;

    const bool ok = isTextureDominated(r) != 0;
    const int t = IsCodedType(type) ? TypeIndex(type) : kTypeI;
    const int32_t last = a.lastIndex[t];
    float q = 0;
    if (last == 0) {
        if (type == kPictureI || ok) {
            q = quantForTarget(ctx, target, r.complexity, r);
            a.complexityInUse[t] = r.complexity;
        } else {
            q = r.plannedQuant;
            a.complexityInUse[t] = kNoValue;
        }
    }
    if (ctx.pictureTarget < r.overheadBits) q = a.history[a.lastIndex[TypeIndex(r.pictureType)]].meanQuant;
    if (ctx.pictureTarget > r.overheadBits && last > 0) {
        const PictureRecord& previous = a.history[last];
        const bool small = (previous.bits - previous.overheadBits) / previous.overheadBits < 0.2f;
        const float run = small ? a.runComplexity[t]
                                : a.newWeight[t] * previous.complexity + a.runWeight[t] * a.runComplexity[t];
        // For a coded picture plannedSize is the relative miss, so quantiser 20 with 10 percent
        // overspent yields 20.4, and with 10 percent unspent 19.6.
        auto referenceQuant = [&](int y) {
            const PictureRecord& ry = a.history[a.lastIndex[y]];
            return ry.meanQuant - 4 * ry.plannedSize;
        };
        const float qI = referenceQuant(kTypeI), qP = referenceQuant(kTypeP), qB = referenceQuant(kTypeB);
        const bool jump = JumpSince(a, last, index);
        auto blended = [&]() {
            float x = r.complexity;
            // After a jump or in a fade, older pictures do not represent this one, so the
            // first-pass complexity stands alone.
            if (!jump && !r.fade) x = a.predNewWeight[t] * x + a.predRunWeight[t] * run;
            return x;
        };
        float prediction = run;
        if (type == kPictureP) {
            if (ok) {
                prediction = blended();
                q = quantForTarget(ctx, target, prediction, r);
            } else if (jump) {
                q = std::max(r.plannedQuant, 1.2f * qI);
                prediction = kNoValue;
            } else {
                q = qP;
            }
            if (!flagged) {
                if (qB < q && a.lastIndex[kTypeB] > 0) q = qB;
                if (q < 1.1f * qI) q = 1.1f * qI;
            } else if (q < r.plannedQuant) {
                q = r.plannedQuant;
            }
            a.complexityInUse[kTypeP] = prediction;
        } else if (type == kPictureI) {
            if (ok) q = quantForTarget(ctx, target, r.complexity, r);
            else q = jump ? r.plannedQuant : qI;
            if (!jump) {
                if (1.2f * qI < q) q = 1.2f * qI;
                if (!r.fade && q < 0.8f * qI && drift < 2.0 * target) q = 0.8f * qI;
                if (std::fabs(drift) < target) {
                    if (qP < q && a.lastIndex[kTypeP] > 0 && !a.history[a.lastIndex[kTypeP]].fade) q = qP;
                    if (qB < q && a.lastIndex[kTypeB] > 0 && !a.history[a.lastIndex[kTypeB]].fade) q = qB;
                }
            }
            if (flagged && q < r.plannedQuant) q = r.plannedQuant;
            a.complexityInUse[kTypeI] = run;
        } else if (type == kPictureB) {
            if (ok) {
                prediction = blended();
                q = quantForTarget(ctx, target, prediction, r);
            } else if (jump) {
                q = std::max(r.plannedQuant, 2.0f * qI);
                prediction = kNoValue;
            } else {
                q = qB;
            }
            if (!r.fade) {
                // Outside fades B pictures stay coarser than their neighbours: qI 10 and qP 12 put
                // q at 18 or more.
                q = std::max(q, 1.5f * qI);
                if (a.lastIndex[kTypeP] > 0) q = std::max(q, 1.5f * qP);
                if (a.lastIndex[kTypeB] > 0) q = std::max(q, 0.9f * qB);
            } else {
                q = std::max(q, r.plannedQuant);
            }
            if (r.still) q = std::max(std::max(q, 2 * qP), 2 * qI);
            a.complexityInUse[kTypeB] = prediction;
        }
    }
    // Comes after the type limits, so overspending can push q past them but not past the scale's
    // range.
    if (drift < 0) q *= 1.05f;
    q = std::clamp(q, float(ctx.qScaleMin), float(ctx.qScaleMax));
    ctx.pictureQuant = static_cast<int32_t>(q / r.quantRatio);
}

void updateSecondPassModel(EncoderContext& ctx) {
    RCSequenceInfo& a = ctx.analysis;
    const int type = ctx.pictureCodingType;
    const int32_t index = static_cast<int32_t>(ctx.codedFrames);
    PictureRecord& r = a.history[index];
    double bits = double(ctx.out.bitPosition()) - ctx.codedPictureBits;
    if (type == kPictureI) bits += ctx.pictureBits;
    ctx.codedPictureBits = bits;
    ctx.codedBitsSum += std::llround(bits);
    const float meanQuant = static_cast<float>(ctx.quantSum / (double(ctx.mbWidth) * ctx.mbHeight2));
    const float actual = float(ctx.textureBits) * meanQuant;
    if (IsCodedType(type)) {
        const int t = TypeIndex(type);
        const int32_t last = a.lastIndex[t];
        // Judges the predictors before they are overwritten. With actual 100, last 90, running 70
        // and even weights, the last picture wins, the weights become 0.6 and 0.4, and the new
        // running value is 88.
        if (last >= 1) {
            if (std::fabs(actual - a.history[last].complexity) <= std::fabs(actual - a.runComplexity[t]))
                MoveWeights(a.newWeight[t], a.runWeight[t]);
            else
                MoveWeights(a.runWeight[t], a.newWeight[t]);
            if (std::fabs(actual - r.complexity) <= std::fabs(actual - a.complexityInUse[t]))
                MoveWeights(a.predNewWeight[t], a.predRunWeight[t]);
            else
                MoveWeights(a.predRunWeight[t], a.predNewWeight[t]);
            a.runComplexity[t] = a.newWeight[t] * actual + a.runWeight[t] * a.runComplexity[t];
        } else {
            a.runComplexity[t] = actual;
        }
        // A flagged picture or a jump discards the blended history and restarts from this
        // measurement.
        if (r.flagged() || JumpSince(a, last, index)) a.complexityInUse[t] = a.runComplexity[t] = actual;
        a.lastIndex[t] = index;
    }
    PassPicture p;
    p.meanQuant = meanQuant;
    p.bits = static_cast<float>(bits);
    p.overheadBits = static_cast<float>(bits - ctx.textureBits);
    p.pass = 2;
    p.index = index;
    recordPassPicture(a, p);
    // From here on the record holds the miss that referenceQuant reads: target 200,000 and 220,000
    // bits give -0.1. The chooser needs the planned bits, so this must follow it.
    r.plannedSize = static_cast<float>((ctx.pictureTarget - bits) / ctx.pictureTarget);
}

}  // namespace M2X
