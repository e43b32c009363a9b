// The picture target and the quantiser rules of the constant-bit-rate
// control; the planned control shares the quantiser rules.

#include <algorithm>
#include <cmath>

#include "encoder/ratectl/CBRatectl.h"

namespace M2X {

namespace {
// Turns a share of the channel rate into a starting quantiser for each worker. computeSliceQuant
// drives it: computePictureTarget splits one second of bits by complexity, the buffer limits
// adjust that target, and a start-up, flag or model rule picks a mean quantiser, which baseForMean
// converts to a base scale. The rules read the history records and weights that endPicture left
// behind, so they depend on each picture being closed before the next is computed. Flag and model
// rules dereference the last picture of their types, so they may run only once I, P and B all have
// one.
constexpr int32_t kFallbackQuant[3] = {8, 10, 16};
}  // namespace

const PictureRecord* CBRatectl::lastOfType(int t) const {
    const int32_t index = seq.lastIndex[t];
    return index >= 0 && index < seq.historyLength ? &seq.history[index] : nullptr;
}

// Inverts complexity = texture bits times mean quantiser: complexity 4,000,000 with a target of
// 250,000 and 50,000 overhead bits gives 20. The -1 means the target does not even cover the
// overhead; it is below any real quantiser, so callers can test for it and fall back on a
// reference.
float CBRatectl::quantFromComplexity(float target, float complexity, const PictureRecord& r) const {
    if (target < r.overheadBits) return -1.0f;
    float q = complexity / (target - r.overheadBits);
    if (q > float(ctx.qScaleMax)) q = float(ctx.qScaleMax);
    if (q < float(ctx.qScaleMin)) q = float(ctx.qScaleMin);
    return q;
}

float CBRatectl::computePictureTarget(int32_t n, int32_t a) {
    const PictureRecord& r = record(ringIndex(n));
    const float bitRate = seq.bitRate, frameRate = seq.frameRate;
    const bool haveI = seq.lastIndex[kTypeI] > 0, haveP = seq.lastIndex[kTypeP] > 0,
               haveB = seq.lastIndex[kTypeB] > 0;
    float xI = haveI ? record(seq.lastIndex[kTypeI]).complexity : seq.runComplexity[kTypeI];
    float xP = haveP ? record(seq.lastIndex[kTypeP]).complexity : 0.5f * xI;
    float xB = haveB ? record(seq.lastIndex[kTypeB]).complexity : 0.2f * xI;
    if (haveB) {
        xB = 0.5f * xB;
        xP = 0.9f * xP;
        if (xI > 20 * xB) xB = xI / 20;
    }
    const int type = r.pictureType;
    // Complexities this small would make the division for lambda meaningless, so fixed shares of
    // 8, 4 and 1 half-pictures are used instead. At 6,000,000 bit/s and 25 pictures per second
    // that is 960,000, 480,000 and 120,000 bits. The flag stays set until startPicture clears it
    // and also changes how checkPicture retries.
    if (xI < 1.0f || xP < 1.0f || xB < 1.0f) {
        fallbackActive = 1;
        const float base = bitRate * 0.5f / frameRate;
        switch (type) {
        case kPictureI: return 8 * base;
        case kPictureP: return 4 * base;
        case kPictureB: return base;
        default: return kNoValue;
        }
    }
    // Done before lambda is formed, so what one type gains or loses here is balanced by the other
    // types within the same second of bits.
    if (r.still) {
        if (type == kPictureI) xI *= 1.2f;
        else if (type == kPictureP) xP *= 0.7f;
        else if (type == kPictureB) xB *= 0.5f;
    }
    const int32_t gop = seq.gopSize, spacing = seq.anchorSpacing;
    // The counts are pictures per second, to match bitRate as the budget of one second. A GOP of
    // 12 at 25 pictures per second gives nI about 2.08.
    const float nI = frameRate / float(gop);
    const int32_t k = spacing > 0 ? gop / spacing : 0;
    const float nP = k > 0 ? frameRate / (float(gop) / float(k)) : 0.0f;
    const float nB = frameRate - nI - nP;
    const float oI = haveI ? record(seq.lastIndex[kTypeI]).overheadBits : bitRate * 0.1f / frameRate;
    const float oP = haveP ? record(seq.lastIndex[kTypeP]).overheadBits : bitRate * 0.15f / frameRate;
    const float oB = haveB ? record(seq.lastIndex[kTypeB]).overheadBits : bitRate * 0.15f / frameRate;
    const float overhead = nP * oP + nI * oI + nB * oB;

    // Pays back the running difference between targets and spent bits over ten GOPs, as a rate:
    // 1,200,000 unspent bits with a GOP of 12 at 25 pictures per second add 250,000 bits per
    // second. The limit of a fifth of the texture rate keeps an old debt from distorting a single
    // picture.
    float c = float(sumTargets - sumBits) * frameRate / (10.0f * float(gop));
    const float texture = bitRate - overhead;
    if (c / texture < -0.2f) c = -0.2f * texture;
    if (c / texture > 0.2f) c = 0.2f * texture;
    // The buffer outranks the long-term balance: a nearly full buffer must not be answered with
    // smaller pictures, nor a nearly empty one with larger ones.
    if ((seq.vbvState == 2 || seq.vbvState == 4) && c < 0) c = 0;
    if ((seq.vbvState == 1 || seq.vbvState == 3) && c > 0) c = 0;
    // Bits per unit of complexity. As complexity is bits times quantiser, 1 / lambda is the common
    // quantiser all types would get without the weights above.
    const float lambda = (texture + c) / (nP * xP + nI * xI + nB * xB);

    float target;
    switch (type) {
    case kPictureI:
        if (r.still) xI *= 1.2f;
        if (haveI && r.activityJump && float(a) > 1.5f * record(seq.lastIndex[kTypeI]).activity) xI *= 1.5f;
        target = xI * lambda;
        break;
    case kPictureP:
        if (haveP && r.fade && float(a) > 2 * record(seq.lastIndex[kTypeP]).predError) xP *= 1.2f;
        if (r.activityJump) xP = xI;
        if (r.still) xP *= 0.7f;
        target = xP * lambda;
        break;
    case kPictureB:
        if (r.still) xB *= 0.5f;
        if (haveB && r.fade && float(a) > 2 * record(seq.lastIndex[kTypeB]).predError) xB *= 1.2f;
        target = xB * lambda;
        break;
    default:
        return kNoValue;
    }
    // The state was left by the previous picture: 1 and 2 are a low or high fullness after it, 3
    // and 4 an underflow or stuffing during it. The harder states therefore get the stronger
    // correction.
    switch (seq.vbvState) {
    case 1: target *= 0.95f; break;
    case 2: target *= 1.15f; break;
    case 3: target *= type == kPictureB ? 0.7f : 0.9f; break;
    case 4: target *= type == kPictureB ? 1.2f : 1.5f; break;
    default: break;
    }

    // Look ahead to the end of the GOP: keep room for the next I picture.
    const float fullness = static_cast<float>(seq.vbvFullness);
    // The remaining counts drop only in endPicture, so for a P or B picture they still include the
    // current one. That is why the loops below multiply the target by the count instead of
    // subtracting it separately.
    const float arriving = float(remainingP + remainingB) * bitRate / frameRate;
    const float sI = xI * lambda + oI, sP = xP * lambda + oP, sB = xB * lambda + oB;
    if (type == kPictureI) {
        target += oI;
        // With fullness 1,500,000, a target of 800,000 and arrivals that just cover the other
        // pictures, the level left is 700,000 against a required 1,200,000. Three cuts bring the
        // target to 583,200, where 916,800 left exceeds 874,800. Five steps bound the cut to about
        // 59 percent of the target, even if the condition is still not met.
        for (int step = 0; step < 5; ++step) {
            const float level = fullness - target - remainingP * sP - remainingB * sB + arriving;
            if (level >= 1.5f * target) break;
            target *= 0.9f;
        }
    } else if (type == kPictureP) {
        target += oP;
        for (int step = 0; step < 5; ++step) {
            const float level = fullness - remainingP * target - remainingB * sB + arriving;
            if (level >= 1.5f * sI) break;
            target *= 0.9f;
        }
    } else {
        target += oB;
        // B pictures may give way further than the others: ten steps go down to about 35 percent.
        for (int step = 0; step < 10; ++step) {
            const float level = fullness - remainingP * sP - remainingB * target + arriving;
            if (level >= 1.5f * sI) break;
            target *= 0.9f;
        }
    }
    return target;
}

float CBRatectl::startupQuant(float target) {
    const PictureRecord& r = record(ringIndex(ctx.codedFrames));
    const PictureRecord* lastI = lastOfType(kTypeI);
    switch (ctx.pictureCodingType) {
    case kPictureI: return std::min(seq.runComplexity[kTypeI] / (target - r.overheadBits), 8.0f);
    // Without an I picture before it there is nothing to scale from.
    case kPictureP: return lastI ? 1.1f * lastI->meanQuant : 8.0f;
    case kPictureB: return lastI ? 1.5f * lastI->meanQuant : 8.0f;
    default: return 8.0f;
    }
}

struct CBRatectl::QuantPreparation {
    int type;                  // index I, P, B
    const PictureRecord* last;
    float estimate;            // Xest
    bool reliable, jump;
    float ratio;               // I pictures: activity against the last I
};

// Requires a coded picture of the current type, since the last record is read without a test.
CBRatectl::QuantPreparation CBRatectl::prepare(float) const {
    QuantPreparation p{};
    p.type = TypeIndex(ctx.pictureCodingType);
    p.last = lastOfType(p.type);
    const float run = seq.runComplexity[p.type];
    p.reliable = isTextureDominated(*p.last) != 0;
    // endPicture shifts these weights by 0.1 towards whichever of the two predicted better. With
    // 0.6 and 0.4, a last complexity of 3,000,000 and a running one of 2,000,000 give 2,600,000.
    p.estimate = p.reliable ? seq.newWeight[p.type] * p.last->complexity + seq.runWeight[p.type] * run : run;
    const int32_t current = ringIndex(ctx.codedFrames);
    p.jump = jumpSince(seq.lastIndex[p.type], current) != 0;
    p.ratio = 1.0f;
    if (p.type == kTypeI) p.ratio = std::clamp(record(current).activity / p.last->activity, 0.8f, 1.5f);
    return p;
}

// The entry is shared by all workers, unlike their own slots in sliceTarget and sliceQuant, hence
// the lock.
void CBRatectl::publishComplexity(int typeIndex, float value) {
    std::lock_guard<std::mutex> lock(complexityMutex);
    seq.complexityInUse[typeIndex] = value;
}

float CBRatectl::modelQuant(float target, float qI, float qB, float qP) {
    if (!IsCodedType(ctx.pictureCodingType)) return 10.0f;
    const QuantPreparation p = prepare(target);
    const PictureRecord* lastI = lastOfType(kTypeI);
    const PictureRecord* lastP = lastOfType(kTypeP);
    const PictureRecord* lastB = lastOfType(kTypeB);
    // Clean means the picture was coded without underflow or stuffing. A quantiser forced by the
    // buffer says nothing about the content and must not bind the other types.
    const bool cleanI = lastI && lastI->fHard == 0, cleanP = lastP && lastP->fHard == 0,
               cleanB = lastB && lastB->fHard == 0;
    const bool direct = !p.jump && p.reliable;
    float q;
    if (p.type == kTypeI) {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qI * p.ratio;
        } else {
            q = quantFromComplexity(target, p.ratio * p.estimate, *p.last);
        }
        if (p.last->fHard == 0 && !p.jump && seq.lastIndex[kTypeI] > 0) {
            q = std::min(q, qI * 1.1f);
            q = std::max(q, qI * 0.9f);
        }
    } else if (p.type == kTypeP) {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qP;
        } else {
            // The clamp below lifts this to 0.9 of the reference, unless the last P picture was
            // forced by the buffer.
            q = qP * 0.8f;
        }
        if (p.last->fHard == 0) q = std::clamp(q, qP * 0.9f, qP * 1.1f);
        if (q > qB && seq.lastIndex[kTypeB] > 0 && cleanB) q = qB * 0.9f;
        if (q < qI && seq.lastIndex[kTypeI] > 0 && cleanI) q = qI;
        if (q > qI * 1.2f && seq.lastIndex[kTypeI] > 0 && cleanI) q = qI * 1.2f;
    } else {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qB;
        } else {
            q = qB;
        }
        if (p.last->fHard == 0) q = std::clamp(q, qB * 0.9f, qB * 1.1f);
        // These floors come after the 10 percent clamp and may exceed it: with qI 10, qP 11 and qB
        // 11, a value of 11 rises to 12 and then to 13.2.
        if (q < qI * 1.2f && seq.lastIndex[kTypeI] >= 0 && cleanI) q = qI * 1.2f;
        if (q < qP * 1.2f && seq.lastIndex[kTypeP] >= 0 && cleanP) q = qP * 1.2f;
    }
    publishComplexity(p.type, p.type == kTypeI ? kNoValue : p.estimate);
    return q;
}

