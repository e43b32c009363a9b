// The automatic movie's run against a simulated camcorder and program: the
// clean-up on every way a run can end, and what the assembly does to the
// clips a run added, checked over seeded random tapes.
#include "capture/autoreel/KXAutoreelMaker.h"

#include "capture/DVDeckStateChecker.h"
#include "core/RKClipTiming.h"
#include "core/tests/EditTestSupport.h"
#include "platform/loom/foundation/LMException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace {

namespace R = KXAutoreelRules;

// A camcorder and a program in one: a tick passes every time the run lets
// events through. The tape holds scenes (lengths in frames) and a blank
// tail; a capture puts the scenes it saw on the timeline when it stops.
class FakeHost : public KXAutoreelHost {
public:
    // The deck.
    bool deckPresent = true;
    double deckArrivesAt = 0;          // seconds
    int32_t idleState = 2;             // the state of a present deck before a command
    bool playsOnCommand = true;
    bool framesWhilePlaying = true;
    double rewindSeconds = 2.0;
    std::vector<int64_t> scenes = {200, 40, 300};
    int64_t blankTailFrames = 800;
    bool stopsAtTapeEnd = false;
    double deckLostAt = -1;            // seconds after capture starts
    std::string loseDeckAtKey;         // the deck goes when this text shows
    // The program.
    bool userCancelsSetup = false;
    KXAutoreelChoices choices;
    std::string cancelAtKey;           // cancel once this upper text shows
    bool saveFails = false;
    int saveFailsAfter = -1;           // saves that succeed before they fail
    double free = 1e12;
    double freeDuringCapture = -1;
    bool stopThrowsAfterFailure = false;
    bool noCameraUserGivesUp = true;
    int sendProgressSteps = 5;
    int cancelAtSendStep = -1;
    bool sendFails = false;            // the application does not take the movie
    bool closeThrows = false;
    std::optional<RKException> coreFailureAtTitle;
    std::optional<RKException> coreFailureAtMovieUpdate;
    bool importToTimelineAtStart = false;
    bool cameraModeAtStart = false;

    // What happened.
    uint64_t tick = 0;
    int32_t state = 0;
    bool inCameraMode = false;
    bool importToTimeline = false;
    bool sheetShown = false;
    bool sheetClosed = false;
    bool cancel = false;
    int saves = 0;
    int mainMovieUpdates = 0;
    int plays = 0;
    bool recording = false;
    std::vector<std::string> alerts;
    std::vector<std::string> upperTexts;
    std::vector<std::string> lines;
    std::vector<KXAutoreelStage> stages;
    uint32_t frames = 0;
    int64_t position = 0;
    uint64_t captureStartTick = 0;
    int64_t captureStartPosition = 0;
    bool stopsMade = false;
    // Assembly calls: programmer or menu name with the selected clips.
    struct Applied {
        std::string name;
        float speed;
        std::vector<_RKClip*> selected;
    };
    std::vector<Applied> transitions;
    std::vector<std::pair<std::string, int32_t>> titles;
    std::vector<std::pair<_RKClip*, int>> chapters;
    std::vector<int32_t> otherChapters; // the project's chapters the run did not make
    int chapterFrameReads = 0;
    int sends = 0;
    std::string lowerText;
    bool cleanedUpBeforeFailureShown = false;
    std::vector<int32_t> sendAnswers;
    std::vector<RKFailureMode> shownFailures;

    FakeHost() { choices.title = "Holiday"; }

    double now() const { return static_cast<double>(tick) / 60.0; }
    double secondsSinceStartup() override { return now(); }
    uint32_t ticks() override { return static_cast<uint32_t>(tick); }
    void sleepMilliseconds(int) override { advance(); }

    std::optional<KXAutoreelChoices> runSetupPanel() override
    {
        inCameraMode = cameraModeAtStart;
        importToTimeline = importToTimelineAtStart;
        if (userCancelsSetup)
            return std::nullopt;
        return choices;
    }
    std::string randomTransition(const KXAutoreelChoices& c) override
    {
        return c.offeredTransitions[static_cast<size_t>(random()) % c.offeredTransitions.size()];
    }

