// The camera-mode view's decisions without a window: the deck state to
// button table, the fast and slow idle timer, muting while the deck
// records, the time code's text and the removal of HDV cache files.
#include "capture/view/KXCameraModeRules.h"
#include "capture/view/KXSeqGrabberView.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

struct LooksRow {
    int32_t state;
    const char* on; // R S P U F: rewind, stop, play, pause, fast forward
    bool importEnabled;
    bool transportEnabled;
    int8_t forceRedraw;
    int8_t slowTimerAllowed;
};

std::string OnButtons(const KXTransportLooks& looks)
{
    std::string on;
    if (looks.rewindOn)
        on += 'R';
    if (looks.stopOn)
        on += 'S';
    if (looks.playOn)
        on += 'P';
    if (looks.pauseOn)
        on += 'U';
    if (looks.fastForwardOn)
        on += 'F';
    return on;
}

TEST(CameraModeRules, EveryDeckStateSetsItsButtons)
{
    const LooksRow rows[] = {
        {0, "", false, false, -1, 1},  {1, "", false, false, -1, 1},  {2, "S", true, true, 0, 1},
        {3, "P", true, true, 1, 0},    {4, "UF", true, true, -1, 0},  {5, "RU", true, true, -1, 0},
        {6, "R", true, true, 1, 0},    {7, "F", true, true, 1, 0},    {8, "PU", false, true, -1, 0},
        {9, "PF", false, true, 0, 0},  {10, "RP", false, true, 0, -1}, {11, "P", true, false, -1, 0},
        {12, "U", true, false, -1, 0}, {13, "", false, false, -1, 1}, {14, "", false, false, -1, 1},
        {15, "", false, false, -1, 1}, {16, "P", true, false, 1, 0},  {17, "", false, false, -1, 1},
        {18, "", true, true, -1, -1},  {400, "", true, true, -1, -1},
    };
    for (const LooksRow& row : rows) {
        const KXTransportLooks looks = KXTransportLooksForState(row.state, false);
        EXPECT_EQ(OnButtons(looks), row.on) << "state " << row.state;
        EXPECT_EQ(looks.importEnabled, row.importEnabled) << "state " << row.state;
        EXPECT_EQ(looks.transportEnabled, row.transportEnabled) << "state " << row.state;
        EXPECT_EQ(looks.forceRedraw, row.forceRedraw) << "state " << row.state;
        EXPECT_EQ(looks.slowTimerAllowed, row.slowTimerAllowed) << "state " << row.state;
        EXPECT_EQ(looks.redisplay, row.state == 2) << "state " << row.state;
        // A deck without transport control never enables the transport,
        // whatever its state; the Import button is left to the table.
        const KXTransportLooks uncontrolled = KXTransportLooksForState(row.state, true);
        EXPECT_FALSE(uncontrolled.transportEnabled) << "state " << row.state;
        EXPECT_EQ(uncontrolled.importEnabled, row.importEnabled) << "state " << row.state;
    }
}

TEST(CameraModeRules, TheTimerIsFastWhilePicturesArriveAndSlowAfterSixtyQuietTicks)
{
    KXFrameWatch watch;
    watch.slowTimerAllowed = true;
    // A picture arrives: the slow timer gives way to the fast one.
    KXFrameWatch::Step step = watch.step(1, 1000, false, 1.0);
    EXPECT_EQ(step.timer, KXIdleTimer::Fast);
    // Nothing arrives for 60 ticks: still fast; one more and it slows down,
    // showing the status screen.
    step = watch.step(1, 1060, true, 1.0);
    EXPECT_EQ(step.timer, KXIdleTimer::Keep);
    EXPECT_FALSE(step.showStatusScreen);
    step = watch.step(1, 1061, true, 1.0);
    EXPECT_EQ(step.timer, KXIdleTimer::Slow);
    EXPECT_TRUE(step.showStatusScreen);
    EXPECT_TRUE(watch.forceRedraw);
    // The forced redraw repeats every other tick and keeps the slow timer
    // while that is allowed.
    step = watch.step(1, 1063, false, 1.0);
    EXPECT_TRUE(step.redisplay);
    EXPECT_EQ(step.timer, KXIdleTimer::Keep);
    // A state that forbids the slow timer (the tape moves) brings the fast
    // one back although no picture comes.
    watch.slowTimerAllowed = false;
    step = watch.step(1, 1064, false, 1.0);
    EXPECT_EQ(step.timer, KXIdleTimer::Fast);
    // A new picture ends the forced redraw.
    step = watch.step(2, 1065, true, 1.0);
    EXPECT_FALSE(watch.forceRedraw);

    // An HDV buffer still draining keeps the status screen away.
    KXFrameWatch draining;
    draining.step(5, 0, true, 1.0);
    step = draining.step(5, 500, true, 0.5);
    EXPECT_FALSE(step.showStatusScreen);
    EXPECT_EQ(step.timer, KXIdleTimer::Keep);
}

