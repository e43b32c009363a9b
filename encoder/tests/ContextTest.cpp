// The engine context: the settings copy, the engine state record, the
// process-wide context and its buffers.

#include <gtest/gtest.h>

#include <cstring>

#include "encoder/Exceptions.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/tests/EngineFixture.h"

namespace {

using EncoderTest::EngineTest;

// Starts from the EncoderSettings defaults and sets only what the cases vary. The maximum rate has
// a floor of 9000000, so it never falls below the average: the default 5000000 gives a maximum of
// 9000000, while 25000000 gives 25000000.
M2V::EncoderSettings Settings(uint32_t width, uint32_t height, uint32_t rateIndex, uint32_t bitRate = 5000000) {
    M2V::EncoderSettings s;
    s.width = width;
    s.height = height;
    s.frameRateIndex = rateIndex;
    s.avgBitRate = bitRate;
    s.maxBitRate = std::max<uint32_t>(bitRate, 9000000);
    return s;
}

// One row of the level table; the name goes into the failure trace, because all rows share the
// same four expectations.
struct LevelCase {
    const char* name;
    M2V::EncoderSettings settings;
    uint32_t level, vbvBufferSize;
};

class SettingsCopyTest : public EngineTest {};

TEST_F(SettingsCopyTest, LevelAndVbvBufferFollowSizeRateModeAndStreamType) {
    // Takes the settings by value, changes the copy and returns it, so a row can alter one field
    // inside the initializer list.
    auto with = [](M2V::EncoderSettings s, auto change) {
        change(s);
        return s;
    };
    // Rows are meant to be read in pairs. 720x576 at 25 is 10368000 luminance samples a second and
    // stays at level 8; at 29.97 it is about 12.4 million and moves to 6. 1440x1080 goes from
    // level 6 to 4 once the rate control mode is 3.
    const LevelCase cases[] = {
        {"1920x1080 29.97 25M", Settings(1920, 1080, 4, 25000000), 4, 597},
        {"1440x1080 29.97", Settings(1440, 1080, 4, 25000000), 6, 448},
        {"1280x720 59.94", Settings(1280, 720, 7), 6, 448},
        {"720x576 25", Settings(720, 576, 3), 8, 112},
        {"720x576 29.97", Settings(720, 576, 4), 6, 448},
        {"NTSC format forces Main", with(Settings(1920, 1080, 4), [](auto& s) { s.videoFormat = 2; }), 8, 112},
        {"two-pass 1440", with(Settings(1440, 1080, 4), [](auto& s) { s.rateCtlMode = 3; }), 4, 597},
        {"JVC HDV elementary", with(Settings(1280, 720, 7), [](auto& s) { s.streamType = 5; }), 6, 224},
        {"JVC HDV transport", with(Settings(1280, 720, 7), [](auto& s) { s.streamType = 6; }), 6, 224},
        {"mode 4 at 5 Mbit/s", with(Settings(720, 480, 4), [](auto& s) { s.rateCtlMode = 4; }), 8, 112},
        {"mode 4 at 1 Mbit/s", with(Settings(720, 480, 4, 1000000), [](auto& s) { s.rateCtlMode = 4; }), 8, 44},
    };
    // All rows go through the same context, so each copySettings call must overwrite what the row
    // before it left behind.
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        M2X::copySettings(ctx(), c.settings);
        EXPECT_EQ(ctx().profile, 4u);
        EXPECT_EQ(ctx().level, c.level);
        EXPECT_EQ(ctx().vbvBufferSize, c.vbvBufferSize);
        // The buffer size counts units of 16384 bits: 112 stands for 112 * 16384 = 1835008 bits.
        EXPECT_EQ(ctx().vbvBufferBits, c.vbvBufferSize * 16384);
    }
    // A width of 2048 is refused with an exception, not clamped to a size that fits.
    EXPECT_THROW(M2X::copySettings(ctx(), Settings(2048, 1080, 4)), M2V::Exception);
}

