#include "capture/RKVideoCaptor1394.h"

#include "capture/RKAVCCommands.h"
#include "capture/RKCaptureFailures.h"
#include "capture/RKDeckClock.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKAudioServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "media/RKDVAudioFeed.h"
#include "platform/tapelink/AVCDevice.h"

#include <chrono>
#include <cstdio>
#include <new>

namespace {

RKDVCaptureHost& DefaultDVCaptureHost()
{
    static RKDVCaptureHost host;
    return host;
}

std::atomic<RKDVCaptureHost*> gDVCaptureHost{nullptr};
std::mutex gThumbnailMutex;
std::atomic<int> gCaptureThreads{0};
std::atomic<uint32_t> gPreviewFrameCount{0};

constexpr uint32_t kNoDataSteps = 200;
constexpr uint32_t kMinimumFrameBytes = 120000;
// About a second of frames, all of the wrong size.
constexpr uint32_t kWrongSizeFramesToReport = 30;
// The clip file: four buffers of four frames, and a disk at least this
// much faster than the stream.
constexpr uint64_t kFramesPerBuffer = 4;
constexpr uint64_t kOutputBuffers = 4;
constexpr double kThroughputMargin = 1.025;
// How long a file switch waits for each write still under way (5 s).
constexpr uint32_t kSwitchWaitTicks = 300;

RKException ArgumentFailure(const char* message = nullptr)
{
    RKException failure{};
    failure.errorMessage = message;
    failure.failureMode = kRKBadArgumentFailure;
    return failure;
}

} // namespace

void RKInstallDVCaptureHost(RKDVCaptureHost* host) { gDVCaptureHost = host; }

RKDVCaptureHost& RKDVCapture()
{
    RKDVCaptureHost* host = gDVCaptureHost.load();
    return host != nullptr ? *host : DefaultDVCaptureHost();
}

std::mutex* RKDVThumbnailMutex() { return gCaptureThreads > 0 ? &gThumbnailMutex : nullptr; }

uint32_t RKDVPreviewFrameCount() { return gPreviewFrameCount; }

void RKDVCountPreviewFrame() { ++gPreviewFrameCount; }

std::unique_ptr<CRKVideoCaptor> RKNewDVCaptor(CRKVideoDeck1394* deck) { return std::make_unique<CRKVideoCaptor1394>(deck); }

CRKVideoCaptor1394::CRKVideoCaptor1394(CRKVideoDeck1394* deck) : CRKVideoCaptor(deck)
{
    if (deck == nullptr || deck->GetDevice() == nullptr || !deck->GetDevice()->isMPEGDevice())
        mReader = std::make_unique<CRKDVFrameReader>();
    mPreviewPort = RKDVCapture().previewPort();
    int32_t width = 0, height = 0;
    if (deck != nullptr)
        deck->GetFrameGeometry(&width, &height, nullptr);
    mPreviewRect = Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (mReader) {
        try {
            mSoundStream.reset(RKAudio().RKNewSoundStream(nullptr));
        } catch (const RKException& failure) {
            // The picture comes without its sound.
            std::fprintf(stderr, "capture: no play-through sound (%s)\n",
                         failure.errorMessage ? failure.errorMessage : "no sound stream");
        }
    }
}

void CRKVideoCaptor1394::SoundStreamDisposer::operator()(RKSoundStream* stream) const noexcept
{
    try {
        RKAudio().RKDisposeSoundStream(stream);
    } catch (const RKException&) {
    }
}

CRKVideoCaptor1394::~CRKVideoCaptor1394()
{
    if (mCapturing) {
        try {
            StopCapture();
        } catch (const RKException&) {
        }
    }
    mReader.reset();
    if (auto* deck = static_cast<CRKVideoDeck1394*>(mFromDeck))
        if (DVDeckStateChecker* checker = deck->StateChecker())
            checker->doCaptorTCChecks(nullptr);
}

