// The run's parameter checks: every refusal message, every repair warning.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "encoder/Exceptions.h"
#include "encoder/context/ParameterChecks.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/tests/EngineFixture.h"

namespace {

using Ctx = M2X::EncoderContext;

// Each test starts from a valid context, breaks one or more fields, runs one check and compares
// the text that comes out. Prepare() fills the context through copySettings and empties the log,
// so what a test finds there was written by the check it calls. Outcome() turns a refusal into a
// string, which lets refused and accepted runs go through the same comparison, while the log kept
// by client shows warnings from checks that repair a field instead of refusing it.
class ParameterChecksTest : public EncoderTest::EngineTest {
protected:
    // Only size, frame rate index and stream type are set here; every other field keeps the
    // default of EncoderSettings, and the expected messages depend on those defaults. Stream type
    // 0 gives the MPEG-1 context used by the repair test. The log is cleared last, so lines
    // written during the copy are dropped too.
    void Prepare(uint32_t width = 720, uint32_t height = 480, uint32_t streamType = 2) {
        M2V::EncoderSettings s;
        s.width = width;
        s.height = height;
        s.frameRateIndex = 4;
        s.streamType = streamType;
        M2X::copySettings(ctx(), s);
        client.lines.clear();
    }
    // Only M2V::Exception counts as a refusal. An exception of another type leaves this function
    // and fails the test, so it cannot pass for a message. The text is copied into the returned
    // string before the exception object is destroyed.
    std::string Outcome(const std::function<void(Ctx&)>& check) {
        try {
            check(ctx());
        } catch (const M2V::Exception& e) {
            return e.what();
        }
        return "(accepted)";
    }
};

// The change runs after Prepare(), so a row states only what differs from the valid context. The
// message is both the expected text and the trace shown on failure.
struct Refusal {
    const char* message;
    std::function<void(Ctx&)> change;
};

TEST_F(ParameterChecksTest, RangeRefusals) {
    // Values are picked to break the named rule without meeting an earlier one. 0 and 16384 lie
    // just outside 1 to 16383, and 8192 is inside that range but is 2 x 4096. The MPEG-1 width
    // 4098 is even and no multiple of 4096, so only the MPEG-1 limit is left to refuse it. Height
    // 482 is even but 4 x 120 + 2, which reaches the multiple-of-4 rule; the 4:2:2 row uses 481 to
    // reach the field-picture evenness rule without the 4:2:0 one.
    const Refusal cases[] = {
        {"horizontal_size must be between 1 and 16383", [](Ctx& c) { c.horizontalSize = 0; }},
        {"horizontal_size must be between 1 and 16383", [](Ctx& c) { c.horizontalSize = 16384; }},
        {"horizontal_size must be less than 4096 MPEG-1", [](Ctx& c) { c.isMPEG1 = 1, c.horizontalSize = 4098; }},
        {"horizontal_size must not be a multiple of 4096", [](Ctx& c) { c.horizontalSize = 8192; }},
        {"horizontal_size must be a even (4:2:0 / 4:2:2)", [](Ctx& c) { c.horizontalSize = 721; }},
        {"vertical_size must be between 1 and 16383", [](Ctx& c) { c.verticalSize = 0; }},
        {"vertical_size must be less than 4096 MPEG-1", [](Ctx& c) { c.isMPEG1 = 1, c.verticalSize = 4100; }},
        {"vertical_size must not be a multiple of 4096", [](Ctx& c) { c.verticalSize = 4096; }},
        {"vertical_size must be a even (4:2:0)", [](Ctx& c) { c.verticalSize = 481; }},
        {"vertical_size must be a even (field pictures)",
         [](Ctx& c) { c.chromaFormat = 2, c.fieldPictures = 1, c.verticalSize = 481; }},
        {"vertical_size must be a multiple of 4 (4:2:0 field pictures)",
         [](Ctx& c) { c.fieldPictures = 1, c.verticalSize = 482; }},
        {"aspect_ratio_information must be between 1 and 14", [](Ctx& c) { c.isMPEG1 = 1, c.aspectRatioCode = 15; }},
        {"aspect_ratio_information must be 1, 2, 3 or 4", [](Ctx& c) { c.aspectRatioCode = 0; }},
        {"frame_rate code must be between 1 and 8", [](Ctx& c) { c.frameRateCode = 9; }},
        {"bit_rate must be positive", [](Ctx& c) { c.avgBitRate = 0; }},
        {"bit_rate must be less than 429 Gbit/s", [](Ctx& c) { c.avgBitRate = 429496729600.0; }},
        {"bit rate mist be less than 104Mbit/s (MPEG-1)", [](Ctx& c) { c.isMPEG1 = 1, c.avgBitRate = 104857600; }},
        {"VBV_buffer_size must be in range 1..(2^18-1)", [](Ctx& c) { c.vbvBufferSize = 0; }},
        {"VBV_buffer_size must be in range 1..(2^18-1)", [](Ctx& c) { c.vbvBufferSize = 262144; }},
        {"chroma_format must be in range 1...3", [](Ctx& c) { c.chromaFormat = 4; }},
        {"video_format must be in range 0...4", [](Ctx& c) { c.videoFormatCode = 6; }},
        {"color_primaries must be in range 1...2 or 4...7", [](Ctx& c) { c.colourPrimaries = 3; }},
        {"color_primaries must be in range 1...2 or 4...7", [](Ctx& c) { c.colourPrimaries = 8; }},
        {"transfer_characteristics must be in range 1...2 or 4...7", [](Ctx& c) { c.transferCharacteristics = 0; }},
        {"matrix_coefficients must be in range 1...2 or 4...7", [](Ctx& c) { c.matrixCoefficients = 3; }},
        {"display_horizontal_size must be in range 0...16383", [](Ctx& c) { c.displayHorizontalSize = 16384; }},
        {"display_vertical_size must be in range 0...16383", [](Ctx& c) { c.displayVerticalSize = 16384; }},
        {"intra_dc_precision must be in range 0...3", [](Ctx& c) { c.intraDcPrecision = 4; }},
        {"f_code must be between 1 and 9", [](Ctx& c) { c.fCodeFwd[1] = 10; }},
        {"f_code must be less than 8 MPEG1", [](Ctx& c) { c.isMPEG1 = 1, c.fCodeFwd[0] = 8; }},
        {"search window must be positive", [](Ctx& c) { c.searchFwd[1] = 0; }},
        {"f_code must be between 1 and 9", [](Ctx& c) { c.fCodeBwd[0] = 0; }},
        {"search window must be positive", [](Ctx& c) { c.searchBwd[0] = -1; }},
    };
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.message);
        // The context is refilled for each row. Without this a change such as isMPEG1 = 1 would
        // carry over, and later rows would be refused for the wrong reason.
        Prepare();
        r.change(ctx());
        EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkRanges(c); }), r.message);
    }
    Prepare();
    ctx().videoFormatCode = 5;  // unspecified passes although the message names 0 to 4
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkRanges(c); }), "(accepted)");
}

