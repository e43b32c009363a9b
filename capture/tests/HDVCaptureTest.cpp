// HDV capture end to end on the simulated HDV camcorder: the capture
// session records a transport-stream tape through the HDV captor, the
// decoder and the will-write call-back into one intermediate-codec movie per
// scene, which ffprobe reads with its scene's frame count and its sound
// beside its pictures; a damaged tape captures without a crash, loses no
// more than ffmpeg loses decoding it and is reported as damaged; and the
// rules of the status line, the rate meter and the writer-closing count.
#include "capture/HDVCapturingClip.h"
#include "capture/KXHDVBufferStatus.h"
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckCaptureServices.h"
#include "capture/RKDeckControl.h"
#include "capture/RKHDVCaptor.h"
#include "capture/RKHDVPacketIO.h"
#include "capture/RKVideoCaptor1394.h"
#include "capture/RKVideoDeck1394.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKClipFileRef.h"
#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"
#include "core/tests/CoreServiceDoubles.h"
#include "media/RKDiskManager.h"
#include "media/RKFormatSequence.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/ts/tests/TsTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace hdvtest {

using capturetest::CaptureEnvironment;
using namespace torvel::testsupport;

constexpr int16_t kProjectVolume = 7;

class HDVMedia : public capturetest::TestFormat {
public:
    HDVMedia() { formatId = 10; }
    double KXGetVideoFrameRate() override { return 25.0; }
    int32_t KXGetVideoWidth() override { return 1440; }
    int32_t KXGetVideoHeight() override { return 1080; }
    int32_t KXGetFrameBufferSize() override { return 1440 * 1080 * 2; }
    _RKClip* KXCreateClip(uint8_t) override { return RKCreateClip(formatId, true); }
    void RKDisposeFormatSequence(_RKFormatSequence* sequence) override { ::RKDisposeFormatSequence(&sequence); }
    uint32_t KXGetVideoCodecType() override { return FourCC("twnc"); }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return 2500; }
    void KXReconfigureVideoFactory() override {}
};

class PreviewPort : public RKDVCaptureHost {
public:
    PreviewPort()
    {
        const Rect bounds{0, 0, 576, 720};
        NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    }
    ~PreviewPort() override { DisposeGWorld(world); }
    CGrafPtr previewPort() override { return world; }
    GWorldPtr world = nullptr;
};

class HDVCameraMode : public RKCameraModeHost {
public:
    std::vector<std::string> alerts;
    void alertWithKeys(int16_t, const char* message, const char* explanation) override
    {
        alerts.push_back(std::string(message) + "|" + explanation);
    }
};

class HDVCaptureServices : public RKDeckCaptureServices {
public:
    void setCameraMode(bool) override {}
};

class HDVDisks : public RKDiskManagerHost {
public:
    std::atomic<uint64_t> freeBytes{uint64_t(1) << 36};
    OSErr IndexedVolume(int32_t index, RKVolumeDescription* volume) override
    {
        if (index != 1)
            return nsvErr;
        volume->name = "Capture";
        volume->volumeRefNum = kProjectVolume;
        volume->blockSize = 4096;
        volume->totalBlocks = 1u << 26;
        volume->freeBlocks = static_cast<uint32_t>(freeBytes / 4096);
        return noErr;
    }
    OSErr VolumeBlockCounts(int16_t, uint32_t* blockSize, uint32_t* freeBlocks) override
    {
        *blockSize = 4096;
        *freeBlocks = static_cast<uint32_t>(freeBytes / 4096);
        return noErr;
    }
    bool IsNetworkVolume(int16_t) override { return false; }
    uint32_t Ticks() override { return ticks += 120; }
    uint64_t Microseconds() override { return ++microseconds; }
    uint32_t ticks = 0;
    uint64_t microseconds = 0;
};

std::string PathOf(_RKClip* clip)
{
    uint8_t path[1024] = {};
    EXPECT_EQ(FLRefMakePath(&clip->clipFileRef->fileRef, path, sizeof path), 0);
    return reinterpret_cast<const char*>(path);
}

