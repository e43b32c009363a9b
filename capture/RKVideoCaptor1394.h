#pragma once
// The DV captor: a capture thread of its own takes frames from the DV frame
// reader every 2 ms, hands them to the session's frame callback, and either
// writes them to the clip file or keeps them in the pre-capture ring; it
// leaves one frame at a time for the main thread's preview, and its
// failures wait for the main thread's next idle call.
#include "capture/DVDeckStateChecker.h"
#include "capture/RKFrameReader.h"
#include "capture/RKVideoCaptor.h"
#include "core/RKException.h"
#include "media/CDVFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CRKVideoDeck1394;
struct RKSoundStream;
namespace Tapelink {
struct DVFrame;
}

// What the DV captor needs of the interface layer: the preview port and its
// drawing and the audio-filter preference. The camera-mode view installs
// the application's; the default has no preview port and does not filter.
class RKDVCaptureHost {
public:
    virtual ~RKDVCaptureHost() = default;
    virtual CGrafPtr previewPort() { return nullptr; }
    // The port's bounds changed since the last call (the view moved).
    virtual bool takePreviewBoundsChanged(Rect*) { return false; }
    // Draws one frame into the port's rectangle; a status (0 drawn).
    virtual int32_t drawPreviewFrame(CGrafPtr, const Rect&, const uint8_t*, uint32_t, int32_t) { return 0; }
    virtual void paintNoData(CGrafPtr, const Rect&) {}
    virtual bool shouldFilterAudioDuringImport() { return false; }
    // Where the clip file's requests go; null: the toolbox's asynchronous
    // fork requests.
    virtual CDVFileBackEnd* clipFileBackEnd() { return nullptr; }
};
void RKInstallDVCaptureHost(RKDVCaptureHost* host);
RKDVCaptureHost& RKDVCapture();

// The mutex under which the core draws clip thumbnails and the session
// copies a clip's first frame: made once per process, handed out while a
// DV capture thread runs (null otherwise).
std::mutex* RKDVThumbnailMutex();
// Frames drawn by the preview, for the camera-mode view.
uint32_t RKDVPreviewFrameCount();
// Counts one camera picture shown by another display (the HDV picture).
void RKDVCountPreviewFrame();

class CRKVideoCaptor1394 : public CRKVideoCaptor, public RKTimeCodeWatcher {
public:
    explicit CRKVideoCaptor1394(CRKVideoDeck1394* deck);
    ~CRKVideoCaptor1394() override;

    void InvalidatePreview(RgnHandle region) override;
    void Configure(int16_t refNum, int32_t unused, CGrafPtr port, const Rect* rect, int32_t accuracy) override;
    bool IsWritingTo(int16_t refNum) override;
    void StartCapture(uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc, RKCaptureFrameFunc frameProc,
                      void* clientRef) override;
    void StopCapture() override;
    int32_t CaptureIdle(uint8_t* notNormalSpeed) override;
    uint64_t GetBytesWritten() override;
    void SwitchOutputFile(int16_t refNum) override;
    void CheckTimeCode() override;
    // Asked on the capture thread at a scene break: the new file is taken
    // only if the main thread switched no file (a stop) since the step began.
    void RequestNewFile(RKVideoCaptureSession* session) override;

    RKFrameReader* Reader() { return mReader.get(); }
    RKVideoCaptureSession1394& Session() { return mSession; }
    uint32_t FramesDropped() const { return mTask.framesDropped; }

private:
    // State shared with the capture thread.
    struct CaptureTask {
        uint8_t standard = 0;
        uint32_t frameDuration = 0;
        std::atomic<uint32_t> framesDone{0};
        Tapelink::DVFrame* frameToDraw = nullptr; // under mPreviewLock
        uint32_t frameBufferSize = 0;             // under mPreviewLock
        bool drewFrame = false;                   // under mPreviewLock
        RKException anyError{};                   // under mErrorLock
        std::atomic<CRKVideoCaptor1394*> thisCaptor{nullptr};
        std::atomic<uint32_t> framesDropped{0};
        std::atomic<uint32_t> didntReadCount{0};
        std::atomic<uint32_t> ioBlockedCount{0};
        uint32_t wrongSizeInARow = 0; // capture thread only
        uint64_t receiverLosses = 0;  // capture thread only: the reader's lost frames counted so far
        bool fileWriteFailed = false; // capture thread only: the file has a gap
        std::atomic<int32_t> frameStat{0};
        std::atomic<uint8_t> writeToFile{0};
    };

    void CaptureStep();
    void CaptureThread();
    void StopThread();
    void StoreFailure(const RKException& failure);
    bool FailureWaiting();
    void DrawPreview();
    // Hands a frame that will not be drawn back to the reader.
    void GiveBack(Tapelink::DVFrame* frame);
    void SwitchTo(int16_t refNum); // under mSwitchLock
    // Capture thread: the file goes on at `refNum` once every write to the
    // file before it has completed.
    void MoveOutputFileTo(int16_t refNum);

    std::unique_ptr<RKFrameReader> mReader;
    std::thread mCaptureThread;
    std::atomic<bool> mCapturing{false};
    CGrafPtr mPreviewPort = nullptr;
    Rect mPreviewRect{};
    std::atomic<int16_t> mOutputRefnum{0};
    std::atomic<bool> mNewFilePending{false};
    // Counts the main thread's file switches; the capture thread notes it
    // when a step decides to write.
    std::mutex mSwitchLock;
    uint32_t mMainSwitches = 0;   // under mSwitchLock
    uint32_t mSwitchesAtStep = 0; // capture thread only
    int32_t mPreviewAccuracy = 0x3FF;
    CaptureTask mTask;
    // The clip file's buffered writer, made by StartCapture and closed by
    // StopCapture once the thread is gone; only the capture thread uses it
    // in between.
    std::unique_ptr<CDVFile> mOutputFile;
    // The file the writer is bound to, until every write to it is done.
    std::atomic<int16_t> mFileRefnum{0};
    bool mNoDataShown = false;
    uint32_t mLastTimeCodeCheckTick = 0;
    std::atomic<bool> mTimeCodeSeen{false};
    RKVideoCaptureSession1394 mSession{};
    uint32_t mLastDeckCheckTick = 0;
    std::mutex mPreviewLock;
    std::mutex mErrorLock;
    // The play-through of the frames' sound: a stream of the captor's own
    // on the default output, fed on the capture thread with every frame the
    // deck plays at normal speed; none where the sound layer gave none.
    struct SoundStreamDisposer {
        void operator()(RKSoundStream* stream) const noexcept;
    };
    std::unique_ptr<RKSoundStream, SoundStreamDisposer> mSoundStream;
};
