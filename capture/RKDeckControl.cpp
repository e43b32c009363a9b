/*
 * Carries the user's transport commands to the current deck and keeps the capture session in step
 * with the tape. Buttons go through the RKDeck functions, which check the deck and, for all but a
 * stop, note the tick of the command. RKIdleDVCapture must be called again and again: it compares
 * the deck's state with the one from its last pass, begins a session when the deck is active in
 * camera mode, and ends it once the deck has been idle long enough after the last command.
 * Wherever a recording session ends here in good order, the captor's input is finished first, then
 * the recording stopped, then the session ended.
 */
#include "capture/RKDeckControl.h"

#include "capture/KXHDVBufferStatus.h"

#include "capture/RKCaptureFailures.h"
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckClock.h"
#include "capture/RKVideoCaptor.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"
#include "core/RKShellServices.h"
#include "platform/tapelink/AVCDevice.h"

#include <cstring>

namespace {

RKCameraModeHost& DefaultCameraModeHost()
{
    static RKCameraModeHost host;
    return host;
}

RKCameraModeHost* gCameraModeHost = nullptr;

CRKVideoDeck* gCurrentDeck = nullptr;
int32_t gSelectedDeck = 0;
// Owns the captor; RKGetCurrentCaptor hands out the bare pointer, so the two must change together.
std::unique_ptr<CRKVideoCaptor> gCurrentCaptorOwned;
uint32_t gLastDeckCommandTick = 0;
uint32_t gNextStatePollTick = 0;
int32_t gLastIdleState = 0;
int32_t gManualControlCount = 0;
// The shuttle operands outlive a button press: each further step counts up from the last one
// played.
int32_t gReverseShuttleOperand = 0x48;
int32_t gForwardShuttleOperand = 0x39;

constexpr uint8_t kPlayForward = 0x75;
constexpr uint8_t kWindRewind = 0x65;
constexpr uint8_t kWindFastForward = 0x75;
constexpr uint32_t kShuttleStepTicks = 60;
constexpr uint32_t kStatePollTicks = 15;

// Turns a missing deck into the camera exception before anything is called on it or any command
// tick is noted.
CRKVideoDeck& NeedDeck(CRKVideoDeck* deck)
{
    if (deck == nullptr)
        RKThrowCameraException();
    return *deck;
}

CRKVideoDeck& NeedCurrentDeck() { return NeedDeck(gCurrentDeck); }

void NoteDeckCommand() { gLastDeckCommandTick = RKDeckTicks(); }

bool CaptureSessionRuns() { return RKGetCaptureState() != 0; }

// Before a session that records ends: what the captor has received but not
// yet written (HDV, decoded behind the tape) goes into the clip first.
void FinishCaptorInput() { RKFinishCaptorInput(); }

void StopRecordingIfRecording()
{
    if (CaptureSessionRuns() && gCaptureRecording)
        RKStopCaptureRecording(0, 0);
}

// The last of the button's strings: what the shuttle button tells.
const char* LastString(int32_t count, const char* const* strings)
{
    // A single string is not taken as a button message, so the shuttle then goes on to its next
    // speed step.
    return count > 1 && strings != nullptr ? strings[count - 1] : nullptr;
}

struct ShuttleSpeeds {
    int32_t* operand;
    int32_t released; // the operand after the button is let go
    int32_t held;     // the operand played while it is held ("-2")
    int32_t fastest;  // no step beyond this one
};

// Handles one shuttle call. With more than one string, the last one decides: "-1" resets the
// operand and returns to normal play, "-2" plays the held speed, and anything else does nothing.
// Otherwise the speed goes up one step.
void Shuttle(const ShuttleSpeeds& speeds, int32_t count, const char* const* strings)
{
    CRKVideoDeck& deck = NeedCurrentDeck();
    if (count > 1) {
        const char* last = LastString(count, strings);
        if (last == nullptr)
            return;
        if (std::strcmp(last, "-1") == 0) {
            *speeds.operand = speeds.released;
            RKDeckPlay(&deck, kPlayForward);
        } else if (std::strcmp(last, "-2") == 0) {
            *speeds.operand = speeds.held;
            RKDeckPlay(&deck, static_cast<uint8_t>(*speeds.operand));
        }
        return;
    }
    // A step needs more than 60 ticks, one second, since the last deck command, and RKDeckPlay
    // restarts that wait. The limit is tested before the increment: forward, 0x3E still steps to
    // 0x3F, and 0x3F stays. The unsigned difference stays right when the tick counter wraps.
    if (*speeds.operand > speeds.fastest || RKDeckTicks() - gLastDeckCommandTick <= kShuttleStepTicks)
        return;
    ++*speeds.operand;
    RKDeckPlay(&deck, static_cast<uint8_t>(*speeds.operand));
}

// Makes `deck` current; a running capture on another deck ends and that
// deck stops first, whatever fails there.
void MakeCurrent(CRKVideoDeck* deck)
{
    if (gCurrentDeck != nullptr && deck != gCurrentDeck) {
        // The session ends while the old deck is still current. Failures are dropped so that a
        // deck that has gone away cannot block the switch to another.
        try {
            RKEndDVCapture(0, 0);
            RKDeckStop(gCurrentDeck);
        } catch (...) {
        }
    }
    gCurrentDeck = deck;
}

bool IsHDVDeck(CRKVideoDeck* deck)
{
    Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
    return device != nullptr && device->isMPEGDevice();
}

} // namespace

