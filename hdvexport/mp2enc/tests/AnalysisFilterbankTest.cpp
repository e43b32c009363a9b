/*
 * Compares the analysis filterbank with a direct double-precision sum, then pins down how long a
 * sample stays in its memory and how the ring offset moves. Blocks of 32 samples pass through
 * WindowSubband into z and from there through FilterSubband into 32 subband values. History and
 * offset persist per channel between calls, so blocks must run in order.
 */
#include "hdvexport/mp2enc/AnalysisFilterbank.h"

#include "hdvexport/mp2enc/AnalysisWindowTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace mp2enc {
namespace {

// WindowSubband itself moves source on by 32, so the loop does not; samples after the last whole
// block are left out.
std::vector<std::vector<float>> Analyse(AnalysisFilterbank& fb, const std::vector<float>& samples, int channel) {
    std::vector<std::vector<float>> blocks;
    const float* source = samples.data();
    float z[512];
    for (size_t b = 0; b < samples.size() / 32; ++b) {
        WindowSubband(fb, &source, z, channel);
        blocks.emplace_back(32);
        FilterSubband(fb, z, blocks.back().data());
    }
    return blocks;
}

TEST(AnalysisFilterbank, MatchesTheStandardsComputationInDouble) {
    auto fb = std::make_unique<AnalysisFilterbank>();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-32768.0f, 32767.0f);
    std::vector<float> samples(32 * 40);
    for (float& s : samples) s = value(random);
    const auto blocks = Analyse(*fb, samples, 1);

    // X holds the newest 512 samples, newest first; S[i] = sum_k M[i][k] sum_j C[k+64j] X[k+64j].
    for (size_t b = 16; b < blocks.size(); b += 7) {
        double x[512];
        // Block 16 spans samples 32 to 543, so the zeros the history starts with play no part.
        // Dividing by 32768 matches the scale of the filterbank's output.
        for (int i = 0; i < 512; ++i) x[i] = samples[(b + 1) * 32 - 1 - size_t(i)] / 32768.0;
        for (int sb = 0; sb < 32; ++sb) {
            double sum = 0.0;
            for (int k = 0; k < 64; ++k) {
                double y = 0.0;
                for (int j = 0; j < 8; ++j) y += kAnalysisWindow[k + 64 * j] * x[k + 64 * j];
                sum += std::cos((2 * sb + 1) * (k - 16) * M_PI / 64.0) * y;
            }
            EXPECT_NEAR(blocks[b][size_t(sb)], sum, 2e-5) << "block " << b << " subband " << sb;
        }
    }
    // The other channel's history is untouched.
    for (float h : fb->history[0]) ASSERT_EQ(h, 0.0f);
}

TEST(AnalysisFilterbank, AnImpulseReachesExactlySixteenBlocks) {
    auto fb = std::make_unique<AnalysisFilterbank>();
    std::vector<float> samples(32 * 40, 0.0f);
    // Sample 169 falls in block 5; block 20 still spans 160 to 671, but block 21 begins at 192.
    samples[32 * 5 + 9] = 30000.0f;
    const auto blocks = Analyse(*fb, samples, 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        double energy = 0.0;
        for (float v : blocks[b]) energy += double(v) * v;
        if (b >= 5 && b < 21) {
            EXPECT_GT(energy, 0.0) << "block " << b;
        } else {
            EXPECT_EQ(energy, 0.0) << "block " << b;
        }
    }
}

TEST(AnalysisFilterbank, TheRingVisitsSixteenPositions) {
    auto fb = std::make_unique<AnalysisFilterbank>();
    std::vector<float> samples(32, 0.0f);
    float z[512];
    int expected = 0;
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(fb->offset[0], expected);
        const float* source = samples.data();
        WindowSubband(*fb, &source, z, 0);
        EXPECT_EQ(source, samples.data() + 32);
        // Adding 480 modulo 512 steps back by 32: 0, 480, 448 and on to 0 again after 16 calls.
        expected = (expected + 480) % 512;
    }
    EXPECT_EQ(fb->offset[0], 480);
}

}  // namespace
}  // namespace mp2enc
