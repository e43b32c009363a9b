/*
 * Turns the caller's settings into context fields for a run, and gives each coded picture its
 * pulldown flags. copySettings builds values in steps that feed one another: the level picks the
 * VBV size, while progressiveSequence and the frame rate code decide pulldown and geometry.
 * setPulldownMode picks a mode once, and pulldownPictureFlags then rewrites the flags from that
 * mode and the frame number. The output writer is reset onto whatever buffer the context holds at
 * the time of the call.
 */
#include "encoder/context/SettingsCopy.h"

#include <cstring>

#include "encoder/Exceptions.h"
#include "encoder/context/LiveEncoder.h"
#include "encoder/tables/EncoderTables.h"

namespace M2X {

const uint8_t kNonIntraMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 24, 25, 26, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,
};

// Code 0 and codes above 8 give 0.0, so a caller must not divide by the result unchecked.
double FrameRateOfCode(uint32_t code) {
    static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return code <= 8 ? kRates[code] : 0.0;
}

namespace {

bool IsMPEG1Stream(uint32_t streamType) { return streamType == 0 || streamType == 1; }

uint32_t MPEG1PelAspect(uint32_t aspect, uint32_t height) {
    // The MPEG-1 code depends on both the display shape and the line count: aspect 2 gives 12 at
    // 480 lines but 8 at 576. Other heights, such as 720, log a warning and keep the code
    // unchanged.
    const bool lines525 = height == 240 || height == 480;
    const bool lines625 = height == 288 || height == 576;
    if (aspect == 2 && lines525) return 12;
    if (aspect == 2 && lines625) return 8;
    if (aspect == 3 && lines525) return 6;
    if (aspect == 3 && lines625) return 3;
    engineLog(1, "Warning: can't determine MPEG-1 pel aspect ratio\n");
    return aspect;
}

uint32_t LevelFor(const M2V::EncoderSettings& s) {
    if (s.videoFormat == 1 || s.videoFormat == 2) return 8;
    // Main level's 10368000 samples a second are met exactly by 720x480 at 30 and by 720x576 at
    // 25. Pictures over 480 lines at any other rate index therefore get level 6.
    if (s.width <= 720 && s.height <= 576 && s.aspectRatio <= 3 && s.avgBitRate <= 15000000 &&
        s.frameRateIndex <= 5)
        return (s.height <= 480 || s.frameRateIndex == 3) ? 8 : 6;
    if (s.width <= 1440 && s.height <= 1088 && s.avgBitRate <= 60000000 && s.frameRateIndex <= 8) return 6;
    if (s.width <= 1920 && s.height <= 1088 && s.avgBitRate <= 60000000 && s.frameRateIndex <= 8) return 4;
    throw M2V::Exception("Parameters outside of supported profile/level range");
}

}  // namespace

