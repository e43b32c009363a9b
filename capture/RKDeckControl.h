#pragma once
// How the rest of the editor reaches the decks: the current deck and the
// deck number the user selected, transport commands with the state checks
// and shuttle speeds the buttons need, state and time code, the captor of
// the running capture, and the idle step that begins and ends DV capture
// sessions as the tape starts and stops. Main thread only.
#include "capture/RKVideoDeck.h"
#include "platform/gfx/InkTypes.h"

#include <cstdint>
#include <memory>

class CRKVideoCaptor;

// Thrown when an operation needs a deck and none is connected: every field
// 0 and failure mode 12.
struct RKCameraException {
    int32_t status;
    uint32_t reserved1;
    uint32_t reserved2;
    uint8_t failureMode;
};
[[noreturn]] void RKThrowCameraException();

// What the camera-mode interface gives the deck layer and the capture
// session: preferences, alerts and the HDV capture's progress. The default
// answers as a program without that interface would: scene detection and
// high-quality preview on, alerts through the shell's message alerts, no
// HDV capture shown, keep working.
class RKCameraModeHost {
public:
    virtual ~RKCameraModeHost() = default;
    virtual bool shouldDetectSceneBreaks() { return true; }
    virtual bool shouldUseHighQualityPlayback() { return true; }
    // Tells the user to operate the camera by hand.
    virtual void runManualCameraAlert();
    // The alert with a message key and an explanation key.
    virtual void alertWithKeys(int16_t level, const char* messageKey, const char* explanationKey);
    // 1.0 when no HDV capture is shown (the status line's fraction).
    virtual double hdvCompletionFraction();
    // The application's keep-working flag: cleared by its emergency paths.
    virtual bool keepWorking() { return true; }
    // The debug fake-camera setting, handed to the deck-list refresh.
    virtual uint8_t fakeCameraSetting() { return 0; }
};
void RKInstallCameraModeHost(RKCameraModeHost* host);
RKCameraModeHost& RKCameraMode();

// Deck selection and queries.
void RKSelectDeck(int32_t n);
int32_t RKGetSelectedDeckNumber();
CRKVideoDeck* RKGetCurrentDeck();
// The device manager clears the current deck when the deck list changes.
void RKSetCurrentDeck(CRKVideoDeck* deck);
int32_t RKGetDeckState(CRKVideoDeck* deck, uint32_t* operand, bool force);
int32_t RKPollCurrentDeck();
bool RKIsDeckStateActive(int32_t state);
int32_t RKGetDeckType(CRKVideoDeck* deck);
uint32_t RKGetDeckName(CRKVideoDeck* deck, char* buffer);
void RKGetDeckFrameGeometry(CRKVideoDeck* deck, int32_t* width, int32_t* height, float* aspect);
uint8_t RKGetDeckVideoFormat(CRKVideoDeck* deck);
uint8_t RKIsDeckTimeCritical(CRKVideoDeck* deck);
bool RKDeckCanRecord(CRKVideoDeck* deck);
void RKGetDeckTimeCode(CRKVideoDeck* deck, RKTimeCode* timeCode);
void RKOpenDeck(CRKVideoDeck* deck);

// Transport commands.
void RKDeckPlay(CRKVideoDeck* deck, uint8_t operand);
void RKDeckStop(CRKVideoDeck* deck);
void RKDeckWind(CRKVideoDeck* deck, uint8_t operand);
void RKDeckRecord(CRKVideoDeck* deck);
void RKDeckRecordPause(CRKVideoDeck* deck);
void RKDeckPlayPause(CRKVideoDeck* deck);
void RKDeckSeek(CRKVideoDeck* deck, const RKTimeCode* timeCode);

// Buttons, on the current deck. The shuttle buttons pass their strings: a
// last string "-1" means the button was released, "-2" held.
void RKTogglePlayDeck();
void RKStopDeck();
void RKTryStopDeck();
void RKTogglePauseDeck();
void RKRewindDeck(int32_t count, const char* const* strings);
void RKFastForwardDeck(int32_t count, const char* const* strings);
void RKShuttleDeckReverse(int32_t count, const char* const* strings);
void RKShuttleDeckForward(int32_t count, const char* const* strings);

// Captors. The current captor (RKGetCurrentCaptor) is owned here while a
// capture session runs.
std::unique_ptr<CRKVideoCaptor> RKCreateCaptor(CRKVideoDeck* deck);
void RKDeleteCaptor(std::unique_ptr<CRKVideoCaptor> captor);
CRKVideoDeck* RKCaptorGetDeck(CRKVideoCaptor* captor);
void RKCaptorConfigure(CRKVideoCaptor* captor, int16_t refNum, int32_t value, CGrafPtr port, const Rect* rect,
                       int32_t accuracy);
void RKAdoptCurrentCaptor(std::unique_ptr<CRKVideoCaptor> captor);
// Deletes the current captor (nothing when there is none) and clears it.
void RKDeleteCurrentCaptor();
void RKReleaseDeck(CRKVideoDeck* deck);

// Idle steps.
int32_t RKIdleDVCapture();
inline constexpr uint32_t kRKCaptureStopDelay = 480;
uint32_t RKGetCaptureStopDelay();
void RKSyncGrabberWithCameraMode();

// Forgets the process-wide state (selection, ticks, shuttle speeds); tests.
void RKResetDeckControl();
