#pragma once
// The pre-capture ring: while the camera plays and no clip file is being
// written, the DV captor keeps the latest frames here; when recording
// starts the ring is frozen and room is left at the start of the file, and
// when it stops the ring's frames are written into that room, so the clip
// begins with the frames seen before the user pressed Import.
#include <cstdint>

class CRKFrameRingBuffer {
public:
    // A positive capacity is rounded up to a multiple of 8.
    CRKFrameRingBuffer(uint8_t formatId, int32_t capacity);
    virtual ~CRKFrameRingBuffer();
    CRKFrameRingBuffer(const CRKFrameRingBuffer&) = delete;
    CRKFrameRingBuffer& operator=(const CRKFrameRingBuffer&) = delete;

    // A frame of another size fails with mode 16 (also while frozen).
    virtual void Append(const uint8_t* bytes, int32_t size);
    // Writes the held frames, oldest first, into the open file at the byte
    // position, leaving the file's mark where it was; then empties the ring.
    virtual void WriteToFile(int16_t refNum, int64_t position);
    virtual void Reset();
    virtual int32_t FrameCount() const { return mCount; }
    virtual int32_t ByteCount() const { return mCount * mFrameSize; }
    virtual void SetFrozen(bool frozen) { mFrozen = frozen; }

    int32_t Capacity() const { return mCapacity; }
    bool IsFrozen() const { return mFrozen; }

private:
    uint8_t* mBuffer = nullptr;
    int32_t mCapacity = 0;
    int32_t mStart = 0;
    int32_t mCount = 0;
    bool mFrozen = false;
    uint8_t mFormat;
    int32_t mFrameSize;
};
