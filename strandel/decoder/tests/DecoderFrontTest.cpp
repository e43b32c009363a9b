// The decoder front against its edge cases: pictures reach the output in
// display order, a slow display holds the decoder after five pictures,
// Quickvane must be there, streams without video or with sound past the
// last picture end cleanly, and the will-write call-back decides.
#include "platform/loom/foundation/LMBundle.h"
#include "platform/quickvane/Quickvane.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/decoder/tests/DecoderTestSupport.h"
#include "strandel/display/ogl_display.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/output/MP2Dec_Output.h"
#include "strandel/ts/AccessUnit.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// A small stream made for the test: SD, interlaced, with the given
// ffmpeg options for the video (and audio unless "-an").
std::string makeStream(const TempFolder& folder, const std::string& name, const std::vector<std::string>& options)
{
    const std::string path = folder / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=720x480:rate=25", "-f", "lavfi", "-i",
                                     "sine=frequency=500:sample_rate=48000"};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::vector<std::string> tail = {"-c:v", "mpeg2video", "-q:v", "4", "-flags", "+ilme+ildct", "-top", "1",
                                           "-c:a", "mp2", "-b:a", "256k", "-ac", "2", "-f", "mpegts", path};
    argv.insert(argv.end(), tail.begin(), tail.end());
    auto made = RunTool(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

// The luma of each picture ffmpeg decodes from the stream, in display order.
std::vector<std::vector<uint8_t>> ffmpegLuma(const TempFolder& folder, const std::string& stream, int width, int height)
{
    const std::string raw = folder / "luma.yuv";
    auto decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-i", stream, "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
                            "yuv420p", raw});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    const std::vector<uint8_t> planes = ReadFileBytes(raw);
    const size_t luma = static_cast<size_t>(width) * height, frame = luma * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + frame <= planes.size(); at += frame)
        pictures.emplace_back(planes.begin() + static_cast<std::ptrdiff_t>(at),
                              planes.begin() + static_cast<std::ptrdiff_t>(at + luma));
    return pictures;
}

// What the display is handed, through the client's call-backs.
struct DisplayRecord {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> luma;
    int drawn = 0;
    bool hold = false; // the first picture waits until released
    int initCalls = 0;
    int endCalls = 0;

    static void Init(int, int, int, int, int, void**, int, void* client)
    {
        auto* r = static_cast<DisplayRecord*>(client);
        std::lock_guard guard(r->lock);
        ++r->initCalls;
    }
    static void Draw(void* pixels, int width, int height, int rowBytes, int, void* client)
    {
        auto* r = static_cast<DisplayRecord*>(client);
        std::unique_lock guard(r->lock);
        std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                luma[static_cast<size_t>(y) * width + x] = bytes[static_cast<size_t>(y) * rowBytes + x * 2 + 1];
        r->luma.push_back(std::move(luma));
        ++r->drawn;
        r->changed.notify_all();
        r->changed.wait(guard, [&] { return !r->hold; });
    }
    static int End(int, void* client)
    {
        auto* r = static_cast<DisplayRecord*>(client);
        std::lock_guard guard(r->lock);
        ++r->endCalls;
        return 7;
    }
};

struct ProgressCount {
    std::atomic<int> calls{0};
    std::atomic<int> afterEnd{0};
    static void Call(double, void* refcon) { ++static_cast<ProgressCount*>(refcon)->calls; }
};

struct OrderCase {
    const char* name;
    std::vector<std::string> options;
};

class DecoderOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Pictures are decoded in stream order (I(2) B(0) B(1) P(5) B(3) B(4) ...)
// and reach the display in display order (B(0) B(1) I(2) B(3) B(4) P(5)),
// the last reference picture at the end: the pictures shown are ffmpeg's
// own decode, in its order, byte for byte.
TEST_P(DecoderOrderTest, PicturesReachTheDisplayInDisplayOrder)
{
    TempFolder folder("decoder-order");
    std::vector<std::string> options = GetParam().options;
    options.insert(options.end(), {"-t", "0.6", "-an"});
    const std::string stream = makeStream(folder, "order.ts", options);
    const auto expected = ffmpegLuma(folder, stream, 720, 480);
    ASSERT_EQ(expected.size(), 15u);
    DisplayRecord record;
    setOGLCallbacks(DisplayRecord::Init, DisplayRecord::Draw, DisplayRecord::End, nullptr, &record);
    {
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputDisplay, eOutputDisplay, 0, stream.c_str(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(decoder.Start(), kMP2DecStarted);
    }
    setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(record.initCalls, 1);
    EXPECT_EQ(record.endCalls, 1);
    ASSERT_EQ(record.luma.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(record.luma[i] == expected[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, DecoderOrderTest,
    ::testing::Values(OrderCase{"IBBP", {"-g", "12", "-bf", "2"}}, OrderCase{"IntraOnly", {"-g", "1", "-bf", "0"}},
                      OrderCase{"IPPP", {"-g", "12", "-bf", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the display holding its first picture, the decoder runs out of
// picture buffers and waits: five pictures in flight, no more taken, until
// the display lets go; then everything goes through.
TEST(DecoderFrontTest, SlowDisplayHoldsTheDecoderAfterFivePictures)
{
    TempFolder folder("decoder-slow");
    const std::string stream = makeStream(folder, "slow.ts", {"-t", "1", "-an", "-g", "12", "-bf", "2"});
    DisplayRecord record;
    record.hold = true;
    setOGLCallbacks(DisplayRecord::Init, DisplayRecord::Draw, DisplayRecord::End, nullptr, &record);
    ProgressCount progress;
    MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputDisplay, eOutputDisplay, 0, stream.c_str(), nullptr, nullptr,
                                     ProgressCount::Call, &progress, nullptr, nullptr, nullptr);
    auto started = std::async(std::launch::async, [&] { return decoder.Start(); });
    {
        std::unique_lock guard(record.lock);
        ASSERT_TRUE(record.changed.wait_for(guard, std::chrono::seconds(60), [&] { return record.drawn == 1; }));
    }
    // Let the decoder run into the wall, then watch it stand still.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int taken = progress.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(progress.calls.load(), taken);
    // One picture shown, one waiting for the display, the references and
    // the picture asking for a buffer: the decoder has taken at most seven
    // access units.
    std::printf("access units taken while the display holds its first picture: %d\n", taken);
    EXPECT_LE(taken, 7);
    EXPECT_GE(taken, 3);
    {
        std::lock_guard guard(record.lock);
        record.hold = false;
    }
    record.changed.notify_all();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(started.get(), kMP2DecStarted);
    setOGLCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(record.drawn, 25);
}

// Without the framework bundle, or with one that is too old, has no code
// or lacks an entry point, Start starts nothing and says which.
TEST(DecoderFrontTest, StartNeedsQuickvane)
{
    if (LMBundle::bundleWithIdentifier(kQuickvaneBundleIdentifier))
        GTEST_SKIP() << "the framework was loaded earlier in this process";
    TempFolder folder("decoder-quickvane");
    const std::string stream = makeStream(folder, "any.ts", {"-t", "0.2"});
    auto plist = [](const std::string& version, const std::string& executable) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>LCBundleShortVersionString</key><string>" + version + "</string>\n"
               "<key>LCBundleExecutable</key><string>" + executable + "</string>\n</dict>\n</plist>\n";
    };
    struct Case {
        const char* name;
        const char* version;
        const char* executable;
        int result;
    } const cases[] = {
        {"missing", nullptr, nullptr, kMP2DecQuickvaneMissing},
        {"old", "1.9", "Quickvane", kMP2DecQuickvaneTooOld},
        {"no version", "", "Quickvane", kMP2DecQuickvaneTooOld},
        {"no code", "2.2", "Quickvane", kMP2DecQuickvaneNotLoadable},
        {"no entry points", "2.2", "libz.so.1", kMP2DecQuickvaneEntryMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frameworks = folder / (std::string("frameworks-") + std::to_string(&c - cases));
        std::filesystem::create_directories(frameworks);
        if (c.version) {
            const std::string bundle = frameworks + "/Quickvane.framework";
            std::filesystem::create_directories(bundle);
            torvel::testsupport::WriteFileText(bundle + "/Info.plist", plist(c.version, c.executable));
            if (std::string(c.executable) == "libz.so.1")
                std::filesystem::create_symlink("/lib/x86_64-linux-gnu/libz.so.1", bundle + "/libz.so.1");
        }
        ::setenv("TORVEL_PRIVATE_FRAMEWORKS", frameworks.c_str(), 1);
        ProgressCount progress;
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, stream.c_str(),
                                         (folder / "never.mov").c_str(), nullptr, ProgressCount::Call, &progress,
                                         nullptr, nullptr, nullptr);
        EXPECT_EQ(decoder.Start(), c.result);
        EXPECT_EQ(progress.calls.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(folder / "never.mov"));
    }
    ::unsetenv("TORVEL_PRIVATE_FRAMEWORKS");
}

// A stream without pictures ends with progress 1.0 and no movie; one whose
// sound runs on past the last picture ends too (nothing waits for buffers
// no stage will free); a will-write call-back that says no keeps every
// sample out of the movie while the stream still runs to its end.
TEST(DecoderFrontTest, StreamsEndCleanly)
{
    TempFolder folder("decoder-end");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool refuse;
        bool movieMade;
    } const cases[] = {
        {"sound only", {"-t", "1", "-vn"}, false, false},
        {"sound past the last picture", {"-frames:v", "10", "-t", "3", "-g", "12", "-bf", "2"}, false, true},
        {"every sample refused", {"-t", "0.6", "-g", "12", "-bf", "2"}, true, true},
        // Without B pictures the PES packets carry no decoding time (it
        // equals the presentation time): the sound still finds its start.
        {"no B pictures", {"-frames:v", "10", "-t", "1", "-g", "12", "-bf", "0"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = makeStream(folder, "end.ts", c.options);
        const std::string movie = folder / "end.mov";
        std::filesystem::remove(movie);
        struct Refusal {
            std::atomic<int> asked{0};
            static unsigned char Ask(MP2Dec_Output*, unsigned char*, int, _WillWriteCallbackInfo*, void* refcon)
            {
                ++static_cast<Refusal*>(refcon)->asked;
                return 0;
            }
        } refusal;
        // Progress comes from the decoding threads and the caller of Start.
        std::atomic<double> last{-1};
        auto run = std::async(std::launch::async, [&] {
            MP2Dec_AudioVideoDecoder decoder(
                eInputFile, eOutputMovie, eOutputMovie, 0, stream.c_str(), movie.c_str(), nullptr,
                [](double value, void* refcon) { static_cast<std::atomic<double>*>(refcon)->store(value); }, &last,
                nullptr, nullptr, nullptr);
            if (c.refuse)
                decoder.GetMP2Output()->setWillWriteKSDataCallback(Refusal::Ask, &refusal);
            return decoder.Start();
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the decoder hangs";
        EXPECT_EQ(run.get(), kMP2DecStarted);
        EXPECT_EQ(last.load(), 1.0);
        EXPECT_EQ(std::filesystem::exists(movie), c.movieMade);
        if (c.refuse) {
            EXPECT_GT(refusal.asked.load(), 15);
            const auto streams = dectest::probeStreams(movie);
            EXPECT_TRUE(streams.empty());
        } else if (c.movieMade) {
            const auto streams = dectest::probeStreams(movie);
            ASSERT_EQ(streams.size(), 2u);
            EXPECT_EQ(streams[0].frames, 10);
        }
    }
}

// A sequence header of another size later in the stream: its pictures are
// skipped, never decoded past the first sequence's buffers.
TEST(DecoderFrontTest, PicturesOfAnotherSizeAreSkipped)
{
    TempFolder folder("decoder-size");
    const std::string first = makeStream(folder, "first.ts", {"-frames:v", "10", "-an", "-g", "5", "-bf", "0"});
    const std::string second = folder / "second.ts";
    auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25",
                         "-frames:v", "10", "-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-f", "mpegts", second});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> joined = ReadFileBytes(first);
    const std::vector<uint8_t> tail = ReadFileBytes(second);
    joined.insert(joined.end(), tail.begin(), tail.end());
    const std::string stream = folder / "joined.ts";
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(stream, joined));
    const std::string movie = folder / "joined.mov";
    {
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, stream.c_str(), movie.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const int result = decoder.Start();
        EXPECT_TRUE(result == kMP2DecStarted || result == kMP2DecInputDamaged) << result;
    }
    const auto streams = dectest::probeStreams(movie);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].width, 720);
    // The first stream's last picture may go with the join, where the
    // packets' continuity breaks.
    EXPECT_GE(streams[0].frames, 9);
    EXPECT_LE(streams[0].frames, 10);
}

// ffmpeg puts two Layer II frames (or more) into each audio PES packet
// unless told otherwise: all of them are decoded, so the sound lasts as long
// as the pictures and the movie is not cut to half of it.
TEST(DecoderFrontTest, UnitsOfSeveralAudioFramesKeepTheirLength)
{
    TempFolder folder("decoder-units");
    const std::string stream = makeStream(folder, "units.ts", {"-t", "2", "-g", "12", "-bf", "2"});
    tstest::ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(stream, &parsed));
    ASSERT_FALSE(parsed.audio.empty());
    int64_t audioBytes = 0;
    for (const auto& unit : parsed.audio)
        audioBytes += unit.size;
    // Layer II frames of 256 kbit/s at 48 kHz hold 768 bytes. (ffmpeg also
    // makes mono at that rate, which Layer II does not allow: stereo here.)
    ASSERT_GT(audioBytes / static_cast<int64_t>(parsed.audio.size()), 1000) << "PES packets of several frames";
    const std::string movie = folder / "units.mov";
    {
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, stream.c_str(), movie.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(decoder.Start(), kMP2DecStarted);
    }
    const auto streams = dectest::probeStreams(movie);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, 50);
    // Fifty pictures less the three trimmed at the start.
    EXPECT_NEAR(dectest::probeDuration(movie), 47 * 0.04, 0.05);
}

// The picture type read straight from a unit's bytes: the first picture
// start code counts, wherever it lies; none, or one cut short, gives -1.
TEST(VideoFrameTest, PictureCodingTypeFromTheUnitsBytes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int type;
    } const cases[] = {
        {"B picture", {0x00, 0x00, 0x01, 0x00, 0x01, 0x58}, 3},
        {"after a sequence header, an I then a P",
         {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10},
         1},
        {"no picture start code", {0x00, 0x00, 0x01, 0xB3, 0x01, 0x58, 0x00, 0x00}, -1},
        {"start code cut short", {0x00, 0x00, 0x01, 0x00, 0x01}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        auto* unit = new AccessUnit(nullptr);
        unit->data = bytes.data();
        unit->numDataBytes = static_cast<int32_t>(bytes.size());
        MP2Dec_VideoFrame frame(unit, -1, eFrameVideo);
        EXPECT_EQ(frame.GetPictureCodingTypeFromAccessUnit(), c.type);
        EXPECT_EQ(frame.pictureCodingType, c.type);
    }
}

// The overrun count is the process's, not a decoder's; clips without a
// value answer -1.
TEST(DecoderFrontTest, SharedOverrunCountAndUnknownClips)
{
    MP2Dec_AudioVideoDecoder first(eInputIsoch, eOutputDisplay, eOutputDisplay, 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    MP2Dec_AudioVideoDecoder second(eInputIsoch, eOutputDisplay, eOutputDisplay, 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    first.ResetDCLOverrunCount();
    second.IncrementDCLOverrunCount();
    EXPECT_EQ(first.GetDCLOverrunCount(), 1);
    EXPECT_EQ(second.GetDCLOverrunCount(), 1);
    first.ResetDCLOverrunCount();
    EXPECT_EQ(second.GetDCLOverrunCount(), 0);
    EXPECT_EQ(first.getAudioTrackStart(-1), -1);
    EXPECT_EQ(first.getAudioTrackStart(0), -1);
    EXPECT_EQ(first.Stop(), -1); // never started
    EXPECT_EQ(StrandelVersionNumber, 39.0);
    EXPECT_NE(std::strstr(StrandelVersionString, "Strandel"), nullptr);
}

} // namespace
