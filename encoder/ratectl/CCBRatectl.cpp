/*
 * Spreads a fixed bit budget over a sequence whose picture types are known in advance. loadPlan
 * fills the records and type counts between init and startSequence, which shares the budget by
 * type, then repeats simulation, classification and adjustment until the buffer limits hold or a
 * repetition cap is reached. The stages communicate through the records: plannedSize carries the
 * bits and fHard the signed violation. During coding, each miss is spread over the pictures left,
 * and computeSliceQuant turns a planned size into a quantiser.
 */
#include "encoder/ratectl/CCBRatectl.h"

#include <algorithm>
#include <cmath>

#include "encoder/Exceptions.h"
#include "encoder/context/GopPlan.h"

namespace M2X {

void CCBRatectl::init(const RCInitParams& p) {
    CBRatectl::init(p);
    // Every stretch holds at least one picture and the classification writes
    // from entry 1 on, so one entry more than pictures always suffices.
    seq.segments.assign(static_cast<size_t>(seq.historyLength) + 1, SegmentRecord{});
    if (p.vbvStart < 0 || p.vbvStart >= float(seq.vbvBufferSize) || p.vbvEnd < 0 ||
        p.vbvEnd >= float(seq.vbvBufferSize))
        throw M2V::Exception("VBV start and end levels must lie within the VBV buffer");
    vbvStart = p.vbvStart;
    vbvEnd = p.vbvEnd;
    vbvMin = 0.0;
    vbvMax = seq.vbvBufferSize;
    seqRemaining[0] = seqRemaining[1] = seqRemaining[2] = 0;
    // sharePlan takes only the ratios of these sizes. Without all three averages they are about
    // 4:2:1; a maxBitRate of 8,800,000 gives 800,000, 400,000 and 200,000.
    if (p.avgSizeI > 0 && p.avgSizeP > 0 && p.avgSizeB > 0) {
        sizeI = float(p.avgSizeI), sizeP = float(p.avgSizeP), sizeB = float(p.avgSizeB);
    } else {
        sizeI = std::trunc(p.maxBitRate / 11);
        sizeP = std::trunc(sizeI * 0.5f);
        sizeB = std::trunc(sizeP * 0.5f);
    }
}

// Adds to the type counts that sharePlan weighs, so each GOP must be loaded just once after init
// has cleared them.
int CCBRatectl::loadPlan(const GopPlan& gop, int32_t first) {
    for (uint32_t k = 0; k < gop.count; ++k) {
        const GopEntry& e = gop.entries[k];
        PictureRecord& r = record(ringIndex(int64_t{first} + k));
        r.temporalReference = static_cast<uint8_t>(e.displayFrame - gop.startFrame);
        r.pictureType = static_cast<int8_t>(e.type);
        r.interval = 1.0f / seq.frameRate;
        if (IsCodedType(e.type)) ++seqRemaining[TypeIndex(e.type)];
    }
    return 1;
}

void CCBRatectl::startSequence() {
    CBRatectl::startSequence();
    planSequence();
}

void CCBRatectl::planSequence() { plan(false); }
void CCBRatectl::replanSequence() { plan(true); }

// Gives each type one size so that counts times sizes add up to the budget. With one I, three P
// and eight B left and ratios 4 and 2, the weight is 4 + 6 + 8 = 18; a budget of 1,800,000 makes B
// 100,000, P 200,000 and I 400,000.
bool CCBRatectl::sharePlan(bool fromGOP, int32_t first) {
    const int32_t length = seq.historyLength;
    float available, ratioI, ratioP;
    ratioI = sizeI / sizeB;
    ratioP = sizeP / sizeB;
    if (!fromGOP) {
        // The buffer's net fall can be spent as well: 6,000,000 bit/s, 25 pictures/s, 101 pictures
        // and levels from 1,000,000 to 800,000 give 24,000,000 + 200,000 bits.
        available = static_cast<float>(seq.bitRate * float(length - 1) / seq.frameRate + (vbvStart - vbvEnd));
    } else {
        available = static_cast<float>(seq.bitRate * float(length - first - 1) / seq.frameRate +
                                       (seq.vbvFullness - vbvEnd));
        // Ratios of the measured complexities, when each type has been coded.
        const PictureRecord* lastI = lastOfType(kTypeI);
        const PictureRecord* lastP = lastOfType(kTypeP);
        const PictureRecord* lastB = lastOfType(kTypeB);
        // The B complexity is the divisor, so without a positive one the ratios of the previous
        // sizes stay.
        if (lastB && lastB->complexity > 0) {
            if (lastI) ratioI = std::clamp(lastI->complexity / lastB->complexity, 3.0f, 6.0f);
            if (lastP) ratioP = std::clamp(lastP->complexity / lastB->complexity, 2.0f, 4.0f);
        }
    }
    const float weight = float(seqRemaining[kTypeB]) + float(seqRemaining[kTypeP]) * ratioP +
                         float(seqRemaining[kTypeI]) * ratioI;
    if (!(weight > 0)) return false;
    sizeB = available / weight;
    sizeI = ratioI * sizeB;
    sizeP = ratioP * sizeB;
    for (int32_t i = first; i < length; ++i) {
        PictureRecord& r = record(i);
        if (IsCodedType(r.pictureType)) r.plannedSize = plannedSizeOfType(TypeIndex(r.pictureType));
    }
    return true;
}

// The inner loop moves bits between stretches at a fixed rate; the outer one shares afresh once
// adjustSegments has derived a new rate, since the budget then differs. If a cap of 32 runs out,
// the last sizes stand.
void CCBRatectl::plan(bool fromGOP) {
    const int32_t first = fromGOP ? gopStartPicture : 0;
    if (first >= seq.historyLength) return;
    for (int cycle = 0; cycle < 32; ++cycle) {
        if (!sharePlan(fromGOP, first)) return;
        SegmentRecord& whole = seq.segments[0];
        whole = SegmentRecord{};
        whole.firstFrame = first;
        whole.lastFrame = seq.historyLength - 1;
        whole.startLevel = static_cast<int32_t>(fromGOP ? seq.vbvFullness : vbvStart);
        int flags = simulateVbv(0, !fromGOP);
        if ((flags & 3) == 0) return;
        bool rateChanged = false;
        for (int repetition = 0; repetition < 32; ++repetition) {
            const int32_t n = seqVBVClassification(0, 1);
            // Classification starts at entry 1, so its count is also the index of the last
            // stretch.
            const int moved = adjustSegments(1, n, fromGOP);
            flags = simulateVbv(0, !fromGOP);
            if (moved == 0) {
                rateChanged = true;
                break;
            }
            if ((flags & 3) == 0) return;
        }
        if (!rateChanged) return;
    }
}

// Removes each planned size at once, then adds the arrivals up to the next picture. A run from the
// plan start resets seq.vbvFullness; a run from a GOP only reads it.
int CCBRatectl::simulateVbv(int32_t s, bool fromPlanStart) {
    if (fromPlanStart) {
        simLevel = vbvStart;
        seq.vbvFullness = vbvStart;
    } else {
        simLevel = seq.vbvFullness;
    }
    const SegmentRecord& stretch = seq.segments[s];
    int flags = 0;
    for (int32_t i = stretch.firstFrame; i <= stretch.lastFrame; ++i) {
        PictureRecord& r = record(i);
        r.fHard = 0;
        r.plannedLevel = static_cast<uint32_t>(simLevel);
        const double after = simLevel - r.plannedSize;
        // After an underflow the level restarts from empty, so later violations are measured as if
        // this one were cured. Level 1,000,000 and size 1,200,000 store -200,000.
        if (after < vbvMin) {
            r.fHard = static_cast<int32_t>(after - vbvMin);
            flags |= 1;
            simLevel = static_cast<uint32_t>(vbvMin + seq.arrivalRate * r.interval);
        } else {
            simLevel = double(static_cast<uint32_t>(after)) +
                       double(static_cast<uint32_t>(seq.arrivalRate * r.interval));
            if (simLevel > vbvMax) {
                r.fHard = static_cast<int32_t>(simLevel - vbvMax);
                flags |= 2;
                simLevel = vbvMax;
            }
        }
    }
    return flags;
}

SegmentRecord& CCBRatectl::newSegment(int32_t index) {
    if (index < 0 || size_t(index) >= seq.segments.size())
        throw M2V::Exception("CCBRatectl: the plan needs more stretches than the segment table holds");
    return seq.segments[index];
}

// A stretch ends at its last violation of one sign, and the pictures up to the next opposite
// violation belong to the following stretch. Underflows at 10 and 20, an overflow at 30 and a last
// picture 49 give 0 to 20 with status 1 and 21 to 49 with status 0.
int32_t CCBRatectl::seqVBVClassification(int32_t source, int32_t destination) {
    const SegmentRecord s = seq.segments[source];
    int32_t out = destination;
    SegmentRecord* cur = &newSegment(out);
    *cur = SegmentRecord{};
    cur->startLevel = s.startLevel;
    cur->status = 0;
    cur->firstFrame = s.firstFrame;
    bool first = true;
    int32_t lastUnder, lastOver;
    if (s.startLevel == 0) {
        lastOver = s.firstFrame - 1;
        lastUnder = s.firstFrame - 2;
    } else {
        lastUnder = s.firstFrame - 1;
        lastOver = s.firstFrame - 2;
    }
    auto open = [&](int32_t status, int32_t firstFrame, int32_t startLevel) {
        cur = &newSegment(++out);
        *cur = SegmentRecord{};
        cur->status = status;
        cur->firstFrame = firstFrame;
        cur->startLevel = startLevel;
    };
    for (int32_t i = s.firstFrame; i <= s.lastFrame; ++i) {
        const int32_t hard = record(i).fHard;
        if (hard < 0) {
            if (!first && lastOver > lastUnder) open(1, lastOver + 1, 0);
            cur->endLevel = 1;
            cur->status = 1;
            cur->lastFrame = i;
            first = false;
            lastUnder = i;
        } else if (hard > 0) {
            if (!first && lastUnder > lastOver) open(0, lastUnder + 1, 1);
            cur->status = 0;
            cur->lastFrame = i;
            cur->endLevel = 0;
            first = false;
            lastOver = i;
        } else if (i == s.lastFrame) {
            // A tail without violations joins an overflow stretch, but after an underflow it
            // becomes a stretch of its own that can receive bits.
            if (first) {
                cur->lastFrame = i, cur->endLevel = 0, cur->status = 0;
            } else if (lastOver > lastUnder) {
                cur->lastFrame = i, cur->endLevel = 2, cur->status = 0;
            } else {
                open(0, lastUnder + 1, 1);
                cur->lastFrame = i;
                cur->endLevel = 2;
            }
        }
    }
    return out - destination + 1;
}

// Cures each stretch by its own violation, then offsets the net change in stretches of one status.
// With -300,000 on 3,000,000 planned bits and +100,000 on 2,000,000, they become 2,700,000 and
// 2,100,000; the net of -200,000 goes to the status 0 stretch, now 2,300,000, and the total is
// 5,000,000 as before.
int CCBRatectl::adjustSegments(int32_t first, int32_t last, bool fromGOP) {
    for (int32_t k = first; k <= last; ++k) {
        SegmentRecord& s = seq.segments[k];
        s.violationBits = 0;
        s.plannedBits = 0;
        for (int32_t i = s.firstFrame; i <= s.lastFrame; ++i) {
            PictureRecord& r = record(i);
            s.violationBits += float(r.fHard);
            s.plannedBits += r.plannedSize;
            r.fHard = 0;
        }
    }
    float total = 0, sumPositive = 0, sumNegative = 0;
    for (int32_t k = first; k <= last; ++k) {
        const SegmentRecord& s = seq.segments[k];
        const float v = s.violationBits;
        for (int32_t i = s.firstFrame; i <= s.lastFrame; ++i) {
            PictureRecord& r = record(i);
            if (s.plannedBits != 0) r.plannedSize = r.plannedSize + r.plannedSize * v / s.plannedBits;
            (v >= 0 ? sumPositive : sumNegative) += r.plannedSize;
        }
        total += v;
    }
    const int32_t receiving = total < 0 ? 0 : 1;
    const float pool = total < 0 ? sumPositive : sumNegative;
    bool found = false;
    for (int32_t k = first; k <= last; ++k) {
        const SegmentRecord& s = seq.segments[k];
        if (s.status != receiving) continue;
        found = true;
        if (pool == 0) continue;
        for (int32_t i = s.firstFrame; i <= s.lastFrame; ++i) {
            PictureRecord& r = record(i);
            r.plannedSize = r.plannedSize - r.plannedSize * total / pool;
        }
    }
    if (found) return 1;

    // Nothing can take or give the bits: the plan's own rate becomes the model's.
    const int32_t from = fromGOP ? gopStartPicture : 0;
    float sum = 0;
    for (int32_t i = from; i < seq.historyLength; ++i) sum += record(i).plannedSize;
    const double level = fromGOP ? seq.vbvFullness : vbvStart;
    const int32_t pictures = seq.historyLength - from;
    // sum - total undoes the net change made above, and the level difference is what the buffer
    // itself supplies. Both rates change together because sharePlan budgets with bitRate while
    // simulateVbv fills with arrivalRate.
    seq.bitRate = seq.arrivalRate =
        static_cast<float>(((sum - total) - (level - vbvEnd)) * seq.frameRate / pictures);
    if (sum != 0)
        for (int32_t i = from; i < seq.historyLength; ++i) {
            PictureRecord& r = record(i);
            r.plannedSize = r.plannedSize - total * r.plannedSize / sum;
        }
    return 0;
}

// The first GOP keeps the plan from startSequence; with 30 pictures or fewer left, the existing
// plan is kept too.
void CCBRatectl::startGOP(const GopPlan& gop, uint32_t retryTarget) {
    CBRatectl::startGOP(gop, retryTarget);
    if (gopStartPicture > 0 && seq.historyLength - gopStartPicture > 30) replanSequence();
}

void CCBRatectl::startPicture() {
    CBRatectl::startPicture();
    // Positive when earlier pictures spent less than their targets. Clearing the sums below makes
    // each miss count once.
    const double drift = double(sumTargets - sumBits);
    ctx.rateDrift = drift;
    sumTargets = sumBits = 0;
    spreadDrift(drift);
}

// Scales the sizes of the pictures still to code, the current one included: a drift of -50,000
// over 1,000,000 planned bits makes each 5 percent smaller.
void CCBRatectl::spreadDrift(double drift) {
    float sum = 0;
    for (int32_t i = static_cast<int32_t>(ctx.codedFrames); i < seq.historyLength; ++i) sum += record(i).plannedSize;
    if (sum == 0) return;
    for (int32_t i = static_cast<int32_t>(ctx.codedFrames); i < seq.historyLength; ++i) {
        PictureRecord& r = record(i);
        r.plannedSize = static_cast<float>(r.plannedSize + r.plannedSize * drift / sum);
    }
}

void CCBRatectl::computeSliceQuant(int32_t, int32_t w) {
    // The ring holds the sequence's pictures; past its end it wraps.
    const PictureRecord& r = record(ringIndex(ctx.codedFrames));
    // On a retry the worker's target and quantiser are left as they stand.
    if (retry > 0) return;
    const int type = ctx.pictureCodingType;
    float target = r.plannedSize;
    if (r.activityJump) target *= type == kPictureB ? 1.1f : 1.15f;
    sliceTarget[w] = target;
    // Every worker computes the same target; one of them publishes it.
    if (w == 0) ctx.pictureTarget = target;
    float q;
    if (seq.lastIndex[kTypeI] < 0 || seq.lastIndex[kTypeP] < 0 || seq.lastIndex[kTypeB] < 0)
        q = startupQuant(target);
    else
        q = flaggedOrModelQuant(r, target);
    // Rounds to the nearest integer, then down to an even one: 13.7 becomes 14, 13.2 becomes 12.
    int32_t quant = static_cast<int32_t>(q + 0.5f) & ~1;
    quant = clampQuant(quant);
    if (IsCodedType(type) ? seq.lastIndex[TypeIndex(type)] >= 0 : true) quant = applyHalfRule(quant);
    ctx.sliceQuant[w] = static_cast<uint32_t>(quant);
}

}  // namespace M2X
