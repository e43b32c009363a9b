#pragma once
// Planned constant-bit-rate control (mode 5): the picture types of the whole
// sequence are loaded first, every picture gets a planned size so that the
// sequence spends the bit rate over its length plus the difference between a
// start and an end buffer level, and bits are moved between stretches of
// pictures until a simulation of the decoder's buffer neither underflows nor
// overflows. The plan is redone at GOP starts far from the end, and the miss
// of every picture is spread over the pictures still to come.

#include <cstdint>

#include "encoder/ratectl/CBRatectl.h"

namespace M2X {

class CCBRatectl : public CBRatectl {
public:
    explicit CCBRatectl(EncoderContext& context) : CBRatectl(context) {}

    void init(const RCInitParams& params) override;
    void startSequence() override;
    void startGOP(const GopPlan& plan, uint32_t gopRetryTarget) override;
    void startPicture() override;
    void computeSliceQuant(int32_t activity, int32_t worker) override;

    // Loads the types of one GOP (built as the GOP loop will) at picture firstIndex.
    int loadPlan(const GopPlan& plan, int32_t firstIndex);

    void planSequence();
    void replanSequence();
    // Bit 0: some underflow, bit 1: some overflow.
    int simulateVbv(int32_t segment, bool fromPlanStart);
    // Splits stretch source into runs by the sign of the violations; the
    // number of stretches written from destination on.
    int32_t seqVBVClassification(int32_t source, int32_t destination);
    // 1 when bits moved between stretches, 0 when the bit rate was re-derived.
    int adjustSegments(int32_t first, int32_t last, bool fromGOP);
    void spreadDrift(double drift);

    float plannedSizeOfType(int typeIndex) const { return typeIndex == 0 ? sizeI : typeIndex == 1 ? sizeP : sizeB; }
    const SegmentRecord& segment(int32_t index) const { return seq.segments[index]; }
    double startLevel() const { return vbvStart; }
    double endLevel() const { return vbvEnd; }

private:
    void plan(bool fromGOP);
    // Sizes per type for the pictures from first on; false when nothing is left to plan.
    bool sharePlan(bool fromGOP, int32_t first);
    SegmentRecord& newSegment(int32_t index);

    double vbvStart = 0, vbvEnd = 0;
    double vbvMin = 0, vbvMax = 0;
    double simLevel = 0;
    float sizeI = 0, sizeP = 0, sizeB = 0;
};

}  // namespace M2X
