/*
 * Keeps the shared capture state and drives a capture from start to stop, leaving device work to
 * derived captors through virtual calls. Frames appended to the ring wait there until a stop, or a
 * file number of 0, writes them at the front of the clip file. Ring operations take one recursive
 * lock, because the capture thread and the main thread both reach them. The free functions at the
 * end check the captor pointer and forward to the matching method.
 */
#include "capture/RKVideoCaptor.h"

#include "capture/RKVideoDeck.h"
#include "capture/RKCaptureFailures.h"
#include "core/RKException.h"

namespace {
// Atomic, so threads may read and replace the pointer; that protects neither the captor's lifetime
// nor its members.
std::atomic<CRKVideoCaptor*> gCurrentCaptor{nullptr};
} // namespace

CRKVideoCaptor* RKGetCurrentCaptor() { return gCurrentCaptor; }
void RKSetCurrentCaptor(CRKVideoCaptor* captor) { gCurrentCaptor = captor; }

CRKVideoCaptor::CRKVideoCaptor(CRKVideoDeck* deck) : CRKVideoDeckDataObject(deck) {}

CRKVideoCaptor::~CRKVideoCaptor() = default;

void CRKVideoCaptor::FlushPrecapture()
{
    std::lock_guard lock(mRingLock);
    // Without a file number the ring keeps its frames. The number itself stays set here; only
    // Configure with 0 clears it.
    if (mPrecaptureFrames && mPrecaptureRefnum != 0)
        mPrecaptureFrames->WriteToFile(mPrecaptureRefnum, 0);
}

void CRKVideoCaptor::Configure(int16_t refNum, int32_t, CGrafPtr, const Rect*, int32_t)
{
    // FlushPrecapture takes this lock again below, which is why the mutex must be recursive.
    std::lock_guard lock(mRingLock);
    if (refNum == -1)
        return;
    if (refNum == 0) {
        // Flushing comes before clearing, since a flush with number 0 writes nothing. For example,
        // 5 then 7 leaves 5 in place; after a 0, a following 7 is taken.
        FlushPrecapture();
        mPrecaptureRefnum = 0;
    } else if (mPrecaptureRefnum == 0) {
        mPrecaptureRefnum = refNum;
    }
}

void CRKVideoCaptor::RunCapture(uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                                RKCaptureFrameFunc frameProc, void* clientRef)
{
    bool failed = false;
    RKException failure{};
    try {
        StartCapture(previewOn, unused, userProc, frameProc, clientRef);
        // The loop runs without a sleep of its own until CaptureIdle returns 0 or throws.
        while (CaptureIdle(nullptr) != 0) {
        }
    } catch (const RKException& caught) {
        failed = true;
        failure = caught;
    } catch (...) {
        failed = true;
        failure = RKException{};
        failure.errorMessage = "Unknown error happened";
        failure.failureMode = kRKBadArgumentFailure;
    }
    // Stopping is attempted even when starting failed. The DV captor then throws because it isn't
    // capturing, and that second failure is dropped in favour of the first.
    try {
        StopCapture();
    } catch (const RKException& caught) {
        if (!failed) {
            failed = true;
            failure = caught;
        }
    }
    if (failed)
        throw failure;
}

void CRKVideoCaptor::StopCapture() { FlushPrecapture(); }

void CRKVideoCaptor::SetPrecaptureFrames(int32_t count)
{
    std::lock_guard lock(mRingLock);
    // The old ring goes first, with any frames not yet written, so a count of 0 or less simply
    // turns pre-capture off.
    mPrecaptureFrames.reset();
    if (count <= 0)
        return;
    const uint8_t format = mFromDeck != nullptr ? mFromDeck->GetVideoFormat() : 0;
    mPrecaptureFrames = std::make_unique<CRKFrameRingBuffer>(format, count);
    if (!mPrecaptureFrames)
        RKThrowFailure(kRKAllocationFailure, -108, "FAILED TO ALLOCATE FRAME RING BUFFER", kRKUnknownModule);
}

int32_t CRKVideoCaptor::PrecaptureFrameCount(int16_t refNum)
{
    std::lock_guard lock(mRingLock);
    return mPrecaptureFrames && refNum == mPrecaptureRefnum ? mPrecaptureFrames->FrameCount() : 0;
}

