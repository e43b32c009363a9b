/*
 * Compares the integer transforms, dequantisers and reconstruction steps with slow references
 * written in double precision or plain integer arithmetic. Samples are stored row by row, but the
 * coefficients of the code under test are column-major (element 8 * h + v), while the references
 * use raster order, so the tests transpose whenever they cross between the two. Random inputs come
 * from fixed seeds and repeat from run to run. Several tests fill a scalar and a CPU-specific
 * kernel table and hold both to the same reference.
 */
#include <gtest/gtest.h>

#include "TestTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "encoder/kernels/KernelTables.h"
#include "encoder/tables/EncoderTables.h"
#include "encoder/transform/ForwardTransform.h"
#include "encoder/transform/Reconstruction.h"
#include "encoder/transform/TransformJobs.h"

namespace {

using EncoderTest::Tables;

// The transform pair of the standard in double precision, raster order
// (element 8 * v + u, u horizontal), computed separably.
struct Basis {
    double c[8][8];  // c[x][u] = C(u) cos((2x + 1) u pi / 16) / 2
    // The factor for u = 0 makes the basis orthonormal, so the inverse can use the same matrix
    // transposed. A flat block of value s gains 8 * 0.35355 = 2.828 per dimension, giving a DC of
    // 8s.
    Basis() {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u) c[x][u] = (u ? 1 : M_SQRT1_2) * std::cos((2 * x + 1) * u * M_PI / 16) / 2;
    }
};

// Transforms the rows into t, then the columns of t into out. That takes 16 multiplications per
// coefficient where the direct double sum takes 64. The basis is built once, on the first call.
void ReferenceForward(const double in[64], double out[64]) {
    static const Basis b;
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += b.c[x][u] * in[8 * y + x];
            t[8 * y + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += b.c[y][v] * t[8 * y + u];
            out[8 * v + u] = s;
        }
}

// Undoes ReferenceForward by summing over frequencies instead of positions: horizontal frequencies
// first, then vertical ones.
void ReferenceInverse(const double in[64], double out[64]) {
    static const Basis b;
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += b.c[x][u] * in[8 * v + u];
            t[8 * v + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += b.c[y][v] * t[8 * v + x];
            out[8 * y + x] = s;
        }
}

TEST(ForwardTransform, WithinOneOfTheExactTransform) {
    const Tables t;
    std::mt19937 rng(11);
    // Prediction errors span twice the range of level-shifted samples, so they put more strain on
    // the 16-bit arithmetic.
    for (const int range : {128, 255}) {  // level-shifted pictures and prediction errors
        std::uniform_int_distribution<int> sample(-range, range - 1);
        for (int round = 0; round < 400; ++round) {
            alignas(16) int16_t in[6 * 64], out[6 * 64];
            for (int16_t& s : in) s = static_cast<int16_t>(sample(rng));
            M2V::ForwardDct6(in, out, t.dct);
            for (int b = 0; b < 6; ++b) {
                double samples[64], exact[64];
                for (int i = 0; i < 64; ++i) samples[i] = in[64 * b + i];
                ReferenceForward(samples, exact);
                // h and v swap places between the two indices because the kernel's output is
                // column-major and the reference is raster. Both sides are integers after lround,
                // so the tolerance of 1 permits a different rounding but nothing larger.
                for (int h = 0; h < 8; ++h)
                    for (int v = 0; v < 8; ++v)
                        ASSERT_LE(std::abs(out[64 * b + 8 * h + v] - std::lround(exact[8 * v + h])), 1)
                            << "range " << range << " round " << round << " h " << h << " v " << v;
            }
        }
    }
}

