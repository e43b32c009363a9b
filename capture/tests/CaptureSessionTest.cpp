// The capture session end to end on the simulated camcorder: the Import
// toggle records a tape with a recording break into two clips of the
// project whose bytes are the tape's and whose lengths ffprobe agrees with,
// the pre-capture frames open the first clip, the first frame is kept only
// at the clip's frame size, the free-space floor ends the capture with its
// alert, and the session ends 480 ticks after the last deck command once
// the tape stopped.
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckCaptureServices.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor.h"
#include "capture/RKVideoCaptor1394.h"
#include "capture/RKVideoDeck1394.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKClipFileRef.h"
#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"
#include "core/tests/CoreServiceDoubles.h"
#include "media/tests/DVFileFaultBackEnd.h"
#include "media/RKDiskManager.h"
#include "media/RKFormatSequence.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/GWorld.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

namespace sessiontest {

using capturetest::CaptureEnvironment;
using capturetest::DVTape;
using capturetest::kPalFrame;
using namespace torvel::testsupport;

constexpr int16_t kProjectVolume = 7;

class SessionMedia : public capturetest::TestFormat {
public:
    _RKClip* KXCreateClip(uint8_t) override { return RKCreateClip(formatId, true); }
    void RKDisposeFormatSequence(_RKFormatSequence* sequence) override { ::RKDisposeFormatSequence(&sequence); }
    uint32_t KXGetVideoCodecType() override { return FourCC("dvc!"); }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return Pal() ? 2500 : 2997; }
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
    CDVFileBackEnd* clipFileBackEnd() override { return fileBackEnd; }
    GWorldPtr world = nullptr;
    CDVFileBackEnd* fileBackEnd = nullptr;
};

class SessionCameraMode : public RKCameraModeHost {
public:
    std::vector<std::string> alerts;
    bool working = true;
    bool keepWorking() override { return working; }
    void alertWithKeys(int16_t, const char* message, const char* explanation) override
    {
        alerts.push_back(std::string(message) + "|" + explanation);
    }
};

// The decks' answers to the core, with the camera-mode view's switch.
class SessionCaptureServices : public RKDeckCaptureServices {
public:
    void setCameraMode(bool on) override { cameraMode = on; }
    bool cameraMode = true;
};

