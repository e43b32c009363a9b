#pragma once
// What the motion-estimation jobs share: the per-macroblock records they
// leave for motion compensation and mode decision, the coarse-level results,
// the cost thresholds, and the argument block a worker's motion job reads.
//
// Positions in the records are absolute: x in half samples (32m plus the
// displacement for macroblock column m), frame y in half lines (32r plus the
// displacement), field y in quarter field lines (4 per field line; the
// macroblock's own position is 32r in those units too).

#include <cstdint>

#include "encoder/PictureRecords.h"
#include "encoder/tables/EncoderTables.h"

namespace M2V {

// Costs a search did not produce. Both have their low 20 bits set, which is
// how the motion compensation recognises them.
constexpr uint32_t kHierarchicalNoCost = 0x0FFFFFFF;
constexpr uint32_t kSixStepNoCost = 0x000FFFFF;
constexpr uint32_t kCostBits = 0x000FFFFF;

struct PMotionRecord {
    uint16_t frameX, frameY;
    uint16_t topX, topY;
    uint16_t bottomX, bottomY;
    uint32_t frameCost;
    uint32_t bottomCost;  // SAD of the 16x8 bottom-field block
    uint32_t topCost;     // SAD of the 16x8 top-field block
    uint32_t zeroCost;
    uint8_t fieldSearch;  // 1: the frame match asks for (or the field search made) field vectors
    uint8_t topReference, bottomReference;  // reference field, 0 top, 1 bottom
    uint8_t reserved;
};
static_assert(sizeof(PMotionRecord) == 32);

// "Forward" is the past anchor, "backward" the future anchor. A direction's
// field cost is the sum of the SADs of its two 16x8 field blocks.
struct BMotionRecord {
    uint16_t forwardX, forwardY;
    uint16_t backwardX, backwardY;
    uint16_t forwardTopX, forwardTopY;
    uint16_t backwardTopX, backwardTopY;
    uint16_t forwardBottomX, forwardBottomY;
    uint16_t backwardBottomX, backwardBottomY;
    uint32_t forwardFieldCost;
    uint32_t backwardFieldCost;
    uint32_t forwardFrameCost;
    uint32_t backwardFrameCost;
    uint8_t backwardTopReference, backwardBottomReference;
    uint8_t forwardTopReference, forwardBottomReference;
    uint8_t reserved[4];
};
static_assert(sizeof(BMotionRecord) == 48);

// Coarse frame match of a macroblock: the absolute position of the best 4x4
// match in the quarter-resolution plane, or the static marker.
struct CoarseVector {
    uint16_t x, y;
};
static_assert(sizeof(CoarseVector) == 4);
constexpr CoarseVector kStaticCoarseVector{0xFFFF, 0xFFFF};
// Entries per row of a CoarseVectorField: rows are padded to four macroblocks.
inline int CoarseVectorPitch(int macroblocksPerRow) { return (macroblocksPerRow + 3) & ~3; }

// Coarse field matches: [0] top against the reference top field, [1] top
// against bottom, [2] bottom against top, [3] bottom against bottom; y is
// the macroblock's coarse field row 2r plus the displacement.
struct CoarseFieldVectors {
    CoarseVector match[4];
};
static_assert(sizeof(CoarseFieldVectors) == 16);

// Full-resolution field vectors of one macroblock against one reference.
struct FieldSearchResult {
    uint16_t topX, topY, topCost;
    uint16_t bottomX, bottomY, bottomCost;
    uint8_t topReference, bottomReference;
    uint8_t reserved[2];
};
static_assert(sizeof(FieldSearchResult) == 16);

// The motion parameter entry of a picture, chosen by its quantiser scale.
struct MotionThresholds {
    uint32_t t0, t1, t2, t3;
};
using MotionParamTable = SearchParamTable;
// Entry scale / 2; with raiseT0, T0 is taken x 3 / 2 (the P jobs of a
// picture whose picture flag is positive).
MotionThresholds MotionThresholdsFor(const MotionParamTable& table, uint32_t quantiserScale, bool raiseT0);

// A motion job's record: the time base before and after the kernel, and for
// the motion-compensation jobs the band's average cost.
struct MotionJobRecord {
    uint32_t reserved0[4];
    uint32_t startUpper, startLower;
    uint32_t endUpper, endLower;
    uint32_t reserved1[4];
    int32_t averageCost;
    // What the mean was taken over: a band's mean is the same whether its
    // rows were compensated in one job or one row a job.
    uint32_t costCount;
    uint64_t costTotal;
};
static_assert(sizeof(MotionJobRecord) == 64);

// The argument block of one worker's motion job, filled by the picture
// pipeline before the job runs. Full-resolution planes are luminance and
// chrominance strips of the picture's size; coarse planes are the
// quarter-resolution planes of the decimation job.
struct MotionJobArgs {
    uint32_t mbRows = 0;          // R
    uint32_t mbPerRow = 0;        // C
    uint32_t firstRow = 0;        // the band
    uint32_t rowCount = 0;
    int32_t pictureFlag = 0;      // > 0: T0 is taken x 3 / 2 in the P jobs
    uint32_t width = 0;           // W = 16C
    uint32_t height = 0;          // H = 16R
    uint32_t quantiserScale = 0;  // selects the motion parameter entry
    uint32_t rangeX = 63;         // search range of the forward f_codes, full samples
    uint32_t rangeY = 63;
    uint8_t fieldP = 0;           // field vectors for P pictures
    uint8_t bothParitiesP = 0;    // ... against both reference fields
    uint8_t fieldB = 0;           // field vectors for B pictures
    uint8_t bothParitiesB = 0;
    uint8_t rateDistortion = 0;   // the mode decision already chose the modes
    uint32_t backwardOnly = 0;    // B: only backward prediction may be used
    uint32_t noPastAnchor = 0;    // B: do not search the past anchor

    const uint8_t* currentLuma = nullptr;
    const uint8_t* currentChroma = nullptr;
    const uint8_t* futureLuma = nullptr;   // backward reference of B pictures
    const uint8_t* futureChroma = nullptr;
    const uint8_t* pastLuma = nullptr;     // reference of P, forward reference of B
    const uint8_t* pastChroma = nullptr;
    // P current, P reference, B current, B past anchor, B future anchor.
    const uint8_t* coarseFrame[5] = {};
    const uint8_t* coarseField[5] = {};
    const MotionParamTable* motionParams = nullptr;
    MotionJobRecord* record = nullptr;

    // Written by the motion compensation: 80-byte decisions, six 16-bit
    // blocks (768 bytes) and a 384-byte prediction per macroblock.
    MacroblockDecision* decisions = nullptr;
    int16_t* blocks = nullptr;
    uint8_t* predictions = nullptr;

    CoarseFieldVectors* coarseFieldP = nullptr;
    FieldSearchResult* fieldResultP = nullptr;
    CoarseFieldVectors* coarseFieldB[2] = {};  // past, future anchor
    FieldSearchResult* fieldResultB[2] = {};
    CoarseVector* coarseVectorsP = nullptr;
    CoarseVector* coarseVectorsB[2] = {};
    PMotionRecord* pRecords = nullptr;         // raster order
    BMotionRecord* bRecords = nullptr;
    const ActivityRecord* activity = nullptr;
};

// Coarse plane slots of MotionJobArgs::coarseFrame and coarseField.
enum CoarsePlane { kCoarsePCurrent = 0, kCoarsePReference, kCoarseBCurrent, kCoarseBPast, kCoarseBFuture };

}  // namespace M2V
