/*
 * Takes one picture to its final coded form and provides the checkpoints that make another attempt
 * possible. codePicture sends it to the rate-control loop, the second-pass loop or
 * codePictureWithRetry, which starts the jobs for the picture type, tests the size and, on
 * refusal, rewinds and changes the settings. What a retry is meant to change, such as the
 * quantiser override, the bit reserve and the filters, is not part of the restore and so carries
 * over. Before leading B pictures the old reference may also be saved or put back.
 */
#include "encoder/engine/PictureAttempts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/context/LiveEncoder.h"
#include "encoder/engine/KernelPlan.h"
#include "encoder/engine/PictureAnalysis.h"
#include "encoder/engine/PictureJobs.h"
#include "encoder/ratectl/BuiltInRateControl.h"

namespace M2X {

namespace {

// Returns a reference into the context; a type other than 1 or 2 counts as B.
double& TypeComplexity(EncoderContext& c) {
    return c.pictureCodingType == 1 ? c.complexityI : c.pictureCodingType == 2 ? c.complexityP : c.complexityB;
}

// The sum is formed as an int and capped before it is narrowed: 22 raised by 6 gives 25.
uint8_t RaiseFilter(uint8_t strength, int step) { return static_cast<uint8_t>(std::min(int(strength) + step, 25)); }

// The first B picture after the I picture of a GOP (leading B pictures).
bool FirstBAfterI(const EncoderContext& c) { return c.pictureCodingType == 3 && c.gopPlanIndex == 1; }

}  // namespace

// Positions are kept as offsets from the start of the buffer, so they hold even if the buffer has
// moved by the time of the restore. Nothing written is copied: the bytes before the saved position
// must still be there, and later ones are simply overwritten.
void saveWriterState(const EncoderContext& c, CoderCheckpoint& k) {
    k.codedFrames = c.codedFrames;
    k.bitWord = c.out.bitWord;
    k.bitsLeft = c.out.bitsLeft;
    k.outStartOffset = static_cast<size_t>(c.out.outStart - c.outBuffer.get());
    k.outPtrOffset = static_cast<size_t>(c.out.outPtr - c.outBuffer.get());
    k.pictureEndBit = c.pictureEndBit;
}

void restoreWriterState(EncoderContext& c, const CoderCheckpoint& k) {
    c.codedFrames = k.codedFrames;
    c.out.bitWord = k.bitWord;
    c.out.bitsLeft = k.bitsLeft;
    c.out.outStart = c.outBuffer.get() + k.outStartOffset;
    c.out.outPtr = c.outBuffer.get() + k.outPtrOffset;
    c.pictureEndBit = k.pictureEndBit;
}

namespace {

// Copies the analysis group in the direction the two references give.
template <typename From, typename To>
void CopyAnalysis(const From& f, To& t) {
    t.fadeCount = f.fadeCount;
    t.prevFadeCount = f.prevFadeCount;
    t.fadeLength = f.fadeLength;
    std::copy(f.olderAnchorStats, f.olderAnchorStats + 4, t.olderAnchorStats);
    std::copy(f.anchorStats, f.anchorStats + 4, t.anchorStats);
    std::copy(f.prevStats, f.prevStats + 4, t.prevStats);
    t.olderAnchorLevel = f.olderAnchorLevel;
    t.anchorLevel = f.anchorLevel;
    t.bLevel = f.bLevel;
    t.levelSlope = f.levelSlope;
    t.pelStatistic = f.pelStatistic;
    t.olderAnchorPel = f.olderAnchorPel;
    t.anchorPel = f.anchorPel;
    t.bPel = f.bPel;
    t.olderAnchorRef = f.olderAnchorRef;
    t.anchorRef = f.anchorRef;
    t.olderAnchorFade = f.olderAnchorFade;
    t.anchorFade = f.anchorFade;
}

// Running sums such as quantSum must go back, or a refused attempt would be counted as well.
// avgActivity goes back too, because detectActivityJump takes it as the previous picture's mean.
template <typename From, typename To>
void CopyRateControl(const From& f, To& t) {
    t.complexityI = f.complexityI;
    t.complexityP = f.complexityP;
    t.complexityB = f.complexityB;
    t.reactionParameter = f.reactionParameter;
    t.bufferI = f.bufferI;
    t.bufferP = f.bufferP;
    t.bufferB = f.bufferB;
    t.avgActivity = f.avgActivity;
    t.gopBitsLeft = f.gopBitsLeft;
    t.pictureTarget = f.pictureTarget;
    t.bufferNow = f.bufferNow;
    t.activitySum = f.activitySum;
    t.remainingPTM5 = f.remainingPTM5;
    t.remainingBTM5 = f.remainingBTM5;
    t.codedPictureBits = f.codedPictureBits;
    t.quantSum = f.quantSum;
    t.pictureMquant = f.pictureMquant;
    t.olderAnchorActivity = f.olderAnchorActivity;
    t.anchorActivity = f.anchorActivity;
    t.prevActivity = f.prevActivity;
    t.lastComplexity = f.lastComplexity;
    t.lastIComplexity = f.lastIComplexity;
    t.preIComplexity = f.preIComplexity;
    t.anchorComplexity = f.anchorComplexity;
    t.olderAnchorComplexity = f.olderAnchorComplexity;
    t.prevPictureType = f.prevPictureType;
}

}  // namespace

void saveCoderState(const EncoderContext& c, CoderCheckpoint& k) {
    saveWriterState(c, k);
    CopyRateControl(c, k);
    k.timing = c.timing;
    CopyAnalysis(c, k);
}

void restoreCoderState(EncoderContext& c, const CoderCheckpoint& k) {
    restoreWriterState(c, k);
    CopyRateControl(k, c);
    c.timing = k.timing;
    CopyAnalysis(k, c);
}

// Adds the band complexities, which the context overload leaves out. A checkpoint restored through
// the Engine overload must have been saved through it.
void saveCoderState(const Engine& e, CoderCheckpoint& k) {
    saveCoderState(e.ctx, k);
    std::memcpy(k.bandComplexity, e.bandComplexity, sizeof k.bandComplexity);
}

void restoreCoderState(Engine& e, const CoderCheckpoint& k) {
    restoreCoderState(e.ctx, k);
    std::memcpy(e.bandComplexity, k.bandComplexity, sizeof k.bandComplexity);
}

// For the second pass, which must keep its rate-control values between attempts.
void restoreAnalysisHistory(EncoderContext& c, const CoderCheckpoint& k) { CopyAnalysis(k, c); }

void codePicture(Engine& e) {
    EncoderContext& c = e.ctx;
    // Called once per picture, outside the retry loops, because each call may advance fadeCount.
    if (c.rateCtlMode == 1) trackFadeSimple(c);
    std::fill(c.pictureStats, c.pictureStats + 4, 0u);
    c.stillPicture = 0;
    if (c.rateCtlMode == 4 || c.rateCtlMode == 5) encodeRateControlledPicture(e);
    else if (c.whichPass == 2) encodeSecondPassPicture(e);
    else codePictureWithRetry(e);
    // Keeps the sizes of the last two anchors, shifting the older one first; B pictures leave them
    // alone.
    if (c.pictureCodingType == 1 || c.pictureCodingType == 2) {
        c.anchorBitsOlder = c.anchorBitsNewer;
        c.anchorBitsNewer = c.lastPictureBits;
    }
}

// Codes the picture until its size is accepted or the retries run out. In mode 2 the test is a
// step of the VBV model and a retry raises the quantiser override; otherwise the test is a bit
// limit and a retry enlarges the bit reserve.
void codePictureWithRetry(Engine& e) {
    EncoderContext& c = e.ctx;
    const uint32_t savedScaleType = c.qScaleType;
    const uint8_t savedA = c.filterA, savedB = c.filterB;
    CoderCheckpoint checkpoint;
    saveCoderState(c, checkpoint);
    setPictureLimits(c);
    c.reencodeCount = 0;
    c.retryActive = 0;
    double step = -1234.5678;
    const bool guarded = c.rateCtlMode == 2;
    const int t = std::clamp(int(c.pictureCodingType) - 1, 0, 2);

    // The analysis pass's guard: a picture the size of the last one of its
    // type that would empty the buffer is coded with a raised quantiser.
    int32_t fullness = 0;
    double arrived = 0;
    if (guarded) {
        c.vbvGuardActive = 0;
        // arrived is the fullness plus what comes in over the previous picture's interval, capped
        // at the buffer size, which MPEG-2 counts in units of 16384 bits.
        fullness = static_cast<int32_t>(c.analysis.vbvFullness);
        arrived = fullness;
        if (c.codedFrames != 0)
            arrived = std::min(double(fullness) + static_cast<int32_t>(c.maxBitRate * c.timing.prevPictureInterval + 0.5),
                               double(c.vbvBufferSize) * 16384);
        const double S = c.vbvGuardSize[t], M = c.vbvGuardMargin[t], Q = c.vbvGuardQuant[t];
        double q = 0;
        // The trial uses the last size of this type plus 5 percent. With 600000 arrived, a size of
        // 700000, a margin of 600000 and a quantiser of 10, the room is 500000 and q becomes 14,
        // within the allowed 10 to 30.
        if (vbvStepUnderflows(c, static_cast<uint32_t>(1.05 * S))) {
            c.vbvGuardActive = 1;
            const double room = arrived - S + M;
            q = room > 0 ? Q * S / room : 3 * Q;
            q = std::min(std::max(q, Q), 3 * Q);
        }
        // The trial must leave no trace, so that the real step starts from the same fullness.
        c.analysis.vbvFullness = fullness;
        if (c.vbvGuardActive) c.vbvGuardQuantOverride = std::trunc(q + 0.5);
    }

    bool firstFailure = true;
    for (;;) {
        std::fill(c.pictureStats, c.pictureStats + 4, 0u);
        const int64_t start = bitPosition(c);
        switch (c.pictureCodingType) {
        case 1: startIPicture(e); break;
        case 2: startPPicture(e); break;
        default: startBPicture(e); break;
        }
        c.attemptTypeState = TypeComplexity(c);
        int64_t bits = bitPosition(c) - start;
        if (c.pictureCodingType == 1) bits += c.pictureBits;
        c.lastPictureBits = static_cast<int32_t>(bits);

        bool accepted;
        if (guarded) {
            accepted = vbvStepUnderflows(c, static_cast<uint32_t>(bits)) == 0;
            // The next attempt has to be judged from the level this one started at.
            if (!accepted) c.analysis.vbvFullness = fullness;
            // After ten repeats the next attempt is kept whatever its size.
            if (!accepted && c.reencodeCount > 9) {
                engineLog(0, "Warning: frame %d retry limit exceeded; VBV buffer underflow may occur\n",
                          int(c.codedFrames));
                accepted = true;
            }
            const double ratio = t == 0 ? 0.98
                                 : t == 1 ? c.avgBitRate / 3500000 / 35 + 0.85
                                          : c.avgBitRate / 3500000 / 10 + 0.6;
            // Recorded for refused attempts too, because the next quantiser is worked out from the
            // attempt just made.
            c.vbvGuardSize[t] = static_cast<int32_t>(bits);
            c.vbvGuardQuant[t] = c.pictureMquant;
            c.vbvGuardMargin[t] = static_cast<int32_t>(double(bits) * ratio);
            if (t != 0) c.vbvGuardMargin[t] = std::min(c.vbvGuardMargin[t], int32_t(bits));
        } else {
            // A limit of four bits per macroblock or less accepts a picture of any size: at 45 by
            // 30 that means limits up to 5400.
            accepted = bits < c.pictureBitLimit || int64_t{c.pictureBitLimit} <= 4 * int64_t{c.mbWidth} * c.mbHeight;
        }
        if (accepted) break;

        c.retryActive = 1;
        c.retryActivity = c.avgActivity;
        // The first refusal takes off an eighth and later ones a sixteenth: 800000, 700000,
        // 656250. The restore below does not bring the target back.
        c.pictureBitTarget -= c.pictureBitTarget >> (firstFailure ? 3 : 4);
        firstFailure = false;
        // Leaving before the restore keeps this last attempt in the stream.
        if (!guarded && c.reencodeCount >= 42 && c.filterA == 25 && c.filterB == 25) break;
        restoreCoderState(c, checkpoint);
        if (guarded) {
            // With 600000 arrived, a size of 650000, a margin of 600000 and a quantiser of 14, the
            // room is 550000 and q is 16.3. If the override was 14, it becomes 16. A q no more
            // than 1 above the override is replaced by a step that grows with the number of
            // repeats, so the override keeps rising up to the cap.
            const double S = c.vbvGuardSize[t], M = c.vbvGuardMargin[t], Q = c.vbvGuardQuant[t];
            const double room = arrived - S + M;
            double q = room > 0 ? Q * M / room + 1.0 : 3 * c.vbvGuardQuantOverride;
            if (q <= c.vbvGuardQuantOverride + 1.0) q = c.vbvGuardQuantOverride + c.reencodeCount + 1.0;
            q = std::min(q, 3 * c.vbvGuardQuantOverride);
            c.vbvGuardQuantOverride = std::trunc(q + 0.5);
            ++c.reencodeCount;
            ++c.rcRetryTotal;
            if (c.reencodeCount > 5) {
                c.filterA = RaiseFilter(c.filterA, 5);
                c.filterB = RaiseFilter(c.filterB, 5);
                c.qScaleType = 1;
            }
        } else {
            // While the reserve is negative, the step grows by a tenth of its size at each retry;
            // after that it is 5 percent of the reserve. It is at least 10000: a reserve of 400000
            // grows to 420000, one of 100000 to 110000.
            const double reserve = c.retryBitReserve;
            step = reserve < 0 ? step - 0.1 * reserve : 0.05 * reserve;
            step = std::max(step, 10000.0);
            c.retryBitReserve = reserve + step;
            ++c.reencodeCount;
            ++c.rcRetryTotal;
            if (c.reencodeCount > 3) {
                c.filterA = RaiseFilter(c.filterA, 6);
                c.filterB = RaiseFilter(c.filterB, 6);
            }
        }
    }
    // The raised filters and scale type belong to this picture's retries; the next picture starts
    // from the settings saved at the top.
    c.filterA = savedA;
    c.filterB = savedB;
    if (c.reencodeCount > 5) c.qScaleType = savedScaleType;
}

void startIPicture(Engine& e) {
    clearDownsampleRequests(e);
    if (e.ctx.codedFrames == 0) e.refBackupPending = e.refBackupFrame = 0;
    encodeIPictureJobs(e);
}

// In an open GOP a P picture moves the references on, so from here the spare copy is needed if the
// GOP is coded again.
void startPPicture(Engine& e) {
    clearDownsampleRequests(e);
    if (e.ctx.closedGop == 0) e.refBackupPending = 1;
    encodePPictureJobs(e);
}

void startBPicture(Engine& e) {
    EncoderContext& c = e.ctx;
    clearDownsampleRequests(e);
    // The leading B pictures of an open GOP predict from the last anchor of
    // the GOP before. When the GOP is coded again, its I picture has turned
    // the last anchor of the failed attempt into the old reference, so the
    // old reference of the first attempt is kept aside and put back.
    if (FirstBAfterI(c) && c.closedGopIPicture == 0 && e.spareLuma) {
        const size_t lumaBytes = size_t{c.paddedWidth} * c.paddedHeight, chromaBytes = lumaBytes / 2;
        // A higher frame number than the last backup means this picture is met for the first time,
        // so its old reference is saved. On a plain retry the number is equal and the pending flag
        // still 0, so nothing is copied: the reference is still in place.
        if (c.codedFrames > e.refBackupFrame) {
            std::memcpy(e.spareLuma.data(), c.oldRefY, lumaBytes);
            std::memcpy(e.spareChroma.data(), c.oldRefC, chromaBytes);
            e.refBackupPending = 0;
            e.refBackupFrame = c.codedFrames;
        } else if (e.refBackupPending == 1) {
            // Reached when a P picture has set the flag since the backup, so the old reference may
            // no longer be the one saved.
            std::memcpy(c.oldRefY, e.spareLuma.data(), lumaBytes);
            std::memcpy(c.oldRefC, e.spareChroma.data(), chromaBytes);
        }
    }
    encodeBPictureJobs(e);
}

}  // namespace M2X