// One volume for the project, whose free space a test sets.
class SessionDisks : public RKDiskManagerHost {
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

class CaptureSession : public coretest::CoreTest {
protected:
    void SetUp() override
    {
        coretest::CoreTest::SetUp();
        sessionMedia.formatId = 2;
        RKInstallMediaLayerServices(&sessionMedia);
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
        RKSetCameraMode(0);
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
    void Start(const std::string& tapePath, double speed)
    {
        Tapelink::SimulatedDVCamcorder::Options options;
        options.speed = speed;
        camcorder = Tapelink::SimulatedDVCamcorder::make(tapePath, options);
        ASSERT_NE(camcorder, nullptr);
        deck = std::make_unique<CRKVideoDeck1394>(camcorder->plugInto(*environment.controller));
        RKSetCurrentDeck(deck.get());
    }
    // The camera-mode view's timer: the session's idle step until `done`.
    bool IdleUntil(const std::function<bool()>& done, int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            environment.clock.advance(1);
            RKIdleCaptureSession();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }
    // The tape has run out and the captor has taken every frame sent.
    void IdleToTheEndOfTheTape()
    {
        ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60; }));
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        IdleUntil([&] { return std::chrono::steady_clock::now() > settle; });
    }
    // Each clip's out point is its file's size in frames, and ffprobe
    // counts as many frames in it.
    void ExpectLengthsFromFiles(const std::vector<_RKClip*>& clips)
    {
        for (_RKClip* clip : clips) {
            const std::string path = PathOf(clip);
            SCOPED_TRACE(path);
            const uint64_t size = std::filesystem::file_size(path);
            EXPECT_EQ(size % kPalFrame, 0u);
            EXPECT_EQ(clip->inPoint, 0);
            EXPECT_EQ(clip->outPoint, static_cast<int64_t>(size / kPalFrame));
            EXPECT_EQ(clip->runtimeState.flags & (kCaptureClipWriting | kCaptureClipNeedsLength |
                                                  kCaptureClipUnannounced), 0u);
            ToolResult probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
            ASSERT_EQ(probe.status, 0) << probe.err;
            EXPECT_EQ(std::stoll(probe.out), clip->outPoint);
        }
    }
    // The clip's kept first frame is the first frame recorded into it,
    // after its pre-capture frames.
    static void ExpectFirstFrameKept(_RKClip* clip, const std::vector<uint8_t>& file, uint32_t precaptured)
    {
        _RKFormatSequence* sequence = clip->formatSequence;
        ASSERT_NE(sequence, nullptr);
        ASSERT_TRUE(sequence->frameLoaded);
        EXPECT_EQ(clip->reserved, precaptured + 1);
        ASSERT_GE(file.size(), (precaptured + 1) * kPalFrame);
        EXPECT_EQ(std::memcmp(RKFormatSequenceFrameBuffer(sequence), file.data() + precaptured * kPalFrame, kPalFrame), 0);
    }
    size_t MediaFiles() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path() + "/Media"))
            ++count;
        return count;
    }

    CaptureEnvironment environment;
    SessionMedia sessionMedia;
    PreviewPort preview;
    SessionCameraMode cameraMode;
    SessionCaptureServices capture;
    SessionDisks disks;
    TempFolder folder;
    std::shared_ptr<Tapelink::SimulatedDVCamcorder> camcorder;
    std::unique_ptr<CRKVideoDeck1394> deck;
};

TEST_F(CaptureSession, ImportRecordsATapeWithABreakIntoTwoClipsOfTheShelf)
{
    const std::string tapePath = DVTape(true, 6.0, 1);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    const size_t tapeFrames = tape.size() / kPalFrame;
    Start(tapePath, 2.0);

    RKToggleDVCapture(0, 0); // the tape was stopped: it plays, the session begins, recording starts
    EXPECT_EQ(RKGetCaptureState(), 1);
    EXPECT_EQ(gCaptureRecording, 1);
    EXPECT_EQ(camcorder->transportOperand(), 0x75);
    IdleToTheEndOfTheTape();
    RKToggleDVCapture(0, 0); // the toggle started the tape, so it stops it and ends the session
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(RKGetCurrentCaptureClip(), nullptr);

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(RKGetProject()->timelineClips, nullptr);
    ExpectLengthsFromFiles(clips);
    // The clips are the tape from where the capture began, split at the break.
    const std::vector<uint8_t> first = ReadFileBytes(PathOf(clips[0]));
    const std::vector<uint8_t> second = ReadFileBytes(PathOf(clips[1]));
    ASSERT_EQ(first.size() + second.size() <= tape.size(), true);
    const size_t start = tape.size() - first.size() - second.size();
    EXPECT_EQ(start % kPalFrame, 0u);
    EXPECT_EQ(std::memcmp(first.data(), tape.data() + start, first.size()), 0);
    EXPECT_EQ(start + first.size(), tapeFrames / 2 * kPalFrame);
    EXPECT_EQ(std::memcmp(second.data(), tape.data() + start + first.size(), second.size()), 0);
    ExpectFirstFrameKept(clips[0], first, static_cast<uint32_t>(clips[0]->reserved - 1));
    ExpectFirstFrameKept(clips[1], second, 0);
    // Both were announced, the spare clips' files are gone, the clips' files are closed.
    for (_RKClip* clip : clips) {
        EXPECT_NE(std::find(shell.addedItems.begin(), shell.addedItems.end(),
                            std::make_pair(static_cast<void*>(&RKGetProject()->shelfClips),
                                           static_cast<_RKListBaseItem*>(clip))),
                  shell.addedItems.end());
        EXPECT_EQ(clip->clipFileRef->forkRefNum, 0);
        EXPECT_TRUE(RKIsClipFileRefListed(clip->clipFileRef));
    }
    EXPECT_EQ(MediaFiles(), 2u);
}

