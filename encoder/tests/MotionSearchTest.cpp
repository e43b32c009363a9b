// The motion searches on pictures moved by known vectors: both methods find
// whole- and half-sample vectors of frames and of each field, through noise
// too; the stated tie-breaks hold; static and nearly static content takes the
// shortcuts; the jobs of a picture run in the stated order; and the jobs
// run row by row give what they give on a band.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "MotionFixture.h"
#include "encoder/engine/PictureJobs.h"
#include "encoder/motion/HierarchicalSearch.h"
#include "encoder/motion/MotionJobs.h"
#include "encoder/motion/SixStepSearch.h"
#include "encoder/motion/StripAccess.h"

namespace {

using EncoderTest::MotionScene;
using EncoderTest::Moved;
using EncoderTest::Texture;

constexpr int kWidth = 352, kHeight = 288;

// Runs the search jobs of a picture (up to the motion compensation).
void RunSearches(MotionScene& s, int pictureType, int method, uint32_t fieldMotion, uint32_t noPastAnchor = 0) {
    M2V::MotionSettings settings;
    settings.method = method;
    settings.fieldMotion = fieldMotion;
    if (method == 2) s.decimate();
    M2V::MotionJobArgs a = s.args();
    a.noPastAnchor = noPastAnchor;
    if (noPastAnchor) {
        // No usable past anchor at all: a job that read it would fault.
        a.pastLuma = a.pastChroma = nullptr;
        a.coarseFrame[M2V::kCoarseBPast] = a.coarseField[M2V::kCoarseBPast] = nullptr;
    }
    M2V::SetFieldMotionFlags(a, settings);
    for (M2V::KernelId id : M2V::MotionJobOrder(pictureType, settings)) {
        if (id == M2V::VEO_6STEP_MC_P || id == M2V::VEO_6STEP_MC_B) break;
        if (id != M2V::VEO_DOWNSAMPLE) {
            ASSERT_TRUE(M2V::RunMotionJob(id, a)) << M2V::KernelName(id);
        }
    }
}

// Macroblocks whose moved block (and its half-sample neighbours) lie inside the picture.
template <typename Check>
double ShareOfInner(const MotionScene& s, int hx, int hy, Check&& check) {
    int good = 0, total = 0;
    for (int r = 1; r < s.R - 1; ++r)
        for (int m = 1; m < s.C - 1; ++m) {
            const int x = 16 * m + (hx >> 1), y = 16 * r + (hy >> 1);
            if (x < 2 || y < 2 || x > kWidth - 18 || y > kHeight - 18) continue;
            ++total;
            if (check(m, r)) ++good;
        }
    return total ? double(good) / total : 0;
}

struct FrameCase {
    const char* name;
    int method;  // 2 hierarchical, 1 six-step
    int hx, hy;  // half samples
    int noise;   // +- noise added to the current picture
    double share;
};

class FrameVectors : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameVectors, AreRecoveredInPAndBPictures) {
    const FrameCase& c = GetParam();
    MotionScene s(kWidth, kHeight);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-c.noise, c.noise);
    s.past.fill(Texture);
    s.current.fill([&](int x, int y) { return Moved(Texture, x, y, c.hx, c.hy) + noise(rng); });
    // The future anchor moved the other way: the backward vector is the opposite.
    s.future.fill([&](int x, int y) { return Moved(Texture, x, y, 2 * c.hx, 2 * c.hy); });
    RunSearches(s, 2, c.method, 0);
    const double p = ShareOfInner(s, c.hx, c.hy, [&](int m, int r) {
        return s.p(m, r).frameX - 32 * m == c.hx && s.p(m, r).frameY - 32 * r == c.hy;
    });
    EXPECT_GE(p, c.share) << "P";
    RunSearches(s, 3, c.method, 0);
    const double forward = ShareOfInner(s, c.hx, c.hy, [&](int m, int r) {
        return s.b(m, r).forwardX - 32 * m == c.hx && s.b(m, r).forwardY - 32 * r == c.hy;
    });
    const double backward = ShareOfInner(s, -c.hx, -c.hy, [&](int m, int r) {
        return s.b(m, r).backwardX - 32 * m == -c.hx && s.b(m, r).backwardY - 32 * r == -c.hy;
    });
    EXPECT_GE(forward, c.share) << "B forward";
    EXPECT_GE(backward, c.share) << "B backward";
}

