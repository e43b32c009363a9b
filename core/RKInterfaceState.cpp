// The interface state that belongs to the core: the record the preferences
// save, camera mode, the display mode and a clip cell's movie.
#include "core/RKInterfaceState.h"

#include "core/KXObjectBridge.h"
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKProjectFile.h"

namespace {

RKInterfaceState gInterfaceState;
uint8_t gCameraMode;
uint8_t gDisplayMode;

// Deck transport states in which leaving camera mode leaves the deck alone.
constexpr int32_t kDeckStopped = 2;
constexpr int32_t kDeckRewinding = 6;
constexpr int32_t kDeckFastForward = 7;

void flipCameraMode()
{
    gCameraMode = gCameraMode ? 0 : 1;
    RKStopActiveRecording();
    RKUpdateGrabberForCameraMode(gCameraMode);
}

} // namespace

RKInterfaceState* RKGetInterfaceStateRecord()
{
    return &gInterfaceState;
}

uint8_t RKIsCameraMode()
{
    return gCameraMode;
}

void RKSetCameraMode(uint8_t on)
{
    if (gCameraMode == on)
        return;
    flipCameraMode();
    if (on)
        return;
    void* deck = RKCapture().currentDeck();
    if (deck == nullptr)
        return;
    const int32_t state = RKCapture().RKGetDeckState(deck, 0, 0);
    if (state == kDeckStopped || state == kDeckRewinding || state == kDeckFastForward)
        return;
    try {
        RKCapture().RKTryStopDeck();
    } catch (const RKException&) {
        // A deck that will not stop is no reason to stay in camera mode.
    }
}

void RKToggleCameraMode()
{
    flipCameraMode();
}

void RKUpdateGrabberForCameraMode(uint8_t on)
{
    if (!on)
        RKCapture().RKIdleDVCapture();
}

void RKClearClipCellMovie(_RKClip* clip)
{
    KXResetClipMovie(clip);
}

void RKSetDisplayMode(uint8_t mode)
{
    if (gDisplayMode != mode)
        gDisplayMode = mode;
}

uint8_t RKGetDisplayMode()
{
    return gDisplayMode;
}

int16_t RKGetDisplayModeStep()
{
    if (gDisplayMode == 1)
        return 0;
    if (gDisplayMode == 2)
        return -1;
    return 1;
}