TEST_F(CaptureSession, PrecapturedFramesOpenTheClipAndStoppingRecordingLeavesTheTapePlaying)
{
    const std::string tapePath = DVTape(true, 4.0);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    Start(tapePath, 1.0);
    shell.importToTimeline = true;
    RKBeginDVCapture();
    ASSERT_EQ(RKGetCaptureState(), 1);
    EXPECT_EQ(RKCountSpareCaptureClips(), kCapturePreparedClips);
    RKDeckPlay(deck.get(), 0x75);
    ASSERT_TRUE(IdleUntil([] { return RKCaptorPrecaptureFrameCount(RKGetCurrentCaptor(), 0) == 16; }));
    RKToggleDVCapture(0, 0); // the tape plays: recording starts
    ASSERT_EQ(gCaptureRecording, 1);
    _RKClip* clip = RKGetCurrentCaptureClip();
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(IdleUntil([&] { return RKCountCurrentCaptureClipFrames() >= 30; }));
    RKToggleDVCapture(0, 0); // only recording stops
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCaptureState(), 1);
    EXPECT_EQ(camcorder->transportOperand(), 0x75);
    RKEndDVCapture(0, 0);
    deck->Stop();

    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->timelineClips);
    ASSERT_EQ(clips, std::vector<_RKClip*>{clip});
    ExpectLengthsFromFiles(clips);
    const std::vector<uint8_t> file = ReadFileBytes(PathOf(clip));
    ASSERT_GE(file.size(), (16u + 30u) * kPalFrame);
    // Contiguous on the tape from the first pre-captured frame.
    size_t at = 0;
    while (at + kPalFrame <= tape.size() && std::memcmp(tape.data() + at, file.data(), kPalFrame) != 0)
        at += kPalFrame;
    ASSERT_LE(at + file.size(), tape.size());
    EXPECT_EQ(std::memcmp(tape.data() + at, file.data(), file.size()), 0);
    ExpectFirstFrameKept(clip, file, 16);
    EXPECT_EQ(MediaFiles(), 1u);
}

TEST_F(CaptureSession, TheFirstFrameIsKeptOnlyAtTheClipsFrameSize)
{
    Start(DVTape(true, 2.0), 1.0);
    RKBeginDVCapture();
    RKStartCaptureRecording(0, 0); // the tape stands: no frame comes from the captor
    ASSERT_EQ(gCaptureRecording, 1);
    _RKClip* clip = RKGetCurrentCaptureClip();
    ASSERT_NE(clip, nullptr);
    RKVideoCaptureSession session{};
    session.clientRef = &clip;
    std::vector<uint8_t> frame(kPalFrame + 16, 0x5A);
    RKCaptureFrameProc(&session, frame.data(), 120000); // a 525-line frame
    RKCaptureFrameProc(&session, frame.data(), kPalFrame + 16);
    EXPECT_FALSE(clip->formatSequence->frameLoaded);
    RKCaptureFrameProc(&session, frame.data(), kPalFrame);
    EXPECT_TRUE(clip->formatSequence->frameLoaded);
    EXPECT_EQ(RKFormatSequenceFrameBuffer(clip->formatSequence)[kPalFrame - 1], 0x5A);
    EXPECT_EQ(clip->outPoint, 3);
    EXPECT_EQ(RKCaptureFrameProc(nullptr, frame.data(), kPalFrame), 1);
    EXPECT_EQ(clip->outPoint, 3);
}