TEST(ForwardTransform, FlatBlocksAndFieldBlocks) {
    const Tables t;
    struct Case { int value; int dc; };
    // The expected DC is 8 times the sample, so 127 gives 1016 and -128 gives -1024. Flat input
    // must leave the other 63 coefficients at exactly 0, not merely within the tolerance of the
    // random test.
    for (const Case c : {Case{127, 1016}, Case{0, 0}, Case{-128, -1024}, Case{255 - 128, 1016}}) {
        SCOPED_TRACE(c.value);
        alignas(16) int16_t in[6 * 64], out[6 * 64];
        std::fill(in, in + 384, static_cast<int16_t>(c.value));
        M2V::ForwardDct6(in, out, t.dct);
        for (int b = 0; b < 6; ++b) {
            EXPECT_EQ(out[64 * b], c.dc);
            for (int i = 1; i < 64; ++i) EXPECT_EQ(out[64 * b + i], 0);
        }
    }
    // Lines alternate 0 and 100: flat field blocks, busy frame blocks.
    alignas(16) int16_t in[6 * 64] = {}, field[6 * 64], frame[6 * 64];
    // A block has an even number of lines, so the parity of r within a block equals the parity of
    // the line within the macroblock, for the lower blocks too.
    for (int b = 0; b < 4; ++b)
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) in[64 * b + 8 * r + x] = static_cast<int16_t>((r & 1) ? 100 : 0);
    M2V::ForwardDct6Field(in, field, t.dct);
    M2V::ForwardDct6(in, frame, t.dct);
    EXPECT_EQ(field[0], 0);      // top field: all 0
    // Field order puts the bottom field's left block third, at 2 * 64 = 128, with a DC of 8 * 100
    // = 800.
    EXPECT_EQ(field[128], 800);  // bottom field: all 100
    for (int i = 1; i < 64; ++i) EXPECT_EQ(field[128 + i], 0);
    // In the column-major layout the purely vertical frequencies occupy elements 0 to 7, so this
    // one is at 7 and not at 56.
    EXPECT_NE(frame[7], 0);  // vertical frequency 7 of the frame block

}

TEST(ForwardTransform, StillPictureTransformWithin061OfExact) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> sample(-128, 127);
    double worst = 0;
    for (int round = 0; round < 500; ++round) {
        alignas(16) int16_t blocks[6 * 64];
        for (int16_t& s : blocks) s = static_cast<int16_t>(sample(rng));
        // Random samples hardly ever reach the largest DC, so the first two rounds force block 0
        // to the ends of the sample range, giving DCs of -1024 and 1016.
        if (round == 0) std::fill(blocks, blocks + 64, int16_t{-128});
        if (round == 1) std::fill(blocks, blocks + 64, int16_t{127});
        // StillForwardDCT works in place, so the samples must be copied before the call for the
        // reference to have them.
        const std::vector<int16_t> in(blocks, blocks + 384);
        M2V::StillForwardDCT(blocks, 6);
        for (int b = 0; b < 6; ++b) {
            double samples[64], exact[64];
            for (int i = 0; i < 64; ++i) samples[i] = in[64 * b + i];
            ReferenceForward(samples, exact);
            for (int h = 0; h < 8; ++h)
                for (int v = 0; v < 8; ++v)
                    worst = std::max(worst, std::abs(blocks[64 * b + 8 * h + v] - exact[8 * v + h]));
        }
    }
    // The error is taken against the unrounded reference. Perfect rounding alone can cost 0.5,
    // which leaves 0.11 for the error of the arithmetic itself.
    EXPECT_LE(worst, 0.61);
    alignas(16) int16_t flat[64];
    std::fill(flat, flat + 64, int16_t{-37});
    M2V::StillForwardDCT(flat, 1);
    // 8 * -37 = -296.
    EXPECT_EQ(flat[0], -296);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(flat[i], 0);
    M2V::StillForwardDCT(flat, 0);  // nothing for a count of 0
    EXPECT_EQ(flat[0], -296);
}

