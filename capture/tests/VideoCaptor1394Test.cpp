// The DV captor end to end on the simulated camcorder: the pre-capture ring
// and the recording make one contiguous clip equal to the tape, scene
// breaks move on to the next file, a damaged tape keeps every good frame,
// low resolution is reported, a clip file is let go only once its writes
// have landed, a failed write ends the capture, and the thread is gone
// after the stop.
#include "capture/RKVideoCaptor1394.h"
#include "capture/RKVideoDeck1394.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKAudioServices.h"
#include "core/RKException.h"
#include "core/RKServiceRegistry.h"
#include "media/RKSoundStreamRecords.h"
#include "media/tests/DVFileFaultBackEnd.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using capturetest::CaptureEnvironment;
using capturetest::DVTape;
using namespace torvel::testsupport;

using capturetest::kPalFrame;

// An empty clip file opened for writing.
struct ClipFile {
    ClipFile(const std::string& folder, const std::string& name) : path(folder + "/" + name)
    {
        WriteFileBytes(path, std::vector<uint8_t>{});
        FLRef ref{};
        EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr), 0);
        EXPECT_EQ(FLOpenFork(&ref, 0, nullptr, fsRdWrPerm, &fork), 0);
    }
    ~ClipFile() { FLCloseFork(fork); }
    std::string path;
    FLIORefNum fork = 0;
};

// Where each frame of a captured file lies on the tape (-1: not found),
// matching whole frames byte for byte.
std::vector<long> FramesOnTape(const std::vector<uint8_t>& file, const std::vector<uint8_t>& tape,
                               size_t frameBytes = kPalFrame)
{
    std::vector<long> where;
    const size_t tapeFrames = tape.size() / frameBytes;
    auto matches = [&](size_t at, size_t k) {
        return k < tapeFrames && std::memcmp(file.data() + at, tape.data() + k * frameBytes, frameBytes) == 0;
    };
    for (size_t at = 0; at + frameBytes <= file.size(); at += frameBytes) {
        // The frame after the previous one first, then the whole tape.
        long found = -1;
        if (!where.empty() && where.back() >= 0 && matches(at, static_cast<size_t>(where.back()) + 1))
            found = where.back() + 1;
        for (size_t k = 0; k < tapeFrames && found < 0; ++k) {
            if (matches(at, k))
                found = static_cast<long>(k);
        }
        where.push_back(found);
    }
    return where;
}

// Sends the clip file's requests to a test back end.
class FileHost : public RKDVCaptureHost {
public:
    explicit FileHost(CDVFileBackEnd* backEnd) : mBackEnd(backEnd) { RKInstallDVCaptureHost(this); }
    ~FileHost() override { RKInstallDVCaptureHost(nullptr); }
    CDVFileBackEnd* clipFileBackEnd() override { return mBackEnd; }

private:
    CDVFileBackEnd* mBackEnd;
};

class DVCapture : public ::testing::Test {
protected:
    // The camcorder plays at twice tape speed unless told otherwise.
    template <class Deck = CRKVideoDeck1394>
    void Start(const std::string& tapePath, double speed = 2.0)
    {
        Tapelink::SimulatedDVCamcorder::Options options;
        options.speed = speed;
        camcorder = Tapelink::SimulatedDVCamcorder::make(tapePath, options);
        ASSERT_NE(camcorder, nullptr);
        environment.format.formatId = camcorder->isPal() ? 2 : 1;
        deck = std::make_unique<Deck>(camcorder->plugInto(*environment.controller));
        owned = deck->CreateCaptor();
        captor = static_cast<CRKVideoCaptor1394*>(owned.get());
    }
    // Runs the main thread's idle step until `done` or a few seconds pass.
    bool IdleUntil(const std::function<bool()>& done, int seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            environment.clock.advance(1);
            captor->CaptureIdle(nullptr);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return false;
    }
    // Idles until the capture fails, and answers the failure.
    RKException IdleUntilFailure(int seconds)
    {
        try {
            IdleUntil([] { return false; }, seconds);
        } catch (const RKException& failure) {
            return failure;
        }
        ADD_FAILURE() << "no failure came";
        return RKException{};
    }
    CaptureEnvironment environment;
    TempFolder folder;
    std::shared_ptr<Tapelink::SimulatedDVCamcorder> camcorder;
    std::unique_ptr<CRKVideoDeck1394> deck;
    std::unique_ptr<CRKVideoCaptor> owned;
    CRKVideoCaptor1394* captor = nullptr;
};