TEST_F(CaptureSession, TheFreeSpaceFloorEndsARecordingWithTheDiskFullAlert)
{
    Start(DVTape(true, 6.0), 1.0);
    disks.freeBytes = 204800000 - 4096;
    RKBeginDVCapture();
    RKDeckPlay(deck.get(), 0x75);
    // Only previewing: the floor does not count.
    ASSERT_TRUE(IdleUntil([] { return RKCaptorPrecaptureFrameCount(RKGetCurrentCaptor(), 0) > 4; }));
    EXPECT_TRUE(cameraMode.alerts.empty());
    disks.freeBytes = uint64_t(1) << 36;
    RKToggleDVCapture(0, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCountCurrentCaptureClipFrames() >= 10; }));
    disks.freeBytes = 204800000 - 4096;
    ASSERT_TRUE(IdleUntil([&] { return !cameraMode.alerts.empty(); }));
    EXPECT_EQ(cameraMode.alerts, std::vector<std::string>{"kAlertDiskFull|kAlertDiskFullExplain"});
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(camcorder->transportOperand(), 0x60); // the deck was stopped
    // What was recorded stays in the project.
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_GE(clips[0]->outPoint, 10);
    ExpectLengthsFromFiles(clips);
}

// A disk slower than the stream: its requests take a second for four
// frames (0.1 s of video). The capture ends with the file-too-slow failure
// for the application's alert, the deck stops, and the clip keeps every
// frame recorded, in tape order, its length from its file.
TEST_F(CaptureSession, ADiskTooSlowForTheStreamEndsTheCaptureAndKeepsTheClip)
{
    dvfiletest::FaultBackEnd slowDisk;
    slowDisk.microsPerRequest = 1000000.0;
    preview.fileBackEnd = &slowDisk;
    const std::string tapePath = DVTape(true, 6.0);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    Start(tapePath, 2.0);
    RKToggleDVCapture(0, 0);
    ASSERT_EQ(gCaptureRecording, 1);
    try {
        IdleUntil([] { return false; });
        FAIL() << "no failure came";
    } catch (const RKException& failure) {
        EXPECT_EQ(failure.failureMode, kRKDiskTooSlowFailure);
        EXPECT_STREQ(failure.errorMessage, "DISK THROUGHPUT TOO SLOW");
    }
    EXPECT_TRUE(cameraMode.alerts.empty());
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(camcorder->transportOperand(), 0x60);
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    // The window is judged after more than 5 s of requests: six buffers.
    EXPECT_GE(clips[0]->outPoint, 24);
    ExpectLengthsFromFiles(clips);
    const std::vector<uint8_t> file = ReadFileBytes(PathOf(clips[0]));
    const auto at = std::search(tape.begin(), tape.end(), file.begin(), file.begin() + kPalFrame);
    ASSERT_NE(at, tape.end());
    ASSERT_GE(static_cast<size_t>(tape.end() - at), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), at)) << "the clip is one stretch of the tape";
}

