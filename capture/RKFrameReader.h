#pragma once
// Frame readers sit between a device's receive stream and a captor: the
// receive thread queues frames, the capture thread takes them out one at a
// time and learns whether frames were lost, whether the tape plays at
// normal speed and whether a new clip starts here.
#include "media/RKDVFrameMetadata.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tapelink {
class AVCDevice;
struct AVCDeviceStream;
struct DVFrame;
}

// Results of ReadFrame.
enum : int32_t {
    kRKReadFrame = 0,
    kRKReadFrameAfterLoss = 1,
    kRKReadFrameNotNormalSpeed = 2,
    kRKReadNoFrame = 3,
    kRKReadNewClip = 4,
    kRKReadLowResolution = 5,
};

class RKFrameReader {
public:
    RKFrameReader();
    virtual ~RKFrameReader();
    RKFrameReader(const RKFrameReader&) = delete;
    RKFrameReader& operator=(const RKFrameReader&) = delete;

    virtual void SetSceneLimits(uint64_t minimum, uint64_t maximum) = 0;
    virtual void ResetSceneCounter() = 0;
    virtual void EnableReading(Tapelink::AVCDevice* device, uint8_t formatId) = 0;
    virtual void DisableReading() = 0;
    // The frame out-parameter must not be null; the flag (when given) is set
    // to 1.
    virtual int32_t ReadFrame(Tapelink::DVFrame** frame, uint32_t* size, uint8_t* flag) = 0;
    virtual int32_t ReleaseFrame(Tapelink::DVFrame* frame) = 0;
    virtual bool CheckFrame(const uint8_t* bytes, uint32_t size, uint8_t* dropped) = 0;
    // Frames the receive stream lost since reading was enabled (every
    // buffer was out when they came).
    virtual uint64_t FramesLost() const = 0;

    // Set by the time-code check: the receive callback refuses frames.
    std::atomic<uint8_t> mPaused{0};

protected:
    static constexpr int kQueueSlots = 256;

    std::atomic<uint8_t> mReadFormat{0};
    Tapelink::AVCDevice* mDevice = nullptr;
    Tapelink::AVCDeviceStream* mStream = nullptr;
    uint8_t mStreamStarted = 0;
    Tapelink::DVFrame* mQueue[kQueueSlots] = {};
    uint8_t mReadIndex = 0;
    uint8_t mWriteIndex = 0;
    std::mutex mQueueLock;
    Tapelink::DVFrame* mHeldFrame = nullptr;
    uint8_t mHeldFrameOut = 0;
    uint8_t mHeldFramePending = 0;
    std::atomic<uint8_t> mLowResolution{0};
};

class CRKDVFrameReader : public RKFrameReader {
public:
    CRKDVFrameReader();
    ~CRKDVFrameReader() override;

    void SetSceneLimits(uint64_t minimum, uint64_t maximum) override;
    void ResetSceneCounter() override;
    void EnableReading(Tapelink::AVCDevice* device, uint8_t formatId) override;
    void DisableReading() override;
    int32_t ReadFrame(Tapelink::DVFrame** frame, uint32_t* size, uint8_t* flag) override;
    int32_t ReleaseFrame(Tapelink::DVFrame* frame) override;
    bool CheckFrame(const uint8_t* bytes, uint32_t size, uint8_t* dropped) override;
    uint64_t FramesLost() const override;

    // The receive callback (on the receive thread).
    static int32_t RKDVReceiveFrameProc(uint32_t message, Tapelink::DVFrame* frame, void* reader);
    // The DV sequence-number test: whether frames were lost before this one.
    bool RKDVFrameSkipsSequence(const uint8_t* frame);

    uint64_t FrameCount() const { return mFrameCount; }

private:
    uint64_t mMinFramesForScene = 0;
    uint64_t mMaxFramesForScene = 0;
    uint64_t mFrameCount = 0;
    int32_t mLastSequence = 0;
    RKSceneDetector mSceneState{1, 0};
};

// Frames received and not yet released.
extern std::atomic<int32_t> gDVFramesOutstanding;