TEST_F(DVCapture, PrecaptureAndRecordingMakeOneContiguousClipOfTheTape)
{
    const std::string tapePath = DVTape(true, 6.0);
    Start(tapePath, 1.0);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->SetPrecaptureFrames(15);
    EXPECT_EQ(RKDVThumbnailMutex(), nullptr);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(RKDVThumbnailMutex(), nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return captor->PrecaptureFrameCount(0) == 16; }));
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    EXPECT_TRUE(captor->IsWritingTo(clip.fork));
    ASSERT_TRUE(IdleUntil([&] { return captor->Session().frameCount >= 40; }));
    captor->Configure(0, 0, nullptr, nullptr, -1);
    captor->StopCapture();
    deck->Stop();
    EXPECT_EQ(RKDVThumbnailMutex(), nullptr);

    const std::vector<uint8_t> file = ReadFileBytes(clip.path);
    ASSERT_EQ(file.size() % kPalFrame, 0u);
    const std::vector<long> where = FramesOnTape(file, tape);
    ASSERT_GE(where.size(), 16u + 40u);
    for (size_t i = 0; i < where.size(); ++i)
        ASSERT_EQ(where[i], where[0] + static_cast<long>(i)) << "frame " << i << " of the clip";
    EXPECT_EQ(captor->GetBytesWritten(), 0u); // the writer is gone with the capture

    // What ffmpeg reads of the clip: every frame, at the clip's frame size,
    // decoding to the pictures of the same stretch of tape.
    ToolResult probe = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", clip.path});
    EXPECT_EQ(std::stoul(probe.out), file.size() / kPalFrame);
    const std::string stretch = folder.path() + "/stretch.dv";
    WriteFileBytes(stretch, std::vector<uint8_t>(tape.begin() + where[0] * kPalFrame,
                                                 tape.begin() + where[0] * kPalFrame + static_cast<long>(file.size())));
    auto pictureHashes = [](const std::string& path) {
        ToolResult md5 = RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
        std::vector<std::string> hashes;
        for (const std::string& line : Lines(md5.out)) {
            if (!line.empty() && line[0] != '#')
                hashes.push_back(line.substr(line.rfind(',') + 1));
        }
        return hashes;
    };
    const std::vector<std::string> clipHashes = pictureHashes(clip.path);
    EXPECT_EQ(clipHashes.size(), file.size() / kPalFrame);
    EXPECT_EQ(clipHashes, pictureHashes(stretch));
}

TEST_F(DVCapture, SceneBreaksMoveOnToTheNextFile)
{
    const std::string tapePath = DVTape(true, 6.0, 1);
    Start(tapePath);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    static ClipFile* second = nullptr;
    ClipFile first(folder.path(), "Clip 01.dv");
    ClipFile next(folder.path(), "Clip 02.dv");
    second = &next;
    static std::atomic<int> asked{0};
    asked = 0;
    captor->SetSceneCallbacks(
        [](RKVideoCaptureSession*, int32_t) -> int16_t { return ++asked == 1 ? second->fork : -1; }, 30, 108000);
    captor->Configure(first.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60 && captor->Session().frameCount > 0; }));
    // The tape has ended: the frames still with the reader are taken up.
    EXPECT_TRUE(IdleUntil([&] { return captor->Session().frameCount == tape.size() / kPalFrame; }, 5));
    captor->StopCapture();
    EXPECT_EQ(asked, 1);
    const std::vector<long> one = FramesOnTape(ReadFileBytes(first.path), tape);
    const std::vector<long> two = FramesOnTape(ReadFileBytes(next.path), tape);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    const long half = static_cast<long>(tape.size() / kPalFrame / 2);
    EXPECT_EQ(one.front(), 0);
    EXPECT_EQ(one.back(), half - 1);
    EXPECT_EQ(two.front(), half);
    EXPECT_EQ(two.back(), static_cast<long>(tape.size() / kPalFrame) - 1);
    EXPECT_EQ(one.size() + two.size(), tape.size() / kPalFrame);
}

