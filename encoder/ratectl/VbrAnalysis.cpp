/*
 * Collects per-picture statistics from a coding pass, then plans a size and quantiser for each
 * picture within the sequence budget and a simulated VBV buffer. startVbrAnalysis must run first,
 * recordPassPicture fills the history, and analyseVbr turns it into the plan. The planner searches
 * for one sequence quantiser, simulates the buffer, splits segments at the violations and replans
 * until the open segments use the remaining budget. These steps communicate through the picture
 * records and the segment table, where entry 0 keeps the whole sequence's range and, in
 * plannedBits, the budget left for open segments.
 */
#include "encoder/ratectl/VbrAnalysis.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/context/LiveEncoder.h"

namespace M2X {

namespace {

// Bounds every scaling and search loop of the plan.
constexpr int kMaxRounds = 31;

// Replaces the old contents. Only bad_alloc is translated into the encoder's exception; anything
// else passes through unchanged.
template <typename T>
void AllocateZeroed(std::vector<T>& array, size_t count, const char* failure) {
    try {
        array.assign(count, T{});
    } catch (const std::bad_alloc&) {
        throw M2V::Exception(failure);
    }
}

float QuantLimitB(int32_t qScaleMode) { return qScaleMode == 1 ? 62.0f : 112.0f; }

// Status 0 still shares in the budget. splitSegment gives status 1 to a run that ends in an
// underflow, and replanSegments sets 2 once that run's sizes are fixed.
bool IsOpen(const SegmentRecord& s) { return s.status == 0; }

}  // namespace

// Either adopts the caller's block or allocates one from the live client. On an exception
// state.history never ends up pointing to an adopted block from this call, so that block stays
// with the caller.
void startVbrAnalysis(RCSequenceInfo& state, int32_t pictures, float bitRate, uint32_t vbvBufferSize,
                      float frameRate, float maxBitRate, PictureRecord* history, uint32_t historyBytes,
                      int32_t width, int32_t height, int32_t qScaleMode) {
    state.frameRate = frameRate;
    state.historyLength = pictures;
    state.qScaleMode = qScaleMode;
    state.bitRate = bitRate;
    state.arrivalRate = maxBitRate;
    state.pDivisor = 1.1f;
    state.bDivisor = 1.5f;
    state.minTarget = bitRate / (8 * frameRate);
    state.width = width;
    state.height = height;
    // The size arrives in units of 16384 bits, so 112 becomes 1,835,008 bits.
    state.vbvBufferSize = static_cast<int32_t>(vbvBufferSize << 14);
    state.vbvLow = kPlanVbvLow;
    const uint32_t bytes = static_cast<uint32_t>(pictures) * kPictureRecordBytes;
    if (history && historyBytes != bytes)
        throw M2V::Exception("VBR analysis block does not match the frame count");

    // One value per whole macroblock; partial ones at the edges are dropped. 720x576 gives 45 * 36
    // = 1620.
    AllocateZeroed(state.mbActivity, static_cast<size_t>(width / 16) * (height / 16), "Can't allocate VBR act");
    bool ownHistory = false;
    if (!history) {
        M2V::MPEG2EncoderClient* client = liveClient();
        void* block = client ? client->allocate(bytes) : nullptr;
        if (!block) {
            state.mbActivity = {};
            throw M2V::Exception("Can't allocate VBR frame info");
        }
        history = static_cast<PictureRecord*>(block);
        // Pictures that are never recorded keep these default values when the plan reads them.
        for (int32_t i = 0; i < pictures; ++i) history[i] = PictureRecord{};
        ownHistory = true;
    }
    state.history = history;
    try {
        AllocateZeroed(state.segments, static_cast<size_t>(pictures), "Can't allocate VBR clip info");
    } catch (...) {
        // Only a block allocated above goes back to the client; an adopted one is merely
        // forgotten.
        if (ownHistory) releaseVbrAnalysis(state);
        state.history = nullptr;
        state.mbActivity = {};
        throw;
    }
}

// Makes no distinction between an adopted history and an allocated one. A caller that wants to
// keep the block must take it with exportVbrHistory first, which leaves a null pointer here.
// Clearing the pointer makes a repeated call harmless to the block.
void releaseVbrAnalysis(RCSequenceInfo& state) {
    if (state.history) {
        if (M2V::MPEG2EncoderClient* client = liveClient()) client->release(state.history);
        state.history = nullptr;
    }
    state.segments = {};
    state.mbActivity = {};
}

// Ownership moves to the caller. historyLength stays set, but the null history makes
// recordPassPicture and analyseVbr return early afterwards.
void exportVbrHistory(RCSequenceInfo& state, PictureRecord** history, uint32_t* bytes) {
    *history = state.history;
    *bytes = static_cast<uint32_t>(state.historyLength) * kPictureRecordBytes;
    state.history = nullptr;
    state.segments = {};
    state.mbActivity = {};
}

// Pass 2 refreshes only the measured quantiser, bits and complexity, so the picture type, timing
// and activity flags of the earlier pass survive. An index outside the history is ignored.
void recordPassPicture(RCSequenceInfo& state, const PassPicture& p) {
    if (p.index < 0 || p.index >= state.historyLength || !state.history) return;
    PictureRecord& r = state.history[p.index];
    if (p.pass != 2) {
        const float m = p.activity;
        float sum = 0;
        // Averages each macroblock's activity weight relative to the picture's activity m. A block
        // with a = m counts 1, a = 4m counts 9m / 6m = 1.5, and a = 0 counts 0.5; a zero
        // denominator counts as neutral.
        for (float a : state.mbActivity) {
            const float denominator = a + 2 * m;
            sum += denominator != 0 ? (2 * a + m) / denominator : 1.0f;
        }
        r.quantRatio = state.mbActivity.empty() ? 1.0f : sum / float(state.mbActivity.size());
        r.activity = m;
        r.fade = p.fadeCount > 0 ? 1 : 0;
        r.activityJump = static_cast<uint8_t>(p.activityJump);
        r.still = static_cast<uint8_t>(p.still);
        r.interval = p.interval;
        r.temporalReference = static_cast<uint8_t>(p.temporalReference);
        r.pictureType = static_cast<int8_t>(p.pictureType);
        r.isIntra = static_cast<uint8_t>(p.isIntra);
    }
    r.meanQuant = p.meanQuant;
    r.bits = p.bits;
    r.overheadBits = p.overheadBits;
    // The model behind the whole plan: bits beyond the overhead vary inversely with the quantiser.
    // 100,000 bits with 10,000 overhead at quantiser 8 give 720,000, which predicts 720,000 / 16 +
    // 10,000 = 55,000 bits at 16.
    r.complexity = (p.bits - p.overheadBits) * p.meanQuant;
}

// P and B complexities are divided by the same factors that planPictureBits later multiplies into
// their quantisers. The total divided by a sequence quantiser therefore estimates the non-overhead
// bits of all three types.
void sumFirstPass(RCSequenceInfo& state) {
    float overhead = 0, complexity = 0;
    for (int32_t i = 0; i < state.historyLength; ++i) {
        const PictureRecord& r = state.history[i];
        overhead += r.overheadBits;
        if (r.pictureType == kPictureI) complexity += r.complexity;
        else if (r.pictureType == kPictureP) complexity += r.complexity / state.pDivisor;
        else if (r.pictureType == kPictureB) complexity += r.complexity / state.bDivisor;
    }
    state.totalOverheadBits = overhead;
    state.totalComplexity = complexity;
}

float clampPlannedQuant(PictureRecord& r, int32_t qScaleMode) {
    float& q = r.plannedQuant;
    if (r.pictureType == kPictureB) {
        const float limit = QuantLimitB(qScaleMode);
        if (q < 0 || q > limit) q = limit;
        else if (q < 1) q = 2;
    } else {
        if (q < 0 || q >= 56) q = 56;
        else if (q < 1) q = 1;
    }
    return std::trunc(r.complexity / q + r.overheadBits);
}

// Expects plannedQuant to hold the sequence quantiser on entry and leaves the picture's own
// quantiser there. The order is type factor, clamp, raise for flagged pictures, then the floor, so
// the floor has the last word. An unknown type gets 0 bits.
uint32_t planPictureBits(float base, float pFactor, float bFactor, PictureRecord& r, int32_t qScaleMode) {
    float bits, floor;
    // A flagged picture planned below its recorded size gets a single step of 1.5, not a guarantee
    // of that size: with 100,000 recorded, a plan of 60,000 becomes 90,000. The quantiser is then
    // derived again from the raised size.
    auto raiseFlagged = [&]() {
        if (r.flagged() && bits < r.bits) {
            bits *= 1.5f;
            r.plannedQuant = r.complexity / (bits - r.overheadBits);
        }
    };
    switch (r.pictureType) {
    case kPictureP:
        r.plannedQuant *= pFactor;
        bits = clampPlannedQuant(r, qScaleMode);
        raiseFlagged();
        floor = 4 * base;
        break;
    case kPictureI:
        bits = clampPlannedQuant(r, qScaleMode);
        if (r.still) bits *= 1.2f;
        raiseFlagged();
        floor = 8 * base;
        break;
    case kPictureB:
        r.plannedQuant *= bFactor;
        bits = clampPlannedQuant(r, qScaleMode);
        raiseFlagged();
        floor = base;
        break;
    default:
        return 0;
    }
    // Keeps the quantiser consistent with the raised size. It is not clamped again, so a picture
    // of low complexity can end up below 1.
    if (bits < floor) {
        r.plannedQuant = r.complexity / (floor - r.overheadBits);
        bits = floor;
    }
    return bits > 0 ? static_cast<uint32_t>(bits) : 0;
}

// Rebuilds quantiser and size from q alone, discarding earlier scaling or VBV trimming, whatever
// the segment's status.
void planSegments(RCSequenceInfo& state, float q, float base, float pFactor, float bFactor, int32_t first,
                  int32_t last) {
    for (int32_t s = first; s <= last; ++s) {
        const SegmentRecord& segment = state.segments[s];
        for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
            PictureRecord& r = state.history[i];
            r.plannedQuant = q;
            r.plannedSize = float(planPictureBits(base, pFactor, bFactor, r, state.qScaleMode));
        }
    }
}