void copySettings(EncoderContext& ctx, const M2V::EncoderSettings& s) {
    // 1. Stream kind.
    ctx.isMPEG1 = IsMPEG1Stream(s.streamType) ? 1 : 0;
    ctx.inputHalfWidthFlag = s.inputHalfWidthFlag;

    // 2. Sequence basics.
    ctx.horizontalSize = s.width;
    ctx.verticalSize = s.height;
    ctx.aspectRatioCode = s.aspectRatio;
    if (ctx.isMPEG1 && (s.aspectRatio == 2 || s.aspectRatio == 3))
        ctx.aspectRatioCode = MPEG1PelAspect(s.aspectRatio, s.height);
    // Index 0 means no rate was given: videoFormat 1 then gets code 3 (25), the rest code 4
    // (29.97).
    ctx.frameRateCode = s.frameRateIndex != 0 ? s.frameRateIndex : (s.videoFormat == 1 ? 3 : 4);
    const bool averageRate = s.rateCtlMode == 1 || s.rateCtlMode == 4 || s.rateCtlMode == 5;
    const uint64_t headerRate = averageRate ? s.avgBitRate : s.maxBitRate;
    // Units of 400 bit/s, rounded up so that the header never states less than the rate: 1000001
    // becomes 2501.
    ctx.bitRateValue = static_cast<uint32_t>((headerRate + 399) / 400);
    ctx.loadIntraMatrix = 0;
    ctx.constrainedParametersFlag = 0;
    // The standard's default non-intra matrix is a flat 16, so this one must be sent to the
    // decoder. The intra matrix is not sent, so the table copied here has to equal the decoder's
    // default.
    ctx.loadNonIntraMatrix = 1;
    const M2V::QuantiserMatrices matrices = M2V::DefaultQuantiserMatrices();
    std::memcpy(ctx.intraMatrix, matrices.intra, 64);
    std::memcpy(ctx.nonIntraMatrix, kNonIntraMatrix, 64);

    // 3. Profile and level.
    ctx.profile = 4;
    ctx.level = LevelFor(s);
    // Must come before the VBV size is chosen, since it raises that from 448 to 597.
    if ((s.rateCtlMode == 2 || s.rateCtlMode == 3) && ctx.level == 6) ctx.level = 4;
    ctx.progressiveSequence = ctx.isMPEG1 ? 1 : (s.progressive ? 1 : 0);
    ctx.lowDelay = 0;
    ctx.chromaFormat = 1;

    // 4. Colour description.
    switch (s.videoFormat) {
    case 2:
        ctx.videoFormatCode = 2, ctx.colourDescription = 1;
        ctx.colourPrimaries = 6, ctx.transferCharacteristics = 6, ctx.matrixCoefficients = 6;
        break;
    case 1:
        ctx.videoFormatCode = 1, ctx.colourDescription = 1;
        ctx.colourPrimaries = 5, ctx.transferCharacteristics = 5, ctx.matrixCoefficients = 6;
        break;
    case 16:
        ctx.videoFormatCode = 0, ctx.colourDescription = 1;
        ctx.colourPrimaries = 1, ctx.transferCharacteristics = 1, ctx.matrixCoefficients = 1;
        break;
    default:
        // No colour description is written, yet the codes are set to 2 (unspecified), because
        // checkRanges refuses 0.
        ctx.videoFormatCode = s.videoFormat, ctx.colourDescription = 0;
        ctx.colourPrimaries = 2, ctx.transferCharacteristics = 2, ctx.matrixCoefficients = 2;
        break;
    }
    ctx.displayHorizontalSize = s.width;
    ctx.displayVerticalSize = s.height;

    // 5. VBV buffer.
    ctx.vbvBufferSize = ctx.level == 6 ? 448 : ctx.level == 4 ? 597 : 112;
    // vbv_delay has 16 bits at 90 kHz, so the buffer may not take longer than 65535 ticks to fill.
    // At 2000000 bit/s that is about 1456333 bits, less than the 1835008 of size 112, and the size
    // drops to 88. The cast rounds down, which keeps it under the limit.
    if (s.rateCtlMode == 4 && double(s.avgBitRate) * 65535 / 90000 < double(ctx.vbvBufferSize) * 16384)
        ctx.vbvBufferSize = static_cast<uint32_t>(double(s.avgBitRate) * 65530 / 90000 / 16384);
    if (s.streamType == 5 || s.streamType == 6) ctx.vbvBufferSize = 224;

    // 6. Motion vectors and picture values.
    ctx.fCodeFwd[0] = ctx.fCodeFwd[1] = 4;
    ctx.fCodeBwd[0] = ctx.fCodeBwd[1] = 3;
    for (int i = 0; i < 2; ++i) {
        // Keeps the search within the vectors the code can express: f_code 4 reaches from -64 to
        // 63.5, so the window is 63, and f_code 3 gives 31.
        ctx.searchFwd[i] = (4 << ctx.fCodeFwd[i]) - 1;
        ctx.searchBwd[i] = (4 << ctx.fCodeBwd[i]) - 1;
    }
    ctx.pictureStructure = 3;
    ctx.intraDcPrecision = ctx.topFieldFirst = ctx.repeatFirstField = ctx.fieldPictures = 0;
    for (int t = 0; t < 3; ++t) {
        ctx.intraVlcFormatByType[t] = 0;
        ctx.framePredFrameDctByType[t] = ctx.progressiveSequence;
    }
    ctx.progressiveFrame = ctx.progressiveSequence;
    ctx.complexityI = ctx.complexityP = ctx.complexityB = 0.0;
    ctx.reactionParameter = 0.0;
    ctx.bufferI = ctx.bufferP = ctx.bufferB = 0.0;
    ctx.avgActivity = 0.0;
    ctx.vbvBufferBits = ctx.vbvBufferSize * 16384;
    std::memcpy(ctx.nonLinearMquantTable, matrices.nonLinearScale, 32);
    std::memcpy(ctx.mapNonLinearMquant, matrices.scaleToCode, 113);
    ctx.pictureBitCeiling = 1310720;

    // 7. Default input stride.
    ctx.rowBytes = s.inputHalfWidthFlag ? s.width : s.width * 2;

    // 8. Frame rate and pulldown.
    ctx.frameRate = FrameRateOfCode(ctx.frameRateCode);
    if (s.pulldownFrom == 0) {
        ctx.displayRate = ctx.frameRate;
        ctx.pulldownMode = 0;
    } else {
        // Needs frameRateCode and progressiveSequence, both set above.
        setPulldownMode(ctx, s.pulldownFrom);
        ctx.pulldownPhase = s.pulldownPhase;
        ctx.displayRate = FrameRateOfCode(s.pulldownFrom);
    }

    // 9. Rates, GOP, motion, rate control and the rest.
    ctx.avgBitRate = s.avgBitRate;
    ctx.maxBitRate = s.maxBitRate;
    ctx.accuracy = s.bitRateAccuracy + 1.0;
    ctx.gopSize = s.gopSize;
    ctx.anchorSpacing = s.anchorSpacing;
    ctx.closedGop = s.closedGop;
    ctx.meSearchE = s.meSearchE;
    ctx.meSearchBigE = ctx.isMPEG1 ? 0 : s.meSearchBigE;
    ctx.meFlag = s.meFlags & 1;
    ctx.rateCtlMode = s.rateCtlMode;
    ctx.gopRetryAllowed = (s.rateCtlMode == 4 || s.rateCtlMode == 5) ? 0 : 1;
    ctx.vbrMode = s.rateCtlMode == 5 ? 1 : 0;
    ctx.features = s.features;
    // The bit stays in place, so the field holds 0 or 2, not 1.
    ctx.feature2 = s.features & 0x2;
    ctx.filterA = static_cast<uint8_t>(s.filterA);
    ctx.filterB = static_cast<uint8_t>(s.filterB);
    ctx.qualityWord = s.qualityWord;
    ctx.qualityFactor = s.qualityFactor;
    ctx.qScaleMode = ctx.isMPEG1 ? 1 : s.qScaleMode;
    ctx.scanMode = ctx.isMPEG1 ? 2 : s.scanMode;

    // 10. The output writer starts over on the current buffer.
    ctx.out.reset(ctx.outBuffer.get(), ctx.outBufferSize);

    // 11. Geometry.
    ctx.mbWidth = (ctx.horizontalSize + 15) / 16;
    // Interlaced coding needs whole macroblock rows in each field, so the height is rounded up to
    // 32 lines: 720 gives 45 rows when progressive but 46 otherwise.
    ctx.mbHeight = ctx.progressiveSequence ? (ctx.verticalSize + 15) / 16 : 2 * ((ctx.verticalSize + 31) / 32);
    ctx.mbHeight2 = ctx.fieldPictures ? ctx.mbHeight / 2 : ctx.mbHeight;
    ctx.paddedWidth = 16 * ctx.mbWidth;
    ctx.paddedHeight = 16 * ctx.mbHeight;
    ctx.chromaWidth = ctx.chromaFormat == 3 ? ctx.paddedWidth : ctx.paddedWidth / 2;
    ctx.chromaHeight = ctx.chromaFormat == 1 ? ctx.paddedHeight / 2 : ctx.paddedHeight;
    ctx.width2 = ctx.paddedWidth;
    ctx.chromaStride = (2 * ctx.chromaWidth + 15) & ~15u;

    // 12. MPEG-1 constrained parameters.
    if (ctx.isMPEG1) {
        const double macroblocks = double(ctx.mbWidth) * ctx.mbHeight;
        // 1856000 bit/s is the constrained parameters' rate limit. fixParameters tests size and
        // frame rate again but not the bit rate, so this is the only place where that counts.
        ctx.constrainedParametersFlag = (ctx.horizontalSize <= 768 && ctx.verticalSize <= 576 &&
                                         macroblocks <= 396 && macroblocks * ctx.frameRate <= 9900 &&
                                         ctx.frameRate < 31.0 && ctx.avgBitRate <= 1856000)
                                            ? 1
                                            : 0;
    }
}

