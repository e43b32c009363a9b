// Recording a project to a simulated DV camcorder: the pictures and sound on
// tape between the black leader and trailer are the DV export's of the same
// movie, byte for byte, leader and trailer as long as asked; a bus reset in the middle
// ends with the lost-connection alert and the editor's movie back as it
// was.
#include "share/camera/KXCameraExportController.h"

#include "shell/tests/FormatNamesDouble.h"

#include "capture/KXAVCManager.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck1394.h"
#include "capture/RKVideoOutput.h"
#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieExport.h"
#include "media/KXVideoFactory.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/tapelink/SimulatedDVCamcorder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#include <thread>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// The program's side, with the monitor's movie made from one clip.
class Services : public KXCameraExportServices {
public:
    std::string clip;
    TimeScale scale = 2500;
    LMRef<KXKSMovie> shown;
    std::vector<std::string> alerts;
    int generated = 0;

    LMRef<KXKSMovie> Fresh() const
    {
        Handle ref = KSNewPathDataRef(clip.c_str());
        Movie movie = nullptr;
        const OSErr status = NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType);
        DisposeHandle(ref);
        if (status != noErr || !movie)
            return nullptr;
        SetMovieTimeScale(movie, scale);
        return KXKSMovie::initWithMovie(movie);
    }
    void stopMonitor() override {}
    LMRef<KXKSMovie> generateProjectMovieSuitableForExport(bool showInMonitor) override
    {
        ++generated;
        LMRef<KXKSMovie> movie = Fresh();
        if (showInMonitor)
            shown = movie;
        return movie;
    }
    LMRef<KXKSMovie> monitorMovie() override { return shown; }
    void setMonitorMovie(KXKSMovie* movie) override { shown = LMRef<KXKSMovie>(movie); }
    void displayMovieView() override {}
    void setCameraMode(bool) override {}
    void gotoBeginning() override {}
    void setPlayHead(int32_t) override {}
    void setPlayHeadAtFirstSelectedClip() override {}
    int32_t offsetFromFirstClip() override { return 0; }
    void updateMainMovie() override {}
    int32_t runAlert(const char* titleKey, const char*, const char*, const char*) override
    {
        alerts.emplace_back(titleKey);
        return 1;
    }
};

// The play head and the scrubber bar, which the export moves and resets.
class PlayHeadTimeline : public timelinetest::Timeline {
public:
    void KXSetPlayHead(int32_t) override {}
};
class ScrubberShell : public timelinetest::Shell {
public:
    void resetScrubberSelection() override {}
};

// Frames of a raw DV stream.
std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& bytes, size_t frameBytes)
{
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + frameBytes));
    return frames;
}

// The DIF blocks of picture (video) or of sound (audio) that differ
// between two frames. Left out are what the DV writer stamps with the
// frame's place and the time it ran: the subcode blocks (1 and 2 of each
// sequence of 150: the time code, which counts from the start of the
// recording, leader included), the video auxiliary blocks (3 to 5: the
// recording date and time) and the auxiliary pack at the head of each sound
// block (bytes 3 to 7 of blocks 6, 22 ... 134).
std::vector<size_t> DifferingBlocks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool sound)
{
    std::vector<size_t> differing;
    for (size_t block = 0; block * 80 < a.size(); ++block) {
        const size_t inSequence = block % 150;
        const bool soundBlock = inSequence >= 6 && (inSequence - 6) % 16 == 0;
        if (inSequence <= 5 || soundBlock != sound)
            continue;
        const size_t from = soundBlock ? 8 : 0;
        if (!std::equal(a.begin() + static_cast<long>(block * 80 + from), a.begin() + static_cast<long>(block * 80 + 80),
                        b.begin() + static_cast<long>(block * 80 + from)))
            differing.push_back(block);
    }
    return differing;
}

struct Standard {
    const char* name;
    uint8_t format;
    const char* size;
    const char* rate;
    const char* pixels;
    size_t frameBytes;
    int32_t roundedRate;
    TimeScale scale;
};

