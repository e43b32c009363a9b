// The P and B motion-compensation decisions from search costs set by hand:
// the intra thresholds, the field weights, the ties, the skip threshold of
// the prediction error, unusable forward results, and the band's average
// cost. Pictures are flat so that the prediction errors are known.

#include <gtest/gtest.h>

#include "MotionFixture.h"
#include "encoder/decide/BCompensation.h"
#include "encoder/decide/PDecision.h"
#include "encoder/motion/MotionJobs.h"

namespace decisions {

using EncoderTest::MotionScene;

// 64 x 48 gives 4 columns by 3 rows, 12 macroblocks. Index 5, which the table tests read, falls in
// column 1 whether macroblocks are counted along rows or down columns, so it stays clear of the
// last column, where the vectors set below are zero. Another size must keep that true.
constexpr int kW = 64, kH = 48;
constexpr uint32_t kScale = 8;  // motion parameter entry 4: T0 2758, T2 481, T3 4

struct Flat {
    int current, past, future;
};

// Only luma is filled; chroma keeps the fixture's 128 in all three pictures and adds no prediction
// error. In a flat picture every position inside predicts the same level, so a vector can change
// without changing the error.
MotionScene Scene(Flat f) {
    MotionScene s(kW, kH);
    s.current.fill([&](int, int) { return f.current; });
    s.past.fill([&](int, int) { return f.past; });
    s.future.fill([&](int, int) { return f.future; });
    return s;
}

// F, Ct and Cb become the frame, top field and bottom field costs. The expected cost is the
// winner's without its weight, or the mean deviation where the result is intra.
struct PCase {
    const char* name;
    uint32_t F, Ct, Cb;
    int vx;  // frame vector x (half samples); 0 with vy 0 is the zero vector
    uint32_t activity, peakVariance, meanDeviation;
    int past;  // flat past anchor against a current picture of 100
    int32_t type, motion, coded;
    uint32_t cost;
};

TEST(PDecision, ThresholdsWeightsAndTies) {
    // Neighbouring rows sit on either side of a limit. Field: (1000 + 1000) x 1.25 = 2500 ties
    // with the frame cost of 2500 and wins, yet 2000 is reported. Intra: half of the cap of 6000
    // is 3000, so 3000 stays predicted and 3001 does not. Coding: 100 - 96 = 4 equals T3 and is
    // dropped, 100 - 95 = 5 is coded.
    const PCase cases[] = {
        {"frame", 500, 1000, 1000, 4, 2000, 5000, 3000, 100, M2V::kMbForward, 2, 0, 500},
        {"frame, zero vector: no forward flag", 500, 1000, 1000, 0, 2000, 5000, 3000, 100, 0, 2, 0, 500},
        {"field weighed at 1.25, equal costs take it", 2500, 1000, 1000, 4, 2000, 5000, 3000, 100, M2V::kMbForward, 1, 0, 2000},
        {"flat and no good match: intra", 1500, 1000, 1000, 4, 1000, 1023, 3000, 100, M2V::kMbIntra, 2, -1, 3000},
        {"variance 1024 is not flat", 1500, 1000, 1000, 4, 1000, 1024, 3000, 100, M2V::kMbForward, 2, 0, 1500},
        {"best above the mean deviation: intra", 3500, 4000, 4000, 4, 1000, 5000, 3000, 100, M2V::kMbIntra, 2, -1, 3000},
        {"activity raises the threshold, capped at 6000", 3000, 9000, 9000, 4, 10000, 1000, 5000, 100, M2V::kMbForward, 2, 0, 3000},
        {"above half the capped threshold: intra", 3001, 9000, 9000, 4, 10000, 1000, 5000, 100, M2V::kMbIntra, 2, -1, 5000},
        {"largest error equal to T3: not coded", 500, 1000, 1000, 0, 2000, 5000, 3000, 96, 0, 2, 0, 500},
        {"one more: coded", 500, 1000, 1000, 0, 2000, 5000, 3000, 95, 0, 2, -1, 500},
    };
    for (const PCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The future picture equals the current one, so a P job that predicted from it by mistake
        // would leave an error of 0 and fail the rows whose past level is not 100.
        MotionScene s = Scene({100, c.past, 100});
        for (int m = 0; m < s.C; ++m)
            for (int r = 0; r < s.R; ++r) {
                // The search records are stored row by row, unlike the samples, which lie in
                // 16-wide strips.
                M2V::PMotionRecord& p = s.pRecords[static_cast<size_t>(r) * s.C + m];
                p = {};
                // The vector only where it stays inside the picture.
                p.frameX = static_cast<uint16_t>(32 * m + (m < s.C - 1 ? c.vx : 0));
                // Record positions are absolute, not relative to the macroblock: 16 lines in half
                // samples make 32 a row. The field positions below use the same number, because 8
                // field lines in quarter lines are also 32.
                p.frameY = static_cast<uint16_t>(32 * r);
                p.topX = p.bottomX = static_cast<uint16_t>(32 * m);
                p.topY = p.bottomY = static_cast<uint16_t>(32 * r);
                // Sets the bottom field apart from the cleared rest of the record, so the select
                // words 0 and 1 expected below cannot both come from zeros.
                p.bottomReference = 1;
                p.frameCost = c.F;
                p.topCost = c.Ct;
                p.bottomCost = c.Cb;
            }
        // The 1 in fourth place is what must come back as the DCT type, in frame, field and intra
        // rows alike.
        for (M2V::ActivityRecord& a : s.activity) a = {c.activity, c.peakVariance, c.meanDeviation, 1, {}};
        M2V::MotionJobArgs a = s.args(kScale);
        ASSERT_TRUE(M2V::RunMotionJob(M2V::VEO_6STEP_MC_P, a));
        const M2V::MacroblockDecision& d = s.decisions[5];
        EXPECT_EQ(d.macroblockType, c.type);
        EXPECT_EQ(d.motionType, c.motion);
        EXPECT_EQ(d.coded, c.coded);
        EXPECT_EQ(d.dctType, 1);
        EXPECT_EQ(d.activity, c.activity);
        // Every macroblock has the same costs, so the band's average equals the cost of one.
        EXPECT_EQ(static_cast<uint32_t>(s.record.averageCost), c.cost);
        if (c.motion == 1) {
            EXPECT_EQ(d.vectors[M2V::FieldSelectWord(0, 0)], 0);
            EXPECT_EQ(d.vectors[M2V::FieldSelectWord(1, 0)], 1);
        } else if (!(c.type & M2V::kMbIntra)) {
            // The decision holds the vector relative to the macroblock: the record's 32 * m + vx
            // must come back as vx.
            EXPECT_EQ(d.vectors[M2V::VectorWord(0, 0, 0)], c.vx);
            // The prediction error of a zero vector: the two flat levels' difference.
            EXPECT_EQ(s.blocks[384 * 5], 100 - c.past);
        } else {
            EXPECT_EQ(s.blocks[384 * 5], 100 - 128);  // level-shifted samples
        }
    }
}

// The costs argue against the decisions given: fields cost (7 + 7) x 1.25 = 17.5 against 10 for
// the frame, yet macroblock 1 must stay field-based.
TEST(PDecision, FollowsTheRateDistortionChoice) {
    MotionScene s = Scene({100, 100, 100});
    for (int m = 0; m < s.C; ++m)
        for (int r = 0; r < s.R; ++r) {
            M2V::PMotionRecord& p = s.pRecords[static_cast<size_t>(r) * s.C + m];
            p = {};
            p.frameX = static_cast<uint16_t>(32 * m);
            p.frameY = static_cast<uint16_t>(32 * r);
            p.topX = p.bottomX = static_cast<uint16_t>(32 * m + (m < s.C - 1 ? 2 : 0));
            p.topY = p.bottomY = static_cast<uint16_t>(32 * r);
            p.frameCost = 10;
            p.topCost = p.bottomCost = 7;
        }
    // With rateDistortion set, the decisions are input as well as output, so they must be filled
    // before the job runs.
    for (M2V::MacroblockDecision& d : s.decisions) d = {{}, M2V::kMbForward, 1, 23, 0, 1, 2, 0, 0};
    s.decisions[0] = {{}, M2V::kMbForward, 2, 19, 0, 0, 0, 0, 0};
    M2V::MotionJobArgs a = s.args(kScale);
    a.rateDistortion = 1;
    ASSERT_TRUE(M2V::RunMotionJob(M2V::VEO_6STEP_MC_P, a));
    // Field-based as decided, its coded pattern and DCT type kept.
    EXPECT_EQ(s.decisions[1].motionType, 1);
    EXPECT_EQ(s.decisions[1].macroblockType, M2V::kMbForward);
    // The pictures are identical, so the error is 0 and the T3 test alone would give 0 here; 23
    // shows that the given pattern survived.
    EXPECT_EQ(s.decisions[1].coded, 23);
    // The fixture's activity records hold 0 in the place that supplied the DCT type in the test
    // above, so this 1 comes from the decision.
    EXPECT_EQ(s.decisions[1].dctType, 1);
    EXPECT_EQ(s.decisions[1].quantOffset, 2);
    EXPECT_EQ(s.decisions[1].vectors[M2V::VectorWord(1, 0, 0)], 2);
    // Frame-based with a zero vector loses the forward flag.
    EXPECT_EQ(s.decisions[0].macroblockType, 0);
    EXPECT_EQ(s.decisions[0].coded, 19);
}

// In the type column, 12 is forward and backward together.
struct BCase {
    const char* name;
    Flat flat;
    uint32_t fwdFrame, bwdFrame, fwdField, bwdField;
    uint32_t peakVariance;
    bool field, backwardOnly;
    int32_t type, motion, coded;
};

TEST(BCompensation, ModesThresholdsAndWeights) {
    constexpr uint32_t kNone = M2V::kSixStepNoCost;
    // Costs of 963 are just above 2 x 481 = 962. For the frame and field weights, 1506 x 17 / 16
    // is 1600 in whole numbers and does not beat 1600, while 1505 gives 1599 and does. With both
    // fields, the mean of 90 and 110 misses 101 by 1 on 256 samples, and 256 x 9 / 8 = 288; a
    // single field of 270 weighs 286 and wins, one of 275 weighs 292 and loses. The missing
    // forward frame result there keeps the equally good two-way frame prediction out.
    const BCase cases[] = {
        {"all costs above 2 T2 and flat: intra at once", {100, 90, 110}, 963, 963, 963, 963, 1023, true, false, M2V::kMbIntra, 2, -1},
        {"variance 1024: the full choice", {100, 90, 110}, 963, 963, 963, 963, 1024, false, false, M2V::kMbForward | M2V::kMbBackward, 2, 0},
        {"bidirectional mean of 90 and 110 is exact", {100, 90, 110}, 500, 400, kNone, kNone, 5000, false, false, 12, 2, 0},
        {"no forward result: never forward or both", {100, 90, 110}, kNone, 400, kNone, kNone, 5000, false, false, M2V::kMbBackward, 2, -1},
        {"backward only", {100, 100, 110}, 10, 400, 10, 500, 5000, true, true, M2V::kMbBackward, 2, -1},
        {"field x 17/16 loses to an equal frame cost", {100, 100, 110}, 10, 1600, 10, 1506, 5000, true, true, M2V::kMbBackward, 2, -1},
        {"field x 17/16 below the frame cost", {100, 100, 110}, 10, 1600, 10, 1505, 5000, true, true, M2V::kMbBackward, 1, -1},
        {"single field beats both fields x 9/8", {101, 90, 110}, kNone, 5000, 4000, 270, 5000, true, false, M2V::kMbBackward, 1, -1},
        {"both fields x 9/8 beat a single field", {101, 90, 110}, kNone, 5000, 4000, 275, 5000, true, false, 12, 1, 0},
        {"largest error equal to T3: not coded", {100, 100, 104}, kNone, 400, kNone, kNone, 5000, false, false, M2V::kMbBackward, 2, 0},
        {"one more: coded", {100, 100, 105}, kNone, 400, kNone, kNone, 5000, false, false, M2V::kMbBackward, 2, -1},
    };
    for (const BCase& c : cases) {
        SCOPED_TRACE(c.name);
        MotionScene s = Scene(c.flat);
        for (int m = 0; m < s.C; ++m)
            for (int r = 0; r < s.R; ++r) {
                M2V::BMotionRecord& b = s.bRecords[static_cast<size_t>(r) * s.C + m];
                b = {};
                // Each vector points at the macroblock's own position, so all of them are zero and
                // only costs and levels decide.
                b.forwardX = b.backwardX = b.forwardTopX = b.backwardTopX = b.forwardBottomX = b.backwardBottomX =
                    static_cast<uint16_t>(32 * m);
                b.forwardY = b.backwardY = b.forwardTopY = b.backwardTopY = b.forwardBottomY = b.backwardBottomY =
                    static_cast<uint16_t>(32 * r);
                b.backwardBottomReference = b.forwardBottomReference = 1;
                b.forwardFrameCost = c.fwdFrame;
                b.backwardFrameCost = c.bwdFrame;
                b.forwardFieldCost = c.fwdField;
                b.backwardFieldCost = c.bwdField;
            }
        for (M2V::ActivityRecord& a : s.activity) a = {2000, c.peakVariance, 3000, 0, {}};
        M2V::MotionJobArgs a = s.args(kScale);
        a.fieldB = c.field;
        a.backwardOnly = c.backwardOnly;
        ASSERT_TRUE(M2V::RunMotionJob(M2V::VEO_6STEP_MC_B, a));
        const M2V::MacroblockDecision& d = s.decisions[5];
        EXPECT_EQ(d.macroblockType, c.type);
        EXPECT_EQ(d.motionType, c.motion);
        EXPECT_EQ(d.coded, c.coded);
    }
}

TEST(BCompensation, AverageCostOfTheBand) {
    // Intra everywhere (no search result at all): the mean deviations, averaged.
    MotionScene s = Scene({100, 100, 100});
    // The three pictures match exactly, so any prediction would have no error; the result is intra
    // only because neither direction has a usable search result.
    for (M2V::BMotionRecord& b : s.bRecords) {
        b = {};
        b.forwardFrameCost = b.backwardFrameCost = b.forwardFieldCost = b.backwardFieldCost = M2V::kHierarchicalNoCost;
    }
    for (size_t i = 0; i < s.activity.size(); ++i) s.activity[i] = {2000, 100, static_cast<uint32_t>(1000 + i), 0, {}};
    M2V::MotionJobArgs a = s.args(kScale);
    ASSERT_TRUE(M2V::RunMotionJob(M2V::VEO_6STEP_MC_B, a));
    // 12 macroblocks with deviations 1000 .. 1011: 1005.5, truncated.
    EXPECT_EQ(s.record.averageCost, 1005);
    for (const M2V::MacroblockDecision& d : s.decisions) EXPECT_EQ(d.macroblockType, M2V::kMbIntra);
}

}  // namespace decisions
