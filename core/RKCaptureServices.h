#pragma once
// What the core needs of capture and device control: the deck, the DV
// capture's idle step and end, the captor's byte count and the switch back
// to edit mode. Every entry point not overridden throws the programmer
// failure with its name.
#include "core/RKForeignTypes.h"
#include "core/RKServiceRegistry.h"

#include <cstdint>
#include <mutex>

class RKCaptureServices {
public:
    virtual ~RKCaptureServices() = default;

    virtual int32_t RKIdleDVCapture() { RKThrowServiceMissing(__func__); }
    // The current deck (a process-wide pointer), NULL when there is none.
    virtual void* currentDeck() { RKThrowServiceMissing(__func__); }
    virtual int32_t RKGetDeckState(void* deck, int32_t, int32_t) { RKThrowServiceMissing(__func__); }
    virtual void RKTryStopDeck() { RKThrowServiceMissing(__func__); }
    virtual void RKReleaseDeck(void* deck) { RKThrowServiceMissing(__func__); }
    virtual void RKEndDVCapture(int32_t, int32_t) { RKThrowServiceMissing(__func__); }
    // The current captor's bytes written so far; 0 when no capture runs.
    virtual uint64_t RKCaptorGetBytesWritten() { RKThrowServiceMissing(__func__); }
    // The capture code's own capture-in-progress byte.
    virtual bool isCaptureInProgress() { RKThrowServiceMissing(__func__); }
    virtual bool isTweencodeInstalled() { RKThrowServiceMissing(__func__); }
    virtual int32_t hdvClipsPendingCloseCount() { RKThrowServiceMissing(__func__); }
    virtual void setCameraMode(bool on) { RKThrowServiceMissing(__func__); }
    // The DV capture thread's mutex, which it holds while it works; NULL
    // while no capture thread exists.
    virtual std::mutex* dvCaptureMutex() { RKThrowServiceMissing(__func__); }
    // Seconds since the camera view's current recording started; 0 when
    // none runs.
    virtual double sequenceGrabberRecordingRunTime() { RKThrowServiceMissing(__func__); }
    // Ends the camera view's web-camera recording, its clip kept in the
    // project (the core asks only while one runs).
    virtual void endWebCameraRecording() { RKThrowServiceMissing(__func__); }
};