class CameraExport : public ::testing::TestWithParam<Standard> {
protected:
    LMLateReleasePool lateReleases;
    // Windows ordered out and the controller's panel go while the toolkit
    // is still up: with no pool open they would live to the thread's end.
    static void TearDownTestSuite()
    {
        LMLateReleasePool pool;
        KXCameraExportController::releaseSharedInstance();
    }
    void SetUp() override
    {
        const Standard& s = GetParam();
        scope.SetFormat(s.format);
        RKInstallTimelineServices(&timeline);
        RKInstallShellServices(&shell);
        KXVideoFactory::reconfigure();
        services.clip = folder.path() + "/clip.mov";
        services.scale = s.scale;
        // Two seconds of pictures and tone, and a tape of one frame of black.
        auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             std::string("testsrc=size=") + s.size + ":rate=" + s.rate + ":duration=2", "-f", "lavfi",
                             "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-shortest", "-c:v", "mjpeg",
                             "-c:a", "pcm_s16be", "-ac", "2", services.clip});
        ASSERT_EQ(0, made.status) << made.err;
        tape = folder.path() + "/tape.dv";
        made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        std::string("color=black:size=") + s.size + ":rate=" + s.rate + ":duration=0.1", "-frames:v",
                        "1", "-c:v", "dvvideo", "-pix_fmt", s.pixels, "-f", "dv", tape});
        ASSERT_EQ(0, made.status) << made.err;
        Tapelink::SimulatedDVCamcorder::Options options;
        options.speed = 2.0;
        camcorder = Tapelink::SimulatedDVCamcorder::make(tape, options);
        ASSERT_NE(camcorder, nullptr);
        Tapelink::AVCDevice* device = camcorder->plugInto(controller);
        ASSERT_EQ(device->openDevice(), Tapelink::kIOReturnSuccess);
        RKInstallDeckDeviceController(&controller);
        deck = std::make_unique<CRKVideoDeck1394>(device);
        RKSetCurrentDeck(deck.get());
        KXAVCManager::Handlers handlers;
        handlers.dvOutIsOpen = [] { return KXCameraExportController::DVOutIsOpen(); };
        handlers.closeDVOutForBusReset = [] { KXCameraExportController::closeDVOutAfterBusReset(); };
        handlers.didLoseCameraConnection = [] { KXCameraExportController::didLoseCameraConnection(); };
        handlers.onMainThread = [](std::function<void()> work, bool wait) {
            LMPerformOnMainThread(std::move(work), wait);
        };
        KXAVCManager::sharedInstance().installHandlers(handlers);
        KXAVCManager::sharedInstance().listenToBus();
        KXCameraExportController::setServices(&services);
    }
    void TearDown() override
    {
        KXCameraExportController::setServices(nullptr);
        KXAVCManager::sharedInstance().installHandlers({});
        controller.setBusResetHandler(nullptr);
        RKSetCurrentDeck(nullptr);
        deck.reset();
        RKInstallDeckDeviceController(nullptr);
        RKInstallShellServices(&scope.shell);
        RKInstallTimelineServices(&scope.timeline);
    }

    ShellTest::FormatNamesDouble neighbours;
    timelinetest::Scope scope{2};
    PlayHeadTimeline timeline;
    ScrubberShell shell;
    TempFolder folder;
    Services services;
    std::string tape;
    Tapelink::AVCDeviceController controller{Tapelink::AVCBusBackend::kSimulated};
    std::shared_ptr<Tapelink::SimulatedDVCamcorder> camcorder;
    std::unique_ptr<CRKVideoDeck1394> deck;
};

