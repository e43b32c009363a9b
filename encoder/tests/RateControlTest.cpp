// Rate control, rule by rule: the built-in control's start values, floors
// and limits, the constant-rate object's VBV check and vbv_delay, the planned
// object's defaults, the analysis-pass controller and the two-pass planner.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/context/GopPlan.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/ratectl/BuiltInRateControl.h"
#include "encoder/ratectl/CBRatectl.h"
#include "encoder/ratectl/CCBRatectl.h"
#include "encoder/ratectl/SecondPassQuant.h"
#include "encoder/ratectl/VbrAnalysis.h"
#include "encoder/tests/EngineFixture.h"

namespace {

class RateControlTest : public EncoderTest::EngineTest {
protected:
    void Prepare(int mode, uint32_t pass = 0) {
        M2V::EncoderSettings s;
        s.frameRateIndex = 4;
        s.rateCtlMode = mode;
        M2X::copySettings(ctx(), s);
        ctx().whichPass = pass;
        ctx().totalFrames = 300;
        M2X::allocOutputBuffer(ctx(), 1 << 20);
    }
    M2X::RCInitParams InitParams() {
        M2X::RCInitParams p;
        p.historyLength = static_cast<int32_t>(ctx().totalFrames);
        p.bitRate = float(ctx().avgBitRate);
        p.vbvBufferSizeValue = static_cast<int32_t>(ctx().vbvBufferSize);
        p.frameRate = float(ctx().displayRate);
        p.maxBitRate = float(ctx().maxBitRate);
        p.width = 720, p.height = 480;
        return p;
    }
};

TEST_F(RateControlTest, BuiltInStartValuesFloorsAndLimits) {
    Prepare(1);
    M2X::rcInit(ctx());
    const M2X::EncoderContext& c = ctx();
    EXPECT_EQ(c.reactionParameter, 333667);
    EXPECT_EQ(c.complexityI, 6956522);
    EXPECT_EQ(c.complexityP, 2608696);
    EXPECT_EQ(c.complexityB, 1826087);
    EXPECT_EQ(c.bufferI, 107635);
    EXPECT_EQ(c.bufferP, 107635);
    EXPECT_EQ(c.bufferB, 150688);
    EXPECT_EQ(c.avgActivity, 400.0);
    EXPECT_EQ(c.analysis.vbvFullness, 112.0 * 16384);

    struct Limit {
        int type;
        int32_t newer, older, limit, target;
    };
    for (const Limit l : {Limit{1, 0, 0, 573440, 501760}, Limit{2, 0, 0, 409600, 358400},
                          Limit{3, 0, 0, 409600, 358400}, Limit{2, 800000, 0, 351120, 307230},
                          Limit{3, 600000, 500000, 210720, 184380}}) {
        SCOPED_TRACE(l.type);
        ctx().pictureCodingType = l.type;
        ctx().anchorBitsNewer = l.newer;
        ctx().anchorBitsOlder = l.older;
        M2X::setPictureLimits(ctx());
        EXPECT_EQ(c.pictureBitLimit, l.limit);
        EXPECT_EQ(c.pictureBitTarget, l.target);
    }

    // Targets: never below the floor of a mean picture / 8, never above the limit.
    M2X::GopPlan plan;
    plan.build({15, 3, 1, 0}, 0);
    M2X::rcInitGOP(ctx(), plan, 0);
    EXPECT_EQ(c.gopBudget, 2502500u);
    EXPECT_NEAR(c.lastPReserve, 2502500 * 0.2 / 15, 1e-6);
    EXPECT_NEAR(c.gopBitsLeft, 2502500 - c.lastPReserve, 1e-6);
    ctx().anchorBitsNewer = ctx().anchorBitsOlder = 0;
    ctx().complexityB = 1;  // a tiny complexity would give a tiny target
    ctx().pictureCodingType = 3;
    M2X::setPictureLimits(ctx());
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(c.pictureTarget, 20854);
    ctx().pictureCodingType = 1;
    M2X::setPictureLimits(ctx());
    ctx().complexityI = 1e12;  // and a huge one a target above the limit
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(c.pictureTarget, 501760);
    ctx().complexityI = 6956522, ctx().complexityB = 1826087;

    // The reserve returns for the last P picture of the GOP.
    ctx().remainingPTM5 = 1;
    ctx().pictureCodingType = 2;
    const double before = c.gopBitsLeft;
    M2X::rcInitPicture(ctx());
    EXPECT_NEAR(c.gopBitsLeft, before + 2502500 * 0.2 / 15, 1e-6);
    EXPECT_EQ(c.lastPReserve, 0);

    // A shortfall (negative miss sum) lowers the budget by a quarter of it; an excess does not count.
    ctx().remainingPTM5 = 3;
    ctx().missSum = -40000;
    M2X::rcInitPicture(ctx());
    const double lowered = c.pictureTarget;
    ctx().missSum = 40000;
    M2X::rcInitPicture(ctx());
    const double plain = c.pictureTarget;
    ctx().missSum = 0;
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(plain, c.pictureTarget);
    EXPECT_LT(lowered, plain);

    // Complexity floors: 5 % of the start values.
    ctx().pictureCodingType = 1;
    M2X::rcInitPicture(ctx());
    ctx().out.putBits(0, 8);
    ctx().quantSum = 0;
    ctx().pictureBits = 0;
    M2X::rcUpdatePicture(ctx());
    EXPECT_NEAR(c.complexityI, 0.05 * (160 * 5e6 / 115 + 0.5), 1e-6);
}

TEST_F(RateControlTest, SinglePictureAndTheNonLinearSwitch) {
    Prepare(1);
    ctx().totalFrames = 1;
    M2X::rcInit(ctx());
    M2X::GopPlan plan;
    plan.build({1, 3, 1, 0}, 0);
    M2X::rcInitGOP(ctx(), plan, 0);
    ctx().pictureCodingType = 1;
    ctx().pictureBitCeiling = 1 << 28;  // so that only the rule under test sets the target
    M2X::setPictureLimits(ctx());
    const double buffer = ctx().bufferI, budget = ctx().gopBitsLeft;
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(ctx().bufferNow, buffer / 10);
    EXPECT_EQ(ctx().pictureTarget, 4 * std::floor(budget + 0.5));

    // Mode 0 quantisers come from the plan; below 8 they move to the non-linear scale.
    Prepare(0, 2);
    std::vector<M2X::PictureRecord> records(300);
    ctx().analysis.history = records.data();
    ctx().analysis.historyLength = 300;
    ctx().pictureCodingType = 2;
    struct Case {
        float planned;
        uint32_t reencodes, typeBefore;
        int32_t quant;
        uint32_t type, low, high;
    };
    const Case cases[] = {
        {7, 0, 0, 7, 1, 2, 112},       // below 8: non-linear
        {6.6f, 0, 0, 7, 1, 2, 112},
        {13.4f, 0, 1, 13, 0, 2, 62},   // 8 or more: linear
        {40, 0, 0, 40, 0, 2, 62},
        {13, 6, 1, 12, 1, 1, 112},     // sixth re-encode: scale kept, range [1, 112], nearest step
        {0.2f, 6, 1, 1, 1, 1, 112},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.planned);
        records[0].plannedQuant = k.planned;
        ctx().qScaleType = k.typeBefore;
        ctx().reencodeCount = k.reencodes;
        M2X::rcInitPicture(ctx());
        EXPECT_EQ(ctx().qScaleType, k.type);
        EXPECT_EQ(ctx().qScaleMin, k.low);
        EXPECT_EQ(ctx().qScaleMax, k.high);
        EXPECT_EQ(ctx().pictureQuant, k.quant);
    }
    ctx().analysis.history = nullptr;
    EXPECT_THROW(M2X::rcInitPicture(ctx()), M2V::Exception);
}

