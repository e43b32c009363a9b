#pragma once
// What carries work between the decoder's threads: input frames wrapping
// one access unit, output frames standing for one picture buffer or PCM
// buffer on its way through the output stages, and the video decoding
// thread.

#include "strandel/common/StrandelThread.h"
#include "strandel/decoder/MP2Dec_API.h"

#include <cstdint>
#include <memory>

class AccessUnit;
class MP2Dec_AudioVideoDecoder;

class MP2Dec_QueueObject {
public:
    explicit MP2Dec_QueueObject(int index) : index(index) {}
    virtual ~MP2Dec_QueueObject() = default;

    // Output frames: the buffer (0 to 4) the frame stands for; input frames: -1.
    int32_t index;
    // Output stages still holding the frame; changed under the movie
    // output's mutex only, never negative.
    int32_t m_used = 0;
};

// Made once per buffer and refilled for every use of it.
class MP2Dec_OutputFrame : public MP2Dec_QueueObject {
public:
    MP2Dec_OutputFrame(int index, EFrameType frameType) : MP2Dec_QueueObject(index), frameType(frameType) {}

    // Takes the access unit's presentation time, clip, recording date and
    // time, trick-mode flag and input packet (0, 0, -1, 0 and -1 without a
    // unit).
    void copyTags(const AccessUnit* unit);
    void copyTags(const MP2Dec_OutputFrame& other);

    const EFrameType frameType;
    void* data = nullptr;      // PCM buffer, or the encoder's compressed picture
    int32_t dataSize = 0;
    int64_t timeStamp = 0;     // presentation time stamp, 90 kHz
    int32_t clip = -1;
    int32_t recordDate[3] = {-1, -1, -1};
    int32_t recordTime[4] = {-1, -1, -1, -1};
    int32_t trickModeFlag = 0;
    int64_t firstInputPacket = -1; // of the access unit (see _WillWriteCallbackInfo)
};

// One video access unit on its way to the hardware decoder.
class MP2Dec_VideoFrame : public MP2Dec_QueueObject {
public:
    MP2Dec_VideoFrame(AccessUnit* accessUnit, int index, EFrameType frameType);
    ~MP2Dec_VideoFrame() override;

    // The picture coding type from bits 5 to 3 of the second byte after
    // the first picture start code (00 00 01 00); -1 without one.
    int GetPictureCodingTypeFromAccessUnit();
    void Reset();

    int32_t frameType;
    std::unique_ptr<AccessUnit> accessUnit;
    int32_t width = 0;
    int32_t height = 0;
    // The picture's buffer, the forward and the backward reference buffer.
    int8_t bufferIndices[3] = {-1, -1, -1};
    int32_t pictureCodingType = -1; // 1 I, 2 P, 3 B
};

// Takes video frames from the decoder front and has them decoded, one
// after the other, until the video stream ends; then ends the sequence.
class MP2Dec_VideoDecoderThread {
public:
    explicit MP2Dec_VideoDecoderThread(MP2Dec_AudioVideoDecoder* front) : m_front(front) {}
    // Waits for the thread.
    ~MP2Dec_VideoDecoderThread();
    MP2Dec_VideoDecoderThread(const MP2Dec_VideoDecoderThread&) = delete;
    MP2Dec_VideoDecoderThread& operator=(const MP2Dec_VideoDecoderThread&) = delete;

    bool start();
    void join() { m_thread.join(); }

private:
    void run();

    MP2Dec_AudioVideoDecoder* m_front;
    StrandelThread m_thread;
};
