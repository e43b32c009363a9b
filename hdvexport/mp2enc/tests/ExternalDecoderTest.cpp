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

// Our SNR after mpg123 decoding beside twolame's with psychoacoustic model 2
// (the family ours belongs to) and with its default model, on the same input.
struct Qualities {
    double ours = 0, twolameModel2 = 0, twolameDefault = 0;
};

Qualities MeasureQualities(const TempFolder& folder, std::vector<int16_t> pcm, int32_t rate, int channels,
                           int32_t kbps) {
    // Whole frames only: the entry points take whole calls, and a tail that
    // only twolame coded would count as our noise.
    pcm.resize(pcm.size() / (1152u * size_t(channels)) * 1152u * size_t(channels));
    auto decodedSnr = [&](const std::string& stream) {
        const std::string raw = folder / "decoded.raw";
        EXPECT_EQ(RunTool({"mpg123", "-q", "-s", stream}, {.stdoutPath = raw}).status, 0);
        return SignalToNoiseDb(pcm, ReadRaw(raw), channels);
    };
    Qualities q;
    const Encoded ours = EncodeWithEntryPoints(pcm, rate, channels, kbps, kMP2OptionCRC);
    EXPECT_EQ(ours.finalResult, 0);
    WriteFileBytes(folder / "ours.mp2", ours.stream);
    q.ours = decodedSnr(folder / "ours.mp2");
    WriteRaw(folder / "input.raw", pcm);
    for (const bool model2 : {true, false}) {
        std::vector<std::string> argv = {"twolame", "--quiet", "-r", "-s", std::to_string(rate), "-N",
                                         std::to_string(channels), "-b", std::to_string(kbps), "-m",
                                         channels == 2 ? "s" : "m", "-p"};
        if (model2) argv.insert(argv.end(), {"-P", "2"});
        argv.insert(argv.end(), {folder / "input.raw", folder / "theirs.mp2"});
        const ToolResult twolame = RunTool(argv);
        EXPECT_EQ(twolame.status, 0) << twolame.err;
        (model2 ? q.twolameModel2 : q.twolameDefault) = decodedSnr(folder / "theirs.mp2");
    }
    return q;
}

void PrintQualities(const char* signal, int32_t rate, int channels, int32_t kbps, const Qualities& q) {
    std::printf("SNR %-11s %5d Hz %s %3d kbit/s: ours %6.2f dB, twolame -P 2 %6.2f dB, twolame %6.2f dB\n", signal,
                rate, channels == 2 ? "stereo" : "mono  ", kbps, q.ours, q.twolameModel2, q.twolameDefault);
}

bool QualityToolsPresent() { return DecodersPresent() && ToolOnPath("twolame"); }

// A music-like signal at every sampling rate, mono and stereo, at the rates
// where the upper subbands used to be coded as if at their mask: no setting
// may fall more than 8 dB below twolame with the same model.
TEST(QualityAgainstReferenceEncoder, MusicLikeSignalWithinEightDbOfTwolamesModel2) {
    if (!QualityToolsPresent()) GTEST_SKIP() << "sox, mpg123 or twolame missing";
    TempFolder folder("torvel-mp2enc");
    for (const int32_t rate : {32000, 44100, 48000}) {
        for (const int channels : {1, 2}) {
            // Four plucked strings, two to a channel or all four in one.
            std::vector<std::string> synthesis = {"synth", "1.5", "pluck", "C3", "pluck", "G3",
                                                  "pluck", "E4", "pluck", "C5", "remix"};
            if (channels == 2) {
                synthesis.insert(synthesis.end(), {"1,3", "2,4"});
            } else {
                synthesis.push_back("1-4");
            }
            synthesis.insert(synthesis.end(), {"vol", "0.8"});
            const std::vector<int16_t> pcm = MakeWithSox(folder, rate, channels, synthesis);
            for (const int32_t kbps : {160, 192, 384}) {
                if (channels == 1 && kbps > 192) continue;  // no such Layer II stream
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, " << kbps << " kbit/s");
                const Qualities q = MeasureQualities(folder, pcm, rate, channels, kbps);
                PrintQualities("music-like", rate, channels, kbps, q);
                EXPECT_GE(q.ours, q.twolameModel2 - 8.0);
            }
        }
    }
}

// The HDV setting (48,000 Hz stereo, 384 kbit/s): a steady tone and a sweep
// over the whole band keep the noise far under the signal; white noise has
// no mask to spare and is only reported.
TEST(QualityAgainstReferenceEncoder, TonesAndSweepAtTheHdvSetting) {
    if (!QualityToolsPresent()) GTEST_SKIP() << "sox, mpg123 or twolame missing";
    struct Signal {
        const char* name;
        double floorDb;
        std::vector<std::string> synthesis;
    };
    const Signal signals[] = {
        {"4.4 kHz", 60.0, {"synth", "2", "sine", "4400", "vol", "0.5"}},
        {"sine sweep", 35.0, {"synth", "3", "sine", "50-20000", "vol", "0.7"}},
        {"noise", -100.0, {"synth", "2", "whitenoise", "vol", "0.5"}},
    };
    TempFolder folder("torvel-mp2enc");
    for (const Signal& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::vector<int16_t> pcm = MakeWithSox(folder, 48000, 2, signal.synthesis);
        const Qualities q = MeasureQualities(folder, pcm, 48000, 2, 384);
        PrintQualities(signal.name, 48000, 2, 384, q);
        EXPECT_GE(q.ours, signal.floorDb);
    }
}

}  // namespace
}  // namespace mp2enc::harness
