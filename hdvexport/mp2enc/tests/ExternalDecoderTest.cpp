// Streams from the entry points, checked by independent decoders, and their
// quality compared with the reference encoder's on the same input.

#include "hdvexport/mp2enc/MP2Encoder.h"
#include "hdvexport/mp2enc/tests/EncoderHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mp2enc::harness {
namespace {

bool DecodersPresent() { return ToolOnPath("sox") && ToolOnPath("ffmpeg") && ToolOnPath("mpg123"); }

struct StreamCase {
    const char* name;
    int32_t rate;
    int channels;
    int32_t kbps;
    uint32_t options;
};

class DecodedByOtherDecoders : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodedByOtherDecoders, WithoutErrorAndAtFullLength) {
    if (!DecodersPresent()) GTEST_SKIP() << "sox, ffmpeg or mpg123 missing";
    const StreamCase& c = GetParam();
    TempFolder folder("torvel-mp2enc");
    // A sweep in one channel and noise in the other exercise every subband.
    const std::vector<int16_t> pcm =
        MakeWithSox(folder, c.rate, c.channels,
                    c.channels == 2 ? std::vector<std::string>{"synth", "1.2", "sine", "40-15000", "pinknoise", "vol", "0.6"}
                                    : std::vector<std::string>{"synth", "1.2", "sine", "40-15000", "vol", "0.7"});
    const Encoded encoded = EncodeWithEntryPoints(pcm, c.rate, c.channels, c.kbps, c.options);
    ASSERT_EQ(encoded.initResult, 0);
    ASSERT_EQ(encoded.finalResult, 0);
    const size_t calls = pcm.size() / (1152u * size_t(c.channels));
    EXPECT_EQ(encoded.firstCallBytes, 0u);
    EXPECT_EQ(encoded.frames.size(), calls + 2);

    const std::string stream = folder / "stream.mp2";
    WriteFileBytes(stream, encoded.stream);

    const std::string fromFfmpeg = folder / "ffmpeg.raw";
    const ToolResult ffmpeg = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+bitstream+explode",
                                       "-i", stream, "-f", "s16le", "-y", fromFfmpeg});
    EXPECT_EQ(ffmpeg.status, 0);
    EXPECT_EQ(ffmpeg.err, "");
    // ffmpeg's demuxer skips a first frame whose mode differs from the
    // second's as junk; with joint stereo the mode is decided frame by frame.
    size_t ffmpegFrames = calls + 2;
    if (encoded.frames.size() >= 2 && (encoded.frames[0][3] >> 6) != (encoded.frames[1][3] >> 6)) --ffmpegFrames;
    EXPECT_EQ(ReadRaw(fromFfmpeg).size(), ffmpegFrames * 1152u * size_t(c.channels));

    const std::string fromMpg123 = folder / "mpg123.raw";
    const ToolResult mpg123 = RunTool({"mpg123", "-q", "-s", stream}, {.stdoutPath = fromMpg123});
    EXPECT_EQ(mpg123.status, 0);
    EXPECT_EQ(mpg123.err, "");
    const std::vector<int16_t> decoded = ReadRaw(fromMpg123);
    EXPECT_EQ(decoded.size(), (calls + 2) * 1152u * size_t(c.channels));
    // A broken allocation or quantiser shows as noise, not as a decode error.
    EXPECT_GT(SignalToNoiseDb(pcm, decoded, c.channels), 8.0);
}

