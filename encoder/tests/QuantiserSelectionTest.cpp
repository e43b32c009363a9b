// The macroblock quantiser choosers and the retry scale, from their case
// tables: activity modulation, the buffer's fixed ends, hysteresis, the
// second pass's bounds, the statistics-driven second coding and the
// bracketed secant step.

#include <gtest/gtest.h>

#include <vector>

#include "TestTables.h"
#include "encoder/coding/QuantiserSelection.h"

namespace {

constexpr uint32_t kAverage = 1000;

// One row is a call's input and its two results: the returned scale and the previousScale left in
// the job. They differ in mode 1, which returns 32 but keeps 16.
struct BufferCase {
    const char* name;
    int rateMode, qScaleType, pass;
    uint32_t activity;  // kAverage gives N = 256
    int32_t deviation, previousScale, baseScale, limitActivity;
    int32_t expected, previousAfter;
};

// In mode 0 the deviation over the reaction gives Q, activity scales it by N / 256, and the linear
// scale is twice the rounded product. Activity 0 gives N = 128, so 5.0 becomes 2.5, rounds to 3
// and yields 6. On the non-linear scale a Q of 7.7 doubles to about 15, midway between 14 and 16,
// and the lower wins. Small moves against the previous scale are then suppressed, as the 12 and 6
// rows show.
TEST(QuantiserSelection, ChooseScaleFromBufferCases) {
    const EncoderTest::Tables t;
    // reaction 1000: a deviation of 5000 bits is a picture quantiser of 5.0.
    const BufferCase cases[] = {
        {"average activity: 2 round(Q)", 0, 0, 0, kAverage, 5000, 0, 0, 0, 10, 10},
        {"activity 0 halves the scale", 0, 0, 0, 0, 5000, 0, 0, 0, 6, 6},
        {"under target: Q is 2.0", 0, 0, 0, kAverage, -1, 0, 0, 0, 4, 4},
        {"far over target, linear", 0, 0, 0, kAverage, 8388609, 0, 0, 0, 62, 62},
        {"far over target, non-linear", 0, 1, 0, kAverage, 8388609, 0, 0, 0, 112, 112},
        {"non-linear snaps to the table", 0, 1, 0, kAverage, 5000, 0, 0, 0, 10, 10},
        {"non-linear halfway between codes: the lower", 0, 1, 0, kAverage, 7700, 0, 0, 0, 14, 14},
        {"over target: a step down of 2 is not taken", 0, 0, 0, kAverage, 5000, 12, 0, 0, 12, 12},
        {"over target: a step down of 4 is", 0, 0, 0, kAverage, 5000, 14, 0, 0, 10, 10},
        {"under target: a step up of 2 is not taken", 0, 0, 0, 1000000, -1, 6, 0, 0, 6, 6},
        {"under target: a step up of 4 is", 0, 0, 0, 1000000, -1, 4, 0, 0, 8, 8},
        {"second pass: within 4 of the previous scale", 0, 0, 2, kAverage, 0, 20, 40, 0, 24, 24},
        {"second pass: even", 0, 0, 2, kAverage, 0, 20, 21, 0, 20, 20},
        {"mode 4 takes the picture scale", 4, 0, 0, kAverage, 5000, 20, 18, 0, 18, 18},
        {"mode 1 modulates the previous scale and keeps it", 1, 0, 0, kAverage, 5000, 16, 0, 0, 32, 16},
        {"limited activity may only lower the scale (mode 0)", 0, 0, 0, 1000000, 5000, 0, 0, -1, 10, 10},
        {"limited activity in other modes: at most half", 1, 0, 0, 1000000, 5000, 16, 0, -1, 16, 16},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh record, because the call writes previousScale and the next row's
        // hysteresis would otherwise depend on this one.
        M2V::CodingJobRecord job;
        job.rateMode = c.rateMode;
        job.qScaleType = c.qScaleType;
        job.pass = c.pass;
        job.averageActivity = kAverage;
        job.reaction = 1000;
        job.previousScale = c.previousScale;
        job.baseScale = c.baseScale;
        job.limitActivity = c.limitActivity;
        EXPECT_EQ(M2V::ChooseScaleFromBuffer(c.activity, c.deviation, 0, job, t.coding, c.pass == 2), c.expected);
        EXPECT_EQ(job.previousScale, c.previousAfter);
    }
}

TEST(QuantiserSelection, OffsetsAndAZeroReaction) {
    const EncoderTest::Tables t;
    M2V::CodingJobRecord job;
    job.averageActivity = kAverage;
    job.reaction = 1000;
    job.addOffset = 1;
    // The picture quantiser of 5.0 gives 10, and the offset argument of 2 is added because
    // addOffset is set; with the flag cleared below, the same argument has no effect.
    EXPECT_EQ(M2V::ChooseScaleFromBuffer(kAverage, 5000, 2, job, t.coding, false), 12);
    // With a previous scale of 12, the hysteresis would refuse the step down of 2 to 10 and hide
    // the effect of the cleared flag.
    job.previousScale = 0;
    job.addOffset = 0;
    EXPECT_EQ(M2V::ChooseScaleFromBuffer(kAverage, 5000, 2, job, t.coding, false), 10);
    // A reaction of 0 would divide by zero; it counts as 1.
    job.reaction = 0;
    job.previousScale = 0;
    // 30 / 1 gives a quantiser of 30.0 and a scale of 60, still below the linear end of 62, so the
    // result comes from the division and not from the clamp.
    EXPECT_EQ(M2V::ChooseScaleFromBuffer(kAverage, 30, 0, job, t.coding, false), 60);
}

// Runs one job through both codings. The first modulates the picture scale and records each factor
// used, the summing step turns the records into picture totals and marks them valid, and the
// second divides the complexity still to come by the bits still free. The order matters, since the
// second coding starts from the sums of the first. Nothing is put into the writer here, so the
// budgets count in full.
TEST(QuantiserSelection, StatisticsSpendTheRestOfTheBudget) {
    const EncoderTest::Tables t;
    std::vector<M2V::MacroblockStats> stats(4, M2V::MacroblockStats{100, 400, 3000, 256});
    M2V::CodingJobRecord job;
    job.rateMode = 5;
    job.collectStats = 1;
    job.stats = stats.data();
    job.mbRowsInPicture = 2;
    job.mbPerRow = 2;
    job.averageActivity = kAverage;
    job.baseScale = 12;
    job.previousScale = 12;
    M2V::OutputWindow window;
    static uint8_t stream[64];
    M2V::CodingBitWriter writer{};
    M2V::OpenOutputWindow(window, writer, {stream, 32, 0});

    // First coding: the picture scale modulated by activity.
    EXPECT_EQ(M2V::ChooseScaleFromStats(kAverage, 0, 0, job, t.coding, writer), 12);
    // Half of 12 is 6, but the move from the previous 12 is limited to 4, giving 8. The factor
    // stored is still the unlimited 128.
    EXPECT_EQ(M2V::ChooseScaleFromStats(0, 1, 0, job, t.coding, writer), 8);  // N 128, within 4 of 12
    EXPECT_EQ(stats[1].factor, 128);

    M2V::CodingJobResult result;
    M2V::SumMacroblockStats(job, result);
    // Dividing by the factor removes the modulation: the macroblock with factor 128 counts 3000 *
    // 256 / 128 = 6000.
    EXPECT_EQ(job.statsValid, 1);
    // Complexities 3000 x 256 / factor: 3000 twice, 6000 once (factor 128), 3000.
    EXPECT_EQ(result.complexitySum, 3000 + 6000 + 3000 + 3000);
    EXPECT_EQ(result.overheadSum, 400);
    EXPECT_EQ(result.factorSum, 256 + 128 + 256 + 256);

    // Second coding: 15000 / (budget - overhead) = 15000 / 1500 = 10.
    job.budgetBits = 1900;
    job.retryScale = 12;
    job.highScale = 62;
    job.remainingComplexity = result.complexitySum;
    job.remainingOverhead = result.overheadSum;
    job.previousScale = 12;
    EXPECT_EQ(M2V::ChooseScaleFromStats(kAverage, 0, 0, job, t.coding, writer), 10);
    // Each choice takes its own macroblock out of the remainders, here complexity 3000 and
    // overhead 100, so later ones share what is left.
    EXPECT_EQ(job.remainingComplexity, 15000 - 3000);
    EXPECT_EQ(job.remainingOverhead, 300);
    // No bits left: the highest scale of the bracket, retry + 2.
    job.budgetBits = 0;
    EXPECT_EQ(M2V::ChooseScaleFromStats(kAverage, 2, 0, job, t.coding, writer), 14);
}

// A coding over budget makes the tried scale the new low end, and one under budget makes it the
// high end and sets fits. The next scale is complexity / (budget - overhead), for example 7 * 900
// / (1000 - 100) = 7. If that points the wrong way, a step of 4 replaces it: 9 after an overshoot
// at 10 becomes 14, and 11 after an undershoot becomes 6. In the row with the high end at 15, the
// midpoint (10 + 15) / 2 = 12 is used.
TEST(QuantiserSelection, NextRetryScaleCases) {
    struct Case {
        const char* name;
        int32_t retry, low, high, budget, bits;
        int64_t complexity, overhead;
        int32_t expectedRetry, expectedLow, expectedHigh, fits;
    };
    const Case cases[] = {
        {"overshoot: the secant step would go down, so up by 4", 10, 2, 62, 1000, 1200, 9 * 900, 100, 14, 10, 62, 0},
        {"overshoot: outside the bracket, its midpoint", 10, 2, 15, 1000, 1200, 9 * 900, 100, 12, 10, 15, 0},
        {"undershoot: the secant step", 10, 2, 62, 1000, 800, 7 * 900, 100, 7, 2, 10, 1},
        {"undershoot: a step up is turned into down by 4", 10, 2, 62, 1000, 800, 11 * 900, 100, 6, 2, 10, 1},
        {"budget equal to the overhead", 10, 2, 62, 100, 1200, 5000, 100, 14, 10, 62, 0},
        {"overshoot: the secant step inside the bracket", 10, 2, 62, 1000, 1200, 20 * 900, 100, 20, 10, 62, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M2V::CodingJobResult result;
        result.complexitySum = c.complexity;
        result.overheadSum = c.overhead;
        M2V::CodingJobRecord job;
        job.retryScale = c.retry;
        job.lowScale = c.low;
        job.highScale = c.high;
        job.budgetBits = c.budget;
        job.result = &result;
        M2V::NextRetryScale(job, c.bits);
        EXPECT_EQ(job.retryScale, c.expectedRetry);
        EXPECT_EQ(job.lowScale, c.expectedLow);
        EXPECT_EQ(job.highScale, c.expectedHigh);
        EXPECT_EQ(job.fits, c.fits);
        // The remainders go back to the full picture sums, because the next coding counts them
        // down again from its first macroblock.
        EXPECT_EQ(job.remainingComplexity, c.complexity);
        EXPECT_EQ(job.remainingOverhead, c.overhead);
    }
}

}  // namespace