    void showProgress(bool, bool, bool) override { sheetShown = true; }
    void setStage(KXAutoreelStage stage) override { stages.push_back(stage); }
    void setUpperText(const std::string& key) override
    {
        upperTexts.push_back(key);
        if (key == cancelAtKey)
            cancel = true;
        if (key == loseDeckAtKey)
            deckPresent = false;
    }
    void setLowerText(const std::string& text) override { lowerText = text; }
    void processEvents() override { advance(); }
    bool cancelRequested() override { return cancel; }
    void closeProgress() override
    {
        sheetClosed = true;
        if (closeThrows)
            throw LMException("FakeSheet", "the sheet does not close");
    }

    bool isInCameraMode() override { return inCameraMode; }
    void setCameraMode(bool on) override { inCameraMode = on; }
    bool hasCurrentDeck() override { return deckPresent && now() >= deckArrivesAt; }
    int32_t cameraState() override
    {
        if (!hasCurrentDeck())
            return 1;
        return state == 0 ? idleState : state;
    }
    std::string currentTimeCode() override { return "00:00:00:00"; }
    uint32_t previewFrameCount() override { return frames; }
    void cameraStop() override
    {
        stopsMade = true;
        if (stopThrowsAfterFailure && cancel)
            throw LMException("FakeDeck", "the deck does not answer");
        state = 2;
    }
    void cameraReverse() override
    {
        if (state != 6 && position > 0) {
            state = 6;
            rewindUntil = tick + static_cast<uint64_t>(rewindSeconds * 60);
        }
    }
    void cameraPlay() override
    {
        ++plays;
        if (playsOnCommand && hasCurrentDeck())
            state = 3;
    }
    void toggleCapture() override
    {
        if (!recording) {
            recording = true;
            captureStartPosition = position;
            captureStartTick = tick;
            return;
        }
        recording = false;
        // The scenes seen while recording go to the timeline.
        int64_t start = 0;
        for (int64_t length : scenes) {
            const int64_t from = std::max(start, captureStartPosition);
            const int64_t to = std::min(start + length, position);
            if (to > from) {
                _RKClip* clip = RKCreateClip(1, true);
                clip->outPoint = to - from;
                RKAppendClip(&RKGetProject()->timelineClips, clip);
            }
            start += length;
        }
    }
    bool captureRecording() override { return recording; }
    bool captureIdle() override { return !recording; }

    bool importsToTimeline() override { return importToTimeline; }
    void setImportToTimeline(bool on) override { importToTimeline = on; }
    bool saveProject() override
    {
        ++saves;
        if (saveFails || (saveFailsAfter >= 0 && saves > saveFailsAfter))
            return false;
        return true;
    }
    double freeBytes() override { return recording && freeDuringCapture >= 0 ? freeDuringCapture : free; }
    double bytesPerSecond() override { return 3600000; }
    double frameRate() override { return 25; }

    void beep() override {}
    bool runAlert(const std::string& title, const std::string&, const std::string&, const std::string&) override
    {
        alerts.push_back(title);
        if (title == "autoreel-NoCameraAlert-Title")
            return !noCameraUserGivesUp;
        return true;
    }
    void log(const std::string& line) override { lines.push_back(line); }

