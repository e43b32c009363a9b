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
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/decoder/tests/DecoderTestSupport.h"
#include "strandel/ts/tests/TsTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>
#include <functional>
#include <sstream>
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
    void DisposeGWorld(GWorldPtr world) override { ::DisposeGWorld(world); }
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

const std::string kPicturesLostAlert = "kAlertCapturePicturesLost|kAlertCapturePicturesLostExplain";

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
    auto value = [](const std::string& text, const std::string& key) {
        const size_t at = text.find(key + "=");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + key.size() + 1;
        return text.substr(from, text.find('\n', from) - from);
    };
    ToolResult video = RunTool({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_packets,duration,codec_tag_string", "-of", "default=nw=1", path});
    EXPECT_EQ(video.status, 0) << video.err;
    out.tag = value(video.out, "codec_tag_string");
    const std::string frames = value(video.out, "nb_read_packets");
    const std::string duration = value(video.out, "duration");
    out.frames = frames.empty() || frames == "N/A" ? -1 : std::stoll(frames);
    out.videoDuration = duration.empty() || duration == "N/A" ? -1 : std::stod(duration);
    ToolResult audio = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=duration", "-of", "default=nw=1", path});
    const std::string audioDuration = value(audio.out, "duration");
    out.audioDuration = audioDuration.empty() || audioDuration == "N/A" ? -1 : std::stod(audioDuration);
    return out;
}

// An HDV tape made by ffmpeg and the decoder tests' HDV pack tool: 1440 x
// 1080 interlaced MPEG-2 at 25 frames a second with Layer II sound, its
// recording date jumping an hour at each frame of `breaks`.
std::string MakeTape(const std::string& folder, double seconds, const std::vector<int>& breaks,
                     const std::string& extra = {})
{
    const std::string plain = folder + "/plain.ts";
    const std::string duration = std::to_string(seconds);
    ToolResult made = RunTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=1440x1080:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                               "sine=frequency=1000:sample_rate=48000:duration=" + duration, "-c:v", "mpeg2video",
                               "-b:v", "25M", "-g", "12", "-bf", "2", "-flags", "+ilme+ildct", "-top", "1", "-c:a",
                               "mp2", "-b:a", "384k", "-ac", "2", "-f", "mpegts", "-pes_payload_size", "0", plain});
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string tape = folder + "/tape.m2t";
    std::vector<std::string> argv = {"python3", std::string(TSTEST_SOURCE_DIR) + "/hdv_fixture.py", plain, tape,
                                     "--registration", "TSHV", "--aux"};
    for (int at : breaks) {
        argv.push_back("--record-break");
        argv.push_back(std::to_string(at));
    }
    if (!extra.empty()) {
        std::istringstream words(extra);
        for (std::string word; words >> word;)
            argv.push_back(word);
    }
    ToolResult packed = RunTool(argv);
    EXPECT_EQ(packed.status, 0) << packed.err;
    return tape;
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
        } catch (const RKCameraException& failure) {
            ADD_FAILURE() << "ending the capture failed: camera mode " << int(failure.failureMode);
        }
        auto step = [](const char* name, const std::function<void()>& work) {
            try {
                work();
            } catch (const RKException& failure) {
                ADD_FAILURE() << name << " failed: mode " << int(failure.failureMode) << " "
                              << (failure.errorMessage ? failure.errorMessage : "");
            } catch (...) {
                ADD_FAILURE() << name << " failed";
            }
        };
        step("deck control reset", [] { RKResetDeckControl(); });
        step("session disposal", [] { RKDisposeCaptureSession(); });
        step("deck release", [&] { deck.reset(); });
        RKSetProjectOpen(0);
        step("core tear-down", [&] { coretest::CoreTest::TearDown(); });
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
    // Ends the session once the tape has stopped: all the captor received
    // is taken in, the clips close (their refreshes run on this thread's
    // loop) and the shelf settles.
    void EndSessionAndAwaitClips()
    {
        RKFinishCaptorInput();
        RKEndDVCapture(0, 0);
        ASSERT_TRUE(IdleUntil([] { return HDVCapturingClip::hdvClipsPendingCloseCount() == 0; }, 60));
        IdleUntil([] { return false; }, 1);
    }
    // Records the whole tape: the session starts and records before the
    // tape plays, so that the decoder listens from its first packet. Once
    // the tape has stopped and the decoder has gone quiet, the session ends,
    // taking in what the decoder still holds.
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
            return now > 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(5);
        }, 300));
        auto* captor = dynamic_cast<RKHDVCaptor*>(RKGetCurrentCaptor());
        ASSERT_NE(captor, nullptr);
        // Ending the session first takes in all the captor received.
        RKFinishCaptorInput();
        bytesAccepted = RKCaptorGetBytesWritten(captor);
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

