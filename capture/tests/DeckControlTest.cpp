// The deck control functions over decks that play a state and log what
// they are told: missing decks, selection, the shuttle's speeds and pace,
// the buttons' state checks, time code in record pause, the manual-control
// alert, and the start of recording on a deck that is not ready.
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckCaptureServices.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor.h"
#include "capture/tests/CaptureTestSupport.h"
#include "core/RKAudioServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace deckcontroltest {

using capturetest::CaptureEnvironment;

// A deck whose commands are only logged. They never change `state`, so a test sets the state by
// hand before each press and can then compare the whole log.
class FakeDeck : public CRKVideoDeck {
public:
    explicit FakeDeck(int32_t type = 1, int id = 0) : CRKVideoDeck(type), id(id) {}
    int32_t state = kRKDeckStateStopped;
    // Identity for IsSameDevice(). AddDeck() gives every deck a new one so that the list does not
    // refuse it as a duplicate.
    int id;
    int timeCodeReads = 0;
    std::vector<std::string> commands;

    uint8_t GetVideoFormat() override { return 2; }
    void Reserved() override {}
    int32_t GetState(uint32_t*, bool) override { return state; }
    void GetTimeCode(RKTimeCode* timeCode) override
    {
        // Counted so that a test can prove the deck was not asked.
        ++timeCodeReads;
        *timeCode = RKTimeCode{1, 2, 3, 4};
    }
    bool CanRecord() override { return true; }
    void Seek(const RKTimeCode*) override { commands.push_back("seek"); }
    // The operand is logged in decimal: 0x75 reads "play 117" and 0x3A reads "play 58".
    void Play(uint8_t operand) override { commands.push_back("play " + std::to_string(operand)); }
    void PlayPause() override { commands.push_back("pause"); }
    void Stop() override { commands.push_back("stop"); }
    void Wind(uint8_t operand) override { commands.push_back("wind " + std::to_string(operand)); }
    void Record() override { commands.push_back("record"); }
    void RecordPause() override { commands.push_back("record pause"); }
    std::unique_ptr<CRKVideoCaptor> CreateCaptor() override { return nullptr; }
    Tapelink::AVCDevice* GetDevice() override { return nullptr; }
    bool Validate() override { return true; }
    bool IsSameDevice(CRKVideoDeck* other) override
    {
        // The cast gives null for a null pointer or another deck class, and both then count as a
        // different device.
        auto* fake = dynamic_cast<FakeDeck*>(other);
        return fake != nullptr && fake->id == id;
    }
};

class CountingCameraMode : public RKCameraModeHost {
public:
    int manualAlerts = 0;
    void runManualCameraAlert() override { ++manualAlerts; }
};

class SilentAudio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
};

class DeckControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Selection and shuttle state are global and outlive a test. A selected number left at 1
        // would turn the next test's RKSelectDeck(1) into a no-op.
        RKResetDeckControl();
        RKInstallCameraModeHost(&cameraMode);
        RKInstallCaptureServices(&capture);
        RKInstallAudioServices(&audio);
    }
    void TearDown() override
    {
        // Camera mode is switched off while its host is still installed. The hosts and services
        // are members of this fixture, so their global pointers must be cleared before it is
        // destroyed.
        RKSetCameraMode(0);
        RKResetDeckControl();
        RKInstallCameraModeHost(nullptr);
        RKInstallCaptureServices(nullptr);
        RKInstallAudioServices(nullptr);
        RKSetProjectOpen(0);
    }
    FakeDeck* AddDeck(int32_t type = 1)
    {
        auto owned = std::make_unique<FakeDeck>(type, ++decks);
        // The plain pointer is taken before ownership moves on. After a successful add the list
        // owns the deck, and the test uses this pointer only to set the state and read the log.
        FakeDeck* deck = owned.get();
        std::unique_ptr<CRKVideoDeck> listed = std::move(owned);
        EXPECT_TRUE(RKAddDeck(listed));
        return deck;
    }
    // Declared first and so destroyed last: its destructor empties the deck list after TearDown()
    // has run and the other members are gone.
    CaptureEnvironment environment;
    CountingCameraMode cameraMode;
    RKDeckCaptureServices capture;
    SilentAudio audio;
    int decks = 0;
};