    void selectClipsTab() override {}
    void showClipViewer() override {}
    void showTimeline() override {}
    void deselectEverything() override
    {
        for (_RKClip* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
            clip->selected = 0;
    }
    void setPlayHead(int32_t, uint32_t) override {}
    void updateMainMovie() override
    {
        ++mainMovieUpdates;
        if (coreFailureAtMovieUpdate)
            throw *coreFailureAtMovieUpdate;
    }

    bool hasPlugin(const std::string& name) override { return name == "Centered Title"; }
    void applyTitle(const std::string& name, const std::string&, int32_t index) override
    {
        titles.emplace_back(name, index);
        if (coreFailureAtTitle)
            throw *coreFailureAtTitle;
        _RKClip* title = RKCreateClip(1, true);
        title->kind = kRKTitleClip;
        title->outPoint = 100;
        _RKClip** list = &RKGetProject()->timelineClips;
        _RKListBaseItem* after = index == 0 ? nullptr : RKGetNthListItem(*list, static_cast<int16_t>(index - 1));
        RKInsertListItemAfter(list, title, after);
    }
    void applyTransition(const std::string& programmer, const std::string& menu, float speed) override
    {
        Applied applied{programmer.empty() ? menu : programmer, speed, {}};
        for (_RKClip* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
            if (clip->selected)
                applied.selected.push_back(clip);
        transitions.push_back(applied);
    }
    bool rendersInProgress() override { return false; }
    int64_t timelineMovieMilliseconds() override { return 0; }
    void importSongs(const std::vector<KXAutoreelSong>&) override {}
    void fadeOutAudioClip(int32_t) override {}
    void beginVolumeDrag(bool) override {}
    void dragVolume(float) override {}
    void endVolumeDrag(float) override {}
    std::vector<int32_t> chapterFrames() override
    {
        ++chapterFrameReads;
        std::vector<int32_t> result = otherChapters;
        for (const auto& [clip, scene] : chapters)
            result.push_back(static_cast<int32_t>(RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0)));
        return result;
    }
    void addChapter(_RKClip* clip, int scene) override { chapters.emplace_back(clip, scene); }
    void showFailure(const RKException& failure) override
    {
        shownFailures.push_back(failure.failureMode);
        cleanedUpBeforeFailureShown = sheetClosed && !KXAutoreelMaker::autoreelMakerIsRunning() && mainMovieUpdates == 1;
    }
    // The send: the export moves sendProgressSteps times, stopping at the
    // first answer that is not "continue".
    bool sendToDiscAuthoring(std::function<int32_t()> progress) override
    {
        ++sends;
        for (int step = 0; step < sendProgressSteps; ++step) {
            if (step == cancelAtSendStep)
                cancel = true;
            const int32_t answer = progress();
            sendAnswers.push_back(answer);
            if (answer != R::kModalSessionContinues)
                return false;
        }
        return !sendFails;
    }

    int64_t tapeFrames() const
    {
        int64_t total = blankTailFrames;
        for (int64_t s : scenes)
            total += s;
        return total;
    }
    int64_t recordedFrames() const { return tapeFrames() - blankTailFrames; }

private:
    // One sixtieth of a second of the deck: it rewinds, plays a frame every
    // 2.4 ticks (25 a second) and loses itself or its tape as told.
    void advance()
    {
        ++tick;
        if (tick > 60 * 60 * 30)
            throw std::runtime_error("the run did not end within half an hour");
        if (deckLostAt >= 0 && recording && static_cast<double>(tick - captureStartTick) / 60.0 >= deckLostAt) {
            deckPresent = false;
            state = 1;
        }
        if (state == 6 && tick >= rewindUntil) {
            position = 0;
            state = 2;
        }
        if (state == 3) {
            const int64_t target = static_cast<int64_t>(playTicks++ * 25 / 60);
            if (target > playedFrames) {
                playedFrames = target;
                ++position;
                if (position <= recordedFrames() && framesWhilePlaying)
                    ++frames;
                if (position >= tapeFrames() && stopsAtTapeEnd)
                    state = 2;
            }
        }
    }
    uint64_t rewindUntil = 0;
    uint64_t playTicks = 0;
    int64_t playedFrames = 0;
};

class AutoreelMakerTest : public edittest::EditTest {
protected:
    void TearDown() override
    {
        RKSetAutoreelMakerRunning(false);
        EditTest::TearDown();
    }

    static std::vector<int64_t> lengths(_RKClip* first)
    {
        std::vector<int64_t> result;
        for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next))
            result.push_back(RKGetClipPlaybackDuration(clip));
        return result;
    }
};

