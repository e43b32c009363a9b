#pragma once
// Captors turn what a deck delivers into clip files: they preview the
// incoming video, keep the pre-capture ring, write frames to the file the
// capture session gives them, start a new file when a clip ends and report
// to the session through three callbacks. CRKVideoCaptor holds what every
// captor shares; the C wrappers are how the session reaches a captor.
#include "capture/RKFrameRingBuffer.h"
#include "platform/gfx/InkTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CRKVideoDeck;
class CRKVideoCaptor;

// What the session's callbacks receive.
struct RKVideoCaptureSession {
    CRKVideoCaptor* thisCaptor;
    void* clientRef;
    uint8_t previewOn;
    int32_t dropCount;
    uint8_t writeToDiskOn;
    uint8_t receivingNoData;
    uint32_t bytesWritten;
    uint32_t frameCount;
    double previewRate;
};

struct RKVideoCaptureSession1394 : RKVideoCaptureSession {
    uint32_t lastTix;
    uint32_t frameRateTix;
    uint32_t sleepTix;
    uint32_t drawCount;
};

// The next clip's file reference number, -1 for none.
using RKCaptureNewFileFunc = int16_t (*)(RKVideoCaptureSession* session, int32_t reserved);
using RKCaptureFrameFunc = int32_t (*)(RKVideoCaptureSession* session, const uint8_t* frame, uint32_t size);
// 1 to go on, 0 to end the capture.
using RKCaptureUserFunc = int32_t (*)(RKVideoCaptureSession* session);

// The deck-bound object: the deck it belongs to (not owned).
class CRKVideoDeckDataObject {
public:
    explicit CRKVideoDeckDataObject(CRKVideoDeck* deck) : mFromDeck(deck) {}
    virtual ~CRKVideoDeckDataObject() = default;
    CRKVideoDeckDataObject(const CRKVideoDeckDataObject&) = delete;
    CRKVideoDeckDataObject& operator=(const CRKVideoDeckDataObject&) = delete;
    virtual CRKVideoDeck* GetDeck() { return mFromDeck; }
    virtual void InvalidatePreview(RgnHandle region) = 0;

protected:
    CRKVideoDeck* mFromDeck;
};

class CRKVideoCaptor : public CRKVideoDeckDataObject {
public:
    explicit CRKVideoCaptor(CRKVideoDeck* deck);
    ~CRKVideoCaptor() override;

    // The base part handles the pre-capture file number: -1 changes
    // nothing; 0 writes the ring into its file and forgets the file; another
    // number is taken only while none is set.
    virtual void Configure(int16_t refNum, int32_t unused, CGrafPtr port, const Rect* rect, int32_t accuracy);
    virtual bool IsWritingTo(int16_t refNum) = 0;
    virtual void RunCapture(uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                            RKCaptureFrameFunc frameProc, void* clientRef);
    virtual void StartCapture(uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                              RKCaptureFrameFunc frameProc, void* clientRef) = 0;
    virtual void StopCapture();
    virtual int32_t CaptureIdle(uint8_t* notNormalSpeed) = 0;
    virtual void SetPrecaptureFrames(int32_t count);
    virtual int32_t PrecaptureFrameCount(int16_t refNum);
    virtual int32_t PrecaptureByteCount(int16_t refNum);
    virtual void SetSceneCallbacks(RKCaptureNewFileFunc newFileFunc, uint64_t minimum, uint64_t maximum);
    virtual uint64_t GetBytesWritten() { return 0; }
    virtual void SwitchOutputFile(int16_t refNum) = 0;
    virtual void AppendPrecaptureFrame(const uint8_t* frame, int32_t size);
    virtual void FreezePrecapture();
    virtual void RequestNewFile(RKVideoCaptureSession* session);
    // Before a session ends: a captor whose frames come out behind the tape
    // (HDV, decoded on the way) takes in everything it has received, so
    // that the clip ends where the tape stopped. The DV captors have
    // nothing waiting.
    virtual void FinishInput() {}
    // The user gave up waiting for that: the session's end takes what has
    // been written and no more, without waiting for the rest.
    virtual void AbandonInput() {}
    // The source has gone (the camcorder left the bus): nothing more will
    // come, so the input ends now, without waiting; what was received is
    // still taken in. InputFinished tells when it all has been.
    virtual void EndInput() {}
    virtual bool InputFinished() { return true; }
    // The user ends the recording while the tape goes on: a captor whose
    // frames come out behind the tape (HDV) marks where its input is, goes
    // on taking in what came before and leaves out what comes after.
    // RecordingEndReached tells when all before it has been taken in. The
    // DV captors are never behind.
    virtual void MarkRecordingEnd() {}
    virtual bool RecordingEndReached() { return true; }

    // Cleared by the stream probe, counted by the capture thread.
    std::atomic<uint32_t> mFramesRecvd{0};

protected:
    // Writes the ring into the pre-capture file at 0 and empties it.
    void FlushPrecapture();

    // The capture thread appends to the ring while the main thread writes
    // it out when recording stops: every use of the ring holds this lock.
    std::recursive_mutex mRingLock;
    std::unique_ptr<CRKFrameRingBuffer> mPrecaptureFrames;
    int16_t mPrecaptureRefnum = 0;
    uint64_t mMinFramesForScene = 0;
    uint64_t mMaxFramesForScene = 0;
    RKCaptureNewFileFunc mNewFileFunc = nullptr;
    RKCaptureFrameFunc mFrameProc = nullptr;
    RKCaptureUserFunc mUserProc = nullptr;
};

bool RKCaptorIsWritingTo(CRKVideoCaptor* captor, int16_t refNum);
void RKCaptorSetSceneCallbacks(CRKVideoCaptor* captor, RKCaptureNewFileFunc newFileFunc, uint64_t minimum,
                               uint64_t maximum);
void RKCaptorSetPrecaptureFrames(CRKVideoCaptor* captor, int32_t count);
int32_t RKCaptorPrecaptureFrameCount(CRKVideoCaptor* captor, int16_t refNum);
int32_t RKCaptorPrecaptureByteCount(CRKVideoCaptor* captor, int16_t refNum);
void RKCaptorRunCapture(CRKVideoCaptor* captor, uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                        RKCaptureFrameFunc frameProc, void* clientRef);
void RKCaptorStartCapture(CRKVideoCaptor* captor, uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                          RKCaptureFrameFunc frameProc, void* clientRef);
int32_t RKCaptorIdle(CRKVideoCaptor* captor, uint8_t* notNormalSpeed);
void RKCaptorStopCapture(CRKVideoCaptor* captor);
uint64_t RKCaptorGetBytesWritten(CRKVideoCaptor* captor);
void RKCaptorInvalidatePreview(CRKVideoCaptor* captor, RgnHandle region);

// The captor of the running capture session (made and cleared by the
// session); null when none runs.
CRKVideoCaptor* RKGetCurrentCaptor();
void RKSetCurrentCaptor(CRKVideoCaptor* captor);