TEST_F(RateControlTest, AnalysisPassControllerStartsAndStaysBounded) {
    struct Case {
        int32_t search;
        uint32_t features;
        double ip, b;
    };
    for (const Case k : {Case{1, 0, 6, 17}, Case{2, 0, 5.1, 14.45}, Case{1, 2, 4.8, 13.6}}) {
        Prepare(2, 1);
        ctx().meSearchE = k.search;
        ctx().feature2 = k.features;
        M2X::rcInit(ctx());
        EXPECT_NEAR(ctx().quantStateType[0], k.ip, 1e-9);
        EXPECT_NEAR(ctx().quantStateType[1], k.ip, 1e-9);
        EXPECT_NEAR(ctx().quantStateType[2], k.b, 1e-9);
        EXPECT_EQ(ctx().bufferI, -1.0);
    }
    M2X::GopPlan plan;
    plan.build({15, 3, 1, 0}, 0);
    M2X::rcInitGOP(ctx(), plan, 0);
    // A short sequence still gets caps from the 25000000-bit allowance.
    const double d = 0.8 * (3 * 6 + 9);
    EXPECT_EQ(ctx().bufferCapType[0], std::trunc(3 * 25000000.0 * 6 / d));
    EXPECT_EQ(ctx().bufferCapType[2], std::trunc(25000000.0 * 9 / d));
    EXPECT_EQ(ctx().bufferP, std::trunc(0.2 * ctx().bufferCapType[1]));
    // At one fifth of the cap and without misses the quantiser stays at its state.
    ctx().pictureCodingType = 2;
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(ctx().pictureQuant, 5);  // trunc(4.8 + 0 + 0.5)
    // Never more than 4 steps per picture, nor more than the state itself.
    ctx().bufferP = ctx().bufferCapType[1] * 10;
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(ctx().pictureQuant, 9);  // 4.8 + 4, rounded
    ctx().bufferP = 0;
    for (double& miss : ctx().missHistoryType[1]) miss = -5e6;
    M2X::rcInitPicture(ctx());
    EXPECT_EQ(ctx().pictureQuant, 2);  // limited to -state, then rounded and clamped
}