// Every way a run ends puts the user's modes back, closes the sheet, clears
// the running flag and updates the movie; each case also ends where it should.
TEST_F(AutoreelMakerTest, CleanUpRunsOnEveryEnding)
{
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> setUp;
        bool assembled;          // the title step ran
        const char* alert;       // an alert the run showed, or none
        bool throws = false;
    };
    const Case cases[] = {
        {"complete run", [](FakeHost&) {}, true, nullptr},
        {"cancel while looking for a camera", [](FakeHost& h) { h.deckPresent = false; h.cancelAtKey = "autoreel-lookingForCamera"; }, false, nullptr},
        {"no camera for 30 s, then Cancel", [](FakeHost& h) { h.deckPresent = false; }, false, "autoreel-NoCameraAlert-Title"},
        {"camera set to record", [](FakeHost& h) { h.idleState = 11; h.cancelAtKey = "autoreel-lookingForCamera"; }, false, "autoreel-BadCameraModeAlert-Title"},
        {"cancel while rewinding", [](FakeHost& h) { h.cancelAtKey = "autoreel-rewinding"; }, false, nullptr},
        {"cancel while looking for video", [](FakeHost& h) { h.cancelAtKey = "autoreel-lookingForVideo"; }, false, nullptr},
        {"cancel while saving after the capture", [](FakeHost& h) { h.cancelAtKey = "autoreel-savingProject"; }, true, nullptr},
        {"deck lost mid-capture", [](FakeHost& h) { h.deckLostAt = 5.0; }, true, nullptr},
        {"deck lost while rewinding", [](FakeHost& h) { h.loseDeckAtKey = "autoreel-rewinding"; }, false, nullptr},
        {"deck lost while looking for video", [](FakeHost& h) { h.loseDeckAtKey = "autoreel-lookingForVideo"; }, false, nullptr},
        {"every scene too short", [](FakeHost& h) { h.scenes = {40, 30, 50}; }, false, "autoreel-NothingCapturedAlert-Title"},
        {"deck plays without pictures", [](FakeHost& h) { h.framesWhilePlaying = false; h.stopsAtTapeEnd = true; h.blankTailFrames = 50; }, false, nullptr},
        {"blank tape that plays on", [](FakeHost& h) { h.framesWhilePlaying = false; h.stopsAtTapeEnd = false; }, false, nullptr},
        {"disk full before the start", [](FakeHost& h) { h.free = 1000; }, false, "kAlertDiskFull"},
        {"disk full during the capture", [](FakeHost& h) { h.freeDuringCapture = 1000; }, true, "kAlertDiskFull"},
        {"project cannot be saved", [](FakeHost& h) { h.saveFailsAfter = 1; }, false, "autoreel-CantSaveAlert-Title"},
        {"closing the sheet fails", [](FakeHost& h) { h.closeThrows = true; }, true, nullptr, true},
        {"the stop fails after a cancel", [](FakeHost& h) { h.cancelAtKey = "autoreel-rewinding"; h.stopThrowsAfterFailure = true; }, false, nullptr, true},
        {"started in camera mode with clips to the timeline", [](FakeHost& h) { h.cameraModeAtStart = true; h.importToTimelineAtStart = true; h.cancelAtKey = "autoreel-rewinding"; }, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTest::resetProject();
        RKSetProjectOpen(1);
        FakeHost host;
        c.setUp(host);
        KXAutoreelMaker maker(host);
        if (c.throws)
            EXPECT_THROW(maker.makeAutoreel(), LMException);
        else
            EXPECT_NO_THROW(maker.makeAutoreel());
        EXPECT_TRUE(host.sheetShown);
        EXPECT_TRUE(host.sheetClosed);
        EXPECT_FALSE(KXAutoreelMaker::autoreelMakerIsRunning());
        EXPECT_EQ(host.inCameraMode, host.cameraModeAtStart);
        EXPECT_EQ(host.importToTimeline, host.importToTimelineAtStart);
        EXPECT_EQ(host.mainMovieUpdates, 1);
        EXPECT_FALSE(host.recording);
        EXPECT_EQ(!host.titles.empty(), c.assembled);
        if (c.alert)
            EXPECT_NE(std::find(host.alerts.begin(), host.alerts.end(), c.alert), host.alerts.end());
        else
            EXPECT_TRUE(host.alerts.empty()) << host.alerts.front();
    }
}

