/*
 * Repairs or refuses the values of a filled context. fixParameters changes the context and logs
 * each warning through engineLog, while checkRanges and checkProfileLevel only read it and throw
 * at the first test that fails. The repairs have to run first, because the later checks would
 * refuse values that can still be mended, such as an intraDcPrecision of 5 in an MPEG-1 stream.
 * fixParameters also reads whichPass, which copySettings does not set, so it must hold the run's
 * pass by then. Repairs made before a refusal stay in the context.
 */
#include "encoder/context/ParameterChecks.h"

#include <cstdio>

#include "encoder/Exceptions.h"
#include "encoder/context/LiveEncoder.h"

namespace M2X {

namespace {

// Codes fall as levels rise: 4 is High, 6 High-1440, 8 Main and 10 Low. The last column counts
// units of 16384 bits, like vbvBufferSize.
constexpr LevelLimits kLevels[] = {
    {4, 9, 5, 1920, 1152, 62668800, 80, 597},
    {6, 9, 5, 1440, 1152, 47001600, 60, 448},
    {8, 8, 5, 720, 576, 10368000, 15, 112},
    {10, 7, 4, 352, 288, 3041280, 4, 29},
};

// [profile 1..5][High, High-1440, Main, Low]
constexpr bool kCombinations[5][4] = {
    {true, true, true, false},   // 1 High
    {false, true, false, false}, // 2 Spatially scalable
    {false, false, true, true},  // 3 SNR scalable
    {true, true, true, true},     // 4 Main
    {false, false, true, false}, // 5 Simple
};

[[noreturn]] void Refuse(const char* message) { throw M2V::Exception(message); }

void Warn(const char* message) { engineLog(1, "%s", message); }

constexpr uint32_t kRateCtlTwoPassVBR = 3;

}  // namespace

const LevelLimits* LimitsOfLevel(uint32_t level) {
    for (const LevelLimits& l : kLevels)
        if (l.level == level) return &l;
    return nullptr;
}

bool ProfileLevelExists(uint32_t profile, uint32_t level) {
    if (profile < 1 || profile > 5) return false;
    if (level < 4 || level > 10 || level % 2) return false;
    // Codes 4, 6, 8 and 10 become columns 0 to 3, so odd or outlying codes must be turned away
    // first. Profile 4 at level 8 reads row 3, column 2, which is true.
    return kCombinations[profile - 1][(level - 4) / 2];
}

// Width and height must match as a pair: 720x480 passes, but 704x480 and 1920x1088 do not.
bool SupportedFrameSize(uint32_t width, uint32_t height) {
    switch (height) {
    case 240: return width == 320 || width == 352;
    case 288: return width == 352;
    case 480:
    case 576: return width == 720;
    case 720: return width == 1280;
    case 1080: return width == 1440 || width == 1920;
    default: return false;
    }
}

void fixParameters(EncoderContext& ctx) {
    // 1. Frame size.
    if (!SupportedFrameSize(ctx.horizontalSize, ctx.verticalSize)) Refuse("Unsupported frame dimensions");

    // 2. MPEG-1 constrained parameters.
    if (ctx.isMPEG1 && ctx.constrainedParametersFlag) {
        // Partly filled macroblocks count as whole ones. 352x288 gives 22 * 18 = 396, and at 25
        // frames a second 9900, so it meets both limits exactly and keeps the flag; the same size
        // at 30 gives 11880 and loses it.
        const double macroblocks = double((ctx.horizontalSize + 15) / 16) * ((ctx.verticalSize + 15) / 16);
        if (ctx.horizontalSize > 768 || ctx.verticalSize > 576 || macroblocks > 396 ||
            macroblocks * ctx.frameRate > 9900 || ctx.frameRate > 30.0) {
            ctx.constrainedParametersFlag = 0;
            Warn("Warning: setting constrained_parameters_flag=0\n");
        }
        if (ctx.fCodeFwd[0] > 4) {
            ctx.constrainedParametersFlag = 0;
            Warn("Warning: setting constrained_parameters_flag=0\n");
        }
        if (ctx.fCodeFwd[1] > 4) {
            ctx.constrainedParametersFlag = 0;
            Warn("Warning: setting constrained_parameters_flag=0\n");
        }
        if (ctx.fCodeFwd[1] != ctx.fCodeFwd[0]) {
            Warn("Warning: setting same Fcode in x,y dimensions MPEG1\n");
            ctx.fCodeFwd[1] = ctx.fCodeFwd[0];
        }
        if (ctx.fCodeBwd[0] > 4) {
            ctx.constrainedParametersFlag = 0;
            Warn("Warning: setting constrained_parameters_flag=0\n");
        }
        if (ctx.fCodeBwd[1] > 4) {
            ctx.constrainedParametersFlag = 0;
            Warn("Warning: setting constrained_parameters_flag=0 MPEG1\n");
        }
    }

    // 3. MPEG-1 in any case.
    if (ctx.isMPEG1) {
        // Set without a warning. With progressiveFrame at 1, the later picture-flag repairs also
        // clear fieldPictures for MPEG-1.
        ctx.progressiveFrame = 1;
        ctx.vbvBufferSize = 20;
        // An MPEG-1 picture header has one f_code per direction for both axes, so the vertical
        // code must equal the horizontal one. The horizontal value wins: {4, 3} becomes {4, 4}.
        auto sameFCodes = [](uint32_t* pair) {
            if (pair[1] == pair[0]) return;
            pair[1] = pair[0];
            Warn("Warning: setting same Fcode in x,y dimensions MPEG1\n");
        };
        sameFCodes(ctx.fCodeFwd);
        sameFCodes(ctx.fCodeBwd);
        sameFCodes(ctx.fCode[0]);
        sameFCodes(ctx.fCode[1]);
        if (ctx.meSearchBigE != 0) {
            ctx.meSearchBigE = 0;
            Warn("Warning: setting no Field ME for MPEG1\n");
        }
        if (ctx.progressiveSequence == 0) {
            ctx.progressiveSequence = 1;
            Warn("Warning: setting progressive_seq = 1 MPEG1\n");
        }
        if (ctx.chromaFormat != 1) {
            ctx.chromaFormat = 1;
            Warn("Warning: setting chroma_format = 4:2:0 MPEG1\n");
        }
        if (ctx.intraDcPrecision != 0) {
            ctx.intraDcPrecision = 0;
            Warn("Warning: setting intra_dc_precision = 0 MPEG1\n");
        }
        // The 1 here and the 2 for scanMode are also what copySettings stores for MPEG-1, so these
        // two warnings appear only if something changed the values in between.
        if (ctx.qScaleMode != 1) {
            ctx.qScaleMode = 1;
            Warn("Warning: setting always linear quant MPEG1\n");
        }
        if (ctx.scanMode != 2) {
            ctx.scanMode = 2;
            Warn("Warning: setting always zigzag scan MPEG1 \n");
        }
        // One entry per picture type, taken by reference so that the repair reaches the context.
        // The warning is logged for each entry changed, up to three times.
        for (uint32_t& format : ctx.intraVlcFormatByType)
            if (format != 0) {
                format = 0;
                Warn("Warning: setting intra VLC table 0 for MPEG1 \n");
            }
        for (uint32_t& framePred : ctx.framePredFrameDctByType)
            if (framePred == 0) {
                framePred = 1;
                Warn("Warning: setting frame prediction always true for MPEG1 \n");
            }
    }

    // 4. to 8. MPEG-2 and the picture flags.
    if (!ctx.isMPEG1 && ctx.constrainedParametersFlag) {
        ctx.constrainedParametersFlag = 0;
        Warn("Warning: unconstrained parms for MPEG2 \n");
    }
    // This repair must precede the next two. With progressiveSequence 1, progressiveFrame 0 and
    // fieldPictures 1, the frame flag rises here and the next test then clears fieldPictures; in
    // the other order field pictures would survive in a progressive sequence. Likewise a
    // repeatFirstField of 1 is kept, as the test for it no longer sees a zero frame flag.
    if (ctx.progressiveSequence && !ctx.progressiveFrame) {
        ctx.progressiveFrame = 1;
        Warn("Warning: setting progressive_frame = 1\n");
    }
    if (ctx.progressiveFrame && ctx.fieldPictures) {
        ctx.fieldPictures = 0;
        Warn("Warning: setting field_pictures = 0\n");
    }
    if (!ctx.progressiveFrame && ctx.repeatFirstField) {
        ctx.repeatFirstField = 0;
        Warn("Warning: setting repeat_first_field = 0\n");
    }
    // In a progressive sequence topFieldFirst has meaning only together with repeatFirstField,
    // where the pair tells how often a frame is shown, so it may not stand alone.
    if (ctx.progressiveSequence && !ctx.repeatFirstField && ctx.topFieldFirst) {
        ctx.topFieldFirst = 0;
        Warn("Warning: setting top_field_first = 0\n");
    }

    // 9. and 10. Passes and rate-control modes.
    if (ctx.whichPass == 0 && ctx.rateCtlMode == int32_t(kRateCtlTwoPassVBR))
        Refuse("whichPass == kSinglePass but rateCtlMode == kRateCtlTwoPassVBR");
    // Mode 0 takes every picture's quantiser from a first-pass plan; a single
    // pass has none, so it would code from records that do not exist.
    if (ctx.whichPass == 0 && ctx.rateCtlMode == 0)
        Refuse("whichPass == kSinglePass but rateCtlMode 0 needs a first-pass plan");
    // Two-pass runs are brought to mode 3 whatever the settings asked for: whichPass 1 with mode 4
    // goes on as mode 3. Only a single pass is refused over its mode.
    if ((ctx.whichPass == 1 || ctx.whichPass == 2) && ctx.rateCtlMode != int32_t(kRateCtlTwoPassVBR)) {
        ctx.rateCtlMode = kRateCtlTwoPassVBR;
        Warn("Warning: setting rateCtlMode to kRateCtlTwoPassVBR\n");
    }
}

namespace {

void CheckFCodes(const EncoderContext& ctx, const uint32_t* fCodes, const int32_t* search) {
    // The subtraction is unsigned, so a code of 0 wraps to 4294967295 and fails the same test as
    // 10 and above.
    for (int i = 0; i < 2; ++i)
        if (fCodes[i] - 1 > 8) Refuse("f_code must be between 1 and 9");
    if (ctx.isMPEG1)
        for (int i = 0; i < 2; ++i)
            if (fCodes[i] > 7) Refuse("f_code must be less than 8 MPEG1");
    for (int i = 0; i < 2; ++i)
        if (search[i] <= 0) Refuse("search window must be positive");
}

void CheckColourCode(uint32_t value, const char* message) {
    // Lets through 1, 2 and 4 to 7. Zero wraps round and fails, and 3 is a reserved code in the
    // MPEG-2 colour tables.
    if (value - 1 > 6 || value == 3) Refuse(message);
}

}  // namespace

// The lower bounds rely on unsigned wrap-around: a value of 0 minus 1 becomes the largest uint32_t
// and fails the upper comparison. These tests need the fields to stay unsigned.
void checkRanges(const EncoderContext& ctx) {
    const uint32_t width = ctx.horizontalSize, height = ctx.verticalSize;
    if (width - 1 > 16382) Refuse("horizontal_size must be between 1 and 16383");
    if (ctx.isMPEG1 && width > 4095) Refuse("horizontal_size must be less than 4096 MPEG-1");
    // The sequence header carries the low 12 bits of the size in a field that may not be zero, and
    // any multiple of 4096 would make it so. The height is held to the same rule.
    if (width % 4096 == 0) Refuse("horizontal_size must not be a multiple of 4096");
    if (ctx.chromaFormat != 3 && width % 2) Refuse("horizontal_size must be a even (4:2:0 / 4:2:2)");
    if (height - 1 > 16382) Refuse("vertical_size must be between 1 and 16383");
    if (ctx.isMPEG1 && height > 4095) Refuse("vertical_size must be less than 4096 MPEG-1");
    if (height % 4096 == 0) Refuse("vertical_size must not be a multiple of 4096");
    if (ctx.chromaFormat == 1 && height % 2) Refuse("vertical_size must be a even (4:2:0)");
    // Each field has half the lines, and 4:2:0 halves them again for chroma. A height of 482 would
    // give 241 lines a field, which cannot be halved, hence the multiple of 4 below.
    if (ctx.fieldPictures && height % 2) Refuse("vertical_size must be a even (field pictures)");
    if (ctx.fieldPictures && ctx.chromaFormat == 1 && height % 4)
        Refuse("vertical_size must be a multiple of 4 (4:2:0 field pictures)");
    if (ctx.isMPEG1) {
        if (ctx.aspectRatioCode - 1 > 13) Refuse("aspect_ratio_information must be between 1 and 14");
    } else if (ctx.aspectRatioCode - 1 > 3) {
        Refuse("aspect_ratio_information must be 1, 2, 3 or 4");
    }
    if (ctx.frameRateCode - 1 > 7) Refuse("frame_rate code must be between 1 and 8");
    if (ctx.avgBitRate <= 0.0) Refuse("bit_rate must be positive");
    // bit_rate counts units of 400 bit/s: 30 bits give 1073741823 * 400 = 429496729200, and the 18
    // bits of MPEG-1 give 262143 * 400 = 104857200. Both limits themselves pass.
    if (ctx.avgBitRate > 429496729200.0) Refuse("bit_rate must be less than 429 Gbit/s");
    if (ctx.isMPEG1 && ctx.avgBitRate > 104857200.0) Refuse("bit rate mist be less than 104Mbit/s (MPEG-1)");
    if (ctx.vbvBufferSize - 1 > 262142) Refuse("VBV_buffer_size must be in range 1..(2^18-1)");
    if (ctx.chromaFormat - 1 > 2) Refuse("chroma_format must be in range 1...3");
    if (ctx.videoFormatCode > 5) Refuse("video_format must be in range 0...4");
    CheckColourCode(ctx.colourPrimaries, "color_primaries must be in range 1...2 or 4...7");
    CheckColourCode(ctx.transferCharacteristics, "transfer_characteristics must be in range 1...2 or 4...7");
    CheckColourCode(ctx.matrixCoefficients, "matrix_coefficients must be in range 1...2 or 4...7");
    if (ctx.displayHorizontalSize > 16383) Refuse("display_horizontal_size must be in range 0...16383");
    if (ctx.displayVerticalSize > 16383) Refuse("display_vertical_size must be in range 0...16383");
    if (ctx.intraDcPrecision > 3) Refuse("intra_dc_precision must be in range 0...3");
    CheckFCodes(ctx, ctx.fCodeFwd, ctx.searchFwd);
    CheckFCodes(ctx, ctx.fCodeBwd, ctx.searchBwd);
}

// Tests run from the codes themselves to the limits they select, and the later ones depend on the
// earlier: the level's limits may be looked up only once the level is known to exist.
void checkProfileLevel(const EncoderContext& ctx) {
    const uint32_t profile = ctx.profile, level = ctx.level;
    if (profile > 15) Refuse("profile must be between 0 and 15");
    if (level > 15) Refuse("level must be between 0 and 15");
    // Values with the top bit of the four set lie outside the profile table, so every later test
    // is skipped, including those of level, size and bit rate.
    if (profile >= 8) {
        Warn("Warning: profile uses a reserved value, conformance checks skipped\n");
        return;
    }
    if (profile == 0 || profile == 6 || profile == 7) Refuse("undefined Profile");
    if (profile == 2 || profile == 3) Refuse("This encoder currently generates no scalable bitstreams");
    if (level < 4 || level > 10 || level % 2) Refuse("undefined Level");
    if (!ProfileLevelExists(profile, level)) Refuse("undefined profile@level combination");
    // An anchorSpacing of 1 makes every picture an anchor; anything larger puts B pictures between
    // them.
    if (profile == 5 && ctx.anchorSpacing != 1) Refuse("Simple Profile does not allow B pictures");
    if (profile != 1 && ctx.chromaFormat != 1) Refuse("chroma format must be 4:2:0 in specified Profile");
    if (profile == 1 && ctx.chromaFormat == 3) Refuse("chroma format must be 4:2:0 or 4:2:2 in High Profile");
    // Only Main and Simple get here, as 2, 3, 6 and 7 were refused above. High alone may repeat
    // fields at these rates.
    if (profile >= 4) {
        if ((ctx.frameRateCode <= 2 && ctx.repeatFirstField) ||
            (ctx.frameRateCode <= 6 && ctx.progressiveSequence && ctx.repeatFirstField))
            Refuse("repeat_first_first must be zero");
    }
    if (profile != 1 && ctx.intraDcPrecision == 3) Refuse("11 bit DC precision only allowed in High Profile");
    // Larger codes are lower levels, so this covers Main and Low. Rate code 5 is 30 frames a
    // second; the faster rates need High-1440 or High.
    if (ctx.frameRateCode > 5 && level >= 8) Refuse("Picture rate greater than permitted in specified Level");
    // The pointer cannot be null here, because the tests above leave only 4, 6, 8 and 10, and each
    // has a row in kLevels.
    const LevelLimits& limits = *LimitsOfLevel(level);
    if (ctx.fCodeFwd[0] > limits.maxHorizontalFCode)
        Refuse("forward horizontal f_code greater than permitted in specified Level");
    if (ctx.fCodeFwd[1] > limits.maxVerticalFCode)
        Refuse("forward vertical f_code greater than permitted in specified Level");
    if (ctx.fCodeBwd[0] > limits.maxHorizontalFCode)
        Refuse("backward horizontal f_code greater than permitted in specified Level");
    if (ctx.fCodeBwd[1] > limits.maxVerticalFCode)
        Refuse("backward vertical f_code greater than permitted in specified Level");
    char message[256];
    if (ctx.horizontalSize > limits.maxWidth) {
        std::snprintf(message, sizeof message, "Horizontal size %d is greater than permitted (%d) in specified Level",
                      int(ctx.horizontalSize), int(limits.maxWidth));
        Refuse(message);
    }
    if (ctx.verticalSize > limits.maxHeight) {
        std::snprintf(message, sizeof message, "Vertical size %d is greater than permitted (%d) in specified Level",
                      int(ctx.verticalSize), int(limits.maxHeight));
        Refuse(message);
    }
    // Uses the picture size itself, not the padded one: 1920 * 1080 * 30 = 62208000 fits High's
    // 62668800. The product is formed in double, so it cannot wrap.
    if (double(ctx.horizontalSize) * ctx.verticalSize * ctx.frameRate > limits.maxSamplesPerSecond)
        Refuse("Sample rate is greater than permitted in specified Level");
    if (ctx.avgBitRate > limits.maxBitRateMbit * 1000000) Refuse("Bit rate is greater than permitted in specified Level");
    if (ctx.vbvBufferSize > limits.maxVbvBufferSize) Refuse("VBV_buffer_size exceeds High Level limit");
}

}  // namespace M2X
