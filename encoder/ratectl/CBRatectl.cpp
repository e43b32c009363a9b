#include "encoder/ratectl/CBRatectl.h"

#include <algorithm>
#include <cmath>

#include "encoder/context/GopPlan.h"

namespace M2X {

namespace {
constexpr uint32_t kMaxVbvDelay = 0xFFFE;  // 0xFFFF marks a variable-rate stream
// Attempts a picture may take to spend bits that would otherwise be stuffing.
constexpr int32_t kFinerAttempts = 2;
}  // namespace

// ---- decode timing, every mode ----

void RCBase::markPictureStart() { pictureStartBit = static_cast<uint32_t>(ctx.out.bitPosition()); }

void RCBase::computeVbvDelay() {
    DecodeTiming& t = ctx.timing;
    // A picture coded again repeats its decode step from the state before its
    // first attempt, so its decode time and the later ones do not move.
    if (timedPicture == int64_t{ctx.codedFrames}) {
        t = timingBefore;
        seq.vbvFullness = fullnessBefore;
    } else {
        timedPicture = ctx.codedFrames;
        timingBefore = t;
        fullnessBefore = seq.vbvFullness;
    }

    const double frameTicks = 90000.0 / ctx.frameRate, half = frameTicks / 2;
    const bool fieldPictures = ctx.fieldPictures != 0;
    auto displayTicks = [&]() {
        if (ctx.progressiveSequence) {
            if (ctx.repeatFirstField && ctx.topFieldFirst) return 3 * frameTicks;
            return ctx.repeatFirstField ? 2 * frameTicks : frameTicks;
        }
        if (fieldPictures) return half;
        return ctx.repeatFirstField ? 3 * half : 2 * half;
    };
    double d;
    if (ctx.pictureCodingType == kPictureB) {
        d = displayTicks();
    } else {
        const bool firstField = fieldPictures && (ctx.topFieldFirst != 0) == (ctx.pictureStructure == 1);
        if (fieldPictures) d = firstField ? half : t.anchorDisplayTicks - half;
        else d = t.anchorDisplayTicks;
        if (!firstField) t.anchorDisplayTicks = displayTicks();
    }
    d = static_cast<float>(d);
    t.prevPictureInterval = t.pictureInterval;
    const bool first = t.decodeTicks == 0.0;
    if (first) {
        d = double(ctx.vbvBufferBits) * 90000.0 / ctx.avgBitRate;
        if (fieldPictures) t.anchorDisplayTicks = 2 * half;
        t.pictureInterval = t.anchorDisplayTicks / 90000.0;
        t.decodeHalves = 0;
    } else {
        t.pictureInterval = d / 90000.0;
        t.decodeHalves += t.stepHalves;
    }
    // Every display step is a whole number of field periods.
    t.stepHalves = std::llround(t.pictureInterval * 90000.0 / half);
    t.decodeTicks += d;

    if (ctx.rateCtlMode != 4 && ctx.rateCtlMode != 5) {
        t.vbvDelay = 0xFFFF;
        return;
    }
    const double h = double(static_cast<uint32_t>(ctx.out.bitPosition()) - pictureStartBit);
    // A constant-rate stream must never write the variable-rate marker, nor
    // wrap a negative or oversized delay into the 16-bit field.
    auto written = [](double delay) {
        return static_cast<uint32_t>(std::clamp(std::floor(delay), 0.0, double(kMaxVbvDelay)));
    };
    double delay;
    if (ctx.codedFrames == 0) {
        if (ctx.rateCtlMode == 4) seq.vbvFullness = seq.vbvBufferSize * 0.8;
        t.vbvDelay = t.firstVbvDelay = written((seq.vbvFullness - h - 32) * 90000.0 / ctx.avgBitRate);
        t.arrivedBits = 0;
        delay = t.vbvDelay;
    } else {
        // Between the two start codes arrive the last picture's bits from its
        // start code on and this one's headers before its start code (h less
        // the start code, which this picture's own count carries). The decode
        // time and the arrival of the start code both count from the first
        // picture's, so the delay is exact up to the one rounding of its own.
        if (!first) t.arrivedBits += static_cast<int64_t>(h) - 32 + extraBits;
        delay = double(t.firstVbvDelay) + double(t.decodeHalves) * half -
                double(t.arrivedBits) * 90000.0 / ctx.avgBitRate;
        t.vbvDelay = written(delay);
    }
    seq.vbvFullness = delay * ctx.avgBitRate / 90000.0 + h;
}

// ---- set-up ----

void CBRatectl::init(const RCInitParams& p) {
    seq = RCSequenceInfo{};
    sumBits = sumTargets = 0;
    seq.historyLength = p.historyLength > 0 ? p.historyLength : 32;
    seq.gopSize = static_cast<int32_t>(ctx.gopSize);
    seq.anchorSpacing = static_cast<int32_t>(ctx.anchorSpacing);
    seq.bitRate = seq.arrivalRate = p.bitRate;
    seq.frameRate = p.frameRate;
    seq.minTarget = p.bitRate / (p.frameRate * 8.0f);
    seq.vbvBufferSize = p.vbvBufferSizeValue * 16384;
    seq.vbvLow = static_cast<int32_t>(0.1 * seq.vbvBufferSize);
    seq.vbvHigh = static_cast<int32_t>(0.9 * seq.vbvBufferSize);
    seq.totalOverheadBits = seq.totalComplexity = 0;
    seq.width = p.width;
    seq.height = p.height;
    seq.qScaleMode = p.qScaleMode;
    seq.pDivisor = 1.1f;
    seq.bDivisor = 1.5f;
    historyRing.assign(static_cast<size_t>(seq.historyLength), PictureRecord{});
    seq.history = historyRing.data();
}

void CBRatectl::startSequence() {
    ctx.rateControlObject = 1;
    if (ctx.avgActivity == 0.0) ctx.avgActivity = 400.0;
    ctx.timing.decodeTicks = ctx.timing.anchorDisplayTicks = 0.0;
    ctx.gopBitsLeft = 0.0;
    ctx.rcRetryTotal = 0;
    ctx.codedFrames = 0;
    for (int t = 0; t < 3; ++t) {
        seq.lastIndex[t] = kNoPicture;
        seq.newWeight[t] = seq.runWeight[t] = seq.predNewWeight[t] = seq.predRunWeight[t] = 0.5f;
        seq.complexityInUse[t] = 0;
    }
    seq.vbvState = 0;
    seq.vbvRising = 1;
    seq.runComplexity[kTypeI] = seq.bitRate * 4 * 6 / seq.frameRate;
}

void CBRatectl::startGOP(const GopPlan& plan, uint32_t) {
    remainingP = static_cast<int32_t>(plan.pCount);
    remainingB = static_cast<int32_t>(plan.bCount);
    ctx.pictureBits = 0;
    gopStartPicture = static_cast<int32_t>(ctx.codedFrames);
}

void CBRatectl::startPicture() {
    ctx.quantSum = 0.0;
    ctx.reencodeCount = 0;
    fallbackActive = 0;
    retry = 0;
    finerAttempts = 0;
    stuffingBits = 0;
}

void CBRatectl::noteAnalysis() {
    if (retry != 0) return;
    PictureRecord& r = record(ringIndex(ctx.codedFrames));
    r.fade = ctx.fadeCount != 0;
    r.still = static_cast<uint8_t>(ctx.stillPicture);
    r.activityJump = static_cast<uint8_t>(ctx.activityJump);
    r.pictureType = static_cast<int8_t>(ctx.pictureCodingType);
    r.activity = static_cast<float>(ctx.avgActivity);
    ctx.pictureTarget = 0.0;
}

// ---- after each attempt ----

int CBRatectl::checkPicture(int32_t bits, int32_t, int32_t allowRetry) {
    const double bytes = double((int64_t{bits} + 7) & ~int64_t{7});
    const int w = workers();
    if (retry == 0) {
        seq.vbvState = 0;
        float sum = 0;
        for (int i = 0; i < w; ++i) sum += sliceTarget[i];
        ctx.pictureTarget = sum / w;
        sumTargets += static_cast<int64_t>(ctx.pictureTarget);
    }
    const double low = allowRetry ? 0.1 : 0.0, high = allowRetry ? 0.9 : 1.0;
    if (retry > 30) return 1;

    auto stepQuantisers = [&](int32_t step) {
        for (int i = 0; i < w; ++i) ctx.sliceQuant[i] = static_cast<uint32_t>(int32_t(ctx.sliceQuant[i]) + step);
    };
    int result;
    if (seq.vbvFullness - bytes < low * seq.vbvBufferSize) {
        seq.vbvState = 3;
        // Coefficient bits go roughly as the inverse of the quantiser: step
        // at once to about the quantiser that fits, at least by 2.
        const double room = seq.vbvFullness - low * seq.vbvBufferSize;
        const double texture = ctx.textureBits, overhead = std::max(0.0, bytes - texture);
        const double fit = texture > 0 && room > overhead ? 0.9 * (room - overhead) / texture : 0.0;
        for (int i = 0; i < w; ++i) {
            const int32_t q = int32_t(ctx.sliceQuant[i]);
            int32_t next = fit > 0 ? static_cast<int32_t>(std::ceil(q / fit)) : 2 * q;
            next = std::max(next, q + 2);
            if (ctx.qScaleType == 0) next = (next + 1) & ~1;
            ctx.sliceQuant[i] = static_cast<uint32_t>(next);
        }
        // Only past the coarsest quantiser of the scale does the picture get
        // the pre-filter (for this picture alone) or the non-linear scale.
        for (int i = 0; i < w; ++i) {
            if (ctx.sliceQuant[i] < ctx.qScaleMax) continue;
            if (ctx.filterA <= 24) {
                ctx.sliceQuant[i] = ctx.qScaleMax;
                ctx.filterA = static_cast<uint8_t>(std::min(ctx.filterA + 6, 25));
                ctx.filterB = static_cast<uint8_t>(std::min(ctx.filterB + 6, 25));
            } else if (!ctx.isMPEG1 && ctx.qScaleMode != 1) {
                ctx.qScaleType = 1;
                ctx.qScaleMax = 112;
            }
        }
        if (allowRetry) {
            ++retryTotal;
            ++retry;
        }
        result = 0;
    } else {
        const double next = std::trunc(seq.vbvFullness - bytes + seq.bitRate * ctx.timing.pictureInterval);
        result = 1;
        const double target = ctx.pictureTarget;
        const double excess = next - high * seq.vbvBufferSize;
        // The sequence's first picture has only a guessed quantiser; far
        // under its target it leaves the buffer's head room to stuffing.
        const double unspent = ctx.codedFrames == 0 && target > 0 ? 0.9 * target - bytes : 0.0;
        const int type = ctx.pictureCodingType;
        const bool haveAllTypes = seq.lastIndex[kTypeI] > 0 && seq.lastIndex[kTypeP] > 0 && seq.lastIndex[kTypeB] > 0;
        // Never finer than half the last picture of the type (the check below would refuse it).
        const int32_t floor = haveAllTypes && IsCodedType(type)
                                  ? static_cast<int32_t>(
                                        std::ceil(0.5f * baseForMean(record(seq.lastIndex[TypeIndex(type)]).meanQuant)))
                                  : 0;
        const bool canRefine = allowRetry && retry < kFinerAttempts && ctx.textureBits > 0 && !fallbackActive;
        bool finer = false;
        if (canRefine && (excess > 0 || unspent > 0.4 * target) && codeFiner(std::max(excess, unspent), floor)) {
            finer = true;
            // The bits the buffer cannot hold would go out as stuffing: the
            // picture is coded again finer to spend them on the pictures.
            ++retryTotal;
            ++retry;
            finerAttempts = retry;
            result = 0;
        } else if (excess > 0) {
            seq.vbvState = 4;
            stuffingBits = static_cast<int32_t>(next - high * seq.vbvBufferSize);
            for (int32_t words = stuffingBits / 32 + 1; words > 0; --words) ctx.out.putBits(0, 32);
        } else if (fallbackActive) {
            if (std::fabs(bytes - target) / target > 0.2 && retry <= 29) {
                stepQuantisers(bytes < target ? -2 : 2);
                ++retry;
                result = retry > 28 ? 1 : 0;
            }
        } else if ((bytes - target) / target > 0.2 && retry >= 1 && retry <= 29 && finerAttempts == 0 &&
                   seq.vbvFullness - bytes < 2 * low * seq.vbvBufferSize) {
            // A picture coded again after an underflow that still leaves the
            // buffer nearly empty is coded coarser once more.
            stepQuantisers(2);
            ++retry;
            result = retry > 28 ? 1 : 0;
        }
        const int32_t q0 = static_cast<int32_t>(ctx.sliceQuant[0]);
        if (!finer) {
            // A retry too far from the last picture of the type is not made:
            // the attempt stands.
            if (haveAllTypes && IsCodedType(type)) {
                const float ref = baseForMean(record(seq.lastIndex[TypeIndex(type)]).meanQuant);
                if (q0 > 2 * ref || q0 < 0.5f * ref) result = 1;
            }
            if (q0 < 0 || q0 >= int32_t(ctx.qScaleMax)) result = 1;
        }
        if (result == 1) return 1;
    }
    ++ctx.reencodeCount;
    for (int i = 0; i < w; ++i)
        ctx.sliceQuant[i] = static_cast<uint32_t>(
            std::clamp(int32_t(ctx.sliceQuant[i]), int32_t(ctx.qScaleMin), int32_t(ctx.qScaleMax)));
    return 0;
}

bool CBRatectl::codeFiner(double excessBits, int32_t floor) {
    // Coefficient bits go roughly as the inverse of the quantiser.
    const double texture = ctx.textureBits;
    const double scale = texture / (texture + excessBits);
    bool finer = false;
    for (int i = 0; i < workers(); ++i) {
        const int32_t q = int32_t(ctx.sliceQuant[i]);
        int32_t next = std::min(q - 1, static_cast<int32_t>(q * scale + 0.5));
        if (ctx.qScaleType == 0) next = std::min(q - 2, next) & ~1;
        next = std::max({next, int32_t(ctx.qScaleMin), floor});
        if (next < q) finer = true;
        ctx.sliceQuant[i] = static_cast<uint32_t>(next);
    }
    return finer;
}

void CBRatectl::endPicture(int32_t bits) {
    const int32_t i = ringIndex(ctx.codedFrames);
    const int type = ctx.pictureCodingType;
    prevVbvDelay = ctx.timing.vbvDelay;
    extraBits = bits - (type == kPictureI ? int32_t(ctx.pictureBits) : 0);
    ctx.codedPictureBits = bits;
    ctx.rcRetryTotal = static_cast<uint32_t>(retryTotal);
    seq.vbvFullness = seq.vbvFullness - bits + seq.bitRate * ctx.timing.pictureInterval;
    if (seq.vbvState == 0) {
        if (seq.vbvFullness > 0.9 * seq.vbvBufferSize) seq.vbvState = 2;
        if (seq.vbvFullness < 0.2 * seq.vbvBufferSize) seq.vbvState = 1;
    }
    if (type == kPictureI || type == kPictureP) {
        std::copy(ctx.anchorStats, ctx.anchorStats + 4, ctx.olderAnchorStats);
        std::copy(ctx.pictureStats, ctx.pictureStats + 4, ctx.anchorStats);
        ctx.olderAnchorActivity = ctx.anchorActivity;
        ctx.anchorActivity = ctx.avgActivity;
    }
    std::copy(ctx.pictureStats, ctx.pictureStats + 4, ctx.prevStats);
    ctx.prevPictureType = ctx.pictureCodingType;
    sumBits += static_cast<int64_t>(bits + 0.5);

    const float meanQuant = static_cast<float>(ctx.quantSum / (double(ctx.mbWidth) * ctx.mbHeight2));
    const float x = float(ctx.textureBits) * meanQuant;
    if (IsCodedType(type)) {
        const int t = TypeIndex(type);
        const int32_t last = seq.lastIndex[t];
        if (last > 0) {
            const PictureRecord& previous = record(last);
            if (std::fabs(x - previous.complexity) > std::fabs(x - seq.runComplexity[t])) {
                seq.runWeight[t] = std::min(seq.runWeight[t] + 0.1f, 1.0f);
                seq.newWeight[t] = std::max(seq.newWeight[t] - 0.1f, 0.0f);
            } else {
                seq.runWeight[t] = std::max(seq.runWeight[t] - 0.1f, 0.0f);
                seq.newWeight[t] = std::min(seq.newWeight[t] + 0.1f, 1.0f);
            }
            seq.runComplexity[t] = seq.newWeight[t] * x + seq.runWeight[t] * seq.runComplexity[t];
        } else {
            seq.runComplexity[t] = x;
        }
        const PictureRecord& current = record(i);
        if (current.fade || current.activityJump || jumpSince(last, i)) {
            seq.runComplexity[t] = x;
            seq.complexityInUse[t] = x;
        }
        seq.lastIndex[t] = i;
        learnBaseRatio(t, meanQuant);
        if (type == kPictureI) {
            --seqRemaining[kTypeI];
        } else if (type == kPictureP) {
            --remainingP, --seqRemaining[kTypeP];
            ctx.remainingPTM5 -= 1.0;
        } else {
            --remainingB, --seqRemaining[kTypeB];
            ctx.remainingBTM5 -= 1.0;
        }
    }
    RecordedPicture picture;
    picture.meanQuant = meanQuant;
    picture.bits = static_cast<float>(ctx.codedPictureBits);
    picture.overheadBits = static_cast<float>(ctx.codedPictureBits - ctx.textureBits - stuffingBits);
    picture.temporalReference = static_cast<int32_t>(ctx.temporalReference);
    picture.pictureType = type;
    picture.pass = static_cast<int32_t>(ctx.whichPass);
    picture.index = i;
    picture.fadeCount = ctx.fadeCount;
    picture.activity = static_cast<float>(ctx.avgActivity);
    picture.isIntra = type == kPictureI ? 1 : 0;
    picture.activityJump = static_cast<int32_t>(ctx.activityJump);
    picture.still = static_cast<int32_t>(ctx.stillPicture);
    picture.interval = static_cast<float>(ctx.timing.pictureInterval);
    picture.predError = static_cast<int32_t>(ctx.meanPredError);
    picture.pelStatistic = ctx.pelStatistic;
    recordPicture(picture);
    // A picture coded finer on purpose (to spend what would be stuffing)
    // did not miss: its overshoot must not coarsen the next of its type.
    record(i).plannedSize =
        finerAttempts != 0 ? 0.0f
                           : static_cast<float>((ctx.pictureTarget - ctx.codedPictureBits) / ctx.pictureTarget);
    ctx.pictureTarget = 0.0;
}

void CBRatectl::recordPicture(const RecordedPicture& p) {
    PictureRecord& r = record(p.index);
    r.temporalReference = static_cast<uint8_t>(p.temporalReference);
    r.pictureType = static_cast<int8_t>(p.pictureType);
    r.meanQuant = p.meanQuant;
    r.interval = p.interval;
    r.isIntra = static_cast<uint8_t>(p.isIntra);
    r.fade = p.fadeCount > 0;
    r.activityJump = static_cast<uint8_t>(p.activityJump);
    r.still = static_cast<uint8_t>(p.still);
    r.activity = p.activity;
    r.pelStatistic = p.pelStatistic;
    r.predError = static_cast<float>(p.predError);
    float quantTotal = 0;
    const int w = workers();
    for (int i = 0; i < w; ++i) quantTotal += float(ctx.sliceQuant[i]);
    r.quantRatio = quantTotal / (p.meanQuant * w);
    r.bits = p.bits;
    r.overheadBits = p.overheadBits;
    r.complexity = (p.bits - p.overheadBits - float(stuffingBits)) * p.meanQuant;
    r.fHard = seq.vbvState > 2 ? 1 : 0;
}

int CBRatectl::jumpSince(int32_t from, int32_t to) const {
    if (from < 0 || to >= seq.historyLength || from + 1 > to) return 0;
    for (int32_t i = from + 1; i <= to; ++i)
        if (seq.history[i].activityJump) return 1;
    return 0;
}

}  // namespace M2X
