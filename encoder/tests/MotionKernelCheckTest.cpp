// The motion-search kernels, every vector form against its scalar
// reference: seeded random planes, all-maximum differences, every offset
// into a strip, field and frame line pitches, odd alignments, and planes
// allocated to their exact size so that a read past them is caught. All of
// these kernels are bit-exact.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/kernels/KernelTables.h"

namespace {

constexpr uint32_t kSeed = 20270301;
constexpr int kRounds = 1500;

struct Levels {
    const char* name;
    uint32_t flags;
};

// Every CPU level this machine has, each against the scalar table.
std::vector<std::pair<Levels, M2V::MotionKernels>> VectorLevels() {
    std::vector<std::pair<Levels, M2V::MotionKernels>> out;
    const uint32_t available = M2V::DetectCpuFlags();
    for (const Levels& l : {Levels{"SSE2", M2V::kCpuSSE2}, Levels{"SSE2+AVX2", M2V::kCpuSSE2 | M2V::kCpuAVX2}}) {
        if ((available & l.flags) != l.flags) continue;
        M2V::MotionKernels k;
        M2V::InitMotionKernels(l.flags, &k);
        out.emplace_back(l, k);
    }
    return out;
}

M2V::MotionKernels Scalar() {
    M2V::MotionKernels k;
    M2V::InitMotionKernels(0, &k);
    return k;
}

TEST(MotionKernelCheck, VectorFormsAreInstalled) {
    const M2V::MotionKernels scalar = Scalar();
    EXPECT_EQ(scalar.sadStrip16, &M2V::sad_strip_16_c);
    if (M2V::DetectCpuFlags() & M2V::kCpuSSE2) {
        M2V::MotionKernels k;
        M2V::InitMotionKernels(M2V::kCpuSSE2, &k);
        EXPECT_NE(k.sadStrip16, scalar.sadStrip16);
        EXPECT_NE(k.sadHalfPel16, scalar.sadHalfPel16);
        EXPECT_NE(k.sad4x4, scalar.sad4x4);
        EXPECT_NE(k.sad4x4x4, scalar.sad4x4x4);
        EXPECT_NE(k.sad4x4x8, scalar.sad4x4x8);
        EXPECT_NE(k.sad4x4Slots, scalar.sad4x4Slots);
        EXPECT_NE(k.sad16Grid5, scalar.sad16Grid5);
    }
}

TEST(MotionKernelCheck, StripDifferences) {
    const M2V::MotionKernels scalar = Scalar();
    static const uint8_t kAll[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const uint8_t kSubset[8] = {0, 2, 4, 6, 9, 11, 13, 15};
    static const uint8_t kField[6] = {0, 1, 2, 3, 5, 7};
    struct Rows {
        const uint8_t* list;
        int count;
        ptrdiff_t pitch;  // 16 frame lines, 32 field lines
    };
    const Rows rows[] = {{kAll, 16, 16}, {kSubset, 8, 16}, {kAll, 8, 32}, {kField, 6, 32}};
    // Three strips of 48 lines, allocated exactly.
    constexpr int kLines = 48;
    constexpr ptrdiff_t kStrip = 16 * kLines;
    for (const auto& [level, k] : VectorLevels()) {
        SCOPED_TRACE(level.name);
        std::mt19937 rng(kSeed);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            std::vector<uint8_t> plane(3 * kStrip), current(16 * 32 + 15);
            const bool worst = round % 50 == 0;  // all-maximum differences
            for (uint8_t& v : plane) v = worst ? 255 : static_cast<uint8_t>(rng());
            for (uint8_t& v : current) v = worst ? 0 : static_cast<uint8_t>(rng());
            const Rows& r = rows[round % 4];
            const int offset = round % 16;
            // The last strip pair, down to the last line a block can start on.
            const int strip = offset ? 1 : 2;
            const int line = static_cast<int>(rng() % (kLines - (r.pitch == 32 ? 2 * 8 : 16) + 1));
            const uint8_t* ref = plane.data() + strip * kStrip + 16 * line;
            const uint8_t* cur = current.data() + round % 16;
            ASSERT_EQ(k.sadStrip16(cur, r.pitch, ref, r.pitch, offset, kStrip, r.list, r.count),
                      scalar.sadStrip16(cur, r.pitch, ref, r.pitch, offset, kStrip, r.list, r.count))
                << "offset " << offset << " rows " << r.count;
        }
    }
}

TEST(MotionKernelCheck, HalfSampleDifferences) {
    const M2V::MotionKernels scalar = Scalar();
    for (const auto& [level, k] : VectorLevels()) {
        SCOPED_TRACE(level.name);
        std::mt19937 rng(kSeed + 1);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            const int rows = round % 2 ? 8 : 16;
            const ptrdiff_t pitch = 18 + round % 16;
            // Exactly the samples the kernel may read: 17 of rows + 1 lines.
            std::vector<uint8_t> window(static_cast<size_t>(pitch) * rows + 17), current(32 * 16);
            const bool worst = round % 40 == 0;
            for (uint8_t& v : window) v = worst ? 255 : static_cast<uint8_t>(rng());
            for (uint8_t& v : current) v = worst ? 0 : static_cast<uint8_t>(rng());
            const ptrdiff_t curPitch = round % 3 ? 16 : 32;
            const int fx = round & 1 ? 1 : 0, fy = round & 2 ? 1 : 0;
            ASSERT_EQ(k.sadHalfPel16(current.data(), curPitch, window.data(), pitch, fx, fy, rows),
                      scalar.sadHalfPel16(current.data(), curPitch, window.data(), pitch, fx, fy, rows))
                << "fx " << fx << " fy " << fy;
        }
    }
}