// Same scheme as modelQuant with 20 percent limits. The lower limits, and both limits for P and B,
// hold only if the last picture of the type was fading too, so the first picture of a fade can
// move away from the steady quantiser.
float CBRatectl::fadeQuant(float target, float qI, float qB, float qP) {
    if (!IsCodedType(ctx.pictureCodingType)) return kNoValue;
    const QuantPreparation p = prepare(target);
    const PictureRecord* lastI = lastOfType(kTypeI);
    const PictureRecord* lastP = lastOfType(kTypeP);
    const PictureRecord* lastB = lastOfType(kTypeB);
    const bool direct = !p.jump && p.reliable;
    float q;
    if (p.type == kTypeI) {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qI * p.ratio;
        } else {
            q = qI * p.ratio;
        }
        if (p.last->fHard == 0 && seq.lastIndex[kTypeI] > 0) {
            q = std::min(q, qI * 1.2f);
            if (p.last->fade) q = std::max(q, qI * 0.8f);
        }
    } else if (p.type == kTypeP) {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qP;
        } else {
            q = qP >= qI * 1.1f ? qP : qI * 1.1f;
        }
        if (p.last->fHard == 0 && p.last->fade) q = std::clamp(q, qP * 0.8f, qP * 1.2f);
        if (q > qB && lastB && lastB->fade && lastB->fHard == 0) q = qB * 0.8f;
        if (q < qI && lastI && lastI->fade && lastI->fHard == 0) q = qI * 0.9f;
    } else {
        if (direct) {
            q = quantFromComplexity(target, p.estimate, *p.last);
            if (q < 0) q = qB;
        } else {
            q = qB;
        }
        if (p.last->fHard == 0 && p.last->fade) q = std::clamp(q, qB * 0.8f, qB * 1.2f);
        if (q < qI && lastI && lastI->fHard == 0) q = qI;
        if (q < qP && lastP && lastP->fHard == 0) q = qP;
    }
    publishComplexity(p.type, p.type == kTypeI ? kNoValue : p.estimate);
    return q;
}

