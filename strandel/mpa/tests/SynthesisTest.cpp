// The fast transforms against their definitions: the synthesis matrixing,
// the Layer III IMDCTs with overlap and frequency inversion, and the ring of
// the polyphase synthesis.
#include "strandel/mpa/MPEGAudioLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Single-precision transforms of inputs within +-1: a few units of the last
// place of the largest term.
constexpr float kTransformTolerance = 2e-5f;

// Compares the fast 32-to-64 transform with the plain cosine sum worked out in double precision.
// The fixed seed makes every run use the same inputs.
TEST(PolyphaseSynthesis, MatrixingEqualsItsDefinition)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int trial = 0; trial < 50; ++trial) {
        float in[32];
        for (float& v : in)
            v = value(random);
        // With all inputs 1 the sum reaches its largest size: at i = 48 every cosine is cos((2k +
        // 1) * pi) = -1, so the value is -32.
        if (trial == 0)
            std::fill(std::begin(in), std::end(in), 1.0f);  // all terms add up
        float out[64];
        IMDCT_64(in, out);
        for (int i = 0; i < 64; ++i) {
            double expected = 0.0;
            for (int k = 0; k < 32; ++k)
                expected += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * in[k];
            // The tolerance grows with the number of terms summed: 32 here, 18 and 6 in the IMDCT
            // tests below.
            ASSERT_NEAR(out[i], expected, 32 * kTransformTolerance) << "trial " << trial << " value " << i;
        }
    }
}

// One block of two channels fills 32 * 2 = 64 floats. No input is set: the test relies on a newly
// created record holding only zeros.
TEST(PolyphaseSynthesis, RingStartsAtZeroAndSilenceStaysSilent)
{
    auto info = std::make_unique<MPEGAudioFrameInfo>();
    ASSERT_EQ(CreateMPEGAudioFrameInfo(info.get()), 0);
    info->decoded.channels = 2;
    info->decoded.blocks = 1;
    float out[64];
    // A value other than 0, so that the check for silence also proves that all 64 outputs were
    // written.
    std::fill(std::begin(out), std::end(out), 9.0f);
    info->output = out;
    DecodeLayer12SubbandFilter(info.get());
    EXPECT_EQ(info->synthesisOffset[0], 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], 0.0f);
    // out lives on this function's stack, so the record must not keep a pointer to it when it is
    // torn down.
    info->output = nullptr;
    DeleteMPEGAudioFrameInfo(info.get());
}

class HybridFilterBank : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateMPEGAudioFrameInfo(info.get()), 0);
        info->header.version = 3;
        info->decoded.versionIndex = 0;
        // The tests write their lines into dequantized[0], so the spectrum pointer has to refer to
        // that same array.
        info->spectrum = info->dequantized[0];
    }
    void TearDown() override { DeleteMPEGAudioFrameInfo(info.get()); }
    std::unique_ptr<MPEGAudioFrameInfo> info = std::make_unique<MPEGAudioFrameInfo>();
};

// The 36-point window by block type: 0 is the normal sine, 1 the start window, and any other value
// gives the stop window. Short blocks, type 2, have a window of their own in the short transform
// test.
double LongWindow(int type, int i)
{
    const double longShape = std::sin(M_PI / 36.0 * (i + 0.5));
    if (type == 0)
        return longShape;
    // Rises like the long window, holds 1 for values 18 to 23, falls along half a short window up
    // to 29 and ends in six zeros.
    if (type == 1)
        return i < 18 ? longShape : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12.0 * (i - 18 + 0.5)) : 0.0;
    // The start window mirrored: value i here equals value 35 - i there.
    return i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12.0 * (i - 6 + 0.5)) : i < 18 ? 1.0 : longShape;
}