TEST_F(RateControlTest, AnalysisGuardStepOnTheFirstAndLaterPictures) {
    Prepare(2, 1);
    M2X::rcInit(ctx());
    const double full = 112.0 * 16384;
    ctx().codedFrames = 0;
    EXPECT_EQ(M2X::vbvStepUnderflows(ctx(), uint32_t(full - 18350)), 0);  // exactly the floor: no underflow
    EXPECT_EQ(ctx().analysis.vbvFullness, 18350.0);
    ctx().codedFrames = 1;
    ctx().timing.prevPictureInterval = 1001.0 / 30000;
    const double arrival = std::trunc(9e6 * (1001.0 / 30000));
    EXPECT_EQ(M2X::vbvStepUnderflows(ctx(), 300400), 1);
    EXPECT_EQ(ctx().analysis.vbvFullness, 18350.0 + arrival - 300400);
}

class ConstantRateTest : public RateControlTest {
protected:
    void SetUp() override {
        Prepare(4);
        rc = std::make_unique<M2X::CBRatectl>(ctx());
        rc->init(InitParams());
        rc->startSequence();
    }
    std::unique_ptr<M2X::CBRatectl> rc;
};

TEST_F(ConstantRateTest, FirstPictureStartsAt80PercentAndDelaysStayInRange) {
    const auto& seq = rc->sequenceInfo();
    EXPECT_EQ(seq.vbvBufferSize, 112 * 16384);
    EXPECT_EQ(seq.vbvLow, int32_t(0.1 * 112 * 16384));
    EXPECT_EQ(seq.vbvHigh, int32_t(0.9 * 112 * 16384));
    EXPECT_EQ(seq.lastIndex[0], M2X::kNoPicture);
    EXPECT_FLOAT_EQ(seq.runComplexity[0], 5e6f * 24 / float(30000.0 / 1001));

    ctx().pictureCodingType = 1;
    rc->markPictureStart();
    M2X::writeSequenceHeader(ctx());
    M2X::writePictureHeader(ctx(), rc.get());
    const double h = 76 * 8 + 32;  // bits up to the picture start code
    const uint32_t expected = uint32_t(std::trunc((0.8 * 112 * 16384 - h - 32) * 90000 / 5e6));
    EXPECT_EQ(ctx().timing.vbvDelay, expected);
    EXPECT_EQ(ctx().timing.decodeTicks, 112.0 * 16384 * 90000 / 5e6);

    // A later picture whose delay would go negative is written as 0, never wrapped.
    ctx().codedFrames = 1;
    rc->endPicture(2000000);
    ctx().pictureCodingType = 3;
    rc->markPictureStart();
    M2X::writePictureHeader(ctx(), rc.get());
    EXPECT_EQ(ctx().timing.vbvDelay, 0u);
}