TEST_F(DeckControl, OperationsWithoutADeckThrowTheNoCameraFailure)
{
    // The calls that take a deck get null, and the button calls find no deck selected. Both routes
    // must end in the same exception.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"play", [] { RKDeckPlay(nullptr, 0x75); }},
        {"stop", [] { RKDeckStop(nullptr); }},
        {"wind", [] { RKDeckWind(nullptr, 0x65); }},
        {"record", [] { RKDeckRecord(nullptr); }},
        {"seek", [] { RKDeckSeek(nullptr, nullptr); }},
        {"time code", [] {
             RKTimeCode timeCode{};
             RKGetDeckTimeCode(nullptr, &timeCode);
         }},
        {"can record", [] { RKDeckCanRecord(nullptr); }},
        {"toggle play", [] { RKTogglePlayDeck(); }},
        {"stop button", [] { RKStopDeck(); }},
        {"rewind button", [] { RKRewindDeck(0, nullptr); }},
        {"shuttle", [] { RKShuttleDeckForward(0, nullptr); }},
        {"captor", [] { RKCreateCaptor(nullptr); }},
        {"start recording", [] { RKStartCaptureRecording(0, 0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Cleared on each round so that the check after the call speaks for this call alone.
        gCaptureRecording = 0;
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const RKCameraException& failure) {
            EXPECT_EQ(failure.failureMode, kRKNoCameraFailure);
            EXPECT_EQ(failure.status, 0);
        }
        EXPECT_EQ(gCaptureRecording, 0); // the start of recording leaves no flag behind
    }
    // Queries, opening, the forgiving stop and the idle step must not throw without a deck. They
    // answer with a "no deck" value or do nothing.
    EXPECT_EQ(RKGetDeckState(nullptr, nullptr, false), kRKDeckStateNoDeck);
    EXPECT_EQ(RKGetDeckVideoFormat(nullptr), 0);
    EXPECT_NO_THROW(RKOpenDeck(nullptr));
    EXPECT_NO_THROW(RKTryStopDeck());
    EXPECT_EQ(RKIdleDVCapture(), kRKDeckStateNoDeck);

    // Missing captors and time-code records are argument failures.
    FakeDeck* deck = AddDeck();
    // A deck is listed by now, so a null argument is what makes these calls fail, with a different
    // failure mode from the missing deck above.
    const std::vector<std::pair<const char*, std::function<void()>>> missing = {
        {"seek", [&] { RKDeckSeek(deck, nullptr); }},
        {"delete", [] { RKDeleteCaptor(nullptr); }},
        {"deck of", [] { RKCaptorGetDeck(nullptr); }},
        {"configure", [] { RKCaptorConfigure(nullptr, 0, 0, nullptr, nullptr, -1); }},
    };
    for (const auto& [name, call] : missing) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const RKException& failure) {
            EXPECT_EQ(failure.failureMode, kRKBadArgumentFailure);
        }
    }
    try {
        RKCreateCaptor(deck); // the deck makes none
        ADD_FAILURE() << "nothing thrown";
    } catch (const RKException& failure) {
        EXPECT_EQ(failure.failureMode, kRKAllocationFailure);
        EXPECT_STREQ(failure.errorMessage, "FAILED TO CREATE CAPTOR OBJECT");
    }
}