void RKThrowCameraException() { throw RKCameraException{0, 0, 0, kRKNoCameraFailure}; }

void RKCameraModeHost::runManualCameraAlert() { RKShell().KXAlertWithMessageKey(1, "kManualCameraAlert", false); }

void RKCameraModeHost::alertWithKeys(int16_t level, const char* messageKey, const char*)
{
    RKShell().KXAlertWithMessageKey(level, messageKey, false);
}

void RKInstallCameraModeHost(RKCameraModeHost* host) { gCameraModeHost = host; }

double RKCameraModeHost::hdvCompletionFraction() { return KXGetHDVCompletionFraction(); }

RKCameraModeHost& RKCameraMode() { return gCameraModeHost != nullptr ? *gCameraModeHost : DefaultCameraModeHost(); }

// Asking for the number already selected does nothing. A number out of range selects deck 1 but is
// remembered as asked: with two decks, 5 makes deck 1 current and RKGetSelectedDeckNumber returns
// 5.
void RKSelectDeck(int32_t n)
{
    if (n == gSelectedDeck)
        return;
    if (n >= 1 && n <= RKCountDecks())
        MakeCurrent(RKGetNthDeck(n));
    else
        MakeCurrent(RKGetNthDeck(1));
    gSelectedDeck = n;
}

int32_t RKGetSelectedDeckNumber() { return gSelectedDeck; }

CRKVideoDeck* RKGetCurrentDeck() { return gCurrentDeck; }

// Only swaps the pointer: unlike RKSelectDeck, it neither ends a capture nor stops the old deck,
// and the selected number stays.
void RKSetCurrentDeck(CRKVideoDeck* deck) { gCurrentDeck = deck; }

int32_t RKGetDeckState(CRKVideoDeck* deck, uint32_t* operand, bool force)
{
    // Here a missing deck is a state of its own, not an exception, so polling and idling can go on
    // without one.
    return deck == nullptr ? kRKDeckStateNoDeck : deck->GetState(operand, force);
}

int32_t RKPollCurrentDeck()
{
    const uint32_t now = RKDeckTicks();
    // The signed difference keeps the comparison right across a wrap of the tick counter. After a
    // poll at tick 100 the next plain state query comes at 116 at the earliest; calls in between
    // run the full idle step instead.
    if (static_cast<int32_t>(now - gNextStatePollTick) > 0) {
        gNextStatePollTick = now + kStatePollTicks;
        return RKGetDeckState(gCurrentDeck, nullptr, false);
    }
    return RKIdleDVCapture();
}

bool RKIsDeckStateActive(int32_t state)
{
    // Without an open project no state counts as active, whatever the deck does.
    if (!RKIsProjectOpen())
        return false;
    switch (state) {
    case kRKDeckStateStopped:
    case kRKDeckStatePlaying:
    case kRKDeckStateRewinding:
    case kRKDeckStateFastForwarding:
    case kRKDeckStateRecording:
    case kRKDeckStateRecordPaused:
    case kRKDeckStateNoControl:
        return true;
    default:
        return false;
    }
}

int32_t RKGetDeckType(CRKVideoDeck* deck)
{
    RKAssertNotNull(deck, __FILE__, __LINE__);
    return deck->GetType();
}