TEST_P(CameraExport, TheTapeHoldsTheDVExportBetweenLeaderAndTrailer)
{
    const Standard& s = GetParam();
    // The DV export of the same project movie.
    LMRef<KXKSMovie> project = services.Fresh();
    ASSERT_TRUE(project);
    const std::string exported = folder.path() + "/export.dv";
    bool cancelled = false;
    ASSERT_EQ(noErr, KXKSMovie::writeMovie(project->KSMovie(), LMString::string(exported).get(), true, false,
                                           kKXExportToDV, nullptr, &cancelled));
    const auto expected = Frames(ReadFileBytes(exported), s.frameBytes);
    ASSERT_GE(expected.size(), 40u);

    // One second of leader, no seconds of trailer: 5 frames.
    KXCameraExportController::exportMovieToCamera(nullptr, 1, 0, false, nullptr, 0);
    KXCameraExportController* export_ = KXCameraExportController::sharedInstance(false);
    ASSERT_NE(export_, nullptr);
    EXPECT_TRUE(services.alerts.empty()) << services.alerts.front();
    EXPECT_FALSE(export_->lostCameraConnection());
    EXPECT_EQ(export_->leaderFrames(), s.roundedRate);
    EXPECT_EQ(export_->trailerFrames(), 5);
    // Its progress sheet drops from under the scrubber bar.
    auto* placement = dynamic_cast<KXSheetPlacement*>(export_->window()->delegate());
    ASSERT_NE(placement, nullptr);
    EXPECT_TRUE(placement->wantsSheetUnderScrubber());
    EXPECT_FALSE(KXCameraExportController::DVOutIsOpen());
    EXPECT_EQ(camcorder->transportOpcode(), 0xC4) << "the deck was stopped";
    // The editor's movie is made again, without leader or trailer.
    ASSERT_TRUE(services.shown);
    EXPECT_EQ(GetMovieDuration(services.shown->KSMovie()), GetMovieDuration(project->KSMovie()));

    const auto recorded = Frames(ReadFileBytes(tape), s.frameBytes);
    // The leader: black frames, as many as asked, and those the deck took
    // while it started recording before the movie ran.
    size_t first = 0;
    while (first < recorded.size() && DifferingBlocks(recorded[first], recorded[0], false).empty())
        ++first;
    EXPECT_GE(first, static_cast<size_t>(s.roundedRate));
    EXPECT_LE(first, static_cast<size_t>(s.roundedRate) + 10);
    ASSERT_EQ(recorded.size(), first + expected.size() + 5) << "leader, movie, then the trailer of 5 frames";
    // Every picture and every sound sample is the export's.
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto picture = DifferingBlocks(recorded[first + i], expected[i], false);
        ASSERT_TRUE(picture.empty()) << "frame " << i << ": " << picture.size() << " picture blocks differ, the first "
                                     << picture.front();
        const auto sound = DifferingBlocks(recorded[first + i], expected[i], true);
        ASSERT_TRUE(sound.empty()) << "frame " << i << ": " << sound.size() << " sound blocks differ, the first "
                                   << sound.front();
    }
    for (size_t i = first + expected.size(); i < recorded.size(); ++i)
        EXPECT_TRUE(DifferingBlocks(recorded[i], recorded[0], false).empty()) << "trailer frame " << i;
}

// The DV output refuses a second open or begin while a movie goes out
// (-2090) and keeps sending; an open after the end replaces the first
// cleanly, and a display mode no output serves is -2005.
TEST_P(CameraExport, TheDVOutputRefusesToOpenOrBeginTwice)
{
    const Standard& s = GetParam();
    LMRef<KXKSMovie> project = services.Fresh();
    ASSERT_TRUE(project);
    static const unsigned char kName[] = "\x05Tests";
    CRKVideoOutput output(kName, nullptr);
    EXPECT_EQ(output.SelectDisplayMode(3), kRKNoVideoOutputComponent);
    ASSERT_EQ(output.SelectDisplayMode(s.format == 2 ? 2 : 1), 0);
    ASSERT_EQ(output.Open(), 0);
    EXPECT_EQ(output.BeginMovie(true, true, 0), -50) << "no movie yet";
    output.SetMovie(project->KSMovie());
    ASSERT_EQ(output.BeginMovie(true, true, 0), 0);
    EXPECT_EQ(output.Open(), kRKVideoOutputBegun);
    EXPECT_EQ(output.BeginMovie(true, true, 0), kRKVideoOutputBegun);
    EXPECT_TRUE(output.MovieBegun());
    EXPECT_TRUE(output.IsOpen());
    output.EndMovie();
    ASSERT_EQ(output.Open(), 0);
    ASSERT_EQ(output.Open(), 0) << "an open output is opened again";
    EXPECT_EQ(output.BeginMovie(true, true, 0), 0);
    output.EndMovie();
    output.Close();
}

TEST_P(CameraExport, ABusResetEndsWithTheAlertAndTheEditorsMovieBack)
{
    LMRef<KXKSMovie> project = services.Fresh();
    ASSERT_TRUE(project);
    std::atomic<bool> done{false};
    std::thread reset([&] {
        // Once the deck records, the bus resets.
        for (int i = 0; i < 6000 && !done && camcorder->framesRecorded() < 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done)
            camcorder->simulateBusReset();
    });
    KXCameraExportController::exportMovieToCamera(nullptr, 1, 1, false, nullptr, 0);
    done = true;
    reset.join();
    KXCameraExportController* export_ = KXCameraExportController::sharedInstance(false);
    ASSERT_NE(export_, nullptr);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"cameraExportLostConn-title"});
    EXPECT_TRUE(export_->lostCameraConnection());
    EXPECT_FALSE(KXCameraExportController::DVOutIsOpen());
    ASSERT_TRUE(services.shown);
    EXPECT_EQ(GetMovieDuration(services.shown->KSMovie()), GetMovieDuration(project->KSMovie()));
    EXPECT_LT(camcorder->framesRecorded(), static_cast<uint64_t>(GetMovieDuration(project->KSMovie()) / 100 + 30));
}