// A failure of the editing core under a step ends the run like a failed
// step (camera stopped, clean-up, movie updated) and is then shown with the
// core's alert; the run's caller sees nothing of it.
TEST_F(AutoreelMakerTest, CoreFailureEndsTheRunWithItsAlertAfterTheCleanUp)
{
    RKSetProjectOpen(1);
    FakeHost host;
    host.coreFailureAtTitle = RKException{-34, "disk full", "test", "test", 1, nullptr, 0, 0, kRKNotEnoughDiskFailure};
    KXAutoreelMaker maker(host);
    EXPECT_NO_THROW(maker.makeAutoreel());
    EXPECT_EQ(host.shownFailures, std::vector<RKFailureMode>{kRKNotEnoughDiskFailure});
    EXPECT_TRUE(host.cleanedUpBeforeFailureShown);
    EXPECT_EQ(host.state, 2) << "the camera was not stopped";
    EXPECT_FALSE(host.inCameraMode);
    EXPECT_FALSE(host.importToTimeline);
    EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "automatic movie: finished"), 0);
    EXPECT_EQ(host.sends, 0);

    // The core failing in the clean-up's movie update: shown too, after
    // the other parts of the clean-up.
    CoreTest::resetProject();
    RKSetProjectOpen(1);
    FakeHost updating;
    updating.coreFailureAtMovieUpdate = RKException{-108, "memory", "test", "test", 2, nullptr, 0, 0, kRKAllocationFailure};
    KXAutoreelMaker second(updating);
    EXPECT_NO_THROW(second.makeAutoreel());
    EXPECT_EQ(updating.shownFailures, std::vector<RKFailureMode>{kRKAllocationFailure});
    EXPECT_TRUE(updating.sheetClosed);
    EXPECT_FALSE(KXAutoreelMaker::autoreelMakerIsRunning());

    // ... and while the camera's stop failure is on its way to the caller:
    // that one goes on, the program does not end.
    CoreTest::resetProject();
    RKSetProjectOpen(1);
    FakeHost both;
    both.cancelAtKey = "autoreel-rewinding";
    both.stopThrowsAfterFailure = true;
    both.coreFailureAtMovieUpdate = RKException{-108, "memory", "test", "test", 3, nullptr, 0, 0, kRKAllocationFailure};
    KXAutoreelMaker third(both);
    EXPECT_THROW(third.makeAutoreel(), LMException);
    EXPECT_TRUE(both.sheetClosed);
    EXPECT_FALSE(KXAutoreelMaker::autoreelMakerIsRunning());
}

// The send to the disc-authoring application: only when chosen, after the
// last save, with the sheet on its last step; each move of the export shows
// the count of calls and lets events through; Cancel aborts the export, the
// run still ends cleanly and without an alert.
TEST_F(AutoreelMakerTest, SendHandsTheMovieOverUntilCancel)
{
    struct Case {
        const char* name;
        bool send;
        int cancelAtStep;
        std::vector<int32_t> answers;
        bool fails = false;
    };
    const int32_t go = R::kModalSessionContinues, stop = R::kModalSessionAborted;
    const Case cases[] = {
        {"not chosen", false, -1, {}},
        {"sent", true, -1, {go, go, go, go, go}},
        {"cancelled during the export", true, 2, {go, go, stop}},
        {"the application does not take it", true, -1, {go, go, go, go, go}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTest::resetProject();
        RKSetProjectOpen(1);
        FakeHost host;
        host.choices.sendToDiscAuthoring = c.send;
        host.cancelAtSendStep = c.cancelAtStep;
        host.sendFails = c.fails;
        const int callsBefore = KXAutoreelMaker::shareProgressCalls();
        KXAutoreelMaker maker(host);
        EXPECT_NO_THROW(maker.makeAutoreel());
        EXPECT_EQ(host.sends, c.send ? 1 : 0);
        EXPECT_EQ(host.sendAnswers, c.answers);
        EXPECT_EQ(KXAutoreelMaker::shareProgressCalls() - callsBefore, static_cast<int>(c.answers.size()));
        if (!c.answers.empty()) {
            EXPECT_EQ(host.lowerText, "Called " + std::to_string(KXAutoreelMaker::shareProgressCalls()) + " times");
            EXPECT_EQ(host.stages.back(), KXAutoreelStage::kSending);
            // Sent after the last save.
            EXPECT_EQ(host.upperTexts.back(), "autoreel-savingProject");
        } else {
            EXPECT_NE(host.stages.back(), KXAutoreelStage::kSending);
        }
        EXPECT_TRUE(host.sheetClosed);
        if (c.fails)
            EXPECT_EQ(host.alerts, std::vector<std::string>{"autoreel-CantSendAlert-Title"});
        else
            EXPECT_TRUE(host.alerts.empty());
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "automatic movie: finished"), 1);
    }
}