// Both television systems: 625/50 and 525/60 tapes.
class DamagedTape : public DVCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(DamagedTape, KeepsEveryGoodFrame)
{
    // Broken DIF blocks in one frame, one frame lost on the wire, one cut
    // short and one padded out.
    const bool pal = GetParam();
    const size_t frameBytes = pal ? kPalFrame : 120000;
    TempFolder tapes;
    std::vector<uint8_t> damaged = ReadFileBytes(DVTape(pal, 4.0));
    std::memset(damaged.data() + 20 * frameBytes + 8000, 0xFF, 4000);
    const std::string tapePath = tapes.path() + "/damaged.dv";
    WriteFileBytes(tapePath, damaged);
    Start(tapePath);
    camcorder->dropFrame(40);
    camcorder->damageFrameLength(60, static_cast<uint32_t>(frameBytes) - 1);
    camcorder->damageFrameLength(70, static_cast<uint32_t>(frameBytes) + 8);
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return camcorder->transportOperand() == 0x60 && captor->Session().frameCount > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(captor->CaptureIdle(nullptr), 1);
    captor->StopCapture();
    const std::vector<long> where = FramesOnTape(ReadFileBytes(clip.path), damaged, frameBytes);
    std::vector<long> expected;
    for (long k = 0; k < static_cast<long>(damaged.size() / frameBytes); ++k) {
        if (k != 40 && k != 60 && k != 70)
            expected.push_back(k);
    }
    EXPECT_EQ(where, expected);
}

INSTANTIATE_TEST_SUITE_P(Systems, DamagedTape, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "PAL" : "NTSC"; });

// The sound layer as the captor's play-through sees it: one stream whose
// buffers the test reads back as they are queued (on the capture thread).
class PlayThroughAudio : public RKAudioServices {
public:
    PlayThroughAudio() : buffers(8) { RKInstallAudioServices(this); }
    ~PlayThroughAudio() override { RKInstallAudioServices(nullptr); }
    RKSoundStream* RKNewSoundStream(RKSoundOutput* output) override
    {
        std::lock_guard lock(mutex);
        ++made;
        defaultOutput = output == nullptr;
        return reinterpret_cast<RKSoundStream*>(this);
    }
    void RKDisposeSoundStream(RKSoundStream* stream) override
    {
        std::lock_guard lock(mutex);
        disposed += stream == reinterpret_cast<RKSoundStream*>(this);
    }
    RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream*) override
    {
        std::lock_guard lock(mutex);
        Buffer& buffer = buffers[next++ % buffers.size()];
        buffer.bytes.assign(4u * 4000, 0);
        buffer.record = RKSoundStreamBuffer{};
        buffer.record.capacity = 4000;
        buffer.record.data = buffer.bytes.data();
        return &buffer.record;
    }
    void RKQueueSoundStreamBuffer(RKSoundStream*, RKSoundStreamBuffer* buffer) override
    {
        std::lock_guard lock(mutex);
        int16_t loudest = 0;
        for (int32_t i = 0; i < 2 * buffer->frames; ++i)
            loudest = std::max<int16_t>(loudest, static_cast<int16_t>(buffer->data[2 * i] << 8 | buffer->data[2 * i + 1]));
        queued.push_back({buffer->frames, buffer->rate, loudest});
    }
    void RKStartSoundStream(RKSoundStream*, intptr_t) override {}
    void RKFeedSoundStream(RKSoundStream*, intptr_t) override {}
    struct Queued {
        int32_t frames;
        uint32_t rate;
        int16_t loudest;
    };
    std::vector<Queued> Queue()
    {
        std::lock_guard lock(mutex);
        return queued;
    }
    std::mutex mutex;
    int made = 0;
    int disposed = 0;
    bool defaultOutput = false;

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        RKSoundStreamBuffer record{};
    };
    std::vector<Buffer> buffers;
    size_t next = 0;
    std::vector<Queued> queued;
};

// Every frame the deck plays sounds through the captor's own stream on the
// default output, at the tape's sample rate (48 and 32 kHz DV sound), while
// it only previews; the stream goes with the captor.
class PlayThrough : public DVCapture, public ::testing::WithParamInterface<int> {};