class FakeVolume final : public KXVolumeAccess {
public:
    int32_t slider = 0x1234C0;
    std::vector<int32_t> playback;
    int32_t sliderValue() override { return slider; }
    void setSliderValue(int32_t value) override { slider = value; }
    void setPlaybackVolume(int16_t volume) override { playback.push_back(volume); }
};

TEST(CameraModeRules, RecordingMutesOnceAndTheVolumeComesBack)
{
    FakeVolume volume;
    KXRecordMute mute;
    mute.follow(3, volume);
    EXPECT_TRUE(volume.playback.empty());
    mute.follow(11, volume);
    mute.follow(12, volume); // record pause: still muted, the saved value kept
    EXPECT_TRUE(mute.muted());
    EXPECT_EQ(volume.slider, 0);
    EXPECT_EQ(volume.playback, std::vector<int32_t>{0});
    mute.follow(2, volume);
    EXPECT_FALSE(mute.muted());
    EXPECT_EQ(volume.slider, 0x1234C0);
    // The playback volume takes the low 16 bits of the slider's value.
    EXPECT_EQ(volume.playback.back(), int16_t(0x34C0));

    // Leaving camera mode while muted gives the volume back; a second
    // leave changes nothing.
    mute.follow(11, volume);
    mute.restore(volume);
    EXPECT_EQ(volume.slider, 0x1234C0);
    const size_t calls = volume.playback.size();
    mute.restore(volume);
    EXPECT_EQ(volume.playback.size(), calls);
}

TEST(CameraModeRules, TimeCodeText)
{
    const int32_t none[4] = {-1, 0, 0, 0};
    const int32_t some[4] = {1, 2, 3, 24};
    EXPECT_EQ(KXFormatCameraTimeCode(none), "");
    EXPECT_EQ(KXFormatCameraTimeCode(some), "01:02:03:24");
}

TEST(CameraModeRules, OnlyHDVCacheFilesOfTheFolderAreRemoved)
{
    namespace fs = std::filesystem;
    torvel::testsupport::TempFolder folder;
    const fs::path root = folder.path();
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "HDVCache_kept.m2t") << "x";
    const fs::path cache = root / "Cache";
    fs::create_directories(cache);
    for (const char* name : {"HDVCache_1.m2t", "HDVCache_.m2t", "HDVCache_2.m2ts", "Thumbnails.plist", "xHDVCache_3.m2t"})
        std::ofstream(cache / name) << "x";
    // A link named like a cache file goes, never what it points to.
    fs::create_directory_symlink(outside, cache / "HDVCache_link.m2t");
    ASSERT_TRUE(KXRemoveHDVCacheFiles(cache.string()));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cache))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"HDVCache_2.m2ts", "Thumbnails.plist", "xHDVCache_3.m2t"}));
    EXPECT_TRUE(fs::exists(outside / "HDVCache_kept.m2t"));
    EXPECT_FALSE(KXRemoveHDVCacheFiles((root / "missing").string()));
}

} // namespace