TEST_F(AutoreelMakerTest, CancelInTheSetUpPanelChangesNothing)
{
    FakeHost host;
    host.userCancelsSetup = true;
    KXAutoreelMaker maker(host);
    maker.makeAutoreel();
    EXPECT_EQ(host.saves, 0);
    EXPECT_FALSE(host.sheetShown);
    EXPECT_FALSE(host.inCameraMode);
    EXPECT_EQ(host.mainMovieUpdates, 0);
}

TEST_F(AutoreelMakerTest, WaitsFollowTheirLimits)
{
    // No camera: an alert every 30 s until the user gives up on the third.
    {
        int asked = 0;
        struct Counting : FakeHost {
            int* asked;
            bool runAlert(const std::string& t, const std::string& m, const std::string& d, const std::string& a) override
            {
                FakeHost::runAlert(t, m, d, a);
                return ++*asked < 3;
            }
        } counting;
        counting.deckPresent = false;
        counting.asked = &asked;
        KXAutoreelMaker maker(counting);
        maker.makeAutoreel();
        EXPECT_EQ(asked, 3);
        EXPECT_NEAR(counting.now(), 1.0 + 3 * 30.0, 0.2);
    }
    // A tape already at its start: the stop counts as rewound after 5 s.
    {
        FakeHost host;
        KXAutoreelMaker maker(host);
        const double start = host.now();
        EXPECT_TRUE(maker.rewind());
        EXPECT_NEAR(host.now() - start, 5.0, 0.1);
    }
    // The capture ends 600 ticks after the last picture.
    {
        FakeHost host;
        KXAutoreelMaker maker(host);
        host.cameraPlay();
        ASSERT_TRUE(maker.playAndStartCapture());
        ASSERT_TRUE(maker.idleCapture());
        const double recorded = static_cast<double>(host.recordedFrames()) / 25.0;
        EXPECT_NEAR(host.now(), recorded + 10.0, 0.2);
        std::vector<int64_t> expected = host.scenes;
        expected.front() -= host.captureStartPosition;
        EXPECT_EQ(lengths(RKGetProject()->timelineClips), expected);
    }
    // A deck that plays but sends nothing and stops: one retry after 120
    // ticks, then the step fails.
    {
        FakeHost host;
        host.framesWhilePlaying = false;
        host.stopsAtTapeEnd = true;
        host.blankTailFrames = 25;
        host.scenes = {};
        KXAutoreelMaker maker(host);
        EXPECT_FALSE(maker.playAndStartCapture());
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(),
                             "Initial attempt to start capture failed. Trying one more time..."),
                  1);
    }
    // A deck that rewinds for ever: the step fails after its limit.
    {
        FakeHost host;
        host.position = 1000;
        host.rewindSeconds = 3600;
        KXAutoreelMaker maker(host);
        EXPECT_FALSE(maker.rewind());
        EXPECT_NEAR(host.now(), R::kRewindLimitSeconds, 0.2);
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "automatic movie: the camera did not finish rewinding"), 1);
    }
    // A blank tape that plays on: each wait for a first picture ends after
    // 600 ticks; one retry, then the step fails long before the tape ends.
    {
        FakeHost host;
        host.framesWhilePlaying = false;
        host.stopsAtTapeEnd = false;
        host.blankTailFrames = 25 * 60 * 20;
        KXAutoreelMaker maker(host);
        EXPECT_FALSE(maker.playAndStartCapture());
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(),
                             "Initial attempt to start capture failed. Trying one more time..."),
                  1);
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "automatic movie: the deck plays without a picture"), 2);
        EXPECT_LT(host.tick, 2u * R::kNoNewFrameTicks + R::kPlayRetryPauseTicks + 200u);
        EXPECT_FALSE(host.recording);
    }
}

