/*
 * Runs an HDV capture by driving a packet reader on a separate thread. StartCapture launches that
 * thread, which stays inside the reader's EnableReading until the stream ends; Configure and
 * RequestNewFile meanwhile pass clips to the reader. Failures from any thread go through
 * StoreFailure, and CaptureIdle throws them to its caller. FinishInput lets the decoder write out
 * what it has, while StopCapture discards it. mStateLock guards the kept failure and the flag
 * telling whether the thread still runs.
 */
#include "capture/RKHDVCaptor.h"

#include "capture/HDVCapturingClip.h"
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckControl.h"
#include "capture/RKHDVPacketIO.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/tapelink/AVCDevice.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

// The project's Cache folder beside its Media folder, made when missing;
// empty when the project has none.
std::string HdvProjectCacheFolder()
{
    try {
        LMRef<LMString> media = RKShell().projectMediaFolderPath(RKGetProject());
        if (!media)
            return {};
        const std::filesystem::path cache = std::filesystem::path(media->utf8()).parent_path() / "Cache";
        std::error_code error;
        std::filesystem::create_directories(cache, error);
        // The status is taken without following links, so a Cache entry that is a symbolic link
        // counts as no folder and the result is empty.
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(cache, error)))
            return {};
        return cache.string();
    } catch (const RKException&) {
        return {};
    }
}

// A clip movie closed on a thread of its own that could not be finished
// (a full disk): the running capture hears of it at its next idle step and
// ends; after the capture, the user is told at once. Once per capture.
void InstallCloseFailureReport()
{
    // The handler belongs to the clip class, not to one captor, so it is installed once however
    // many captors are made.
    static std::once_flag once;
    std::call_once(once, [] {
        HDVCapturingClip::setCloseFailureHandler([](int32_t status) {
            // The reader claims the same flag before it reports a write failure, so whichever
            // comes first speaks for the whole capture. EnableReading clears the flag for the next
            // one.
            if (!RKHDVClaimWriteFailureReport())
                return;
            const RKFailureMode mode = RKHDVWriteFailureMode(status);
            if (auto* captor = dynamic_cast<RKHDVCaptor*>(RKGetCurrentCaptor())) {
                captor->StoreFailure(mode, status, "The HDV clip's movie could not be finished");
            } else if (mode == kRKNotEnoughDiskFailure) {
                RKCameraMode().alertWithKeys(1, "kAlertDiskFull", "kAlertDiskFullExplain");
            } else {
                RKCameraMode().alertWithKeys(1, "kAlertCaptureFailed", "kAlertCaptureFailedExplain");
            }
        });
    });
}

} // namespace

RKHDVCaptor::RKHDVCaptor(CRKVideoDeck* deck) : CRKVideoCaptor(deck)
{
    InstallCloseFailureReport();
    Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
    // With no device the reader can still decode an input file. A device that is not MPEG gets no
    // reader, and StartCapture then fails.
    if (device == nullptr || device->isMPEGDevice()) {
        mReader = std::make_unique<CRKHDVPacketReader>();
        mReader->SetCaptor(this);
    }
}

RKHDVCaptor::~RKHDVCaptor()
{
    if (mCapturing) {
        try {
            StopCapture();
        } catch (...) {
        }
    }
    // The thread uses the reader and this object's lock, so it must have ended before either goes
    // away. Destroying a thread that is still joinable would also end the program.
    if (mThread.joinable())
        mThread.join();
    mReader.reset();
}

void RKHDVCaptor::Configure(int16_t refNum, int32_t unused, CGrafPtr port, const Rect* rect, int32_t accuracy)
{
    // Must come before CloseStoppedClip, which does nothing unless the clip has been taken away
    // and that change is still pending.
    if (mReader && refNum != -1)
        mReader->SetNextClip(refNum > 0 ? RKGetCurrentCaptureClip() : nullptr);
    // Recording stopped: the clip's movie is finished at once, not when the
    // tape next sends a picture.
    if (mReader && refNum == 0)
        mReader->CloseStoppedClip();
    CRKVideoCaptor::Configure(refNum, unused, port, rect, accuracy);
}

void RKHDVCaptor::StartCapture(uint8_t previewOn, int32_t, RKCaptureUserFunc, RKCaptureFrameFunc, void* clientRef)
{
    auto* deck = dynamic_cast<CRKVideoDeck1394*>(GetDeck());
    if (mCapturing)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
    mCapturing = true;
    mInputAbandoned = false;
    if (deck == nullptr || !mReader)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
    deck->Open();
    mReader->SetSceneLimits(mMinFramesForScene, mMaxFramesForScene);
    mSession = RKVideoCaptureSession{};
    mSession.previewOn = previewOn;
    mSession.clientRef = clientRef;
    mSession.thisCaptor = this;
    mReader->SetCacheFolder(HdvProjectCacheFolder());
    {
        // Set before the thread exists: set afterwards, it could overwrite the false written by a
        // thread that ended quickly, and waiters would never see the end.
        std::lock_guard lock(mStateLock);
        mThreadRunning = true;
    }
    mThread = std::thread(&RKHDVCaptor::RunCaptureThread, this);
}