TEST_F(ParameterChecksTest, ProfileAndLevelRefusals) {
    // Many rows would break several limits at once, so the expected message also fixes the order
    // of the checks. Setting frameRate to 31 while frameRateCode stays as it was gets past the
    // picture rate limit and reaches the sample rate: 720 x 480 x 31 is 10,713,600 samples a
    // second, against 10,368,000 at 30.
    const Refusal cases[] = {
        {"profile must be between 0 and 15", [](Ctx& c) { c.profile = 16; }},
        {"level must be between 0 and 15", [](Ctx& c) { c.level = 16; }},
        {"undefined Profile", [](Ctx& c) { c.profile = 0; }},
        {"undefined Profile", [](Ctx& c) { c.profile = 7; }},
        {"This encoder currently generates no scalable bitstreams", [](Ctx& c) { c.profile = 2; }},
        {"undefined Level", [](Ctx& c) { c.level = 9; }},
        {"undefined Level", [](Ctx& c) { c.level = 12; }},
        {"undefined profile@level combination", [](Ctx& c) { c.profile = 5, c.level = 4; }},
        {"Simple Profile does not allow B pictures", [](Ctx& c) { c.profile = 5; }},
        {"chroma format must be 4:2:0 in specified Profile", [](Ctx& c) { c.chromaFormat = 2; }},
        {"chroma format must be 4:2:0 or 4:2:2 in High Profile", [](Ctx& c) { c.profile = 1, c.chromaFormat = 3; }},
        {"repeat_first_first must be zero", [](Ctx& c) { c.frameRateCode = 2, c.repeatFirstField = 1; }},
        {"repeat_first_first must be zero",
         [](Ctx& c) { c.frameRateCode = 4, c.progressiveSequence = 1, c.repeatFirstField = 1; }},
        {"11 bit DC precision only allowed in High Profile", [](Ctx& c) { c.intraDcPrecision = 3; }},
        {"Picture rate greater than permitted in specified Level", [](Ctx& c) { c.frameRateCode = 6; }},
        {"forward horizontal f_code greater than permitted in specified Level", [](Ctx& c) { c.fCodeFwd[0] = 9; }},
        {"forward vertical f_code greater than permitted in specified Level", [](Ctx& c) { c.fCodeFwd[1] = 6; }},
        {"backward horizontal f_code greater than permitted in specified Level", [](Ctx& c) { c.fCodeBwd[0] = 9; }},
        {"backward vertical f_code greater than permitted in specified Level", [](Ctx& c) { c.fCodeBwd[1] = 6; }},
        {"Horizontal size 1920 is greater than permitted (720) in specified Level",
         [](Ctx& c) { c.horizontalSize = 1920; }},
        {"Vertical size 1080 is greater than permitted (576) in specified Level", [](Ctx& c) { c.verticalSize = 1080; }},
        {"Sample rate is greater than permitted in specified Level", [](Ctx& c) { c.frameRate = 31; }},
        {"Bit rate is greater than permitted in specified Level", [](Ctx& c) { c.avgBitRate = 15000001; }},
        {"VBV_buffer_size exceeds High Level limit", [](Ctx& c) { c.vbvBufferSize = 113; }},
    };
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.message);
        Prepare();
        // The level was already chosen when Prepare() copied a 720x480 picture, and the change
        // does not choose it again. That is why a width of 1920 is refused against 720 here, while
        // Prepare(1920, 1080) below passes.
        r.change(ctx());
        EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkProfileLevel(c); }), r.message);
    }
    Prepare();
    // Profile 8 is treated differently from 0 and 7, which the table expects to be refused: it is
    // accepted with exactly one warning, and the conformance checks are skipped.
    ctx().profile = 8;
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkProfileLevel(c); }), "(accepted)");
    EXPECT_EQ(client.textsAt(1), std::vector<std::string>{
                                     "Warning: profile uses a reserved value, conformance checks skipped\n"});

    // The largest pictures of each level still pass.
    Prepare(1440, 1080);
    // Prepare() passes no level, so this value comes out of copySettings. The code falls as the
    // picture grows: 6 for 1440x1080, 4 for 1920x1080.
    EXPECT_EQ(ctx().level, 6u);
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkProfileLevel(c); }), "(accepted)");
    Prepare(1920, 1080);
    EXPECT_EQ(ctx().level, 4u);
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::checkProfileLevel(c); }), "(accepted)");
}