std::vector<_RKClip*> ClipsOf(_RKClip* list)
{
    std::vector<_RKClip*> clips;
    for (_RKClip* clip = list; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
        clips.push_back(clip);
    return clips;
}

struct Probe {
    int64_t frames = -1;
    double videoDuration = -1;
    double audioDuration = -1;
    std::string tag;
};

Probe ProbeMovie(const std::string& path)
{
    Probe out;
    ToolResult video = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames,duration,codec_tag_string", "-of", "csv=p=0", path});
    EXPECT_EQ(video.status, 0) << video.err;
    char tag[16] = {};
    double duration = 0;
    long long frames = 0;
    if (std::sscanf(video.out.c_str(), "%15[^,],%lf,%lld", tag, &duration, &frames) == 3) {
        out.tag = tag;
        out.videoDuration = duration;
        out.frames = frames;
    }
    ToolResult audio = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=duration", "-of", "csv=p=0", path});
    if (audio.status == 0 && !audio.out.empty())
        out.audioDuration = std::stod(audio.out);
    return out;
}

// Frames ffmpeg decodes of a stream.
int64_t FfmpegFrames(const std::string& path)
{
    ToolResult probe = RunTool({"ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path});
    return probe.out.empty() ? -1 : std::stoll(probe.out);
}

class HDVCapture : public coretest::CoreTest {
protected:
    void SetUp() override
    {
        coretest::CoreTest::SetUp();
        RKInstallMediaLayerServices(&hdvMedia);
        RKInstallDVCaptureHost(&preview);
        RKInstallCameraModeHost(&cameraMode);
        RKInstallCaptureServices(&capture);
        RKInstallDiskManagerHost(&disks);
        std::filesystem::create_directories(folder.path() + "/Media");
        shell.mediaFolder = folder.path() + "/Media";
        RKGetProject()->projectFile.vRefNum = kProjectVolume;
        RKRefreshVolumeList(3);
        RKSetProjectOpen(1);
        RKResetDeckControl();
        RKResetCaptureSession();
    }
    void TearDown() override
    {
        try {
            RKEndDVCapture(0, 0);
        } catch (const RKException& failure) {
            ADD_FAILURE() << "ending the capture failed: mode " << int(failure.failureMode);
        }
        RKResetDeckControl();
        RKDisposeCaptureSession();
        deck.reset();
        RKSetProjectOpen(0);
        coretest::CoreTest::TearDown();
        RKDisposeAllClipFileRefs();
        RKInstallDiskManagerHost(nullptr);
        RKInstallCaptureServices(nullptr);
        RKInstallCameraModeHost(nullptr);
        RKInstallDVCaptureHost(nullptr);
    }
    void Plug(const std::string& tapePath)
    {
        camcorder = Tapelink::SimulatedHDVCamcorder::make(tapePath);
        ASSERT_NE(camcorder, nullptr);
        deck = std::make_unique<CRKVideoDeck1394>(camcorder->plugInto(*environment.controller));
        RKSetCurrentDeck(deck.get());
        EXPECT_EQ(deck->GetVideoFormat(), 10);
    }
    // The camera-mode view's timer (the session's idle step) and the main
    // thread's run loop, until `done`.
    bool IdleUntil(const std::function<bool()>& done, int seconds = 120)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            environment.clock.advance(1);
            RKIdleCaptureSession();
            LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.005).get());
            if (done())
                return true;
        }
        return false;
    }
    // Records the whole tape: the session starts and records before the
    // tape plays, so that the decoder listens from its first packet.
    // Once the tape has stopped and the decoder has written every picture
    // it received (the bytes stand still for a second), recording stops and
    // the session ends.
    void RecordWholeTape()
    {
        RKBeginDVCapture();
        ASSERT_EQ(RKGetCaptureState(), 1);
        ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
        RKStartCaptureRecording(0, 0);
        ASSERT_EQ(gCaptureRecording, 1);
        RKDeckPlay(deck.get(), 0x75);
        ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60; }, 120));
        uint64_t last = 0;
        auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(IdleUntil([&] {
            const uint64_t now = RKCaptorGetBytesWritten(RKGetCurrentCaptor());
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return now > 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(2);
        }, 300));
        bytesAccepted = last;
        RKStopCaptureRecording(0, 0);
        auto* captor = dynamic_cast<RKHDVCaptor*>(RKGetCurrentCaptor());
        ASSERT_NE(captor, nullptr);
        damage = captor->Reader()->LastCaptureDamage();
        RKEndDVCapture(0, 0);
        // The closing threads' clip refreshes run on this thread's loop.
        ASSERT_TRUE(IdleUntil([] { return HDVCapturingClip::hdvClipsPendingCloseCount() == 0; }, 60));
        IdleUntil([] { return false; }, 1);
    }

    CaptureEnvironment environment;
    HDVMedia hdvMedia;
    PreviewPort preview;
    HDVCameraMode cameraMode;
    HDVCaptureServices capture;
    HDVDisks disks;
    TempFolder folder;
    std::shared_ptr<Tapelink::SimulatedHDVCamcorder> camcorder;
    std::unique_ptr<CRKVideoDeck1394> deck;
    uint64_t bytesAccepted = 0;
    CRKHDVPacketReader::CaptureDamage damage;
};

