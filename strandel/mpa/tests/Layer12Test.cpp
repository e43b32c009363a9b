// Layers I and II: hand-made Layer I frames against mpg123, the joint-stereo
// bound, the synthesis tail after silence and the clamp of loud output.
#include "strandel/mpa/tests/MPEGAudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace mpatest;

// One frame's fields before packing. WriteLayer1Frame writes an allocation as a 4-bit field, and
// each of the 12 codes of that subband in allocation + 1 bits; allocation 0 means that neither
// scale factor nor codes are written. From subband bound upward both channels share the allocation
// and codes of channel 0, but each still has its own scale factor. The tests either fill it
// through RandomLayer1 or set single subbands by hand, then compare what MP2DecoderDecodeFrame
// makes of the packed bytes.
struct Layer1Content {
    uint32_t channels = 2;
    uint32_t bound = 32;
    uint8_t allocation[2][32] = {};
    uint8_t scaleFactor[2][32] = {};
    uint32_t code[12][2][32] = {};
};

// 48 kHz, 384 kbit/s: 384-byte frames. mode: 0 stereo, 1 joint, 3 mono.
std::vector<uint8_t> WriteLayer1Frame(const Layer1Content& c, uint32_t mode, uint32_t modeExtension)
{
    BitWriter w;
    w.Put(0x7FF, 11);
    w.Put(3, 2);   // MPEG-1
    w.Put(3, 2);   // Layer I
    w.Put(1, 1);   // no check word
    w.Put(12, 4);  // 384 kbit/s
    w.Put(1, 2);   // 48 kHz
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(mode, 2);
    w.Put(modeExtension, 2);
    w.Put(0, 4);
    // The three loops must keep this order: all allocations, all scale factors, then the samples
    // block by block. With bound 8 and two channels this one writes 8 * 2 + 24 = 40 allocation
    // fields, 160 bits.
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < (sb < c.bound ? c.channels : 1); ++ch)
            w.Put(c.allocation[ch][sb], 4);
    // Above the bound the inner loop still runs over both channels, while the test looks at the
    // allocation of channel 0, the only one transmitted there.
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            if (c.allocation[sb < c.bound ? ch : 0][sb] != 0)
                w.Put(c.scaleFactor[ch][sb], 6);
    for (uint32_t b = 0; b < 12; ++b)
        for (uint32_t sb = 0; sb < 32; ++sb)
            for (uint32_t ch = 0; ch < (sb < c.bound ? c.channels : 1); ++ch)
                if (c.allocation[ch][sb] != 0)
                    w.Put(c.code[b][ch][sb], c.allocation[ch][sb] + 1);
    // 12 * 384000 / 48000 is 96 slots of 4 bytes, hence 384. The check comes before the padding,
    // so content too large for the frame is reported.
    EXPECT_LE(w.Bits(), 384u * 8);
    w.PadTo(384);
    return w.Bytes();
}

// Fills subbands 0 to 11 only; the rest keep allocation 0 and cost just their allocation fields.
// The bound given here must match the one the mode and mode extension imply, since the decoder
// derives its own from the header.
Layer1Content RandomLayer1(std::mt19937& random, uint32_t channels, uint32_t bound)
{
    Layer1Content c;
    c.channels = channels;
    c.bound = bound;
    for (uint32_t sb = 0; sb < 12; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // In a shared subband channel 1 copies the allocation of channel 0, because the frame
            // carries one field for both. Values run from 0 to 4, so transmitted codes are 2 to 5
            // bits wide.
            const uint32_t a = sb < bound || ch == 0 ? random() % 5 : c.allocation[0][sb];
            c.allocation[ch][sb] = static_cast<uint8_t>(a);
            // Quiet enough that neither decoder clips.
            c.scaleFactor[ch][sb] = static_cast<uint8_t>(12 + random() % 40);
            // For a = 4 the modulus is 31 and the codes run from 0 to 30. For a = 0 it is 1, which
            // yields 0 and avoids a division by zero; that code is never written.
            for (uint32_t b = 0; b < 12; ++b)
                c.code[b][ch][sb] = random() % ((1u << (a + 1)) - 1);  // all ones is forbidden
        }
    }
    return c;
}