// IEEE 1180 accuracy procedure: random blocks in [-L, H], exact forward
// transform rounded and clipped, then the inverse under test against the
// exact inverse rounded and clipped.
TEST(InverseTransform, MeetsTheAccuracyLimits) {
    const Tables t;
    // Samples are drawn from -low to high and then multiplied by sign.
    struct Range { int low, high, sign; };
    const Range ranges[] = {{256, 255, 1}, {5, 5, 1}, {300, 300, 1}, {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
    constexpr int kBlocks = 10000;
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message() << "[-" << r.low << ", " << r.high << "] sign " << r.sign);
        // Reseeding for each range means a run with sign -1 sees exactly the negated blocks of its
        // counterpart, which brings out rounding that favours one direction.
        std::mt19937 rng(1180);
        std::uniform_int_distribution<int> sample(-r.low, r.high);
        double errorSum[64] = {}, squareSum[64] = {};
        int peak = 0;
        for (int n = 0; n < kBlocks; ++n) {
            double block[64], coefficients[64], exact[64];
            for (double& s : block) s = r.sign * sample(rng);
            ReferenceForward(block, coefficients);
            alignas(16) int16_t in[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // Coefficients are limited to 12 bits, -2048 to 2047, the range the inverse
                    // transform takes as input.
                    const double c = std::clamp(std::round(coefficients[8 * v + u]), -2048.0, 2047.0);
                    // The rounded value is written back so that the reference inverse starts from
                    // the same input as the kernel. Otherwise the loss from rounding the
                    // coefficients would be counted as an error of the inverse.
                    coefficients[8 * v + u] = c;
                    in[8 * u + v] = static_cast<int16_t>(c);
                }
            ReferenceInverse(coefficients, exact);
            alignas(16) int16_t out[64];
            // The kernel writes through eight row pointers, so its output lines need not be
            // adjacent in memory; here they are simply consecutive rows of out.
            int16_t* rows[8];
            for (int i = 0; i < 8; ++i) rows[i] = out + 8 * i;
            M2V::ActiveKernels().dct.idct8x8(in, rows, t.idct.multipliers, t.idct.prescale);
            for (int i = 0; i < 64; ++i) {
                const int reference = static_cast<int>(std::clamp(std::round(exact[i]), -256.0, 255.0));
                const int e = out[i] - reference;
                peak = std::max(peak, std::abs(e));
                // Signed errors cancel unless the transform is biased, while squared errors add up
                // regardless. Both are kept per position so that one bad sample position cannot
                // hide in the average.
                errorSum[i] += e;
                squareSum[i] += e * e;
            }
        }
        double overallError = 0, overallSquare = 0, worstMean = 0, worstSquare = 0;
        for (int i = 0; i < 64; ++i) {
            worstMean = std::max(worstMean, std::abs(errorSum[i]) / kBlocks);
            worstSquare = std::max(worstSquare, squareSum[i] / kBlocks);
            overallError += errorSum[i];
            overallSquare += squareSum[i];
        }
        // With the peak held to 1, a squared error is just a count of mismatches. The limit of
        // 0.06 then allows 600 of the 10000 blocks to differ at any one position, and 0.02 allows
        // 12800 of the 640000 samples overall. The mean limits bound the net bias: 150 per
        // position and 960 in total.
        EXPECT_LE(peak, 1);
        EXPECT_LE(worstSquare, 0.06);
        EXPECT_LE(overallSquare / (64.0 * kBlocks), 0.02);
        EXPECT_LE(worstMean, 0.015);
        EXPECT_LE(std::abs(overallError) / (64.0 * kBlocks), 0.0015);
    }
    // All-zero input gives all-zero output.
    alignas(16) int16_t zero[64] = {}, out[64];
    int16_t* rows[8];
    for (int i = 0; i < 8; ++i) rows[i] = out + 8 * i;
    M2V::ActiveKernels().dct.idct8x8(zero, rows, t.idct.multipliers, t.idct.prescale);
    for (const int16_t s : out) EXPECT_EQ(s, 0);
}