void CRKVideoCaptor1394::InvalidatePreview(RgnHandle) { mNoDataShown = false; }

void CRKVideoCaptor1394::Configure(int16_t refNum, int32_t unused, CGrafPtr port, const Rect* rect, int32_t accuracy)
{
    // The output file and the ring's file change as one: the capture thread
    // takes a new file up with its frames after the ring's, and must not
    // find the ring not yet given that file (its frames would start at 0,
    // where the ring goes when the recording stops).
    std::lock_guard ring(mRingLock);
    SwitchOutputFile(refNum);
    if (port != nullptr)
        mPreviewPort = port;
    if (rect != nullptr)
        mPreviewRect = *rect;
    if (accuracy != -1)
        mPreviewAccuracy = accuracy;
    CRKVideoCaptor::Configure(refNum, unused, port, rect, accuracy);
}

bool CRKVideoCaptor1394::IsWritingTo(int16_t refNum)
{
    // While a failure waits only the writes still under way count: the
    // session must not take a file's length or close it before they land.
    if (FailureWaiting())
        return mCapturing && refNum != 0 && refNum == mFileRefnum;
    return refNum == mOutputRefnum || (mCapturing && refNum == mFileRefnum);
}

uint64_t CRKVideoCaptor1394::GetBytesWritten()
{
    return mOutputFile ? static_cast<uint64_t>(mOutputFile->TotalBytes()) : 0;
}

void CRKVideoCaptor1394::SwitchOutputFile(int16_t refNum)
{
    if (refNum == -1)
        return;
    {
        std::lock_guard lock(mSwitchLock);
        if (refNum == mOutputRefnum)
            return;
        ++mMainSwitches;
        SwitchTo(refNum);
    }
    if (mFromDeck != nullptr)
        mFromDeck->SetTimeCritical(mCapturing && refNum != 0 ? 1 : 0);
}

void CRKVideoCaptor1394::SwitchTo(int16_t refNum)
{
    mOutputRefnum = refNum;
    mNewFilePending = true;
}

void CRKVideoCaptor1394::RequestNewFile(RKVideoCaptureSession* session)
{
    if (mNewFileFunc == nullptr)
        return;
    const int16_t refNum = mNewFileFunc(session, 0);
    if (refNum == -1)
        return;
    // A stop that came while the new clip was being taken wins: switching
    // now would go on recording into a clip the stop has already finished.
    std::lock_guard lock(mSwitchLock);
    if (mMainSwitches == mSwitchesAtStep && refNum != mOutputRefnum)
        SwitchTo(refNum);
}