TEST(MotionKernelCheck, CoarseDifferences) {
    const M2V::MotionKernels scalar = Scalar();
    for (const auto& [level, k] : VectorLevels()) {
        SCOPED_TRACE(level.name);
        std::mt19937 rng(kSeed + 2);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            // Frame and field pitches, and odd ones (a plane of odd width).
            const ptrdiff_t strides[] = {16, 32, 48, 19, 33, 45};
            const ptrdiff_t stride = strides[round % 6];
            // The block at the last 7 samples of the last line: exact size.
            std::vector<uint8_t> ref(static_cast<size_t>(stride) * 4), cur(static_cast<size_t>(stride) * 4);
            const bool worst = round % 40 == 0;
            for (uint8_t& v : ref) v = worst ? 255 : static_cast<uint8_t>(rng());
            for (uint8_t& v : cur) v = worst ? 0 : static_cast<uint8_t>(rng());
            const int x = static_cast<int>(stride) - 7 - static_cast<int>(rng() % 5);
            uint32_t a[4], b[4];
            k.sad4x4x4(cur.data() + round % 8, stride, ref.data() + x, stride, a);
            scalar.sad4x4x4(cur.data() + round % 8, stride, ref.data() + x, stride, b);
            for (int p = 0; p < 4; ++p) ASSERT_EQ(a[p], b[p]) << "position " << p;
            // Eight positions: the last 11 samples of the last line.
            const int x8 = static_cast<int>(stride) - 11 - static_cast<int>(rng() % 5);
            uint32_t a8[8], b8[8];
            k.sad4x4x8(cur.data() + round % 8, stride, ref.data() + x8, stride, a8);
            scalar.sad4x4x8(cur.data() + round % 8, stride, ref.data() + x8, stride, b8);
            for (int p = 0; p < 8; ++p) ASSERT_EQ(a8[p], b8[p]) << "position " << p << " of eight";
            ASSERT_EQ(k.sad4x4(cur.data(), stride, ref.data() + x + 3, stride),
                      scalar.sad4x4(cur.data(), stride, ref.data() + x + 3, stride));
        }
    }
}

// The slot search over whole windows: slots keep the first of their cheapest
// positions (flat windows make every cost tie), predictors inside and far
// outside the window, slots that already hold a cheaper or an equal cost.
TEST(MotionKernelCheck, CoarseSlotSearch) {
    const M2V::MotionKernels scalar = Scalar();
    for (const auto& [level, k] : VectorLevels()) {
        SCOPED_TRACE(level.name);
        std::mt19937 rng(kSeed + 3);
        for (int round = 0; round < kRounds / 4; ++round) {
            SCOPED_TRACE(round);
            const int groups = 1 + round % 5, lines = 1 + round % 9;
            const int x0 = round % 3, width = x0 + 8 * groups + 3;
            const ptrdiff_t stride = width + round % 7;
            std::vector<uint8_t> window(static_cast<size_t>(stride) * (lines + 3)), cur(16 * 4);
            const bool flat = round % 10 == 0;
            for (uint8_t& v : window) v = flat ? 7 : static_cast<uint8_t>(rng() % (round % 2 ? 256 : 8));
            for (uint8_t& v : cur) v = flat ? 9 : static_cast<uint8_t>(rng());
            const int px = round % 4 == 3 ? 300 : static_cast<int>(rng() % width);
            const int py = round % 4 == 3 ? -200 : static_cast<int>(rng() % lines);
            M2V::SlotBests a, b;
            for (int s = 0; s < 8; ++s) {
                // Some slots start low enough that nothing replaces them.
                a.cost[s] = round % 5 == 0 && s % 3 == 0 ? static_cast<uint32_t>(rng() % 64) : 409600;
                a.x[s] = a.y[s] = -1;
            }
            b = a;
            k.sad4x4Slots(cur.data(), 16, window.data(), stride, x0, groups, 0, lines - 1, px, py, &a);
            scalar.sad4x4Slots(cur.data(), 16, window.data(), stride, x0, groups, 0, lines - 1, px, py, &b);
            for (int s = 0; s < 8; ++s) {
                ASSERT_EQ(a.cost[s], b.cost[s]) << "slot " << s;
                ASSERT_EQ(a.x[s], b.x[s]) << "slot " << s;
                ASSERT_EQ(a.y[s], b.y[s]) << "slot " << s;
            }
        }
    }
}

// The 5 x 5 grid of whole-block differences, up to the largest (every
// sample 255 against 0: 65,280, the most the 16-bit sums can hold).
TEST(MotionKernelCheck, BlockGrid) {
    const M2V::MotionKernels scalar = Scalar();
    for (const auto& [level, k] : VectorLevels()) {
        SCOPED_TRACE(level.name);
        std::mt19937 rng(kSeed + 4);
        for (int round = 0; round < kRounds / 10; ++round) {
            SCOPED_TRACE(round);
            const ptrdiff_t pitch = 24 + round % 13;
            std::vector<uint8_t> window(static_cast<size_t>(pitch) * 20), block(256);
            const bool worst = round % 25 == 0;
            for (uint8_t& v : window) v = worst ? 0 : static_cast<uint8_t>(rng() % (round % 2 ? 256 : 4));
            for (uint8_t& v : block) v = worst ? 255 : static_cast<uint8_t>(rng() % (round % 2 ? 256 : 4));
            uint32_t a[25], b[25];
            k.sad16Grid5(block.data(), window.data(), pitch, a);
            scalar.sad16Grid5(block.data(), window.data(), pitch, b);
            for (int p = 0; p < 25; ++p) ASSERT_EQ(a[p], b[p]) << "position " << p;
            if (worst) {
                ASSERT_EQ(a[24], 65280u);
            }
        }
    }
}

}  // namespace
