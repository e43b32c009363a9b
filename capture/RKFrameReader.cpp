/*
 * Queues DV frames from the receive stream and hands them out one at a time, with a result code
 * telling of loss, tape speed or a clip break. EnableReading creates and starts the stream, whose
 * callback puts frame pointers in a ring under mQueueLock; ReadFrame takes them out and runs
 * CheckFrame on them. Frames stay the receiver's buffers, so a caller must give each one back
 * through ReleaseFrame while the stream still exists. When a clip break is found, ReadFrame can
 * keep the frame back and deliver it on the next call, so that it opens the new clip.
 */
#include "capture/RKFrameReader.h"

#include "capture/RKCaptureFailures.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "media/CDVFile.h"
#include "platform/tapelink/AVCDevice.h"

// Atomic because the receive callback raises it while ReleaseFrame lowers it outside the queue
// lock.
std::atomic<int32_t> gDVFramesOutstanding{0};

namespace {

// A clip-file disk that keeps the throughput floor may still stall for up to
// the window the floor is judged over: the receiver holds every frame that
// arrives meanwhile (at the fastest DV rate), and 15 more for the capture
// step's own delays.
constexpr uint32_t kReceiveFrameBuffers =
    static_cast<uint32_t>(CDVFile::kThroughputWindowSeconds * 30000.0 / 1001.0 + 0.999) + 15;
// Equal read and write indices mean an empty queue. With 256 frames waiting, the write index would
// wrap round onto the read index and the full queue would look empty.
static_assert(kReceiveFrameBuffers < 256, "the frame queue holds every receive buffer");

void IgnoreReceiverMessage(uint32_t, uint32_t, uint32_t, void*) {}

} // namespace

RKFrameReader::RKFrameReader() = default;

RKFrameReader::~RKFrameReader() = default;

CRKDVFrameReader::CRKDVFrameReader() = default;

CRKDVFrameReader::~CRKDVFrameReader()
{
    // DisableReading throws when the stream does not stop or close properly, and an exception
    // leaving a destructor would end the program.
    try {
        DisableReading();
    } catch (const RKException&) {
    }
}

// A limit of 0 switches its test off in CheckFrame: no maximum length, or no scene detection.
void CRKDVFrameReader::SetSceneLimits(uint64_t minimum, uint64_t maximum)
{
    mMinFramesForScene = minimum;
    mMaxFramesForScene = maximum;
    ResetSceneCounter();
}

void CRKDVFrameReader::ResetSceneCounter()
{
    mFrameCount = 0;
    mSceneState.firstFrame = 1;
    mSceneState.previousSeconds = 0;
}

void CRKDVFrameReader::EnableReading(Tapelink::AVCDevice* device, uint8_t formatId)
{
    mReadFormat = formatId;
    mDevice = device;
    mLowResolution = 0;
    mHeldFramePending = 0;
    mHeldFrameOut = 0;
    ResetSceneCounter();
    // Zeroed before the stream starts, since the callback may count frames as soon as it runs.
    gDVFramesOutstanding = 0;
    // Without a device the stream stays null and takes the same failure path as a stream that
    // could not be created.
    mStream = device == nullptr ? nullptr
                                : device->CreateDVReceiverForDevicePlug(0, &RKDVReceiveFrameProc, this,
                                                                        &IgnoreReceiverMessage, nullptr, nullptr, 133,
                                                                        6, device->dvMode(), kReceiveFrameBuffers);
    if (mStream == nullptr)
        RKThrowFailure(kRKCameraOperationFailed, 0, "FAILED TO ENABLE DV READ", kRKUnknownModule);
    const int32_t status = device->StartAVCDeviceStream(mStream);
    if (status != 0) {
        // The stream is destroyed and the pointer cleared before the throw, so that a later
        // ReleaseFrame, FramesLost or DisableReading does not touch it.
        device->DestroyAVCDeviceStream(mStream);
        mStream = nullptr;
        RKThrowFailure(kRKCameraOperationFailed, status, "FAILED TO ENABLE DV READ", kRKUnknownModule);
    }
    mStreamStarted = 1;
}