// A clip-file disk that stalls while the tape plays. A stall shorter than
// the window its throughput is judged over loses nothing: the receiver
// holds the frames meanwhile and the clip is the tape's last stretch, whole.
// A longer one loses frames, and every frame missing from the clip is in
// the session's drop count.
class StallingClipDisk : public CaptureSession {
protected:
    // Records the tape with the disk's second write held until `released`,
    // then to the tape's end; answers the session's drop count at the end.
    int32_t RecordThroughStall(const std::string& tapePath, const std::function<bool()>& released)
    {
        disk.holdEach = {2};
        preview.fileBackEnd = &disk;
        Start(tapePath, 2.0);
        RKToggleDVCapture(0, 0);
        EXPECT_EQ(gCaptureRecording, 1);
        EXPECT_TRUE(IdleUntil([&] { return disk.issued().size() >= 2; }));
        EXPECT_TRUE(IdleUntil(released));
        disk.Release(2);
        IdleToTheEndOfTheTape();
        const int32_t dropped = static_cast<CRKVideoCaptor1394*>(RKGetCurrentCaptor())->Session().dropCount;
        RKToggleDVCapture(0, 0);
        EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
        return dropped;
    }
    // The tape frames the clip's file holds, by their place on the tape.
    static std::vector<size_t> TapeFramesOf(const std::vector<uint8_t>& tape, const std::vector<uint8_t>& file)
    {
        std::map<std::string_view, size_t> places;
        for (size_t at = 0; at + kPalFrame <= tape.size(); at += kPalFrame)
            places.emplace(std::string_view(reinterpret_cast<const char*>(tape.data() + at), kPalFrame), at / kPalFrame);
        std::vector<size_t> frames;
        for (size_t at = 0; at + kPalFrame <= file.size(); at += kPalFrame) {
            const auto place = places.find(std::string_view(reinterpret_cast<const char*>(file.data() + at), kPalFrame));
            EXPECT_NE(place, places.end()) << "frame " << at / kPalFrame << " is not on the tape";
            if (place != places.end())
                frames.push_back(place->second);
        }
        return frames;
    }
    dvfiletest::FaultBackEnd disk;
};

TEST_F(StallingClipDisk, AStallWithinTheThroughputWindowLosesNoFrame)
{
    const std::string tapePath = DVTape(true, 6.0);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    // 1.2 s of tape at twice its speed: 60 frames wait for the disk.
    uint64_t sentAtStall = 0;
    const int32_t dropped = RecordThroughStall(tapePath, [&] {
        if (sentAtStall == 0)
            sentAtStall = camcorder->framesSent();
        return camcorder->framesSent() >= sentAtStall + 60;
    });
    EXPECT_EQ(dropped, 0);
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    ExpectLengthsFromFiles(clips);
    const std::vector<uint8_t> file = ReadFileBytes(PathOf(clips[0]));
    ASSERT_GT(file.size(), 60u * kPalFrame);
    ASSERT_LE(file.size(), tape.size());
    EXPECT_EQ(std::memcmp(file.data(), tape.data() + tape.size() - file.size(), file.size()), 0)
        << "the clip is the tape's last stretch, whole";
}

TEST_F(StallingClipDisk, FramesLostInALongerStallAreTheSessionsDropCount)
{
    const std::string tapePath = DVTape(true, 12.0);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    const int32_t dropped = RecordThroughStall(
        tapePath, [] { return static_cast<CRKVideoCaptor1394*>(RKGetCurrentCaptor())->FramesDropped() >= 10; });
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    ExpectLengthsFromFiles(clips);
    const std::vector<size_t> frames = TapeFramesOf(tape, ReadFileBytes(PathOf(clips[0])));
    ASSERT_FALSE(frames.empty());
    size_t missing = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GT(frames[i], frames[i - 1]) << "the clip keeps the tape's order";
        missing += frames[i] - frames[i - 1] - 1;
    }
    EXPECT_GE(missing, 10u);
    EXPECT_EQ(static_cast<size_t>(dropped), missing);
}

// A write to the clip file fails on the disk: a full disk ends the capture
// with the disk-full alert, any other failure is passed on as the file
// failure; either way the deck stops and the clip stays, its length from
// its file and no blank stretch in it.
class FailedClipWrite : public CaptureSession, public ::testing::WithParamInterface<OSErr> {};

