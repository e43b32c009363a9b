/*
 * Checks the psychoacoustic model against signals whose outcome is known in advance: tones,
 * silence, an impulse and a constant level. The tests that analyse sound cut one long buffer into
 * consecutive 1152-sample frames, because a channel's result depends on the frames it has already
 * seen. They judge the ratios of the last frame, except where every pass has to be finite. The
 * final test looks at the lookup tables without a model.
 */
#include "hdvexport/mp2enc/PsychoModel.h"

#include "hdvexport/mp2enc/MP2Status.h"
#include "hdvexport/mp2enc/PsychoTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace mp2enc {
namespace {

// frame.header points at the header inside the same object, so a fixture has to stay where it was
// built while frame is in use. A failed set-up is reported by EXPECT_EQ and the test body still
// runs, as ASSERT_EQ cannot return from a constructor.
struct ModelFixture {
    FrameHeader header{};
    FrameParams frame;
    std::unique_ptr<PsychoModel> model = std::make_unique<PsychoModel>();

    ModelFixture(int version, int samplingFrequency, int bitrateIndex) {
        header.version = version;
        header.layer = 2;
        header.samplingFrequency = samplingFrequency;
        header.bitrateIndex = bitrateIndex;
        frame.header = &header;
        EXPECT_EQ(PsychoModelSetUp(*model, frame, nullptr), kNoErr);
    }
};

TEST(PsychoModel, PartitionsFitAtEveryRate) {
    struct Case {
        int version, samplingFrequency, expected;
    };
    // 44,100 Hz needs 64 partitions, one more than a 63-entry layout holds.
    const Case cases[] = {{1, 2, 59}, {1, 1, 62}, {1, 0, 64}, {0, 0, -1}, {0, 1, -1},
                          {0, 2, -1}, {2, 0, -1}, {2, 1, -1}, {2, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " rate index " << c.samplingFrequency);
        ModelFixture fixture(c.version, c.samplingFrequency, 8);
        const PsychoModel& model = *fixture.model;
        // An expected count of -1 marks a rate whose count is not pinned; it still has to pass the
        // checks below.
        if (c.expected > 0) {
            EXPECT_EQ(model.partitionCount, c.expected);
        }
        EXPECT_LE(model.partitionCount, kMaxPartitions);
        // The last line has to fall in the last partition and the line counts have to add up to
        // the whole spectrum, so a layout that drops lines or ends in an unused partition fails.
        EXPECT_EQ(model.partition[kSpectrumLines - 1], model.partitionCount - 1);
        int lines = 0;
        for (int p = 0; p < model.partitionCount; ++p) lines += model.partitionLines[p];
        EXPECT_EQ(lines, kSpectrumLines);
    }
}

std::vector<float> Sine(double hz, double amplitude, int32_t rate, size_t count, double phase = 0.0) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate + phase));
    return v;
}

TEST(PsychoModel, ASineGivesItsSubbandTheLargestRatio) {
    ModelFixture fixture(1, 1, 14);  // 48,000 Hz, 384 kbit/s
    for (int subband : {1, 5, 12, 20, 25}) {
        SCOPED_TRACE(testing::Message() << "subband " << subband);
        // At 48,000 Hz each of the 32 subbands is 24000 / 32 = 750 Hz wide, and the half puts the
        // tone in the middle: subband 5 gives 4125 Hz.
        const double hz = (subband + 0.5) * 750.0;
        const std::vector<float> samples = Sine(hz, 20000.0, 48000, 1152 * 4);
        float smr[32];
        // Each call overwrites smr, so only the fourth frame is judged, once the tone has filled
        // the history. The model is shared by all subbands here, so the first frame still follows
        // the previous tone.
        for (int frame = 0; frame < 4; ++frame) PsychoModelAnalyze(*fixture.model, samples.data() + frame * 1152, 0, smr);
        EXPECT_EQ(std::max_element(smr, smr + 32) - smr, subband);
    }
}