void CRKDVFrameReader::DisableReading()
{
    // The held frame goes back first, because ReleaseFrame needs the stream that is destroyed
    // below.
    if (mHeldFrame != nullptr) {
        Tapelink::DVFrame* held = mHeldFrame;
        mHeldFrame = nullptr;
        mHeldFramePending = 0;
        ReleaseFrame(held);
    }
    mReadFormat = 0;
    if (!mStreamStarted)
        return;
    // Cleared before the stop, so that a second call, such as the destructor's after a failure
    // here, does not stop the stream again.
    mStreamStarted = 0;
    if (mStream == nullptr)
        return;
    // After the stop no callback comes: the queue is the reader's alone.
    int32_t status = mDevice->StopAVCDeviceStream(mStream);
    {
        std::lock_guard lock(mQueueLock);
        mReadIndex = mWriteIndex = 0;
    }
    const int32_t destroyed = mDevice->DestroyAVCDeviceStream(mStream);
    mStream = nullptr;
    // The stream is destroyed even when the stop failed, and the stop's status is the one reported
    // if both fail.
    if (status == 0)
        status = destroyed;
    if (status != 0)
        RKThrowFailure(kRKBadArgumentFailure, status, "COULDNT DISABLE DV READING", kRKUnknownModule);
}

int32_t CRKDVFrameReader::RKDVReceiveFrameProc(uint32_t message, Tapelink::DVFrame* frame, void* refCon)
{
    auto* reader = static_cast<CRKDVFrameReader*>(refCon);
    // Nothing is queued or counted while paused; the error return tells the receiver that the
    // frame was refused.
    if (reader->mPaused)
        return Tapelink::kIOReturnError;
    if (message == Tapelink::kDVFrameReceivedSuccessfully && frame != nullptr) {
        std::lock_guard lock(reader->mQueueLock);
        reader->mQueue[reader->mWriteIndex] = frame;
        // The index is 8 bits wide and wraps from 255 to 0, which matches the 256 slots without a
        // range check.
        ++reader->mWriteIndex;
        ++gDVFramesOutstanding;
    } else if (message == Tapelink::kDVFrameWrongMode) {
        // Stays set until the next EnableReading; until then ReadFrame answers
        // kRKReadLowResolution before it looks at the queue.
        reader->mLowResolution = 1;
    }
    return Tapelink::kIOReturnSuccess;
}

// On any result without a frame, the out-parameter is null. A kRKReadNewClip result may come with
// or without one, so callers must test the pointer and not just the code.
int32_t CRKDVFrameReader::ReadFrame(Tapelink::DVFrame** frame, uint32_t* size, uint8_t* flag)
{
    RKAssertNotNull(frame, __FILE__, __LINE__);
    if (flag != nullptr)
        *flag = 1;
    *frame = nullptr;
    if (size != nullptr)
        *size = 0;
    if (mLowResolution)
        return kRKReadLowResolution;
    // This frame was counted and checked when it was taken from the queue, so it is delivered
    // without a second check, which would disturb the sequence and scene state.
    if (mHeldFramePending) {
        *frame = mHeldFrame;
        mHeldFramePending = 0;
        mHeldFrameOut = 1;
        if (size != nullptr)
            *size = static_cast<uint32_t>(RKMediaLayer().KXGetFrameBufferSize());
        return kRKReadFrame;
    }
    Tapelink::DVFrame* taken = nullptr;
    {
        // The lock covers just the slot and index, so the receive thread does not wait for the
        // frame checks below.
        std::lock_guard lock(mQueueLock);
        if (mReadIndex != mWriteIndex) {
            taken = mQueue[mReadIndex];
            ++mReadIndex;
        }
    }
    // An empty buffer is returned to the receiver and reported as no frame; it does not count
    // towards the scene length.
    if (taken == nullptr || taken->length == 0) {
        if (taken != nullptr)
            ReleaseFrame(taken);
        return kRKReadNoFrame;
    }
    // Counted before CheckFrame, which relies on the first frame after a reset having the number
    // 1.
    ++mFrameCount;
    if (taken->length != static_cast<uint32_t>(RKMediaLayer().KXGetFrameBufferSize())) {
        // The frame goes back before the failure: a receiver with no free
        // buffer would starve the capture.
        ReleaseFrame(taken);
        RKThrowFailure(static_cast<RKFailureMode>(19), 0, "READ BOGUS FRAME, WRONG SIZE");
    }
    *frame = taken;
    if (size != nullptr)
        *size = taken->length;
    uint8_t dropped = 0;
    bool split = CheckFrame(taken->data, taken->length, &dropped);
    int32_t pending = kRKReadFrame;
    // Off normal speed, sequence jumps and scene changes say nothing about the recording, so both
    // findings are dropped and the frame is delivered with its own result code.
    if (!RKDVFrameIsNormalSpeed(taken->data)) {
        dropped = 0;
        split = false;
        pending = kRKReadFrameNotNormalSpeed;
    }
    if (split) {
        // If the previously held frame is still with the caller, mHeldFrame cannot take another,
        // so this frame is handed over at once together with the new-clip result.
        if (!mHeldFrameOut) {
            mHeldFrame = taken;
            mHeldFramePending = 1;
            *frame = nullptr;
        }
        return kRKReadNewClip;
    }
    if (dropped)
        return kRKReadFrameAfterLoss;
    return pending;
}

