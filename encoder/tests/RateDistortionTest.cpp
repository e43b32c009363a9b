// The rate-distortion decision: the adaptive quantiser's cases, the squared
// error's wrap, the trial quantisers, ties, and the modes a B picture with
// only backward prediction may use.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MotionFixture.h"
#include "TestTables.h"
#include "encoder/decide/RateDistortion.h"

namespace rate_distortion {

using EncoderTest::MotionScene;
using EncoderTest::Texture;

TEST(RateDistortion, AdaptiveQuantiserCases) {
    const EncoderTest::Tables t;
    struct Case {
        const char* name;
        uint32_t activity;  // the average is 1000
        int32_t base, prevQ, offset, direction;
        bool cap, nonLinear;
        int32_t expected;
    };
    const Case cases[] = {
        {"average activity, linear: 2 base", 1000, 5, 0, 0, 0, false, false, 10},
        {"offset 2", 1000, 5, 0, 2, 1, false, false, 12},
        {"activity 0 halves", 0, 10, 0, 0, 0, false, false, 10},
        {"busy macroblock, lowering only, capped", 1000000, 5, 0, 2, -1, true, false, 6},
        {"busy macroblock, lowering only", 1000000, 5, 0, 2, -1, false, false, 10},
        {"busy macroblock", 1000000, 5, 0, 0, 0, false, false, 20},
        {"tracking: within 4 of the previous, even", 1000, 20, 10, 0, 0, false, false, 14},
        {"tracking: small steps stand", 1000, 11, 10, 0, 0, false, false, 10},
        {"non-linear", 1000, 5, 0, 0, 0, false, true, 10},
        {"non-linear snaps", 1000, 7, 0, 2, 0, false, true, 16},
        {"non-linear ceiling", 1000000, 60, 0, 0, 0, false, true, 112},
        {"linear floor", 0, 1, 0, 0, 0, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(M2V::AdaptiveQuantiser(c.activity, 1000, c.base, c.cap, c.prevQ, c.offset, c.direction, c.nonLinear,
                                         t.coding),
                  c.expected);
    }
}

TEST(RateDistortion, SquaredErrorWrapsAsSixteenBitDifferences) {
    std::vector<int16_t> a(256, 0), b(256, 0);
    a[0] = 32767;
    b[0] = -32768;  // 65535: -1 in 16 bits
    a[1] = 300;
    b[1] = 100;
    EXPECT_EQ(M2V::LumaSse(a.data(), b.data()), 1u + 40000u);
}

// One picture of decisions over a textured source.
class Decisions {
public:
    Decisions() : scene(kW, kH) {
        scene.current.fill(Texture);
        scene.past.fill(Texture);  // the forward reference matches exactly
        scene.future.fill([](int x, int y) { return Texture(x + 40, y + 30); });
        for (int r = 0; r < scene.R; ++r)
            for (int m = 0; m < scene.C; ++m) {
                M2V::PMotionRecord& p = scene.pRecords[static_cast<size_t>(r) * scene.C + m];
                p = {};
                p.frameX = static_cast<uint16_t>(32 * m);
                p.frameY = static_cast<uint16_t>(32 * r);
                M2V::BMotionRecord& b = scene.bRecords[static_cast<size_t>(r) * scene.C + m];
                b = {};
                b.forwardX = b.backwardX = b.forwardTopX = b.backwardTopX = b.forwardBottomX = b.backwardBottomX =
                    static_cast<uint16_t>(32 * m);
                b.forwardY = b.backwardY = b.forwardTopY = b.backwardTopY = b.forwardBottomY = b.backwardBottomY =
                    static_cast<uint16_t>(32 * r);
                b.backwardBottomReference = b.forwardBottomReference = 1;
            }
        for (M2V::ActivityRecord& a : scene.activity) a = {1000, 5000, 3000, 0, {}};
    }

    M2V::ModeDecisionArgs args() {
        M2V::ModeDecisionArgs a;
        a.mbRows = scene.R;
        a.mbPerRow = scene.C;
        a.rowCount = scene.R;
        a.averageActivity = 1000;
        a.quantiser = 4;
        for (uint32_t& f : a.fCodes) f = 4;
        a.fieldB = 1;
        a.recon = &t.idct;
        a.transform = &t.dct;
        a.coding = &t.coding;
        a.sourceLuma = scene.current.luma();
        a.activity = scene.activity.data();
        a.decisions = scene.decisions.data();
        a.forwardLuma = scene.past.luma();
        a.backwardLuma = scene.future.luma();
        a.pRecords = scene.pRecords.data();
        a.bRecords = scene.bRecords.data();
        return a;
    }

    static constexpr int kW = 128, kH = 64;
    EncoderTest::Tables t;
    MotionScene scene;
};

TEST(RateDistortion, TrialQuantisersAndTies) {
    Decisions d;
    // A flat intra picture: both DCT types and both quantisers cost the
    // same, so frame DCT and offset 0 stand.
    d.scene.current.fill([](int, int) { return 77; });
    M2V::ModeDecisionArgs a = d.args();
    a.direction = 1;
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_I_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions) {
        EXPECT_EQ(m.macroblockType, M2V::kMbIntra);
        EXPECT_EQ(m.motionType, 0);
        EXPECT_EQ(m.coded, 15);
        EXPECT_EQ(m.dctType, 0);
        EXPECT_EQ(m.quantOffset, 0);
        EXPECT_GT(m.estimatedBits, 0);
    }
    // Texture with the trial direction at or below 0: one quantiser, offset 0 only.
    d.scene.current.fill(Texture);
    a.direction = 0;
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_I_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions) EXPECT_EQ(m.quantOffset, 0);
}

TEST(RateDistortion, PredictedPicturesChooseWhatPredicts) {
    Decisions d;
    M2V::ModeDecisionArgs a = d.args();
    // P: the forward reference equals the source at the zero vector.
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_P_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions) {
        EXPECT_EQ(m.macroblockType, M2V::kMbForward);
        EXPECT_EQ(m.motionType, 2);
        EXPECT_EQ(m.coded, 3) << "no luminance block left to code";
        // Nothing coded; the inverse quantiser's mismatch control still
        // sets the last coefficient of each of the four empty blocks.
        EXPECT_EQ(m.distortion, 4);
    }
    // B: forward is the exact prediction ...
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_B_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions) EXPECT_EQ(m.macroblockType, M2V::kMbForward);
    // ... but with backward prediction only, the three modes left are intra,
    // backward frame and backward field.
    a.backwardOnly = 1;
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_B_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions)
        EXPECT_TRUE(m.macroblockType == M2V::kMbIntra || m.macroblockType == M2V::kMbBackward) << m.macroblockType;
    // A forward search without result is never tried either.
    a.backwardOnly = 0;
    for (M2V::BMotionRecord& b : d.scene.bRecords) b.forwardFrameCost = b.forwardFieldCost = M2V::kHierarchicalNoCost;
    ASSERT_TRUE(M2V::RunModeDecisionJob(M2V::VEO_B_RD_MODE, a));
    for (const M2V::MacroblockDecision& m : d.scene.decisions)
        EXPECT_TRUE(m.macroblockType == M2V::kMbIntra || m.macroblockType == M2V::kMbBackward) << m.macroblockType;
    EXPECT_FALSE(M2V::RunModeDecisionJob(M2V::VEO_P_DCT, a));
}

}  // namespace rate_distortion