TEST_F(DeckControl, SelectionFallsBackToTheFirstDeckAndIgnoresTheSameNumber)
{
    FakeDeck* first = AddDeck();
    FakeDeck* second = AddDeck();
    // Number 7 has no deck, so the first one becomes current, yet 7 is still remembered as the
    // selected number. The last step selects 0 after 2, which is a change, and so it falls back to
    // the first deck instead of being ignored.
    const struct {
        int32_t number;
        CRKVideoDeck* current;
    } steps[] = {{0, nullptr}, {2, second}, {7, first}, {2, second}, {0, first}};
    // Selecting 0 first does nothing: 0 is the number at start.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.number);
        RKSelectDeck(step.number);
        EXPECT_EQ(RKGetCurrentDeck(), step.current);
        EXPECT_EQ(RKGetSelectedDeckNumber(), step.number);
    }
    // The old deck stops on a change (it was playing) and a failure there is swallowed.
    first->state = kRKDeckStatePlaying;
    // The number changes from 0 to 1 but the deck stays the same, so no stop is sent. The single
    // "stop" expected below belongs to the change to deck 2.
    RKSelectDeck(1);
    EXPECT_EQ(RKGetCurrentDeck(), first);
    RKSelectDeck(2);
    EXPECT_EQ(first->commands, std::vector<std::string>{"stop"});
    // The same number again changes nothing, even when the list changed.
    RKSetCurrentDeck(nullptr);
    // The number is still 2 although the current deck was cleared, so the call returns without
    // looking the deck up again.
    RKSelectDeck(2);
    EXPECT_EQ(RKGetCurrentDeck(), nullptr);
}

TEST_F(DeckControl, ShuttleStepsAtMostOnceASecondUpToTheFastestSpeed)
{
    FakeDeck* deck = AddDeck();
    RKSelectDeck(1);
    deck->state = kRKDeckStatePlaying;
    auto& clock = environment.clock;
    RKFastForwardDeck(0, nullptr); // long after any command: 0x3A
    clock.advance(30);
    RKFastForwardDeck(0, nullptr); // 30 ticks on: ignored
    clock.advance(31);
    RKFastForwardDeck(0, nullptr); // 61 ticks after the last command: 0x3B
    // The first four of these presses step through 60, 61, 62 and 63. The other four find the
    // fastest speed reached and send nothing, which is why the expected list goes straight from
    // "play 63" to the release.
    for (int press = 0; press < 8; ++press) {
        clock.advance(61);
        RKFastForwardDeck(1, nullptr); // one string counts as none
    }
    // With two strings the second one is read: "-1" means the button was let go, and the deck
    // returns to normal play, 0x75 or 117.
    const char* released[] = {"button", "-1"};
    RKFastForwardDeck(2, released);
    const std::vector<std::string> expected = {"play 58", "play 59", "play 60", "play 61", "play 62", "play 63",
                                               "play 117"};
    EXPECT_EQ(deck->commands, expected);

    // Reverse from play, held ("-2"), then winding from a stopped tape.
    deck->commands.clear();
    // Moves past the one-second limit so that the first reverse press is not ignored.
    clock.advance(61);
    RKRewindDeck(0, nullptr);
    const char* held[] = {"button", "-2"};
    // No tick has passed since the press before, yet "play 72" is sent, so holding the button is
    // not subject to the one-second limit.
    RKRewindDeck(2, held);
    // From a stopped tape the same button winds, with 0x65 or 101, instead of playing in reverse.
    // The two presses after it find the tape already winding their way and add nothing to the log.
    deck->state = kRKDeckStateStopped;
    RKRewindDeck(0, nullptr);
    deck->state = kRKDeckStateRewinding;
    RKRewindDeck(0, nullptr);
    deck->state = kRKDeckStateFastForwarding;
    RKFastForwardDeck(0, nullptr);
    EXPECT_EQ(deck->commands, (std::vector<std::string>{"play 73", "play 72", "wind 101"}));
}