void RKHDVCaptor::RunCaptureThread()
{
    try {
        CRKVideoDeck* deck = GetDeck();
        Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
        const uint8_t format = deck != nullptr ? deck->GetVideoFormat() : 0;
        // Blocks for the whole capture, because the decoder's start returns when the stream has
        // ended. The reader finishes the last clip's movie before this call returns.
        mReader->EnableReading(device, format);
    } catch (const RKException& failure) {
        StoreFailure(failure.failureMode, failure.osStatus, "The HDV capture could not run");
    } catch (...) {
        // An exception leaving a thread's function would end the program, so every kind is turned
        // into a kept failure.
        StoreFailure(kRKCameraOperationFailed, 0, "The HDV capture could not run");
    }
    if (std::getenv("TORVEL_TRACE_CAMERA") != nullptr)
        std::fprintf(stderr, "camera: HDV capture ended (%llu bytes written)\n",
                     static_cast<unsigned long long>(mReader->GetBytesAccepted()));
    {
        // Changed under the lock so that a waiter cannot miss the notification between testing the
        // flag and going to sleep.
        std::lock_guard lock(mStateLock);
        mThreadRunning = false;
    }
    mEnded.notify_all();
}

// A time-out of 0 just asks whether the thread has ended, which is how InputFinished uses it.
bool RKHDVCaptor::WaitUntilCaptureEnded(int timeoutMs)
{
    std::unique_lock lock(mStateLock);
    return mEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !mThreadRunning; });
}

void RKHDVCaptor::StopCapture()
{
    if (!mCapturing)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
    if (mReader) {
        try {
            // Stops the decoder and throws away its cached data, but does not wait for the thread;
            // the destructor joins it. A failure here must not keep the deck and the base class
            // from being stopped below.
            mReader->DisableReading();
        } catch (...) {
        }
    }
    if (CRKVideoDeck* deck = GetDeck())
        deck->SetTimeCritical(0);
    CRKVideoCaptor::StopCapture();
}

void RKHDVCaptor::StoreFailure(RKFailureMode mode, int32_t status, const char* message)
{
    std::lock_guard lock(mStateLock);
    // Later failures are often consequences of the first, so they are dropped until CaptureIdle
    // has taken that one.
    if (mHasFailure)
        return;
    mHasFailure = true;
    mFailureMode = mode;
    mFailureStatus = status;
    // Only the pointer is kept, so the text must outlive the call, as string literals do.
    mFailureMessage = message;
}

int32_t RKHDVCaptor::CaptureIdle(uint8_t* notNormalSpeed)
{
    if (notNormalSpeed != nullptr)
        *notNormalSpeed = 0;
    if (mReader)
        mReader->CheckWriteFailure();
    RKFailureMode mode = kRKNoFailureClass;
    int32_t status = 0;
    const char* message = nullptr;
    {
        std::lock_guard lock(mStateLock);
        if (mHasFailure) {
            // Taking the failure clears it, so it is thrown once and a later one can be kept.
            mHasFailure = false;
            mode = mFailureMode;
            status = mFailureStatus;
            message = mFailureMessage;
        }
    }
    // Thrown after the lock is released, from the copies made under it.
    if (mode != kRKNoFailureClass)
        RKThrowFailure(mode, status, message);
    return 1;
}

uint64_t RKHDVCaptor::GetBytesWritten() { return mReader ? mReader->GetBytesAccepted() : 0; }

// The argument is ignored, and the reader passes null; the callback gets the captor's own session.
void RKHDVCaptor::RequestNewFile(RKVideoCaptureSession*)
{
    if (mNewFileFunc == nullptr)
        return;
    // The session gives a clip only while it records; its answer -1 leaves
    // the current clip's movie growing.
    const int16_t number = mNewFileFunc(&mSession, 0);
    // The true marks a scene break within a running recording, so an end point already set by
    // MarkRecordingEnd stays in force.
    if (number != -1 && mReader)
        mReader->SetNextClip(RKGetCurrentCaptureClip(), true);
}

void RKHDVCaptor::EndInput()
{
    if (mCapturing && mReader && !mInputAbandoned)
        mReader->StopInput();
}

bool RKHDVCaptor::InputFinished() { return !mCapturing || WaitUntilCaptureEnded(0); }

void RKHDVCaptor::MarkRecordingEnd()
{
    if (mCapturing && mReader)
        mReader->MarkRecordingEnd();
}

// Without a running capture there is no end to wait for, so the answer is true.
bool RKHDVCaptor::RecordingEndReached() { return !mCapturing || !mReader || mReader->RecordingEndReached(); }

void RKHDVCaptor::FinishInput()
{
    if (!mCapturing || !mReader || mInputAbandoned)
        return;
    // Unlike DisableReading, this keeps the data already received, and the decoder goes on to
    // write it while the wait below runs.
    mReader->StopInput();
    if (!WaitUntilCaptureEnded(120000))
        RKThrowFailure(kRKCameraOperationFailed, 0, "The HDV decoder did not finish its stream within two minutes");
    // The session may end right after this without another idle call: a
    // failure the finished capture kept (damaged input, a cache that could
    // not be written) is thrown here so that the end reports it.
    CaptureIdle(nullptr);
}