uint32_t RKGetDeckName(CRKVideoDeck* deck, char* buffer) { return NeedDeck(deck).GetName(buffer); }

void RKGetDeckFrameGeometry(CRKVideoDeck* deck, int32_t* width, int32_t* height, float* aspect)
{
    NeedDeck(deck).GetFrameGeometry(width, height, aspect);
}

uint8_t RKGetDeckVideoFormat(CRKVideoDeck* deck) { return deck == nullptr ? 0 : deck->GetVideoFormat(); }

uint8_t RKIsDeckTimeCritical(CRKVideoDeck* deck) { return NeedDeck(deck).IsTimeCritical(); }

bool RKDeckCanRecord(CRKVideoDeck* deck) { return NeedDeck(deck).CanRecord(); }

void RKGetDeckTimeCode(CRKVideoDeck* deck, RKTimeCode* timeCode)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    RKAssertNotNull(timeCode, __FILE__, __LINE__);
    *timeCode = RKTimeCode{0, 0, 0, 0};
    // In record pause the deck is not asked, and the caller gets the zero time code set above.
    if (checked.GetState(nullptr, false) != kRKDeckStateRecordPaused)
        checked.GetTimeCode(timeCode);
}

void RKOpenDeck(CRKVideoDeck* deck)
{
    // The cast gives null for a null deck or one of another kind, and the call then does nothing.
    if (auto* deck1394 = dynamic_cast<CRKVideoDeck1394*>(deck))
        deck1394->Open();
}

void RKDeckPlay(CRKVideoDeck* deck, uint8_t operand)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    // The tick is noted before the command goes out, so it counts even if the deck throws. The
    // shuttle's step wait and the idle step's stop delay are both measured from it.
    NoteDeckCommand();
    checked.Play(operand);
}

void RKDeckStop(CRKVideoDeck* deck)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    const int32_t state = checked.GetState(nullptr, false);
    // Relies on the order of the state constants: every state from playing to record paused counts
    // as moving or engaged. A stop notes no command tick, so it does not lengthen the idle step's
    // stop delay.
    if (state >= kRKDeckStatePlaying && state <= kRKDeckStateRecordPaused)
        checked.Stop();
}

void RKDeckWind(CRKVideoDeck* deck, uint8_t operand)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    NoteDeckCommand();
    checked.Wind(operand);
}

void RKDeckRecord(CRKVideoDeck* deck)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    NoteDeckCommand();
    checked.Record();
}

void RKDeckRecordPause(CRKVideoDeck* deck)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    NoteDeckCommand();
    checked.RecordPause();
}

void RKDeckPlayPause(CRKVideoDeck* deck)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    NoteDeckCommand();
    checked.PlayPause();
}

void RKDeckSeek(CRKVideoDeck* deck, const RKTimeCode* timeCode)
{
    CRKVideoDeck& checked = NeedDeck(deck);
    // Both arguments are checked before the tick is noted, so a refused seek leaves the timing
    // alone.
    if (timeCode == nullptr)
        RKThrowArgumentFailure();
    NoteDeckCommand();
    checked.Seek(timeCode);
}

void RKTogglePlayDeck()
{
    CRKVideoDeck& deck = NeedCurrentDeck();
    if (RKGetDeckState(&deck, nullptr, false) == kRKDeckStatePlaying)
        RKStopDeck();
    else
        RKDeckPlay(&deck, kPlayForward);
}

void RKStopDeck()
{
    // The tape stops first so that no more input arrives while the captor writes out what it
    // holds. Only then may the recording stop and the session end, or the last pictures would miss
    // their clip.
    RKDeckStop(&NeedCurrentDeck());
    if (CaptureSessionRuns()) {
        FinishCaptorInput();
        if (gCaptureRecording)
            RKStopCaptureRecording(0, 0);
        RKEndDVCapture(0, 0);
    }
}

void RKTryStopDeck()
{
    try {
        RKStopDeck();
    } catch (...) {
    }
}

void RKTogglePauseDeck()
{
    CRKVideoDeck& deck = NeedCurrentDeck();
    if (RKGetDeckState(&deck, nullptr, false) == kRKDeckStatePlayPaused) {
        RKDeckPlay(&deck, kPlayForward);
        return;
    }
    // The recording stops before the tape pauses, but the session is left running. Resuming from
    // pause takes the branch above and does not start a new recording.
    StopRecordingIfRecording();
    RKDeckPlayPause(&deck);
}