TEST_F(ConstantRateTest, UnderflowRaisesQuantisersAndOverflowStuffsWholeWords) {
    ctx().workerCount = 2;
    ctx().pictureCodingType = 2;
    ctx().qScaleMin = 2, ctx().qScaleMax = 62;
    ctx().timing.pictureInterval = 1001.0 / 30000;
    rc->startPicture();
    ctx().sliceQuant[0] = 10, ctx().sliceQuant[1] = 60;
    ctx().filterA = ctx().filterB = 20;
    // Fullness 80 %: a picture larger than 70 % of the buffer underflows. Its
    // coefficient bits scale with 1 / quantiser: the room left above 10 %
    // (less the 100000 other bits, with a tenth to spare) fits them at 10 /
    // 0.835, so 10 steps to 12, and 60 past the top of the linear scale.
    const_cast<M2X::RCSequenceInfo&>(rc->sequenceInfo()).vbvFullness = 0.8 * 112 * 16384;
    ctx().textureBits = uint32_t(0.75 * 112 * 16384) - 100000;
    EXPECT_EQ(rc->checkPicture(int32_t(0.75 * 112 * 16384), 10, 1), 0);
    EXPECT_EQ(ctx().sliceQuant[0], 12u);
    EXPECT_EQ(ctx().sliceQuant[1], 62u);
    EXPECT_EQ(ctx().filterA, 25);  // 20 + 6, cut to 25
    EXPECT_EQ(rc->sequenceInfo().vbvState, 3);
    EXPECT_EQ(rc->retriesOfPicture(), 1);
    // At the top of the linear scale with the filters spent: the non-linear scale.
    ctx().sliceQuant[0] = 10, ctx().sliceQuant[1] = 61;
    EXPECT_EQ(rc->checkPicture(int32_t(0.75 * 112 * 16384), 10, 1), 0);
    EXPECT_EQ(ctx().qScaleType, 1u);
    EXPECT_EQ(ctx().qScaleMax, 112u);
    // A picture with twice the bits the room takes steps in one go, not by 2.
    rc->startPicture();
    ctx().qScaleType = 0, ctx().qScaleMax = 62;
    ctx().sliceQuant[0] = ctx().sliceQuant[1] = 10;
    auto& fullness = const_cast<M2X::RCSequenceInfo&>(rc->sequenceInfo()).vbvFullness;
    fullness = 0.8 * 112 * 16384;
    const double room = fullness - 0.1 * 112 * 16384;
    ctx().textureBits = uint32_t(2 * 0.9 * room);
    EXPECT_EQ(rc->checkPicture(int32_t(ctx().textureBits), 10, 1), 0);
    EXPECT_GE(ctx().sliceQuant[0], 20u);  // about twice, rounded up to an even scale
    EXPECT_LE(ctx().sliceQuant[0], 22u);

    // Overflow: an excess of 0..31 bits appends 32 zero bits, of 32 appends 64.
    for (const auto& [excess, stuffed] : {std::pair{0, 32}, std::pair{31, 32}, std::pair{32, 64}}) {
        SCOPED_TRACE(excess);
        rc->startPicture();
        auto& seq = const_cast<M2X::RCSequenceInfo&>(rc->sequenceInfo());
        const double arrival = std::trunc(seq.bitRate * ctx().timing.pictureInterval);
        const int32_t bits = 8000;
        seq.vbvFullness = 0.9 * seq.vbvBufferSize + excess + 0.5 + bits - arrival;
        // At the floor the picture cannot be coded finer: the excess is stuffed.
        ctx().sliceQuant[0] = ctx().sliceQuant[1] = 2;
        const uint64_t before = ctx().out.bitPosition();
        EXPECT_EQ(rc->checkPicture(bits, 10, 1), 1);
        EXPECT_EQ(ctx().out.bitPosition() - before, uint64_t(stuffed));
        EXPECT_EQ(seq.vbvState, 4);
    }
    // Above the floor the bits that would be stuffing are spent: the picture
    // is coded again finer, at most twice, then stuffs.
    rc->startPicture();
    auto& seq = const_cast<M2X::RCSequenceInfo&>(rc->sequenceInfo());
    const double arrival = std::trunc(seq.bitRate * ctx().timing.pictureInterval);
    ctx().textureBits = 6000;
    seq.vbvFullness = 0.9 * seq.vbvBufferSize + 6000.5 + 8000 - arrival;
    ctx().sliceQuant[0] = ctx().sliceQuant[1] = 10;
    EXPECT_EQ(rc->checkPicture(8000, 10, 1), 0);
    EXPECT_EQ(ctx().sliceQuant[0], 4u);  // 10 x 6000 / (6000 + 6000), even on the linear scale
    EXPECT_EQ(rc->checkPicture(8000, 10, 1), 0);
    const uint64_t before = ctx().out.bitPosition();
    EXPECT_EQ(rc->checkPicture(8000, 10, 1), 1);
    EXPECT_GT(ctx().out.bitPosition(), before);
    EXPECT_EQ(seq.vbvState, 4);
}