// A tape of three recordings an hour apart (60, 20 and 40 frames) becomes
// two clips of the shelf: the third recording starts while the second
// clip is still short (30 frames or fewer), so it stays in the second.
// The clips hold what the decoder makes of the same tape read from a file.
// Each is a movie of the intermediate codec
// with its pictures and its sound beside them, its thumbnail made from its
// first picture and its recording date from the tape.
TEST_F(HDVCapture, ATapeWithRecordingBreaksBecomesOneMoviePerScene)
{
    const std::string tape = MakeTape(folder.path(), 4.8, {60, 80});
    Plug(tape);
    RecordWholeTape();

    EXPECT_EQ(std::count(cameraMode.alerts.begin(), cameraMode.alerts.end(), kPicturesLostAlert), 0);
    EXPECT_FALSE(damage.any()) << "start " << damage.startResult << ", overruns " << damage.overruns << ", skipped "
                               << damage.bytesSkipped << ", damaged " << damage.damagedPackets;
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 2u);
    // What the decoder makes of the same tape read as a file, one movie per
    // scene: the capture's first clip is the first scene, its second the
    // two others.
    TempFolder reference("hdv-reference");
    const dectest::DecodeRun run = dectest::decodeToMovies(tape, reference.path());
    ASSERT_EQ(run.movies.size(), 3u);
    int64_t sceneFrames[3] = {};
    for (size_t i = 0; i < 3; ++i)
        sceneFrames[i] = ProbeMovie(run.movies[i]).frames;
    const int64_t expected[2] = {sceneFrames[0], sceneFrames[1] + sceneFrames[2]};
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE("clip " + std::to_string(i));
        const std::string path = PathOf(clips[i]);
        EXPECT_EQ(std::filesystem::path(path).extension(), ".mov");
        const Probe probe = ProbeMovie(path);
        EXPECT_EQ(probe.tag, "twnc");
        // A stopped live capture may hold the very last picture only in part.
        // The file reading splits the second and third recordings into two
        // movies and loses pictures at that break while it waits for a whole
        // group of pictures; the capture writes both into one movie and may
        // keep some of them (how many depends on when the break's packets
        // came), never more than the tape holds.
        const int64_t onTape[2] = {60, 20 + 40};
        EXPECT_LE(probe.frames, i == 1 ? onTape[i] : expected[i]);
        EXPECT_GE(probe.frames, expected[i] - (i == 1 ? 1 : 0));
        // The clip counted every picture written; the finished movie ends
        // its pictures with its sound, which may end a picture or two before.
        EXPECT_GE(clips[i]->outPoint, probe.frames);
        EXPECT_LE(clips[i]->outPoint, probe.frames + 3);
        EXPECT_NEAR(probe.audioDuration, probe.videoDuration, 0.024 + 1e-6);
        ASSERT_NE(clips[i]->thumbnailWorld, nullptr);
        Rect bounds{};
        GetPortBounds(clips[i]->thumbnailWorld, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, 120);
        EXPECT_EQ(bounds.bottom - bounds.top, 68);
        EXPECT_NE(clips[i]->recordDate, 0u);
    }
    // The second recording began an hour and 60 frames after the first.
    EXPECT_NEAR(static_cast<double>(clips[1]->recordDate) - clips[0]->recordDate, 3600 + 60 / 25.0, 1.0);
    EXPECT_GT(bytesAccepted, 0u);
    // The capture cache is gone with the capture.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("HDVCache_", 0), std::string::npos) << entry.path();
}

// A damaged tape (packets lost, sent twice or flagged in error, adaptation
// fields longer than their packet, bit errors, cuts) captures without a
// crash and keeps as many pictures as ffmpeg decodes of the same damaged
// file: a damaged picture is kept with what of it decodes, and the clip goes
// on. The damage script is seeded, so that each run sees the same damage.
class HDVDamagedTape : public HDVCapture, public ::testing::WithParamInterface<const char*> {};