TEST_F(SettingsCopyTest, MPEG1PelAspectAndConstrainedParameters) {
    struct Case {
        uint32_t width, height, rateIndex, aspect, bitRate;
        uint32_t aspectCode, constrained;
        bool warns;
    };
    // The aspect code depends on the picture size as well as the requested aspect: aspect 2 gives
    // 12 at 352x240 but 8 at 352x288. The constrained flag needs a small picture and a low rate:
    // 352x240 is 22 x 15 = 330 macroblocks and keeps it, 720x480 is 45 x 30 = 1350 and loses it at
    // the same bit rate.
    const Case cases[] = {
        {352, 240, 4, 2, 1150000, 12, 1, false},
        {352, 240, 5, 3, 1150000, 6, 1, false},     // 30 < 31
        {352, 288, 3, 2, 1150000, 8, 1, false},
        {352, 288, 3, 3, 1150000, 3, 1, false},
        {352, 240, 4, 2, 1900000, 12, 0, false},    // above 1856000 bit/s
        {720, 480, 4, 2, 1150000, 12, 0, false},
        {640, 360, 4, 2, 1150000, 2, 0, true},
        {352, 240, 4, 1, 1150000, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " aspect " << c.aspect);
        // Drops the log of earlier rows; otherwise the 640x360 warning would still be there when
        // the last row expects none.
        client.lines.clear();
        M2V::EncoderSettings s = Settings(c.width, c.height, c.rateIndex, c.bitRate);
        s.aspectRatio = c.aspect;
        // Stream type 0 selects MPEG-1. The expectations from qScaleMode to progressiveSequence
        // then hold for every row, whatever its size or rate.
        s.streamType = 0;
        M2X::copySettings(ctx(), s);
        EXPECT_EQ(ctx().isMPEG1, 1u);
        EXPECT_EQ(ctx().aspectRatioCode, c.aspectCode);
        EXPECT_EQ(ctx().constrainedParametersFlag, c.constrained);
        EXPECT_EQ(ctx().qScaleMode, 1u);
        EXPECT_EQ(ctx().scanMode, 2u);
        EXPECT_EQ(ctx().meSearchBigE, 0);
        EXPECT_EQ(ctx().progressiveSequence, 1u);
        const auto warnings = client.textsAt(1);
        EXPECT_EQ(!warnings.empty(), c.warns);
        if (c.warns) { EXPECT_EQ(warnings[0], "Warning: can't determine MPEG-1 pel aspect ratio\n"); }
    }
}

TEST_F(SettingsCopyTest, SequenceValuesGeometryAndRates) {
    M2V::EncoderSettings s = Settings(1440, 1080, 4, 25000000);
    s.maxBitRate = 30000000;
    s.videoFormat = 2;
    s.bitRateAccuracy = 0.1;
    s.features = 0x10002;
    s.filterA = 7;
    s.filterB = 9;
    s.rateCtlMode = 3;  // header rate is the maximum outside modes 1, 4 and 5
    M2X::copySettings(ctx(), s);
    // A reference, not a copy, so the checks after the second copySettings call read the new
    // values through the same name.
    const M2X::EncoderContext& c = ctx();
    // The header counts the rate in units of 400 bit/s: 30000000 / 400 = 75000. The second half
    // expects 25000000 / 400 = 62500, because mode 5 takes the average instead.
    EXPECT_EQ(c.bitRateValue, 75000u);
    EXPECT_EQ(c.frameRateCode, 4u);
    EXPECT_NEAR(c.frameRate, 29.97003, 1e-5);
    EXPECT_DOUBLE_EQ(c.displayRate, c.frameRate);
    // The setting is a fraction and the context keeps the factor, 1 + 0.1.
    EXPECT_DOUBLE_EQ(c.accuracy, 1.1);
    EXPECT_EQ(c.mbWidth, 90u);
    EXPECT_EQ(c.mbHeight, 68u);  // interlaced: 2 * ceil(1080 / 32)
    EXPECT_EQ(c.mbHeight2, 68u);
    // 68 macroblock rows of 16 lines make 1088, and the 4:2:0 chroma height is half of that, 544.
    // The chroma stride is twice the chroma width.
    EXPECT_EQ(c.paddedHeight, 1088u);
    EXPECT_EQ(c.chromaWidth, 720u);
    EXPECT_EQ(c.chromaHeight, 544u);
    EXPECT_EQ(c.chromaStride, 1440u);
    EXPECT_EQ(c.rowBytes, 2880u);
    EXPECT_EQ(c.videoFormatCode, 2u);
    EXPECT_EQ(c.colourDescription, 1u);
    EXPECT_EQ(c.colourPrimaries, 6u);
    EXPECT_EQ(c.feature2, 2u);
    EXPECT_EQ(c.filterA, 7);
    EXPECT_EQ(c.gopRetryAllowed, 1);
    EXPECT_EQ(c.searchFwd[0], 63);
    EXPECT_EQ(c.searchBwd[1], 31);
    EXPECT_EQ(c.pictureBitCeiling, 1310720);
    // A last entry of 33 differs from the flat 16 of MPEG-2's default non-intra matrix, so that
    // matrix has to be sent in the stream, as loadNonIntraMatrix below confirms.
    EXPECT_EQ(c.nonIntraMatrix[63], 33);
    EXPECT_EQ(c.intraMatrix[0], 8);
    // The map turns a wanted quantiser into an index and the table turns the index back into a
    // step. 7 is a step itself; 13 lies halfway between the steps 12 and 14.
    EXPECT_EQ(c.nonLinearMquantTable[c.mapNonLinearMquant[7]], 7);
    EXPECT_EQ(c.nonLinearMquantTable[c.mapNonLinearMquant[13]], 12);  // nearest step, ties to the lower
    EXPECT_EQ(c.loadNonIntraMatrix, 1u);
    EXPECT_EQ(c.loadIntraMatrix, 0u);

    s.videoFormat = 5;
    s.frameRateIndex = 0;
    s.progressive = 1;
    s.rateCtlMode = 5;
    s.inputHalfWidthFlag = 1;
    M2X::copySettings(ctx(), s);
    EXPECT_EQ(c.frameRateCode, 4u);  // unspecified, not PAL
    // Both roundings give 68 at 1080 lines. They part at 720 lines, where the interlaced one gives
    // 46 and the progressive one 45.
    EXPECT_EQ(c.mbHeight, 68u);      // progressive: ceil(1080 / 16)
    EXPECT_EQ(c.bitRateValue, 62500u);
    EXPECT_EQ(c.rowBytes, 1440u);
    EXPECT_EQ(c.vbrMode, 1u);
    EXPECT_EQ(c.gopRetryAllowed, 0);
    EXPECT_EQ(c.colourDescription, 0u);
    EXPECT_EQ(c.videoFormatCode, 5u);
}