// Plans the open segments repeatedly, moving q by 0.1 per round: a sum of 1,050,000 against a
// budget of 1,000,000 raises q from 10 to 10.1. The rounds are bounded, so the start value must
// already be close; a negative one restarts at 0.1. The result is the quantiser the stored sizes
// were made with, not the next candidate.
float searchSequenceQuant(RCSequenceInfo& state, float budget, float q, float base, float pFactor, float bFactor,
                          int32_t first, int32_t last) {
    float planned = q;
    for (int round = 0; round < kMaxRounds; ++round) {
        planned = q;
        float sum = 0;
        for (int32_t s = first; s <= last; ++s) {
            if (!IsOpen(state.segments[s])) continue;
            planSegments(state, q, base, pFactor, bFactor, s, s);
            const SegmentRecord& segment = state.segments[s];
            for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) sum += state.history[i].plannedSize;
        }
        const float ratio = budget / sum;
        if (ratio < 1) q += 0.1f;
        if (ratio > 1) q -= 0.1f;
        if (q < 0) q = 0.1f;
        if (std::fabs(ratio - 1) <= 0.001f) break;
    }
    // The quantiser of the last planning round.
    return planned;
}

// Follows the buffer level through the segment and leaves each violation in fHard: negative for
// bits short, positive for bits that did not fit. splitSegment depends on these signs. The run is
// not read-only, since an underflowing picture has its plannedSize cut.
int simulateSegmentVbv(RCSequenceInfo& state, float arrivalRate, SegmentRecord& segment, int32_t vbvBufferSize,
                       int32_t vbvLow) {
    double level;
    if (segment.startLevel == 1 && segment.firstFrame > 0)
        level = std::trunc(arrivalRate * state.history[segment.firstFrame - 1].interval);
    else if (segment.startLevel == 2)
        level = vbvBufferSize / 2;
    else
        level = vbvBufferSize;
    int flags = 0;
    double sum = 0;
    for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
        PictureRecord& r = state.history[i];
        r.fHard = 0;
        r.plannedLevel = static_cast<uint32_t>(level);
        // With level 200,000, size 190,000 and a low mark of 18,350, only 10,000 would remain.
        // fHard becomes -8,350, the size is cut to 181,650, and the next level is the low mark
        // plus the arriving bits.
        if (level - r.plannedSize < vbvLow) {
            flags |= 1;
            r.fHard = static_cast<int32_t>((level - r.plannedSize) - vbvLow);
            r.plannedSize = static_cast<float>(level - vbvLow);
            level = std::trunc(arrivalRate * r.interval + vbvLow);
        } else {
            level = std::trunc(level - r.plannedSize) + std::trunc(arrivalRate * r.interval);
            // The buffer cannot hold more than its size, so the surplus is lost to later pictures;
            // fHard keeps the amount.
            if (level > vbvBufferSize) {
                flags |= 2;
                r.fHard = static_cast<int32_t>(level - vbvBufferSize);
                level = vbvBufferSize;
            }
        }
        sum += std::trunc(r.plannedSize);
    }
    const float lastInterval = state.history[segment.lastFrame].interval;
    // endLevel 1 asks for at least the last picture's arriving bits, 0 for a full buffer, and 2
    // accepts any level.
    if ((segment.endLevel == 1 && level >= arrivalRate * lastInterval) ||
        (segment.endLevel == 0 && level == vbvBufferSize) || segment.endLevel == 2)
        flags |= 4;
    if (sum <= segment.plannedBits) flags |= 8;
    return flags;
}