TEST_P(HDVDamagedTape, CapturesAsManyPicturesAsFFmpegDecodes)
{
    const std::string source = MakeTape(folder.path(), 3.0, {});
    const std::string tape = folder.path() + "/damaged.m2t";
    const ToolResult damaged = RunTool({"python3", std::string(TORVEL_CAPTURE_SOURCE_DIR) + "/damage_tape.py", source,
                                        tape, GetParam(), "7"});
    ASSERT_EQ(damaged.status, 0) << damaged.err;
    const int64_t onTape = FfmpegFrames(source);
    const int64_t ffmpegFrames = FfmpegFrames(tape);
    ASSERT_GT(ffmpegFrames, 0);
    Plug(tape);
    RecordWholeTape();

    int64_t captured = 0;
    for (_RKClip* clip : ClipsOf(RKGetProject()->shelfClips))
        captured += ProbeMovie(PathOf(clip)).frames;
    // What the capture keeps of the undamaged tape: the decoder's movies of
    // it read as a file.
    TempFolder reference("hdv-undamaged-reference");
    int64_t undamaged = 0;
    for (const std::string& movie : dectest::decodeToMovies(source, reference.path()).movies)
        undamaged += ProbeMovie(movie).frames;
    ASSERT_GT(undamaged, 0);
    // The capture loses no more than ffmpeg loses (ffmpeg may count a
    // picture twice where a packet came twice), but the very last picture,
    // which a stopped live capture may hold only in part.
    const int64_t ffmpegLost = std::max<int64_t>(onTape - ffmpegFrames, 0);
    EXPECT_GE(captured, undamaged - ffmpegLost - 1) << "ffmpeg decodes " << ffmpegFrames << " of " << onTape
                                                    << " pictures; the undamaged tape gives " << undamaged;
    EXPECT_LE(captured, onTape);
    // The user hears of lost pictures once, and only when some went.
    EXPECT_EQ(std::count(cameraMode.alerts.begin(), cameraMode.alerts.end(), kPicturesLostAlert),
              damage.picturesLost() ? 1 : 0);
    if (std::string(GetParam()) == "duplicated")
        EXPECT_FALSE(damage.picturesLost());
}

INSTANTIATE_TEST_SUITE_P(Damage, HDVDamagedTape,
                         ::testing::Values("lost", "duplicated", "error-flag", "adaptation", "bits", "cuts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// A camcorder stream the decoder can take nothing from (no program table,
// or H.264 video in place of MPEG-2) captures no clip and ends in the
// camera failure the user is shown, never in silence; no pictures are
// said to be lost, for none were there to lose.
class HDVStreamWithoutVideo : public HDVCapture, public ::testing::WithParamInterface<const char*> {};

TEST_P(HDVStreamWithoutVideo, EndsInTheCameraFailure)
{
    std::string tape = folder.path() + "/novideo.m2t";
    if (std::string(GetParam()) == "noProgramTable") {
        std::vector<uint8_t> bytes = ReadFileBytes(MakeTape(folder.path(), 2.0, {}));
        std::vector<uint8_t> kept;
        for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
            if (((bytes[at + 1] & 0x1F) << 8 | bytes[at + 2]) != 0)
                kept.insert(kept.end(), bytes.begin() + long(at), bytes.begin() + long(at) + 188);
        ASSERT_LT(kept.size(), bytes.size());
        WriteFileBytes(tape, kept);
    } else {
        const ToolResult made = RunTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=1440x1080:rate=25:duration=2", "-f", "lavfi", "-i",
                                         "sine=frequency=1000:sample_rate=48000:duration=2", "-c:v", "libx264",
                                         "-preset", "ultrafast", "-b:v", "8M", "-c:a", "mp2", "-b:a", "384k", "-f",
                                         "mpegts", tape});
        ASSERT_EQ(made.status, 0) << made.err;
        // The simulated camcorder plays only what it takes for an HDV tape:
        // a null packet (which every reader passes over) carries the
        // sequence header it looks for.
        std::vector<uint8_t> bytes = ReadFileBytes(tape);
        std::vector<uint8_t> null(188, 0xFF);
        const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10, 0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x33};
        std::copy(std::begin(head), std::end(head), null.begin());
        bytes.insert(bytes.begin(), null.begin(), null.end());
        WriteFileBytes(tape, bytes);
    }
    Plug(tape);
    std::vector<int> failures;
    auto note = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (const RKException& failure) {
            failures.push_back(failure.failureMode);
        } catch (const RKCameraException& failure) {
            failures.push_back(failure.failureMode);
        }
    };
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
    RKStartCaptureRecording(0, 0);
    RKDeckPlay(deck.get(), 0x75);
    bool played = false;
    for (int i = 0; i < 120 && !played && RKGetCaptureState() != 0; ++i)
        note([&] { played = IdleUntil([&] { return camcorder->transportOperand() == 0x60; }, 1); });
    EXPECT_TRUE(played || RKGetCaptureState() == 0);
    if (RKGetCaptureState() != 0)
        note([] { RKEndDVCapture(0, 0); });
    ASSERT_TRUE(IdleUntil([] { return HDVCapturingClip::hdvClipsPendingCloseCount() == 0; }, 60));
    note([&] { IdleUntil([] { return false; }, 1); });

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0] == kRKCameraOperationFailed || failures[0] == kRKNoCameraFailure) << failures[0];
    EXPECT_EQ(ClipsOf(RKGetProject()->shelfClips).size(), 0u);
    EXPECT_EQ(std::count(cameraMode.alerts.begin(), cameraMode.alerts.end(), kPicturesLostAlert), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HDVStreamWithoutVideo, ::testing::Values("noProgramTable", "h264Video"));

