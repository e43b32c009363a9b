// Fast pans that carry the best match off the picture: every vector the
// searches leave must point at a block inside the reference picture (half
// samples included) and stay within what the stream's f_codes can carry,
// whatever the method, field setting or picture type.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "MotionFixture.h"
#include "encoder/motion/MotionJobs.h"

namespace motion_edges {

using EncoderTest::MotionScene;
using EncoderTest::Moved;
using EncoderTest::Texture;

// The forward f_codes of every stream (4): vectors of -128 .. 127 half samples.
constexpr int kLow = -128, kHigh = 127;

// Only the bits under kCostBits are compared: all of them set means no result, whatever the rest
// of the word holds.
bool Searched(uint32_t cost) { return (cost & M2V::kCostBits) != M2V::kCostBits; }

// Takes the absolute positions the searches leave, not vectors; check subtracts the macroblock's
// own position to get the vector.
struct Bounds {
    std::string where;
    int width, height;
    int failures = 0;
    void frame(int m, int r, int x, int y) {
        check(m, r, x, y, 32 * m, 32 * r, 16, width, height, x >> 1, y >> 1, x & 1, y & 1, "frame");
    }
    // Field y is in quarter field lines: 4 a line, 2 a half line.
    void field(int m, int r, int x, int y, const char* which) {
        check(m, r, x, y / 2, 32 * m, 16 * r, 8, width, height / 2, x >> 1, y >> 2, x & 1, (y >> 1) & 1, which);
        // The halving above drops the lowest bit, so 39 would pass as 38 without this test.
        if (y & 1) report(m, r, x, y, which, "odd field position");
    }
    void check(int m, int r, int x, int y, int x0, int y0, int lines, int w, int h, int left, int top, int hx, int hy,
               const char* which) {
        if (x - x0 < kLow || x - x0 > kHigh || y - y0 < kLow || y - y0 > kHigh)
            report(m, r, x, y, which, "beyond the f_code range");
        // A half-sample position reads one more column or line. At width 352 the last macroblock
        // starts at 336 and ends at 351, so x = 672 fits while 673 would need column 352.
        if (left < 0 || top < 0 || left + 15 + hx > w - 1 || top + lines - 1 + hy > h - 1)
            report(m, r, x, y, which, "outside the picture");
    }
    // Every failure is counted but only five are printed, so a broken search does not flood the
    // log.
    void report(int m, int r, int x, int y, const char* which, const char* what) {
        if (++failures <= 5)
            ADD_FAILURE() << where << ": macroblock (" << m << ", " << r << ") " << which << " vector at (" << x
                          << ", " << y << ") " << what;
    }
};

// The width must be a multiple of 16: the strip layout gives a partial last strip no full storage.
struct PanCase {
    int method;            // 2 hierarchical, 1 six-step
    uint32_t fieldMotion;  // 0 none, 1 P same parity, 2 P and B both parities
    int hx, hy;            // pan between anchors, half samples
    int width = 352, height = 288;
};

class EdgeVectors : public testing::TestWithParam<PanCase> {};

TEST_P(EdgeVectors, StayInsideThePictureAndTheCodeRange) {
    const PanCase& c = GetParam();
    MotionScene s(c.width, c.height);
    // The fixed seed makes the noise the same on each run with a given standard library; it puts
    // up to 2 levels of error on even the true match.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-2, 2);
    s.past.fill(Texture);
    s.current.fill([&](int x, int y) { return Moved(Texture, x, y, c.hx, c.hy) + noise(rng); });
    // The future is moved twice as far as the current picture, so the best backward vector is
    // about the forward one negated, and the two directions run off opposite edges.
    s.future.fill([&](int x, int y) { return Moved(Texture, x, y, 2 * c.hx, 2 * c.hy); });
    M2V::MotionSettings settings;
    settings.method = c.method;
    settings.fieldMotion = c.fieldMotion;
    // Must follow the fills, since the planes are computed from the pictures, and precede args(),
    // which sets the coarse pointers only once the planes exist.
    if (c.method == 2) s.decimate();
    for (int type = 2; type <= 3; ++type) {
        M2V::MotionJobArgs a = s.args();
        M2V::SetFieldMotionFlags(a, settings);
        // Runs the searches in their job order and stops at the compensation job, as only the
        // records are examined. The downsampling job is skipped because decimate() has already
        // made its planes.
        for (M2V::KernelId id : M2V::MotionJobOrder(type, settings)) {
            if (id == M2V::VEO_6STEP_MC_P || id == M2V::VEO_6STEP_MC_B) break;
            if (id != M2V::VEO_DOWNSAMPLE) {
                ASSERT_TRUE(M2V::RunMotionJob(id, a)) << M2V::KernelName(id);
            }
        }
        const bool fields = type == 2 ? a.fieldP != 0 : a.fieldB != 0;
        Bounds b{std::string(type == 2 ? "P" : "B") + " method " + std::to_string(c.method) + " field " +
                 std::to_string(c.fieldMotion) + " pan " + std::to_string(c.hx) + "," + std::to_string(c.hy) + " size " +
                     std::to_string(c.width) + "x" + std::to_string(c.height),
                 c.width, c.height};
        for (int r = 0; r < s.R; ++r)
            for (int m = 0; m < s.C; ++m) {
                if (type == 2) {
                    const M2V::PMotionRecord& p = s.p(m, r);
                    // Checked without looking at the cost: a P macroblock must have a valid frame
                    // vector even where the search found nothing good. In B pictures a direction
                    // without a result is passed over.
                    b.frame(m, r, p.frameX, p.frameY);
                    // Field vectors count only where the search left costs for them.
                    if (fields && Searched(p.topCost)) b.field(m, r, p.topX, p.topY, "top field");
                    if (fields && Searched(p.bottomCost)) b.field(m, r, p.bottomX, p.bottomY, "bottom field");
                } else {
                    const M2V::BMotionRecord& q = s.b(m, r);
                    if (Searched(q.forwardFrameCost)) b.frame(m, r, q.forwardX, q.forwardY);
                    if (Searched(q.backwardFrameCost)) b.frame(m, r, q.backwardX, q.backwardY);
                    // One cost covers both fields of a direction, so the two vectors are checked
                    // together or not at all.
                    if (fields && Searched(q.forwardFieldCost)) {
                        b.field(m, r, q.forwardTopX, q.forwardTopY, "forward top");
                        b.field(m, r, q.forwardBottomX, q.forwardBottomY, "forward bottom");
                    }
                    if (fields && Searched(q.backwardFieldCost)) {
                        b.field(m, r, q.backwardTopX, q.backwardTopY, "backward top");
                        b.field(m, r, q.backwardBottomX, q.backwardBottomY, "backward bottom");
                    }
                }
            }
        EXPECT_EQ(b.failures, 0) << b.where;
    }
}

// Each pan and its negative fit the code range, so only the picture edge rules out the true match.
// A pan of 120 is 60 samples: at width 352, columns 18 to 21 have theirs past the right edge.
INSTANTIATE_TEST_SUITE_P(MotionSearch, EdgeVectors,
                         testing::Values(PanCase{2, 0, 61, -37}, PanCase{2, 2, -75, 45}, PanCase{2, 1, 120, 90},
                                         PanCase{1, 0, 61, -37}, PanCase{1, 2, -75, 45}, PanCase{1, 1, 120, 90},
                                         PanCase{2, 2, 0, 1}, PanCase{1, 2, 1, 0},
                                         PanCase{2, 2, -61, 77, 720, 480}, PanCase{1, 2, 83, -41, 720, 480},
                                         PanCase{1, 2, -97, -63, 1440, 1088}));

}  // namespace motion_edges