TEST_P(FailedClipWrite, EndsTheCaptureAndKeepsTheClip)
{
    const bool diskFull = GetParam() == dskFulErr;
    dvfiletest::FaultBackEnd disk;
    disk.fail = {{3, GetParam()}};
    preview.fileBackEnd = &disk;
    Start(DVTape(true, 4.0), 2.0);
    RKToggleDVCapture(0, 0);
    ASSERT_EQ(gCaptureRecording, 1);
    int thrown = 0;
    try {
        IdleUntil([&] { return RKGetCurrentCaptor() == nullptr; });
    } catch (const RKException& failure) {
        thrown = failure.failureMode;
        EXPECT_EQ(failure.osStatus, GetParam());
    }
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(thrown, diskFull ? 0 : int{kRKFileIOFailure});
    EXPECT_EQ(cameraMode.alerts,
              diskFull ? std::vector<std::string>{"kAlertDiskFull|kAlertDiskFullExplain"} : std::vector<std::string>{});
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(camcorder->transportOperand(), 0x60);
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    ExpectLengthsFromFiles(clips);
    const std::vector<uint8_t> file = ReadFileBytes(PathOf(clips[0]));
    for (size_t at = 0; at < file.size(); at += kPalFrame)
        EXPECT_NE(std::count(file.begin() + at, file.begin() + at + kPalFrame, 0), kPalFrame)
            << "blank frame " << at / kPalFrame;
}

// A disk that fills up part-way through a buffer: the bytes that reached it
// end in part of a frame, and the file is cut back to whole frames (ffprobe
// counts as many as the clip holds).
TEST_F(CaptureSession, AWriteCutShortByAFullDiskLeavesWholeFramesInTheClip)
{
    dvfiletest::FaultBackEnd disk;
    disk.fail = {{3, dskFulErr}};
    disk.partial = {{3, 2 * kPalFrame + 5000}};
    preview.fileBackEnd = &disk;
    Start(DVTape(true, 4.0), 2.0);
    RKToggleDVCapture(0, 0);
    ASSERT_EQ(gCaptureRecording, 1);
    IdleUntil([&] { return RKGetCurrentCaptor() == nullptr; });
    EXPECT_EQ(cameraMode.alerts, std::vector<std::string>{"kAlertDiskFull|kAlertDiskFullExplain"});
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    ExpectLengthsFromFiles(clips);
    EXPECT_GE(clips[0]->outPoint, 10); // the two buffers before and the whole frames of the third
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedClipWrite, ::testing::Values(dskFulErr, ioErr),
                         [](const ::testing::TestParamInfo<OSErr>& info) {
                             return info.param == dskFulErr ? std::string("DiskFull") : std::string("IOError");
                         });

// The application's emergency paths clear its keep-working flag: the
// status callback makes the session idle and stops the tape, and ending
// the session still finishes the clip that was being recorded.
TEST_F(CaptureSession, AnApplicationThatStopsWorkingEndsTheCaptureAndKeepsTheClip)
{
    Start(DVTape(true, 4.0), 1.0);
    RKToggleDVCapture(0, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCountCurrentCaptureClipFrames() >= 10; }));
    cameraMode.working = false;
    auto* captor = static_cast<CRKVideoCaptor1394*>(RKGetCurrentCaptor());
    EXPECT_EQ(RKCaptureUserProc(&captor->Session()), 0);
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(camcorder->transportOperand(), 0x60);
    RKEndDVCapture(0, 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_GE(clips[0]->outPoint, 10);
    ExpectLengthsFromFiles(clips);
}

// Opening a project while recording: the capture ends, its clip reaching
// the project, before the project's lists and clip files are freed; nothing
// of the session points into them afterwards.
TEST_F(CaptureSession, OpeningAProjectWhileRecordingEndsTheCaptureFirst)
{
    Start(DVTape(true, 4.0), 1.0);
    RKToggleDVCapture(0, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCountCurrentCaptureClipFrames() >= 10; }));
    RKOpenProject(RKGetProject(), nullptr); // no such project file: the old one is closed
    EXPECT_FALSE(capture.cameraMode);
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(RKGetCurrentCaptureClip(), nullptr);
    EXPECT_EQ(RKCountSpareCaptureClips(), 0);
    RKIdleCaptureSession();
    EXPECT_EQ(MediaFiles(), 1u); // the recorded clip's file stays, the prepared ones are gone
}