TEST_F(SettingsCopyTest, PulldownModesAndPictureFlags) {
    struct Case {
        uint32_t rateIndex, from, progressive, mode;
    };
    // Mode 1 turns 24 into 30 frames, mode 2 turns 24 into 60 and mode 3 doubles 30 to 60. Source
    // and target must belong to the same rate family: in the last row 24 does not fit 29.97, so
    // the mode stays 0.
    const Case cases[] = {
        {4, 1, 0, 1}, {5, 2, 0, 1}, {4, 1, 1, 0},  // 3:2 only into interlaced
        {7, 1, 1, 2}, {8, 2, 1, 2}, {7, 1, 0, 0},  // 24 to 60 only progressive
        {7, 4, 1, 3}, {8, 5, 1, 3}, {4, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.rateIndex << " from " << c.from);
        M2V::EncoderSettings s = Settings(1280, 720, c.rateIndex);
        s.pulldownFrom = c.from;
        s.progressive = c.progressive;
        M2X::copySettings(ctx(), s);
        EXPECT_EQ(ctx().pulldownMode, c.mode);
        // The display rate follows the source rate even in the rows where no pulldown mode is
        // chosen.
        EXPECT_DOUBLE_EQ(ctx().displayRate, M2X::FrameRateOfCode(c.from));
    }
    // 3:2 into interlaced: repeat_first_field alternates with the frame number.
    M2V::EncoderSettings s = Settings(720, 480, 4);
    s.pulldownFrom = 1;
    M2X::copySettings(ctx(), s);
    // Flags 0, 1, 0, 1 show 2, 3, 2 and 3 fields: ten fields, or five frames, out of four coded
    // ones.
    for (uint32_t frame = 0; frame < 4; ++frame) {
        M2X::pulldownPictureFlags(ctx(), frame);
        EXPECT_EQ(ctx().repeatFirstField, frame & 1);
        EXPECT_EQ(ctx().progressiveFrame, 1u);
    }
    // The phase shifts the pattern: frame 0 now gets the flag that frame 1 had without it.
    s.pulldownPhase = 2;
    M2X::copySettings(ctx(), s);
    M2X::pulldownPictureFlags(ctx(), 0);
    EXPECT_EQ(ctx().repeatFirstField, 1u);
    // 24 to 60 progressive: top_field_first alternates, every frame repeats.
    s = Settings(1280, 720, 7);
    s.pulldownFrom = 1;
    s.progressive = 1;
    M2X::copySettings(ctx(), s);
    // In a progressive sequence a repeated frame is shown three times with top_field_first set and
    // twice without. Alternating the two averages 2.5 showings, which takes 24 to 60.
    M2X::pulldownPictureFlags(ctx(), 3);
    EXPECT_EQ(ctx().topFieldFirst, 1u);
    EXPECT_EQ(ctx().repeatFirstField, 1u);
}