TEST_P(PlayThrough, TheTapesSoundPlaysThroughTheCaptorsStream)
{
    const int rate = GetParam();
    const std::string tapePath = folder.path() + "/tone.dv";
    ToolResult made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=720x576:rate=25:duration=4", "-f", "lavfi", "-i",
                               "aevalsrc=0.5*sin(2*PI*440*t):d=4:s=" + std::to_string(rate), "-shortest", "-c:v",
                               "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2", "-ar",
                               std::to_string(rate), "-f", "dv", tapePath});
    ASSERT_EQ(made.status, 0) << made.err;
    PlayThroughAudio audio;
    Start(tapePath, 1.0);
    EXPECT_EQ(audio.made, 1);
    EXPECT_TRUE(audio.defaultOutput);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return audio.Queue().size() >= 20; }));
    captor->StopCapture();
    deck->Stop();
    for (const PlayThroughAudio::Queued& frame : audio.Queue()) {
        EXPECT_EQ(frame.rate, static_cast<uint32_t>(rate) << 16);
        EXPECT_EQ(frame.frames, rate / 25);
        EXPECT_GT(frame.loudest, 8000); // the tone, not silence
    }
    EXPECT_EQ(audio.disposed, 0);
    owned.reset();
    captor = nullptr;
    EXPECT_EQ(audio.disposed, 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlayThrough, ::testing::Values(48000, 32000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A camcorder of the other television system than the project's: every
// frame has the wrong size. The capture says so instead of recording
// nothing in silence.
TEST_F(DVCapture, AStreamOfTheWrongSizeIsReported)
{
    Start(DVTape(true, 4.0));
    environment.format.formatId = 1; // a 525/60 project
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    const RKException failure = IdleUntilFailure(10);
    EXPECT_STREQ(failure.errorMessage, "READ BOGUS FRAME, WRONG SIZE");
    EXPECT_EQ(failure.failureMode, 19);
    EXPECT_EQ(captor->Session().frameCount, 0u);
    captor->StopCapture();
}

TEST_F(DVCapture, LowResolutionFramesEndTheCaptureOnTheNextIdle)
{
    Start(DVTape(true, 4.0));
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    camcorder->sendLowResolutionMessage();
    const RKException failure = IdleUntilFailure(5);
    EXPECT_STREQ(failure.errorMessage, "Camera is sending low-resolution frames");
    EXPECT_EQ(failure.failureMode, 19);
    EXPECT_FALSE(captor->IsWritingTo(0));
    captor->StopCapture();
    EXPECT_THROW(captor->StopCapture(), RKException);
    EXPECT_THROW(captor->CaptureIdle(nullptr), RKException);
}

// The time-code watch of an automatic capture: a TIME CODE query that the
// deck rejects, once it has answered one, pauses the reader; an answer
// brings it back.
TEST_F(DVCapture, RejectedTimeCodesPauseTheReaderUntilTheDeckAnswers)
{
    Start(DVTape(true, 4.0));
    deck->Open();
    camcorder->rejectNextCommands(1);
    captor->CheckTimeCode(); // rejected before any answer: nothing
    EXPECT_EQ(captor->Reader()->mPaused, 0);
    captor->CheckTimeCode(); // answered
    camcorder->rejectNextCommands(1);
    captor->CheckTimeCode();
    EXPECT_EQ(captor->Reader()->mPaused, 1);
    camcorder->rejectNextCommands(1);
    captor->CheckTimeCode(); // still rejected: still paused
    EXPECT_EQ(captor->Reader()->mPaused, 1);
    captor->CheckTimeCode();
    EXPECT_EQ(captor->Reader()->mPaused, 0);
}

// A deck slow to mark itself time-critical, as when the main thread is
// held up while it starts a recording.
class SlowToMarkDeck : public CRKVideoDeck1394 {
public:
    using CRKVideoDeck1394::CRKVideoDeck1394;
    void SetTimeCritical(uint8_t critical) override
    {
        if (critical)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        CRKVideoDeck1394::SetTimeCritical(critical);
    }
};

// The capture thread may take up a new clip file while the main thread is
// still in the middle of handing it over: the recorded frames still start
// after the pre-capture frames, which then fill the file's first bytes
// without overwriting any of them.
TEST_F(DVCapture, ARecordingTakenUpMidHandOverStartsAfterThePrecaptureFrames)
{
    const std::string tapePath = DVTape(true, 6.0);
    Start<SlowToMarkDeck>(tapePath);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->SetPrecaptureFrames(15);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return captor->PrecaptureFrameCount(0) == 16; }));
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    ASSERT_TRUE(IdleUntil([&] { return captor->Session().frameCount >= 20; }));
    captor->Configure(0, 0, nullptr, nullptr, -1);
    captor->StopCapture();
    deck->Stop();
    const std::vector<long> where = FramesOnTape(ReadFileBytes(clip.path), tape);
    ASSERT_GE(where.size(), 16u + 20u);
    for (size_t i = 0; i < where.size(); ++i)
        ASSERT_EQ(where[i], where[0] + static_cast<long>(i)) << "frame " << i << " of the clip";
}