// Ignores the target. For P, qI 4 and qP 20 give 6, which is under half of qP and becomes 16; for
// I, applyHalfRule later softens the halving, so 10 becomes 7 rather than 5.
float CBRatectl::stillQuant(float, float qI, float qB, float qP) {
    switch (ctx.pictureCodingType) {
    case kPictureI: return qI * 0.5f;
    case kPictureP: {
        float q = qI * 1.5f;
        if (q < qP * 0.5f) q = qP * 0.8f;
        if (q > qP * 1.5f) q = qP * 1.2f;
        return q;
    }
    case kPictureB: return std::max(2 * qI, qB);
    default: return kNoValue;
    }
}

float CBRatectl::flaggedOrModelQuant(const PictureRecord& r, float target) {
    float qI = lastOfType(kTypeI)->meanQuant, qP = lastOfType(kTypeP)->meanQuant,
          qB = lastOfType(kTypeB)->meanQuant;
    if (r.fade || r.activityJump || r.still) {
        // This value stands for an activity jump without fade or still; when fade and still are
        // both set, the still rule wins.
        float q = 10.0f;
        if (r.fade) q = fadeQuant(target, qI, qB, qP);
        if (r.still) q = stillQuant(target, qI, qB, qP);
        return q;
    }
    if (seq.vbvState <= 2) {
        auto corrected = [](float q, float change) { return q - change < 0 ? q : q - change; };
        if (seq.lastIndex[kTypeI] > 0) qI = corrected(qI, 4 * lastOfType(kTypeI)->plannedSize);
        qP = corrected(qP, lastOfType(kTypeP)->plannedSize / 0.2f);
        qB = corrected(qB, lastOfType(kTypeB)->plannedSize / 0.2f);
    }
    return modelQuant(target, qI, qB, qP);
}

