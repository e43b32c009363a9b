/*
 * Picks the quantiser scale for one macroblock at a time and the picture scale for a repeated
 * coding. Both choosers weight a base scale by normalised activity, bring it into the legal range
 * and store it in job.previousScale, which later calls read back; ChooseScaleFromBuffer does that
 * store only in some modes. ChooseScaleFromStats also uses up running totals in the job, so it has
 * to be called once per macroblock in coding order. SumMacroblockStats builds those totals after a
 * coding, and NextRetryScale loads them into the job for the next one.
 */
#include "encoder/coding/QuantiserSelection.h"

#include <algorithm>

namespace M2V {

namespace {

// Deviations above this give the fixed largest picture quantiser.
constexpr int32_t kDeviationCeiling = 8388608;

// Rounds a scale to one the non-linear table can express by going to its code and back. Callers
// clamp first, because the scale is used directly as a table index.
int32_t Snap(int32_t scale, const CodingTables& t) { return t.nonLinearScale[t.scaleToCode[scale] & 31]; }

}  // namespace

// Computes 256 * (2a + A) / (a + 2A) in 64 bits. Activity equal to the average gives 256, and a =
// 300 with A = 100 gives 179200 / 500 = 358. If both are zero the result is the neutral 256.
uint32_t NormalisedActivity(uint32_t activity, int32_t averageActivity) {
    const uint64_t a = activity, A = static_cast<uint32_t>(averageActivity);
    const uint64_t denominator = a + 2 * A;
    return denominator ? static_cast<uint32_t>(((2 * a + A) * 256) / denominator) : 256;
}

int32_t ChooseScaleFromBuffer(uint32_t activity, int32_t deviation, int32_t offset, CodingJobRecord& job,
                              const CodingTables& tables, bool secondPass) {
    const bool second = secondPass || job.rateMode == 4;
    int64_t N = NormalisedActivity(activity, job.averageActivity);
    if (job.limitActivity < 0 && !second) {
        offset = std::min(offset, 0);
        N = std::min<int64_t>(N, job.rateMode == 0 ? 256 : 128);
    }
    const bool nonLinear = job.qScaleType != 0;
    int64_t s = 0;
    if (second) {
        s = job.noActivityScaling ? job.baseScale : (int64_t{job.baseScale} * N + 128) >> 8;
        if (job.addOffset) s += offset;
    } else {
        // The picture quantiser in 8.8 fixed point.
        int64_t Q;
        // With a given picture scale, previousScale is the input for each macroblock, so it must
        // stay unchanged on this path; the store at the end is limited to mode 0 and second
        // codings for that reason.
        if (job.rateMode != 0) Q = int64_t{job.previousScale} * 256;
        else if (deviation < 0) Q = 512;
        else if (deviation > kDeviationCeiling) Q = nonLinear ? 57344 : 31744;
        else Q = int64_t{deviation} * 256 / std::max(job.reaction, 1);  // a zero reaction would divide by zero
        if (nonLinear) s = (2 * Q * N + 32768) >> 16;
        else if (job.noActivityScaling) s = 2 * ((Q + 128) >> 8);
        else s = ((Q * N + 32768) >> 16) * 2;
        if (job.addOffset) s += offset;
    }
    if (nonLinear) {
        s = Snap(static_cast<int32_t>(std::clamp<int64_t>(s, 2, 112)), tables);
    } else {
        if (second) s = std::clamp<int64_t>(s, job.previousScale - 4, job.previousScale + 4);
        s = std::clamp<int64_t>(s, 2, 62);
        if (second) s &= ~int64_t{1};
    }
    // With deviation 100 and a previous scale of 12, a new scale of 10 is held at 12, while 8 is
    // accepted.
    if (job.rateMode == 0 && !second) {
        // Hysteresis: a step of 2 against the buffer's direction is not taken.
        if (deviation < 0 && job.previousScale == s - 2) s = job.previousScale;
        if (deviation > 0 && job.previousScale == s + 2) s = job.previousScale;
    }
    if (job.rateMode == 0 || second) job.previousScale = static_cast<int32_t>(s);
    return static_cast<int32_t>(s);
}

int32_t ChooseScaleFromStats(uint32_t activity, int32_t index, int32_t offset, CodingJobRecord& job,
                             const CodingTables& tables, const CodingBitWriter& writer) {
    const int64_t N = NormalisedActivity(activity, job.averageActivity);
    const bool nonLinear = job.qScaleType != 0;
    int64_t s;
    if (!job.statsValid) {
        s = (int64_t{job.baseScale} * N + 128) >> 8;
    } else {
        // Spend what is left of the budget on the macroblocks still to come,
        // in proportion to their complexity in the first coding.
        const int64_t remaining = int64_t{job.budgetBits} - BitPosition(writer);
        const int64_t qmax = nonLinear ? 112 : 62, qmin = nonLinear ? 1 : 2;
        // Keeps the picture scale within 2 of retryScale. The lower bound is also capped by hi,
        // since std::clamp needs ordered bounds.
        const int64_t hi = std::min<int64_t>(job.retryScale + 2, std::max<int64_t>(job.highScale, qmax));
        const int64_t lo = std::min<int64_t>(std::max<int64_t>(job.retryScale - 2, qmin), hi);
        // With 100000 bits remaining, 20000 of overhead and a complexity of 960000, q is 960000 /
        // 80000 = 12 before clamping. When nothing is available the coarsest allowed scale is
        // taken, which also avoids a division by zero.
        const int64_t available = remaining - job.remainingOverhead;
        const int64_t q = available > 0 ? std::clamp<int64_t>(job.remainingComplexity / available, lo, hi) : hi;
        s = (q * N + 128) >> 8;
        if (job.addOffset) s += offset;
    }
    if (nonLinear) {
        s = Snap(static_cast<int32_t>(std::clamp<int64_t>(s, 1, 112)), tables);
    } else {
        s = std::clamp<int64_t>(s, job.previousScale - 4, job.previousScale + 4);
        s = std::clamp<int64_t>(s, 2, 62) & ~int64_t{1};
    }
    job.previousScale = static_cast<int32_t>(s);
    MacroblockStats& e = job.stats[index];
    // Takes this macroblock's share from the earlier coding out of the totals, with the same
    // formula SumMacroblockStats used to add it. This has to happen before e.factor is overwritten
    // below.
    const int64_t complexity = e.factor > 0 ? int64_t{e.scaleBits} * 256 / e.factor : e.scaleBits;
    job.remainingComplexity -= complexity;
    job.remainingOverhead -= e.overhead;
    e.factor = static_cast<int32_t>(N);
    return static_cast<int32_t>(s);
}

void SumMacroblockStats(CodingJobRecord& job, CodingJobResult& result) {
    job.statsValid = 1;
    int64_t complexity = 0, overhead = 0, factors = 0;
    // Covers the whole picture, not just one job's rows.
    const int64_t count = int64_t{job.mbRowsInPicture} * job.mbPerRow;
    for (int64_t i = 0; i < count; ++i) {
        const MacroblockStats& e = job.stats[i];
        complexity += e.factor > 0 ? int64_t{e.scaleBits} * 256 / e.factor : e.scaleBits;
        overhead += e.overhead;
        factors += e.factor;
    }
    result.complexitySum = complexity;
    result.overheadSum = overhead;
    result.factorSum = factors;
}

void NextRetryScale(CodingJobRecord& job, int32_t bits) {
    const int64_t q = job.retryScale, B = job.budgetBits;
    if (bits > B) {
        job.lowScale = static_cast<int32_t>(q);
    } else {
        job.fits = 1;
        job.highScale = static_cast<int32_t>(q);
    }
    const int64_t X = job.result ? job.result->complexitySum : 0;
    const int64_t H = job.result ? job.result->overheadSum : 0;
    job.remainingComplexity = X;
    job.remainingOverhead = H;
    // A secant step towards the budget, kept moving the right way and inside
    // the bracket; bisection otherwise.
    int64_t next = B == H ? (bits > B ? q + 4 : q - 4) : X / (B - H);
    if (bits > B && next <= q) next = q + 4;
    if (bits < B && next >= q) next = q - 4;
    // The step must land at least 2 inside both ends of the bracket. For a bracket of 10 to 20, 12
    // to 18 is accepted, while 19 falls back to the midpoint 15.
    if (job.lowScale + 2 <= next && next <= job.highScale - 2) job.retryScale = static_cast<int32_t>(next);
    else job.retryScale = (job.highScale + job.lowScale) >> 1;
}

}  // namespace M2V