TEST_F(ParameterChecksTest, FrameSizesAndPassModes) {
    struct Size {
        uint32_t width, height;
        bool supported;
    };
    // Sizes are matched as pairs, not against an upper bound. 704x480 is refused although 720x480
    // passes, and 1280x1080 is refused although its width and its height each occur in an accepted
    // size.
    for (const Size s : {Size{704, 480, false}, Size{720, 480, true}, Size{1280, 720, true}, Size{1440, 1080, true},
                         Size{1920, 1080, true}, Size{352, 240, true}, Size{320, 240, true}, Size{320, 288, false},
                         Size{720, 576, true}, Size{1280, 1080, false}}) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        Prepare(s.width, s.height);
        EXPECT_EQ(Outcome([](Ctx& c) { M2X::fixParameters(c); }),
                  s.supported ? "(accepted)" : "Unsupported frame dimensions");
    }
    Prepare();
    // The log is checked before the call as well, so the empty log afterwards says something about
    // fixParameters alone. Looking at lines rather than textsAt(1) covers messages of every level.
    EXPECT_TRUE(client.lines.empty());
    M2X::fixParameters(ctx());
    EXPECT_TRUE(client.lines.empty()) << "default MPEG-2 settings repair nothing";

    Prepare();
    // In a single pass, modes 3 and 0 are refused, not repaired.
    ctx().rateCtlMode = 3;
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::fixParameters(c); }),
              "whichPass == kSinglePass but rateCtlMode == kRateCtlTwoPassVBR");
    Prepare();
    ctx().rateCtlMode = 0;
    EXPECT_EQ(Outcome([](Ctx& c) { M2X::fixParameters(c); }),
              "whichPass == kSinglePass but rateCtlMode 0 needs a first-pass plan");
    // With either of the two passes selected, the mode is repaired to 3 instead of being refused.
    // The single warning also shows that the mode left by Prepare() was a different one.
    for (uint32_t pass : {1u, 2u}) {
        Prepare();
        ctx().whichPass = pass;
        M2X::fixParameters(ctx());
        EXPECT_EQ(ctx().rateCtlMode, 3);
        EXPECT_EQ(client.textsAt(1), std::vector<std::string>{"Warning: setting rateCtlMode to kRateCtlTwoPassVBR\n"});
    }
}

