/*
 * Runs the transform and reconstruction jobs on one or two hand-made macroblocks and checks what
 * they write to the coefficient, info and picture buffers. The transform jobs are run with the rd
 * flag off and on, because it selects where some of the coding choices are taken from. Buffers are
 * laid out at 384 values per macroblock, six blocks of 64, and the args structures only point at
 * them, so the vectors must outlive each call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestTables.h"
#include "encoder/transform/TransformJobs.h"

namespace {

TEST(TransformJobs, UncodedMacroblocksKeepTheirCoefficientSlot) {
    const EncoderTest::Tables t;
    // The coefficients start at 1234, a value the flat input cannot produce, so a write to a slot
    // that should be left alone is noticed.
    std::vector<int16_t> errors(2 * 384, 10), coefficients(2 * 384, 1234);
    std::vector<M2V::MacroblockDecision> decisions(2);
    std::vector<M2V::MacroblockCodingInfo> info(2);
    std::vector<M2V::ActivityRecord> activity(2);
    // Only the first macroblock carries the pattern flag; the second is predicted without a coded
    // residual. The initialisers are positional, so reordering the fields of MacroblockDecision
    // would silently change what this test feeds in.
    decisions[0] = {{1, 2, 3}, M2V::kMbForward | M2V::kMbPattern, 2, 1, 500, 1, 2, {}};
    decisions[1] = {{4, 5, 6}, M2V::kMbForward, 2, 0, 600, 1, 2, {}};
    for (const uint8_t rd : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int{rd});
        M2V::TransformJobArgs args{1, 2, 0, 1, rd, nullptr, nullptr, errors.data(), decisions.data(),
                                   coefficients.data(), info.data(), &t.dct, activity.data()};
        M2V::RunPredictedTransformJob(args);
        // The transform is scaled so that the DC is 8 times the mean: 8 * 10 = 80.
        EXPECT_EQ(coefficients[0], 80);  // flat 10 in every block
        EXPECT_EQ(coefficients[1], 0);
        EXPECT_EQ(info[0].fieldDct, 1);
        // The decision's quantiser offset is passed on only with rd set; otherwise it comes out as
        // 0.
        EXPECT_EQ(info[0].quantOffset, rd ? 2 : 0);
        EXPECT_EQ(info[0].vectors[2], 3);
        EXPECT_EQ(info[1].fieldDct, 0);  // not transformed at all
        EXPECT_EQ(info[1].coded, 0);
        EXPECT_EQ(info[1].activity, 600u);
        // Slots are addressed by macroblock number rather than packed, so the second macroblock's
        // range, 384 to 767, must keep its old contents at both ends.
        EXPECT_EQ(coefficients[384], 1234);
        EXPECT_EQ(coefficients[2 * 384 - 1], 1234);
    }
}

TEST(TransformJobs, IntraDctTypeComesFromIntakeOrDecision) {
    const EncoderTest::Tables t;
    // One macroblock, 16 luminance lines alternating 0 and 200.
    std::vector<uint8_t> luma(256), chroma(128, 128);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) luma[16 * y + x] = (y & 1) ? 200 : 0;
    std::vector<int16_t> coefficients(384);
    M2V::MacroblockCodingInfo info{};
    // The intake record asks for field DCT and the decision for frame DCT. The disagreement is
    // deliberate: fieldDct in the result then shows which of the two the job obeyed.
    M2V::ActivityRecord activity{300, 0, 0, 1, {}};
    M2V::MacroblockDecision decision{};
    decision.dctType = 0;
    decision.quantOffset = 2;
    for (const uint8_t rd : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int{rd});
        M2V::TransformJobArgs args{1, 1, 0, 1, rd, luma.data(), chroma.data(), nullptr, &decision,
                                   coefficients.data(), &info, &t.dct, &activity};
        M2V::RunIntraTransformJob(args);
        EXPECT_EQ(info.macroblockType, 1);
        EXPECT_EQ(info.fieldDct, rd ? 0 : 1);
        EXPECT_EQ(info.quantOffset, rd ? 2 : 0);
        EXPECT_EQ(info.activity, 300u);
        // Field blocks are flat: top field -128 (DC -1024), bottom 72 (DC 576).
        if (!rd) {
            // With rd set the blocks are frame blocks mixing both line values, averaging (-128 +
            // 72) / 2 = -28, so these DC values hold only for the field case. Index 128 is the
            // start of block 2, the left block of the bottom field.
            EXPECT_EQ(coefficients[0], -1024);
            EXPECT_EQ(coefficients[128], 576);
        }
    }
}

TEST(ReconJobs, UncodedMacroblockReproducesItsPrediction) {
    const EncoderTest::Tables t;
    std::vector<uint8_t> prediction(384);
    // The product wraps at 256, but neighbouring samples still differ, so a shifted or transposed
    // copy is caught.
    for (int i = 0; i < 384; ++i) prediction[i] = static_cast<uint8_t>(i * 3);
    std::vector<int16_t> levels(384);
    M2V::ReconRecord record{0, 0, 0, 0, 8, {}};
    std::vector<uint8_t> luma(256), chroma(128);
    M2V::ReconJobArgs args{0, 1, 1, 0, 1, 2, levels.data(), prediction.data(), &record, &t.idct, luma.data(),
                           chroma.data()};
    M2V::RunPredictedReconJob(args);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], prediction[i]);
    // The prediction keeps eight Cb samples and then eight Cr samples per chrominance line, while
    // the picture interleaves them. Sample 1 of the output is therefore the first Cr,
    // prediction[264] = 792 mod 256 = 24.
    EXPECT_EQ(chroma[0], prediction[256]);
    EXPECT_EQ(chroma[1], prediction[264]);
}

}  // namespace