uint64_t CRKDVFrameReader::FramesLost() const
{
    return mStream != nullptr && mStream->pDVReceiver ? mStream->pDVReceiver->framesDropped() : 0;
}

int32_t CRKDVFrameReader::ReleaseFrame(Tapelink::DVFrame* frame)
{
    // Giving the held frame back frees the single hold place for the next clip break.
    if (frame == mHeldFrame) {
        mHeldFrameOut = 0;
        mHeldFrame = nullptr;
    }
    if (mStream == nullptr || frame == nullptr)
        return 0;
    const int32_t status = mStream->pDVReceiver->releaseFrame(frame);
    if (status != 0)
        RKThrowFailure(kRKOSStatusFailure, status, "releaseFrame failed");
    // Lowered only once the receiver has accepted the frame; a refused release throws above and
    // leaves the count as it was.
    --gDVFramesOutstanding;
    return status;
}

bool CRKDVFrameReader::CheckFrame(const uint8_t* bytes, uint32_t, uint8_t* dropped)
{
    // Runs ahead of the scene tests and their early returns, so that the last sequence number
    // keeps up with every checked frame.
    const bool lost = RKDVFrameSkipsSequence(bytes);
    if (dropped != nullptr)
        *dropped = lost ? 1 : 0;
    // With a maximum of 100, the frame that brings the count to 101 starts a new clip, whatever
    // its picture shows.
    if (mMaxFramesForScene != 0 && mFrameCount > mMaxFramesForScene) {
        mFrameCount = 0;
        return true;
    }
    // Up to the minimum length no scene is looked for, which keeps quick changes from making very
    // short clips.
    if (mMinFramesForScene == 0 || mFrameCount <= mMinFramesForScene)
        return false;
    if (RKDVFrameStartsNewScene(&mSceneState, bytes)) {
        mFrameCount = 0;
        return true;
    }
    return false;
}

bool CRKDVFrameReader::RKDVFrameSkipsSequence(const uint8_t* frame)
{
    // The low four bits of this byte hold the sequence number, which runs from 0 to 11 and then
    // starts again.
    const int32_t sequence = frame[480] & 0x0F;
    // The first frame after a reset or clip break has no predecessor to compare with and only sets
    // the starting number.
    if (mFrameCount == 1) {
        mLastSequence = sequence;
        return false;
    }
    // After 11 the next number is (11 + 1) % 12 = 0, which is in order. A repeated number is not
    // taken as a loss either.
    if (sequence == (mLastSequence + 1) % 12 || sequence == mLastSequence % 12) {
        mLastSequence = sequence;
        return false;
    }
    // 15 carries no usable number, so the frame is assumed to be the next one: after 4 it counts
    // as 5, and a following 6 is in order.
    if (sequence == 15) {
        mLastSequence = (mLastSequence + 1) % 12;
        return false;
    }
    // Counting goes on from the number found, so one gap is reported once: 4, 7, 8 gives a loss at
    // 7 and none at 8.
    mLastSequence = sequence;
    return true;
}