TEST_F(ConstantRateTest, FirstTargetsUseTheStartupModel) {
    // No complexity known: I gets the start complexity of 24 mean pictures, capped at 8.
    ctx().workerCount = 1;
    ctx().pictureCodingType = 1;
    ctx().qScaleMin = 2, ctx().qScaleMax = 62;
    rc->startPicture();
    rc->noteAnalysis();
    rc->computeSliceQuant(400, 0);
    EXPECT_FALSE(rc->fallbackInUse());
    const float target = rc->sliceTargetOf(0);
    EXPECT_GT(target, rc->sequenceInfo().minTarget);
    const float runI = rc->sequenceInfo().runComplexity[0];
    const int32_t quant = int32_t(std::min(runI / target, 8.0f) + 0.5f) & ~1;  // a linear scale: even
    EXPECT_EQ(ctx().sliceQuant[0], uint32_t(std::max(quant, 2)));
}

TEST_F(RateControlTest, PlannedControlDefaultsAndStartLevels) {
    Prepare(5);
    ctx().totalFrames = 45;
    M2X::CCBRatectl rc(ctx());
    M2X::RCInitParams p = InitParams();
    p.historyLength = 45;
    p.vbvStart = p.vbvEnd = 112 * 8192;
    rc.init(p);
    EXPECT_FLOAT_EQ(rc.plannedSizeOfType(0), std::trunc(9e6f / 11));
    EXPECT_FLOAT_EQ(rc.plannedSizeOfType(1), std::trunc(std::trunc(9e6f / 11) * 0.5f));
    M2X::GopPlan plan;
    for (int32_t first = 0; first < 45; first += 15) {
        plan.build({15, 3, 1, 0}, uint32_t(first));
        rc.loadPlan(plan, first);
    }
    rc.startSequence();
    // Equal start and end levels: the plan spends the bit rate over the sequence less one picture.
    double planned = 0;
    for (int i = 0; i < 45; ++i) planned += rc.record(i).plannedSize;
    EXPECT_NEAR(planned, 5e6 * 44 / (30000.0 / 1001), 5e6 * 44 / 29.97 * 1e-4);
    EXPECT_GT(rc.plannedSizeOfType(0), rc.plannedSizeOfType(1));
    EXPECT_GT(rc.plannedSizeOfType(1), rc.plannedSizeOfType(2));
    for (int i = 0; i < 45; ++i) EXPECT_EQ(rc.record(i).fHard, 0) << i;

    M2X::CCBRatectl bad(ctx());
    p.vbvStart = 112 * 16384;
    EXPECT_THROW(bad.init(p), M2V::Exception);
}