// Cuts the source at changes between overflow and underflow, writing the parts from dest on and
// leaving the source entry as it is. For pictures 0 to 9 starting at level 0, with an overflow at
// 3 and an underflow at 7, the parts are 0-3 open, 4-7 with status 1, and 8-9 open.
int32_t splitSegment(RCSequenceInfo& state, int32_t source, int32_t dest) {
    const SegmentRecord s = state.segments[source];
    const int32_t capacity = static_cast<int32_t>(state.segments.size());
    if (dest >= capacity) return -1;
    int32_t out = dest;
    SegmentRecord* cur = &state.segments[out];
    *cur = SegmentRecord{};
    cur->firstFrame = s.firstFrame;
    cur->startLevel = s.startLevel;
    // Indices of the latest overflow and underflow; the larger tells which kind came last. The
    // start values act as if the matching event had happened just before the first picture.
    int32_t overEnd, underEnd;  // A and B
    if (s.startLevel == 0) {
        overEnd = s.firstFrame - 1;
        underEnd = s.firstFrame - 2;
    } else {
        underEnd = s.firstFrame - 1;
        overEnd = s.firstFrame - 2;
    }
    bool firstRun = true;
    // Fails before writing past the table. The parts already written then remain, but the -1
    // result means they must not be used.
    auto open = [&](int32_t status, int32_t firstFrame) -> bool {
        if (out + 1 >= capacity) return false;
        cur = &state.segments[++out];
        *cur = SegmentRecord{};
        cur->status = status;
        cur->firstFrame = firstFrame;
        return true;
    };
    for (int32_t i = s.firstFrame; i <= s.lastFrame; ++i) {
        const int32_t hard = state.history[i].fHard;
        if (hard < 0) {
            if (firstRun) {
                firstRun = false;
            } else if (overEnd > underEnd) {
                if (!open(1, overEnd + 1)) return -1;
                cur->startLevel = 0;
            }
            cur->endLevel = 1;
            cur->status = 1;
            cur->lastFrame = i;
            underEnd = i;
        } else if (hard > 0) {
            if (firstRun) {
                firstRun = false;
            } else if (overEnd < underEnd) {
                if (!open(0, underEnd + 1)) return -1;
                cur->startLevel = 1;
            }
            cur->status = 0;
            cur->lastFrame = i;
            cur->endLevel = 0;
            overEnd = i;
        } else if (i == s.lastFrame) {
            // Trailing pictures without a violation extend the current part if there was none at
            // all or an overflow came last. After an underflow they need a new open part, because
            // the one before must end exactly at the underflow.
            if (firstRun || underEnd < overEnd) {
                cur->lastFrame = i;
                cur->endLevel = firstRun ? 0 : 2;
                cur->status = 0;
            } else {
                if (!open(0, underEnd + 1)) return -1;
                cur->lastFrame = i;
                cur->startLevel = 1;
                cur->endLevel = 2;
            }
        }
    }
    return out - dest + 1;
}

