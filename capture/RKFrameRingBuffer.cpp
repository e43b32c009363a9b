/*
 * Keeps the latest frames in one block of equal slots and writes them to a file in time order.
 * mStart is the oldest frame's slot and mCount the number held; Append moves mStart only once the
 * ring is full. Freezing makes Append ignore new frames until Reset, which WriteToFile calls after
 * a successful write.
 */
#include "capture/RKFrameRingBuffer.h"

#include "core/KXFileBridge.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "platform/flint/FLForks.h"

#include <cstring>

CRKFrameRingBuffer::CRKFrameRingBuffer(uint8_t formatId, int32_t capacity)
    : mFormat(formatId), mFrameSize(RKMediaLayer().KXGetFrameBufferSize())
{
    // The upper bound keeps the rounding below from overflowing when 7 is added.
    if (capacity < 1 || capacity > (INT32_MAX - 7) / 8 * 8)
        RKThrowArgumentFailure();
    // A capacity of 10 becomes 17 / 8 * 8 = 16.
    mCapacity = (capacity + 7) / 8 * 8;
    const int64_t bytes = static_cast<int64_t>(mCapacity) * mFrameSize;
    // Holding the whole block within 32 bits also keeps ByteCount from overflowing.
    if (mFrameSize <= 0 || bytes > INT32_MAX)
        RKThrowArgumentFailure();
    mBuffer = reinterpret_cast<uint8_t*>(RKNewPtr(static_cast<int32_t>(bytes)));
    Reset();
}

CRKFrameRingBuffer::~CRKFrameRingBuffer() { RKDisposePtrRef(&mBuffer); }

void CRKFrameRingBuffer::Append(const uint8_t* bytes, int32_t size)
{
    if (size != mFrameSize || bytes == nullptr)
        RKThrowArgumentFailure();
    if (mFrozen)
        return;
    // In a full ring this is the oldest slot: with capacity 16, mStart 3 and mCount 16 it is 19 %
    // 16 = 3. That frame is overwritten and mStart moves on to 4.
    const int32_t slot = (mStart + mCount) % mCapacity;
    std::memcpy(mBuffer + static_cast<int64_t>(slot) * mFrameSize, bytes, static_cast<size_t>(mFrameSize));
    if (++mCount > mCapacity) {
        mCount = mCapacity;
        mStart = (mStart + 1) % mCapacity;
    }
}

void CRKFrameRingBuffer::WriteToFile(int16_t refNum, int64_t position)
{
    int64_t mark = 0;
    OSErr status = KXGetForkPosition(refNum, &mark);
    if (status != 0)
        RKThrowFailure(kRKFileIOFailure, status, "FAILED TO GET FILE MARK");
    // Frames that wrap past the end need two writes. With capacity 16, mStart 10 and 16 frames,
    // slots 10 to 15 go first, then slots 0 to 9, six frames further into the file.
    const int32_t first = mStart + mCount > mCapacity ? mCapacity - mStart : mCount;
    OSErr failure = 0;
    if (first > 0) {
        failure = FLWriteFork(refNum, fsFromStart | noCacheMask, position,
                              static_cast<std::uint32_t>(first) * static_cast<std::uint32_t>(mFrameSize),
                              mBuffer + static_cast<int64_t>(mStart) * mFrameSize, nullptr);
    }
    if (failure == 0 && mCount > first) {
        failure = FLWriteFork(refNum, fsFromStart | noCacheMask, position + static_cast<int64_t>(first) * mFrameSize,
                              static_cast<std::uint32_t>(mCount - first) * static_cast<std::uint32_t>(mFrameSize),
                              mBuffer, nullptr);
    }
    // The mark is put back even after a failed write, and the write's error takes precedence over
    // one from this call. On failure the throw skips Reset, so the ring keeps its frames.
    status = KXSetForkPosition(refNum, fsFromStart, mark);
    if (failure == 0)
        failure = status;
    if (failure != 0)
        RKThrowFailure(kRKFileIOFailure, failure, "ERROR OCURRED WRITING RING TO DISK");
    Reset();
}

void CRKFrameRingBuffer::Reset()
{
    mStart = 0;
    mCount = 0;
    mFrozen = false;
}