void RKRewindDeck(int32_t count, const char* const* strings)
{
    CRKVideoDeck& deck = NeedCurrentDeck();
    // From play or reverse the button shuttles with the picture showing; a tape already rewinding
    // is left alone; from any other state it winds. RKFastForwardDeck mirrors this.
    switch (RKGetDeckState(&deck, nullptr, false)) {
    case kRKDeckStatePlaying:
    case kRKDeckStateReverse:
    case kRKDeckStateStepBack:
        RKShuttleDeckReverse(count, strings);
        break;
    case kRKDeckStateRewinding:
        break;
    default:
        RKDeckWind(&deck, kWindRewind);
    }
}

void RKFastForwardDeck(int32_t count, const char* const* strings)
{
    CRKVideoDeck& deck = NeedCurrentDeck();
    switch (RKGetDeckState(&deck, nullptr, false)) {
    case kRKDeckStatePlaying:
    case kRKDeckStateForwardShuttle:
    case kRKDeckStateStepForward:
        RKShuttleDeckForward(count, strings);
        break;
    case kRKDeckStateFastForwarding:
        break;
    default:
        RKDeckWind(&deck, kWindFastForward);
    }
}

void RKShuttleDeckReverse(int32_t count, const char* const* strings)
{
    Shuttle(ShuttleSpeeds{&gReverseShuttleOperand, 0x48, 0x48, 0x4E}, count, strings);
}

void RKShuttleDeckForward(int32_t count, const char* const* strings)
{
    Shuttle(ShuttleSpeeds{&gForwardShuttleOperand, 0x39, 0x38, 0x3E}, count, strings);
}

std::unique_ptr<CRKVideoCaptor> RKCreateCaptor(CRKVideoDeck* deck)
{
    std::unique_ptr<CRKVideoCaptor> captor = NeedDeck(deck).CreateCaptor();
    // A deck that returns no captor becomes a failure here, so callers never have to test the
    // result for null.
    if (!captor)
        RKThrowFailure(kRKAllocationFailure, -108, "FAILED TO CREATE CAPTOR OBJECT", kRKUnknownModule);
    return captor;
}

// Takes ownership: the captor is destroyed here, and an empty pointer is an argument failure
// rather than a no-op.
void RKDeleteCaptor(std::unique_ptr<CRKVideoCaptor> captor)
{
    if (!captor)
        RKThrowArgumentFailure();
    captor.reset();
}

CRKVideoDeck* RKCaptorGetDeck(CRKVideoCaptor* captor)
{
    if (captor == nullptr)
        RKThrowArgumentFailure();
    return captor->GetDeck();
}

void RKCaptorConfigure(CRKVideoCaptor* captor, int16_t refNum, int32_t value, CGrafPtr port, const Rect* rect,
                       int32_t accuracy)
{
    if (captor == nullptr)
        RKThrowArgumentFailure();
    captor->Configure(refNum, value, port, rect, accuracy);
}

void RKAdoptCurrentCaptor(std::unique_ptr<CRKVideoCaptor> captor)
{
    // The old captor goes before the new one is stored, so two are never held at once. The bare
    // pointer is published last, when its owner is in place.
    RKDeleteCurrentCaptor();
    gCurrentCaptorOwned = std::move(captor);
    RKSetCurrentCaptor(gCurrentCaptorOwned.get());
}

void RKDeleteCurrentCaptor()
{
    // The bare pointer is cleared before the captor is destroyed, so RKGetCurrentCaptor cannot
    // hand out a dead object meanwhile.
    RKSetCurrentCaptor(nullptr);
    if (gCurrentCaptorOwned)
        RKDeleteCaptor(std::move(gCurrentCaptorOwned));
}

// Drops the capture without finishing its input or ending the session through RKEndDVCapture. The
// captor is stopped and deleted before the deck it came from closes, and the capture state is
// cleared even if no session ran.
void RKReleaseDeck(CRKVideoDeck* deck)
{
    if (CaptureSessionRuns() && RKGetCurrentCaptor() != nullptr) {
        RKCaptorStopCapture(RKGetCurrentCaptor());
        RKDeleteCurrentCaptor();
    }
    if (auto* deck1394 = dynamic_cast<CRKVideoDeck1394*>(deck))
        deck1394->Close();
    RKSetCaptureState(0);
}