// Over random tapes (with and without a clip already on the timeline): the
// tiny clips go to the trash and the others stay in order; the title comes
// right after the clip that was there; fades, transitions and chapters
// cover the new clips as the choices say.
TEST_F(AutoreelMakerTest, AssemblyKeepsOrderCountAndLength)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 65u;
    std::mt19937 random(seed);
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed) + " run " + std::to_string(run));
        CoreTest::resetProject();
        RKSetProjectOpen(1);
        _RKClip** list = &RKGetProject()->timelineClips;
        const bool earlier = random() % 2 == 0;
        _RKClip* before = earlier ? add(list, "before", 0, 500) : nullptr;
        const int count = static_cast<int>(random() % 12) + (run == 0 ? 1 : 0);
        std::vector<int64_t> made;
        for (int i = 0; i < count; ++i) {
            const int64_t length = random() % 3 == 0 ? 1 + random() % 80 : 60 + random() % 400;
            made.push_back(length);
            add(list, ("c" + std::to_string(i)).c_str(), 0, length);
        }
        FakeHost host;
        host.choices.addTransitions = random() % 2 == 0;
        host.choices.randomTransitions = random() % 2 == 0;
        host.choices.transitionName = "Dissolve";
        host.choices.offeredTransitions = {"Iris", "Push", "Scale"};
        KXAutoreelMaker maker(host);
        maker.setChoices(host.choices);
        maker.setInsertAfterClip(before);

        maker.moveTinyClipsToTrash();
        std::vector<int64_t> kept;
        int64_t keptLength = 0;
        for (int64_t length : made)
            if (length >= R::tinyClipFrames(25)) {
                kept.push_back(length);
                keptLength += length;
            }
        ASSERT_EQ(lengths(maker.firstNewClip()), kept);
        EXPECT_EQ(RKCountListItems(RKGetProject()->videoTrashClips), made.size() - kept.size());
        if (earlier) {
            EXPECT_EQ(RKGetProject()->timelineClips, before);
        }
        int64_t total = 0;
        for (int64_t length : lengths(RKGetProject()->timelineClips))
            total += length;
        EXPECT_EQ(total, keptLength + (earlier ? 500 : 0));

        ASSERT_TRUE(maker.addTitle());
        ASSERT_EQ(host.titles.size(), 1u);
        EXPECT_EQ(host.titles[0].second, earlier ? 1 : 0);
        _RKClip* title = maker.firstNewClip();
        ASSERT_EQ(title->kind, kRKTitleClip);

        ASSERT_TRUE(maker.addTransitions());
        std::vector<_RKClip*> scenes;
        for (_RKClip* clip = static_cast<_RKClip*>(title->next); clip; clip = static_cast<_RKClip*>(clip->next))
            scenes.push_back(clip);
        size_t next = 0;
        if (!scenes.empty()) {
            ASSERT_GT(host.transitions.size(), next);
            EXPECT_EQ(host.transitions[next].name, "TX FadeIn");
            EXPECT_EQ(host.transitions[next].selected, std::vector<_RKClip*>{scenes.front()});
            ++next;
        }
        if (host.choices.addTransitions && scenes.size() > 1) {
            if (host.choices.randomTransitions) {
                for (size_t i = 0; i + 1 < scenes.size(); ++i, ++next) {
                    ASSERT_GT(host.transitions.size(), next);
                    EXPECT_EQ(host.transitions[next].selected, (std::vector<_RKClip*>{scenes[i], scenes[i + 1]}));
                    EXPECT_FLOAT_EQ(host.transitions[next].speed, R::kBetweenSpeed);
                    EXPECT_NE(std::find(host.choices.offeredTransitions.begin(), host.choices.offeredTransitions.end(),
                                        host.transitions[next].name),
                              host.choices.offeredTransitions.end());
                }
            } else {
                ASSERT_GT(host.transitions.size(), next);
                EXPECT_EQ(host.transitions[next].name, "Dissolve");
                EXPECT_EQ(host.transitions[next].selected, scenes);
                ++next;
            }
        }
        if (!scenes.empty()) {
            ASSERT_GT(host.transitions.size(), next);
            EXPECT_EQ(host.transitions[next].name, "TX FadeOut");
            EXPECT_EQ(host.transitions[next].selected, std::vector<_RKClip*>{scenes.back()});
            ++next;
        }
        EXPECT_EQ(host.transitions.size(), next);

        ASSERT_TRUE(maker.addChapterMarkers());
        int expected = 1;
        int32_t lastFrame = -1000;
        for (const auto& [clip, scene] : host.chapters) {
            EXPECT_EQ(scene, expected++);
            EXPECT_NE(std::find(scenes.begin(), scenes.end(), clip), scenes.end());
            const auto frame = static_cast<int32_t>(RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0));
            EXPECT_GT(frame - lastFrame, 25);
            EXPECT_GE(frame, 25);
            lastFrame = frame;
        }
        // Every scene at least a second from the start and from the last
        // chapter got one.
        EXPECT_EQ(host.chapters.size(), scenes.size());
    }
}