// The wait for the HDV decoder after the tape stopped: it ends when the
// decoder has written what it received, when the user cancels, or when the
// decoder has written nothing for the time allowed (a decoder far behind
// that keeps writing is waited for); a wait asked for inside it (an idle
// step) is refused, and the next wait runs again.
TEST(CaptureCompletionWait, EndsByFractionCancelOrTimeOut)
{
    struct Case {
        const char* name;
        std::vector<double> fractions; // one a turn; the last repeats
        int cancelAtTurn;              // -1: never
        int writesUntilTurn;           // the capture writes on until this turn
        KXCompletionWaitEnd end;
        int turns;                     // steps taken
        int goneAtTurn = -1;           // the camcorder leaves the bus at this turn; -1: never
        int finishedAtTurn = -1;       // what it sent has all been written from this turn; -1: never
    };
    const Case cases[] = {
        {"written at once", {1.0}, -1, 0, KXCompletionWaitEnd::Completed, 0},
        {"catches up", {0.2, 0.5, 0.98, 0.99}, -1, 0, KXCompletionWaitEnd::Completed, 3},
        {"cancelled", {0.2}, 2, 1000, KXCompletionWaitEnd::Cancelled, 3},
        {"stalled", {0.5}, -1, 0, KXCompletionWaitEnd::TimedOut, 41},
        {"far behind, writing", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                 0.5, 0.5, 1.0},
         -1, 1000, KXCompletionWaitEnd::Completed, 50},
        {"stalls after writing", {0.5}, -1, 20, KXCompletionWaitEnd::TimedOut, 61},
        // A camcorder pulled out sends nothing more: the wait goes on until
        // what it sent has been written, then ends.
        {"camcorder pulled out while writing", {0.5}, -1, 1000, KXCompletionWaitEnd::CameraGone, 7, 4, 7},
        {"camcorder gone, all written already", {0.5}, -1, 1000, KXCompletionWaitEnd::CameraGone, 0, 0, 0},
        {"camcorder gone, the rest given up", {0.5}, 5, 1000, KXCompletionWaitEnd::Cancelled, 6, 2},
        {"camcorder gone, the decoder stalls", {0.5}, -1, 0, KXCompletionWaitEnd::TimedOut, 41, 1},
        {"camcorder gone after the decoder caught up", {0.5, 0.5, 1.0}, -1, 1000, KXCompletionWaitEnd::Completed, 2,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int turn = 0;
        double clock = 0.0;
        std::vector<double> shown;
        KXCompletionWaitHooks hooks;
        hooks.fraction = [&] { return c.fractions[std::min<size_t>(turn, c.fractions.size() - 1)]; };
        hooks.step = [&](double fraction) {
            shown.push_back(fraction);
            EXPECT_EQ(KXWaitForCaptureCompletion(hooks, 10.0), KXCompletionWaitEnd::Refused);
            EXPECT_TRUE(KXCaptureCompletionWaitRunning());
        };
        hooks.cancelled = [&] { return turn == c.cancelAtTurn; };
        hooks.pause = [&] {
            ++turn;
            clock += 0.25;
        };
        hooks.now = [&] { return clock; };
        hooks.written = [&] { return static_cast<uint64_t>(std::min(turn, c.writesUntilTurn)); };
        hooks.cameraGone = [&] { return c.goneAtTurn >= 0 && turn >= c.goneAtTurn; };
        int inputEnds = 0;
        hooks.endInput = [&] {
            EXPECT_GE(turn, c.goneAtTurn);
            ++inputEnds;
        };
        hooks.inputFinished = [&] { return c.finishedAtTurn >= 0 && turn >= c.finishedAtTurn; };
        EXPECT_EQ(KXWaitForCaptureCompletion(hooks, 10.0), c.end);
        EXPECT_EQ(static_cast<int>(shown.size()), c.turns);
        // The input ends once, when the camcorder is found gone.
        EXPECT_EQ(inputEnds, c.goneAtTurn >= 0 && c.goneAtTurn <= c.turns ? 1 : 0);
        EXPECT_FALSE(KXCaptureCompletionWaitRunning());
        if (!shown.empty())
            EXPECT_EQ(shown.front(), c.fractions.front());
    }
}

// A stop waits for an HDV capture after any state in which the tape moved
// under the head or was paused in play, not after winding or a stop.
TEST(CaptureCompletionWait, StopsThatWaitByTheStateBefore)
{
    for (int32_t state = 0; state <= 18; ++state) {
        SCOPED_TRACE(state);
        const bool waits = state == 3 || state == 4 || state == 5 || state == 8 || state == 9 || state == 10;
        EXPECT_EQ(KXStopAwaitsCaptureCompletion(state), waits);
    }
}

// The program's pause that holds the tape for a behind HDV decoder ends the
// recording when the pause shows, and only then: a command given before it
// shows (Play again, Stop, a wind) or another state showing first drops it,
// and a later pause by the camcorder's own button keeps recording.
TEST(CaptureCompletionWait, OnlyTheProgramsOwnPauseEndsTheRecording)
{
    struct Command {
        int32_t state;
        bool heldForDecoder;
    };
    struct Case {
        const char* name;
        std::vector<Command> commands;
        std::vector<int32_t> shown; // states shown after the commands, in turn
        std::vector<bool> ends;     // whether the recording ends at each
    } cases[] = {
        {"pause shows", {{8, true}}, {8}, {true}},
        {"pause shows once", {{8, true}}, {8, 3, 8}, {true, false, false}},
        {"a plain pause", {{8, false}}, {8}, {false}},
        {"play before the pause shows", {{8, true}, {3, false}}, {8}, {false}},
        {"stop before the pause shows", {{8, true}, {2, false}}, {2, 8}, {false, false}},
        {"wind before the pause shows", {{8, true}, {7, false}}, {8}, {false}},
        {"the tape stopped instead", {{8, true}}, {2, 8}, {false, false}},
        {"no command", {}, {8}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXPauseEndsRecording pause;
        for (const Command& command : c.commands)
            pause.commanded(command.state, command.heldForDecoder);
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(pause.stateChanged(c.shown[i]), c.ends[i]) << "at state " << c.shown[i];
        EXPECT_FALSE(pause.pending());
    }
}

// Camera scans are waited for with a time-out: one that hangs is left in
// the list (and joined once it ends), the others are joined.
TEST(EndingThreads, JoinWaitsOnlyAsLongAsAllowed)
{
    std::atomic<bool> release{false};
    std::vector<KXEndingThread> threads;
    threads.push_back(KXStartEndingThread([] {}));
    threads.push_back(KXStartEndingThread([&] {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    threads.push_back(KXStartEndingThread([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(KXJoinEndingThreads(threads, 0.3));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    ASSERT_EQ(threads.size(), 1u);
    release = true;
    EXPECT_TRUE(KXJoinEndingThreads(threads, 5.0));
    EXPECT_TRUE(threads.empty());
}