namespace {

struct OpenTotals {
    float planned = 0, overhead = 0, complexity = 0, quantSum = 0;
    int32_t pictures = 0;
};

// Scales the open pictures of first..last to budget; at most kMaxRounds rounds.
void ScaleOpenPictures(RCSequenceInfo& state, float budget, float planned, int32_t first, int32_t last,
                       bool clearViolations) {
    float ratio = budget / planned;
    for (int round = 0; round < kMaxRounds; ++round) {
        OpenTotals totals;
        for (int32_t s = first; s <= last; ++s) {
            const SegmentRecord& segment = state.segments[s];
            if (!IsOpen(segment)) continue;
            for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
                PictureRecord& r = state.history[i];
                // Scaling can push a size to or below the overhead, where the model has no valid
                // quantiser; 112 then stands for the coarsest and the clamp reduces it to the
                // type's limit.
                r.plannedSize *= ratio;
                r.plannedQuant = r.plannedSize > r.overheadBits ? r.complexity / (r.plannedSize - r.overheadBits)
                                                                : 112.0f;
                if (clearViolations) r.fHard = 0;
                r.plannedSize = clampPlannedQuant(r, state.qScaleMode);
                totals.planned += r.plannedSize;
                totals.quantSum += r.plannedQuant;
                ++totals.pictures;
            }
        }
        if (totals.pictures == 0 || totals.planned <= 0) return;
        // Clamping changes the scaled sizes, so the sum can miss the budget and the remaining
        // error becomes the next round's factor.
        ratio = budget / totals.planned;
        const float meanQuant = totals.quantSum / float(totals.pictures);
        if (std::fabs(ratio - 1) <= 0.001f) return;
        // The quantisers are already about as fine as they go, so more scaling could not use up
        // the budget.
        if (meanQuant < 1 && totals.planned < budget) return;
    }
}