// The chapter step weighs each scene against the movie's chapters as they
// stand (read once) and those it adds: a scene within a second of a chapter
// of the audio clips or of a clip before the run gets none, the numbers
// run on without a gap, and no more than 98 chapters are made in all.
TEST_F(AutoreelMakerTest, ChaptersJoinTheMovieChaptersUpToTheLimit)
{
    struct Case {
        const char* name;
        int scenes;
        std::vector<int32_t> other;
        std::vector<int> sceneOfChapter; // the scene (0 first) of each chapter made, in order
        size_t total = 0;                // when set: the count of chapters made instead
    };
    // Scenes of 100 frames after a 500-frame clip: scene i starts at 500 + 100 i.
    const Case cases[] = {
        {"no other chapters", 4, {}, {0, 1, 2, 3}},
        {"an audio chapter a second after a scene's start", 4, {625}, {0, 2, 3}},
        {"a chapter a second and one frame before", 4, {574}, {0, 1, 2, 3}},
        {"chapters on either side of every scene but the last", 4, {480, 590, 720}, {3}},
        {"the limit of 98 with 90 of the project's own", 20, std::vector<int32_t>(90, 100000), {0, 1, 2, 3, 4, 5, 6, 7}},
        {"the limit of 98 over a long tape", 300, {}, {}, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreTest::resetProject();
        RKSetProjectOpen(1);
        _RKClip** list = &RKGetProject()->timelineClips;
        _RKClip* before = add(list, "before", 0, 500);
        std::vector<_RKClip*> scenes;
        for (int i = 0; i < c.scenes; ++i)
            scenes.push_back(add(list, ("s" + std::to_string(i)).c_str(), 0, 100));
        FakeHost host;
        host.otherChapters = c.other;
        KXAutoreelMaker maker(host);
        maker.setInsertAfterClip(before);
        ASSERT_TRUE(maker.addChapterMarkers());
        EXPECT_EQ(host.chapterFrameReads, 1);
        if (c.total) {
            EXPECT_EQ(host.chapters.size(), c.total);
            EXPECT_EQ(host.chapters.back().second, static_cast<int>(c.total));
            continue;
        }
        std::vector<int> made;
        for (size_t i = 0; i < host.chapters.size(); ++i) {
            EXPECT_EQ(host.chapters[i].second, static_cast<int>(i) + 1);
            made.push_back(static_cast<int>(std::find(scenes.begin(), scenes.end(), host.chapters[i].first) - scenes.begin()));
        }
        EXPECT_EQ(made, c.sceneOfChapter);
    }
}

} // namespace
