// Streams multiplexed here from elementary streams that ffmpeg makes at test
// time are read back by independent tools (ffprobe, ffmpeg, tstools, a PSI
// decoder) and by our own buffer-model checker.

#include "hdvexport/mux/tests/ElementaryStreamFeeder.h"
#include "hdvexport/mux/tests/TStdChecker.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace torvel::mux::testing {
namespace {

using torvel::testsupport::TempFolder;

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Joining the two outputs lets the tests find a tool's complaints in one string, and print them
// when a check fails.
CommandResult run(const std::vector<std::string>& argv) {
    const auto r = torvel::testsupport::RunTool(argv, {.errorsToOutput = true});
    return {r.status, r.out};
}

constexpr int kVideoFrames = 90;  // three seconds at 29.97 Hz, six groups of 15

class MuxedStreams : public ::testing::TestWithParam<Layout> {
protected:
    // Runs once for the suite, so the four layouts are built from the same two elementary streams
    // and differ only in the multiplexing.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempFolder>("torvel-mux");
        // Main profile at High-1440 level, as HDV 1080i, so that the
        // transport buffers drain at its Rx.
        const auto video = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=640x360:rate=30000/1001", "-frames:v", std::to_string(kVideoFrames),
                                "-c:v", "mpeg2video", "-profile:v", "4", "-level:v", "6", "-b:v", "4M", "-minrate", "4M",
                                "-maxrate", "4M", "-bufsize", "1835008", "-g", "15", "-bf", "2", "-f", "mpeg2video",
                                *dir_ / "video.m2v"});
        ASSERT_EQ(video.status, 0) << video.output;
        // The sound lasts 3.2 s, about 133 frames of 24 ms, while 90 pictures last 3.003 s, so
        // audio does not run out before video.
        const auto audio = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", "3.2", "-c:a", "mp2", "-b:a",
                                "384k", "-f", "mp2", *dir_ / "audio.mp2"});
        ASSERT_EQ(audio.status, 0) << audio.output;
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static inline std::unique_ptr<TempFolder> dir_;
};

bool isTransport(Layout l) { return l != Layout::SystemStream; }

// Used for the output file and for the test name. GoogleTest takes only letters, digits and
// underscores in the latter, and each name must be unique.
std::string nameOf(Layout l) {
    switch (l) {
        case Layout::Transport1: return "mode1";
        case Layout::Transport3: return "mode3";
        case Layout::Transport4: return "mode4";
        case Layout::SystemStream: return "mpeg1";
    }
    return "?";
}