TEST_F(DeckControl, ButtonsCheckTheStateFirst)
{
    FakeDeck* deck = AddDeck();
    RKSelectDeck(1);
    // Each row gives the state the deck is in, the button pressed and the one command that must
    // follow. Pressing pause on a paused deck resumes play, and pressing stop on a stopped or
    // ejected deck sends nothing.
    const struct {
        int32_t state;
        void (*press)();
        const char* command; // "" for none
    } presses[] = {
        {kRKDeckStatePlaying, RKTogglePlayDeck, "stop"},
        {kRKDeckStateStopped, RKTogglePlayDeck, "play 117"},
        {kRKDeckStatePlayPaused, RKTogglePauseDeck, "play 117"},
        {kRKDeckStatePlaying, RKTogglePauseDeck, "pause"},
        {kRKDeckStateStopped, RKStopDeck, ""},
        {kRKDeckStateEjected, RKStopDeck, ""},
        {kRKDeckStateRecordPaused, RKStopDeck, "stop"},
        {kRKDeckStateRewinding, RKTryStopDeck, "stop"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(testing::Message() << "state " << press.state);
        deck->commands.clear();
        deck->state = press.state;
        press.press();
        // The whole log is compared, so an extra command fails the row just as a missing one does.
        EXPECT_EQ(deck->commands, press.command[0] ? std::vector<std::string>{press.command}
                                                   : std::vector<std::string>{});
    }
}

TEST_F(DeckControl, TimeCodeInRecordPauseIsZeroWithoutAskingTheDeck)
{
    FakeDeck* deck = AddDeck();
    // Starts at nines so that the zeros checked below must have been written by the call: the sum
    // has to fall from 36 to 0.
    RKTimeCode timeCode{9, 9, 9, 9};
    deck->state = kRKDeckStateRecordPaused;
    RKGetDeckTimeCode(deck, &timeCode);
    EXPECT_EQ(deck->timeCodeReads, 0);
    EXPECT_EQ(timeCode.hours + timeCode.minutes + timeCode.seconds + timeCode.frames, 0);
    deck->state = kRKDeckStatePlaying;
    RKGetDeckTimeCode(deck, &timeCode);
    // The 4 is the frame count from FakeDeck::GetTimeCode(), so outside record pause the deck is
    // asked.
    EXPECT_EQ(timeCode.frames, 4);
    EXPECT_THROW(RKGetDeckTimeCode(deck, nullptr), RKException);
}

TEST_F(DeckControl, ADeckWithoutTransportControlShowsTheManualAlertOnceOnTheSecondIdleStep)
{
    FakeDeck* box = AddDeck(2);
    box->state = kRKDeckStateNoControl;
    RKSelectDeck(1);
    RKSetCameraMode(1);
    std::vector<int> alertsAfterStep;
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(RKIdleDVCapture(), kRKDeckStateNoControl);
        // The running total is kept after each step, so {0, 1, 1, 1} shows when the alert came as
        // well as that it came once.
        alertsAfterStep.push_back(cameraMode.manualAlerts);
    }
    RKSetCameraMode(0);
    EXPECT_EQ(alertsAfterStep, (std::vector<int>{0, 1, 1, 1}));
}

TEST_F(DeckControl, RecordingDoesNotStartOnADeckThatIsNotReady)
{
    FakeDeck* deck = AddDeck();
    RKSelectDeck(1);
    // No state counts as active without an open project, so leaving it closed would let the loop
    // below pass for the wrong reason.
    RKSetProjectOpen(1);
    const int32_t inactive[] = {kRKDeckStateEjected, kRKDeckStatePlayPaused, kRKDeckStateUnknown};
    for (int32_t state : inactive) {
        SCOPED_TRACE(state);
        deck->state = state;
        // Taken on each round so that every refused start must add exactly one beep.
        const size_t beeps = environment.shell.beeps.size();
        RKStartCaptureRecording(0, 0);
        EXPECT_EQ(gCaptureRecording, 0);
        EXPECT_EQ(environment.shell.beeps.size(), beeps + 1);
    }
    EXPECT_EQ(environment.shell.beeps.back(), 10);
    for (int32_t state : {2, 3, 6, 7, 11, 12, 16})
        EXPECT_TRUE(RKIsDeckStateActive(state)) << state;
    // With the project closed even a playing deck reads as inactive.
    RKSetProjectOpen(0);
    EXPECT_FALSE(RKIsDeckStateActive(kRKDeckStatePlaying));
}

} // namespace deckcontroltest
