#pragma once
// Records shared by the rate-control objects, the two-pass analysis and the
// second pass: one PictureRecord per picture, the segment table of the
// planners, and the sequence record that holds both.

#include <cstdint>
#include <vector>

namespace M2X {

// Picture types throughout the encoder, and the index of each in per-type arrays.
enum PictureType : int32_t { kPictureI = 1, kPictureP = 2, kPictureB = 3 };
constexpr int kTypeI = 0, kTypeP = 1, kTypeB = 2;
inline int TypeIndex(int pictureType) { return pictureType - 1; }
inline bool IsCodedType(int pictureType) { return pictureType >= 1 && pictureType <= 3; }

// "No value": the single-precision number with the bit pattern 0xC49A522B.
constexpr float kNoValue = -1234.5677f;
// A per-type last index that names no picture.
constexpr int32_t kNoPicture = -10000;

// One picture; the first-pass analysis block handed to the caller is an
// array of these in coding order (60 bytes each, the machine's byte order).
struct PictureRecord {
    uint8_t temporalReference;
    int8_t pictureType;
    uint8_t reserved[2];
    float meanQuant;
    float interval;  // seconds from this picture's decoding to the next
    uint8_t isIntra;
    uint8_t fade;
    uint8_t activityJump;
    uint8_t still;
    float activity;
    float pelStatistic;
    float predError;
    float quantRatio;
    float bits;
    float overheadBits;
    float complexity;
    int32_t fHard;        // VBV violation (planning) or the hard-VBV flag (after coding)
    float plannedSize;    // planned bits before coding, the relative miss after
    float plannedQuant;
    uint32_t plannedLevel;

    bool flagged() const { return fade || activityJump || still; }
};
static_assert(sizeof(PictureRecord) == 60);

// 1 when a picture's texture bits are at least a fifth of its overhead
// (single precision): its complexity then says something about the next one.
inline int isTextureDominated(const PictureRecord& record) {
    const float ratio = (record.bits - record.overheadBits) / record.overheadBits;
    return ratio >= 0.2f ? 1 : 0;
}
constexpr uint32_t kPictureRecordBytes = sizeof(PictureRecord);

// One stretch of pictures of a plan (44 bytes).
struct SegmentRecord {
    int32_t status;      // 0 open, 1 underflow-bounded, 2 planned
    int32_t firstFrame;  // inclusive
    int32_t lastFrame;
    int32_t reserved0;
    float plannedBits;
    float weightedComplexity;
    float overheadBits;
    float violationBits;  // used by the constant-rate planner only
    int32_t reserved1;
    int32_t startLevel;
    int32_t endLevel;
};
static_assert(sizeof(SegmentRecord) == 44);

// The sequence record of a rate-control object, and of the two-pass analysis
// kept in the encoder context. Per-type arrays are indexed I, P, B.
struct RCSequenceInfo {
    float totalOverheadBits = 0;
    float totalComplexity = 0;
    float frameRate = 0;
    int32_t historyLength = 0;
    int32_t gopSize = 0;
    int32_t anchorSpacing = 0;
    int32_t qScaleMode = 0;
    float sequenceQuant = 0;
    float bitRate = 0;
    float arrivalRate = 0;
    float pDivisor = 0;
    float bDivisor = 0;
    float minTarget = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t vbvBufferSize = 0;  // bits
    double vbvFullness = 0;
    int32_t vbvRising = 0;
    int32_t vbvLow = 0;
    int32_t vbvHigh = 0;
    float newWeight[3] = {};
    float runWeight[3] = {};
    float predNewWeight[3] = {};
    float predRunWeight[3] = {};
    float runComplexity[3] = {};
    float complexityInUse[3] = {};
    std::vector<float> mbActivity;        // per macroblock of the current picture (analysis)
    PictureRecord* history = nullptr;     // historyLength records; owned by whoever filled it
    std::vector<SegmentRecord> segments;
    int32_t lastIndex[3] = {};
    int32_t vbvState = 0;  // 0 normal, 1 low, 2 high, 3 underflow retry, 4 overflow with stuffing
    int32_t vbvRetry = 0;
};

}  // namespace M2X
