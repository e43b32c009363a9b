// Opening the engine: header fields, allocation tables, slot accounting,
// the low-pass design and the engine's own codes.

#include "hdvexport/mp2enc/MP2EncoderEngine.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace mp2enc {
namespace {

// Every successful open below includes these two options; the Layer III case drops the first and
// is refused.
constexpr uint32_t kLayer2 = kOptionLayer2 | kOptionReferenceFilterbank;

struct OpenedEngine {
    int32_t result = 0;
    std::unique_ptr<MP2EncoderHandle> handle;
    uint32_t samplesPerCall = 0;
};

// The engine takes the rate and channel count by address, so it gets this function's own copies
// and the caller's values cannot change. The handle goes straight into an owning pointer, which
// stays null when the open fails.
OpenedEngine OpenForSetUp(int32_t rate, int32_t channels, int32_t kbps, uint32_t options, int32_t auxOption = 0) {
    OpenedEngine opened;
    MP2EncoderHandle* raw = nullptr;
    opened.result = MP2EncoderOpen(&raw, &rate, &channels, kbps, auxOption, &opened.samplesPerCall, options);
    opened.handle.reset(raw);
    return opened;
}

TEST(MP2EncoderOpen, DerivesHeaderTableAndSlots) {
    struct Case {
        int32_t rate, channels, kbps;
        uint32_t options;
        int32_t version, samplingFrequency, bitrateIndex, mode, table, sbLimit, jsBound, wholeSlots;
        bool fractional;
    };
    // The table follows from the rate and the bit rate per channel: at 48,000 Hz, 192 per channel
    // selects table 0 with 27 subbands, but 48 per channel selects table 2 with 8. The joint
    // stereo bound equals the subband limit unless joint stereo is asked for.
    const Case cases[] = {
        {44100, 2, 384, kLayer2 | kOptionCRC, 1, 0, 14, 0, 1, 30, 30, 1253, true},
        {48000, 2, 384, kLayer2 | kOptionCRC, 1, 1, 14, 0, 0, 27, 27, 1152, false},
        {32000, 2, 384, kLayer2, 1, 2, 14, 0, 1, 30, 30, 1728, false},
        {32000, 1, 48, kLayer2, 1, 2, 2, 3, 3, 12, 12, 216, false},
        {48000, 2, 96, kLayer2, 1, 1, 6, 0, 2, 8, 8, 288, false},
        {44100, 1, 56, kLayer2, 1, 0, 3, 3, 0, 27, 27, 182, true},
        {48000, 2, 128, kLayer2 | kOptionJointStereo, 1, 1, 8, 1, 0, 27, 4, 384, false},
        {22050, 2, 128, kLayer2, 0, 0, 12, 0, 4, 30, 30, 835, true},
        {8000, 1, 32, kLayer2, 2, 2, 4, 3, 4, 30, 30, 576, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        const OpenedEngine opened = OpenForSetUp(c.rate, c.channels, c.kbps, c.options);
        ASSERT_EQ(opened.result, kNoErr);
        const MP2EncoderEngine& engine = *opened.handle->engine;
        EXPECT_EQ(engine.header.version, c.version);
        EXPECT_EQ(engine.header.layer, 2);
        EXPECT_EQ(engine.header.samplingFrequency, c.samplingFrequency);
        EXPECT_EQ(engine.header.bitrateIndex, c.bitrateIndex);
        EXPECT_EQ(engine.header.mode, c.mode);
        EXPECT_EQ(engine.header.errorProtection, (c.options & kOptionCRC) ? 1 : 0);
        EXPECT_EQ(engine.frame.tableNumber, c.table);
        EXPECT_EQ(engine.frame.sbLimit, c.sbLimit);
        EXPECT_EQ(engine.frame.jsBound, c.jsBound);
        // Whole slots are bytes per frame rounded down: 128 * 144000 / 22050 = 835.92 gives 835
        // and leaves a fraction, while 48,000 Hz divides evenly.
        EXPECT_EQ(engine.core->wholeSlots, c.wholeSlots);
        EXPECT_EQ(engine.core->fracSlots != 0.0f, c.fractional);
        EXPECT_EQ(opened.samplesPerCall, uint32_t(1152 * c.channels));
        // The handle only borrows the writer that the engine holds, so it must not free it.
        EXPECT_EQ(opened.handle->bitWriter, engine.bitstream.get());
        // The threshold is the same for every rate and for one or two channels.
        EXPECT_EQ(engine.runThreshold, 1728);
    }
}

TEST(MP2EncoderOpen, RefusesWithTheEngineCodes) {
    struct Case {
        const char* what;
        int32_t rate, channels, kbps, auxOption;
        uint32_t options;
        int32_t expected;
    };
    // Each row spoils one setting and keeps the others valid, so the code can only come from that
    // setting. The limits depend on the channel count: 56 is good for one channel but too low for
    // two.
    const Case cases[] = {
        {"option bit 4", 48000, 2, 384, 0, kLayer2 | (1u << 4), kParamErr},
        {"Layer III", 48000, 2, 320, 0, kOptionReferenceFilterbank, kParamErr},
        {"rate", 47999, 2, 384, 0, kLayer2, kBadSampleRate},
        {"aux option", 48000, 2, 384, 3, kLayer2, kBadAuxOption},
        {"channels", 48000, 4, 384, 0, kLayer2, kBadChannels},
        {"one channel at 40", 48000, 1, 40, 0, kLayer2, kBadBitRate},
        {"one channel above 192", 48000, 1, 224, 0, kLayer2, kBadBitRate},
        {"two channels at 80", 48000, 2, 80, 0, kLayer2, kBadBitRate},
        {"two channels below 64", 48000, 2, 56, 0, kLayer2, kBadBitRate},
        {"not in the table", 48000, 2, 448, 0, kLayer2, kBadBitRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenedEngine opened = OpenForSetUp(c.rate, c.channels, c.kbps, c.options, c.auxOption);
        EXPECT_EQ(opened.result, c.expected);
        EXPECT_EQ(opened.handle, nullptr);
    }
}

TEST(MP2EncoderOpen, DesignsTheInputFiltersFromTheBandTables) {
    // 44,100 Hz, two channels, 128 kbit/s: band 21, edge 418 of 576.
    const OpenedEngine lowpass = OpenForSetUp(44100, 2, 128, kLayer2 | kOptionLowpass);
    ASSERT_EQ(lowpass.result, kNoErr);
    const MP2EncoderEngine& engine = *lowpass.handle->engine;
    EXPECT_TRUE(engine.lowpassFilterOn);
    EXPECT_NEAR(engine.lpCutoff, 418.0 / 576.0 * 22050.0, 0.01);
    // 16,001.56 Hz, designed at the corner truncated to whole hertz.
    const double t = std::tan(M_PI * 16001.0 / 44100.0);
    // Here t is about 2.176, as the corner lies above a quarter of the rate, which makes the
    // feedback negative, about -0.370. Designing at 16,001.56 Hz instead would miss the tolerance.
    EXPECT_NEAR(engine.lpFilter.feedback, (1.0 - t) / (1.0 + t), 1e-6);
    // This is the reciprocal of t / (1 + t), the factor that gives a first-order low-pass with
    // this feedback unity gain at 0 Hz. It comes to about 1.460.
    EXPECT_NEAR(engine.lpGain, (1.0 + t) / t, 1e-5);

    // At 384 kbit/s the band is 22: nothing to remove, the filter stays off,
    // but the subband limit still applies.
    const OpenedEngine wide = OpenForSetUp(48000, 2, 384, kLayer2 | kOptionLowpass | kOptionDCFilter);
    ASSERT_EQ(wide.result, kNoErr);
    EXPECT_FALSE(wide.handle->engine->lowpassFilterOn);
    EXPECT_TRUE(wide.handle->lowpassOn);
    EXPECT_TRUE(wide.handle->engine->dcFilterOn);
    // The same feedback formula at a corner of 10 Hz and 48,000 Hz gives t = 0.000654, so (1 - t)
    // / (1 + t) = 0.998692. The gain below is 1 + t, again a reciprocal, this time for a
    // high-pass.
    EXPECT_NEAR(wide.handle->engine->dcFilter.feedback, 0.998692, 1e-6);
    EXPECT_NEAR(wide.handle->engine->dcGain, 1.000654, 1e-6);
}

}  // namespace
}  // namespace mp2enc