TEST_F(HybridFilterBank, LongTransformsEqualTheirDefinitionWithOverlap)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Type 2 is left out because it goes through the short transform.
    for (int type : {0, 1, 3}) {
        SCOPED_TRACE(type);
        float previous[2][18];
        // The random overlap is copied before the call, since the transform replaces it with the
        // overlap for the next granule.
        for (int sb = 0; sb < 2; ++sb)
            for (int t = 0; t < 18; ++t)
                previous[sb][t] = info->overlap[0][sb][t] = value(random);
        for (float& v : info->dequantized[0])
            v = value(random);
        // The expected values below are computed from dequantized[0] after this call, so the
        // transform must also leave its input unchanged.
        SubbandIMDCT36(info.get(), static_cast<unsigned long>(type), 0, 2, 0);
        for (int sb = 0; sb < 2; ++sb) {
            double z[36];
            for (int i = 0; i < 36; ++i) {
                double x = 0.0;
                for (int k = 0; k < 18; ++k)
                    x += info->dequantized[0][18 * sb + k] * std::cos(M_PI / 72.0 * (2 * i + 1 + 18) * (2 * k + 1));
                z[i] = x * LongWindow(type, i);
            }
            // The first 18 windowed values are added to the old overlap and go out; the last 18
            // become the new overlap.
            for (int t = 0; t < 18; ++t) {
                double expected = z[t] + previous[sb][t];
                // Frequency inversion negates odd samples of odd subbands, for example sample 3 of
                // subband 1. It applies after the overlap is added and only to the output, so the
                // stored overlap keeps its sign.
                if (sb % 2 == 1 && t % 2 == 1)
                    expected = -expected;
                ASSERT_NEAR(info->hybridOutput[sb][t], expected, 18 * kTransformTolerance) << sb << " " << t;
                ASSERT_NEAR(info->overlap[0][sb][t], z[t + 18], 18 * kTransformTolerance) << sb << " " << t;
            }
        }
    }
}

TEST_F(HybridFilterBank, ShortTransformEqualsItsDefinition)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& v : info->dequantized[0])
        v = value(random);
    float previous[18];
    for (int t = 0; t < 18; ++t)
        previous[t] = info->overlap[0][1][t] = value(random);
    SubbandIMDCT12(info.get(), 2, 1, 2, 0);
    double z[36] = {};
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
            double y = 0.0;
            for (int k = 0; k < 6; ++k)
                y += info->dequantized[0][18 + 3 * k + w] * std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1));
            z[6 + 6 * w + i] += y * std::sin(M_PI / 12.0 * (i + 0.5));
        }
    for (int t = 0; t < 18; ++t) {
        // Old overlap counts only for the first 12 samples. A start window or a short block before
        // this one leaves the last six at zero, so the transform need not add them; the random
        // values put there would show if it did.
        double expected = t < 12 ? z[t] + previous[t] : z[t];
        if (t % 2 == 1)
            expected = -expected;  // subband 1 is odd
        ASSERT_NEAR(info->hybridOutput[1][t], expected, 6 * kTransformTolerance) << t;
    }
    for (int t = 0; t < 12; ++t)
        EXPECT_NEAR(info->overlap[0][1][t], z[t + 18], 6 * kTransformTolerance);
}

// A long granule with only its first 20 lines set: full transforms on
// subbands 0-3, and subband 5 puts out its stored overlap, odd samples negated.
TEST_F(HybridFilterBank, SubbandsWithoutDataPutOutTheirOverlap)
{
    Layer3GranuleChannel& g = info->granule[0][0];
    g.decodedLines = 20;
    g.subbandsInUse = 4;
    // Eighteen different values, so that a swapped or shifted sample shows up.
    for (int t = 0; t < 18; ++t)
        info->overlap[0][5][t] = static_cast<float>(t + 1);
    std::fill(std::begin(info->dequantized[0]), std::end(info->dequantized[0]), 0.0f);
    for (int i = 0; i < 20; ++i)
        info->dequantized[0][i] = 0.5f;
    DecodeHybrid(info.get(), 0, 0);
    for (int t = 0; t < 18; ++t) {
        // Compared exactly, because a subband without data only passes on stored values with a
        // change of sign. Its overlap is then cleared, or the next granule would put it out again.
        EXPECT_EQ(info->hybridOutput[5][t], (t % 2 ? -1.0f : 1.0f) * static_cast<float>(t + 1));
        EXPECT_EQ(info->overlap[0][5][t], 0.0f);
    }
    // Subband 1 went through the full transform: its overlap now holds data.
    bool any = false;
    for (int t = 0; t < 18; ++t)
        any = any || info->overlap[0][1][t] != 0.0f;
    EXPECT_TRUE(any);
}

} // namespace
