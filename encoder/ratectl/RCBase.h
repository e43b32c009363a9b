#pragma once
// The rate-control interface: an object per encode that sets each picture's
// target and each worker's quantiser (modes 4 and 5), checks every coded
// picture against a model of the decoder's buffer (VBV), learns the
// complexity of each picture type and, in every mode, keeps the decode times
// and the vbv_delay of the picture headers.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "encoder/context/EncoderContext.h"
#include "encoder/ratectl/RateControlRecords.h"

namespace M2X {

class GopPlan;

struct RCInitParams {
    int32_t historyLength = 0;   // the encode's totalFrames
    float bitRate = 0;           // average bit/s
    int32_t vbvBufferSizeValue = 0;  // units of 16384 bits
    float frameRate = 0;         // display rate
    float maxBitRate = 0;
    int32_t width = 0, height = 0;
    int32_t qScaleMode = 0;
    // Mode 5 only: VBV fullness at start and end (bits) and mean sizes per type.
    float vbvStart = 0, vbvEnd = 0;
    int32_t avgSizeI = 0, avgSizeP = 0, avgSizeB = 0;
};

// What endPicture hands to recordPicture.
struct RecordedPicture {
    float meanQuant = 0, bits = 0, overheadBits = 0;
    int32_t temporalReference = 0, pictureType = 0, pass = 0, index = 0, fadeCount = 0;
    float activity = 0;
    int32_t isIntra = 0, activityJump = 0, still = 0;
    float interval = 0;
    int32_t predError = 0;
    float pelStatistic = 0;
};

class RCBase {
public:
    explicit RCBase(EncoderContext& context) : ctx(context) {}
    virtual ~RCBase() = default;
    RCBase(const RCBase&) = delete;
    RCBase& operator=(const RCBase&) = delete;

    virtual void startSequence() = 0;
    virtual void startGOP(const GopPlan& plan, uint32_t gopRetryTarget) = 0;
    virtual void startPicture() = 0;
    // Runs on every worker at once, with distinct worker numbers.
    virtual void computeSliceQuant(int32_t activity, int32_t worker) = 0;
    virtual void endPicture(int32_t bits) = 0;
    virtual void noteAnalysis() = 0;
    // 1 accept, 0 code the picture again.
    virtual int checkPicture(int32_t bits, int32_t meanQuant, int32_t allowRetry) = 0;
    virtual void recordPicture(const RecordedPicture& picture) = 0;
    virtual void init(const RCInitParams& params) = 0;

    // Every mode: the decode time and vbv_delay of the picture whose start
    // code was just written.
    void computeVbvDelay();
    void markPictureStart();
    void addPaddingBits(int32_t n) { extraBits += n; }

    const RCSequenceInfo& sequenceInfo() const { return seq; }
    PictureRecord& record(int32_t index) { return seq.history[index]; }
    const PictureRecord& record(int32_t index) const { return seq.history[index]; }
    int32_t ringIndex(int64_t picture) const {
        return static_cast<int32_t>(picture % seq.historyLength);
    }

protected:
    EncoderContext& ctx;
    RCSequenceInfo seq;
    std::mutex complexityMutex;  // guards seq.complexityInUse while workers run
    int32_t retryTotal = 0;
    int32_t retry = 0;
    uint32_t prevVbvDelay = 0;
    uint32_t pictureStartBit = 0;
    int32_t extraBits = 0;

private:
    // The picture whose decode step ran last, and the state before it.
    int64_t timedPicture = -1;
    DecodeTiming timingBefore;
    double fullnessBefore = 0;
};

}  // namespace M2X
