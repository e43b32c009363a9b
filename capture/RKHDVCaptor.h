#pragma once
// The captor of an IEEE 1394 deck that sends an MPEG-2 transport stream.
// To the capture session it is a captor like the DV one; inside, it owns
// an HDV packet reader, runs the reader's whole capture on a thread of its
// own, hands each clip record the session gives it to the reader and asks
// the session for the next clip when the reader reaches a new scene. A
// failure of that thread or of a clip's movie is kept and thrown on the
// main thread by the next idle call.
#include "capture/RKVideoCaptor.h"
#include "core/RKException.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CRKHDVPacketReader;

class RKHDVCaptor final : public CRKVideoCaptor {
public:
    // A reader is made when the deck's device is missing or is an MPEG-2
    // device.
    explicit RKHDVCaptor(CRKVideoDeck* deck);
    ~RKHDVCaptor() override;

    void InvalidatePreview(RgnHandle) override {}
    // A file number above 0 gives the reader the session's current capture
    // clip, 0 takes its clip away, -1 changes nothing.
    void Configure(int16_t refNum, int32_t unused, CGrafPtr port, const Rect* rect, int32_t accuracy) override;
    bool IsWritingTo(int16_t) override { return false; }
    void StartCapture(uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc, RKCaptureFrameFunc frameProc,
                      void* clientRef) override;
    void StopCapture() override;
    // Throws a failure the capture kept; else clears the flag and goes on (1).
    int32_t CaptureIdle(uint8_t* notNormalSpeed) override;
    uint64_t GetBytesWritten() override;
    void SwitchOutputFile(int16_t) override {}
    // On a decoder thread: the session finishes its current clip and gives
    // the next, which the reader takes.
    void RequestNewFile(RKVideoCaptureSession* session) override;
    // Ends the live input and waits (up to two minutes) until the decoder
    // has written everything it received; then throws a failure the
    // capture kept (pictures lost to a damaged signal: mode 18), or mode 13
    // when the decoder does not finish in time.
    void FinishInput() override;
    // FinishInput then returns at once: stopping the capture throws away
    // what the decoder still holds.
    void AbandonInput() override { mInputAbandoned = true; }
    // The camcorder left: the live input ends without waiting; the decoder
    // goes on writing what it received until the capture thread ends.
    void EndInput() override;
    bool InputFinished() override;
    void MarkRecordingEnd() override;
    bool RecordingEndReached() override;

    CRKHDVPacketReader* Reader() { return mReader.get(); }
    const RKVideoCaptureSession& Session() const { return mSession; }
    // Any thread: kept for the next CaptureIdle (the first one stays).
    void StoreFailure(RKFailureMode mode, int32_t status, const char* message);
    // Waits until the capture thread has ended; false after the time-out.
    bool WaitUntilCaptureEnded(int timeoutMs);

private:
    void RunCaptureThread();

    std::unique_ptr<CRKHDVPacketReader> mReader;
    bool mCapturing = false;
    std::atomic<bool> mInputAbandoned{false};
    RKVideoCaptureSession mSession{};
    std::string mCacheFolder;
    std::thread mThread;
    std::mutex mStateLock;
    std::condition_variable mEnded;
    bool mThreadRunning = false;
    bool mHasFailure = false;
    RKFailureMode mFailureMode = kRKNoFailureClass;
    int32_t mFailureStatus = 0;
    const char* mFailureMessage = nullptr;
};