TEST_F(RateControlTest, PlannedControlClassifiesStretchesBySign) {
    Prepare(5);
    ctx().totalFrames = 12;
    M2X::CCBRatectl rc(ctx());
    M2X::RCInitParams p = InitParams();
    p.historyLength = 12;
    p.vbvStart = p.vbvEnd = 100000;
    rc.init(p);
    // under, under, 0, over, 0, 0, under, 0, 0, 0, 0, 0
    const int32_t hard[12] = {-5, -3, 0, 7, 0, 0, -2, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) rc.record(i).fHard = hard[i];
    const_cast<M2X::SegmentRecord&>(rc.segment(0)) = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t n = rc.seqVBVClassification(0, 1);
    ASSERT_EQ(n, 4);
    struct Expect {
        int32_t status, first, last, startLevel, endLevel;
    };
    const Expect e[4] = {{1, 0, 1, 0, 1}, {0, 2, 3, 1, 0}, {1, 4, 6, 0, 1}, {0, 7, 11, 1, 2}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const M2X::SegmentRecord& s = rc.segment(1 + k);
        EXPECT_EQ(s.status, e[k].status);
        EXPECT_EQ(s.firstFrame, e[k].first);
        EXPECT_EQ(s.lastFrame, e[k].last);
        EXPECT_EQ(s.startLevel, e[k].startLevel);
        EXPECT_EQ(s.endLevel, e[k].endLevel);
    }
    // After an overflow the tail joins the overflow stretch.
    const int32_t overTail[12] = {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) rc.record(i).fHard = overTail[i];
    ASSERT_EQ(rc.seqVBVClassification(0, 1), 1);
    EXPECT_EQ(rc.segment(1).lastFrame, 11);
    EXPECT_EQ(rc.segment(1).endLevel, 2);
    // The worst case, a sign change at every picture, still fits the table.
    for (int i = 0; i < 12; ++i) rc.record(i).fHard = i % 2 ? 3 : -3;
    EXPECT_EQ(rc.seqVBVClassification(0, 1), 12);
}

class AnalysisTest : public RateControlTest {
protected:
    void Start(int32_t pictures) {
        M2X::startVbrAnalysis(ctx().analysis, pictures, 5e6f, 112, float(30000.0 / 1001), 9e6f, nullptr, 0, 720,
                              480, 0);
    }
    ~AnalysisTest() override { M2X::releaseVbrAnalysis(ctx().analysis); }
};