TEST(Layer1Decode, HandMadeFramesMatchMpg123)
{
    if (!ToolOnPath("mpg123"))
        GTEST_SKIP() << "mpg123 missing";
    struct Case {
        const char* name;
        uint32_t mode;
        uint32_t modeExtension;
        uint32_t channels;
        uint32_t bound;
    };
    // The bound column has to agree with the header: mode extension 1 means (1 + 1) * 4 = 8.
    // Without joint stereo all 32 subbands are coded separately.
    const Case cases[] = {
        {"stereo", 0, 0, 2, 32},
        {"joint stereo, bound 8", 1, 1, 2, 8},
        {"mono", 3, 0, 1, 32},
    };
    // A fixed seed gives the same frames on every run; the generator carries on from one case to
    // the next.
    std::mt19937 random(1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        for (int frame = 0; frame < 20; ++frame) {
            const std::vector<uint8_t> bytes =
                WriteLayer1Frame(RandomLayer1(random, c.channels, c.bound), c.mode, c.modeExtension);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        TempFolder folder;
        WriteFileBytes(folder / "layer1.mp1", stream);
        ASSERT_EQ(RunTool({"mpg123", "-q", "--no-gapless", "-s", folder / "layer1.mp1"}, {.stdoutPath = folder / "layer1.raw"})
                      .status,
                  0);
        const StreamDecode decoded = DecodeStream(stream);
        EXPECT_EQ(decoded.frames, 20);
        const std::vector<int16_t> reference = ReadPCM(folder / "layer1.raw");
        // The sizes must agree before samples are compared pairwise, so a dropped or extra frame
        // ends the test here.
        ASSERT_EQ(decoded.pcm.size(), reference.size());
        // Two decoders need not round alike, so a difference of up to 2 output steps is accepted.
        EXPECT_LE(MaxDifference(decoded.pcm, reference), 2);
    }
}

TEST(Layer1Decode, JointSubbandsShareTheSampleWithOwnScaleFactors)
{
    std::mt19937 random(99);
    Layer1Content c = RandomLayer1(random, 2, 8);
    for (uint32_t sb = 8; sb < 12; ++sb) {
        c.allocation[0][sb] = c.allocation[1][sb] = 3;
        c.scaleFactor[0][sb] = 10;
        c.scaleFactor[1][sb] = 13;  // one step of 2^(1/3) per index: a factor of 2
    }
    const std::vector<uint8_t> frame = WriteLayer1Frame(c, 1, 1);
    auto decoder = std::make_unique<MP2Decoder>();
    ASSERT_EQ(MP2DecoderInit(decoder.get()), 0);
    std::vector<short> pcm(2304);
    ASSERT_EQ(MP2DecoderDecodeFrame(frame.data(), static_cast<int>(frame.size()), pcm.data(), decoder.get()), 384);
    // Compares the dequantized subband samples left in frameInfo, before synthesis mixes the
    // subbands. Index 10 against 13 gives 2^((13 - 10) / 3) = 2, so the left sample is twice the
    // right one.
    for (uint32_t b = 0; b < 12; ++b)
        for (uint32_t sb = 8; sb < 12; ++sb)
            EXPECT_FLOAT_EQ(decoder->frameInfo.subbandSamples[0][b][sb], 2.0f * decoder->frameInfo.subbandSamples[1][b][sb]);
    MP2DecoderCleanup(decoder.get());
}

TEST(Layer1Decode, LoudOutputIsClampedAndSilenceFollowsTheFilterTail)
{
    Layer1Content loud;
    loud.channels = 1;
    loud.bound = 32;
    loud.allocation[0][0] = 14;
    loud.scaleFactor[0][0] = 0;  // 2.0
    // Blocks 0-2 and 6-8 get 32766, the largest 15-bit code that is not all ones, and blocks 3-5
    // and 9-11 get 0. This full-scale square wave drives the output to both limits.
    for (uint32_t b = 0; b < 12; ++b)
        loud.code[b][0][0] = (b / 3) % 2 ? 0 : (1u << 15) - 2;
    const std::vector<uint8_t> loudFrame = WriteLayer1Frame(loud, 3, 0);
    // Only channels and bound are given; the zero allocations leave a valid frame of header,
    // allocation fields and padding.
    const std::vector<uint8_t> silentFrame = WriteLayer1Frame(Layer1Content{1, 32}, 3, 0);

    auto decoder = std::make_unique<MP2Decoder>();
    ASSERT_EQ(MP2DecoderInit(decoder.get()), 0);
    std::vector<short> pcm(2304);
    ASSERT_EQ(MP2DecoderDecodeFrame(loudFrame.data(), 384, pcm.data(), decoder.get()), 384);
    // A mono frame yields 12 * 32 = 384 samples, so the rest of the 2304-sample buffer stays out
    // of the search.
    const auto [low, high] = std::minmax_element(pcm.begin(), pcm.begin() + 384);
    EXPECT_EQ(*high, 32767);
    EXPECT_EQ(*low, -32767);  // -1.0 becomes -32767.5, truncated toward zero

    // The 512-tap window holds the loud blocks for 15 blocks of 32 samples:
    // all of the next frame and 3 blocks of the one after...
    ASSERT_EQ(MP2DecoderDecodeFrame(silentFrame.data(), 384, pcm.data(), decoder.get()), 384);
    // Samples 352 to 383 are block 11, the last of the first silent frame. The same decoder must
    // take the frames in this order, as the tail lives in its synthesis state.
    EXPECT_TRUE(std::any_of(pcm.begin() + 352, pcm.begin() + 384, [](short s) { return s != 0; }));
    ASSERT_EQ(MP2DecoderDecodeFrame(silentFrame.data(), 384, pcm.data(), decoder.get()), 384);
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.begin() + 32, [](short s) { return s != 0; }));
    // ...and nothing after them.
    EXPECT_TRUE(std::all_of(pcm.begin() + 3 * 32, pcm.begin() + 384, [](short s) { return s == 0; }));
    ASSERT_EQ(MP2DecoderDecodeFrame(silentFrame.data(), 384, pcm.data(), decoder.get()), 384);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + 384, [](short s) { return s == 0; }));
    MP2DecoderCleanup(decoder.get());
}