// One idle pass: ends a session left over outside camera mode, reads the deck, gives the
// manual-camera alert if due, decides whether the deck is active, then stops the recording or
// begins or ends the session to match. Returns the state it read.
int32_t RKIdleDVCapture()
{
    const bool camera = RKIsCameraMode() != 0;
    const bool hdv = IsHDVDeck(gCurrentDeck);
    // Leaving camera mode ends the session at once, without the stop delay, and this comes before
    // the test for a missing deck so that it also happens without one.
    if (CaptureSessionRuns() && !camera) {
        FinishCaptorInput();
        if (gCaptureRecording)
            RKStopCaptureRecording(0, 0);
        RKEndDVCapture(0, 0);
        gLastIdleState = 0;
    }
    if (gCurrentDeck == nullptr) {
        gLastIdleState = kRKDeckStateNoDeck;
        return kRKDeckStateNoDeck;
    }
    const int32_t type = RKGetDeckType(gCurrentDeck);
    const int32_t state = RKGetDeckState(gCurrentDeck, nullptr, false);
    // True only on the pass where play gives way to another state. Losing control of the deck does
    // not count, since the tape may still be running.
    const bool stopped = gLastIdleState == kRKDeckStatePlaying && state != kRKDeckStatePlaying &&
                         state != kRKDeckStateNoControl;

    // The alert that the camera must be worked by hand comes once per deck
    // without transport control.
    if (camera) {
        // The count goes up on passes with a type 2 deck and the alert comes at the second in a
        // row, so a single passing reading raises none. It then stays at 2, keeping the alert
        // silent until a deck of another type is seen in camera mode.
        if (gManualControlCount == 2) {
            if (type != 2)
                gManualControlCount = 0;
        } else if (type == 2) {
            if (++gManualControlCount == 2)
                RKCameraMode().runManualCameraAlert();
        } else {
            gManualControlCount = 0;
        }
    }

    bool active;
    switch (state) {
    case kRKDeckStateUnknown:
    case kRKDeckStateNoDeck:
    case kRKDeckStateRewinding:
    case kRKDeckStateFastForwarding:
    case kRKDeckStateEjected:
    case kRKDeckStateReserved:
        active = false;
        break;
    case kRKDeckStateStopped:
        // A stopped tape still counts as active while HDV progress is below 0.99, which keeps the
        // session open for pictures still being worked through. With no HDV capture shown the
        // fraction is 1.0 and the deck is inactive.
        active = RKCameraMode().hdvCompletionFraction() < 0.99;
        break;
    case kRKDeckStateNoControl:
        active = camera;
        break;
    default:
        active = true;
    }
    // For a type 2 deck the state is overruled, so even an inactive one keeps the session going.
    if (type == 2)
        active = true;

    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    // When the tape stops by itself the recording ends too, but only if something was written. HDV
    // is left out because its pictures are written behind the tape.
    if (gCaptureRecording && !hdv && stopped && captor != nullptr && RKCaptorGetBytesWritten(captor) != 0)
        RKStopCaptureRecording(0, 0);

    if (active && RKIsProjectOpen()) {
        // An active deck with an open project gets a session only in camera mode, and a running
        // one is left as it is.
        if (camera && !CaptureSessionRuns())
            RKBeginDVCapture();
    } else if (RKDeckTicks() - gLastDeckCommandTick > RKGetCaptureStopDelay() && CaptureSessionRuns()) {
        FinishCaptorInput();
        if (gCaptureRecording)
            RKToggleDVCapture(0, 0);
        RKEndDVCapture(0, 0);
    }
    gLastIdleState = state;
    return state;
}

uint32_t RKGetCaptureStopDelay() { return kRKCaptureStopDelay; }

void RKSyncGrabberWithCameraMode() { RKUpdateGrabberForCameraMode(RKIsCameraMode()); }

void RKResetDeckControl()
{
    // The captor is destroyed while the deck pointer is still set. The installed camera-mode host
    // and the capture state are not reset here.
    RKDeleteCurrentCaptor();
    gCurrentDeck = nullptr;
    gSelectedDeck = 0;
    gLastDeckCommandTick = 0;
    gNextStatePollTick = 0;
    gLastIdleState = 0;
    gManualControlCount = 0;
    gReverseShuttleOperand = 0x48;
    gForwardShuttleOperand = 0x39;
}