void CRKVideoCaptor1394::StartCapture(uint8_t previewOn, int32_t, RKCaptureUserFunc userProc,
                                      RKCaptureFrameFunc frameProc, void* clientRef)
{
    auto* deck = dynamic_cast<CRKVideoDeck1394*>(mFromDeck);
    if (deck == nullptr || mCapturing || !mReader)
        throw ArgumentFailure();
    try {
        mCapturing = true;
        deck->Open();
        const int32_t frameSize = RKMediaLayer().KXGetFrameBufferSize();
        try {
            mOutputFile = std::make_unique<CDVFile>(RKDVCapture().clipFileBackEnd());
        } catch (const std::bad_alloc&) {
            throw ArgumentFailure("can't create output CDVFile");
        }
        mOutputFile->SetFork(mOutputRefnum, 0, -1, 1);
        mOutputFile->Open(kFramesPerBuffer * static_cast<uint64_t>(frameSize), kOutputBuffers, kCDVFileWrite);
        const double microsecondsPerFrame = deck->GetMicrosecondsPerFrame();
        if (microsecondsPerFrame > 0.0)
            mOutputFile->SetMinimumThroughput(frameSize * kThroughputMargin * 1000000.0 / microsecondsPerFrame);
        mFileRefnum = mOutputRefnum.load();
        mNewFilePending = false;
        mSession = RKVideoCaptureSession1394{};
        mSession.clientRef = clientRef;
        mSession.previewOn = previewOn;
        mSession.thisCaptor = this;
        mUserProc = userProc;
        mFrameProc = frameProc;
        if (mOutputRefnum != 0)
            deck->SetTimeCritical(1);
        mReader->EnableReading(deck->GetDevice(), deck->GetVideoFormat());
        mReader->SetSceneLimits(mMinFramesForScene, mMaxFramesForScene);
        {
            std::lock_guard lock(mErrorLock);
            mTask.anyError = RKException{};
        }
        {
            std::lock_guard lock(mPreviewLock);
            mTask.drewFrame = false;
            mTask.frameToDraw = nullptr;
            mTask.frameBufferSize = static_cast<uint32_t>(frameSize);
        }
        mTask.framesDone = 0;
        mTask.framesDropped = 0;
        mTask.didntReadCount = 0;
        mTask.ioBlockedCount = 0;
        mTask.wrongSizeInARow = 0;
        mTask.receiverLosses = mReader->FramesLost();
        mTask.fileWriteFailed = false;
        mTask.thisCaptor = this;
        mTask.standard = deck->GetVideoFormat();
        mTask.frameDuration = static_cast<uint32_t>(deck->GetMicrosecondsPerFrame());
        mTask.writeToFile = mOutputRefnum != 0;
        ++gCaptureThreads;
        mCaptureThread = std::thread(&CRKVideoCaptor1394::CaptureThread, this);
    } catch (...) {
        StopThread();
        mCapturing = false;
        mOutputFile.reset();
        mFileRefnum = 0;
        try {
            mReader->DisableReading();
        } catch (const RKException&) {
        }
        try {
            throw;
        } catch (const RKException&) {
            throw;
        } catch (...) {
            throw ArgumentFailure("UNKNOWN ERROR");
        }
    }
    mSession.lastTix = mSession.frameRateTix = RKDeckTicks();
    mSession.sleepTix = 5;
    if (DVDeckStateChecker* checker = deck->StateChecker())
        checker->doCaptorTCChecks(this);
}

void CRKVideoCaptor1394::CaptureThread()
{
    // Every 2 ms, as the design's run-loop timer; the thread ends when the
    // captor is taken off the task.
    auto next = std::chrono::steady_clock::now();
    while (mTask.thisCaptor.load() != nullptr) {
        CaptureStep();
        next += std::chrono::milliseconds(2);
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
        std::this_thread::sleep_until(next);
    }
}

void CRKVideoCaptor1394::StopThread()
{
    mTask.thisCaptor = nullptr;
    if (mCaptureThread.joinable()) {
        mCaptureThread.join();
        --gCaptureThreads;
    }
}

void CRKVideoCaptor1394::StoreFailure(const RKException& failure)
{
    std::lock_guard lock(mErrorLock);
    mTask.anyError = failure;
}

bool CRKVideoCaptor1394::FailureWaiting()
{
    std::lock_guard lock(mErrorLock);
    return mTask.anyError.failureMode != 0;
}

void CRKVideoCaptor1394::GiveBack(Tapelink::DVFrame* frame)
{
    if (frame != nullptr)
        mReader->ReleaseFrame(frame);
}