// A scene break the capture thread reaches once recording has stopped
// takes no prepared clip.
TEST_F(CaptureSession, ASceneBreakAfterTheStopTakesNoClip)
{
    Start(DVTape(true, 2.0), 1.0);
    RKBeginDVCapture();
    RKStartCaptureRecording(0, 0);
    ASSERT_NE(RKGetCurrentCaptureClip(), nullptr);
    RKStopCaptureRecording(0, 0);
    RKVideoCaptureSession session{};
    EXPECT_EQ(RKCaptureNewFileProc(&session, nullptr), -1);
    EXPECT_EQ(RKGetCurrentCaptureClip(), nullptr);
}

TEST_F(CaptureSession, TheSessionEnds480TicksAfterTheLastCommandOnceTheTapeStopped)
{
    environment.clock.sleepsMoveTicks = false; // only the idle steps below move the ticks
    Start(DVTape(true, 4.0), 1.0);
    RKSetCameraMode(1);
    const uint32_t played = environment.clock.now;
    RKDeckPlay(deck.get(), 0x75);
    // The tape moves: the idle step begins a session. Each step lets the
    // deck's cached state lapse, then waits until the polling thread has
    // served the fresh question: a step costs the same ticks however slowly
    // the threads run.
    auto idleUntil = [&](const std::function<bool(int32_t)>& done) {
        while (environment.clock.now - played < 400) {
            environment.clock.advance(16);
            if (done(RKIdleDVCapture()))
                return true;
            if (!environment.clock.awaitSleeps(180))
                return false;
        }
        return false;
    };
    ASSERT_TRUE(idleUntil([](int32_t) { return RKGetCaptureState() == 1; }));
    deck->Stop();
    ASSERT_TRUE(idleUntil([](int32_t state) { return state == kRKDeckStateStopped; }));
    ASSERT_LT(environment.clock.now - played, 480u);
    environment.clock.now = played + 480;
    RKIdleDVCapture();
    EXPECT_EQ(RKGetCaptureState(), 1);
    environment.clock.now = played + 481;
    RKIdleDVCapture();
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(MediaFiles(), 0u); // the prepared clips' files went with the store
}

} // namespace sessiontest

