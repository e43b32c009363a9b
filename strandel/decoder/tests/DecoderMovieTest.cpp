// Whole streams decoded into movies, one per scene, judged by ffprobe,
// ffmpeg and mediainfo against what ffprobe and the parser say of the
// source.
#include "strandel/decoder/tests/DecoderTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

using torvel::testsupport::RunTool;
using tstest::ParsedStream;
using tstest::UnitRecord;

struct StreamCase {
    const char* base;
    const char* variant;
    const char* arguments;
    int width, height;
    int64_t frameTicks; // 90 kHz
    int timeScale;      // of the movie's video
    EOutputType videoOutput;
};

class DecoderMovieTest : public ::testing::TestWithParam<StreamCase> {};

// What the clip's movie must show: its pictures, and its audio from the
// first sample at or after its first picture (the decoder's rule).
struct ClipExpectation {
    int pictures = 0;
    int64_t earliestVideo = -1;
    int64_t audioStart = -1;
    int audioUnits = 0;
};

std::map<int, ClipExpectation> expectClips(const ParsedStream& parsed, int64_t frameTicks)
{
    std::map<int, ClipExpectation> clips;
    const std::vector<bool> shown = tstest::picturesShown(parsed.video);
    for (size_t i = 0; i < parsed.video.size(); ++i) {
        const UnitRecord& u = parsed.video[i];
        ClipExpectation& c = clips[u.clipNumber];
        if (!shown[i])
            continue;
        ++c.pictures;
        const int64_t dts = u.dts >= 0 ? u.dts : u.pts;
        // After a gap in an open group of pictures the B pictures before
        // the I picture are not shown: the clip starts with the I picture.
        const bool leadingBDropped = u.followsGap && !(u.closedGop && !u.brokenLink);
        if (c.earliestVideo < 0 && dts > 0)
            c.earliestVideo = leadingBDropped ? u.pts : std::min(dts + frameTicks, u.pts);
    }
    for (const UnitRecord& u : parsed.audio) {
        auto it = clips.find(u.clipNumber);
        if (it == clips.end() || (it->second.audioStart < 0 && u.pts < it->second.earliestVideo))
            continue;
        if (it->second.audioStart < 0)
            it->second.audioStart = u.pts - it->second.earliestVideo;
        ++it->second.audioUnits;
    }
    return clips;
}

