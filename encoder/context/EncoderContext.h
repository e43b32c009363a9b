#pragma once
// The coding engine's context: one per process, created with the encoder and
// zero-filled, then set from the settings at the start of every run. Fields
// are grouped as the engine uses them; widths follow the stream syntax and
// the rate-control arithmetic. The run's output buffer and reference planes
// are owned here from a run's set-up to its clean-up.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "encoder/bitstream/BitWriter.h"
#include "encoder/ratectl/RateControlRecords.h"

namespace M2X {

class IndexBlock;

// The decode-time model of the rate-control object. A picture that is coded
// again must see the same values as its first attempt, so the picture coder
// saves and restores this group as a whole.
struct DecodeTiming {
    double decodeTicks = 0;          // 90 kHz
    double anchorDisplayTicks = 0;   // 90 kHz
    double pictureInterval = 0;      // seconds
    double prevPictureInterval = 0;  // seconds
    uint32_t vbvDelay = 0;           // as written in the last picture header
    // Exact counts from the first picture on, from which each vbv_delay is
    // worked out afresh so that no rounding carries from one to the next.
    int64_t decodeHalves = 0;        // decode time after the first picture's, in half frame periods
    int64_t stepHalves = 0;          // from this picture's decode time to the next one's
    int64_t arrivedBits = 0;         // bits from the first picture's start code to this one's
    uint32_t firstVbvDelay = 0;      // the first picture's vbv_delay, as written
};

constexpr int kMaxWorkers = 8;
constexpr uint32_t kStateRecordBytes = 224;

struct EncoderContext {
    // Stream kind and geometry.
    uint32_t isMPEG1 = 0;
    uint32_t horizontalSize = 0, verticalSize = 0;
    uint32_t mbWidth = 0, mbHeight = 0, mbHeight2 = 0;
    uint32_t paddedWidth = 0, paddedHeight = 0, width2 = 0;
    uint32_t chromaWidth = 0, chromaHeight = 0, chromaStride = 0;
    uint32_t rowBytes = 0;
    const uint8_t* frameBase = nullptr;
    uint32_t fieldPictures = 0;

    // Sequence values.
    uint32_t aspectRatioCode = 0, frameRateCode = 0;
    double frameRate = 0;
    uint32_t bitRateValue = 0;
    uint32_t vbvBufferSize = 0;  // units of 16384 bits
    uint32_t vbvBufferBits = 0;
    uint32_t constrainedParametersFlag = 0;
    uint32_t profile = 0, level = 0;
    uint32_t progressiveSequence = 0, chromaFormat = 0, lowDelay = 0;
    uint32_t loadIntraMatrix = 0, loadNonIntraMatrix = 0;
    uint32_t videoFormatCode = 0, colourDescription = 0;
    uint32_t colourPrimaries = 0, transferCharacteristics = 0, matrixCoefficients = 0;
    uint32_t displayHorizontalSize = 0, displayVerticalSize = 0;
    double avgBitRate = 0, maxBitRate = 0;
    double accuracy = 0;  // bit-rate accuracy + 1.0

    // GOP and run.
    uint32_t gopSize = 0, anchorSpacing = 0, closedGop = 0;
    uint32_t totalFrames = 0, codedFrames = 0;
    uint32_t whichPass = 0;  // 0 single pass, 1 first of two, 2 second of two
    uint32_t closedGopIPicture = 0;
    uint32_t gopPlanIndex = 0, gopPlanLast = 0;

    // Motion search.
    uint32_t fCodeFwd[2] = {}, fCodeBwd[2] = {};
    int32_t searchFwd[2] = {}, searchBwd[2] = {};
    int32_t meSearchE = 0, meSearchBigE = 0;
    uint32_t meFlag = 0;

    // Picture values.
    uint32_t temporalReference = 0, pictureCodingType = 0;
    uint32_t fCode[2][2] = {};  // [forward, backward][horizontal, vertical]; 15 unused
    uint32_t intraDcPrecision = 0, pictureStructure = 0, topFieldFirst = 0;
    uint32_t framePredFrameDctByType[3] = {}, framePredFrameDct = 0;
    uint32_t intraVlcFormatByType[3] = {}, intraVlcFormat = 0;
    uint32_t qScaleType = 0, alternateScan = 0, repeatFirstField = 0, progressiveFrame = 0;
    uint32_t qScaleMin = 0, qScaleMax = 0;
    uint8_t* alternateScanByte = nullptr;  // output byte holding the alternate_scan bit (value 4)

    // Quantisation tables.
    uint8_t intraMatrix[64] = {}, nonIntraMatrix[64] = {};
    uint8_t nonLinearMquantTable[32] = {}, mapNonLinearMquant[113] = {};
    uint32_t qScaleMode = 0, scanMode = 0;