// A tape of two recordings an hour apart (30 and 20 frames) becomes two
// clips of the shelf, each a movie of the intermediate codec with its
// scene's pictures and its sound beside them, its thumbnail made from its
// first picture and its recording date from the tape.
TEST_F(HDVCapture, ATapeWithARecordingBreakBecomesOneMoviePerScene)
{
    const std::string tape =
        tstest::fixtureVariant("1080i", "scene-break", "--registration TSHV --aux --record-break 30");
    Plug(tape);
    RecordWholeTape();

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 2u);
    const int64_t expected[2] = {30, 20};
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE("clip " + std::to_string(i));
        const std::string path = PathOf(clips[i]);
        EXPECT_EQ(std::filesystem::path(path).extension(), ".mov");
        const Probe probe = ProbeMovie(path);
        EXPECT_EQ(probe.tag, "twnc");
        // A stopped live capture may hold the very last picture only in part.
        EXPECT_LE(probe.frames, expected[i]);
        EXPECT_GE(probe.frames, expected[i] - (i == 1 ? 1 : 0));
        EXPECT_EQ(clips[i]->outPoint, probe.frames);
        EXPECT_NEAR(probe.audioDuration, probe.videoDuration, 0.024 + 1e-6);
        ASSERT_NE(clips[i]->thumbnailWorld, nullptr);
        Rect bounds{};
        GetPortBounds(clips[i]->thumbnailWorld, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, 120);
        EXPECT_EQ(bounds.bottom - bounds.top, 68);
        EXPECT_NE(clips[i]->recordDate, 0u);
    }
    // The second recording began an hour and 30 frames after the first.
    EXPECT_NEAR(static_cast<double>(clips[1]->recordDate) - clips[0]->recordDate, 3600 + 30 / 25.0, 1.0);
    EXPECT_GT(bytesAccepted, 0u);
    EXPECT_FALSE(damage.any());
    // The capture cache is gone with the capture.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("HDVCache_", 0), std::string::npos) << entry.path();
}

// Damage on the tape (a byte cut out, a video packet lost, bits flipped)
// is captured without a crash; the capture loses no more pictures than
// ffmpeg loses decoding the same tape, and says that its input was damaged.
TEST_F(HDVCapture, ADamagedTapeCapturesWhatCanBeDecodedAndIsReportedAsDamaged)
{
    const std::string source =
        tstest::fixtureVariant("1080i", "damaged-packet", "--registration TSHV --aux --drop-video-packet 20");
    std::vector<uint8_t> bytes = ReadFileBytes(source);
    ASSERT_GT(bytes.size(), 188u * 2000);
    // A byte cut out a third of the way in, and bits flipped in a video
    // payload two thirds of the way in.
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 188 / 3 * 188 + 100));
    for (size_t at = bytes.size() / 188 * 2 / 3 * 188; at < bytes.size(); at += 188) {
        if (bytes[at] == 0x47 && (((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]) != 0 && (bytes[at + 3] & 0x30) == 0x10) {
            bytes[at + 60] ^= 0x5A;
            bytes[at + 61] ^= 0xA5;
            break;
        }
    }
    const std::string tape = folder.path() + "/damaged.m2t";
    ASSERT_TRUE(WriteFileBytes(tape, bytes));
    const int64_t ffmpegFrames = FfmpegFrames(tape);
    ASSERT_GT(ffmpegFrames, 0);
    Plug(tape);
    RecordWholeTape();

    int64_t captured = 0;
    for (_RKClip* clip : ClipsOf(RKGetProject()->shelfClips))
        captured += ProbeMovie(PathOf(clip)).frames;
    // At most the last picture more than ffmpeg loses (a stopped live
    // capture may hold it only in part).
    EXPECT_GE(captured, ffmpegFrames - 1) << "ffmpeg decodes " << ffmpegFrames;
    EXPECT_TRUE(damage.any());
    EXPECT_TRUE(damage.bytesSkipped > 0 || damage.damagedPackets > 0);
}