// The tape turns to trick play (its pictures' headers say so) part-way:
// those pictures are not captured and the recording stops by itself, once,
// the clip keeping the pictures played at normal speed before.
TEST_F(HDVCapture, TrickPlayStopsTheRecordingOnce)
{
    const std::string tape = MakeTape(folder.path(), 4.0, {}, "--trick-mode 50");
    Plug(tape);
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
    RKStartCaptureRecording(0, 0);
    RKDeckPlay(deck.get(), 0x75);
    ASSERT_TRUE(IdleUntil([] { return gCaptureRecording == 0; }, 120)) << "the recording went on in trick play";
    // The tape plays on to its end in trick play: the recording stays off.
    ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60; }, 120));
    IdleUntil([] { return false; }, 2);
    EXPECT_EQ(gCaptureRecording, 0) << "trick play started the recording again";
    ASSERT_NO_FATAL_FAILURE(EndSessionAndAwaitClips());

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    const Probe probe = ProbeMovie(PathOf(clips[0]));
    // The normal-speed pictures (50 in decoding order, less those before
    // the first whole group and the start the movie's sound lines up).
    EXPECT_LE(probe.frames, 50);
    EXPECT_GE(probe.frames, 50 - 12 - 3);
}

// One picture whose header says trick play between pictures played at
// speed is a bit error, not trick play: the capture goes on and leaves out
// only that picture.
TEST_F(HDVCapture, OnePictureFlaggedAsTrickPlayLeavesOutOnlyIt)
{
    const std::string tape = MakeTape(folder.path(), 3.0, {}, "--trick-mode-once 30");
    Plug(tape);
    RecordWholeTape();
    TempFolder reference("hdv-trick-once-reference");
    int64_t undamaged = 0;
    const std::string clean = MakeTape(reference.path(), 3.0, {});
    for (const std::string& movie : dectest::decodeToMovies(clean, reference.path()).movies)
        undamaged += ProbeMovie(movie).frames;
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    // Less the flagged picture and the very last, which a stopped live
    // capture may hold only in part.
    EXPECT_GE(ProbeMovie(PathOf(clips[0])).frames, undamaged - 2);
}

// The pictures of a tape in showing order, from its first, up to the
// first one whose video PES packet begins at transport packet `end` or
// later: the tape sends a reference picture ahead of the B pictures shown
// before it.
int64_t PicturesShownBefore(const std::string& tape, int64_t end)
{
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(tape);
    std::vector<std::pair<int64_t, int64_t>> pictures; // time, packet
    for (int64_t n = 0; static_cast<size_t>(n + 1) * 188 <= bytes.size(); ++n) {
        const uint8_t* p = bytes.data() + n * 188;
        const int control = (p[3] >> 4) & 3;
        if ((p[1] & 0x40) == 0 || control == 2 || control == 0)
            continue;
        const size_t at = control == 1 ? 4 : 5 + size_t{p[4]};
        if (at + 14 > 188 || p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1 || (p[at + 3] & 0xF0) != 0xE0)
            continue;
        const uint8_t* c = p + at + 9;
        const int64_t pts = (int64_t{(c[0] >> 1) & 7} << 30) | (int64_t{c[1]} << 22) | (int64_t{c[2] >> 1} << 15) |
                            (int64_t{c[3]} << 7) | (c[4] >> 1);
        pictures.emplace_back(pts, n);
    }
    std::sort(pictures.begin(), pictures.end());
    int64_t shown = 0;
    while (shown < static_cast<int64_t>(pictures.size()) && pictures[static_cast<size_t>(shown)].second < end)
        ++shown;
    return shown;
}

