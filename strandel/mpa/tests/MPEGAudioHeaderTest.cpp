// Frame header validation, frame lengths and the frame-level results of
// MP2DecoderDecodeFrame.
#include "strandel/mpa/tests/MPEGAudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace mpatest;

// The nine-value initialisers in the case tables follow this member order and leave sync at 0x7FF.
// The defaults form a valid header, so a test can change one field and know what caused the
// result.
struct HeaderFields {
    uint32_t version = 3;     // MPEG-1
    // The layer code runs backwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    uint32_t layer = 2;       // Layer II
    uint32_t protection = 1;  // no check word
    uint32_t bitRateIndex = 14;
    uint32_t sampleRateIndex = 1;  // 48 kHz
    uint32_t padding = 0;
    uint32_t mode = 0;
    uint32_t modeExtension = 0;
    uint32_t emphasis = 0;
    uint32_t sync = 0x7FF;
};

// Packs the fields most significant first without masking them, so a value too wide for its field
// would spill into the next one up. The defaults give 0xFFFDE400. Bits 8, 3 and 2 stay 0.
uint32_t HeaderWord(const HeaderFields& f)
{
    return (f.sync << 21) | (f.version << 19) | (f.layer << 17) | (f.protection << 16) | (f.bitRateIndex << 12) |
           (f.sampleRateIndex << 10) | (f.padding << 9) | (f.mode << 6) | (f.modeExtension << 4) | f.emphasis;
}

// A frame of the given header with zero data: every allocation is 0.
std::vector<uint8_t> SilentFrame(uint32_t word, size_t totalBytes)
{
    // At least four bytes, so that the header fits whatever size is asked for.
    std::vector<uint8_t> frame(std::max<size_t>(totalBytes, 4), 0);
    // The header is stored big-endian, with the sync bits first.
    frame[0] = static_cast<uint8_t>(word >> 24);
    frame[1] = static_cast<uint8_t>(word >> 16);
    frame[2] = static_cast<uint8_t>(word >> 8);
    frame[3] = static_cast<uint8_t>(word);
    return frame;
}

// Each test gets one decoder, which its loop over cases does not reset, so every case also runs on
// the state the previous one left. The PCM buffer holds 1152 samples for two channels and starts
// out as 0x5555, a marker that shows whether anything was written.
class MPEGAudioFrameTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MP2DecoderInit(decoder.get()), 0); }
    void TearDown() override { MP2DecoderCleanup(decoder.get()); }
    // The size is passed apart from the vector, so a test can offer fewer bytes than the frame
    // has.
    int Decode(const std::vector<uint8_t>& bytes, size_t size)
    {
        return MP2DecoderDecodeFrame(bytes.data(), static_cast<int>(size), pcm.data(), decoder.get());
    }
    std::unique_ptr<MP2Decoder> decoder = std::make_unique<MP2Decoder>();
    std::vector<short> pcm = std::vector<short>(2304, 0x5555);
};

TEST_F(MPEGAudioFrameTest, FrameLengthsByLayerAndRate)
{
    struct Case {
        const char* name;
        HeaderFields fields;
        int bytes;
        // Counted over all channels: 1152 per channel makes 2304 in stereo.
        uint32_t samples;
    };
    const Case cases[] = {
        {"Layer II stereo 48 kHz 384 kbit/s", {}, 1152, 2304},
        {"Layer II stereo 44.1 kHz 192 kbit/s padded", {3, 2, 1, 10, 0, 1, 0, 0, 0}, 627, 2304},
        {"Layer II mono 48 kHz 192 kbit/s", {3, 2, 1, 10, 1, 0, 3, 0, 0}, 576, 1152},
        {"Layer II lower rate 24 kHz 160 kbit/s", {2, 2, 1, 14, 1, 0, 0, 0, 0}, 960, 2304},
        {"Layer I stereo 48 kHz 384 kbit/s", {3, 3, 1, 12, 1, 0, 0, 0, 0}, 384, 768},
        {"Layer I padded 44.1 kHz 448 kbit/s", {3, 3, 1, 14, 0, 1, 1, 0, 0}, 488, 768},
        {"Layer III stereo 44.1 kHz 128 kbit/s", {3, 1, 1, 9, 0, 0, 1, 0, 0}, 417, 2304},
        {"Layer III lower rate 24 kHz 64 kbit/s", {2, 1, 1, 8, 1, 0, 0, 0, 0}, 192, 1152},
        {"Layer III halved rate 8 kHz 8 kbit/s mono", {0, 1, 1, 1, 2, 0, 3, 0, 0}, 72, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MPEGAudioFrameHeader header;
        UInt32ToMPEGAudioFrameHeader(HeaderWord(c.fields), &header);
        // Unpacking and packing again must give back the same word, so no field may be lost or
        // moved.
        EXPECT_EQ(MPEGAudioFrameHeaderToUInt32(&header), HeaderWord(c.fields));
        EXPECT_TRUE(ValidateAudioFrameHeader(&header));
        const std::vector<uint8_t> frame = SilentFrame(HeaderWord(c.fields), static_cast<size_t>(c.bytes));
        EXPECT_EQ(Decode(frame, frame.size()), c.bytes);
        EXPECT_EQ(decoder->totalSamples, c.samples);
        // All allocations 0: silence.
        EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + c.samples, [](short s) { return s == 0; }));
        // One byte short of the frame: too few bytes, output untouched.
        std::fill(pcm.begin(), pcm.end(), short{0x5555});
        // The marker was put back just before, because the successful decode above overwrote it
        // with zeros.
        EXPECT_EQ(Decode(frame, frame.size() - 1), kMP2DecoderTooFewBytes);
        EXPECT_EQ(pcm[0], 0x5555);
    }
}