int32_t CRKVideoCaptor::PrecaptureByteCount(int16_t refNum)
{
    std::lock_guard lock(mRingLock);
    // The DV captor uses this as the start offset for live frames: a ring reporting 1200000 bytes
    // leaves 0 to 1199999 for its own frames. Any other file number gives 0, so that clip starts
    // at its beginning.
    return mPrecaptureFrames && refNum == mPrecaptureRefnum ? mPrecaptureFrames->ByteCount() : 0;
}

void CRKVideoCaptor::SetSceneCallbacks(RKCaptureNewFileFunc newFileFunc, uint64_t minimum, uint64_t maximum)
{
    mNewFileFunc = newFileFunc;
    // The DV captor hands these limits to its reader in StartCapture, so values set during a
    // capture wait for the next start.
    mMinFramesForScene = minimum;
    mMaxFramesForScene = maximum;
}

void CRKVideoCaptor::AppendPrecaptureFrame(const uint8_t* frame, int32_t size)
{
    std::lock_guard lock(mRingLock);
    if (mPrecaptureFrames)
        mPrecaptureFrames->Append(frame, size);
}

void CRKVideoCaptor::FreezePrecapture()
{
    // The DV captor comes here after each frame written to the current clip file, so repeated
    // calls are normal.
    std::lock_guard lock(mRingLock);
    if (mPrecaptureFrames)
        mPrecaptureFrames->SetFrozen(true);
}

void CRKVideoCaptor::RequestNewFile(RKVideoCaptureSession* session)
{
    if (mNewFileFunc == nullptr)
        return;
    const int16_t refNum = mNewFileFunc(session, 0);
    // A returned 0 is passed on as well; only -1 leaves the current file in use.
    if (refNum != -1)
        SwitchOutputFile(refNum);
}

namespace {
CRKVideoCaptor& CheckedCaptor(CRKVideoCaptor* captor)
{
    // Must not return for a null captor, because the next line dereferences it. The position
    // passed is this helper's, not the calling wrapper's.
    RKAssertNotNull(captor, __FILE__, __LINE__);
    return *captor;
}
} // namespace

bool RKCaptorIsWritingTo(CRKVideoCaptor* captor, int16_t refNum) { return CheckedCaptor(captor).IsWritingTo(refNum); }

void RKCaptorSetSceneCallbacks(CRKVideoCaptor* captor, RKCaptureNewFileFunc newFileFunc, uint64_t minimum,
                               uint64_t maximum)
{
    CheckedCaptor(captor).SetSceneCallbacks(newFileFunc, minimum, maximum);
}

void RKCaptorSetPrecaptureFrames(CRKVideoCaptor* captor, int32_t count)
{
    CheckedCaptor(captor).SetPrecaptureFrames(count);
}

int32_t RKCaptorPrecaptureFrameCount(CRKVideoCaptor* captor, int16_t refNum)
{
    return CheckedCaptor(captor).PrecaptureFrameCount(refNum);
}

int32_t RKCaptorPrecaptureByteCount(CRKVideoCaptor* captor, int16_t refNum)
{
    return CheckedCaptor(captor).PrecaptureByteCount(refNum);
}

void RKCaptorRunCapture(CRKVideoCaptor* captor, uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                        RKCaptureFrameFunc frameProc, void* clientRef)
{
    // Blocks for the whole capture and stops it itself, unlike the separate start, idle and stop
    // calls below.
    CheckedCaptor(captor).RunCapture(previewOn, unused, userProc, frameProc, clientRef);
}

void RKCaptorStartCapture(CRKVideoCaptor* captor, uint8_t previewOn, int32_t unused, RKCaptureUserFunc userProc,
                          RKCaptureFrameFunc frameProc, void* clientRef)
{
    CheckedCaptor(captor).StartCapture(previewOn, unused, userProc, frameProc, clientRef);
}

int32_t RKCaptorIdle(CRKVideoCaptor* captor, uint8_t* notNormalSpeed)
{
    // Failures stored by the DV capture thread surface here as exceptions; the caller still has to
    // stop the capture afterwards.
    return CheckedCaptor(captor).CaptureIdle(notNormalSpeed);
}

void RKCaptorStopCapture(CRKVideoCaptor* captor) { CheckedCaptor(captor).StopCapture(); }

uint64_t RKCaptorGetBytesWritten(CRKVideoCaptor* captor) { return CheckedCaptor(captor).GetBytesWritten(); }

void RKCaptorInvalidatePreview(CRKVideoCaptor* captor, RgnHandle region)
{
    CheckedCaptor(captor).InvalidatePreview(region);
}