// The status line: its speed text by the measured rate or, with none, the
// decoder's completion fraction; at most once a second, never in the first
// 5 s after the line is shown; the fraction is 1.0 while it is hidden.
uint32_t sTicks = 1000;
uint32_t TestTicks() { return sTicks; }

TEST(HDVBufferStatus, SpeedTextsAndTheirTiming)
{
    struct Case {
        uint32_t rate;
        double fraction;
        uint32_t fps;
        const char* key;
    };
    const Case cases[] = {
        {28, 0, 30, "HDVCaptureBuffer-FullSpeed"},     {27, 0, 30, "HDVCaptureBuffer-ThreeQuarterSpeed"},
        {23, 0, 25, "HDVCaptureBuffer-FullSpeed"},     {15, 0, 30, "HDVCaptureBuffer-HalfSpeed"},
        {8, 0, 30, "HDVCaptureBuffer-QuarterSpeed"},   {7, 0, 30, "HDVCaptureBuffer-SlowestSpeed"},
        {0, 0.98, 30, "HDVCaptureBuffer-FullSpeed"},   {0, 0.97, 30, "HDVCaptureBuffer-ThreeQuarterSpeed"},
        {0, 0.5, 30, "HDVCaptureBuffer-HalfSpeed"},    {0, 0.3, 30, "HDVCaptureBuffer-QuarterSpeed"},
        {0, 0.25, 30, "HDVCaptureBuffer-SlowestSpeed"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(KXHDVBufferSpeedKey(c.rate, c.fraction, c.fps), c.key) << c.rate << " " << c.fraction;

    HDVMedia media;
    RKInstallMediaLayerServices(&media);
    std::vector<std::string> texts;
    KXHDVBufferInstallTextHandler([&](const char* mode, const char* speed) { texts.push_back(std::string(mode) + " " + speed); });
    KXHDVBufferSetClock(TestTicks);
    KXHDVBufferSetShown(false);
    EXPECT_EQ(KXGetHDVCompletionFraction(), 1.0);
    KXHDVBufferSetShown(true);
    KXHDVBufferSetPercentComplete(0.5);
    EXPECT_EQ(KXGetHDVCompletionFraction(), 0.5);
    sTicks += 300; // 5 s: still silent
    KXHDVBufferSetCaptureFrameRate(25);
    EXPECT_TRUE(texts.empty());
    sTicks += 1;
    KXHDVBufferSetCaptureFrameRate(25);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "HDVCaptureBuffer-Previewing HDVCaptureBuffer-FullSpeed");
    sTicks += 60; // within the second: no change
    KXHDVBufferSetCaptureFrameRate(10);
    EXPECT_EQ(texts.size(), 1u);
    sTicks += 1;
    KXHDVBufferSetCaptureFrameRate(10);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "HDVCaptureBuffer-Previewing HDVCaptureBuffer-QuarterSpeed");
    KXHDVBufferSetShown(false);
    EXPECT_EQ(KXGetHDVCompletionFraction(), 1.0);
    KXHDVBufferInstallTextHandler(nullptr);
    KXHDVBufferSetClock(nullptr);
    RKInstallMediaLayerServices(nullptr);
}

// Closing nothing starts nothing; a writer closed without a clip is closed
// and deleted and the count falls back.
TEST(HDVCapturingClipClose, CountsOnlyRealWriters)
{
    const int32_t before = HDVCapturingClip::hdvClipsPendingCloseCount();
    HDVCapturingClip::closeKSMovieWriterOnOtherThread(nullptr, nullptr, nullptr);
    EXPECT_EQ(HDVCapturingClip::hdvClipsPendingCloseCount(), before);
    HDVCapturingClip::closeKSMovieWriterOnOtherThread(std::make_unique<KSMovieWriter>(), nullptr, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (HDVCapturingClip::hdvClipsPendingCloseCount() != before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(HDVCapturingClip::hdvClipsPendingCloseCount(), before);
}

} // namespace hdvtest