OpenTotals SumOpen(const RCSequenceInfo& state, int32_t first, int32_t last) {
    OpenTotals totals;
    for (int32_t s = first; s <= last; ++s) {
        const SegmentRecord& segment = state.segments[s];
        if (!IsOpen(segment)) continue;
        for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
            const PictureRecord& r = state.history[i];
            totals.planned += r.plannedSize;
            totals.overhead += r.overheadBits;
            totals.complexity += r.complexity;
        }
    }
    return totals;
}

}  // namespace

// First fixes the segments that end in an underflow, then fits the open ones to what is left.
// Returns the new sequence quantiser after a search, 0 when the sizes were only scaled and the old
// quantiser stands, or an estimate below 1, possibly negative, with the open segments not
// replanned.
float replanSegments(RCSequenceInfo& state, float arrivalRate, float base, float q, float pFactor, float bFactor,
                     int32_t first, int32_t last, int32_t vbvBufferSize, int32_t vbvLow) {
    float openPlanned = 0, openOverhead = 0, openComplexity = 0;
    for (int32_t s = first; s <= last; ++s) {
        SegmentRecord& segment = state.segments[s];
        segment.plannedBits = segment.overheadBits = segment.weightedComplexity = 0;
        for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
            PictureRecord& r = state.history[i];
            segment.plannedBits += r.plannedSize;
            segment.overheadBits += r.overheadBits;
            const float weight = r.pictureType == kPictureP ? pFactor : r.pictureType == kPictureB ? bFactor : 1.0f;
            segment.weightedComplexity += r.complexity * weight;
            if (segment.status == 1 && r.fHard < 0) r.fHard = 0;
        }
        if (IsOpen(segment)) {
            openPlanned += segment.plannedBits;
            openOverhead += segment.overheadBits;
            openComplexity += segment.weightedComplexity;
        }
    }
    float fixed = 0;
    const float quantLimit = state.qScaleMode == 1 ? 60.0f : 100.0f;
    for (int32_t s = first; s <= last; ++s) {
        SegmentRecord& segment = state.segments[s];
        if (segment.status != 1) continue;
        float stepQuant = q + 0.1f;
        // Coarsens the segment by 0.1 per try until it meets its end condition without underflow
        // or the limit is reached. Each try must plan afresh because the simulation trims the
        // sizes.
        for (;;) {
            planSegments(state, stepQuant, base, pFactor, bFactor, s, s);
            const int flags = simulateSegmentVbv(state, arrivalRate, segment, vbvBufferSize, vbvLow);
            stepQuant += 0.1f;
            if (((flags & 4) && !(flags & 1)) || stepQuant >= quantLimit) break;
        }
        segment.plannedBits = 0;
        for (int32_t i = segment.firstFrame; i <= segment.lastFrame; ++i) {
            PictureRecord& r = state.history[i];
            segment.plannedBits += r.plannedSize;
            r.fHard = 1;
        }
        segment.status = 2;
        fixed += segment.plannedBits;
    }
    // Fixed segments leave the shared budget for good; later rounds divide only the rest.
    state.segments[0].plannedBits -= fixed;
    const float budgetLeft = state.segments[0].plannedBits;
    const float estimate = openComplexity / (budgetLeft - openOverhead);
    if (estimate < 1) return estimate;
    // A coarser result only needs the existing sizes shrunk, which keeps their proportions. A
    // finer one is planned anew from the estimate.
    if (estimate >= q) {
        if (openPlanned > 0) ScaleOpenPictures(state, budgetLeft, openPlanned, first, last, true);
        return 0;
    }
    return searchSequenceQuant(state, budgetLeft, estimate, base, pFactor, bFactor, first, last);
}