// The hierarchical search reaches vectors within 2.5 samples of a multiple
// of 4 (coarse match, then a 5x5 grid and half a sample); the six-step
// search descends from the zero vector and can stop in a nearer valley.
INSTANTIATE_TEST_SUITE_P(
    MotionSearch, FrameVectors,
    testing::Values(FrameCase{"hierarchical whole", 2, 16, -8, 0, 0.95},
                    FrameCase{"hierarchical half", 2, 17, 9, 0, 0.95},
                    FrameCase{"hierarchical far", 2, -33, 24, 0, 0.9},
                    FrameCase{"hierarchical noisy", 2, 18, -7, 3, 0.9},
                    FrameCase{"six-step whole", 1, 6, -4, 0, 0.9},
                    FrameCase{"six-step half", 1, -9, 5, 0, 0.9},
                    FrameCase{"six-step noisy", 1, 7, 3, 3, 0.75}),
    [](const testing::TestParamInfo<FrameCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

// Interlaced content: each field of the current picture is a field of the
// past anchor moved by its own vector (horizontal in half samples, vertical
// in whole field lines).
struct FieldCase {
    const char* name;
    int method;
    uint32_t fieldMotion;
    int topFrom, bottomFrom;  // reference field of each current field
    int topHx, topLines, bottomHx, bottomLines;
    double share;
};

class FieldVectors : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldVectors, AreRecoveredPerCurrentField) {
    const FieldCase& c = GetParam();
    MotionScene s(kWidth, kHeight);
    // Two unrelated fields, so a parity cannot be mistaken for the other.
    // More fine detail, so that a frame vector or the other parity matches badly.
    auto field = [](int f) {
        return [f](int x, int line) { return EncoderTest::DetailedTexture(x + 600 * f, line + 300 * f, 2.0); };
    };
    s.past.fill([&](int x, int y) { return field(y & 1)(x, y >> 1); });
    s.current.fill([&](int x, int y) {
        const bool top = (y & 1) == 0;
        return Moved(field(top ? c.topFrom : c.bottomFrom), x, y >> 1, top ? c.topHx : c.bottomHx,
                     2 * (top ? c.topLines : c.bottomLines));
    });
    RunSearches(s, 2, c.method, c.fieldMotion);
    if (c.method == 1) {
        // The six-step field search runs where the frame match asked for it;
        // here every macroblock asks, whatever its frame cost.
        for (M2V::PMotionRecord& p : s.pRecords) p.fieldSearch = 1;
        M2V::MotionJobArgs a = s.args();
        M2V::MotionSettings settings;
        settings.fieldMotion = c.fieldMotion;
        M2V::SetFieldMotionFlags(a, settings);
        M2V::SixStepFieldP(a);
    }
    // Each field on its own: its vector and the reference field it names.
    int checked = 0, good = 0;
    for (int r = 2; r < s.R - 2; ++r)
        for (int m = 2; m < s.C - 2; ++m) {
            const M2V::PMotionRecord& p = s.p(m, r);
            checked += 2;
            good += p.topX - 32 * m == c.topHx && p.topY - 32 * r == 4 * c.topLines && p.topReference == c.topFrom;
            good += p.bottomX - 32 * m == c.bottomHx && p.bottomY - 32 * r == 4 * c.bottomLines &&
                    p.bottomReference == c.bottomFrom;
        }
    EXPECT_GE(double(good) / checked, c.share) << good << " of " << checked;
}

INSTANTIATE_TEST_SUITE_P(
    MotionSearch, FieldVectors,
    testing::Values(FieldCase{"hierarchical same parity", 2, 1, 0, 1, 24, 4, -23, -2, 0.95},
                    FieldCase{"hierarchical both parities", 2, 2, 1, 0, 24, 4, -23, -2, 0.9},
                    FieldCase{"six-step same parity", 1, 1, 0, 1, 6, 1, -5, -1, 0.8},
                    FieldCase{"six-step both parities", 1, 2, 1, 0, 6, 1, -5, -1, 0.8}),
    [](const testing::TestParamInfo<FieldCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

// A reference of noise with copies of one block pasted at chosen places.
class PastedBlocks {
public:
    static constexpr int kSize = 256, kX = 96, kY = 96;
    PastedBlocks() : picture_(kSize, kSize) {
        std::mt19937 rng(11);
        picture_.fill([&](int, int) { return static_cast<int>(rng() & 255); });
        for (uint8_t& b : block_) b = static_cast<uint8_t>(rng() & 255);
    }
    void paste(int x, int y, int change = 0) {
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) picture_.at(x + i, y + j) = static_cast<uint8_t>(block_[16 * j + i] ^ change);
    }
    M2V::SearchLimits limits(int range, int step) const {
        M2V::SearchLimits l;
        l.rangeX = l.rangeY = static_cast<uint16_t>(range);
        l.x = kX;
        l.y = kY;
        l.maxX = l.maxY = kSize - 16;
        l.reference = M2V::FramePlane(picture_.luma(), kSize, kSize);
        l.current = block_;
        l.firstStepX = l.firstStepY = static_cast<uint16_t>(step);
        return l;
    }

private:
    EncoderTest::StripPicture picture_;
    alignas(16) uint8_t block_[256];
};

TEST(MotionSearch, SixStepTieBreaksFollowTheGroupTree) {
    struct Case {
        const char* name;
        int places[2][3];  // x, y, byte change of two pasted copies
        int x, y;          // expected whole-sample result
    };
    constexpr int X = PastedBlocks::kX, Y = PastedBlocks::kY;
    const Case cases[] = {
        {"(-s,0) beats (0,-s)", {{X - 32, Y, 0}, {X, Y - 32, 0}}, X - 32, Y},
        {"(+s,0) beats (0,+s)", {{X + 32, Y, 0}, {X, Y + 32, 0}}, X + 32, Y},
        {"diagonal takes an equal cost", {{X - 32, Y, 0}, {X - 32, Y - 32, 0}}, X - 32, Y - 32},
        {"cross kept when strictly cheaper", {{X - 32, Y, 0}, {X - 32, Y - 32, 1}}, X - 32, Y},
        {"an equal group winner replaces the best", {{X, Y, 0}, {X - 32, Y, 0}}, X - 32, Y},
    };
    const M2V::SixStepContext context{{2560, 26, 448, 2}, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PastedBlocks p;
        for (const auto& place : c.places) p.paste(place[0], place[1], place[2]);
        const M2V::StepMatch m = M2V::SixStepSearch(p.limits(63, 32), context);
        EXPECT_EQ(m.x, c.x);
        EXPECT_EQ(m.y, c.y);
    }
}

TEST(MotionSearch, BSearchTriesThePredictedPositionTwoAndThreeAway) {
    constexpr int X = PastedBlocks::kX, Y = PastedBlocks::kY;
    PastedBlocks p;
    p.paste(X + 2, Y + 3);
    const M2V::SixStepContext context{{2560, 26, 448, 2}, 6};
    const M2V::StepMatch m = M2V::SixStepSearchB(p.limits(31, 16), context);  // predictor (0, 0)
    EXPECT_EQ(m.x, X + 2);
    EXPECT_EQ(m.y, Y + 3);
    EXPECT_EQ(m.scaledCost, 0u);
    EXPECT_GE(m.zeroSad, 32u);
}

TEST(MotionSearch, StaticContentTakesTheShortcuts) {
    MotionScene s(kWidth, kHeight);
    s.past.fill(Texture);
    s.future.fill(Texture);
    // The left half is still; the right half is unrelated noise.
    std::mt19937 rng(3);
    s.current.fill([&](int x, int y) { return x < kWidth / 2 ? Texture(x, y) : static_cast<int>(rng() & 255); });
    RunSearches(s, 2, 2, 0);
    for (int r = 0; r < s.R; ++r)
        for (int m = 0; m < s.C / 2; ++m) {
            SCOPED_TRACE(testing::Message() << m << "," << r);
            const M2V::PMotionRecord& p = s.p(m, r);
            EXPECT_EQ(p.frameX, 32 * m);
            EXPECT_EQ(p.frameY, 32 * r);
            EXPECT_EQ(p.frameCost, 1u);  // no full-resolution search
            EXPECT_EQ(p.zeroCost, 0u);
            EXPECT_EQ(p.topCost, M2V::kHierarchicalNoCost);
        }

    // Six-step: poor frame matches ask for the field search, and a B
    // macroblock whose zero vector is nearly exact keeps it at cost 0.
    RunSearches(s, 2, 1, 0);
    RunSearches(s, 3, 1, 0);
    const M2V::MotionThresholds t = M2V::MotionThresholdsFor(s.params, 8, false);
    for (int r = 0; r < s.R; ++r) {
        for (int m = 0; m < s.C / 2 - 1; ++m) {
            EXPECT_EQ(s.p(m, r).fieldSearch, 0) << m << "," << r;
            EXPECT_EQ(s.b(m, r).backwardFrameCost, 0u);
            EXPECT_EQ(s.b(m, r).backwardX, 32 * m);
        }
        for (int m = s.C / 2 + 1; m < s.C; ++m) {
            EXPECT_EQ(s.p(m, r).fieldSearch, 1) << m << "," << r;
            EXPECT_GE(s.p(m, r).frameCost, t.t0);
        }
    }
}

TEST(MotionSearch, NoPastAnchorLeavesForwardVectorsUnsearched) {
    MotionScene s(kWidth, kHeight);
    s.future.fill(Texture);
    s.current.fill(Texture);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        RunSearches(s, 3, method, 2, 1);
        const uint32_t marker = method == 2 ? M2V::kHierarchicalNoCost : M2V::kSixStepNoCost;
        for (size_t i = 0; i < s.macroblocks; ++i) {
            EXPECT_EQ(s.bRecords[i].forwardFrameCost, marker);
            EXPECT_EQ(s.bRecords[i].forwardFieldCost, marker);
        }
    }
}

TEST(MotionSearch, HierarchicalRefinementStaysOffThePictureEdge) {
    // The current picture is the reference itself; a coarse match at the
    // picture's left edge searches x = 1 .. 5 and at its right edge
    // W - 21 .. W - 17, so neither lands on the edge column.
    MotionScene s(kWidth, kHeight);
    s.past.fill(Texture);
    s.current.fill(Texture);
    const M2V::FrameRefinement left =
        M2V::RefineFrameVector(s.current.luma(), s.past.luma(), kWidth, kHeight, 0, 5, {0, 20});
    EXPECT_GE(left.x, 1);
    EXPECT_LE(left.x, 11);
    const M2V::FrameRefinement right = M2V::RefineFrameVector(s.current.luma(), s.past.luma(), kWidth, kHeight,
                                                              s.C - 1, 5, {kWidth / 4 - 4, 20});
    EXPECT_LE(right.x, 2 * (kWidth - 17) + 1);
    EXPECT_GE(right.x, 2 * (kWidth - 21) - 1);
}

TEST(MotionSearch, CoarseLanesKeepTheEarlierPositionAndTheLowerLane) {
    // Noise planes with copies of macroblock 0's coarse block of row 2 pasted
    // where a tie is wanted: every copy costs 0, so the ties decide.
    constexpr int C = 8, R = 6, Hc = 4 * R, row = 2;
    const int stride = M2V::DecimatedStride(16 * C);
    struct Case {
        const char* name;
        int places[2][2];  // x, y of two copies
        int x, y;          // expected match
        int range = 15;    // 13: positions 8-15 are searched four and one at a time
    };
    const Case cases[] = {
        {"one lane: the earlier row", {{5, 3}, {1, 6}}, 5, 3},
        {"one lane: the earlier row, at the higher x", {{5, 6}, {1, 3}}, 1, 3},
        {"one lane: the earlier group", {{9, 4}, {1, 4}}, 1, 4},
        {"two lanes: the lower lane, not the lower x", {{3, 4}, {9, 4}}, 9, 4},
        {"a group of eight and the rest of the row: the earlier row", {{5, 6}, {9, 3}}, 9, 3, 13},
        {"the rest of the row and a group of eight: the earlier row", {{9, 6}, {5, 3}}, 5, 3, 13},
        {"the rest of the row and a group of eight: the lower x", {{9, 4}, {5, 4}}, 5, 4, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::vector<uint8_t> current(static_cast<size_t>(stride) * Hc), reference(current.size());
        for (uint8_t& v : current) v = static_cast<uint8_t>(rng() & 255);
        for (uint8_t& v : reference) v = static_cast<uint8_t>(rng() & 255);
        for (const auto& place : c.places)
            for (int j = 0; j < 4; ++j)
                std::memcpy(&reference[static_cast<size_t>(place[1] + j) * stride + place[0]],
                            &current[static_cast<size_t>(4 * row + j) * stride], 4);
        std::vector<M2V::CoarseVector> out(static_cast<size_t>(M2V::CoarseVectorPitch(C)) * R);
        M2V::CoarseFrameSearch(row, 1, current.data(), reference.data(), c.range, 15, Hc, out.data(), C);
        const M2V::CoarseVector v = out[static_cast<size_t>(row) * M2V::CoarseVectorPitch(C)];
        EXPECT_EQ(v.x, c.x);
        EXPECT_EQ(v.y, c.y);
    }
}

TEST(MotionSearch, ParameterEntryFollowsTheQuantiser) {
    M2V::SearchParamTable table{};
    M2V::FillSearchParams(table);
    struct Case {
        uint32_t scale;
        int entry;
        bool raise;
    };
    const Case cases[] = {{1, 0, false}, {2, 1, false}, {3, 1, false}, {31, 15, false}, {112, 56, false}, {8, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const M2V::MotionThresholds t = M2V::MotionThresholdsFor(table, c.scale, c.raise);
        EXPECT_EQ(t.t0, c.raise ? table.entries[c.entry][0] * 3u / 2 : table.entries[c.entry][0]);
        EXPECT_EQ(t.t1, table.entries[c.entry][1]);
        EXPECT_EQ(t.t2, table.entries[c.entry][2]);
        EXPECT_EQ(t.t3, table.entries[c.entry][3]);
    }
}

TEST(MotionJobs, OrderForEverySetting) {
    using namespace M2V;
    struct Case {
        int type, method;
        uint32_t field;
        bool smoothing, rd, mpeg1;
        std::vector<KernelId> jobs;
    };
    const Case cases[] = {
        {2, 2, 0, false, false, false, {VEO_DOWNSAMPLE, VEO_HME_L2_P_PIC, VEO_HME_L0_P_PIC, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 2, 1, false, false, false, {VEO_DOWNSAMPLE, VEO_HME_L2_P_PIC, VEO_HME_L0_P_PIC, VEO_HME_L2_P_FIELD, VEO_HME_L0_P_FIELD, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 2, 2, true, true, false, {VEO_DOWNSAMPLE, VEO_HME_L2_P_PIC, VEO_HME_L0_P_PIC, VEO_HME_L2_P_FIELD, VEO_HME_L0_P_FIELD, VEO_P_MOTION_SMOOTH, VEO_P_RD_MODE, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 1, 0, true, false, false, {VEO_6STEP_ME_P_FRAME, VEO_P_MOTION_SMOOTH, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 3, 1, false, true, false, {VEO_6STEP_ME_P_FRAME, VEO_6STEP_ME_P_FIELD, VEO_P_RD_MODE, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 1, 2, false, false, true, {VEO_6STEP_ME_P_FRAME, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {2, 1, 0x10002, false, false, false, {VEO_6STEP_ME_P_FRAME, VEO_6STEP_ME_P_FIELD, VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT}},
        {3, 2, 1, false, false, false, {VEO_DOWNSAMPLE, VEO_HME_L2_B_PIC, VEO_HME_L0_B_PIC, VEO_6STEP_MC_B, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {3, 2, 2, true, false, false, {VEO_DOWNSAMPLE, VEO_HME_L2_B_PIC, VEO_HME_L0_B_PIC, VEO_HME_L2_B_FIELD, VEO_HME_L0_B_FIELD, VEO_B_MOTION_SMOOTH, VEO_6STEP_MC_B, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {3, 2, 2, false, true, false, {VEO_DOWNSAMPLE, VEO_HME_L2_B_PIC, VEO_HME_L0_B_PIC, VEO_HME_L2_B_FIELD, VEO_HME_L0_B_FIELD, VEO_B_RD_MODE, VEO_6STEP_MC_B_RDOPT, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {3, 1, 1, true, true, false, {VEO_6STEP_ME_B, VEO_B_MOTION_SMOOTH, VEO_B_RD_MODE, VEO_6STEP_MC_B_RDOPT, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {3, 1, 2, false, false, false, {VEO_6STEP_ME_B, VEO_6STEP_ME_B_FIELD, VEO_6STEP_MC_B, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {3, 1, 2, false, false, true, {VEO_6STEP_ME_B, VEO_6STEP_MC_B, VEO_B_DCT, VEO_B_RC_Q_VLC}},
        {1, 2, 2, true, true, false, {}},
    };
    for (const Case& c : cases) {
        MotionSettings s;
        s.method = c.method;
        s.fieldMotion = c.field;
        s.smoothing = c.smoothing;
        s.rateDistortion = c.rd;
        s.mpeg1 = c.mpeg1;
        std::vector<std::string_view> got, want;
        for (KernelId id : MotionJobOrder(c.type, s)) got.push_back(KernelName(id));
        for (KernelId id : c.jobs) want.push_back(KernelName(id));
        EXPECT_EQ(got, want) << "type " << c.type << " -e" << c.method << " -E" << c.field << " s" << c.smoothing
                             << " rd" << c.rd << " mpeg1 " << c.mpeg1;

        MotionJobArgs a;
        SetFieldMotionFlags(a, s);
        const uint32_t e = c.mpeg1 ? 0 : (c.field & 0xFFFF);
        EXPECT_EQ(a.fieldP, e == 1 || e == 2);
        EXPECT_EQ(a.bothParitiesP, e == 2);
        EXPECT_EQ(a.fieldB, e == 2);
        EXPECT_EQ(a.bothParitiesB, e == 2);
    }
    EXPECT_FALSE(RunMotionJob(VEO_P_DCT, MotionJobArgs{}));
    EXPECT_FALSE(RunMotionJob(VEO_P_0ME_MCP, MotionJobArgs{}));
}

}  // namespace

namespace {

// Every motion and decision job of P and B pictures with every setting.
void RunEveryJob(MotionScene& s, const M2V::MotionJobArgs& base, int pictureType) {
    for (int method : {1, 2})
        for (uint32_t field : {0u, 2u}) {
            M2V::MotionSettings settings;
            settings.method = method;
            settings.fieldMotion = field;
            settings.smoothing = true;
            M2V::MotionJobArgs a = base;
            M2V::SetFieldMotionFlags(a, settings);
            for (M2V::KernelId id : M2V::MotionJobOrder(pictureType, settings)) {
                if (id == M2V::VEO_DOWNSAMPLE) continue;
                M2V::RunMotionJob(id, a);
            }
            a.rateDistortion = 1;  // the compensation following a decision already made
            for (M2V::MacroblockDecision& d : s.decisions) d.motionType = 1, d.macroblockType = 12;
            M2V::RunMotionJob(pictureType == 2 ? M2V::VEO_6STEP_MC_P : M2V::VEO_6STEP_MC_B_RDOPT, a);
        }
}

TEST(MotionJobs, TinyPicturesStayInsideTheirPlanes) {
    // Planes allocated to their exact size: a read outside one is caught.
    const int sizes[][2] = {{16, 16}, {32, 16}, {16, 48}, {48, 32}, {64, 64}};
    std::mt19937 rng(23);
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        MotionScene s(size[0], size[1]);
        for (EncoderTest::StripPicture* p : {&s.current, &s.past, &s.future})
            p->fill([&](int, int) { return static_cast<int>(rng() & 255); });
        s.decimate();
        const M2V::MotionJobArgs a = s.args();
        RunEveryJob(s, a, 2);
        RunEveryJob(s, a, 3);
        for (int r = 0; r < s.R; ++r)
            for (int m = 0; m < s.C; ++m) {
                const M2V::PMotionRecord& p = s.p(m, r);
                EXPECT_LE(p.frameX, 2 * (size[0] - 16));
                EXPECT_LE(p.frameY, 2 * (size[1] - 16));
            }
    }
}

TEST(MotionJobs, EachJobWritesOnlyItsBand) {
    // Records outside the band of rows 1 .. 4 keep a marker pattern; the
    // smoothing writes only inside its band less the first and last two rows.
    MotionScene s(96, 96);
    s.past.fill(Texture);
    s.future.fill([](int x, int y) { return Texture(x + 5, y - 3); });
    s.current.fill([](int x, int y) { return Texture(x + 2, y + 1); });
    s.decimate();
    M2V::MotionJobArgs a = s.args();
    a.firstRow = 1;
    a.rowCount = 4;
    a.fieldP = a.bothParitiesP = a.fieldB = a.bothParitiesB = 1;
    const M2V::KernelId jobs[] = {M2V::VEO_HME_L2_P_PIC,     M2V::VEO_HME_L0_P_PIC,   M2V::VEO_HME_L2_P_FIELD,
                                  M2V::VEO_HME_L0_P_FIELD,   M2V::VEO_HME_L2_B_PIC,   M2V::VEO_HME_L0_B_PIC,
                                  M2V::VEO_HME_L2_B_FIELD,   M2V::VEO_HME_L0_B_FIELD, M2V::VEO_6STEP_ME_P_FRAME,
                                  M2V::VEO_6STEP_ME_P_FIELD, M2V::VEO_6STEP_ME_B,     M2V::VEO_6STEP_ME_B_FIELD,
                                  M2V::VEO_P_MOTION_SMOOTH,  M2V::VEO_B_MOTION_SMOOTH, M2V::VEO_6STEP_MC_P,
                                  M2V::VEO_6STEP_MC_B};
    for (M2V::KernelId id : jobs) {
        SCOPED_TRACE(M2V::KernelName(id));
        const bool smoothing = id == M2V::VEO_P_MOTION_SMOOTH || id == M2V::VEO_B_MOTION_SMOOTH;
        const int first = smoothing ? 2 : 1, last = smoothing ? 2 : 4;
        auto mark = [](auto& v, int from, int to, int C) {
            for (size_t i = 0; i < v.size(); ++i)
                if (static_cast<int>(i) / C < from || static_cast<int>(i) / C > to) std::memset(&v[i], 0xAB, sizeof v[i]);
        };
        auto untouched = [](const auto& v, int from, int to, int C) {
            for (size_t i = 0; i < v.size(); ++i) {
                if (static_cast<int>(i) / C >= from && static_cast<int>(i) / C <= to) continue;
                const auto* bytes = reinterpret_cast<const uint8_t*>(&v[i]);
                for (size_t b = 0; b < sizeof v[i]; ++b)
                    if (bytes[b] != 0xAB) return false;
            }
            return true;
        };
        // Valid search results everywhere first.
        M2V::MotionJobArgs whole = a;
        whole.firstRow = 0;
        whole.rowCount = s.R;
        for (M2V::KernelId search : {M2V::VEO_6STEP_ME_P_FRAME, M2V::VEO_6STEP_ME_P_FIELD, M2V::VEO_6STEP_ME_B,
                                     M2V::VEO_6STEP_ME_B_FIELD})
            M2V::RunMotionJob(search, whole);
        mark(s.pRecords, first, last, s.C);
        mark(s.bRecords, first, last, s.C);
        mark(s.decisions, first, last, s.C);
        ASSERT_TRUE(M2V::RunMotionJob(id, a));
        EXPECT_TRUE(untouched(s.pRecords, first, last, s.C));
        EXPECT_TRUE(untouched(s.bRecords, first, last, s.C));
        EXPECT_TRUE(untouched(s.decisions, first, last, s.C));
    }
}


// The searches copy windows of the strip planes into raster order: every
// window, across strip boundaries, at each offset within a strip and over
// the plane's edges (where the edge samples repeat), must hold the plane's
// samples.
TEST(MotionSearch, WindowsCopiedFromTheStripsHoldThePlanesSamples) {
    EncoderTest::StripPicture picture(64, 48);
    picture.fill([](int x, int y) { return (x * 37 + y * 101 + x * y) & 255; });
    const M2V::StripPlane planes[] = {M2V::FramePlane(picture.luma(), 64, 48),
                                      M2V::FieldPlane(picture.luma(), 64, 48, 0),
                                      M2V::FieldPlane(picture.luma(), 64, 48, 1)};
    for (const M2V::StripPlane& plane : planes)
        for (int width : {1, 15, 16, 18, 22, 31, 32, 40})
            for (int x = -3; x + width <= plane.width + 3; ++x)
                for (int y : {-2, 0, 5, plane.lines - 4}) {
                    const int rows = 4;
                    std::vector<uint8_t> window(static_cast<size_t>(48) * rows, 0);
                    M2V::CopyStripWindow(plane, x, y, width, rows, window.data(), 48);
                    for (int j = 0; j < rows; ++j)
                        for (int i = 0; i < width; ++i) {
                            const int line = std::clamp(y + j, 0, plane.lines - 1);
                            const uint8_t expected = plane.at(std::clamp(x + i, 0, plane.width - 1), line);
                            ASSERT_EQ(window[static_cast<size_t>(j) * 48 + i], expected)
                                << "width " << width << " at " << x << "," << y << ", sample " << i << "," << j;
                        }
                }
}

// The engine runs some jobs one macroblock row at a time instead of on
// whole bands: each of those must give on single rows, in any order, what it
// gives on the band, and the band's mean cost must follow from the rows'
// totals. The coarse frame search takes predictors from the row above
// within its band, so it is the counter-example the comparison must see.
TEST(MotionJobs, JobsRunRowByRowGiveWhatTheyGiveOnTheBand) {
    MotionScene s(128, 112);
    s.past.fill(Texture);
    s.future.fill([](int x, int y) { return Texture(x + 7, y - 5); });
    s.current.fill([](int x, int y) { return Moved(Texture, x, y, 5, 3) + ((x * 7 + y * 13) % 5); });
    s.decimate();
    M2V::MotionJobArgs a = s.args(10);
    a.fieldP = a.bothParitiesP = a.fieldB = a.bothParitiesB = 1;
    // Search results everywhere for the jobs that read them.
    for (M2V::KernelId search : {M2V::VEO_HME_L2_P_PIC, M2V::VEO_HME_L2_P_FIELD, M2V::VEO_HME_L0_P_PIC,
                                 M2V::VEO_HME_L0_P_FIELD, M2V::VEO_HME_L2_B_PIC, M2V::VEO_HME_L2_B_FIELD,
                                 M2V::VEO_HME_L0_B_PIC, M2V::VEO_HME_L0_B_FIELD})
        M2V::RunMotionJob(search, a);
    for (M2V::MacroblockDecision& d : s.decisions) d.motionType = 1, d.macroblockType = 12;
    auto state = [&s] {
        auto bytes = [](const auto& v) {
            const auto* p = reinterpret_cast<const uint8_t*>(v.data());
            return std::vector<uint8_t>(p, p + v.size() * sizeof v[0]);
        };
        return std::vector<std::vector<uint8_t>>{
            bytes(s.pRecords),    bytes(s.bRecords),    bytes(s.coarseP),   bytes(s.coarseB[0]),
            bytes(s.coarseB[1]),  bytes(s.coarseFieldP), bytes(s.coarseFieldB[0]), bytes(s.coarseFieldB[1]),
            bytes(s.fieldP),      bytes(s.fieldB[0]),   bytes(s.fieldB[1]), bytes(s.decisions),
            bytes(s.blocks),      bytes(s.predictions)};
    };
    auto restore = [&s](const std::vector<std::vector<uint8_t>>& k) {
        auto put = [](auto& v, const std::vector<uint8_t>& b) { std::memcpy(v.data(), b.data(), b.size()); };
        put(s.pRecords, k[0]), put(s.bRecords, k[1]), put(s.coarseP, k[2]), put(s.coarseB[0], k[3]);
        put(s.coarseB[1], k[4]), put(s.coarseFieldP, k[5]), put(s.coarseFieldB[0], k[6]);
        put(s.coarseFieldB[1], k[7]), put(s.fieldP, k[8]), put(s.fieldB[0], k[9]), put(s.fieldB[1], k[10]);
        put(s.decisions, k[11]), put(s.blocks, k[12]), put(s.predictions, k[13]);
    };
    const auto start = state();
    const uint32_t firstRow = 1, rowCount = 5;
    for (uint32_t id = 0; id < M2V::kKernelCount; ++id) {
        const M2V::KernelId kind = static_cast<M2V::KernelId>(id);
        const bool byRow = M2X::runsByRow(id);
        if (!byRow && kind != M2V::VEO_HME_L2_P_PIC && kind != M2V::VEO_HME_L2_B_PIC) continue;
        for (uint8_t rd : {0, 1}) {
            SCOPED_TRACE(testing::Message() << M2V::KernelName(id) << (rd ? " after a decision" : ""));
            M2V::MotionJobArgs band = a;
            band.rateDistortion = rd;
            band.firstRow = firstRow;
            band.rowCount = rowCount;
            M2V::MotionJobRecord bandRecord{};
            band.record = &bandRecord;
            restore(start);
            if (!M2V::RunMotionJob(kind, band)) break;  // not a motion job (the decision, transforms)
            const auto onBand = state();
            restore(start);
            uint64_t total = 0;
            uint32_t counted = 0;
            // Last row first: no row may lean on another's results.
            for (uint32_t r = firstRow + rowCount; r-- > firstRow;) {
                M2V::MotionJobArgs row = band;
                row.firstRow = r;
                row.rowCount = 1;
                M2V::MotionJobRecord rowRecord{};
                row.record = &rowRecord;
                ASSERT_TRUE(M2V::RunMotionJob(kind, row));
                total += rowRecord.costTotal;
                counted += rowRecord.costCount;
            }
            if (!byRow) {
                EXPECT_FALSE(state() == onBand) << "the predictors of the row above went unseen";
                continue;
            }
            EXPECT_TRUE(state() == onBand);
            EXPECT_EQ(total, bandRecord.costTotal);
            EXPECT_EQ(counted, bandRecord.costCount);
            if (counted != 0) {
                EXPECT_EQ(static_cast<int32_t>(total / counted), bandRecord.averageCost);
            }
        }
    }
}

}  // namespace