TEST_P(DecoderMovieTest, StreamBecomesOneMoviePerScene)
{
    const StreamCase& c = GetParam();
    const std::string stream = c.variant ? tstest::fixtureVariant(c.base, c.variant, c.arguments)
                                         : tstest::fixtureStream(c.base);
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(stream, &parsed));
    const std::map<int, ClipExpectation> clips = expectClips(parsed, c.frameTicks);

    torvel::testsupport::TempFolder folder("decoder-movie");
    // The built-in display (a hidden OpenGL surface) shows the pictures
    // where the output type says so.
    const dectest::DecodeRun run = dectest::decodeToMovies(stream, folder.path(), c.videoOutput);
    EXPECT_EQ(run.startResult, kMP2DecStarted);
    EXPECT_EQ(run.finishResult, 0);
    EXPECT_EQ(run.lastProgress, 1.0);
    ASSERT_EQ(run.movies.size(), clips.size());

    for (const auto& [clip, expected] : clips) {
        SCOPED_TRACE("clip " + std::to_string(clip));
        const std::string movie = folder / ("clip-" + std::to_string(clip) + ".mov");
        const std::vector<dectest::ProbeStream> streams = dectest::probeStreams(movie);
        ASSERT_EQ(streams.size(), 2u);
        const dectest::ProbeStream& video = streams[0].codecType == "video" ? streams[0] : streams[1];
        const dectest::ProbeStream& audio = streams[0].codecType == "video" ? streams[1] : streams[0];
        EXPECT_EQ(video.codecTag, "twnc");
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        EXPECT_EQ(video.frames, expected.pictures);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_EQ(run.audioTrackStart.at(clip), expected.audioStart);

        // Both tracks start three pictures in (or where the sound starts)
        // and end together.
        const double frame = 1.0 / (c.timeScale / 100.0);
        const double videoLength = expected.pictures * frame;
        const double audioLength = expected.audioStart / 90000.0 + expected.audioUnits * 1152 / 48000.0;
        const double trim = std::max(3 * frame + 1 / 90000.0, expected.audioStart / 90000.0);
        EXPECT_NEAR(dectest::probeDuration(movie), std::min(videoLength, audioLength) - trim, frame);

        auto decoded = RunTool({"ffmpeg", "-v", "error", "-c:v", "mjpeg", "-i", movie, "-f", "null", "-"});
        EXPECT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.err, "");
        auto info = RunTool({"mediainfo", movie});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("twnc"), std::string::npos);
        EXPECT_NE(info.out.find("PCM"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderMovieTest,
    ::testing::Values(StreamCase{"1080i", nullptr, "", 1440, 1080, 3600, 2500, eOutputMovie},
                      StreamCase{"720p", nullptr, "", 1280, 720, 3003, 2997, eOutputDisplayAndMovie},
                      StreamCase{"1080i", "scene-break", "--registration TSHV --aux --record-break 30", 1440, 1080,
                                 3600, 2500, eOutputMovie}),
    [](const auto& info) {
        return std::string(info.param.base == std::string("720p") ? "p720" : "i1080") +
               (info.param.variant ? "scenes" : "plain");
    });

// A capture: the camcorder plays the tape with a scene break over the
// simulated bus, the decoder receives it live (cached in files meanwhile)
// and makes the same movies as from the file, but for the last picture,
// which a stopped capture may hold only in part. The cache is gone after.
TEST(DecoderLiveTest, CapturedTapeBecomesOneMoviePerScene)
{
    const std::string tape =
        tstest::fixtureVariant("1080i", "scene-break", "--registration TSHV --aux --record-break 30");
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(tape, &parsed));
    std::map<int, ClipExpectation> clips = expectClips(parsed, 3600);
    ASSERT_EQ(clips.size(), 2u);
    --clips.rbegin()->second.pictures;

    torvel::testsupport::TempFolder folder("decoder-live");
    torvel::testsupport::TempFolder cache("decoder-live-cache");
    const dectest::LiveRun run = dectest::decodeLiveToMovies(tape, folder.path(), cache.path());
    EXPECT_EQ(run.throwAwayWhileRunning, -1);
    EXPECT_EQ(run.stopResult, 0);
    EXPECT_EQ(run.startResult, kMP2DecStarted);
    EXPECT_EQ(run.finishResult, 0);
    EXPECT_EQ(run.lastProgress, 1.0);
    ASSERT_EQ(run.movies.size(), clips.size());
    for (const auto& [clip, expected] : clips) {
        SCOPED_TRACE("clip " + std::to_string(clip));
        const std::vector<dectest::ProbeStream> streams =
            dectest::probeStreams(folder / ("clip-" + std::to_string(clip) + ".mov"));
        ASSERT_EQ(streams.size(), 2u);
        const dectest::ProbeStream& video = streams[0].codecType == "video" ? streams[0] : streams[1];
        EXPECT_EQ(video.frames, expected.pictures);
        EXPECT_EQ(run.audioTrackStart.at(clip), expected.audioStart);
    }
    EXPECT_TRUE(cache.list().empty());
}

// A file that lost a byte mid-stream is still decoded to its end (sync
// found again, the picture hit kept with what of it decodes) and Start says
// the input was damaged, never plain success.
TEST(DecoderMovieDamageTest, DamagedFileReportsItsDamage)
{
    const std::string source = tstest::fixtureStream("1080i");
    std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(source);
    ASSERT_GT(bytes.size(), 188u * 1000);
    torvel::testsupport::TempFolder folder("decoder-damage");
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 188 / 2 * 188 + 100));
    const std::string damaged = folder / "damaged.ts";
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(damaged, bytes));
    const dectest::DecodeRun run = dectest::decodeToMovies(damaged, folder.path());
    EXPECT_EQ(run.startResult, kMP2DecInputDamaged);
    EXPECT_EQ(run.finishResult, 0);
    int pictures = 0;
    for (const std::string& movie : run.movies)
        for (const dectest::ProbeStream& s : dectest::probeStreams(movie))
            if (s.codecType == "video")
                pictures += static_cast<int>(s.frames);
    EXPECT_GE(pictures, 50 - 1);
    EXPECT_LE(pictures, 50);
}

} // namespace