TEST(Layer2Decode, JointSubbandsOfAnEncodedStreamShareTheirSamples)
{
    if (!ToolOnPath("twolame") || !ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "twolame or ffmpeg missing";
    TempFolder folder;
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "aevalsrc=exprs='0.4*sin(2*PI*300*t)+0.1*sin(2*PI*9000*t)|"
                       "0.3*sin(2*PI*500*t)+0.2*sin(2*PI*12000*t)':s=48000:d=0.3",
                       folder / "in.wav"})
                  .status,
              0);
    // Joint stereo at a low bit rate is requested so that the encoder has reason to share
    // subbands; the two channels carry different tones.
    ASSERT_EQ(RunTool({"twolame", "--quiet", "-b", "128", "-m", "j", folder / "in.wav", folder / "joint.mp2"}).status,
              0);
    const std::vector<uint8_t> stream = ReadFileBytes(folder / "joint.mp2");
    auto decoder = std::make_unique<MP2Decoder>();
    ASSERT_EQ(MP2DecoderInit(decoder.get()), 0);
    std::vector<short> pcm(2304);
    size_t offset = 0;
    int jointFrames = 0;
    while (offset + 4 <= stream.size()) {
        const int used = MP2DecoderDecodeFrame(stream.data() + offset, static_cast<int>(stream.size() - offset),
                                               pcm.data(), decoder.get());
        // A result of 0 or less would leave offset unchanged and the loop without an end, so it
        // stops the test.
        ASSERT_GT(used, 0);
        offset += static_cast<size_t>(used);
        const MPEGAudioFrameInfo& info = decoder->frameInfo;
        // The mode is read per frame, since a stream may mix joint and plain stereo frames.
        if (info.header.mode != 1)
            continue;
        ++jointFrames;
        for (uint32_t sb = info.decoded.bound; sb < info.decoded.layer2SubbandLimit; ++sb) {
            // Shared subbands have one allocation, so channel 0 answers for both.
            if (info.allocation[0][sb] == 0)
                continue;
            for (uint32_t b = 0; b < 36; ++b) {
                // The 36 blocks fall into three parts of 12, each with its own scale factor: block
                // 25 belongs to part 2.
                const uint32_t part = b / 12;
                const float left = info.subbandSamples[0][b][sb];
                const float right = info.subbandSamples[1][b][sb];
                // Three index steps halve the scale, so left index 6 and right index 9 give a
                // ratio of 2^((9 - 6) / 3) = 2.
                const float ratio = std::exp2((static_cast<float>(info.scaleFactorIndex[1][sb][part]) -
                                               static_cast<float>(info.scaleFactorIndex[0][sb][part])) / 3.0f);
                EXPECT_NEAR(left, right * ratio, 1e-4f + std::fabs(left) * 1e-4f)
                    << "subband " << sb;
            }
        }
    }
    // Without a single joint frame the comparisons above would never run and the test would pass
    // emptily.
    EXPECT_GT(jointFrames, 0);
    MP2DecoderCleanup(decoder.get());
}

} // namespace