// Adds the unused bits to what the open segments already plan and refits them to that total. The
// return values mean the same as in replanSegments, but the fHard marks are kept.
float spreadLeftover(RCSequenceInfo& state, float leftover, float q, float base, float pFactor, float bFactor,
                     int32_t first, int32_t last) {
    const OpenTotals totals = SumOpen(state, first, last);
    const float total = leftover + totals.planned;
    const float estimate = totals.complexity / (total - totals.overhead);
    if (estimate < 1) return estimate;
    if (estimate >= q) {
        if (totals.planned > 0) ScaleOpenPictures(state, total, totals.planned, first, last, false);
        return 0;
    }
    return searchSequenceQuant(state, total, estimate, base, pFactor, bFactor, first, last);
}

// Only fills a shortfall of more than 1%; a plan over the target is left alone. 15,000,000 planned
// bits against 16,000,000 scale each size by about 1.067. plannedQuant and plannedLevel are not
// updated.
void normalisePlan(RCSequenceInfo& state) {
    float sum = 0;
    for (int32_t i = 0; i < state.historyLength; ++i) sum += state.history[i].plannedSize;
    const float target = float(state.historyLength) * state.bitRate / state.frameRate;
    if (sum > 0 && (target - sum) / target > 0.01f)
        for (int32_t i = 0; i < state.historyLength; ++i) state.history[i].plannedSize *= target / sum;
}

// Works in display order, since fades and cuts are only visible there, while the history is in
// coding order. The flags it sets replace those recorded during the pass.
void detectFades(RCSequenceInfo& state) {
    const int32_t n = state.historyLength;
    std::vector<int32_t> offset;
    std::vector<float> smoothed;
    AllocateZeroed(offset, static_cast<size_t>(n), "VBRFadeDetection()---->Can't allocate VBR actFilter or disp2enc!");
    AllocateZeroed(smoothed, static_cast<size_t>(n), "VBRFadeDetection()---->Can't allocate VBR actFilter or disp2enc!");
    PictureRecord* h = state.history;
    int32_t base = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0 && h[i].pictureType == kPictureI) base = i;
        const int32_t d = base + h[i].temporalReference;
        if (d >= 0 && d < n) offset[d] = i - d;
        h[i].fade = 0;
        h[i].activityJump = 0;
    }
    auto at = [&](int32_t d) -> PictureRecord& { return h[d + offset[d]]; };
    auto act = [&](int32_t d) { return at(d).activity; };
    for (int32_t d = 0; d < n; ++d)
        smoothed[d] = (d >= 2 && d <= n - 3) ? 0.1f * act(d - 2) + 0.2f * act(d - 1) + 0.4f * act(d) +
                                                   0.2f * act(d + 1) + 0.1f * act(d + 2)
                                             : act(d);
    std::vector<float>& diff = smoothed;  // D(d) = s(d + 1) - s(d), computed in place
    // Must run upwards: each step reads the next smoothed value before it is overwritten.
    for (int32_t d = 0; d < n - 1; ++d) diff[d] = smoothed[d + 1] - smoothed[d];
    diff[n - 1] = 0;

    auto sumAbs = [&](int32_t from, int32_t to) {
        float sum = 0;
        for (int32_t j = from; j <= to; ++j) sum += std::fabs(diff[j]);
        return sum;
    };
    // A cut is a single step larger than the five steps on either side added together. With
    // neighbours of 0.1, each side sums to 0.5, so a step of 4 marks the picture after it. The
    // step is then replaced by the preceding sum so that it does not dominate later windows.
    for (int32_t d = 5; d <= n - 6; ++d) {
        const float before = sumAbs(d - 5, d - 1), after = sumAbs(d + 1, d + 5);
        if (std::fabs(diff[d]) > before && std::fabs(diff[d]) > after) {
            at(d + 1).activityJump = 1;
            diff[d] = before;
        }
    }
    for (int32_t d = 0; d < n; ++d) {
        // Starts only from pictures whose activity is within 2 of 1.0 and hardly changing, then
        // walks back along falling and forward along rising activity. Level stretches count as
        // both. A walk stops at a cut and marks its pictures only if it covers more than four
        // steps.
        if (std::fabs(act(d) - 1.0f) > 2.0f || std::fabs(diff[d]) >= 1.0f) continue;
        int32_t j = d;
        while (diff[j] <= 0 && j > 0 && !at(j).activityJump) --j;
        if (d - j > 4)
            for (int32_t k = j; k <= d; ++k) at(k).fade = 1;
        j = d;
        while (diff[j] >= 0 && j < n - 1 && !at(j).activityJump) ++j;
        if (j - d > 4)
            for (int32_t k = d; k <= j; ++k) at(k).fade = 1;
    }
}