// Exports that end before anything is recorded: no deck; a black frame
// of the leader or trailer that would not go in (the tape would have had
// less black than asked for); the Stop button pressed while the deck is
// still in transition. Each tells the user what it should, records
// nothing, leaves the editor's movie as it was and no busy bar running.
TEST_P(CameraExport, ExportsThatEndBeforeRecordingLeaveNothingBehind)
{
    LMRef<KXKSMovie> project = services.Fresh();
    ASSERT_TRUE(project);
    KXCameraExportController* export_ = KXCameraExportController::sharedInstance(true);
    ASSERT_NE(export_, nullptr);
    auto endedCleanly = [&](const char* what) {
        EXPECT_FALSE(export_->progressIndicator()->isAnimating()) << what << ": the busy bar still runs";
        EXPECT_FALSE(export_->isShown()) << what;
        EXPECT_EQ(camcorder->framesRecorded(), 0u) << what;
        EXPECT_NE(camcorder->transportOpcode(), 0xC2) << what << ": the deck was put to record";
        EXPECT_FALSE(KXCameraExportController::DVOutIsOpen()) << what;
        if (services.shown)
            EXPECT_EQ(GetMovieDuration(services.shown->KSMovie()), GetMovieDuration(project->KSMovie())) << what;
    };

    RKSetCurrentDeck(nullptr);
    KXCameraExportController::exportMovieToCamera(nullptr, 1, 0, false, nullptr, 0);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"kAlertCantExportToCamera"});
    endedCleanly("no deck");
    RKSetCurrentDeck(deck.get());

    // The tenth black frame fails: one second of leader would be 9 frames.
    static int inserts;
    inserts = 0;
    KXCameraExportController::setSegmentInserter(
        [](Movie source, Movie destination, TimeValue start, TimeValue duration, TimeValue at) -> OSErr {
            return ++inserts == 10 ? OSErr{-108} : KXInsertMovieSegment(source, destination, start, duration, at);
        });
    services.alerts.clear();
    KXCameraExportController::exportMovieToCamera(nullptr, 1, 0, false, nullptr, 0);
    KXCameraExportController::setSegmentInserter(nullptr);
    EXPECT_EQ(inserts, 10);
    EXPECT_EQ(services.alerts, std::vector<std::string>{"kAlertCantExportToCamera"});
    endedCleanly("a black frame failed");

    // A deck in transition for about 10 s: the panel shows after a second
    // and takes the Stop button's click while the deck is asked again.
    services.alerts.clear();
    camcorder->answerInTransition(200);
    struct Seen {
        std::atomic<bool> ran{false};
        bool shown = false;
    };
    auto seen = std::make_shared<Seen>();
    std::thread stopper([seen, export_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        LMPerformOnMainThread(
            [seen, export_] {
                seen->shown = export_->isShown();
                export_->cancel(nullptr);
                seen->ran = true;
            },
            false);
    });
    KXCameraExportController::exportMovieToCamera(nullptr, 1, 0, false, nullptr, 0);
    stopper.join();
    EXPECT_TRUE(seen->ran) << "the click was not taken while the deck was in transition";
    EXPECT_TRUE(seen->shown) << "no panel while the deck was in transition";
    EXPECT_TRUE(services.alerts.empty()) << services.alerts.front();
    endedCleanly("stopped while the deck was in transition");
    camcorder->answerInTransition(0);
}

INSTANTIATE_TEST_SUITE_P(Standards, CameraExport,
                         ::testing::Values(Standard{"PAL", 2, "720x576", "25", "yuv420p", 144000, 25, 2500},
                                           Standard{"NTSC", 1, "720x480", "30000/1001", "yuv411p", 120000, 30, 2997}),
                         [](const ::testing::TestParamInfo<Standard>& info) { return info.param.name; });

} // namespace

// Seconds of black typed in the share tab are held to what a leader can be:
// a huge number neither overflows the frame count nor runs for hours.
TEST(CameraExportRoll, TypedSecondsAreHeldToALeadersLength)
{
    const int32_t max = KXCameraExportController::kMaxRollSeconds;
    for (const auto& [typed, held] : std::vector<std::pair<int32_t, int32_t>>{
             {-5, 0}, {0, 0}, {5, 5}, {max, max}, {max + 1, max}, {100000000, max}, {INT32_MAX, max}})
        EXPECT_EQ(KXCameraExportController::clampedRollSeconds(typed), held) << typed;
    EXPECT_LT(int64_t{max} * 30, int64_t{INT32_MAX});
}