TEST(Reconstruction, DequantisationCases) {
    const Tables t;
    alignas(16) int16_t levels[6 * 64] = {}, out[6 * 64];
    // Intra DC of 128 at precision 0: 1024, a flat 128 + 128 block clipped to 255.
    levels[0] = 128;
    // The arguments after the buffers are the quantiser scale, 2, and the DC precision, 0.
    // Precision 0 multiplies the DC by 8 and the scale plays no part in it.
    M2V::DequantizeIntra(levels, out, 2, 0, t.idct);
    EXPECT_EQ(out[0], 1024);
    alignas(16) int16_t samples[6 * 64];
    M2V::InverseDct6(out, samples, t.idct);
    alignas(16) uint8_t mb[384];
    M2V::StoreIntraMacroblock(mb, samples);
    // 1024 / 8 = 128, and the 128 added back for intra blocks makes 256, one too many for a byte.
    EXPECT_EQ(mb[0], 255);
    EXPECT_EQ(mb[16 * 7 + 7], 255);  // last sample of block 0
    EXPECT_EQ(mb[16 * 7 + 8], 128);  // block 1 has no levels

    // A single non-intra +1 with weight 16 at q 2: 3, sum odd, no toggle.
    std::fill(levels, levels + 384, int16_t{0});
    levels[9] = 1;
    // (2 * 1 + 1) * 16 * 2 / 32 = 3. The sum of the block is odd, so mismatch control leaves
    // coefficient 63 alone.
    M2V::DequantizeNonIntra(levels, out, 2, t.idct);
    EXPECT_EQ(out[9], 3);
    EXPECT_EQ(out[63], 0);
    // An even sum toggles the last coefficient.
    levels[10] = 1;
    // Two coefficients of 3 add up to 6, which is even, so the lowest bit of coefficient 63 flips
    // and 0 becomes 1.
    M2V::DequantizeNonIntra(levels, out, 2, t.idct);
    EXPECT_EQ(out[63], 1);
    // Saturation at both ends.
    levels[9] = 2047;
    levels[10] = -2047;
    // The unclipped value would be 4095 * 16 * 112 / 32 = 229320, far outside 16 bits, so the
    // kernel has to saturate on the way and not just clamp a wrapped result.
    M2V::DequantizeNonIntra(levels, out, 112, t.idct);
    EXPECT_EQ(out[9], 2047);
    EXPECT_EQ(out[10], -2048);
    // Intra DC scaling by precision.
    for (int p = 0; p < 4; ++p) {
        std::fill(levels, levels + 384, int16_t{0});
        levels[0] = 100;
        M2V::DequantizeIntraLuma(levels, out, 8, p, t.idct);
        // Each step of precision halves the multiplier: a level of 100 gives 800, 400, 200 and
        // 100.
        EXPECT_EQ(out[0], 100 << (3 - p)) << p;
    }
}

// The mode decision's trials dequantise only the blocks they code and copy
// the all-zero block's reconstruction (the mismatch control's mark) for the
// rest: every pattern and quantiser must give what dequantising all four
// blocks gives.
TEST(Reconstruction, CodedBlocksOnlyDequantiseLikeAllFour) {
    const Tables t;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(-40, 40);
    alignas(16) int16_t zero[64];
    // A block without levels does not dequantise to pure zeros: its sum of 0 is even, so mismatch
    // control sets the last coefficient to 1. Copying plain zeros for uncoded blocks would
    // therefore differ from the full path.
    M2V::ZeroBlockReconstruction(zero, t.idct);
    for (int32_t q : {2, 17, 62, 112})
        for (uint32_t pattern = 0; pattern < 16; ++pattern) {
            SCOPED_TRACE(testing::Message() << "q " << q << ", pattern " << pattern);
            alignas(16) int16_t levels[256] = {}, all[256], coded[256];
            // Bit 3 of the pattern stands for block 0 and bit 0 for block 3, so pattern 8 fills
            // only the first block. The step of 1 + b makes later blocks sparser, from 64
            // candidate positions in block 0 down to 16 in block 3.
            for (int b = 0; b < 4; ++b)
                if (pattern & (8u >> b))
                    for (int i = 0; i < 64; i += 1 + b) levels[64 * b + i] = static_cast<int16_t>(level(rng));
            M2V::DequantizeNonIntraLuma(levels, all, q, t.idct);
            M2V::DequantizeNonIntraLumaCoded(levels, coded, q, t.idct, pattern, zero);
            // Comparing all 256 values covers the skipped blocks too, which the coded-only path
            // has to fill from the zero block.
            EXPECT_TRUE(std::equal(all, all + 256, coded));
        }
}

