/*
 * Chooses a bit target and a quantiser for each picture and learns from the bits it really took,
 * with the running state kept in EncoderContext. rcInit sets the start values, rcInitGOP shares
 * out a group's budget, and setPictureLimits must precede rcInitPicture, which caps its target
 * with the limit found there. rcStartQuant then reads the buffer or quantiser chosen, and
 * rcUpdatePicture feeds the coded size back into complexities and buffers. rateCtlMode 2 runs its
 * own controller with fixed targets per type, while a planned pass takes the quantisers from the
 * recorded history.
 */
#include "encoder/ratectl/BuiltInRateControl.h"

#include <algorithm>
#include <cmath>

#include "encoder/Exceptions.h"
#include "encoder/context/GopPlan.h"
#include "encoder/ratectl/VbrAnalysis.h"

namespace M2X {

namespace {

// Halves go up, also below zero: -2.5 becomes -2, where std::round would give -3.
double Round(double x) { return std::floor(x + 0.5); }

double& TypeComplexity(EncoderContext& ctx, int type) {
    return type == kPictureI ? ctx.complexityI : type == kPictureP ? ctx.complexityP : ctx.complexityB;
}
double& TypeBuffer(EncoderContext& ctx, int type) {
    return type == kPictureI ? ctx.bufferI : type == kPictureP ? ctx.bufferP : ctx.bufferB;
}

// The 5 % floors of the complexities.
double ComplexityFloor(const EncoderContext& ctx, int type) {
    const double start = type == kPictureI ? 160 : type == kPictureP ? 60 : 42;
    return 0.05 * (start * ctx.avgBitRate / 115 + 0.5);
}

uint64_t BitPosition(const EncoderContext& ctx) { return ctx.out.bitPosition(); }

// ---- the analysis-pass controller ----

void AnalysisInit(EncoderContext& ctx) {
    ctx.quantStateType[kTypeI] = ctx.quantStateType[kTypeP] = std::trunc(32000000 / ctx.avgBitRate + 0.5);
    ctx.quantStateType[kTypeB] = std::trunc(85000000 / ctx.avgBitRate + 0.5);
    for (double& q : ctx.quantStateType) {
        if (ctx.meSearchE == 2) q *= 0.85;
        if (ctx.feature2) q *= 0.8;
    }
    // A negative buffer means not yet filled. AnalysisGopStep replaces it once the caps are known,
    // so this has to come after the buffer defaults of rcInit.
    ctx.bufferI = ctx.bufferP = ctx.bufferB = -1.0;
    ctx.missSum = 0;
    ctx.bufferMargin = 0.0;
    ctx.retryActive = 0;
    ctx.vbvGuardActive = 0;
    for (auto& history : ctx.missHistoryType) std::fill(history, history + 8, 0.0);
    std::fill(ctx.missHistory, ctx.missHistory + 8, 0.0);
    for (int t = 0; t < 3; ++t) {
        ctx.vbvGuardQuant[t] = 2.0;
        ctx.vbvGuardSize[t] = ctx.vbvGuardMargin[t] = 0;
    }
}

void AnalysisGopStep(EncoderContext& ctx, const GopPlan& plan) {
    // The sum is formed in 64 bits so that a negative missSum subtracts instead of wrapping. In
    // this mode missSum holds the rounding remainder of the previous split, not the misses of
    // single pictures.
    ctx.gopBudget = static_cast<uint32_t>(int64_t{ctx.gopBudget} + ctx.missSum);
    const double budget = ctx.gopBudget;
    const double np = ctx.remainingPTM5, nb = ctx.remainingBTM5;
    const double xi = ctx.complexityI, xp = ctx.complexityP, xb = ctx.complexityB;
    double* target = ctx.typeTarget;
    target[kTypeI] = std::trunc(budget / (1 + np * xp / (2 * xi) + nb * xb / (5 * xi)) + 0.5);
    target[kTypeP] = std::trunc((budget - target[kTypeI]) / (np + 2 * nb * xb / (5 * xp)) + 0.5);
    // Without B pictures there is nothing to share with them.
    target[kTypeB] = nb > 0 ? std::trunc((budget - target[kTypeI] - np * target[kTypeP]) / nb + 0.5) : 0.0;
    ctx.missSum = static_cast<int32_t>(budget - (target[kTypeI] + np * target[kTypeP] + nb * target[kTypeB]));

    const double allowance =
        std::max(ctx.avgBitRate * ctx.totalFrames / ctx.displayRate * (ctx.accuracy - 1.0), 25000000.0);
    const double d = 0.8 * (3 * (np + 1) + nb);
    ctx.bufferCapType[kTypeI] = ctx.bufferCapType[kTypeP] = std::trunc(3 * allowance * (np + 1) / d);
    ctx.bufferCapType[kTypeB] = std::trunc(allowance * nb / d);
    for (int t = 0; t < 3; ++t) {
        double& buffer = TypeBuffer(ctx, t + 1);
        // The start filling of 20 % of the cap is the set point that AnalysisPictureQuant steers
        // towards, so a new buffer asks for no correction.
        if (buffer < 0) buffer = std::trunc(0.2 * ctx.bufferCapType[t]);
    }
    const double pictures = double(plan.pCount) + plan.bCount + 1;
    ctx.controlGainType[kTypeI] = ctx.controlGainType[kTypeP] = 0.03 * pictures / (plan.pCount + 1);
    ctx.controlGainType[kTypeB] = plan.bCount > 0 ? 0.03 * pictures / plan.bCount : 0.0;
    ctx.controlGain = ctx.controlGainType[kTypeI];
}

// Steps 1 to 10 of the controller's picture step; the picture quantiser.
int32_t AnalysisPictureQuant(EncoderContext& ctx, double d) {
    const int type = ctx.pictureCodingType;
    // A repeated attempt must start from the state before the first one, so the quantiser state
    // and the misses are saved on the first attempt and put back on a retry. This overrides the
    // per-type values rcInitPicture has just loaded.
    if (ctx.retryActive) {
        ctx.quantState = ctx.savedQuantState;
        std::copy(ctx.savedMissHistory, ctx.savedMissHistory + 8, ctx.missHistory);
    } else {
        ctx.savedQuantState = ctx.quantState;
        std::copy(ctx.missHistory, ctx.missHistory + 8, ctx.savedMissHistory);
    }
    // Three recent misses that add up to 1,300,000 bits on a P picture give e = 0.25, and 256 * e
    // cubed is then 4, already the full step allowed below.
    const double e = (ctx.missHistory[0] + ctx.missHistory[1] + ctx.missHistory[2]) /
                     (type == kPictureB ? 2800000.0 : 5200000.0);
    // Measures the distance from the set point, one fifth of the cap, and scales each side so that
    // a full buffer gives 1 and an empty one -1. Halfway up, the term is 31 * 0.5^5, about 0.97;
    // halfway down it is 31 * -0.125, about -3.9, so the pull is gentler above the set point.
    double u = d - ctx.bufferCap / 5, delta;
    if (u >= 0) {
        u = u * 5 / (4 * ctx.bufferCap);
        delta = 31 * std::pow(u, 5) + 256 * e * e * e;
    } else {
        u = u * 5 / ctx.bufferCap;
        delta = 31 * u * u * u + 256 * e * e * e;
    }
    // Below the set point with three pictures in a row under target, both terms are negative, and
    // the step towards a finer quantiser is enlarged before the limits apply.
    if (u < -0.01 && ctx.missHistory[0] < 0 && ctx.missHistory[1] < 0 && ctx.missHistory[2] < 0) delta *= 16;
    // Bounding the step by the state itself keeps a positive state from going below zero; the
    // second clamp holds the change to 4 per picture.
    delta = std::clamp(delta, -std::fabs(ctx.quantState), std::fabs(ctx.quantState));
    delta = std::clamp(delta, -4.0, 4.0);
    int32_t q = static_cast<int32_t>(std::trunc(ctx.quantState + delta + 0.5));

    const int32_t fadeBound = ctx.feature2 ? 1 : 3;
    if (q > 2 && (ctx.fadeCount < -fadeBound || ctx.fadeCount > fadeBound || ctx.fadeLength > 3)) {
        const double* state = ctx.quantStateType;
        if (type == kPictureI) {
            q = q <= 12 ? int32_t(std::trunc((q - 2) * 0.5 + 0.5)) + 2 : int32_t(std::trunc((q - 6) * 0.25)) + 6;
        } else if (type == kPictureP) {
            const double ratio = state[kTypeI] < state[kTypeP] ? state[kTypeI] / state[kTypeP] : 1.0;
            const int32_t scaled = static_cast<int32_t>(std::trunc(ratio * q + 0.5));
            if (scaled <= 1) q = 2;
            else if (scaled <= 12) q = int32_t(std::trunc((scaled - 2) * 0.5 + 0.5)) + 2;
            else q = int32_t(std::trunc((scaled - 6) * 0.25)) + 6;
        } else if (type == kPictureB && q > 4) {
            const double ratio = std::min(state[kTypeI], state[kTypeP]) / state[kTypeB];
            const int32_t scaled = static_cast<int32_t>(std::trunc(ratio * q + 0.5));
            if (scaled <= 3) q = 4;
            else if (scaled <= 12) q = scaled;
            else q = int32_t(std::trunc((scaled - 12) * 0.5 + 0.5)) + 12;
        }
        // The step is recomputed from the quantiser really used, so the state follows the lowered
        // value and not the one first planned.
        delta = q - ctx.quantState;
    }
    if (ctx.retryActive || ctx.vbvGuardActive) {
        // The override has to be in place before this call, because rcInitPicture ends by
        // overwriting it with the quantiser it picked.
        q = static_cast<int32_t>(std::trunc(ctx.vbvGuardQuantOverride));
        delta = q - ctx.quantState;
    }
    // The picture takes the full step, but the state moves by the gain's share of it: a step of 4
    // at gain 0.09 shifts it by 0.36.
    ctx.quantState += ctx.controlGain * delta;
    return q;
}

// Keeps the buffer between 0 and its cap without losing bits. What lies outside goes to
// bufferMargin and is added back on the next call: with a cap of 100, a level of 120 is stored as
// 100 with a margin of 20.
void AnalysisUpdateStep(EncoderContext& ctx, double& d, double miss) {
    d += ctx.bufferMargin;
    ctx.bufferMargin = 0;
    if (d < 0) {
        ctx.bufferMargin = d;
        d = 0;
    }
    if (d > ctx.bufferCap) {
        ctx.bufferMargin = d - ctx.bufferCap;
        d = ctx.bufferCap;
    }
    // The ranges overlap and move to the right, so the copy must run backwards. Entry 0 is the
    // newest miss; an overshoot during a fade counts as 0 so that it does not coarsen later
    // pictures.
    std::copy_backward(ctx.missHistory, ctx.missHistory + 7, ctx.missHistory + 8);
    ctx.missHistory[0] = (miss > 0 && (ctx.fadeCount > 3 || ctx.prevFadeCount > 3)) ? 0.0 : miss;
    auto storeInto = [&](int t) {
        std::copy(ctx.missHistory, ctx.missHistory + 8, ctx.missHistoryType[t]);
        ctx.quantStateType[t] = ctx.quantState;
    };
    switch (ctx.pictureCodingType) {
    case kPictureI:
    case kPictureP:
        storeInto(kTypeI);
        storeInto(kTypeP);
        ctx.bufferI = ctx.bufferP = d;
        break;
    case kPictureB:
        storeInto(kTypeB);
        ctx.bufferB = d;
        break;
    default:
        break;
    }
}

}  // namespace

void rcInit(EncoderContext& ctx) {
    // A field that is already nonzero keeps its value; zero asks for the default. The reaction
    // parameter comes first because the buffer defaults derive from it.
    if (ctx.reactionParameter == 0.0) ctx.reactionParameter = Round(2 * ctx.avgBitRate / ctx.displayRate);
    if (ctx.avgActivity == 0.0) ctx.avgActivity = 400.0;
    ctx.gopBitsLeft = 0.0;
    const double r = ctx.reactionParameter;
    if (ctx.complexityI == 0.0) ctx.complexityI = Round(160 * ctx.avgBitRate / 115);
    if (ctx.complexityP == 0.0) ctx.complexityP = Round(60 * ctx.avgBitRate / 115);
    if (ctx.complexityB == 0.0) ctx.complexityB = Round(42 * ctx.avgBitRate / 115);
    // 10 / 31 of the reaction parameter makes rcStartQuant begin at 2 * 10 = 20 on the linear
    // scale, and the 14 of the B buffer at 28.
    if (ctx.bufferI == 0.0) ctx.bufferI = Round(10 * r / 31);
    if (ctx.bufferP == 0.0) ctx.bufferP = Round(10 * r / 31);
    if (ctx.bufferB == 0.0) ctx.bufferB = Round(14 * r / 31);
    if (ctx.rateCtlMode == 2) AnalysisInit(ctx);
    // The decoder buffer starts full; vbvBufferSize counts units of 16384 bits.
    ctx.analysis.vbvFullness = double(ctx.vbvBufferSize) * 16384;
    ctx.timing.decodeTicks = ctx.timing.anchorDisplayTicks = 0.0;
    ctx.rcRetryTotal = 0;
    ctx.rateControlObject = 0;
}

// Sets the group's bit budget and picture counts. The budget is the sum of the planned sizes in
// pass 2, else retryTarget if it is not zero, else the average rate over the group's duration: 15
// pictures at 6,000,000 bits per second and 25 per second give 3,600,000.
void rcInitGOP(EncoderContext& ctx, const GopPlan& plan, uint32_t retryTarget) {
    const double np = plan.pCount, nb = plan.bCount;
    ctx.pictureBits = 0;
    if (ctx.rateCtlMode != 2) ctx.missSum = 0;
    double budget;
    if (ctx.whichPass == 2) {
        budget = 0;
        const PictureRecord* history = ctx.analysis.history;
        const uint32_t length = static_cast<uint32_t>(std::max(ctx.analysis.historyLength, 0));
        // The sum stops at the end of the history, and a null history leaves the budget at 0.
        for (uint32_t i = ctx.codedFrames; history && i < ctx.codedFrames + ctx.gopSize && i < length; ++i)
            budget += history[i].plannedSize;
    } else if (retryTarget != 0) {
        budget = retryTarget;
    } else {
        budget = Round((np + nb + 1) * ctx.avgBitRate / ctx.displayRate);
    }
    ctx.gopBitsLeft = budget;
    // In field pictures each planned P or B counts twice, and one more P is added beyond those.
    ctx.remainingPTM5 = ctx.fieldPictures ? 2 * np + 1 : np;
    ctx.remainingBTM5 = ctx.fieldPictures ? 2 * nb : nb;
    ctx.gopBudget = static_cast<uint32_t>(budget);
    if (ctx.rateCtlMode == 2) {
        AnalysisGopStep(ctx, plan);
        return;
    }
    if (ctx.whichPass == 2) return;
    // Holds bits back for the last P picture, more of them when more B pictures trail the group.
    // With 2 trailing B and 240,000 bits per picture the reserve is 0.3 * 240,000 = 72,000.
    // rcInitPicture returns it when one P remains.
    const double reserve = (0.1 * plan.trailingB + 0.1) * ctx.gopBitsLeft / (np + nb + 1);
    ctx.gopBitsLeft -= reserve;
    ctx.lastPReserve = reserve;
    // Redistributes the buffers in the ratio 1 : 1 : 1.4 and keeps a positive sum unchanged: 150,
    // 90 and 100 become 100, 100 and 140.
    const double sum = ctx.bufferI + ctx.bufferP + ctx.bufferB;
    ctx.bufferI = ctx.bufferP = std::max(sum / 3.4, 0.0);
    ctx.bufferB = std::max(1.4 * sum / 3.4, 0.0);
    ctx.complexityB = std::min(ctx.complexityB, 0.75 * ctx.complexityI);
    ctx.complexityP = std::min(ctx.complexityP, 0.75 * ctx.complexityI);
}

void setPictureLimits(EncoderContext& ctx) {
    const int64_t m = ctx.pictureBitCeiling;
    int64_t a = 0, b = 0;
    switch (ctx.pictureCodingType) {
    case kPictureI: a = 7 * m / 16, b = m; break;
    case kPictureP: a = 5 * m / 16, b = 11 * (m - ctx.anchorBitsNewer) / 16; break;
    case kPictureB: a = 5 * m / 16, b = m - ctx.anchorBitsOlder - ctx.anchorBitsNewer; break;
    default: break;
    }
    int64_t limit = std::min(a, b);
    if (ctx.pictureCodingType == kPictureP || ctx.pictureCodingType == kPictureB) limit = std::min(limit, m / 2);
    ctx.pictureBitLimit = static_cast<int32_t>(limit);
    ctx.pictureBitTarget = static_cast<int32_t>(14 * limit / 16);
}

// Guesses the activity from pictures already coded. It must run before avgActivity is overwritten,
// since that field still holds the value of the previous picture; after a B picture it is averaged
// with the newer anchor, otherwise the two anchors are averaged.
double predictActivity(const EncoderContext& ctx) {
    if (ctx.codedFrames < 4) return ctx.avgActivity;
    switch (ctx.pictureCodingType) {
    case kPictureB:
        return ctx.prevPictureType == kPictureB ? 0.5 * (ctx.anchorActivity + ctx.avgActivity)
                                                : 0.5 * (ctx.anchorActivity + ctx.olderAnchorActivity);
    case kPictureI:
        if (ctx.closedGop) return ctx.fadeCount > 0 ? 1.1 * ctx.anchorActivity : ctx.anchorActivity;
        return ctx.fadeCount > 0 ? 1.2 * ctx.anchorActivity : ctx.anchorActivity;
    case kPictureP:
        return ctx.fadeCount > 0 ? 1.2 * ctx.anchorActivity : ctx.anchorActivity;
    default:
        return ctx.avgActivity;
    }
}

void rcInitPicture(EncoderContext& ctx) {
    const int type = ctx.pictureCodingType;
    const bool analysis = ctx.rateCtlMode == 2;
    if (ctx.remainingPTM5 == 1.0 && type == kPictureP) {
        ctx.gopBitsLeft += ctx.lastPReserve;
        ctx.lastPReserve = 0;
    }
    // A net underspend makes missSum negative, and a quarter of it is withheld: -400,000 takes
    // 100,000 off. An overspend needs no term here, as rcUpdatePicture has already taken it from
    // gopBitsLeft.
    double budget = ctx.gopBitsLeft + (ctx.missSum < 0 ? 0.25 * ctx.missSum : 0.0);
    if (analysis) budget = ctx.gopBudget;

    const double np = ctx.remainingPTM5, nb = ctx.remainingBTM5;
    const double xi = ctx.complexityI, xp = ctx.complexityP, xb = ctx.complexityB;
    double target = 0, d = 0;
    switch (type) {
    case kPictureP:
        // The counts include the picture about to be coded. With 3,600,000 bits, 4 P and 10 B
        // pictures and complexities 60 and 42, a P gets 3,600,000 / (4 + 5) = 400,000 and a B
        // 3,600,000 / (10 + 8) = 200,000, which uses up the budget exactly.
        target = Round(budget / (np + nb * xb / (1.4 * xp)));
        ctx.complexityNow = xp;
        d = ctx.bufferP;
        break;
    case kPictureB:
        target = Round(budget / (nb + np * 1.4 * xp / xb));
        ctx.complexityNow = xb;
        d = ctx.bufferB;
        break;
    case kPictureI:
        target = Round(budget / (1 + np * xp / xi + nb * xb / (1.4 * xi)));
        ctx.complexityNow = xi;
        d = ctx.bufferI;
        if (!analysis && ctx.totalFrames == 1) {
            target *= 4;
            d = ctx.bufferI / 10;
        }
        break;
    default:
        break;
    }
    // The analysis controller replaces the target just computed by the one fixed for the group and
    // loads the state of this type into the working fields.
    if (analysis && IsCodedType(type)) {
        const int t = TypeIndex(type);
        target = ctx.typeTarget[t];
        ctx.quantState = ctx.quantStateType[t];
        ctx.bufferCap = ctx.bufferCapType[t];
        ctx.controlGain = ctx.controlGainType[t];
        std::copy(ctx.missHistoryType[t], ctx.missHistoryType[t] + 8, ctx.missHistory);
    }
    d = std::max(d, 0.0);
    if (!analysis) {
        if (ctx.fadeCount > 0 && np + nb > 2 && type != kPictureI) target *= 0.95;
        ctx.avgActivity = predictActivity(ctx);
        // The floor is an eighth of an average picture, 30,000 bits at 6,000,000 per second and 25
        // pictures. The cap comes after it and wins if the two conflict.
        target = std::max(target, Round(ctx.avgBitRate / (8 * ctx.frameRate)));
        target = std::min(target, double(ctx.pictureBitTarget));
    }
    ctx.pictureTarget = target;

    int32_t q;
    const bool firstPassOfThree = ctx.rateCtlMode == 3 && ctx.whichPass == 1;
    if (ctx.rateCtlMode == 1 || firstPassOfThree) {
        q = static_cast<int32_t>(std::trunc(ctx.complexityNow / target + 0.5));
        ctx.pictureQuant16 = static_cast<int32_t>(std::trunc(16 * ctx.complexityNow / target + 0.5));
    } else if (analysis) {
        q = AnalysisPictureQuant(ctx, d);
    } else {
        const PictureRecord* plan = ctx.analysis.history;
        // Without a plan entry there is no quantiser to use, so a missing history or a picture
        // past its end throws.
        if (!plan || ctx.codedFrames >= uint32_t(std::max(ctx.analysis.historyLength, 0)))
            throw M2V::Exception("rate control: no first-pass plan for this picture");
        const PictureRecord& r = plan[ctx.codedFrames];
        q = static_cast<int32_t>(std::trunc(r.plannedQuant + 0.5));
        ctx.lastMeanQuant = q;
        ctx.plannedBitsSum += static_cast<int64_t>(r.plannedSize);
    }

    // With qScaleMode 0 the scale type follows the quantiser: below 8 the nonlinear scale is
    // taken. After more than five re-encodes the type is left as it stands.
    if (ctx.rateCtlMode != 1 && ctx.reencodeCount <= 5 && ctx.qScaleMode == 0) ctx.qScaleType = q < 8 ? 1 : 0;
    if (ctx.qScaleType) {
        if (ctx.rateCtlMode == 1 || ctx.reencodeCount > 5) ctx.qScaleMin = 1, ctx.qScaleMax = 112;
        else if (ctx.bufferMargin < 0) ctx.qScaleMin = 2, ctx.qScaleMax = 62;
        else ctx.qScaleMin = 2, ctx.qScaleMax = 112;
        // The clamp must precede the lookup because q indexes mapNonLinearMquant.
        q = std::clamp(q, int32_t(ctx.qScaleMin), int32_t(ctx.qScaleMax));
        q = ctx.nonLinearMquantTable[ctx.mapNonLinearMquant[q]];
    } else {
        ctx.qScaleMin = 2, ctx.qScaleMax = 62;
        q = std::clamp(q, 2, 62);
    }
    ctx.pictureQuant = q;
    ctx.pictureQuant16 = q * 16;
    // Keeps the state inside the usable range, so it cannot drift to values no picture could be
    // coded with.
    if (analysis) ctx.quantState = std::clamp(ctx.quantState, double(ctx.qScaleMin), double(ctx.qScaleMax));

    // A retry takes back what the failed attempt changed: the buffer level, its margin and the
    // complexity of this type return to their values from before it.
    if (ctx.retryActive) {
        ctx.avgActivity = ctx.retryActivity;
        d = ctx.retryBitReserve;
        ctx.bufferMargin = ctx.savedBufferMargin;
        if (IsCodedType(type)) TypeComplexity(ctx, type) = ctx.attemptTypeState;
    }
    ctx.bufferNow = d;
    // Holds the start position in the stream for now; rcUpdatePicture subtracts it and stores the
    // size in the same field, so that function may run once per picture.
    ctx.codedPictureBits = double(BitPosition(ctx));
    ctx.quantSum = 0;
    ctx.savedBufferMargin = ctx.bufferMargin;
    ctx.retryBitReserve = d;
    ctx.vbvGuardQuantOverride = q;
}

// Gives the quantiser for the start of the picture. The buffer-driven modes derive it from the
// fullness d relative to the reaction parameter, the others take pictureQuant; both need
// rcInitPicture to have run.
int32_t rcStartQuant(EncoderContext& ctx) {
    const double d = ctx.bufferNow, r = ctx.reactionParameter;
    int32_t q;
    const bool tm5 = ctx.rateCtlMode == 1 || (ctx.rateCtlMode == 3 && ctx.whichPass == 1);
    if (tm5) {
        if (ctx.qScaleType) {
            q = std::clamp(static_cast<int32_t>(Round(2 * d * 31 / r)), 2, 112);
            q = ctx.nonLinearMquantTable[ctx.mapNonLinearMquant[q]];
        } else {
            q = std::clamp(2 * static_cast<int32_t>(Round(d * 31 / r)), 2, 62);
        }
        ctx.pictureQuant16 = static_cast<int32_t>(Round(32 * d * 31 / r));
    } else {
        q = ctx.pictureQuant;
        // Clearing the low bit makes the value even, as the linear scale requires.
        if (ctx.rateCtlMode == 3 && !ctx.qScaleType) q &= ~1;
        if (ctx.qScaleType) {
            q = std::clamp(q, 2, 112);
            q = ctx.nonLinearMquantTable[ctx.mapNonLinearMquant[q]];
        } else {
            q = std::clamp(q, 2, 62);
        }
    }
    ctx.pictureMquant = q;
    return q;
}

void rcUpdatePicture(EncoderContext& ctx) {
    const int type = ctx.pictureCodingType;
    double s = double(BitPosition(ctx)) - ctx.codedPictureBits;
    if (type == kPictureI) s += ctx.pictureBits;
    ctx.codedPictureBits = s;
    ctx.gopBitsLeft -= s;
    const double macroblocks = double(ctx.mbWidth) * ctx.mbHeight2;
    // Complexity is size times mean quantiser, the latter halved: 400,000 bits at a mean of 20
    // give 4,000,000.
    const double x = Round(s * (ctx.quantSum / 2) / macroblocks);
    double d = ctx.bufferNow + s - ctx.pictureTarget;
    const double miss = s - ctx.pictureTarget;
    // The analysis step limits d by reference, so it must run before d is stored in the buffers
    // below.
    if (ctx.rateCtlMode == 2) AnalysisUpdateStep(ctx, d, miss);
    else ctx.missSum += static_cast<int32_t>(std::trunc(miss));
    ctx.bufferNow = d;

    if (ctx.whichPass == 1 && ctx.analysis.history) {
        PassPicture p;
        p.meanQuant = static_cast<float>(ctx.quantSum / macroblocks);
        p.bits = static_cast<float>(s);
        p.overheadBits = static_cast<float>(s - ctx.textureBits);
        p.activity = static_cast<float>(ctx.avgActivity);
        p.interval = static_cast<float>(ctx.timing.pictureInterval);
        p.temporalReference = static_cast<int32_t>(ctx.temporalReference);
        p.pictureType = type;
        p.pass = static_cast<int32_t>(ctx.whichPass);
        p.index = static_cast<int32_t>(ctx.codedFrames);
        p.fadeCount = ctx.fadeCount;
        p.isIntra = type == kPictureI ? 1 : 0;
        p.activityJump = static_cast<int32_t>(ctx.activityJump);
        p.still = static_cast<int32_t>(ctx.stillPicture);
        recordPassPicture(ctx.analysis, p);
    }

    switch (type) {
    case kPictureI:
        // The floor keeps a nearly empty picture from driving the complexity to zero, which would
        // starve the next picture of its type and put a zero into the divisions of rcInitPicture.
        ctx.complexityI = std::max(x, ComplexityFloor(ctx, type));
        ctx.bufferI = d;
        break;
    case kPictureP:
        ctx.complexityP = std::max(x, ComplexityFloor(ctx, type));
        ctx.bufferP = d;
        // In mode 2 the counts stay as they are, because the targets were fixed once for the whole
        // group.
        if (ctx.rateCtlMode != 2) ctx.remainingPTM5 -= 1;
        break;
    case kPictureB:
        ctx.complexityB = std::max(x, ComplexityFloor(ctx, type));
        ctx.bufferB = d;
        if (ctx.rateCtlMode != 2) ctx.remainingBTM5 -= 1;
        break;
    default:
        break;
    }

    ctx.lastComplexity = x;
    if (type == kPictureI) {
        ctx.lastIComplexity = x;
        ctx.preIComplexity = ctx.anchorComplexity;
    }
    if (type == kPictureI || type == kPictureP) {
        ctx.olderAnchorComplexity = ctx.anchorComplexity;
        ctx.anchorComplexity = x;
        std::copy(ctx.anchorStats, ctx.anchorStats + 4, ctx.olderAnchorStats);
        std::copy(ctx.pictureStats, ctx.pictureStats + 4, ctx.anchorStats);
        ctx.olderAnchorActivity = ctx.anchorActivity;
        ctx.anchorActivity = ctx.avgActivity;
    }
    ctx.prevActivity = ctx.avgActivity;
    std::copy(ctx.pictureStats, ctx.pictureStats + 4, ctx.prevStats);
    ctx.prevPictureType = ctx.pictureCodingType;
}

void markPictureEnd(EncoderContext& ctx) {
    // Rounds up to a whole byte: 1001 becomes 1008, and 1000 stays.
    ctx.pictureEndBit = static_cast<uint32_t>((BitPosition(ctx) + 7) / 8 * 8);
}

// Advances the decoder buffer model by one picture and returns 1 if it falls below the floor. It
// changes the fullness, so a second call for the same picture would count its bits twice.
int vbvStepUnderflows(EncoderContext& ctx, uint32_t bits) {
    double& fullness = ctx.analysis.vbvFullness;
    // The first picture meets the full buffer left by rcInit. Later ones first gain the bits that
    // arrive at the maximum rate, 392,000 for 9,800,000 per second over 0.04 s, and anything above
    // the buffer size is dropped.
    if (ctx.codedFrames != 0) {
        fullness += static_cast<int32_t>(std::trunc(ctx.maxBitRate * ctx.timing.prevPictureInterval));
        fullness = std::min(fullness, double(ctx.vbvBufferSize) * 16384);
    }
    fullness -= bits;
    return fullness < kAnalysisVbvFloor ? 1 : 0;
}

}  // namespace M2X
