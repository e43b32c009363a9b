/*
 * Checks the job that turns a raster picture into strips 16 bytes wide, optionally smoothing the
 * luminance and measuring each macroblock, and the job that shrinks luminance strips to quarter
 * size. Picture owns the source, the strips, the activity records and the result; a test writes
 * source samples, calls run() and reads the strips back through the accessors. Every run writes
 * into the same buffers, so a test that compares two runs copies the first one's output before
 * starting the second. Expected values are worked out in the tests from the source samples, or
 * come from another run. The decimation test uses plain buffers and calls its job directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "encoder/intake/PictureIntake.h"

namespace {

// A packed 4:2:2 picture and the strips the intake job fills.
struct Picture {
    // Columns divide exactly, so widths must be multiples of 16, while rows round up. strip is the
    // height of a strip in lines: 32x24 gives 2 columns, 2 rows and strips of 32 lines, the last 8
    // of them without source.
    int width, height, columns, rows, strip;
    std::vector<uint8_t> frame, luma, chroma;
    std::vector<M2V::ActivityRecord> activity;
    M2V::FilterJobResult result{};

    // Members initialise in declaration order, which the later sizes rely on: strip needs rows,
    // luma needs strip, and chroma takes its size from luma. The 0xEE fill makes any sample the
    // job fails to write stand out.
    Picture(int w, int h)
        : width(w), height(h), columns(w / 16), rows((h + 15) / 16), strip(16 * rows),
          frame(static_cast<size_t>(w) * 2 * h), luma(static_cast<size_t>(columns) * 16 * strip, 0xEE),
          chroma(luma.size() / 2, 0xEE), activity(static_cast<size_t>(columns) * rows) {}

    // Luminance sits in the odd bytes of the packed lines, chrominance in the even ones.
    uint8_t& Y(int x, int y) { return frame[(static_cast<size_t>(y) * width + x) * 2 + 1]; }
    // The two components alternate, so one chrominance pair spans two pixels. At width 32, C(3, 1,
    // 1) is byte (32 + 6) * 2 + 2 = 78.
    uint8_t& C(int x, int y, int component) {  // x in chrominance samples
        return frame[(static_cast<size_t>(y) * width + 2 * x) * 2 + 2 * component];
    }
    // Strips lie one after another, each 16 * strip bytes. With strips of 32 lines, sample (20, 3)
    // is at 1 * 512 + 48 + 4 = 564.
    uint8_t StripY(int x, int y) const { return luma[static_cast<size_t>(x / 16) * 16 * strip + 16 * y + x % 16]; }
    // A chrominance strip has half the lines, each holding 8 interleaved pairs, so it is again 16
    // bytes wide.
    uint8_t StripC(int x, int y, int component) const {
        return chroma[static_cast<size_t>(x / 8) * 16 * (strip / 2) + 16 * y + 2 * (x % 8) + component];
    }
    // a and b are the filter strengths. A negative rowCount means all rows, and the source pitch
    // is one byte a pixel for planar input, two for packed.
    void run(int a, int b, bool frameOnly = false, bool planar = false, int firstRow = 0, int rowCount = -1) {
        M2V::FilterJobArgs args{planar, frameOnly, 0, rows, height, columns, firstRow,
                                rowCount < 0 ? rows : rowCount, planar ? width : width * 2,
                                strip, a, b, frame.data(), luma.data(), chroma.data(), &result, activity.data()};
        M2V::RunFilterJob(args);
    }
};

TEST(Intake, UnfilteredPicturePassesThrough) {
    Picture p(32, 24);  // two macroblock rows, the last with 8 lines
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) p.frame[(static_cast<size_t>(y) * 32 + x) * 2 + 1] = static_cast<uint8_t>(x * 7 + y * 3);
    for (size_t i = 0; i < p.frame.size(); i += 2) p.frame[i] = static_cast<uint8_t>(i * 13 / 7);
    p.run(0, 0);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(p.StripY(x, y), p.Y(x, y)) << x << "," << y;
    // Going from 4:2:2 to 4:2:0 averages each pair of lines and rounds halves up: 10 and 13 give
    // 24 >> 1 = 12.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(p.StripC(x, y, c), (p.C(x, 2 * y, c) + p.C(x, 2 * y + 1, c) + 1) >> 1);
    // The short row's missing lines are zero, not left over.
    for (int y = 24; y < 32; ++y) EXPECT_EQ(p.StripY(5, y), 0);
    for (int y = 12; y < 16; ++y) EXPECT_EQ(p.StripC(5, y, 1), 0);
}

TEST(Intake, CrossFilterAndItsBorders) {
    Picture p(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) p.Y(x, y) = static_cast<uint8_t>((x * 5 + y * 11) % 200);
    p.run(32, 0);  // full strength: the mean of the four neighbours
    // A neighbour outside the picture is replaced by the centre sample. The weights total 4 * 32 =
    // 128, so the shift by 7 restores the scale and 64 rounds.
    auto neighbours = [&](int x, int y) {
        const int c = p.Y(x, y);
        const int l = x > 0 ? p.Y(x - 1, y) : c, r = x < 31 ? p.Y(x + 1, y) : c;
        const int u = y > 0 ? p.Y(x, y - 1) : c, d = y < 31 ? p.Y(x, y + 1) : c;
        return (32 * (l + r + u + d) + 64) >> 7;
    };
    // The corners exercise the replacement; (15, 16) and (16, 15) need neighbours from the other
    // side of a strip edge and a macroblock row edge.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{31, 31}, std::pair{15, 16}, std::pair{16, 15}, std::pair{31, 0}})
        EXPECT_EQ(p.StripY(x, y), neighbours(x, y)) << x << "," << y;
    // At strength 8 the centre weighs 4 * (32 - 8) = 96 and each neighbour 8, again 128 in all.
    p.run(8, 0);
    const int c = p.Y(10, 10);
    const int sum = p.Y(9, 10) + p.Y(11, 10) + p.Y(10, 9) + p.Y(10, 11);
    EXPECT_EQ(p.StripY(10, 10), (4 * 24 * c + 8 * sum + 64) >> 7);
}

// The engine filters a band one macroblock row a job: the rows, run alone
// and in any order, must fill the strips and statistics as the band does,
// and their results must add up to the band's.
TEST(Intake, RowsRunAloneAddUpToTheBand) {
    for (const auto& [a, b, frameOnly] : {std::tuple{0, 0, false}, std::tuple{20, 6, false}, std::tuple{32, 0, true}}) {
        SCOPED_TRACE(testing::Message() << "filter " << a << "/" << b << (frameOnly ? ", frame DCT only" : ""));
        Picture p(48, 72);  // five rows, the last with 8 lines
        for (size_t i = 0; i < p.frame.size(); ++i) p.frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        p.run(a, b, frameOnly);
        const std::vector<uint8_t> luma = p.luma, chroma = p.chroma;
        const std::vector<M2V::ActivityRecord> activity = p.activity;
        const M2V::FilterJobResult band = p.result;
        // The strips are spoiled again so that the band's samples cannot stand in for lines the
        // single-row runs leave out.
        std::fill(p.luma.begin(), p.luma.end(), uint8_t{0xEE});
        std::fill(p.chroma.begin(), p.chroma.end(), uint8_t{0xEE});
        M2V::FilterJobResult sum{};
        for (int r = p.rows; r-- > 0;) {
            p.run(a, b, frameOnly, false, r, 1);
            // The totals can match only if each run sets result afresh instead of adding to what
            // the last one left.
            for (int l = 0; l < 4; ++l) sum.accumulators[l] += p.result.accumulators[l];
            sum.activityTotal += p.result.activityTotal;
            sum.meanDeviationTotal += p.result.meanDeviationTotal;
        }
        EXPECT_TRUE(p.luma == luma);
        EXPECT_TRUE(p.chroma == chroma);
        EXPECT_EQ(std::memcmp(p.activity.data(), activity.data(), activity.size() * sizeof activity[0]), 0);
        EXPECT_EQ(std::memcmp(&sum, &band, sizeof sum), 0);
    }
}

TEST(Intake, StatisticsOfFlatAndInterlacedPictures) {
    Picture flat(32, 16);
    std::fill(flat.frame.begin(), flat.frame.end(), uint8_t{77});
    flat.run(0, 0);
    for (const M2V::ActivityRecord& r : flat.activity) {
        // A flat macroblock has activity 64, not zero, so two of them total 128. The accumulator
        // below is that 64 times the sample value 77, for both macroblocks: 9856.
        EXPECT_EQ(r.activity, 64u);
        EXPECT_EQ(r.peakVariance, 0u);
        EXPECT_EQ(r.meanDeviation, 0u);
        EXPECT_EQ(r.dctType, 0);
    }
    EXPECT_EQ(flat.result.activityTotal, 128u);
    EXPECT_EQ(flat.result.accumulators[2], 2u * 64u * 77u);

    for (const bool frameOnly : {false, true}) {
        Picture combed(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) combed.Y(x, y) = (y & 1) ? 255 : 0;
        combed.run(0, 0, frameOnly);
        // Alternating lines of 0 and 255 make each field flat, so field DCT is picked unless the
        // caller allows frame DCT only.
        EXPECT_EQ(combed.activity[0].dctType, frameOnly ? 0 : 1);
        EXPECT_EQ(combed.activity[0].meanDeviation, 256u * 127u + 128u);  // mean 127: |0-127| and |255-127|
    }
}

TEST(Intake, PlanarShortRowIsZeroed) {
    // 16x24 planar 4:2:0: the second macroblock row holds 8 lines.
    Picture p(16, 24);
    // 384 luminance bytes and two chrominance planes of 8x12 make 576. Each plane is addressed
    // from the picture size, so the buffer is swapped before run() takes its pointer.
    std::vector<uint8_t> planar(16 * 24 + 2 * 8 * 12, 50);
    p.frame = planar;
    p.run(0, 0, false, true);
    EXPECT_EQ(p.StripY(3, 23), 50);
    EXPECT_EQ(p.StripY(3, 24), 0);
    EXPECT_EQ(p.StripC(3, 11, 0), 50);
    EXPECT_EQ(p.StripC(3, 12, 1), 0);
}

TEST(Decimation, QuarterPlanesAndTheirPadding) {
    // 1440 wide: 360 samples in lines of 368 bytes, the last 8 zero.
    EXPECT_EQ(M2V::DecimatedStride(1440), 368);
    EXPECT_EQ((1080 + 15) / 16, 68);
    const int width = 1440, strip = 16;
    // A single macroblock row of ones, where each 4x4 group sums to 16 and so averages to 1.
    std::vector<uint8_t> luma(static_cast<size_t>(width) * strip, 1);
    // One 4x4 group summing to 31 (frame plane, line 1, sample 2).
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) luma[16 * (4 + j) + 8 + i] = (i == 0 && j == 0) ? 16 : 1;
    std::vector<uint8_t> framePlane(4 * 368, 0xEE), fieldPlane(4 * 368, 0xEE);
    M2V::DecimationArgs args{luma.data(), framePlane.data(), fieldPlane.data(), strip, width, 0, 1};
    M2V::DecimateLuma(args);
    for (int line = 0; line < 4; ++line) {
        for (int i = 0; i < 360; ++i) {
            ASSERT_EQ(framePlane[368 * line + i], 1) << line << " " << i;
            ASSERT_EQ(fieldPlane[368 * line + i], 1);
        }
        // The 0xEE fill shows that the job itself must write the padding zeros.
        for (int i = 360; i < 368; ++i) {
            ASSERT_EQ(framePlane[368 * line + i], 0);
            ASSERT_EQ(fieldPlane[368 * line + i], 0);
        }
    }
    // Field plane: lines 0 and 2 from the top field, 1 and 3 from the bottom.
    std::vector<uint8_t> combed(static_cast<size_t>(16) * strip);
    for (int y = 0; y < 16; ++y) std::memset(&combed[16 * y], (y & 1) ? 200 : 40, 16);
    std::vector<uint8_t> f(16 * 4), g(16 * 4);
    M2V::DecimationArgs small{combed.data(), f.data(), g.data(), strip, 16, 0, 1};
    M2V::DecimateLuma(small);
    EXPECT_EQ(g[0], 40);
    EXPECT_EQ(g[16], 200);
    EXPECT_EQ(g[32], 40);
    EXPECT_EQ(g[48], 200);
    // The frame plane mixes both fields: (2 * 40 + 2 * 200) / 4 = 120.
    EXPECT_EQ(f[0], 120);
}

}  // namespace