TEST(Reconstruction, FieldBlocksBecomeAlternateLines) {
    const Tables t;
    // Block 0 flat 10 (top field, left), block 2 flat -10 (bottom field, left).
    alignas(16) int16_t coefficients[6 * 64] = {}, samples[6 * 64];
    coefficients[0] = 80;
    coefficients[128] = -80;
    // After the inverse the samples are back in frame order: the lines of blocks 0 and 2 are
    // interleaved, and each output block holds lines of both fields.
    M2V::InverseDct6Field(coefficients, samples, t.idct);
    for (int line = 0; line < 16; ++line) {
        const int16_t* row = samples + 64 * (line >> 3) * 2 + 8 * (line & 7);
        EXPECT_EQ(row[0], (line & 1) ? -10 : 10) << line;
    }
    // Prediction only: the prediction itself comes back.
    alignas(16) uint8_t prediction[384], out[384];
    for (int i = 0; i < 384; ++i) prediction[i] = static_cast<uint8_t>(i * 7);
    M2V::CopyPrediction(out, prediction);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], prediction[i]);
    EXPECT_EQ(out[256], prediction[256]);
    // The prediction stores eight Cb and then eight Cr samples per line, whereas the output
    // alternates them, so position 257 takes the first Cr from 264.
    EXPECT_EQ(out[257], prediction[264]);
    // Residuals clip at both ends once added.
    alignas(16) int16_t residual[6 * 64];
    std::fill(residual, residual + 384, int16_t{255});
    residual[1] = -256;
    M2V::AddPrediction(out, residual, prediction);
    EXPECT_EQ(out[0], 255);
    // prediction[1] is 7, and 7 - 256 = -249 clips to 0.
    EXPECT_EQ(out[1], 0);
}

// The inverse transform of column-major coefficients (element 8 * h + v)
// in double precision, rounded and clamped as the kernels clamp.
std::vector<int> ExactSamples(const int16_t* coefficients) {
    double raster[64], exact[64];
    // Transposes to the raster order the reference inverse expects; the result is row by row, just
    // like the kernels' output.
    for (int h = 0; h < 8; ++h)
        for (int v = 0; v < 8; ++v) raster[8 * v + h] = coefficients[8 * h + v];
    ReferenceInverse(raster, exact);
    std::vector<int> out(64);
    for (int i = 0; i < 64; ++i) out[i] = static_cast<int>(std::clamp(std::round(exact[i]), -256.0, 255.0));
    return out;
}

// Sparse blocks of extreme coefficients saturate 16-bit intermediates at six
// fractional bits; they are redone on 32-bit lanes and must stay within the
// transform's ordinary error of the exact result, in the scalar and the
// vector kernel alike.
TEST(InverseTransform, SaturatingBlocksStayNearTheExactResult) {
    const Tables t;
    M2V::EncoderKernels scalar, vector;
    // CPU flags of 0 select the scalar kernels. The second table takes whatever the machine
    // offers, so how much of the vector code runs depends on the host.
    M2V::InitEncoderKernels(0, &scalar);
    M2V::InitEncoderKernels(M2V::DetectCpuFlags(), &vector);
    std::vector<std::vector<int16_t>> blocks;
    // Once 456 away from the exact result.
    std::vector<int16_t> found(64, 0);
    found[0] = -1702, found[15] = 345, found[25] = -1551, found[29] = 1853, found[55] = 1917, found[63] = -1488;
    blocks.push_back(found);
    std::mt19937 rng(2047);
    std::uniform_int_distribution<int> position(0, 63), magnitude(1000, 2048), count(2, 8);
    for (int n = 0; n < 3000; ++n) {
        std::vector<int16_t> b(64, 0);
        // The count is drawn once, when the loop starts. Positions may repeat, with the later
        // value winning, so a block can end up with fewer coefficients than drawn. Values run from
        // 999 to 2047 or from -2048 to -1000, which stays within the 12-bit coefficient range.
        for (int k = count(rng); k > 0; --k)
            b[position(rng)] = static_cast<int16_t>(rng() % 2 ? magnitude(rng) - 1 : -magnitude(rng));
        blocks.push_back(b);
    }
    for (const auto& [name, kernels] : {std::pair{"scalar", &scalar}, std::pair{"vector", &vector}}) {
        SCOPED_TRACE(name);
        int worst = 0;
        for (size_t n = 0; n < blocks.size(); ++n) {
            alignas(16) int16_t out[64];
            int16_t* rows[8];
            for (int i = 0; i < 8; ++i) rows[i] = out + 8 * i;
            kernels->dct.idct8x8(blocks[n].data(), rows, t.idct.multipliers, t.idct.prescale);
            const std::vector<int> exact = ExactSamples(blocks[n].data());
            for (int i = 0; i < 64; ++i) {
                worst = std::max(worst, std::abs(out[i] - exact[i]));
                // The tolerance is 2 here, against a peak of 1 in the accuracy test. The maximum
                // is updated first, so it already includes the failing sample when the assertion
                // ends the test.
                ASSERT_LE(std::abs(out[i] - exact[i]), 2) << "block " << n << " sample " << i;
            }
        }
        std::printf("%s: largest error on %zu saturating blocks: %d\n", name, blocks.size(), worst);
    }
}