// Pairs without a match, or with the wrong progressiveSequence, leave mode 0. Modes 1 and 2 bring
// 24 up to 30 and 60 frames a second, and mode 3 brings 30 up to 60, with the 1000/1001 rates
// alike.
void setPulldownMode(EncoderContext& ctx, uint32_t from) {
    ctx.pulldownMode = 0;
    const uint32_t code = ctx.frameRateCode;
    if ((code == 4 && from == 1) || (code == 5 && from == 2)) {
        if (ctx.progressiveSequence == 0) ctx.pulldownMode = 1;
    } else if ((code == 7 && from == 1) || (code == 8 && from == 2)) {
        if (ctx.progressiveSequence == 1) ctx.pulldownMode = 2;
    } else if ((code == 7 && from == 4) || (code == 8 && from == 5)) {
        if (ctx.progressiveSequence == 1) ctx.pulldownMode = 3;
    }
}

void pulldownPictureFlags(EncoderContext& ctx, uint32_t frame) {
    // Phase 2 swaps which frames of each pair get the longer showing.
    uint32_t p = frame & 1;
    if (ctx.pulldownPhase == 2) p = 1 - p;
    switch (ctx.pulldownMode) {
    case 1:
        // Frames alternate between two and three fields, so two frames fill five fields: 24 frames
        // become 60 fields.
        ctx.progressiveSequence = 0, ctx.progressiveFrame = 1, ctx.repeatFirstField = p;
        break;
    case 2:
        // In a progressive sequence, a set repeatFirstField shows the frame twice, or three times
        // with topFieldFirst. Alternating the two turns 24 frames into 60.
        ctx.repeatFirstField = 1, ctx.progressiveSequence = 1, ctx.progressiveFrame = 1, ctx.topFieldFirst = p;
        break;
    case 3:
        // Every frame is shown twice, so the frame number plays no part.
        ctx.topFieldFirst = 0, ctx.repeatFirstField = 1, ctx.progressiveSequence = 1, ctx.progressiveFrame = 1;
        break;
    default:
        break;
    }
}

}  // namespace M2X