void CRKVideoCaptor1394::CaptureStep()
{
    Tapelink::DVFrame* frame = nullptr;
    try {
        if (mNewFilePending.exchange(false)) {
            mReader->ResetSceneCounter();
            // The next file starts whole, whatever became of the last one.
            mTask.fileWriteFailed = false;
            MoveOutputFileTo(mOutputRefnum);
        }
        bool writing = false;
        {
            std::lock_guard lock(mSwitchLock);
            mSwitchesAtStep = mMainSwitches;
            writing = mOutputRefnum != 0;
        }
        mTask.writeToFile = writing;
        // Frames the receiver had no buffer for are lost like frames of the
        // wrong length: both reach the session's drop count.
        const uint64_t losses = mReader->FramesLost();
        if (losses < mTask.receiverLosses)
            mTask.receiverLosses = 0; // a new receive stream counts from 0
        if (losses > mTask.receiverLosses) {
            mTask.framesDropped += static_cast<uint32_t>(losses - mTask.receiverLosses);
            mTask.receiverLosses = losses;
        }
        const uint32_t frameSize = static_cast<uint32_t>(RKMediaLayer().KXGetFrameBufferSize());
        if (writing && !mOutputFile->HasRoomFor(frameSize)) {
            ++mTask.ioBlockedCount;
            return;
        }
        uint32_t size = 0;
        uint8_t flag = 0;
        int32_t result = kRKReadNoFrame;
        try {
            result = mReader->ReadFrame(&frame, &size, &flag);
        } catch (const RKException& failure) {
            // A frame of the wrong length (a damaged tape) has gone back to
            // the receiver: it counts as a lost frame and the capture goes
            // on. Only a stream of nothing else (a camera of the other
            // television system) is passed on, rather than recording nothing.
            if (failure.failureMode == 19 && failure.errorMessage != nullptr &&
                ++mTask.wrongSizeInARow < kWrongSizeFramesToReport) {
                ++mTask.framesDropped;
                return;
            }
            throw;
        }
        if (result != kRKReadNoFrame)
            mTask.wrongSizeInARow = 0;
        mTask.frameStat = result;
        if (result == kRKReadLowResolution)
            RKThrowFailure(static_cast<RKFailureMode>(19), 0, "Camera is sending low-resolution frames",
                           kRKUnknownModule);
        if (result == kRKReadFrame && (frame == nullptr || size < kMinimumFrameBytes))
            throw ArgumentFailure();
        if (result == kRKReadNoFrame) {
            ++mTask.didntReadCount;
            return;
        }
        if (result == kRKReadNewClip) {
            // A frame handed out with the split (the held one was still out)
            // goes back; the new clip begins with the held frame.
            GiveBack(frame);
            frame = nullptr;
            if (writing)
                RequestNewFile(&mSession);
            return;
        }
        if (result > kRKReadNewClip) {
            GiveBack(frame);
            return;
        }
        if (result == kRKReadFrame || result == kRKReadFrameAfterLoss) {
            ++mFramesRecvd;
            if (flag && RKDVCapture().shouldFilterAudioDuringImport())
                RKRepairDVFrameAudio(frame->data);
            if (mFrameProc != nullptr)
                mFrameProc(&mSession, frame->data, size);
            if (flag && mSoundStream) {
                try {
                    RKFeedDVFrameAudioToSoundStream(mSoundStream.get(), nullptr, frame->data, mTask.standard, 0, 1, 1,
                                                    -1);
                } catch (const RKException&) {
                    // A frame whose sound cannot be read plays silence; its
                    // picture is kept.
                }
            }
            if (!writing) {
                AppendPrecaptureFrame(frame->data, static_cast<int32_t>(size));
            } else if (!mTask.fileWriteFailed) {
                // After a failed write the file has a gap where its buffer
                // was: no frame goes after it until the capture ends.
                try {
                    mOutputFile->WriteFrame(frame->data, size, false);
                } catch (const RKException& failure) {
                    // A disk too slow for the stream is found after the
                    // frame went into the buffers: it is written like those
                    // before it, and the capture ends at the next idle call.
                    if (failure.failureMode != kRKDiskTooSlowFailure) {
                        mTask.fileWriteFailed = true;
                        throw;
                    }
                    StoreFailure(failure);
                }
                ++mTask.framesDone;
                // Frozen only while this file is still the one recorded: a
                // stop that came meanwhile has written the ring out and
                // emptied it, and it must fill again for the next clip.
                std::lock_guard ring(mRingLock);
                if (mOutputRefnum == mFileRefnum)
                    FreezePrecapture();
            }
        }
        mTask.didntReadCount = 0;
        Tapelink::DVFrame* release = nullptr;
        {
            std::lock_guard lock(mPreviewLock);
            if (mTask.frameToDraw != nullptr && !mTask.drewFrame) {
                release = frame;
            } else {
                release = mTask.frameToDraw;
                mTask.frameToDraw = frame;
                mTask.frameBufferSize = size;
                mTask.drewFrame = false;
            }
        }
        frame = nullptr;
        GiveBack(release);
    } catch (const RKException& failure) {
        try {
            GiveBack(frame);
        } catch (const RKException&) {
        }
        StoreFailure(failure);
    } catch (...) {
        std::lock_guard lock(mErrorLock);
        if (mTask.anyError.failureMode == 0)
            mTask.anyError = ArgumentFailure("UNKNOWN ERROR CAUGHT IN CAPTOR1394'S TIMER PROC");
    }
}