// The Import button pressed again while the tape plays on: the recording's
// end point is what the input has received at that moment. The clip takes
// in every picture received before it, though the decoder writes them
// later, and none received after it, though the tape plays on and the
// recording stops only once the decoder has passed the point.
TEST_F(HDVCapture, ARecordingEndedWhileTheTapePlaysKeepsWhatCameBeforeItsEnd)
{
    const std::string tape = MakeTape(folder.path(), 6.0, {});
    Plug(tape);
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
    RKStartCaptureRecording(0, 0);
    RKDeckPlay(deck.get(), 0x75);
    auto* captor = dynamic_cast<RKHDVCaptor*>(RKGetCurrentCaptor());
    ASSERT_NE(captor, nullptr);
    // Two seconds of tape in (25 Mbit/s), with pictures written.
    ASSERT_TRUE(IdleUntil([&] { return camcorder->packetsSent() > 33000 && RKCaptorGetBytesWritten(captor) > 0; }));
    RKMarkCaptorRecordingEnd();
    const int64_t end = captor->Reader()->RecordingEndPacket();
    ASSERT_GT(end, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCaptorRecordingEndReached(); }, 120));
    // The tape plays on a second more before the recording stops.
    IdleUntil([] { return false; }, 1);
    EXPECT_NE(camcorder->transportOperand(), 0x60) << "the tape ended before the recording";
    RKStopCaptureRecording(0, 0);
    ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60; }, 120));
    ASSERT_NO_FATAL_FAILURE(EndSessionAndAwaitClips());

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    const Probe probe = ProbeMovie(PathOf(clips[0]));
    // Every one received before the end and none after (the movie shown
    // from its fourth picture, where its sound starts), but a reference
    // picture received before the end and shown after B pictures received
    // after it.
    const int64_t sent = PicturesShownBefore(tape, end);
    EXPECT_LE(probe.frames, sent - 3);
    EXPECT_GE(probe.frames, sent - 4);
    EXPECT_LT(sent, 100) << "the end point came late";
    EXPECT_NEAR(probe.audioDuration, probe.videoDuration, 0.1);
}

// The same with a recording break the decoder reaches only after the
// click, its disk slow so that it lags the tape: the break splits the clip
// and the recording still ends at the click, the second clip keeping the
// pictures received before it.
TEST_F(HDVCapture, ABreakReachedAfterTheRecordingsEndWasMarkedKeepsTheEnd)
{
    constexpr int kBreak = 36;
    const std::string tape = MakeTape(folder.path(), 6.0, {kBreak});
    Plug(tape);
    struct SlowDisk {
        SlowDisk() { RKHDVSetSlowWriteMilliseconds(120); }
        ~SlowDisk() { RKHDVSetSlowWriteMilliseconds(0); }
    } slowDisk;
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
    RKStartCaptureRecording(0, 0);
    RKDeckPlay(deck.get(), 0x75);
    auto* captor = dynamic_cast<RKHDVCaptor*>(RKGetCurrentCaptor());
    ASSERT_NE(captor, nullptr);
    // Past the break on the tape (25 Mbit/s, some 665 packets a picture)
    // while the first scene is still being written.
    ASSERT_TRUE(IdleUntil([&] { return camcorder->packetsSent() > 665 * (kBreak + 20); }));
    ASSERT_EQ(ClipsOf(RKGetProject()->shelfClips).size(), 1u) << "the decoder reached the break before the click";
    RKMarkCaptorRecordingEnd();
    const int64_t end = captor->Reader()->RecordingEndPacket();
    ASSERT_GT(end, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCaptorRecordingEndReached(); }, 120));
    RKStopCaptureRecording(0, 0);
    ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60; }, 120));
    ASSERT_NO_FATAL_FAILURE(EndSessionAndAwaitClips());

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 2u);
    const int64_t first = ProbeMovie(PathOf(clips[0])).frames;
    const int64_t second = ProbeMovie(PathOf(clips[1])).frames;
    // The first scene from its fourth picture (where its sound starts); the
    // second from the group of pictures after the break up to the click,
    // less the reference picture shown after pictures received after it.
    const int64_t sent = PicturesShownBefore(tape, end);
    EXPECT_GE(first, kBreak - 4);
    EXPECT_LE(first, kBreak);
    EXPECT_LE(second, sent - kBreak);
    EXPECT_GE(second, sent - kBreak - 12 - 4);
}

