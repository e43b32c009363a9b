/*
 * Checks motion compensation, residuals, SAD and activity against plain per-sample arithmetic. A
 * synthetic picture is stored in strips 16 bytes wide, and the same object answers by coordinate,
 * so expected values come from the very samples the routines read through raw pointers. A
 * predicted macroblock takes 384 bytes: 256 of luma, then eight 16-byte lines with eight Cb
 * samples followed by eight Cr. The reference alternates Cb and Cr bytes instead, so the
 * chrominance checks have to map between the two layouts. The activity test does without the
 * picture and fills its own flat lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encoder/predict/Prediction.h"

namespace {

// A 64x48 reference picture (4 strips, 3 macroblock rows) in the strip layout.
class Reference {
public:
    // The stride counts lines per strip, not bytes per line. Equal to the height, it leaves no gap
    // between one strip and the next.
    static constexpr int kWidth = 64, kHeight = 48, kStride = kHeight;

    Reference() : luma_(kWidth * kHeight), chroma_(kWidth * kHeight / 2) {
        // The x * y term makes the step between neighbours depend on the position, 37 + y across
        // and 101 + x down (modulo 256), so a read shifted by a column or line does not differ by
        // a constant.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                luma_[Offset(x, y, kStride)] = static_cast<uint8_t>((x * 37 + y * 101 + x * y) & 255);
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth; ++x)  // interleaved Cb, Cr bytes
                chroma_[Offset(x, y, kStride / 2)] = static_cast<uint8_t>((x * 53 + y * 29) & 255);
    }
    static size_t Offset(int byteColumn, int line, int stride) {
        return static_cast<size_t>(byteColumn >> 4) * 16 * stride + 16 * line + (byteColumn & 15);
    }
    int Y(int x, int y) const { return luma_[Offset(x, y, kStride)]; }
    int Cb(int x, int y) const { return chroma_[Offset(2 * x, y, kStride / 2)]; }
    int Cr(int x, int y) const { return chroma_[Offset(2 * x + 1, y, kStride / 2)]; }
    M2V::PredictionSource source() const { return {luma_.data(), chroma_.data()}; }
    const uint8_t* luma() const { return luma_.data(); }

private:
    std::vector<uint8_t> luma_, chroma_;
};

TEST(Prediction, HalfSampleCasesAndStripStraddles) {
    const Reference ref;
    struct Case {
        const char* name;
        int x, y, dx, dy;
    };
    const Case cases[] = {
        {"zero vector", 16, 16, 0, 0},
        {"horizontal half", 16, 16, 1, 0},
        {"vertical half", 16, 16, 0, 1},
        {"both halves, up and left", 16, 16, -1, -1},
        {"15 into a strip", 16, 16, 30, 0},    // one sample from strip 1, fifteen from strip 2
        {"15 into a strip, half", 0, 16, 29, 3},
        {"whole samples left", 32, 0, -20, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t out[256];
        M2V::PredictLuma(c.x, c.y, c.dx, c.dy, ref.luma(), out, 0, 0, 0, Reference::kStride);
        // Vectors are in half samples. The arithmetic shift rounds down, so -1 becomes whole step
        // -1 plus a half: from 16 that is 15.5, between samples 15 and 16.
        const int xi = c.x + (c.dx >> 1), yi = c.y + (c.dy >> 1), fx = c.dx & 1, fy = c.dy & 1;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                const int a = ref.Y(xi + i, yi + j), b = ref.Y(xi + i + fx, yi + j);
                const int cc = ref.Y(xi + i, yi + j + fy), d = ref.Y(xi + i + fx, yi + j + fy);
                // One formula serves all four cases because unused neighbours repeat a: with no
                // halves it gives (4a + 2) >> 2 = a, with one half (2a + 2b + 2) >> 2 = (a + b +
                // 1) >> 1.
                const int expected = (a + b + cc + d + 2) >> 2;
                ASSERT_EQ(out[16 * j + i], expected) << "line " << j << " sample " << i;
            }
    }
}

TEST(Prediction, TwoFieldCallsMakeTheFrameMacroblock) {
    const Reference ref;
    alignas(16) uint8_t frame[384], field[384];
    // The fill value shows which lines the first field call leaves alone; that check must run
    // before the second call writes them.
    std::memset(field, 0xEE, sizeof field);
    M2V::PredictLuma(16, 16, 4, 0, ref.luma(), field, 0, 0, 1, Reference::kStride);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(field[32 * j + 16], 0xEE) << "odd lines untouched";
    // Moving both pointers down one 16-byte line selects the odd lines of the reference and of the
    // output.
    M2V::PredictLuma(16, 16, 4, 0, ref.luma() + 16, field + 16, 0, 0, 1, Reference::kStride);
    M2V::PredictLuma(16, 16, 4, 0, ref.luma(), frame, 0, 0, 0, Reference::kStride);
    EXPECT_EQ(0, std::memcmp(frame, field, 256));
    // A vertical field half sample averages lines of the same field.
    M2V::PredictLuma(16, 16, 0, 2, ref.luma(), field, 0, 0, 1, Reference::kStride);
    EXPECT_EQ(field[0], (ref.Y(16, 16) + ref.Y(16, 18) + 1) >> 1);
}

TEST(Prediction, ChrominanceVectors) {
    const Reference ref;
    struct Case {
        int dx;
        double position;  // chrominance offset in samples
    };
    // The luma vector is halved towards zero and the result is again in half samples: -3 becomes
    // -1, or -0.5 samples, while 1 and -1 both become 0.
    for (const Case c : {Case{-3, -0.5}, Case{3, 0.5}, Case{1, 0}, Case{-1, 0}, Case{4, 1}, Case{-4, -1}}) {
        SCOPED_TRACE(c.dx);
        alignas(16) uint8_t out[384];
        M2V::PredictMacroblock(16, 16, c.dx, 0, ref.source(), out, 0, 0, 0, Reference::kStride);
        // A cast alone would turn -0.5 into 0; floor gives -1, so the pair averaged for i = 0 is
        // samples 7 and 8.
        const int whole = static_cast<int>(std::floor(c.position));
        const bool half = c.position != whole;
        for (int i = 0; i < 8; ++i) {
            const int x = 8 + whole + i;
            const int cb = half ? (ref.Cb(x, 8) + ref.Cb(x + 1, 8) + 1) >> 1 : ref.Cb(x, 8);
            const int cr = half ? (ref.Cr(x, 8) + ref.Cr(x + 1, 8) + 1) >> 1 : ref.Cr(x, 8);
            EXPECT_EQ(out[256 + i], cb) << i;
            EXPECT_EQ(out[256 + 8 + i], cr) << i;
        }
    }
}

TEST(Prediction, ResidualsAndSad) {
    const Reference ref;
    alignas(16) uint8_t source[384];
    M2V::PredictMacroblock(16, 16, 0, 0, ref.source(), source, 0, 0, 0, Reference::kStride);
    // Source chrominance interleaved as in the strips.
    alignas(16) uint8_t sourceChroma[128];
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            sourceChroma[16 * line + 2 * i] = source[256 + 16 * line + i];
            sourceChroma[16 * line + 2 * i + 1] = source[256 + 16 * line + 8 + i];
        }
    alignas(16) int16_t blocks[384];
    // A nonzero start proves that the call writes the peak even when all residuals are zero.
    uint16_t peak = 99;
    M2V::MacroblockResidual(source, sourceChroma, source, blocks, &peak);
    for (const int16_t v : blocks) ASSERT_EQ(v, 0);
    EXPECT_EQ(peak, 0);
    EXPECT_EQ(M2V::Sad256(source, source), 0u);

    alignas(16) uint8_t prediction[384];
    std::memcpy(prediction, source, sizeof prediction);
    // The two altered samples are 165 and 152 in this pattern, so neither change wraps around in
    // eight bits.
    prediction[16 * 9 + 12] = static_cast<uint8_t>(source[16 * 9 + 12] - 7);
    prediction[256 + 16 * 3 + 8 + 2] = static_cast<uint8_t>(source[256 + 16 * 3 + 8 + 2] + 9);
    M2V::MacroblockResidual(source, sourceChroma, prediction, blocks, &peak);
    EXPECT_EQ(blocks[64 * 3 + 8 * 1 + 4], 7);  // line 9, column 12: block 3, row 1, column 4
    EXPECT_EQ(blocks[320 + 8 * 3 + 2], -9);    // Cr line 3, sample 2
    // The peak is the largest magnitude over luma and chrominance, hence 9 from Cr, whereas the
    // SAD covers luma alone and sees 7.
    EXPECT_EQ(peak, 9);
    EXPECT_EQ(M2V::Sad256(source, prediction), 7u);
    M2V::ClearLumaPrediction(prediction);
    EXPECT_EQ(prediction[255], 0);
}

TEST(Activity, FlatFieldsAndFrameOnly) {
    struct Case {
        const char* name;
        uint8_t top, bottom;
        bool frameOnly;
        uint32_t activity;
        uint8_t dctType;
    };
    const Case cases[] = {
        {"flat", 90, 90, false, 64, 0},
        {"fields 0 and 255", 0, 255, false, 64, 1},
        {"fields 0 and 255, frame only", 0, 255, true, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(16) uint8_t luma[256];
        for (int line = 0; line < 16; ++line) std::memset(luma + 16 * line, (line & 1) ? c.bottom : c.top, 16);
        // Starting at 1 shows that the call adds to the sum. It adds a quarter of the luma total:
        // for fields 0 and 255, 128 * 255 / 4 = 8160.
        uint32_t sums[4] = {1, 0, 0, 0};
        M2V::ActivityRecord record{};
        EXPECT_EQ(M2V::MacroblockActivity(luma, sums, record, 16, c.frameOnly), c.activity);
        EXPECT_EQ(record.activity, c.activity);
        EXPECT_EQ(record.dctType, c.dctType);
        EXPECT_EQ(record.peakVariance, 0u);  // the smaller of the largest frame and field variance
        EXPECT_EQ(sums[0], 1u + 32u * (c.top + c.bottom));
    }
}

}  // namespace