void CRKVideoCaptor1394::MoveOutputFileTo(int16_t refNum)
{
    // Rebinding sends the old file's last, partial buffer; the file is let
    // go (IsWritingTo) only once every write to it has completed, so the
    // session takes its length from all its frames and may close it.
    const int64_t start = PrecaptureByteCount(refNum);
    RKException failure{};
    try {
        mOutputFile->SetFork(refNum, start, -1, 1);
    } catch (const RKException& caught) {
        // An earlier write failed: the buffer waiting for the old file is
        // dropped with the failure reported, and the file moves on anyway.
        failure = caught;
        mOutputFile->SetFork(refNum, start, -1, 1);
    }
    try {
        mOutputFile->WaitForPendingIO(kSwitchWaitTicks);
    } catch (const RKException& caught) {
        if (failure.failureMode == 0)
            failure = caught;
    }
    if (refNum == 0)
        mOutputFile->ResetThroughputStats(false);
    mFileRefnum = refNum;
    if (failure.failureMode != 0)
        throw failure;
}

int32_t CRKVideoCaptor1394::CaptureIdle(uint8_t* notNormalSpeed)
{
    if (!mCapturing)
        throw ArgumentFailure();
    mSession.dropCount = static_cast<int32_t>(mTask.framesDropped.load());
    mSession.frameCount = mTask.framesDone;
    mSession.writeToDiskOn = mOutputRefnum != 0;
    mSession.receivingNoData = mTask.didntReadCount > kNoDataSteps;
    mSession.bytesWritten = static_cast<uint32_t>(GetBytesWritten());
    int32_t result = 1;
    const uint32_t now = RKDeckTicks();
    if (now - mSession.lastTix > mSession.sleepTix) {
        result = mUserProc != nullptr ? mUserProc(&mSession) : 1;
        if (mSession.dropCount == 0)
            mTask.framesDropped = 0;
        mSession.lastTix = now;
    }
    if ((mSession.receivingNoData || mTask.frameStat == kRKReadFrameNotNormalSpeed) && now - mLastDeckCheckTick > 16)
        mLastDeckCheckTick = now;
    DrawPreview();
    {
        std::lock_guard lock(mErrorLock);
        if (mTask.anyError.failureMode != 0)
            throw mTask.anyError;
    }
    if (notNormalSpeed != nullptr)
        *notNormalSpeed = mTask.frameStat == kRKReadFrameNotNormalSpeed ? 1 : 0;
    return result;
}