constexpr uint32_t kCRC = kMP2OptionCRC;
INSTANTIATE_TEST_SUITE_P(
    RatesAndModes, DecodedByOtherDecoders,
    ::testing::Values(StreamCase{"hdv_48k_stereo_384_crc", 48000, 2, 384, kCRC},
                      StreamCase{"padded_44k_stereo_384_crc", 44100, 2, 384, kCRC},
                      StreamCase{"long_frames_32k_stereo_384_crc", 32000, 2, 384, kCRC},
                      StreamCase{"table_c_48k_stereo_96", 48000, 2, 96, 0},
                      StreamCase{"table_d_32k_mono_48_crc", 32000, 1, 48, kCRC},
                      StreamCase{"mono_44k_192", 44100, 1, 192, 0},
                      StreamCase{"lowest_48k_mono_32_crc", 48000, 1, 32, kCRC},
                      StreamCase{"joint_lowpass_44k_128_crc", 44100, 2, 128,
                                 kCRC | kMP2OptionJointStereo | kMP2OptionLowpass},
                      StreamCase{"joint_32k_64_crc", 32000, 2, 64, kCRC | kMP2OptionJointStereo},
                      StreamCase{"filters_marks_48k_192", 48000, 2, 192,
                                 kMP2OptionDCFilter | kMP2OptionLowpass | kMP2OptionOriginal | kMP2OptionRights}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The bit allocation follows the psychoacoustic model, not the waveform, so
// the SNR is reported beside twolame's for the record and only checked to be
// that of a working decode: a broken allocation, quantiser or frame layout
// leaves 0 dB or less. White noise has no mask to spare, so even twolame
// keeps only a few dB of it at these rates.
TEST(QualityAgainstReferenceEncoder, SnrAfterDecodingBesideTwolames) {
    if (!DecodersPresent() || !ToolOnPath("twolame")) GTEST_SKIP() << "sox, mpg123 or twolame missing";
    struct Signal {
        const char* name;
        double floorDb;
        std::vector<std::string> synthesis;
    };
    const Signal signals[] = {
        {"sine sweep", 10.0, {"synth", "3", "sine", "50-20000", "vol", "0.7"}},
        {"noise", 1.0, {"synth", "3", "whitenoise", "vol", "0.5"}},
        {"music-like", 10.0, {"synth", "3", "pluck", "C3", "pluck", "G3", "pluck", "E4", "pluck", "C5", "remix",
                              "1,3", "2,4", "vol", "0.8"}},
    };
    // Stereo with CRC protection; 48,000 Hz at 384 kbit/s is the HDV setting.
    struct Setting {
        int32_t rate;
        int32_t kbps;
    };
    const Setting settings[] = {{48000, 384}, {48000, 192}, {44100, 192}, {48000, 128}};
    TempFolder folder("torvel-mp2enc");
    for (const Setting& setting : settings) {
        for (const Signal& signal : signals) {
            SCOPED_TRACE(testing::Message() << signal.name << " at " << setting.rate << " Hz, " << setting.kbps
                                            << " kbit/s");
            const std::vector<int16_t> pcm = MakeWithSox(folder, setting.rate, 2, signal.synthesis);

            const Encoded ours = EncodeWithEntryPoints(pcm, setting.rate, 2, setting.kbps, kMP2OptionCRC);
            ASSERT_EQ(ours.finalResult, 0);
            WriteFileBytes(folder / "ours.mp2", ours.stream);
            ASSERT_EQ(RunTool({"mpg123", "-q", "-s", folder / "ours.mp2"}, {.stdoutPath = folder / "ours.raw"}).status,
                      0);

            WriteRaw(folder / "input.raw", pcm);
            const ToolResult twolame =
                RunTool({"twolame", "--quiet", "-r", "-s", std::to_string(setting.rate), "-N", "2", "-b",
                         std::to_string(setting.kbps), "-m", "s", "-p", "-d", folder / "input.raw", folder / "theirs.mp2"});
            ASSERT_EQ(twolame.status, 0) << twolame.err;
            ASSERT_EQ(RunTool({"mpg123", "-q", "-s", folder / "theirs.mp2"}, {.stdoutPath = folder / "theirs.raw"}).status,
                      0);

            const double ourSnr = SignalToNoiseDb(pcm, ReadRaw(folder / "ours.raw"), 2);
            const double theirSnr = SignalToNoiseDb(pcm, ReadRaw(folder / "theirs.raw"), 2);
            std::printf("SNR %-10s %5d Hz %3d kbit/s: ours %6.2f dB, twolame %6.2f dB\n", signal.name, setting.rate,
                        setting.kbps, ourSnr, theirSnr);
            EXPECT_GT(ourSnr, signal.floorDb);
        }
    }
}

}  // namespace
}  // namespace mp2enc::harness
