// The sequence grabber's video channel on a simulated camera filming a
// movie that ffmpeg makes: the cameras listed, the preview drawn into the
// port at the channel's bounds (a pillar-boxed rectangle leaves the sides
// black), recordings in each codec read back by ffprobe with one picture
// per frame time, and a recording stopped by its time limit.
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSVideoDigitizer.h"
#include "platform/sound/SequenceGrabber.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <thread>

namespace {

using namespace torvel::testsupport;
using Clock = std::chrono::steady_clock;

class VideoGrabber : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
            GTEST_SKIP() << "ffmpeg is not installed";
        // An odd-sized film at 25 frames a second: a red picture.
        film = folder / "film.mkv";
        const ToolResult made = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "color=c=red:size=321x241:rate=25:duration=2", "-c:v", "ffv1", film});
        ASSERT_EQ(made.status, 0) << made.err;
        KSSetSimulatedVideoDevice("Test Camera", "Test Input", film);
        const ComponentDescription wanted{SeqGrabComponentType, 0, kPlatformManufacturer, 0, 0};
        grabber = OpenComponent(FindNextComponent(nullptr, &wanted));
        ASSERT_NE(grabber, nullptr);
        ASSERT_EQ(SGInitialize(grabber), noErr);
        ASSERT_EQ(SGNewChannel(grabber, SGVideoChannelType, &channel), noErr);
        const unsigned char name[] = "\x0bTest Camera";
        ASSERT_EQ(SGSetChannelDevice(channel, name), noErr);
        ASSERT_EQ(SGSetChannelDeviceInput(channel, 0), noErr);
        ASSERT_EQ(SGSetChannelUsage(channel, seqGrabPreview | seqGrabRecord), noErr);
    }
    void TearDown() override
    {
        if (grabber)
            CloseComponent(grabber);
        for (GWorldPtr world : worlds)
            DisposeGWorld(world);
        KSSetSimulatedVideoDevice("Test Camera", "", "");
    }
    GWorldPtr world(int16_t width, int16_t height)
    {
        const Rect bounds{0, 0, height, width};
        GWorldPtr made = nullptr;
        EXPECT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
        worlds.push_back(made);
        return made;
    }
    // Idles the grabber every 10 ms for the seconds given, or until it
    // answers something other than noErr; that answer.
    ComponentResult idleFor(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            if (ComponentResult status = SGIdle(grabber))
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return noErr;
    }
    std::string record(const std::string& path)
    {
        Handle dataRef = NewHandle(static_cast<Size>(path.size() + 1));
        std::memcpy(*dataRef, path.c_str(), path.size() + 1);
        const ComponentResult status = SGSetDataRef(grabber, dataRef, rAliasType, seqGrabToDisk | seqGrabAppendToFile);
        DisposeHandle(dataRef);
        EXPECT_EQ(status, noErr);
        return path;
    }
    std::map<std::string, std::string> probe(const std::string& path)
    {
        const ToolResult probed = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                           "compact", path});
        EXPECT_EQ(probed.status, 0) << probed.err;
        return ProbeFields(probed.out);
    }

    TempFolder folder;
    std::string film;
    SeqGrabComponent grabber = nullptr;
    SGChannel channel = nullptr;
    std::vector<GWorldPtr> worlds;
};

TEST_F(VideoGrabber, TheSimulatedCameraIsListedWhileItsFilmIsThere)
{
    SGDeviceList devices;
    ASSERT_EQ(SGGetChannelDeviceList(channel, &devices), noErr);
    auto named = [&](const std::string& name) {
        return std::count_if(devices.begin(), devices.end(), [&](const SGDevice& d) { return d.name == name; });
    };
    EXPECT_EQ(named("Test Camera"), 1);
    const SGDevice& camera = *std::find_if(devices.begin(), devices.end(), [](const SGDevice& d) {
        return d.name == "Test Camera";
    });
    ASSERT_EQ(camera.inputs.size(), 1u);
    EXPECT_EQ(camera.inputs[0].name, "Test Input");

    std::filesystem::rename(film, film + ".away");
    ASSERT_EQ(SGGetChannelDeviceList(channel, &devices), noErr);
    EXPECT_EQ(named("Test Camera"), 0);
    // A link to the film is a film; a pipe in its place is none (reading it
    // could wait for ever).
    std::filesystem::create_symlink(film + ".away", film);
    ASSERT_EQ(SGGetChannelDeviceList(channel, &devices), noErr);
    EXPECT_EQ(named("Test Camera"), 1);
    std::filesystem::remove(film);
    ASSERT_EQ(mkfifo(film.c_str(), 0600), 0);
    ASSERT_EQ(SGGetChannelDeviceList(channel, &devices), noErr);
    EXPECT_EQ(named("Test Camera"), 0);
    const unsigned char cameraName[] = "\x0bTest Camera";
    EXPECT_EQ(SGSetChannelDevice(channel, cameraName), kSGNoDeviceErr);
    const unsigned char missing[] = "\x0bNo Such Cam";
    EXPECT_EQ(SGSetChannelDevice(channel, missing), kSGNoDeviceErr);
}

