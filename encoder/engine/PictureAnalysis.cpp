/*
 * Sums up the filter stage into a few decisions per picture, kept in the context.
 * detectActivityJump has to run first, because the still-picture test and trackFade compare the
 * totals it stores with those of the last two anchors. trackFade also moves its own history on, so
 * an attempt that is repeated needs that history restored beforehand. trackFadeSimple works only
 * from figures of pictures already coded. chooseScan settles alternateScan, which
 * patchAlternateScanBit then carries into the stream.
 */
#include "encoder/engine/PictureAnalysis.h"

#include <cmath>
#include <cstdlib>

namespace M2X {

void detectActivityJump(Engine& e) {
    EncoderContext& c = e.ctx;
    uint32_t totals[4] = {};
    uint64_t activity = 0, deviation = 0;
    for (int k = 0; k < e.workerCount; ++k) {
        // An idle worker ran no filter job for this picture, so its record must not be counted.
        if (e.jobs[k].rowCount == 0) continue;
        const M2V::FilterJobResult& r = e.workers[k].filter;
        for (int l = 0; l < 4; ++l) totals[l] += r.accumulators[l];
        activity += r.activityTotal;
        deviation += r.meanDeviationTotal;
    }
    const double m = double(c.mbWidth) * c.mbHeight2;
    c.activitySum = double(activity) * 0.015625;
    const double previous = c.avgActivity;
    c.avgActivity = c.activitySum / m;
    c.pelStatistic = static_cast<float>(double(deviation) / (m * 64));
    // The change is cut to a whole number first: from a mean of 40, 61 passes (21 against 20) but
    // 60.9 does not. All four counters must then pass as well.
    bool jump = std::abs(static_cast<int64_t>(c.avgActivity - previous)) > previous * 0.5;
    for (int l = 0; l < 4 && jump; ++l)
        jump = static_cast<uint32_t>(totals[l] - c.pictureStats[l]) > (c.pictureStats[l] >> 2);
    c.activityJump = jump ? 1 : 0;
    // Stored last, since the test above needs the earlier values.
    for (int l = 0; l < 4; ++l) c.pictureStats[l] = totals[l];
}

// Each relative difference must stay under 0.0001: 100000 against 100009 gives 0.00009 and passes,
// 100011 gives 0.00011 and fails. A pair that sums to zero returns early with the flag at 0, which
// also avoids dividing by zero.
void detectStillPicture(EncoderContext& c) {
    c.stillPicture = 0;
    const float a = static_cast<float>(c.olderAnchorActivity), b = static_cast<float>(c.avgActivity);
    if (!(a + b > 0)) return;
    const float r = 2 * std::fabs(b - a) / (a + b);
    for (int l = 0; l < 4; ++l) {
        const float o = static_cast<float>(c.olderAnchorStats[l]), p = static_cast<float>(c.pictureStats[l]);
        if (!(o + p > 0)) return;
        if (!(2 * std::fabs(p - o) / (p + o) < 0.0001f)) return;
    }
    if (r < 0.0001f) c.stillPicture = 1;
}

// The sign of fadeCount gives the direction of the fade and its size the number of pictures in the
// run.
void trackFade(EncoderContext& c) {
    c.prevFadeCount = c.fadeCount;
    c.fadeCount = 0;
    double statsSum = 0;
    for (uint32_t s : c.pictureStats) statsSum += s;
    const float level = static_cast<float>(statsSum / (double(c.paddedWidth) * c.paddedHeight));

    // The counters' trend between the last two anchors.
    bool rising = true, falling = true;
    // All four counters must move the same way by more than about a thirty-second: from 3100, 3200
    // is not enough (3200 - 100 = 3100) but 3201 is.
    for (int l = 0; l < 4; ++l) {
        rising = rising && c.anchorStats[l] - (c.anchorStats[l] >> 5) > c.olderAnchorStats[l];
        falling = falling && c.olderAnchorStats[l] - (c.olderAnchorStats[l] >> 5) > c.anchorStats[l];
    }
    const int trend = rising ? 1 : falling ? -1 : 0;

    const bool isB = c.pictureCodingType == 3;
    const int32_t tr = static_cast<int32_t>(c.temporalReference);
    float slope;
    int32_t d;
    if (!isB) {
        // The temporal reference restarts with each GOP, so a difference that is not positive is
        // replaced: from anchor 11 to picture 2 the distance is 3.
        d = tr - c.anchorRef > 0 ? tr - c.anchorRef : tr + 1;
        slope = (level - c.anchorLevel) / static_cast<float>(d);
    } else {
        slope = level - c.bLevel;
        d = c.anchorRef - tr;
    }

    if (c.codedFrames > 1) {
        // A B picture between two anchors that fade the same way continues the run without a test
        // of its own.
        if (isB && c.olderAnchorFade * c.anchorFade > 0) {
            c.fadeCount = c.olderAnchorFade > 0 ? c.prevFadeCount + 1 : c.prevFadeCount - 1;
        } else if (!(trend == 0 && slope * c.levelSlope <= 0)) {
            bool detected = trend != 0;
            if (!detected && slope + c.levelSlope != 0) {
                // Slopes of 2.0 and 1.7 give 0.081, which passes only while a fade is under way;
                // 2.0 and 1.9 give 0.026 and pass either way.
                const float ratio = (slope - c.levelSlope) / (slope + c.levelSlope);
                const bool underWay = c.prevFadeCount != 0 || c.anchorFade != 0 || (isB && c.olderAnchorFade != 0);
                const float limit = underWay ? 0.1f : 0.05f;
                detected = std::fabs(ratio) < limit && ratio != 0;
            }
            if (detected) {
                if (c.anchorPel - c.olderAnchorPel > 0) c.fadeCount = c.prevFadeCount > 0 ? c.prevFadeCount + 1 : 1;
                else c.fadeCount = c.prevFadeCount < 0 ? c.prevFadeCount - 1 : -1;
            }
        }
    }

    if (c.codedFrames == 0) {
        c.anchorLevel = c.bLevel = level;
        c.anchorRef = tr;
        c.fadeLength = 0;
        return;
    }
    c.fadeLength = c.fadeCount != 0 ? c.fadeLength + 1 : 0;
    if (!isB) {
        // bLevel is the level just before the next B picture in display order, hence the previous
        // anchor's when B pictures lie between.
        c.bLevel = d == 1 ? level : c.anchorLevel;
        c.bPel = d == 1 ? c.pelStatistic : c.anchorPel;
        c.levelSlope = slope;
        // Each older value is taken before the newer one is overwritten.
        c.olderAnchorLevel = c.anchorLevel;
        c.anchorLevel = level;
        c.olderAnchorRef = c.anchorRef;
        c.anchorRef = tr;
        c.olderAnchorPel = c.anchorPel;
        c.anchorPel = c.pelStatistic;
        c.olderAnchorFade = c.anchorFade;
        c.anchorFade = c.fadeCount;
    } else if (d != 1) {
        c.bLevel = level;
        c.levelSlope = slope;
        c.bPel = c.pelStatistic;
    } else {
        // This B picture is the last before the anchor, so the running level moves on to the
        // anchor's. With a levelSlope of 1 and a slope of 2, a final step of 3 is taken as the new
        // slope, while one of 0.5 leaves 2.
        c.bLevel = c.anchorLevel;
        c.bPel = c.anchorPel;
        const float difference = c.anchorLevel - level;
        const bool sameSide = (slope > c.levelSlope && difference > c.levelSlope) ||
                              (slope < c.levelSlope && difference < c.levelSlope);
        c.levelSlope = sameSide ? difference : slope;
    }
}

// The counters must agree on a direction by more than about a sixteenth and the activity must
// differ by over 15 percent; the activity alone gives the sign. A change of direction restarts the
// count at 1 or -1.
void trackFadeSimple(EncoderContext& c) {
    const int32_t f = c.fadeCount;
    auto nothing = [&] { c.fadeCount = 0; };
    if (c.codedFrames <= 2) return nothing();
    const uint32_t* o = c.olderAnchorStats;
    const uint32_t* a = c.anchorStats;
    bool countersRise = true, countersFall = true;
    for (int l = 0; l < 4; ++l) {
        countersRise = countersRise && a[l] - (a[l] >> 4) > o[l];
        countersFall = countersFall && o[l] - (o[l] >> 4) > a[l];
    }
    if (!countersRise && !countersFall) return nothing();
    const double a1 = c.olderAnchorActivity, a2 = c.anchorActivity;
    int activity;
    if (a1 > 1.15 * a2) activity = -1;
    else if (a2 > 1.15 * a1) activity = 1;
    else return nothing();
    // When the last picture was a B picture, its figures must lie between those of the two
    // anchors.
    if (c.prevPictureType == 3) {
        const double p = c.prevActivity;
        if (activity > 0 && !(a2 >= p && p >= a1)) return nothing();
        if (activity < 0 && !(a2 <= p && p <= a1)) return nothing();
        const uint32_t* prev = c.prevStats;
        for (int l = 0; l < 4; ++l) {
            if (countersRise && !(o[l] <= prev[l] && prev[l] <= a[l])) return nothing();
            if (!countersRise && !(a[l] <= prev[l] && prev[l] <= o[l])) return nothing();
        }
    }
    if (activity > 0) c.fadeCount = f >= 0 ? f + 1 : 1;
    else c.fadeCount = f <= 0 ? f - 1 : -1;
}

void chooseScan(Engine& e, double threshold) {
    EncoderContext& c = e.ctx;
    if (c.scanMode != 0) {
        c.alternateScan = c.scanMode == 1 ? 1 : 0;
        return;
    }
    const M2V::ActivityRecord* records = e.array<M2V::ActivityRecord>(e.mbFilterInfo);
    const size_t n = e.macroblocks();
    size_t flagged = 0;
    for (size_t i = 0; i < n; ++i) flagged += records[i].dctType ? 1 : 0;
    // With a threshold of 0.1 and 1350 macroblocks, 136 flagged ones are needed.
    c.alternateScan = double(flagged) > threshold * double(n) ? 1 : 0;
}

void patchAlternateScanBit(EncoderContext& c) {
    if (!c.alternateScanByte) return;
    *c.alternateScanByte = static_cast<uint8_t>((*c.alternateScanByte & ~4u) | (c.alternateScan ? 4u : 0u));
}

}  // namespace M2X