namespace sessiontest {

// Calls out of order or twice: nothing is created, nothing crashes, and the
// state stays idle.
TEST_F(CaptureSession, StoppingOrEndingBeforeAnyStartChangesNothing)
{
    RKStopCaptureRecording(0, 0);
    RKEndDVCapture(0, 0);
    RKIdleCaptureSession();
    EXPECT_THROW(RKToggleDVCapture(0, 0), RKCameraException);
    EXPECT_THROW(RKStartCaptureRecording(0, 0), RKCameraException);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(MediaFiles(), 0u);
}

// A web camera's recording raises the capturing flag too: ending a DV
// capture (opening a project, choosing a deck) leaves the flag, and the clip
// it records into, to the camera view.
TEST_F(CaptureSession, EndingADVCaptureLeavesAWebCameraRecordingAlone)
{
    gCaptureRecording = 1;
    RKSetWebCameraRecording(true);
    RKEndDVCapture(0, 0);
    EXPECT_EQ(gCaptureRecording, 1);
    EXPECT_TRUE(RKIsWebCameraRecording());
    EXPECT_EQ(RKGetCaptureState(), 0);
    RKSetWebCameraRecording(false);
    RKEndDVCapture(0, 0);
    EXPECT_EQ(gCaptureRecording, 0) << "without a web camera recording the flag is the session's";
}

TEST_F(CaptureSession, BeginningTwiceKeepsOneSessionAndOneStore)
{
    Start(DVTape(true, 2.0), 1.0);
    RKBeginDVCapture();
    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    ASSERT_NE(captor, nullptr);
    RKBeginDVCapture(); // the session runs: the tape is only started
    EXPECT_EQ(RKGetCurrentCaptor(), captor);
    EXPECT_EQ(camcorder->transportOperand(), 0x75);
    RKBeginDVCapture();
    EXPECT_EQ(RKCountSpareCaptureClips(), kCapturePreparedClips);
    EXPECT_EQ(MediaFiles(), size_t(kCapturePreparedClips));
    RKEndDVCapture(0, 0);
    EXPECT_EQ(MediaFiles(), 0u);
}

// More scene breaks than prepared clips between two idle steps: the
// captor is told -1 and the current clip goes on; clips that got no frame
// go with their files when recording stops.
TEST_F(CaptureSession, SceneBreaksWithAnEmptyStoreKeepTheCurrentClip)
{
    Start(DVTape(true, 2.0), 1.0);
    RKBeginDVCapture();
    RKStartCaptureRecording(0, 0);
    _RKClip* first = RKGetCurrentCaptureClip();
    ASSERT_NE(first, nullptr);
    RKVideoCaptureSession session{};
    std::vector<uint8_t> frame(kPalFrame, 0x11);
    RKCaptureFrameProc(&session, frame.data(), kPalFrame);
    EXPECT_GE(RKCaptureNewFileProc(&session, nullptr), 0);
    EXPECT_GE(RKCaptureNewFileProc(&session, nullptr), 0);
    _RKClip* last = RKGetCurrentCaptureClip();
    EXPECT_EQ(RKCaptureNewFileProc(&session, nullptr), -1);
    EXPECT_EQ(RKGetCurrentCaptureClip(), last);
    EXPECT_EQ(RKCountSpareCaptureClips(), 0);
    RKCaptureFrameProc(&session, frame.data(), kPalFrame);
    RKStopCaptureRecording(0, 0);
    // The first and the last clip showed a picture: both are finished,
    // closed and announced when recording stops, though the middle one,
    // which did not, lay between them; its file goes.
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    EXPECT_EQ(clips, (std::vector<_RKClip*>{first, last}));
    for (_RKClip* clip : clips) {
        EXPECT_EQ(clip->runtimeState.flags & (kCaptureClipWriting | kCaptureClipNeedsLength |
                                              kCaptureClipUnannounced), 0u);
        EXPECT_EQ(clip->clipFileRef->forkRefNum, 0);
    }
    EXPECT_EQ(MediaFiles(), 2u);
    RKEndDVCapture(0, 0);
    EXPECT_EQ(ClipsOf(RKGetProject()->shelfClips), clips);
    EXPECT_EQ(MediaFiles(), 2u);
}

// The cable comes out while a clip is being recorded, and then the disk
// fills: the deck cannot be told to stop, yet the session ends with the
// alert and what was recorded stays in the project, finished from its file.
TEST_F(CaptureSession, ADiskFullAfterTheDeckWasUnpluggedKeepsTheRecordedClip)
{
    Start(DVTape(true, 6.0), 1.0);
    RKToggleDVCapture(0, 0);
    ASSERT_TRUE(IdleUntil([] { return RKCountCurrentCaptureClipFrames() >= 10; }));
    camcorder->unplug();
    disks.freeBytes = 204800000 - 4096;
    ASSERT_TRUE(IdleUntil([&] { return !cameraMode.alerts.empty(); }, 5));
    EXPECT_EQ(RKGetCaptureState(), 0);
    EXPECT_EQ(gCaptureRecording, 0);
    EXPECT_EQ(RKGetCurrentCaptor(), nullptr);
    EXPECT_EQ(RKGetCurrentCaptureClip(), nullptr);
    const std::vector<_RKClip*> clips = ClipsOf(RKGetProject()->shelfClips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_GE(clips[0]->outPoint, 10);
    ExpectLengthsFromFiles(clips);
    EXPECT_EQ(clips[0]->clipFileRef->forkRefNum, 0);
    EXPECT_EQ(MediaFiles(), 1u);
}

} // namespace sessiontest