// Upper subbands below their threshold keep a negative ratio at every bit
// rate: at 0 dB they would rank with audible subbands at their mask and draw
// 16-bit codes for silence.
TEST(PsychoModel, QuietUpperSubbandsStayBelowTheirMaskAtEveryRate) {
    // 384, 160, 128, 32 kbit/s at 48,000 Hz, Layer II.
    const int bitrateIndices[] = {14, 9, 8, 1};
    // A soft tone in subband 2: every subband from 13 up lies below its
    // threshold.
    const std::vector<float> samples = Sine(2.5 * 750.0, 300.0, 48000, 1152 * 3);
    for (const int bitrateIndex : bitrateIndices) {
        SCOPED_TRACE(testing::Message() << "bit-rate index " << bitrateIndex);
        ModelFixture fixture(1, 1, bitrateIndex);
        float smr[32];
        for (int frame = 0; frame < 3; ++frame) PsychoModelAnalyze(*fixture.model, samples.data() + frame * 1152, 0, smr);
        // The tone's own subband must be above its mask; otherwise a model that returned negative
        // ratios everywhere would pass the loop below.
        EXPECT_GT(smr[2], 0.0f);
        for (int sb = 13; sb < 32; ++sb) EXPECT_LT(smr[sb], 0.0f) << sb;
    }
}

TEST(PsychoModel, RatiosStayFiniteOnSilenceAndOnFirstPasses) {
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<float> impulse(1152 * 3, 0.0f);
    // The impulse falls 300 samples into the second frame, so the model meets it with a frame of
    // pure silence as its history.
    impulse[1152 + 300] = 32767.0f;
    // The last entry holds every sample at 32767, a constant level.
    const Case cases[] = {{"silence", std::vector<float>(1152 * 3, 0.0f)},
                          {"a tone from the first sample", Sine(1000.0, 30000.0, 48000, 1152 * 3)},
                          {"an impulse after silence", impulse},
                          {"full-scale alternation", std::vector<float>(1152 * 3, 32767.0f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per case makes frame 0 a true first pass, and running both channels tests
        // that pass for each of them.
        ModelFixture fixture(1, 1, 8);
        float smr[32];
        for (int frame = 0; frame < 3; ++frame) {
            for (int ch = 0; ch < 2; ++ch) {
                PsychoModelAnalyze(*fixture.model, c.samples.data() + frame * 1152, ch, smr);
                for (float r : smr) ASSERT_TRUE(std::isfinite(r));
            }
        }
    }
}

TEST(PsychoModel, EachChannelKeepsItsOwnHistory) {
    ModelFixture fixture(1, 1, 14);
    const std::vector<float> tone = Sine(3000.0, 20000.0, 48000, 1152 * 3);
    const std::vector<float> silence(1152 * 3, 0.0f);
    float withNeighbour[32], alone[32];
    for (int frame = 0; frame < 3; ++frame) {
        PsychoModelAnalyze(*fixture.model, tone.data() + frame * 1152, 0, withNeighbour);
        // The silent channel's ratios are not compared; alone is only scratch space here and is
        // refilled by the single-channel run below.
        PsychoModelAnalyze(*fixture.model, silence.data() + frame * 1152, 1, alone);
    }
    ModelFixture single(1, 1, 14);
    for (int frame = 0; frame < 3; ++frame) PsychoModelAnalyze(*single.model, tone.data() + frame * 1152, 0, alone);
    for (int sb = 0; sb < 32; ++sb) EXPECT_FLOAT_EQ(withNeighbour[sb], alone[sb]) << sb;
}

TEST(PsychoTables, ThresholdsAndSquareRoots) {
    // Rates without a table of their own take the 44,100 Hz one.
    EXPECT_EQ(AbsoluteThresholdTable(11025), AbsoluteThresholdTable(44100));
    EXPECT_NE(AbsoluteThresholdTable(48000), AbsoluteThresholdTable(44100));
    // Lowest near 3.3 kHz and highest at the ends.
    const float* t = AbsoluteThresholdTable(48000);
    // Spectrum lines are 48000 / 1024 = 46.875 Hz apart, so an index of 70 would mean 3281 Hz,
    // within the tolerance.
    const int lowest = int(std::min_element(t, t + kSpectrumLines) - t);
    EXPECT_NEAR(lowest * 48000.0 / 1024.0, 3300.0, 200.0);
    EXPECT_GT(t[0], 1e3f * t[lowest]);
    EXPECT_GT(t[kSpectrumLines - 1], 1e6f * t[lowest]);

    const float* roots = SquareRootTable();
    EXPECT_EQ(roots, SquareRootTable());
    for (float v : {0.0f, 1e-12f, 0.25f, 2.0f, 12345.678f, 7.0e13f}) {
        const float r = TableSquareRoot(roots, v);
        // The table may fall short of the true root by up to 1.6 percent but may not exceed it.
        // For 0 the tolerance is 0 too, so the result has to be exactly 0.
        EXPECT_NEAR(r, std::sqrt(v), std::sqrt(v) * 0.016f) << v;
        EXPECT_LE(r, std::sqrt(v));
    }
}

}  // namespace
}  // namespace mp2enc