// A limit on the size of the files this process writes (a write past it
// fails with EFBIG instead of raising SIGXFSZ), lifted again.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &before) != 0)
            return;
        oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    void lift()
    {
        if (!set)
            return;
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldSignal);
        set = false;
    }
    rlimit before{};
    void (*oldSignal)(int) = SIG_DFL;
    bool set = false;
};

// The disk fills during the capture of the second recording (a file-size
// limit stands for it: a write past it fails, as on a full disk): the
// capture ends with the failure told once, as a file or disk-full failure,
// and the first recording's clip, written before, stays on the shelf whole.
TEST_F(HDVCapture, ADiskThatFillsEndsTheCaptureKeepingTheClipsWrittenBefore)
{
    const std::string tape = MakeTape(folder.path(), 6.0, {50});
    TempFolder reference("hdv-full-reference");
    const dectest::DecodeRun run = dectest::decodeToMovies(tape, reference.path());
    ASSERT_EQ(run.movies.size(), 2u);
    const auto firstBytes = static_cast<rlim_t>(std::filesystem::file_size(run.movies[0]));
    const auto secondBytes = static_cast<rlim_t>(std::filesystem::file_size(run.movies[1]));
    ASSERT_GT(secondBytes, firstBytes + firstBytes / 2);
    Plug(tape);

    // Past the first recording's movie by a fifth of the second's.
    FileSizeLimit limit(firstBytes + secondBytes / 5);
    ASSERT_TRUE(limit.set);

    std::vector<int> failures;
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    ASSERT_TRUE(IdleUntil([] { return Tapelink::SimulatedCamcorder::isListening(63); }, 60));
    RKStartCaptureRecording(0, 0);
    RKDeckPlay(deck.get(), 0x75);
    // A failed write comes out at the session's idle step (its file
    // failure thrown, a full disk told) or, when the movie's data was still
    // held to be written, once the tape has played and the capture ends.
    auto idle = [&](const std::function<bool()>& done, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            try {
                if (IdleUntil(done, 1))
                    return true;
            } catch (const RKException& failure) {
                failures.push_back(failure.failureMode);
            }
        }
        return false;
    };
    ASSERT_TRUE(idle([&] { return RKGetCaptureState() == 0 || camcorder->transportOperand() == 0x60; }, 120));
    idle([] { return RKGetCaptureState() == 0; }, 10);
    if (RKGetCaptureState() != 0) {
        try {
            RKFinishCaptorInput();
            RKEndDVCapture(0, 0);
        } catch (const RKException& failure) {
            failures.push_back(failure.failureMode);
        }
    }
    EXPECT_EQ(RKGetCaptureState(), 0);
    ASSERT_TRUE(idle([] { return HDVCapturingClip::hdvClipsPendingCloseCount() == 0; }, 60));
    idle([] { return false; }, 1);
    limit.lift();

    const size_t diskFullAlerts =
        std::count(cameraMode.alerts.begin(), cameraMode.alerts.end(), "kAlertDiskFull|kAlertDiskFullExplain");
    const size_t fileFailures = std::count(failures.begin(), failures.end(), int(kRKFileIOFailure));
    EXPECT_EQ(diskFullAlerts + fileFailures, 1u) << "told " << failures.size() << " failures and "
                                                 << cameraMode.alerts.size() << " alerts";
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_GE(clips.size(), 1u);
    const Probe first = ProbeMovie(PathOf(clips[0]));
    EXPECT_EQ(first.tag, "twnc");
    // Whole: ffprobe reads its pictures, the first recording's at most.
    EXPECT_GT(first.frames, 0);
    EXPECT_LE(first.frames, 50);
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