TEST_F(AnalysisTest, PlannedQuantisersAndSizesAreClamped) {
    Start(4);
    M2X::PictureRecord r{};
    r.complexity = 1e6f;
    r.overheadBits = 1000;
    struct Case {
        int type;
        float quant, clamped;
    };
    for (const Case k : {Case{3, 0.5f, 2}, Case{1, 0.5f, 1}, Case{1, 57, 56}, Case{2, 56, 56}, Case{2, -1, 56},
                         Case{3, 63, 63}, Case{3, 113, 112}, Case{1, 30, 30}}) {
        r.pictureType = int8_t(k.type);
        r.plannedQuant = k.quant;
        EXPECT_EQ(M2X::clampPlannedQuant(r, 0), std::trunc(1e6f / k.clamped + 1000)) << k.type << " " << k.quant;
        EXPECT_EQ(r.plannedQuant, k.clamped);
    }
    r.pictureType = 3;
    r.plannedQuant = 63;
    M2X::clampPlannedQuant(r, 1);
    EXPECT_EQ(r.plannedQuant, 62);

    // A still I picture is planned 20 % larger, then raised to the floor.
    r = {};
    r.pictureType = 1, r.complexity = 1e6f, r.overheadBits = 0, r.still = 1, r.bits = 1e9f;
    r.plannedQuant = 10;
    EXPECT_EQ(M2X::planPictureBits(1000, 1.1f, 1.5f, r, 0), uint32_t(1e5f * 1.2f * 1.5f));
    r.plannedQuant = 10;
    EXPECT_EQ(M2X::planPictureBits(50000, 1.1f, 1.5f, r, 0), 400000u);
    EXPECT_FLOAT_EQ(r.plannedQuant, 1e6f / 400000);
}

TEST_F(AnalysisTest, SimulationCutsAtTheFloorAndNormalisingOnlyRaises) {
    Start(3);
    auto& a = ctx().analysis;
    for (int i = 0; i < 3; ++i) a.history[i].interval = 0.04f;
    a.history[0].plannedSize = 500000;
    a.history[1].plannedSize = 1500000;
    a.history[2].plannedSize = 10000;
    M2X::SegmentRecord s{0, 0, 2, 0, 3e6f, 0, 0, 0, 0, 2, 0};  // starts half full, must end full
    const int size = 112 * 16384;
    const int flags = M2X::simulateSegmentVbv(a, 9e6f, s, size, M2X::kPlanVbvLow);
    EXPECT_EQ(flags & 1, 1);
    const double level = size / 2 - 500000 + std::trunc(9e6f * 0.04f);
    EXPECT_EQ(a.history[1].fHard, int32_t(level - 1500000 - 18350));
    EXPECT_EQ(a.history[1].plannedSize, float(level - 18350));
    EXPECT_EQ(a.history[0].plannedLevel, uint32_t(size / 2));

    // A segment that starts half full and ends at the full buffer meets end level 0.
    for (int i = 0; i < 3; ++i) a.history[i].plannedSize = 0;
    a.history[0].interval = 1.0f;
    s.endLevel = 0;
    EXPECT_EQ(M2X::simulateSegmentVbv(a, 9e6f, s, size, M2X::kPlanVbvLow) & 6, 6);

    const float budget = 3 * 5e6f / float(30000.0 / 1001);
    for (int i = 0; i < 3; ++i) a.history[i].plannedSize = budget / 3 * 0.995f;
    M2X::normalisePlan(a);
    EXPECT_FLOAT_EQ(a.history[0].plannedSize, budget / 3 * 0.995f);  // within 1 %: left alone
    for (int i = 0; i < 3; ++i) a.history[i].plannedSize = budget / 3 * 1.2f;
    M2X::normalisePlan(a);
    EXPECT_FLOAT_EQ(a.history[0].plannedSize, budget / 3 * 1.2f);  // never scaled down
    for (int i = 0; i < 3; ++i) a.history[i].plannedSize = budget / 3 * 0.9f;
    M2X::normalisePlan(a);
    EXPECT_NEAR(a.history[0].plannedSize, budget / 3, 1.0f);
}

