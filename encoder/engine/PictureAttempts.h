#pragma once
// A picture, once the GOP loop has fetched it and set its picture values, is
// coded by one of three attempt loops: the rate-control object's (modes 4
// and 5), the second pass's, or the built-in one of this file (modes 1 and
// 2), which codes the picture, measures it and, when it is too large for its
// limit (mode 1) or would empty the analysis pass's buffer model (mode 2),
// restores a checkpoint of the coder, tightens the controls and codes it
// again. The checkpoint is also what the GOP loop codes a GOP again from.

#include <cstdint>

#include "encoder/context/EncoderContext.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// Everything a coding attempt changes that a second attempt must start from.
// The writer is kept as offsets into the output buffer, which may grow.
struct CoderCheckpoint {
    // The writer group.
    uint32_t codedFrames = 0;
    uint32_t bitWord = 0;
    int32_t bitsLeft = 32;
    size_t outStartOffset = 0, outPtrOffset = 0;
    uint32_t pictureEndBit = 0;
    // The built-in rate control.
    double complexityI = 0, complexityP = 0, complexityB = 0, reactionParameter = 0;
    double bufferI = 0, bufferP = 0, bufferB = 0, avgActivity = 0, gopBitsLeft = 0, pictureTarget = 0;
    double bufferNow = 0, activitySum = 0, remainingPTM5 = 0, remainingBTM5 = 0, codedPictureBits = 0, quantSum = 0;
    int32_t pictureMquant = 0;
    double olderAnchorActivity = 0, anchorActivity = 0, prevActivity = 0;
    double lastComplexity = 0, lastIComplexity = 0, preIComplexity = 0, anchorComplexity = 0, olderAnchorComplexity = 0;
    uint32_t prevPictureType = 0;
    DecodeTiming timing;
    // The analysis history.
    int32_t fadeCount = 0, prevFadeCount = 0, fadeLength = 0;
    uint32_t olderAnchorStats[4] = {}, anchorStats[4] = {}, prevStats[4] = {};
    float olderAnchorLevel = 0, anchorLevel = 0, bLevel = 0, levelSlope = 0;
    float pelStatistic = 0, olderAnchorPel = 0, anchorPel = 0, bPel = 0;
    int32_t olderAnchorRef = 0, anchorRef = 0, olderAnchorFade = 0, anchorFade = 0;
    // The engine's band complexities, which split each picture's target.
    double bandComplexity[3][kMaxWorkers] = {};
};

void saveCoderState(const EncoderContext& ctx, CoderCheckpoint& checkpoint);
void restoreCoderState(EncoderContext& ctx, const CoderCheckpoint& checkpoint);
// The above and the engine's band complexities: a GOP coded again starts
// from all that its first coding read.
void saveCoderState(const Engine& engine, CoderCheckpoint& checkpoint);
void restoreCoderState(Engine& engine, const CoderCheckpoint& checkpoint);
// Only codedFrames, the writer and pictureEndBit.
void saveWriterState(const EncoderContext& ctx, CoderCheckpoint& checkpoint);
void restoreWriterState(EncoderContext& ctx, const CoderCheckpoint& checkpoint);
// Only the analysis history (fades, anchors' counters and levels).
void restoreAnalysisHistory(EncoderContext& ctx, const CoderCheckpoint& checkpoint);

// Codes the current picture with the loop its rate control asks for.
void codePicture(Engine& engine);
// The attempt loop of modes 1 and 2.
void codePictureWithRetry(Engine& engine);

// One attempt of a picture of each type (the built-in rate control's).
void startIPicture(Engine& engine);
void startPPicture(Engine& engine);
void startBPicture(Engine& engine);

// Bits written so far into the output buffer, the pending word included.
inline int64_t bitPosition(const EncoderContext& ctx) { return static_cast<int64_t>(ctx.out.bitPosition()); }

}  // namespace M2X
