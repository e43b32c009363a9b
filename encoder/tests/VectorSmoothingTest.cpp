// Vector smoothing: inner macroblocks take a better neighbour's
// displacement with its exact SAD, keep their own on ties, never try one that
// leaves the picture, and the band's edges stay as searched. Field costs end
// as plain SADs (a B direction's as the sum of its two fields).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "MotionFixture.h"
#include "encoder/motion/MotionJobs.h"
#include "encoder/motion/VectorSmoothing.h"
#include "encoder/predict/Prediction.h"

namespace smoothing {

using EncoderTest::MotionScene;
using EncoderTest::Moved;
using EncoderTest::Texture;

constexpr int kW = 128, kH = 96;  // 8 x 6 macroblocks

// The SAD of a macroblock's frame (field < 0) or field block against the
// exact prediction of a displacement.
uint32_t ExactSad(const MotionScene& s, int m, int r, int dx, int dy, const uint8_t* reference, int field, int referenceField) {
    alignas(16) uint8_t prediction[256];
    // Luma is stored in columns 16 samples wide and kH lines tall, so a macroblock is 256
    // consecutive bytes. For m = 3, r = 2 the offset is 3 * 16 * 96 + 512 = 5120.
    const uint8_t* current = s.current.luma() + static_cast<size_t>(m) * 16 * kH + 256 * r;
    // A field prediction starts one line lower for reference field 1.
    M2V::PredictLuma(16 * m, 16 * r, dx, dy, reference + (field < 0 ? 0 : 16 * referenceField), prediction, 0, 0,
                     field < 0 ? 0 : 1, kH);
    uint32_t sad = 0;
    for (int line = 0; line < (field < 0 ? 16 : 8); ++line)
        for (int x = 0; x < 16; ++x) {
            // The current field's lines alternate with the other field's, so field 1 starts 16
            // bytes in. The prediction's lines are also 32 bytes apart but start at 0 for either
            // field.
            const int at = field < 0 ? 16 * line + x : 32 * line + 16 * field + x;
            sad += static_cast<uint32_t>(std::abs(current[at] - prediction[field < 0 ? at : 32 * line + x]));
        }
    return sad;
}

// Records hold absolute positions in half samples, 32 to a macroblock, so the displacement is
// added to the macroblock's own position. Readers subtract 32 * m and 32 * r to get it back.
void SetFrame(MotionScene& s, int m, int r, int dx, int dy, uint32_t cost) {
    M2V::PMotionRecord& p = s.pRecords[static_cast<size_t>(r) * s.C + m];
    p.frameX = static_cast<uint16_t>(32 * m + dx);
    p.frameY = static_cast<uint16_t>(32 * r + dy);
    p.frameCost = cost;
}

// The costs of 12345 and 7 are made up. A macroblock that kept its vector without measuring it
// again would fail the exact SAD check, and (2, 2) itself must go from 7 to 0.
TEST(VectorSmoothing, InnerMacroblocksTakeABetterNeighbourEdgesStay) {
    MotionScene s(kW, kH);
    s.past.fill(Texture);
    s.current.fill([](int x, int y) { return Moved(Texture, x, y, 6, -3); });
    for (int r = 0; r < s.R; ++r)
        for (int m = 0; m < s.C; ++m) SetFrame(s, m, r, 0, 0, 12345);
    SetFrame(s, 2, 2, 6, -3, 7);  // the one macroblock that found the motion
    const std::vector<M2V::PMotionRecord> before = s.pRecords;
    M2V::MotionJobArgs a = s.args();
    ASSERT_TRUE(M2V::RunMotionJob(M2V::VEO_P_MOTION_SMOOTH, a));
    for (int r = 0; r < s.R; ++r)
        for (int m = 0; m < s.C; ++m) {
            SCOPED_TRACE(testing::Message() << m << "," << r);
            const M2V::PMotionRecord& p = s.p(m, r);
            // With 8 x 6 macroblocks this leaves columns 1 to 6 and rows 1 to 3 as inner; the last
            // two rows both count as edge.
            const bool edge = m == 0 || m == s.C - 1 || r == 0 || r >= s.R - 2;
            if (edge) {
                EXPECT_EQ(0, std::memcmp(&p, &before[static_cast<size_t>(r) * s.C + m], sizeof p));
                continue;
            }
            // Left and above are smoothed first, so the motion spreads right
            // and down from (2, 2); every cost is the exact SAD of its vector.
            const int dx = p.frameX - 32 * m, dy = p.frameY - 32 * r;
            EXPECT_EQ(p.frameCost, ExactSad(s, m, r, dx, dy, s.past.luma(), -1, 0));
            // Inner macroblocks in row 1 or column 1 are held to the exact cost alone, since the
            // motion need not reach them.
            if (r >= 2 && m >= 2 && !(r == 2 && m < 2)) {
                EXPECT_EQ(dx, 6);
                EXPECT_EQ(dy, -3);
                EXPECT_EQ(p.frameCost, 0u);
            }
        }
}

// Both pictures are flat, so each displacement inside the picture has the same SAD and no
// neighbour can be better. Vectors vary with column and row, so a needless swap would show up as a
// changed vector.
TEST(VectorSmoothing, TiesKeepTheOwnVectorAndOutsideCandidatesAreNotTried) {
    MotionScene s(kW, kH);
    s.past.fill([](int, int) { return 90; });
    s.current.fill([](int, int) { return 100; });
    for (int r = 0; r < s.R; ++r)
        for (int m = 0; m < s.C; ++m) SetFrame(s, m, r, 2 * (m % 3), -(r % 2), 1);
    // A neighbour's displacement that would leave the picture.
    SetFrame(s, 3, 1, 2 * kW, 0, 1);
    M2V::MotionJobArgs a = s.args();
    M2V::SmoothPMotion(a);
    for (int r = 1; r <= s.R - 3; ++r)
        for (int m = 1; m <= s.C - 2; ++m) {
            SCOPED_TRACE(testing::Message() << m << "," << r);
            const M2V::PMotionRecord& p = s.p(m, r);
            // The expected x displacement is 2 * (2 % 3) = 4, that of column 2 to its left.
            if (m == 3 && r == 1) {
                // Its own vector is outside: the first candidate inside wins.
                EXPECT_EQ(p.frameX - 32 * m, 2 * ((m - 1) % 3));
            } else {
                EXPECT_EQ(p.frameX - 32 * m, 2 * (m % 3));
                EXPECT_EQ(p.frameY - 32 * r, -(r % 2));
            }
            // 256 samples that each differ by 10 give 2560, replacing the starting cost of 1.
            EXPECT_EQ(p.frameCost, 256u * 10);
        }
}

TEST(VectorSmoothing, FieldCostsArePlainSadsAndBDirectionsSumTheirFields) {
    MotionScene s(kW, kH);
    s.past.fill(Texture);
    s.future.fill([](int x, int y) { return Texture(x + 7, y + 3); });
    s.current.fill([](int x, int y) { return Moved(Texture, x, y, 3, 2); });
    for (int r = 0; r < s.R; ++r)
        for (int m = 0; m < s.C; ++m) {
            M2V::PMotionRecord& p = s.pRecords[static_cast<size_t>(r) * s.C + m];
            p.topX = p.bottomX = static_cast<uint16_t>(32 * m + m % 2);
            p.topY = static_cast<uint16_t>(32 * r + 4 * (r % 2));
            p.bottomY = static_cast<uint16_t>(32 * r);
            p.topReference = 0;
            p.bottomReference = 1;
            // No result may keep this placeholder: the checks below compare with SADs computed
            // from the final vectors.
            p.topCost = p.bottomCost = 99999;
            M2V::BMotionRecord& b = s.bRecords[static_cast<size_t>(r) * s.C + m];
            b = {};
            b.forwardX = b.backwardX = static_cast<uint16_t>(32 * m);
            b.forwardY = b.backwardY = static_cast<uint16_t>(32 * r);
            b.backwardTopX = b.backwardBottomX = b.forwardTopX = b.forwardBottomX = static_cast<uint16_t>(32 * m + 2);
            // Row 0 gets no upward displacement, which would take its position below zero and wrap
            // in the unsigned field.
            b.backwardTopY = b.backwardBottomY = b.forwardTopY = b.forwardBottomY = static_cast<uint16_t>(32 * r - 4 * (r > 0));
            b.backwardBottomReference = 1;
            // Forward, the top field reads reference field 1; backward, the bottom field does. The
            // two directions thus test different field selections.
            b.forwardTopReference = 1;
            b.forwardFieldCost = b.backwardFieldCost = 99999;
        }
    M2V::MotionJobArgs a = s.args();
    a.fieldP = a.fieldB = 1;
    M2V::SmoothPMotion(a);
    // 96 and 64 below are the position of macroblock (3, 2) in half samples. The vectors are read
    // back after smoothing, so the checks hold whichever candidate won.
    const M2V::PMotionRecord& p = s.p(3, 2);
    EXPECT_EQ(p.topCost, ExactSad(s, 3, 2, p.topX - 96, p.topY - 64, s.past.luma(), 0, p.topReference));
    EXPECT_EQ(p.bottomCost, ExactSad(s, 3, 2, p.bottomX - 96, p.bottomY - 64, s.past.luma(), 1, p.bottomReference));

    M2V::SmoothBMotion(a);
    const M2V::BMotionRecord& b = s.b(3, 2);
    // A B record has one field cost per direction, so the expected value adds the top and bottom
    // SADs, each with its own vector and reference field.
    EXPECT_EQ(b.backwardFieldCost,
              ExactSad(s, 3, 2, b.backwardTopX - 96, b.backwardTopY - 64, s.future.luma(), 0, b.backwardTopReference) +
                  ExactSad(s, 3, 2, b.backwardBottomX - 96, b.backwardBottomY - 64, s.future.luma(), 1,
                           b.backwardBottomReference));
    EXPECT_EQ(b.forwardFieldCost,
              ExactSad(s, 3, 2, b.forwardTopX - 96, b.forwardTopY - 64, s.past.luma(), 0, b.forwardTopReference) +
                  ExactSad(s, 3, 2, b.forwardBottomX - 96, b.forwardBottomY - 64, s.past.luma(), 1,
                           b.forwardBottomReference));
    EXPECT_EQ(b.forwardFrameCost, ExactSad(s, 3, 2, b.forwardX - 96, b.forwardY - 64, s.past.luma(), -1, 0));

    // Without a past anchor the forward vectors keep their search results.
    for (M2V::BMotionRecord& r : s.bRecords) r.forwardFrameCost = r.forwardFieldCost = M2V::kSixStepNoCost;
    a.noPastAnchor = 1;
    // With no past picture to read, a forward SAD could not be computed, so the forward half has
    // to be skipped.
    a.pastLuma = nullptr;
    M2V::SmoothBMotion(a);
    // Edge and inner records alike must still hold the marker cost set above.
    for (const M2V::BMotionRecord& r : s.bRecords) {
        EXPECT_EQ(r.forwardFrameCost, M2V::kSixStepNoCost);
        EXPECT_EQ(r.forwardFieldCost, M2V::kSixStepNoCost);
    }
}

}  // namespace smoothing