// The recording stops (Configure with 0) while the capture thread is in the
// middle of writing a frame to the clip: the ring, written out and emptied
// by the stop, must not be left frozen by that last frame, or the next clip
// would start without its pre-capture frames.
TEST_F(DVCapture, AStopDuringAWriteLeavesTheRingFillingAgain)
{
    Start(DVTape(true, 4.0));
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->SetPrecaptureFrames(8);
    static std::atomic<int> phase{0}; // 1: a frame is being written; 2: the stop is done
    phase = 0;
    static std::atomic<bool> hold{false};
    hold = false;
    RKCaptureFrameFunc frameProc = [](RKVideoCaptureSession*, const uint8_t*, uint32_t) -> int32_t {
        if (hold.exchange(false)) {
            phase = 1;
            while (phase != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    };
    captor->StartCapture(0, 0, nullptr, frameProc, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([&] { return captor->PrecaptureFrameCount(0) == 8; }));
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    ASSERT_TRUE(IdleUntil([&] { return captor->Session().frameCount >= 3; }));
    hold = true;
    while (phase != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    captor->Configure(0, 0, nullptr, nullptr, -1);
    phase = 2;
    EXPECT_TRUE(IdleUntil([&] { return captor->PrecaptureFrameCount(0) >= 4; }, 5));
    captor->StopCapture();
}

// The recording stops while the capture thread is inside the new-file
// callback at a scene break: the stop wins, the next file gets nothing and
// neither file is still being written, so the session's wait for them ends.
TEST_F(DVCapture, AStopDuringASceneSwitchIsNotOverwritten)
{
    Start(DVTape(true, 6.0, 1));
    static ClipFile* second = nullptr;
    ClipFile first(folder.path(), "Clip 01.dv");
    ClipFile next(folder.path(), "Clip 02.dv");
    second = &next;
    static std::atomic<int> phase{0}; // 1: the thread is taking the next file; 2: the stop is done
    phase = 0;
    captor->SetSceneCallbacks(
        [](RKVideoCaptureSession*, int32_t) -> int16_t {
            phase = 1;
            while (phase != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return second->fork;
        },
        30, 108000);
    captor->Configure(first.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    ASSERT_TRUE(IdleUntil([] { return phase == 1; }));
    captor->Configure(0, 0, nullptr, nullptr, -1);
    phase = 2;
    EXPECT_TRUE(IdleUntil([&] { return !captor->IsWritingTo(first.fork) && !captor->IsWritingTo(next.fork); }, 5));
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    IdleUntil([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_FALSE(captor->IsWritingTo(next.fork));
    EXPECT_FALSE(captor->Session().writeToDiskOn);
    const uint64_t written = ReadFileBytes(first.path).size();
    EXPECT_GT(written, 0u);
    captor->StopCapture();
    EXPECT_EQ(ReadFileBytes(next.path).size(), 0u);
    EXPECT_EQ(ReadFileBytes(first.path).size(), written);
}

// Clips cut after three frames, so that files follow one another faster
// than their last buffers are written: each file holds its own stretch of
// the tape, the stretches follow one another, and no frame is lost.
TEST_F(DVCapture, BackToBackSplitsKeepEveryFrameInOrder)
{
    const std::string tapePath = DVTape(true, 2.0);
    Start(tapePath);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    static std::vector<std::unique_ptr<ClipFile>>* files = nullptr;
    std::vector<std::unique_ptr<ClipFile>> clips;
    for (int i = 0; i < 40; ++i)
        clips.push_back(std::make_unique<ClipFile>(folder.path(), "Clip " + std::to_string(i) + ".dv"));
    files = &clips;
    static std::atomic<size_t> next{1};
    next = 1;
    captor->SetSceneCallbacks(
        [](RKVideoCaptureSession*, int32_t) -> int16_t {
            return next < files->size() ? (*files)[next++]->fork : int16_t{-1};
        },
        0, 3);
    captor->Configure(clips[0]->fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    // Stopped only once the captor has taken every frame of the tape: on a
    // busy machine its thread may still be behind when the deck stops.
    const long tapeFrames = static_cast<long>(tape.size() / kPalFrame);
    ASSERT_TRUE(IdleUntil([&] {
        return camcorder->transportOperand() == 0x60 && captor->Session().frameCount >= tapeFrames;
    })) << captor->Session().frameCount << " of " << tapeFrames << " frames taken";
    EXPECT_EQ(captor->Session().dropCount, 0);
    captor->StopCapture();
    std::vector<long> all;
    for (size_t i = 0; i < next; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> bytes = ReadFileBytes(clips[i]->path);
        EXPECT_EQ(bytes.size() % kPalFrame, 0u);
        // The frame that ends a clip at the limit opens the next one.
        EXPECT_LE(bytes.size(), 4 * kPalFrame);
        const std::vector<long> where = FramesOnTape(bytes, tape);
        all.insert(all.end(), where.begin(), where.end());
    }
    ASSERT_EQ(all.size(), tape.size() / kPalFrame);
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], static_cast<long>(k)) << "frame " << k << " of the tape";
}

// The old file's write hangs at a clip switch: the capture ends with the
// hung-file failure and lets that file go; the write, landing later, still
// goes into it, and nothing is left behind once it has.
TEST_F(DVCapture, AWriteHungAtAClipSwitchEndsTheCapture)
{
    dvfiletest::FaultBackEnd backEnd;
    backEnd.hold = 1;
    backEnd.fastTicks = true;
    FileHost host(&backEnd);
    const std::string tapePath = DVTape(true, 2.0);
    Start(tapePath);
    const std::vector<uint8_t> tape = ReadFileBytes(tapePath);
    ClipFile first(folder.path(), "Clip 01.dv");
    static int16_t nextFork = 0;
    ClipFile next(folder.path(), "Clip 02.dv");
    nextFork = next.fork;
    captor->SetSceneCallbacks([](RKVideoCaptureSession*, int32_t) { return nextFork; }, 0, 3);
    captor->Configure(first.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    const RKException failure = IdleUntilFailure(10);
    EXPECT_STREQ(failure.errorMessage, "DV FILE I/O IS HUNG");
    EXPECT_EQ(failure.failureMode, kRKFileIOFailure);
    EXPECT_FALSE(captor->IsWritingTo(first.fork));
    // From here on closes wait for real: the next clip's last writes may
    // still be on their way when the capture stops.
    backEnd.fastTicks = false;
    backEnd.Release();
    backEnd.Drain();
    captor->Configure(0, 0, nullptr, nullptr, -1);
    captor->StopCapture();
    deck->Stop();
    const std::vector<uint8_t> file = ReadFileBytes(first.path);
    // The first clip ends after three frames, sent at the switch.
    EXPECT_EQ(FramesOnTape(file, tape), (std::vector<long>{0, 1, 2}));
}

// A clip past 4 GiB (a sparse file): frames, written as the captor binds
// its file, and the pre-capture ring land at their 64-bit positions.
TEST(ClipFile, FramesAndTheRingLandPast4GiB)
{
    CaptureEnvironment environment;
    environment.format.formatId = 2;
    TempFolder folder;
    ClipFile clip(folder.path(), "Long Clip.dv");
    const int64_t far = (int64_t{1} << 32) + 3 * static_cast<int64_t>(kPalFrame);
    CDVFile writer;
    writer.SetFork(clip.fork, far, -1, 1);
    writer.Open(4 * kPalFrame, 4, kCDVFileWrite);
    std::vector<uint8_t> one(kPalFrame, 0x11), two(kPalFrame, 0x22);
    writer.WriteFrame(one.data(), kPalFrame, false);
    writer.WriteFrame(two.data(), kPalFrame, false);
    writer.Close();
    EXPECT_EQ(writer.TotalBytes(), static_cast<int64_t>(2 * kPalFrame));
    CRKFrameRingBuffer ring(2, 8);
    ring.Append(std::vector<uint8_t>(kPalFrame, 0x33).data(), kPalFrame);
    ring.WriteToFile(clip.fork, far - kPalFrame);

    std::FILE* file = std::fopen(clip.path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    auto byteAt = [&](int64_t at) {
        EXPECT_EQ(fseeko(file, static_cast<off_t>(at), SEEK_SET), 0);
        return std::fgetc(file);
    };
    EXPECT_EQ(byteAt(far - 1), 0x33);
    EXPECT_EQ(byteAt(far - static_cast<int64_t>(kPalFrame) - 1), 0);
    EXPECT_EQ(byteAt(far), 0x11);
    EXPECT_EQ(byteAt(far + kPalFrame), 0x22);
    EXPECT_EQ(byteAt(far + 2 * kPalFrame - 1), 0x22);
    EXPECT_EQ(fseeko(file, 0, SEEK_END), 0);
    EXPECT_EQ(ftello(file), far + 2 * static_cast<int64_t>(kPalFrame));
    std::fclose(file);
}

// The captor recording a tape from its first frame into one clip file
// whose requests go through the fault-injecting back end.
class FaultyDisk : public DVCapture {
protected:
    void Record(double seconds)
    {
        const std::string tapePath = DVTape(true, seconds);
        Start(tapePath);
        tape = ReadFileBytes(tapePath);
        clip.emplace(folder.path(), "Clip 01.dv");
        captor->Configure(clip->fork, 0, nullptr, nullptr, -1);
        captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
        deck->Play(0x75);
    }
    // A capture still running stops before its file and back end go.
    void TearDown() override { owned.reset(); }

    dvfiletest::FaultBackEnd backEnd;
    FileHost host{&backEnd};
    std::vector<uint8_t> tape;
    std::optional<ClipFile> clip;
};

// The recording stops while a write to the clip file is held up on the
// disk: the file is still being written until that write and those behind
// it land, so the session takes its length from every frame.
TEST_F(FaultyDisk, AStoppedFileIsLetGoOnlyOnceItsWritesHaveLanded)
{
    backEnd.hold = 2;
    Record(4.0);
    ASSERT_TRUE(IdleUntil([&] { return backEnd.issued().size() >= 3; }));
    captor->Configure(0, 0, nullptr, nullptr, -1);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    IdleUntil([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_TRUE(captor->IsWritingTo(clip->fork)) << "let go with writes still under way";
    backEnd.Release();
    EXPECT_TRUE(IdleUntil([&] { return !captor->IsWritingTo(clip->fork); }, 5));
    // Taken now, as the session takes it: every frame recorded is there.
    const std::vector<uint8_t> file = ReadFileBytes(clip->path);
    captor->CaptureIdle(nullptr);
    EXPECT_EQ(file.size(), captor->Session().frameCount * kPalFrame);
    const std::vector<long> where = FramesOnTape(file, tape);
    for (size_t i = 0; i < where.size(); ++i)
        ASSERT_EQ(where[i], static_cast<long>(i)) << "frame " << i << " of the clip";
    captor->StopCapture();
    EXPECT_EQ(ReadFileBytes(clip->path), file);
}

// A clip file whose third request fails: the capture ends with the file
// failure, and the frames of the requests before it are in the file.
TEST_F(FaultyDisk, AFailedWriteEndsTheCaptureAndKeepsTheFramesBeforeIt)
{
    backEnd.fail = {{3, ioErr}};
    Record(6.0);
    const RKException failure = IdleUntilFailure(10);
    EXPECT_EQ(failure.failureMode, kRKFileIOFailure);
    EXPECT_EQ(failure.osStatus, ioErr);
    // The tape plays on for a second before the stop: nothing is written
    // after the gap the failed request left, beyond the buffers already
    // under way when the failure was found (a second of tape would be six
    // more requests).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(backEnd.issued().size(), 3u + 4u) << "frames went on into the file after its gap";
    // The stop, as the session makes it: the file is let go once the
    // writes to it are done.
    captor->Configure(0, 0, nullptr, nullptr, -1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (captor->IsWritingTo(clip->fork) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(captor->IsWritingTo(clip->fork));
    captor->StopCapture();
    deck->Stop();
    const std::vector<uint8_t> file = ReadFileBytes(clip->path);
    ASSERT_GE(file.size(), 8 * kPalFrame);
    const std::vector<long> where = FramesOnTape(std::vector<uint8_t>(file.begin(), file.begin() + 8 * kPalFrame), tape);
    for (size_t i = 0; i < where.size(); ++i)
        EXPECT_EQ(where[i], static_cast<long>(i)) << "frame " << i << " of the two buffers written";
}

// The clip file must keep up with 1.025 times the stream: 144,000-byte
// frames at 25 a second, or 120,000-byte frames at 30000/1001 a second
// (buffers of 576,000 and 480,256 bytes). Requests a little faster than
// that floor pass every check; a little slower, and the capture ends with
// the file-too-slow failure once a window holds more than 5 s of requests.
struct ThroughputCase {
    bool pal;
    double microsPerRequest;
    bool tooSlow;
};

class ThroughputFloor : public DVCapture, public ::testing::WithParamInterface<ThroughputCase> {};

TEST_P(ThroughputFloor, IsTheStreamsByteRateWithAMargin)
{
    const ThroughputCase c = GetParam();
    dvfiletest::FaultBackEnd backEnd;
    backEnd.microsPerRequest = c.microsPerRequest;
    FileHost host(&backEnd);
    Start(DVTape(c.pal, 7.0), 8.0);
    ClipFile clip(folder.path(), "Clip 01.dv");
    captor->Configure(clip.fork, 0, nullptr, nullptr, -1);
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    // A buffer is filled again only once its request has completed: the
    // frame that issues the fourth request after the window passed 5 s has
    // been checked against that window.
    const double judged = 5000000.0 + 5 * c.microsPerRequest;
    int mode = 0;
    try {
        IdleUntil([&] { return backEnd.issued().size() * c.microsPerRequest > judged; });
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        IdleUntil([&] { return std::chrono::steady_clock::now() > settle; });
    } catch (const RKException& failure) {
        mode = failure.failureMode;
    }
    captor->StopCapture();
    deck->Stop();
    EXPECT_EQ(mode, c.tooSlow ? int{kRKDiskTooSlowFailure} : 0);
    if (!c.tooSlow) {
        EXPECT_GT(backEnd.issued().size() * c.microsPerRequest, judged) << "the tape ended before a window was judged";
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, ThroughputFloor,
                         ::testing::Values(ThroughputCase{true, 156000.0, false}, ThroughputCase{true, 156200.0, true},
                                           ThroughputCase{false, 130200.0, false},
                                           ThroughputCase{false, 130400.0, true}));

// During an automatic capture the deck's polling thread watches the time
// code while the main thread idles the captor.
TEST_F(DVCapture, AnAutomaticCaptureWatchesTheTimeCodeFromThePollingThread)
{
    Start(DVTape(true, 4.0));
    RKSetAutoreelMakerRunning(true);
    deck->GetState(nullptr, true); // starts the polling thread
    captor->StartCapture(0, 0, nullptr, nullptr, nullptr);
    deck->Play(0x75);
    camcorder->clearCommandLog();
    auto timeCodeQueries = [&] {
        int queries = 0;
        for (const auto& command : camcorder->commandLog())
            queries += command.size() > 2 && command[2] == 0x51;
        return queries;
    };
    const bool watched = IdleUntil([&] { return timeCodeQueries() >= 3; }, 10);
    RKSetAutoreelMakerRunning(false);
    EXPECT_TRUE(watched);
    EXPECT_EQ(captor->Reader()->mPaused, 0);
    captor->StopCapture();
}

} // namespace
