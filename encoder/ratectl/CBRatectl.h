#pragma once
// Constant-bit-rate control (mode 4, and the decode-time keeper of every mode
// but 5): a per-second complexity model sets each picture's target, the
// quantiser rules turn it into a quantiser per worker, and the VBV model
// re-codes pictures that would underflow and stuffs those that would overflow.

#include <cstdint>
#include <vector>

#include "encoder/ratectl/RCBase.h"

namespace M2X {

class CBRatectl : public RCBase {
public:
    explicit CBRatectl(EncoderContext& context) : RCBase(context) {}

    void startSequence() override;
    void startGOP(const GopPlan& plan, uint32_t gopRetryTarget) override;
    void startPicture() override;
    void computeSliceQuant(int32_t activity, int32_t worker) override;
    void endPicture(int32_t bits) override;
    void noteAnalysis() override;
    int checkPicture(int32_t bits, int32_t meanQuant, int32_t allowRetry) override;
    void recordPicture(const RecordedPicture& picture) override;
    void init(const RCInitParams& params) override;

    // The picture's target in bits (texture and overhead).
    float computePictureTarget(int32_t pictureNumber, int32_t activity);
    float startupQuant(float target);
    float modelQuant(float target, float qI, float qB, float qP);
    float fadeQuant(float target, float qI, float qB, float qP);
    float stillQuant(float target, float qI, float qB, float qP);
    float quantFromComplexity(float target, float complexity, const PictureRecord& record) const;
    // 1 when a record after from up to to reports an activity jump.
    int jumpSince(int32_t from, int32_t to) const;

    float sliceTargetOf(int worker) const { return sliceTarget[worker]; }
    bool fallbackInUse() const { return fallbackActive.load() != 0; }
    int64_t bitsSpent() const { return sumBits; }
    int64_t bitsTargeted() const { return sumTargets; }
    int32_t retriesOfPicture() const { return retry; }

protected:
    // Steps shared with the planned control: the flag rules, the reference
    // correction and the model quantiser of a picture whose types all exist.
    float flaggedOrModelQuant(const PictureRecord& current, float target);
    // The half rule: a quantiser never falls below half of the last one of its type in one step.
    int32_t applyHalfRule(int32_t quant) const;
    int32_t clampQuant(int32_t quant) const;
    // The rules above speak of the picture's mean macroblock quantiser; the
    // workers start from a base scale that each macroblock's activity then
    // scales, so a picture's mean comes out below or above its base. This
    // turns a wanted mean into the base that gives it, by the ratio the last
    // picture of the type (or of any type, before one exists) showed.
    float baseForMean(float meanQuant) const;
    // Learns that ratio from a coded picture.
    void learnBaseRatio(int typeIndex, float meanQuant);
    // Lowers the workers' quantisers to spend about excessBits more, not
    // below floor; false when they are all at the floor already.
    bool codeFiner(double excessBits, int32_t floor);
    const PictureRecord* lastOfType(int typeIndex) const;
    int workers() const { return ctx.workerCount < 1 ? 1 : ctx.workerCount; }

    int32_t gopStartPicture = 0;
    std::atomic<int32_t> fallbackActive{0};
    int64_t sumBits = 0;
    int64_t sumTargets = 0;
    int32_t stuffingBits = 0;
    int32_t finerAttempts = 0;  // attempts of the picture coded finer to save stuffing
    float sliceTarget[kMaxWorkers] = {};
    int32_t remainingP = 0, remainingB = 0;
    int32_t seqRemaining[3] = {};
    float baseRatio[3] = {};  // base scale over mean quantiser by type; 0 before one is known
    float lastBaseRatio = 0;
    std::vector<PictureRecord> historyRing;

private:
    struct QuantPreparation;
    QuantPreparation prepare(float target) const;
    void publishComplexity(int typeIndex, float value);
};

}  // namespace M2X