// Multiplexes one layout, writes it to disk and hands it to the outside tools. The system stream
// ends with a check of its pack grid and end code; the transport layouts go on to the table,
// buffer and pack checks.
TEST_P(MuxedStreams, IndependentToolsReadTheStream) {
    const Layout layout = GetParam();
    const auto video = readWholeFile(*dir_ / "video.m2v");
    const auto audio = readWholeFile(*dir_ / "audio.mp2");
    const FeedResult fed = feedMultiplexer(layout, video, audio);
    ASSERT_FALSE(fed.stream.empty());
    EXPECT_GT(fed.audioFramesFed, 90);
    const std::string out = *dir_ / (nameOf(layout) + (isTransport(layout) ? ".ts" : ".mpg"));
    torvel::testsupport::WriteFileBytes(out, fed.stream);

    // ffprobe finds both streams without complaint and counts every frame.
    const auto probe = run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=id,codec_name,nb_read_frames", "-of", "compact=p=0:nk=1", out});
    EXPECT_EQ(probe.status, 0) << probe.output;
    // ffprobe shows the PID as the id in a transport stream, but the start code, 0x1e0 or 0x1c0,
    // in a system stream. The searched text is codec, id and frame count, so a lost frame breaks
    // the match.
    const std::string videoId = layout == Layout::Transport4 ? "0x810|" : isTransport(layout) ? "0x1000|" : "0x1e0|";
    const std::string audioId = layout == Layout::Transport4 ? "0x814|" : isTransport(layout) ? "0x1002|" : "0x1c0|";
    EXPECT_NE(probe.output.find("mpeg2video|" + videoId + std::to_string(kVideoFrames)), std::string::npos)
        << probe.output;
    EXPECT_NE(probe.output.find("mp2|" + audioId + std::to_string(fed.audioFramesFed)), std::string::npos)
        << probe.output;
    // Leaving off the first letter matches both "Error" and "error".
    EXPECT_EQ(probe.output.find("rror"), std::string::npos) << probe.output;

    // ffmpeg decodes both streams to the end without errors.
    const auto decode = run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0) << decode.output;
    // ffmpeg can exit with 0 after decoding errors. At this log level it prints nothing else, so
    // the output has to be empty as well.
    EXPECT_TRUE(decode.output.empty()) << decode.output;

    if (!isTransport(layout)) {
        ASSERT_EQ((fed.stream.size() - 4) % 2324, 0u);
        // The bound stops before the 4-byte end code: with two packs the size is 4652, and at =
        // 4648 no longer enters the loop.
        for (size_t at = 0; at + 4 < fed.stream.size(); at += 2324) {
            ASSERT_EQ(fed.stream[at + 3], 0xBA) << at;
            ASSERT_EQ(fed.stream[at + 15], 0xBB) << at;
        }
        const uint8_t* end = fed.stream.data() + fed.stream.size() - 4;
        EXPECT_EQ(end[0] << 24 | end[1] << 16 | end[2] << 8 | end[3], 0x000001B9);
        return;
    }

    const auto info = run({"tsinfo", "-m", "100000", out});
    EXPECT_EQ(info.status, 0) << info.output;
    const auto report = run({"tsreport", "-b", out});
    EXPECT_EQ(report.status, 0) << report.output;
    // The stream's closing video and audio packets start a unit with a single
    // zero byte and no PES header; tsreport names them, and nothing else.
    const size_t closingFrom = fed.stream.size() - 3 * 188;
    for (size_t at = report.output.find("Error"); at != std::string::npos; at = report.output.find("Error", at + 1)) {
        // The number after "packet at " is compared as a byte offset into the file. The 10 added
        // below is the length of that text, and stoull stops at the first character that is not a
        // digit.
        const size_t number = report.output.find("packet at ", at);
        ASSERT_NE(number, std::string::npos) << report.output;
        EXPECT_GE(std::stoull(report.output.substr(number + 10)), closingFrom) << report.output;
    }

    const char* psiTool = std::getenv("TORVEL_PSI_CHECK");
    // The variable holds the path of the PSI decoder program. Without it the test fails instead of
    // skipping the check.
    ASSERT_NE(psiTool, nullptr);
    const auto psi = run({psiTool, out});
    EXPECT_EQ(psi.status, 0) << psi.output;
    // The decoder program exits with 0 even after a CRC mismatch, as long as both tables were
    // seen, so its printed errors are searched too.
    EXPECT_EQ(psi.output.find("error"), std::string::npos) << psi.output;
    std::string expected;
    if (layout == Layout::Transport4) {
        expected = "PAT ts_id 1\nprogram 0 pid 0x001f\nprogram 100 pid 0x0081\nPMT program 100 pcr_pid 0x0134\n"
                   "es type 0x02 pid 0x0810\nes type 0x03 pid 0x0814\nes type 0xa0 pid 0x0815\n"
                   "es type 0xa1 pid 0x0811\n";
    } else if (layout == Layout::Transport3) {
        // Differs from the last case only by the program 0 entry, which names the network PID.
        expected = "PAT ts_id 1\nprogram 0 pid 0x001f\nprogram 1 pid 0x006e\nPMT program 1 pcr_pid 0x0fff\n"
                   "es type 0x02 pid 0x1000\nes type 0x03 pid 0x1002\n";
    } else {
        expected = "PAT ts_id 1\nprogram 1 pid 0x006e\nPMT program 1 pcr_pid 0x0fff\n"
                   "es type 0x02 pid 0x1000\nes type 0x03 pid 0x1002\n";
    }
    EXPECT_EQ(psi.output, expected);

    const bool sony = layout == Layout::Transport4;
    // Each entry gives a PID, the drain rate of its transport buffer in bits a second, and its
    // decoder buffer in bytes. For video that is 1.2 x 60 Mbit/s = 72 Mbit/s, and 1835008 / 8 =
    // 229376 bytes, the -bufsize given to the encoder.
    const TStdReport t = checkTStd(fed.stream.data(), fed.stream.size(), sony ? 0x0134 : 0x0FFF,
                                   {{sony ? 0x0810 : 0x1000, 1.2 * 60000000, 1835008 / 8},
                                    {sony ? 0x0814 : 0x1002, 2000000, 3584}});
    for (const auto& p : t.problems) ADD_FAILURE() << p;
    // Stops the test here if a stream is missing, since the lines below index both.
    ASSERT_EQ(t.streams.size(), 2u);
    EXPECT_EQ(t.streams[0].accessUnits, kVideoFrames);
    EXPECT_EQ(t.streams[1].accessUnits, fed.audioFramesFed);

    // The checker is not blind: a smaller decoder buffer or a slower
    // transport-buffer drain than the stream was made for is caught.
    const int32_t videoPid = sony ? 0x0810 : 0x1000;
    const int32_t pcrPid = sony ? 0x0134 : 0x0FFF;
    // The stream's own peak makes the limits tight: one byte less has to overflow. In the second
    // call the buffer is large enough, but a 1 Mbit/s drain cannot keep up with 4 Mbit/s video.
    const int64_t used = t.streams[0].maxDecoderBuffer;
    EXPECT_FALSE(checkTStd(fed.stream.data(), fed.stream.size(), pcrPid, {{videoPid, 72e6, used - 1}}).ok());
    EXPECT_FALSE(checkTStd(fed.stream.data(), fed.stream.size(), pcrPid, {{videoPid, 1e6, used}}).ok());

    if (sony) {
        // One video pack per I and P picture, audio packs beside them, each
        // a whole private_stream_2 PES in one packet.
        int videoPacks = 0, audioPacks = 0;
        for (size_t at = 0; at < fed.stream.size(); at += 188) {
            const uint8_t* p = fed.stream.data() + at;
            const int pid = (p[1] & 0x1F) << 8 | p[2];
            if (pid != 0x0811 && pid != 0x0815) continue;
            // Skips the 4-byte packet header, the length byte and the adaptation field. That field
            // pads the packet so that the PES ends with it: 188 - 123 = 65 bytes for a video pack
            // (6 + 59) and 188 - 165 = 23 for an audio pack (6 + 17).
            const uint8_t* pes = p + 5 + p[4];
            EXPECT_EQ(pes - p, pid == 0x0811 ? 123 : 165);
            EXPECT_EQ(pes[3], 0xBF);
            // This PES type has no flag bytes, so byte 6 is already the first payload byte.
            EXPECT_EQ(pes[6], pid == 0x0811 ? 0x44 : 0x40);
            (pid == 0x0811 ? videoPacks : audioPacks) += 1;
        }
        int referencePictures = 0;
        for (const auto& g : splitVideoGroups(video)) {
            for (size_t i = 0; i + 1 < g.types.size(); ++i) referencePictures += g.types[i] == 1 || g.types[i] == 2;
        }
        EXPECT_EQ(videoPacks, referencePictures);
        EXPECT_GT(audioPacks, 0);
        // Audio packs need not match the reference pictures one for one; there may be fewer, but
        // not more.
        EXPECT_LE(audioPacks, referencePictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MuxedStreams,
                         ::testing::Values(Layout::Transport1, Layout::Transport3, Layout::Transport4,
                                           Layout::SystemStream),
                         [](const ::testing::TestParamInfo<Layout>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace torvel::mux::testing