void CRKVideoCaptor1394::DrawPreview()
{
    auto* deck = static_cast<CRKVideoDeck1394*>(mFromDeck);
    const uint32_t now = RKDeckTicks();
    if (deck != nullptr && deck->StateChecker() == nullptr && RKAutoreelMakerIsRunning()) {
        const int32_t state = deck->CachedState();
        if (state != 11 && state != 12 && state != 13 && now - mLastTimeCodeCheckTick > 15) {
            mLastTimeCodeCheckTick = now;
            CheckTimeCode();
        }
    }
    std::lock_guard lock(mPreviewLock);
    if (mTask.frameToDraw != nullptr && !mTask.drewFrame && !mSession.receivingNoData) {
        if (mSession.previewOn && mPreviewPort != nullptr) {
            Rect bounds{};
            if (RKDVCapture().takePreviewBoundsChanged(&bounds))
                mPreviewRect = bounds;
            const int32_t status = RKDVCapture().drawPreviewFrame(mPreviewPort, mPreviewRect, mTask.frameToDraw->data,
                                                                  mTask.frameBufferSize, mPreviewAccuracy);
            if (status != 0 && status != -8976)
                RKThrowFailure(status == -108 ? kRKAllocationFailure : kRKBadArgumentFailure, status,
                               "ERROR DRAWING FRAME");
            ++mSession.drawCount;
            ++gPreviewFrameCount;
            if (now - mSession.frameRateTix > 120) {
                mSession.previewRate = mSession.drawCount / 2.0;
                mSession.drawCount = 0;
                mSession.frameRateTix = now;
            }
        }
        mNoDataShown = false;
        mTask.drewFrame = true;
    } else if (mSession.receivingNoData && mSession.previewOn && !mNoDataShown && mPreviewPort != nullptr) {
        RKDVCapture().paintNoData(mPreviewPort, mPreviewRect);
        mNoDataShown = true;
    }
}

void CRKVideoCaptor1394::CheckTimeCode()
{
    auto* deck = static_cast<CRKVideoDeck1394*>(mFromDeck);
    if (deck == nullptr || deck->GetDevice() == nullptr) {
        if (mReader)
            mReader->mPaused = 0;
        return;
    }
    uint8_t timeCode[4] = {};
    uint8_t code = 0;
    if (mReader->mPaused) {
        if (RKAVCGetTimeCode(deck->GetDevice(), timeCode, &code) == 0 && code == 0x0C)
            mReader->mPaused = 0;
    } else if (mTask.didntReadCount <= kNoDataSteps) {
        // (What the session record's no-data flag says, read from the
        // capture thread's own count: this check runs on the deck's
        // polling thread while the main thread fills the record.)
        const int32_t status = RKAVCGetTimeCode(deck->GetDevice(), timeCode, &code);
        if (status == 0 && code == 0x0A) {
            if (mTimeCodeSeen)
                mReader->mPaused = 1;
        } else {
            mTimeCodeSeen = true;
        }
    }
}

void CRKVideoCaptor1394::StopCapture()
{
    if (!mCapturing)
        throw ArgumentFailure();
    auto* deck = static_cast<CRKVideoDeck1394*>(mFromDeck);
    if (DVDeckStateChecker* checker = deck->StateChecker())
        checker->doCaptorTCChecks(nullptr);
    // The thread ends before anything it uses is taken down.
    StopThread();
    Tapelink::DVFrame* waiting = nullptr;
    {
        std::lock_guard lock(mPreviewLock);
        waiting = mTask.frameToDraw;
        mTask.frameToDraw = nullptr;
    }
    mCapturing = false;
    RKException failure{};
    try {
        GiveBack(waiting);
    } catch (const RKException& caught) {
        failure = caught;
    }
    // The thread is gone: the last buffer goes out and every write lands
    // before the file is let go.
    if (mOutputFile) {
        try {
            mOutputFile->Close();
        } catch (const RKException& caught) {
            if (failure.failureMode == 0)
                failure = caught;
        }
    }
    mOutputFile.reset();
    mFileRefnum = 0;
    try {
        mReader->DisableReading();
    } catch (const RKException& caught) {
        if (failure.failureMode == 0)
            failure = caught;
    }
    deck->SetTimeCritical(0);
    CRKVideoCaptor::StopCapture();
    if (failure.failureMode != 0)
        throw failure;
}