TEST_F(VideoGrabber, ThePreviewFillsTheChannelBoundsOnly)
{
    // A 16:9 port with the picture pillar-boxed in its middle 4:3.
    GWorldPtr port = world(640, 360);
    ASSERT_EQ(SGSetGWorld(grabber, port), noErr);
    const Rect boxed{0, 80, 360, 560};
    ASSERT_EQ(SGSetChannelBounds(channel, &boxed), noErr);
    ASSERT_EQ(SGStartPreview(grabber), noErr);
    PixMapHandle pixels = GetGWorldPixMap(port);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    const int32_t rowBytes = GetPixRowBytes(pixels);
    // "r": an opaque red word (0xAARRGGBB); "0": all bits zero.
    auto pixel = [&](int x, int y) {
        uint32_t word = 0;
        std::memcpy(&word, base + static_cast<ptrdiff_t>(y) * rowBytes + x * 4, 4);
        if (word == 0)
            return '0';
        const bool red = (word >> 24) == 0xFF && ((word >> 16) & 0xFF) > 200 && ((word >> 8) & 0xFF) < 60 &&
                         (word & 0xFF) < 60;
        return red ? 'r' : '?';
    };
    for (int i = 0; i < 500 && pixel(320, 180) != 'r'; ++i) {
        ASSERT_EQ(SGIdle(grabber), noErr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pixel(320, 180), 'r');
    EXPECT_EQ(pixel(81, 10), 'r');
    EXPECT_EQ(pixel(558, 350), 'r');
    // The bars stay as they were.
    EXPECT_EQ(pixel(10, 180), '0');
    EXPECT_EQ(pixel(78, 180), '0');
    EXPECT_EQ(pixel(562, 180), '0');
    EXPECT_EQ(pixel(630, 10), '0');
    EXPECT_EQ(SGStop(grabber), noErr);
}

TEST_F(VideoGrabber, RecordingsHoldOnePicturePerFrameTimeInTheirCodec)
{
    struct Row {
        OSType codec;
        int16_t width, height;
        double rate;
        const char* probedCodec;
    };
    const Row rows[] = {
        {kPhotoJPEGCodecType, 640, 480, 30000.0 / 1001, "mjpeg"},
        {FourCC("dvc "), 720, 480, 30000.0 / 1001, "dvvideo"},
        {FourCC("dvcp"), 720, 576, 25.0, "dvvideo"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probedCodec);
        GWorldPtr port = world(row.width, row.height);
        ASSERT_EQ(SGSetGWorld(grabber, port), noErr);
        const Rect all{0, 0, row.height, row.width};
        ASSERT_EQ(SGSetChannelBounds(channel, &all), noErr);
        ASSERT_EQ(SGSetVideoCompressorType(channel, row.codec), noErr);
        ASSERT_EQ(SGSetVideoCompressor(channel, 32, nullptr, codecNormalQuality, codecNormalQuality, 30), noErr);
        ASSERT_EQ(SGSetFrameRate(channel, row.rate), noErr);
        const std::string path = record(folder / ("recording" + std::to_string(index++) + ".mov"));
        static int shown = 0;
        shown = 0;
        ASSERT_EQ(SGSetDataProc(
                      grabber,
                      [](SGChannel, Ptr, long length, long*, long, TimeValue, short, long) -> OSErr {
                          if (length > 0)
                              ++shown;
                          return noErr;
                      },
                      0),
                  noErr);
        ASSERT_EQ(SGStartRecord(grabber), noErr);
        const auto started = Clock::now();
        ASSERT_EQ(idleFor(1.5), noErr);
        const double asked = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_EQ(SGStop(grabber), noErr);
        // The stop itself takes a while on a loaded machine: the recording
        // ends somewhere in it.
        const double stopped = std::chrono::duration<double>(Clock::now() - started).count();
        const auto fields = probe(path);
        EXPECT_EQ(fields.at("codec_name"), row.probedCodec);
        EXPECT_EQ(fields.at("width"), std::to_string(row.width));
        EXPECT_EQ(fields.at("height"), std::to_string(row.height));
        const int frames = std::stoi(fields.at("nb_read_frames"));
        // One picture for every frame time of the recording's length,
        // whatever the camera's own rate (25 here) and however slowly the
        // pictures compress; each compressed picture is shown once.
        EXPECT_GE(frames, asked * row.rate - 3.0);
        EXPECT_LE(frames, stopped * row.rate + 3.0);
        EXPECT_GE(shown, 1);
        EXPECT_LE(shown, frames);
    }
}

TEST_F(VideoGrabber, ARecordingEndsAtItsTimeLimit)
{
    GWorldPtr port = world(640, 480);
    ASSERT_EQ(SGSetGWorld(grabber, port), noErr);
    const Rect all{0, 0, 480, 640};
    ASSERT_EQ(SGSetChannelBounds(channel, &all), noErr);
    ASSERT_EQ(SGSetVideoCompressorType(channel, kPhotoJPEGCodecType), noErr);
    const std::string path = record(folder / "limited.mov");
    ASSERT_EQ(SGSetMaximumRecordTime(grabber, 30), noErr); // half a second
    ASSERT_EQ(SGStartRecord(grabber), noErr);
    const auto started = Clock::now();
    EXPECT_EQ(idleFor(20.0), kSGRecordTimeLimitErr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(seconds, 0.5);
    // Stopped already: the file is whole and holds half a second.
    EXPECT_EQ(SGIdle(grabber), noErr);
    EXPECT_EQ(SGStop(grabber), noErr);
    const auto fields = probe(path);
    EXPECT_EQ(fields.at("codec_name"), "mjpeg");
    // At least half a second's frames, no more than the time the limit
    // took to be seen.
    const int frames = std::stoi(fields.at("nb_read_frames"));
    EXPECT_GE(frames, 14);
    EXPECT_LE(frames, seconds * 30000 / 1001 + 2);
}

TEST_F(VideoGrabber, ARecordingCountsItsRepeatedLateAndMissedFrames)
{
    GWorldPtr port = world(640, 480);
    ASSERT_EQ(SGSetGWorld(grabber, port), noErr);
    const Rect all{0, 0, 480, 640};
    ASSERT_EQ(SGSetChannelBounds(channel, &all), noErr);
    ASSERT_EQ(SGSetVideoCompressorType(channel, kPhotoJPEGCodecType), noErr);
    const std::string path = record(folder / "gaps.mov");
    ASSERT_EQ(SGStartRecord(grabber), noErr);
    ASSERT_EQ(idleFor(1.0), noErr);
    // A second without idle calls: the frames due meanwhile can only
    // repeat the last picture, and the camera's 25 pictures of that second
    // come and go unrecorded but for the newest.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(idleFor(0.5), noErr);
    ASSERT_EQ(SGStop(grabber), noErr);
    SGRecordedFrameCounts counts;
    ASSERT_EQ(SGGetRecordedFrameCounts(grabber, &counts), noErr);
    const int frames = std::stoi(probe(path).at("nb_read_frames"));
    EXPECT_EQ(counts.frames, frames);
    EXPECT_GE(counts.late, 25);
    EXPECT_GE(counts.missed, 20);
    EXPECT_EQ(counts.lost(), counts.missed);
    // The idle seconds record new pictures of the camera too (how many
    // depends on how busy the machine is).
    EXPECT_GE(counts.frames - counts.repeated - counts.late, 3);

    // The next recording counts afresh.
    record(folder / "again.mov");
    ASSERT_EQ(SGStartRecord(grabber), noErr);
    ASSERT_EQ(SGGetRecordedFrameCounts(grabber, &counts), noErr);
    EXPECT_EQ(counts.late + counts.missed + counts.repeated, 0);
    ASSERT_EQ(SGStop(grabber), noErr);
}

} // namespace