TEST_F(AnalysisTest, HistoryComesFromTheClientAndMustFitTheSecondPass) {
    Start(30);
    EXPECT_EQ(client.allocations, 1);
    M2X::PictureRecord* block = nullptr;
    uint32_t bytes = 0;
    M2X::exportVbrHistory(ctx().analysis, &block, &bytes);
    EXPECT_EQ(bytes, 30u * 60);
    EXPECT_EQ(ctx().analysis.history, nullptr);
    try {
        M2X::startVbrAnalysis(ctx().analysis, 31, 5e6f, 112, 29.97f, 9e6f, block, bytes, 720, 480, 0);
        FAIL() << "a block for 30 pictures accepted for 31";
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "VBR analysis block does not match the frame count");
    }
    M2X::startVbrAnalysis(ctx().analysis, 30, 5e6f, 112, 29.97f, 9e6f, block, bytes, 720, 480, 0);
    M2X::releaseVbrAnalysis(ctx().analysis);
    EXPECT_EQ(client.releases, 1);

    client.failAllocations = true;
    try {
        Start(30);
        FAIL();
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "Can't allocate VBR frame info");
    }
    EXPECT_TRUE(ctx().analysis.mbActivity.empty());
}

TEST_F(AnalysisTest, SecondPassWeightsQuantisersAndTheOverheadRule) {
    Prepare(3, 2);
    Start(10);
    auto& a = ctx().analysis;
    M2X::resetSecondPassModel(ctx());
    for (float w : a.newWeight) EXPECT_EQ(w, 0.5f);
    EXPECT_EQ(a.vbvFullness, 112.0 * 16384);

    // quantForTarget switches scales by the quantiser when the mode lets it.
    ctx().qScaleMode = 0;
    M2X::PictureRecord r{};
    r.overheadBits = 1000;
    EXPECT_FLOAT_EQ(M2X::quantForTarget(ctx(), 1000 + 1e5f, 7e5f, r), 7);
    EXPECT_EQ(ctx().qScaleType, 1u);
    EXPECT_EQ(ctx().qScaleMax, 112u);
    EXPECT_FLOAT_EQ(M2X::quantForTarget(ctx(), 1000 + 1e5f, 4e6f, r), 40);
    EXPECT_EQ(ctx().qScaleType, 0u);
    EXPECT_EQ(ctx().qScaleMax, 62u);

    // The weights move by exactly 0.1 per picture and stay within [0, 1].
    for (int i = 0; i < 10; ++i) {
        a.history[i].pictureType = 2;
        a.history[i].complexity = 1e6f;
        a.history[i].bits = 2e5f;
        a.history[i].overheadBits = 1e4f;
        a.history[i].quantRatio = 1;
    }
    ctx().pictureCodingType = 2;
    ctx().pictureTarget = 2e5;
    ctx().textureBits = 100000;
    for (int i = 0; i < 8; ++i) {
        ctx().codedFrames = uint32_t(i + 1);
        ctx().codedPictureBits = double(ctx().out.bitPosition());
        ctx().quantSum = 10.0 * ctx().mbWidth * ctx().mbHeight2;  // actual complexity 1e6 = the record's
        const float before = a.newWeight[1];
        M2X::updateSecondPassModel(ctx());
        if (i > 0) {
            EXPECT_NEAR(a.newWeight[1], std::min(before + 0.1f, 1.0f), 1e-6f) << i;
        }
        EXPECT_GE(a.runWeight[1], 0.0f);
    }
    EXPECT_FLOAT_EQ(a.newWeight[1], 1.0f);
    EXPECT_FLOAT_EQ(a.runWeight[1], 0.0f);

    // A target exactly at the first-pass overhead, with an earlier picture of
    // its type: neither rule applies and the quantiser is the lowest allowed.
    ctx().codedFrames = 9;
    a.history[9].plannedSize = a.history[9].overheadBits;
    a.vbvFullness = 1e9;
    ctx().qScaleMode = 1;
    ctx().qScaleMin = 2, ctx().qScaleMax = 62;
    ctx().plannedBitsSum = ctx().codedBitsSum = 0;
    a.vbvRising = 1;
    M2X::chooseSecondPassQuant(ctx());
    EXPECT_EQ(ctx().pictureQuant, 2);
}

}  // namespace
