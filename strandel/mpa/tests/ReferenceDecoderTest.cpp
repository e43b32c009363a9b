// Streams made by outside encoders at test time, decoded here and by mpg123
// (and ffmpeg), compared sample for sample.
#include "strandel/mpa/tests/MPEGAudioTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace mpatest;

// Tones with bursts of noise and clicks, different per channel, so encoders
// switch to short blocks and joint stereo has something to do.
std::vector<std::string> SourceInput(int rate, int channels)
{
    return {"-f", "lavfi", "-i",
            "aevalsrc=exprs='0.5*sin(2*PI*440*t)*lt(mod(t\\,0.25)\\,0.05)+0.2*sin(2*PI*"
            "1000*t)|0.3*sin(2*PI*660*t)+0.3*(random(0)-0.5)*lt(mod(t\\,0.3)\\,0.02)':s=" +
                std::to_string(rate) + ":d=0.7",
            "-ac", std::to_string(channels)};
}

struct EncodedCase {
    const char* name;
    const char* encoder;  // "twolame", "ffmpeg-mp2", "lame"
    int rate;
    int channels;
    const char* options;  // encoder options
};

const EncodedCase kCases[] = {
    {"Layer II joint stereo 32 kHz", "twolame", 32000, 2, "-b 192 -m j"},
    {"Layer II joint stereo 44.1 kHz", "twolame", 44100, 2, "-b 192 -m j"},
    {"Layer II joint stereo 48 kHz", "twolame", 48000, 2, "-b 384 -m j"},
    {"Layer II mono 32 kHz", "twolame", 32000, 1, "-b 48 -m m"},
    {"Layer II mono 44.1 kHz with padding", "twolame", 44100, 1, "-b 96 -m m -d"},
    {"Layer II mono 48 kHz", "twolame", 48000, 1, "-b 192 -m m"},
    {"Layer II dual channel with check words", "twolame", 48000, 2, "-b 256 -m d -p"},
    {"Layer II stereo, low-rate table", "twolame", 48000, 2, "-b 64 -m s"},
    {"Layer II lower rate 24 kHz", "twolame", 24000, 2, "-b 96 -m j"},
    {"Layer II from ffmpeg 48 kHz", "ffmpeg-mp2", 48000, 2, "-b:a 384k"},
    {"Layer II from ffmpeg 44.1 kHz", "ffmpeg-mp2", 44100, 2, "-b:a 128k"},
    {"Layer III 8 kHz", "lame", 8000, 2, "-b:a 24k"},
    {"Layer III 11.025 kHz", "lame", 11025, 2, "-b:a 32k"},
    {"Layer III 12 kHz mono", "lame", 12000, 1, "-b:a 24k"},
    {"Layer III 16 kHz", "lame", 16000, 2, "-b:a 48k"},
    {"Layer III 22.05 kHz", "lame", 22050, 2, "-b:a 64k"},
    {"Layer III 24 kHz mono", "lame", 24000, 1, "-b:a 32k"},
    {"Layer III 32 kHz", "lame", 32000, 2, "-b:a 96k"},
    {"Layer III 44.1 kHz joint stereo", "lame", 44100, 2, "-b:a 128k"},
    {"Layer III 48 kHz mono", "lame", 48000, 1, "-b:a 64k"},
    {"Layer III 48 kHz, plain stereo", "lame", 48000, 2, "-b:a 192k -joint_stereo 0"},
    {"Layer III 44.1 kHz high bit rate", "lame", 44100, 2, "-b:a 320k"},
};

// The tool runs that make the case's stream, one after the other.
std::vector<std::vector<std::string>> EncodeCommands(const EncodedCase& c, const TempFolder& folder,
                                                     const std::string& out)
{
    const std::string encoder = c.encoder;
    std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-y"};
    const std::vector<std::string> source = SourceInput(c.rate, c.channels);
    ffmpeg.insert(ffmpeg.end(), source.begin(), source.end());
    const std::vector<std::string> options = Words(c.options);
    if (encoder == "twolame") {
        const std::string wav = folder / "source.wav";
        ffmpeg.push_back(wav);
        std::vector<std::string> twolame = {"twolame", "--quiet"};
        twolame.insert(twolame.end(), options.begin(), options.end());
        twolame.insert(twolame.end(), {wav, out});
        return {ffmpeg, twolame};
    }
    const bool mp2 = encoder == "ffmpeg-mp2";
    ffmpeg.insert(ffmpeg.end(), {"-c:a", mp2 ? "mp2" : "libmp3lame"});
    ffmpeg.insert(ffmpeg.end(), options.begin(), options.end());
    // No tag frames: the decoder is handed audio frames only.
    ffmpeg.insert(ffmpeg.end(), {"-write_xing", "0", "-id3v2_version", "0", "-f", mp2 ? "mp2" : "mp3", out});
    return {ffmpeg};
}

class MPEGAudioReferenceDecode : public testing::TestWithParam<EncodedCase> {};

TEST_P(MPEGAudioReferenceDecode, MatchesMpg123AndFfmpegWithinTwoSteps)
{
    if (!ToolOnPath("mpg123") || !ToolOnPath("ffmpeg") || !ToolOnPath("twolame"))
        GTEST_SKIP() << "mpg123, ffmpeg or twolame missing";
    {
        const EncodedCase& c = GetParam();
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_TRUE(folder.valid());
        const std::string stream = folder / "stream.mpa";
        for (const std::vector<std::string>& command : EncodeCommands(c, folder, stream))
            ASSERT_EQ(RunTool(command).status, 0) << command.front();
        const std::string reference = folder / "mpg123.raw";
        ASSERT_EQ(RunTool({"mpg123", "-q", "--no-gapless", "-s", stream}, {.stdoutPath = reference}).status, 0);
        const std::string second = folder / "ffmpeg.raw";
        ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-i", stream, "-f", "s16le", second}).status, 0);

        const StreamDecode decoded = DecodeStream(ReadFileBytes(stream));
        EXPECT_EQ(decoded.rejected, 0);
        ASSERT_GT(decoded.frames, 10);
        const std::vector<int16_t> mpg123 = ReadPCM(reference);
        ASSERT_EQ(decoded.pcm.size(), mpg123.size());
        EXPECT_LE(MaxDifference(decoded.pcm, mpg123), 2);

        // ffmpeg's Layer III band table at 24 kHz differs from the standard's
        // (a boundary at 330 instead of 332), so there only mpg123 counts.
        if (std::string(c.encoder) == "lame" && c.rate == 24000)
            return;
        // ffmpeg may leave out the first Layer II frame and fade into the
        // next; the two outputs end together, so compare the tails, leaving
        // out the first two frames.
        const std::vector<int16_t> ffmpegPcm = ReadPCM(second);
        const size_t frame = decoded.pcm.size() / static_cast<size_t>(decoded.frames);
        ASSERT_LE(ffmpegPcm.size(), decoded.pcm.size());
        ASSERT_GE(ffmpegPcm.size(), decoded.pcm.size() - frame);
        const size_t tail = ffmpegPcm.size() - 2 * frame;
        const std::vector<int16_t> ours(decoded.pcm.end() - static_cast<std::ptrdiff_t>(tail), decoded.pcm.end());
        const std::vector<int16_t> ffmpeg(ffmpegPcm.end() - static_cast<std::ptrdiff_t>(tail), ffmpegPcm.end());
        EXPECT_LE(MaxDifference(ours, ffmpeg), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(EncodedStreams, MPEGAudioReferenceDecode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodedCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

} // namespace