// MPEG-1 inverse quantisation as ISO/IEC 11172-2 writes it, with the 5-bit
// quantizer_scale code (half the quantiser_scale value the kernels take) and
// C's division, which truncates toward zero.
int Sign(int x) { return (x > 0) - (x < 0); }
// Divides by 16, moves even results one step toward zero and clamps last. A product of 96 gives 6
// and then 5; 0 stays 0 because Sign(0) is 0. Making each value odd takes the place of MPEG-2's
// single toggle per block.
int Mpeg1Recon(int product) {
    int r = product / 16;
    if ((r & 1) == 0) r -= Sign(r);
    return std::clamp(r, -2048, 2047);
}
// Applies to the 63 coefficients after the DC. Level 1 with code 1 and weight 16 gives 32 / 16 =
// 2, which becomes 1.
int Mpeg1Intra(int level, int code, int weight) { return Mpeg1Recon(2 * level * code * weight); }
// Sign(level) shifts the value half a step away from zero. Level 1 with code 1 and weight 16 gives
// 3 * 16 / 16 = 3, already odd; level 0 gives 0.
int Mpeg1NonIntra(int level, int code, int weight) {
    return Mpeg1Recon((2 * level + Sign(level)) * code * weight);
}

TEST(Reconstruction, Mpeg1DequantisersFollowTheStandardsArithmetic) {
    M2V::EncoderKernels scalar, vector;
    M2V::InitEncoderKernels(0, &scalar);
    M2V::InitEncoderKernels(M2V::DetectCpuFlags(), &vector);
    std::mt19937 rng(11172);
    std::uniform_int_distribution<int> level(-300, 300), weight(1, 255);
    for (const auto& [name, kernels] : {std::pair{"scalar", &scalar}, std::pair{"vector", &vector}}) {
        SCOPED_TRACE(name);
        for (int code = 1; code <= 31; ++code) {
            for (int round = 0; round < 40; ++round) {
                alignas(16) int16_t levels[64], intra[64], nonIntra[64];
                alignas(16) uint16_t weights[64];
                for (int i = 0; i < 64; ++i) {
                    // About a third of the levels are zero, so the kernels also have to show that
                    // zeros stay zero and receive no half step or oddification.
                    levels[i] = static_cast<int16_t>(rng() % 3 ? level(rng) : 0);
                    // Even rounds use the flat weight 16 and odd rounds random weights. As the
                    // precision is round % 4, precisions 0 and 2 meet only flat weights, and 1 and
                    // 3 only random ones.
                    weights[i] = static_cast<uint16_t>(round % 2 ? weight(rng) : 16);
                }
                // With code 31 and weight 16 the intra result would be -510 * 31 = -15810, so the
                // block checks clamping at the low end.
                if (round == 0) std::fill(levels, levels + 64, int16_t{-255});  // far beyond the 12-bit range
                const int p = round % 4;
                // The kernels take the scale value, so the 5-bit code is doubled; passing the code
                // itself would halve the result.
                kernels->quant.dequantIntraMpeg1_8x8(levels, intra, weights, 2 * code, p);
                kernels->quant.dequantNonIntraMpeg1_8x8(levels, nonIntra, weights, 2 * code);
                // The intra DC ignores weight and scale and is not made odd, only clamped: 300 * 8
                // = 2400 becomes 2047. It is multiplied rather than shifted because the level can
                // be negative.
                ASSERT_EQ(intra[0], std::clamp(levels[0] * (1 << (3 - p)), -2048, 2047));
                for (int i = 0; i < 64; ++i) {
                    // Element 0 is left out because the intra DC has its own rule, checked above.
                    // Non-intra blocks have no such exception, so the next check includes it.
                    if (i > 0 && intra[i] != Mpeg1Intra(levels[i], code, weights[i]))
                        FAIL() << "intra: code " << code << " level " << levels[i] << " weight " << weights[i];
                    if (nonIntra[i] != Mpeg1NonIntra(levels[i], code, weights[i]))
                        FAIL() << "non-intra: code " << code << " level " << levels[i] << " weight " << weights[i];
                }
            }
        }
    }
    // Where MPEG-2's mismatch control toggles the last coefficient, MPEG-1 leaves it.
    const Tables t;
    alignas(16) int16_t levels[6 * 64] = {}, out[6 * 64];
    levels[0] = 1;  // (2 + 1) * 16 * 4 / 32 = 6: even
    M2V::DequantizeNonIntra(levels, out, 4, t.idct);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[63], 1);
    // The final argument selects the MPEG-1 rule: the even 6 is pulled to 5 and coefficient 63 is
    // not touched.
    M2V::DequantizeNonIntra(levels, out, 4, t.idct, true);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[63], 0);
}