int32_t CBRatectl::applyHalfRule(int32_t quant) const {
    const int type = ctx.pictureCodingType;
    const PictureRecord* last = IsCodedType(type) ? lastOfType(TypeIndex(type)) : nullptr;
    const int32_t ref = last ? static_cast<int32_t>(last->meanQuant + 0.5f) : 10;
    if (quant <= ref / 2) {
        // With a last mean of 20, a wanted 8 becomes 14. Rounding down can return the input
        // itself, as for 1 against 2; the reference is used then, so the step still has an effect.
        const int32_t middle = (quant + ref) / 2;
        return middle == quant ? ref : middle;
    }
    return quant;
}

float CBRatectl::baseForMean(float meanQuant) const {
    const int type = ctx.pictureCodingType;
    float ratio = IsCodedType(type) ? baseRatio[TypeIndex(type)] : 0.0f;
    if (ratio <= 0) ratio = lastBaseRatio;
    return ratio > 0 ? meanQuant * ratio : meanQuant;
}

void CBRatectl::learnBaseRatio(int typeIndex, float meanQuant) {
    // A base at the floor says little: its macroblocks cannot go below it.
    const float base = float(ctx.sliceQuant[0]);
    if (meanQuant <= 0 || base <= float(ctx.qScaleMin)) return;
    // A base of 12 that gave a mean of 10 teaches 1.2. The bounds keep one unusual picture from
    // throwing off the next.
    const float ratio = std::clamp(base / meanQuant, 0.5f, 2.0f);
    baseRatio[typeIndex] = ratio;
    lastBaseRatio = ratio;
}