// Fills the context, saves it, checks some raw offsets, then loads the record into a second
// context and saves that one. Neighbouring fields get different values so that two swapped fields
// would show.
TEST_F(EngineTest, StateRecordRoundTripsEveryFieldAtItsOffset) {
    M2X::EncoderContext& c = ctx();
    c.codedFrames = 1234;
    c.complexityI = 1.5e6, c.complexityP = 2.5e5, c.complexityB = 1.25e5;
    c.reactionParameter = 333667, c.avgActivity = 412.5;
    for (int i = 0; i < 4; ++i) c.olderAnchorStats[i] = 10 + i, c.anchorStats[i] = 20 + i, c.prevStats[i] = 30 + i;
    c.olderAnchorActivity = 1, c.anchorActivity = 2, c.prevActivity = 3;
    c.lastComplexity = 4, c.lastIComplexity = 5, c.preIComplexity = 6, c.anchorComplexity = 7;
    c.olderAnchorComplexity = 8;
    c.prevPictureType = 3, c.fadeCount = -2, c.prevFadeCount = 5, c.fadeLength = 9;
    c.olderAnchorLevel = 1.5f, c.anchorLevel = 2.5f, c.bLevel = 3.5f, c.levelSlope = -0.5f;
    c.pelStatistic = 7.25f, c.olderAnchorPel = 8.5f, c.anchorPel = 9.5f, c.bPel = 10.5f;
    c.olderAnchorRef = 11, c.anchorRef = -12, c.olderAnchorFade = 13, c.anchorFade = 14;

    alignas(16) uint8_t record[M2X::kStateRecordBytes];
    M2X::getEncoderState(c, record);
    uint32_t frames;
    double complexityP;
    float bPel;
    int32_t anchorRef;
    // The record is packed: complexityP starts at byte 12, which is not a multiple of 8, so fields
    // are copied out with memcpy instead of being read through a cast pointer.
    std::memcpy(&frames, record + 0, 4);
    std::memcpy(&complexityP, record + 12, 8);
    std::memcpy(&bPel, record + 204, 4);
    std::memcpy(&anchorRef, record + 212, 4);
    EXPECT_EQ(frames, 1234u);
    EXPECT_EQ(complexityP, 2.5e5);
    EXPECT_EQ(bPel, 10.5f);
    EXPECT_EQ(anchorRef, -12);
    uint32_t anchorStats1;
    std::memcpy(&anchorStats1, record + 68, 4);
    EXPECT_EQ(anchorStats1, 21u);  // anchorStats from 64

    // A new context holds none of the values above, so whatever the second record contains must
    // have come through setEncoderState.
    auto fresh = std::make_unique<M2X::EncoderContext>();
    M2X::setEncoderState(*fresh, record);
    uint8_t again[M2X::kStateRecordBytes];
    M2X::getEncoderState(*fresh, again);
    EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
    EXPECT_EQ(fresh->anchorFade, 14);
    EXPECT_EQ(fresh->avgActivity, 412.5);

    // Written as try and catch because the message is checked too; FAIL ends the test if nothing
    // is thrown.
    try {
        M2X::setEncoderState(c, nullptr);
        FAIL();
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "M2X::setEncoderState: pRec is null");
    }
    try {
        M2X::getEncoderState(c, nullptr);
        FAIL();
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "M2X::getEncoderState: pRec is null");
    }
}

TEST_F(EngineTest, OneContextAtATimeAndAlignedBuffers) {
    EXPECT_EQ(M2X::glob, &ctx());
    try {
        M2X::createGlob();
        FAIL();
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "createGlob: glob != 0");
    }
    // The settings come first, since the buffer sizes checked below belong to a 720x480 picture.
    M2X::copySettings(ctx(), Settings(720, 480, 4));
    M2X::allocOutputBuffer(ctx(), 4096);
    EXPECT_EQ(ctx().outBufferSize, 4096u);
    EXPECT_EQ(ctx().out.outStart, ctx().outBuffer.get());
    M2X::allocRefFrames(ctx());
    // Luminance: 784 = 720 + 64 and 544 = 480 + 64. Chrominance: 720 is the stride, twice the
    // width of 360, and 248 is 240 rows plus 8.
    EXPECT_EQ(ctx().refSizeY, size_t(784) * 544 + 32);
    EXPECT_EQ(ctx().refSizeC, size_t(720) * 248 + 32);
    for (const uint8_t* plane : {ctx().newRefY, ctx().oldRefY, ctx().newRefC, ctx().oldRefC})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 16, 0u);
    // The plane starts 32 * 720 + 2080 = 25120 bytes into its allocation, plus at most 16 for
    // alignment. From the highest start, 25136, the span checked last ends at 25136 + 399328 =
    // 424464, within the 426528 bytes allocated.
    EXPECT_GE(ctx().newRefY, ctx().newRefAllocY.get() + 32 * 720 + 2080);
    EXPECT_LE(ctx().newRefY, ctx().newRefAllocY.get() + 32 * 720 + 2080 + 16);
    // The last row's margin stays inside the allocation.
    EXPECT_LE(ctx().newRefY + (720 + 64) * (480 + 32) - 2080, ctx().newRefAllocY.get() + ctx().refSizeY);

    // Moves the context out of the fixture, which holds none until the last line gives it a new
    // one. createGlob throws while glob is set, so the old context has to be destroyed before
    // that.
    std::unique_ptr<M2X::EncoderContext> slot = std::move(context);
    M2X::destroyGlob(slot);
    EXPECT_EQ(M2X::glob, nullptr);
    context = M2X::createGlob();  // a new one once the first is gone
}

}  // namespace