// Needs a complete history, as it reads every record. With 30 pictures or fewer the recorded fade
// and jump flags stay in use.
void analyseVbr(RCSequenceInfo& state) {
    const int32_t n = state.historyLength;
    if (n <= 0 || !state.history) return;
    if (n > 30) detectFades(state);
    sumFirstPass(state);
    SegmentRecord& whole = state.segments[0];
    whole = SegmentRecord{};
    whole.lastFrame = n - 1;
    whole.endLevel = 2;
    const float budget = float(n) * state.bitRate / state.frameRate;
    whole.plannedBits = budget;
    const float base = state.minTarget, pFactor = 1.1f, bFactor = 1.5f;
    // Solves the size model for the quantiser: complexity 120,000,000, budget 16,000,000 and
    // overhead 1,000,000 give 8. The search then corrects for clamps, floors and raised pictures,
    // which this formula ignores.
    state.sequenceQuant = state.totalComplexity / (budget - state.totalOverheadBits);
    state.sequenceQuant = searchSequenceQuant(state, budget, state.sequenceQuant, base, pFactor, bFactor, 0, 0);

    // The table range of the current generation of segments. Earlier entries are superseded or
    // already fixed.
    int32_t lo = 0, hi = 0;
    bool noNewSegment = false;
    for (int round = 0; round < 100; ++round) {
        bool underflow = false;
        if (!noNewSegment)
            for (int32_t s = lo; s <= hi; ++s)
                if (IsOpen(state.segments[s]) &&
                    (simulateSegmentVbv(state, state.arrivalRate, state.segments[s], state.vbvBufferSize,
                                        state.vbvLow) & 1))
                    underflow = true;
        if (underflow) {
            int32_t next = hi + 1;
            bool full = false;
            // Every open segment is split, even one without a violation, which is simply copied.
            // The new range thus holds all pictures that still share the budget.
            for (int32_t s = lo; s <= hi && !full; ++s) {
                if (!IsOpen(state.segments[s])) continue;
                const int32_t written = splitSegment(state, s, next);
                if (written < 0) full = true;
                else next += written;
            }
            // Without room for more segments, planning stops with the sizes reached so far.
            if (full) break;
            const int32_t firstNew = hi + 1, lastNew = next - 1;
            noNewSegment = lastNew < firstNew;
            if (!noNewSegment) {
                const float r = replanSegments(state, state.arrivalRate, base, state.sequenceQuant, pFactor, bFactor,
                                               firstNew, lastNew, state.vbvBufferSize, state.vbvLow);
                if (r > 0) state.sequenceQuant = r;
            }
            lo = firstNew;
            hi = std::max(lastNew, hi);
            continue;
        }
        const float remaining = state.segments[0].plannedBits;
        const float planned = noNewSegment ? 0.0f : SumOpen(state, lo, hi).planned;
        // Ends once the open segments plan at least the remaining budget or come within 0.5% of
        // it.
        if (!(planned < remaining && std::fabs(planned / remaining - 1) > 0.005f)) break;
        const float r = spreadLeftover(state, remaining - planned, state.sequenceQuant, base, pFactor, bFactor, lo, hi);
        if (r > 0) {
            // A change below 0.2 counts as converged. Otherwise the loop goes round again, because
            // the enlarged pictures may now underflow the buffer.
            if (std::fabs(state.sequenceQuant - r) < 0.2f) break;
            state.sequenceQuant = r;
            if (r < 1) break;
        } else if (state.sequenceQuant < 1) {
            break;
        }
    }
    normalisePlan(state);
}

}  // namespace M2X