int32_t CBRatectl::clampQuant(int32_t quant) const {
    return std::clamp(quant, int32_t(ctx.qScaleMin), int32_t(ctx.qScaleMax));
}

void CBRatectl::computeSliceQuant(int32_t activity, int32_t w) {
    const PictureRecord& r = record(ringIndex(ctx.codedFrames));
    // On a retry, checkPicture has already set the quantisers; computing them again would undo its
    // step.
    if (retry > 0) return;
    float target = computePictureTarget(static_cast<int32_t>(ctx.codedFrames), activity);
    // Stored now because the fallback returns early, and checkPicture averages these slots into
    // the picture target.
    sliceTarget[w] = target;
    const int type = ctx.pictureCodingType;
    if (fallbackActive) {
        if (IsCodedType(type)) ctx.sliceQuant[w] = static_cast<uint32_t>(kFallbackQuant[TypeIndex(type)]);
        return;
    }
    if (target < seq.minTarget) target = seq.minTarget;
    if (seq.vbvFullness - target < seq.vbvLow) target *= seq.vbvFullness < seq.vbvLow ? 0.8f : 0.9f;
    if (ctx.codedFrames != 0) {
        const PictureRecord& previous = record(ringIndex(int64_t{ctx.codedFrames} - 1 + seq.historyLength));
        // Bits above the high mark would end as stuffing, so the target takes them with a margin:
        // an excess of 100,000 adds 120,000.
        const float excess = (static_cast<float>(seq.vbvFullness) + seq.bitRate * previous.interval - target) -
                             float(seq.vbvHigh);
        if (excess > 0) target += 1.2f * excess;
    }
    sliceTarget[w] = target;

    float q;
    if (seq.lastIndex[kTypeI] < 0 || seq.lastIndex[kTypeP] < 0 || seq.lastIndex[kTypeB] < 0)
        q = startupQuant(target);
    else
        q = flaggedOrModelQuant(r, target);
    if (seq.lastIndex[kTypeI] > 0 && seq.lastIndex[kTypeP] > 0 && seq.lastIndex[kTypeB] > 0) {
        const int32_t rounded = static_cast<int32_t>(q + 0.5f);
        // The rule compares mean quantisers, so it must run before the conversion to a base scale.
        // An unchanged result keeps the fraction of q.
        const int32_t held = applyHalfRule(rounded);
        if (held != rounded) q = float(held);
    }
    int32_t quant = static_cast<int32_t>(baseForMean(q) + 0.5f);
    // A linear scale codes even values only; the non-linear one has every step up to 8.
    if (ctx.qScaleType == 0) quant &= ~1;
    // The clamp has to follow the even rounding, which can turn 1 into 0.
    ctx.sliceQuant[w] = static_cast<uint32_t>(clampQuant(quant));
}

}  // namespace M2X