TEST_F(ParameterChecksTest, RepairsAndTheirWarnings) {
    // MPEG-1 with everything that must be repaired.
    Prepare(352, 240, 0);
    // This reference is used through the whole test. It relies on the later Prepare() calls
    // refilling the same context object.
    Ctx& c = ctx();
    c.constrainedParametersFlag = 1;
    // The flag warning comes once for each f_code over the limit, not once for the flag. Forward 5
    // and 6 give two, backward 5 and 3 give one. Each unequal pair then takes its horizontal
    // value, so 6 and 3 both become 5.
    c.fCodeFwd[0] = 5, c.fCodeFwd[1] = 6;
    c.fCodeBwd[0] = 5, c.fCodeBwd[1] = 3;
    c.fCode[0][0] = 2, c.fCode[0][1] = 1;
    c.meSearchBigE = 2;
    c.progressiveSequence = 0;
    c.chromaFormat = 2;
    c.intraDcPrecision = 1;
    c.qScaleMode = 2;
    c.scanMode = 1;
    c.intraVlcFormatByType[1] = 1;
    c.framePredFrameDctByType[0] = 0;
    c.framePredFrameDctByType[2] = 0;
    M2X::fixParameters(c);
    const std::vector<std::string> expected = {
        "Warning: setting constrained_parameters_flag=0\n",  // forward horizontal
        "Warning: setting constrained_parameters_flag=0\n",  // forward vertical
        "Warning: setting same Fcode in x,y dimensions MPEG1\n",
        "Warning: setting constrained_parameters_flag=0\n",  // backward horizontal
        "Warning: setting same Fcode in x,y dimensions MPEG1\n",  // backward pair
        "Warning: setting same Fcode in x,y dimensions MPEG1\n",  // forward picture pair
        "Warning: setting no Field ME for MPEG1\n",
        "Warning: setting progressive_seq = 1 MPEG1\n",
        "Warning: setting chroma_format = 4:2:0 MPEG1\n",
        "Warning: setting intra_dc_precision = 0 MPEG1\n",
        "Warning: setting always linear quant MPEG1\n",
        "Warning: setting always zigzag scan MPEG1 \n",
        "Warning: setting intra VLC table 0 for MPEG1 \n",
        "Warning: setting frame prediction always true for MPEG1 \n",
        "Warning: setting frame prediction always true for MPEG1 \n",
    };
    // The comparison is exact and ordered, so adding, dropping or moving a repair in fixParameters
    // means changing this list as well.
    EXPECT_EQ(client.textsAt(1), expected);
    // No expected warning mentions the buffer size or progressiveFrame, so their values have to be
    // checked directly.
    EXPECT_EQ(c.vbvBufferSize, 20u);
    EXPECT_EQ(c.constrainedParametersFlag, 0u);
    EXPECT_EQ(c.fCodeFwd[1], 5u);
    EXPECT_EQ(c.fCodeBwd[1], 5u);
    EXPECT_EQ(c.progressiveFrame, 1u);

    Prepare(352, 240, 0);
    c.constrainedParametersFlag = 1;
    // Here only the backward vertical f_code is over the limit, a case the first part leaves out
    // with its 3. Its text differs by the MPEG1 suffix. Only the first warning is compared,
    // because the unequal pair 4 and 5 needs a repair of its own.
    c.fCodeBwd[1] = 5;
    c.fCodeBwd[0] = 4;
    M2X::fixParameters(c);
    EXPECT_EQ(client.textsAt(1).front(), "Warning: setting constrained_parameters_flag=0 MPEG1\n");

    // MPEG-2 picture-flag repairs.
    Prepare();
    c.constrainedParametersFlag = 1;
    // The progressive sequence decides the other flags: progressive_frame is raised to match it,
    // then field_pictures and top_field_first are cleared.
    c.progressiveSequence = 1;
    c.progressiveFrame = 0;
    c.fieldPictures = 1;
    c.topFieldFirst = 1;
    M2X::fixParameters(c);
    EXPECT_EQ(client.textsAt(1), (std::vector<std::string>{
                                     "Warning: unconstrained parms for MPEG2 \n",
                                     "Warning: setting progressive_frame = 1\n",
                                     "Warning: setting field_pictures = 0\n",
                                     "Warning: setting top_field_first = 0\n",
                                 }));
    Prepare();
    c.repeatFirstField = 1;
    // In this case progressive_frame is not raised. The repeat flag gives way instead, and that is
    // the only warning.
    c.progressiveFrame = 0;
    M2X::fixParameters(c);
    EXPECT_EQ(client.textsAt(1), std::vector<std::string>{"Warning: setting repeat_first_field = 0\n"});
}

}  // namespace