    // Rate control: settings and the built-in control's state.
    int32_t rateCtlMode = 0;
    uint32_t vbrMode = 0;
    uint8_t gopRetryAllowed = 0;
    double complexityI = 0, complexityP = 0, complexityB = 0, complexityNow = 0;
    double reactionParameter = 0;
    double bufferI = 0, bufferP = 0, bufferB = 0, bufferNow = 0;
    double bufferMargin = 0;
    double avgActivity = 0;
    double activitySum = 0;  // the picture's activities / 64
    double gopBitsLeft = 0;
    uint32_t gopBudget = 0, gopBitTarget = 0, gopRetryTarget = 0;
    double remainingPTM5 = 0, remainingBTM5 = 0;
    double pictureTarget = 0, lastPReserve = 0;
    int32_t missSum = 0;
    double codedPictureBits = 0, quantSum = 0;
    int32_t pictureQuant = 0, pictureQuant16 = 0, pictureMquant = 0;
    int32_t requestedQuant = 0, kernelMquant = 0;  // the quantiser handed to the kernels (unclamped, clamped)
    int32_t pictureHeaderBits = 0;                 // picture header and coding extension of the attempt
    int32_t lastPictureBits = 0;                   // size of the last coded attempt
    int32_t pictureBitCeiling = 0;
    int32_t anchorBitsNewer = 0, anchorBitsOlder = 0;
    int32_t pictureBitLimit = 0, pictureBitTarget = 0;
    uint32_t pictureEndBit = 0;
    uint8_t retryActive = 0;
    double retryActivity = 0, attemptTypeState = 0;
    double retryBitReserve = 0, savedBufferMargin = 0;
    double vbvGuardQuantOverride = 0;
    int32_t lastMeanQuant = 0;
    int64_t plannedBitsSum = 0, codedBitsSum = 0;

    // The analysis-pass controller.
    double typeTarget[3] = {};
    double quantState = 0, quantStateType[3] = {};
    double bufferCap = 0, bufferCapType[3] = {};
    double controlGain = 0, controlGainType[3] = {};
    double missHistory[8] = {}, missHistoryType[3][8] = {};
    double savedQuantState = 0, savedMissHistory[8] = {};
    int32_t vbvGuardActive = 0;
    double vbvGuardQuant[3] = {};
    int32_t vbvGuardSize[3] = {}, vbvGuardMargin[3] = {};

    // Carried between runs by the engine state record.
    double lastComplexity = 0, lastIComplexity = 0, preIComplexity = 0;
    double anchorComplexity = 0, olderAnchorComplexity = 0;
    uint32_t pictureStats[4] = {}, prevStats[4] = {}, anchorStats[4] = {}, olderAnchorStats[4] = {};
    double prevActivity = 0, anchorActivity = 0, olderAnchorActivity = 0;
    uint32_t prevPictureType = 0;
    int32_t fadeCount = 0, prevFadeCount = 0, fadeLength = 0;
    float olderAnchorLevel = 0, anchorLevel = 0, bLevel = 0, levelSlope = 0;
    float pelStatistic = 0, olderAnchorPel = 0, anchorPel = 0, bPel = 0;
    int32_t olderAnchorRef = 0, anchorRef = 0, olderAnchorFade = 0, anchorFade = 0;

    // The picture analysis as the rate control reads it.
    uint32_t activityJump = 0, stillPicture = 0;
    uint32_t textureBits = 0, meanPredError = 0;

    // The rate-control object's inputs and outputs.
    int32_t workerCount = 1;
    uint32_t sliceQuant[kMaxWorkers] = {};
    DecodeTiming timing;
    uint32_t reencodeCount = 0, rcRetryTotal = 0, rateControlObject = 0;
    double rateDrift = 0;

    // Output.
    std::unique_ptr<uint8_t[]> outBuffer;
    size_t outBufferSize = 0;
    BitWriter out;  // the main writer: bitWord, bitsLeft, outStart, outPtr
    int64_t totalBytes = 0;
    uint32_t pictureBits = 0;
    uint64_t bitsAtPictureStart = 0;
    IndexBlock* indexBlock = nullptr;  // the encoder's index block while a run keeps one

    // Reference planes and the allocations behind them.
    uint8_t *newRefY = nullptr, *newRefC = nullptr, *oldRefY = nullptr, *oldRefC = nullptr;
    std::unique_ptr<uint8_t[]> newRefAllocY, newRefAllocC, oldRefAllocY, oldRefAllocC;
    size_t refSizeY = 0, refSizeC = 0;

    // Other copies from the settings.
    uint32_t features = 0, feature2 = 0;
    uint8_t filterA = 0, filterB = 0;
    uint32_t qualityWord = 0;
    double qualityFactor = 0;
    uint32_t inputHalfWidthFlag = 0;
    double displayRate = 0;
    uint32_t pulldownMode = 0, pulldownPhase = 0;

    // The two-pass analysis (first-pass records and the plan).
    RCSequenceInfo analysis;
};

// The process-wide context; null while no encoder exists.
extern EncoderContext* glob;

// Makes the context and sets glob to it; throws "createGlob: glob != 0"
// when one exists.
std::unique_ptr<EncoderContext> createGlob();
// Frees the context held in slot (buffers and planes with it) and always
// clears the process-wide pointer.
void destroyGlob(std::unique_ptr<EncoderContext>& slot);

// size zero bytes; a failed allocation leaves no buffer and throws.
void allocOutputBuffer(EncoderContext& ctx, size_t size);
void freeOutputBuffer(EncoderContext& ctx);
// The four reference planes, 16-byte aligned with a 32-pixel margin.
void allocRefFrames(EncoderContext& ctx);
void freeRefFrames(EncoderContext& ctx);

// The 224-byte engine state record (the machine's byte order).
void setEncoderState(EncoderContext& ctx, const uint8_t* record);
void getEncoderState(const EncoderContext& ctx, uint8_t* record);

}  // namespace M2X