// The reconstruction job follows the stream's MPEG-1 flag: a coded P
// macroblock comes back as the standard's MPEG-1 dequantisation and the
// exact inverse transform give it, within the transform's error.
TEST(Reconstruction, Mpeg1PredictedMacroblockAsAnMpeg1DecoderBuildsIt) {
    const Tables t;
    std::mt19937 rng(1993);
    std::vector<int16_t> levels(384, 0);
    for (int i = 0; i < 384; ++i) {
        // Gives levels from -4 to 4 in about one position of six. The remainder is cast to int
        // before 4 is subtracted, because the unsigned subtraction would wrap below zero.
        if (rng() % 6 == 0) levels[i] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
    }
    std::vector<uint8_t> prediction(384, 120), luma(256), chroma(128);
    const int code = 3;
    // 0x3F has one bit for each of the six blocks, so they all count as coded. The record holds
    // the scale value, 2 * 3 = 6, whereas the reference below takes the code, 3.
    M2V::ReconRecord record{0, 0, 0, 0x3F, 2 * code, {}};
    M2V::ReconJobArgs args{1, 1, 1, 0, 1, 0, levels.data(), prediction.data(), &record, &t.idct, luma.data(),
                           chroma.data()};
    M2V::RunPredictedReconJob(args);
    int worst = 0;
    // Rebuilds each block independently of the job: reference dequantisation, exact inverse, then
    // the flat prediction of 120 added.
    for (int b = 0; b < 6; ++b) {
        alignas(16) int16_t coefficients[64];
        for (int i = 0; i < 64; ++i)
            coefficients[i] = static_cast<int16_t>(Mpeg1NonIntra(levels[64 * b + i], code, t.idct.nonIntraWeights[i]));
        const std::vector<int> exact = ExactSamples(coefficients);
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                // The sum is clipped to a byte after the prediction is added, not before, since a
                // residual alone may be negative.
                const int want = std::clamp(120 + exact[8 * r + x], 0, 255);
                // Luminance blocks in frame order; chrominance interleaved Cb, Cr.
                const int got = b < 4 ? luma[16 * (8 * (b >> 1) + r) + 8 * (b & 1) + x]
                                      : chroma[16 * r + 2 * x + (b - 4)];
                worst = std::max(worst, std::abs(got - want));
            }
    }
    // The dequantisation has to match exactly; the margin of 1 covers only the rounding of the
    // integer inverse transform.
    EXPECT_LE(worst, 1);
}

}  // namespace