// Each case departs from the valid default header and must be refused because of the header alone.
// The PCM marker has to survive all of them, since nothing refills it between cases.
TEST_F(MPEGAudioFrameTest, InvalidHeadersAreRejectedWithoutTouchingOutput)
{
    struct Case {
        const char* name;
        HeaderFields fields;
    };
    HeaderFields monoTooFast;  // Layer II does not allow 224 kbit/s for one channel
    monoTooFast.mode = 3;
    monoTooFast.bitRateIndex = 11;
    HeaderFields stereoTooSlow;  // nor 56 kbit/s for two
    stereoTooSlow.bitRateIndex = 3;
    HeaderFields emphasis;
    emphasis.emphasis = 2;
    HeaderFields rate;
    rate.sampleRateIndex = 3;
    HeaderFields bitRate;
    bitRate.bitRateIndex = 15;
    HeaderFields layer;
    layer.layer = 0;
    HeaderFields version;
    version.version = 1;
    HeaderFields freeFormat;
    freeFormat.layer = 3;
    freeFormat.bitRateIndex = 0;
    freeFormat.padding = 1;
    HeaderFields sync;
    sync.sync = 0x3FF;  // first byte 0x7F
    // Layer II at 160 kbit/s and 8 kHz would need 2880 bytes.
    const HeaderFields tooLong{0, 2, 1, 14, 2, 0, 0, 0, 0};
    const Case cases[] = {
        {"mono 224 kbit/s", monoTooFast}, {"stereo 56 kbit/s", stereoTooSlow}, {"emphasis 2", emphasis},
        {"rate index 3", rate},           {"bit-rate index 15", bitRate},      {"layer 0", layer},
        {"version 1", version},           {"free format", freeFormat},         {"no sync", sync},
        {"frame longer than the buffer", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4000 bytes are more than any of these headers could ask for, the 2880 of the overlong
        // case included, so a refusal cannot be put down to missing data.
        const std::vector<uint8_t> frame = SilentFrame(HeaderWord(c.fields), 4000);
        EXPECT_EQ(Decode(frame, frame.size()), kMP2DecoderInvalidHeader);
        EXPECT_EQ(pcm[0], 0x5555);
    }
    const std::vector<uint8_t> frame = SilentFrame(HeaderWord(HeaderFields{}), 1152);
    // With fewer than the four header bytes the answer is "too few bytes", not "invalid header":
    // the caller may simply not have the rest yet.
    EXPECT_EQ(Decode(frame, 1), kMP2DecoderTooFewBytes);
    EXPECT_EQ(Decode(frame, 3), kMP2DecoderTooFewBytes);
    EXPECT_EQ(pcm[0], 0x5555);
    // The record keeps its state: a valid frame afterwards decodes.
    EXPECT_EQ(Decode(frame, frame.size()), 1152);
}

// Frames whose data is all ones claim the largest allocations, big_values,
// part2_3_length and main_data_begin there are: every read runs past the data
// and must find zeros there, and every loop must stop at the end.
TEST_F(MPEGAudioFrameTest, DamagedFramesAreReadWithinTheirData)
{
    struct Case {
        const char* name;
        HeaderFields fields;
        int bytes;
    };
    // The lengths follow from the header as in the length test, for example 144 * 32000 / 44100 =
    // 104 for the smallest Layer II frame. Protection 0 announces a check word, which here is
    // filled with ones like the rest of the data.
    const Case cases[] = {
        {"Layer I, joint stereo", {3, 3, 1, 1, 2, 0, 1, 3, 0}, 48},
        {"Layer II, smallest frame", {3, 2, 1, 1, 0, 0, 3, 0, 0}, 104},
        {"Layer II, joint stereo with check word", {3, 2, 0, 4, 1, 0, 1, 3, 0}, 192},
        {"Layer III, smallest MPEG-1 frame", {3, 1, 1, 1, 2, 0, 1, 3, 0}, 144},
        {"Layer III, 8 kHz", {0, 1, 1, 1, 2, 0, 1, 3, 0}, 72},
        {"Layer III, 24 kHz mono with check word", {2, 1, 0, 1, 1, 0, 3, 0, 0}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = SilentFrame(HeaderWord(c.fields), static_cast<size_t>(c.bytes));
        // The four header bytes stay intact, so the frame is still accepted and its data really
        // gets parsed. Decoding it eight times in a row gives later Layer III frames earlier data
        // to reach back into through main_data_begin.
        std::fill(frame.begin() + 4, frame.end(), uint8_t{0xFF});
        // Followed by a frame of zeros: the damaged one must not disturb it.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Decode(frame, frame.size()), c.bytes);
        // Only the returned length is compared here, because overlap and synthesis history from
        // the damaged frames may still sound in this frame's PCM.
        const std::vector<uint8_t> quiet = SilentFrame(HeaderWord(c.fields), static_cast<size_t>(c.bytes));
        EXPECT_EQ(Decode(quiet, quiet.size()), c.bytes);
    }
}

// The table depends on the bit rate of one channel, so 192 kbit/s mono and 384 kbit/s stereo share
// table 0. Stereo at 64 kbit/s leaves 32 per channel and drops to the short tables, where the
// sample rate decides between 8 and 12 subbands.
TEST(MPEGAudioHeader, Layer2TableFollowsBitRatePerChannel)
{
    struct Case {
        const char* name;
        HeaderFields fields;
        uint32_t table;
        uint32_t limit;
    };
    const Case cases[] = {
        {"mono 48 kHz 192 kbit/s: B.2a", {3, 2, 1, 10, 1, 0, 3, 0, 0}, 0, 27},
        {"stereo 48 kHz 384 kbit/s: B.2a", {}, 0, 27},
        {"stereo 44.1 kHz 192 kbit/s: B.2b", {3, 2, 1, 10, 0, 0, 0, 0, 0}, 1, 30},
        {"stereo 48 kHz 64 kbit/s: B.2c", {3, 2, 1, 4, 1, 0, 0, 0, 0}, 2, 8},
        {"stereo 32 kHz 64 kbit/s: B.2d", {3, 2, 1, 4, 2, 0, 0, 0, 0}, 3, 12},
        {"lower rate 22.05 kHz", {2, 2, 1, 8, 0, 0, 0, 0, 0}, 4, 30},
        {"joint stereo bound beyond the B.2c limit", {3, 2, 1, 4, 1, 0, 1, 3, 0}, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MPEGAudioFrameHeader header;
        UInt32ToMPEGAudioFrameHeader(HeaderWord(c.fields), &header);
        MPEGAudioDecodedHeader decoded;
        ASSERT_EQ(DecodeAudioFrameHeader(&header, &decoded), 0);
        EXPECT_EQ(decoded.layer2Table, c.table);
        EXPECT_EQ(decoded.layer2SubbandLimit, c.limit);
        // Mode extension 3 alone would put the joint stereo bound at (3 + 1) * 4 = 16. In the last
        // case only 8 subbands are coded, so the bound has to be cut down to the limit.
        EXPECT_LE(decoded.bound, decoded.layer2SubbandLimit);
    }
}

// Version 0 quarters the MPEG-1 rates: 44100 / 4 = 11025. The fixed-point form keeps the whole
// hertz in the upper 16 bits, so 11025 (0x2B11) becomes 0x2B110000.
TEST(MPEGAudioHeader, SampleRateAsFixedPoint)
{
    HeaderFields fields;
    fields.version = 0;
    fields.sampleRateIndex = 0;
    fields.layer = 1;
    fields.bitRateIndex = 8;
    MPEGAudioFrameHeader header;
    UInt32ToMPEGAudioFrameHeader(HeaderWord(fields), &header);
    MPEGAudioDecodedHeader decoded;
    ASSERT_EQ(DecodeAudioFrameHeader(&header, &decoded), 0);
    EXPECT_EQ(decoded.sampleRate, 11025u);
    EXPECT_EQ(GetMPEGAudioHeaderSampleRate(&header, &decoded), 11025u << 16);
}

} // namespace
