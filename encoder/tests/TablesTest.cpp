/*
 * Pins chosen entries of the encoder's constant tables to literal values and checks the
 * variable-length code lists and scan orders they rest on. The EncoderTables tests each build a
 * fresh set from the default matrices through Tables, so no state passes between them. The
 * VlcTables tests skip that step and read the code lists and scan offsets directly. CodeSets turns
 * the bit strings into numeric codes, adds the sign, end-of-block and escape codes, and hands the
 * result to the prefix check.
 */
#include <gtest/gtest.h>

#include "TestTables.h"

#include <string>
#include <vector>

#include "encoder/quant/Quantisers.h"
#include "encoder/tables/EncoderTables.h"
#include "encoder/tables/VlcTables.h"

namespace {

using EncoderTest::Tables;

// The expected pairs fit one pattern: the first value is 16384 / q rounded plus 16, the second 3q
// / 4 rounded. For q = 113 that is 145 + 16 = 161 and 84.75, so 85. A change to either rounding
// shows up here first.
TEST(EncoderTables, QuantiserAndReciprocalEntries) {
    const Tables t;
    struct Case { int q; uint16_t r, o; };
    for (const Case c : {Case{1, 16400, 1}, Case{2, 8208, 2}, Case{113, 161, 85}}) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(t.coding.quant[c.q][0], c.r);
        EXPECT_EQ(t.coding.quant[c.q][1], c.o);
    }
    // 32768 / 113 is 289.98, so the entry is truncated; rounding to nearest would give 290.
    EXPECT_EQ(t.coding.q15Reciprocal[113], 289);
    // Default intra matrix, first column in coefficient order, and its reciprocals.
    const uint16_t firstColumn[8] = {8, 16, 19, 22, 22, 26, 26, 27};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.coding.intraWeights[i], firstColumn[i]);
    // The intra reciprocals equal 65536 / weight truncated, plus 1: weight 8 gives 8192 + 1, and
    // weight 19 gives 3449 + 1 = 3450. The non-intra entry below is 32768 / 16 = 2048 with nothing
    // added, so the two tables are not interchangeable.
    EXPECT_EQ(t.coding.intraReciprocals[0], 8193);
    EXPECT_EQ(t.coding.intraReciprocals[1], 4097);
    EXPECT_EQ(t.coding.intraReciprocals[2], 3450);
    EXPECT_EQ(t.coding.intraReciprocals[3], 2979);
    EXPECT_EQ(t.coding.nonIntraReciprocals[0], 2048);
    // Both blocks carry the intra weights, and they must agree: levels quantised with one set and
    // dequantised with another would make the reconstruction drift from the source.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t.idct.intraWeights[i], t.coding.intraWeights[i]);

    const M2V::ScaleReciprocal* still = M2V::StillScaleTable();
    // Index 0 holds 0 because a scale of 0 has no reciprocal. The other entries follow the pattern
    // of the quantiser pairs: 16384 / 3 rounded plus 16 is 5477, and 3 * 62 / 4 = 46.5 rounds up
    // to 47.
    EXPECT_EQ(still[0].reciprocal, 0);
    EXPECT_EQ(still[3].reciprocal, 5477);
    EXPECT_EQ(still[3].rounding, 2);
    EXPECT_EQ(still[62].reciprocal, 280);
    EXPECT_EQ(still[62].rounding, 47);
}

TEST(EncoderTables, PrescaleMatrixIsSymmetricWithRepeatedRows) {
    const Tables t;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            // Symmetry lets the same table serve row-major and column-major coefficients, since
            // swapping the two indices changes nothing.
            EXPECT_EQ(t.dct.prescale[8 * a + b], t.dct.prescale[8 * b + a]);
            EXPECT_EQ(t.idct.prescale[8 * a + b], t.dct.prescale[8 * a + b]);
        }
    // Row 4 starts at element 32 and must equal row 0, as frequencies 0 and 4 share one scale
    // factor.
    for (int b = 0; b < 8; ++b) EXPECT_EQ(t.dct.prescale[32 + b], t.dct.prescale[b]);
    // Element 9 is row 1, column 1. The value fits 2 cos²(pi / 16) with 14 fractional bits:
    // 1.92388 * 16384 = 31521.
    EXPECT_EQ(t.dct.prescale[9], 31521);
    EXPECT_EQ(t.idct.blockOffsets[3], 72);
    EXPECT_EQ(t.idct.layoutA[3], 160);
    EXPECT_EQ(t.coding.shiftTableA[8 * 3 + 6], 4);
    EXPECT_EQ(t.coding.shiftTableB[8 * 9 + 7], 16);
}

TEST(EncoderTables, SearchParameters) {
    const Tables t;
    // The four values are compared in the order the entry stores them, so swapping two columns of
    // the table fails even if the numbers themselves are right.
    struct Case { int i; uint16_t v[4]; };
    for (const Case& c : {Case{0, {2560, 26, 448, 2}}, Case{3, {2709, 29, 473, 3}},
                          Case{56, {5335, 95, 910, 11}}}) {
        SCOPED_TRACE(c.i);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.search.entries[c.i][k], c.v[k]);
    }
}

TEST(EncoderTables, CodeTableEntries) {
    const Tables t;
    // The table is indexed by level - 1 first and run second. Codes include a sign bit of 0, so
    // run 0, level 1 is the bits 11 followed by 0: code 6, length 3. Leading zeros live only in
    // the length, which is why run 1, level 1 has the same code 6 with length 4. Pairs without a
    // code of their own expect length 0.
    struct Case { int run, level; uint8_t code, length; };
    for (const Case c : {Case{0, 1, 6, 3}, Case{1, 1, 6, 4}, Case{0, 2, 8, 5}, Case{31, 1, 0x36, 17},
                         Case{1, 19, 0, 0}, Case{2, 6, 0, 0}, Case{31, 40, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.run << "/" << c.level);
        EXPECT_EQ(t.coding.dctCoefficients[c.level - 1][c.run].code, c.code);
        EXPECT_EQ(t.coding.dctCoefficients[c.level - 1][c.run].length, c.length);
    }
    EXPECT_EQ(t.coding.macroblockType[1][10].code, 1);
    EXPECT_EQ(t.coding.macroblockType[1][10].length, 1);
    // Same code value as the entry above but one bit longer: the bits are 01 here and 1 there. A
    // length of 0, as checked next, marks a combination that has no code in that picture type.
    EXPECT_EQ(t.coding.macroblockType[0][17].code, 1);
    EXPECT_EQ(t.coding.macroblockType[0][17].length, 2);
    EXPECT_EQ(t.coding.macroblockType[0][2].length, 0);
    // The index is the increment minus 1, so 32 is the largest increment codable without an
    // escape, 33.
    EXPECT_EQ(t.coding.addressIncrement[32].length, 11);
    EXPECT_EQ(t.coding.dcSizeChrominance[11].length, 10);
    // A scale of 112 maps to code 31, as on the non-linear scale; halving it would give 56, which
    // does not fit the 5-bit field.
    EXPECT_EQ(t.coding.scaleToCode[112], 31);
}

// Every code set the coders use must be prefix-free and, where the standard's
// table is complete, fill the code space exactly.
struct CodeSet {
    const char* name;
    std::vector<M2V::VlcCode> codes;
    // When true the Kraft sum must be exactly 1, otherwise it may only not exceed 1.
    bool complete;
};

// Gathers each set as a decoder would meet it at one point of the stream. Codes from different
// sets may coincide, because the decoder knows which table applies before it reads.
std::vector<CodeSet> CodeSets() {
    auto fromIndexed = [](auto span) {
        std::vector<M2V::VlcCode> v;
        for (const auto& e : span) v.push_back(M2V::ParseVlcBits(e.bits));
        return v;
    };
    // Run/level strings are listed without their sign bit, so each one yields two codes: 11
    // becomes 110 and 111. End of block and escape carry no sign and are added as they stand,
    // since they share the code space with the coefficients.
    auto fromRunLevel = [](auto span, const char* eob) {
        std::vector<M2V::VlcCode> v;
        for (const auto& e : span) {
            M2V::VlcCode c = M2V::ParseVlcBits(e.bits);
            c.code = static_cast<uint16_t>(c.code << 1);
            ++c.length;
            v.push_back(c);
            ++c.code;
            v.push_back(c);
        }
        v.push_back(M2V::ParseVlcBits(eob));
        v.push_back(M2V::ParseVlcBits("0000 01"));
        return v;
    };
    std::vector<M2V::VlcCode> types[3] = {fromIndexed(M2V::MacroblockTypeCodesI()),
                                          fromIndexed(M2V::MacroblockTypeCodesP()),
                                          fromIndexed(M2V::MacroblockTypeCodesB())};
    std::vector<M2V::VlcCode> increments = fromIndexed(M2V::AddressIncrementCodes());
    increments.push_back(M2V::ParseVlcBits("0000 0001 000"));  // escape
    return {
        {"coefficients, first table", fromRunLevel(M2V::DctCoefficientCodesTableZero(), "10"), false},
        {"coefficients, intra table", fromRunLevel(M2V::DctCoefficientCodesTableOne(), "0110"), false},
        {"dc luminance", fromIndexed(M2V::DcSizeLuminanceCodes()), true},
        {"dc chrominance", fromIndexed(M2V::DcSizeChrominanceCodes()), true},
        {"address increment", increments, false},
        {"coded block pattern", fromIndexed(M2V::CodedBlockPatternCodes()), false},
        {"macroblock type I", types[0], false},
        {"macroblock type P", types[1], false},
        {"macroblock type B", types[2], false},
    };
}

TEST(VlcTables, CodeSetsArePrefixFree) {
    for (const CodeSet& set : CodeSets()) {
        SCOPED_TRACE(set.name);
        double kraft = 0;
        for (size_t i = 0; i < set.codes.size(); ++i) {
            const M2V::VlcCode a = set.codes[i];
            // Powers of two add up exactly in a double at these lengths, so the comparison with 1
            // below is not blurred by rounding.
            kraft += 1.0 / (1u << a.length);
            for (size_t j = 0; j < set.codes.size(); ++j) {
                const M2V::VlcCode b = set.codes[j];
                // Pairs of equal length are kept, so a duplicated code is reported too; only a
                // longer code is skipped, as it cannot be a prefix of a shorter one.
                if (i == j || a.length > b.length) continue;
                // Cuts b down to the length of a and compares. With a = 10 and b = 110, 6 >> 1 is
                // 3, which differs from 2, so b does not begin with a.
                EXPECT_NE(b.code >> (b.length - a.length), a.code) << "code " << i << " prefixes " << j;
            }
        }
        if (set.complete) EXPECT_DOUBLE_EQ(kraft, 1.0);
        else EXPECT_LE(kraft, 1.0);
    }
    // Counts the listed run/level pairs only; with both signs, end of block and escape, each
    // coefficient set checked above has 2 * 111 + 2 = 224 codes.
    EXPECT_EQ(M2V::DctCoefficientCodesTableZero().size(), 111u);
    EXPECT_EQ(M2V::DctCoefficientCodesTableOne().size(), 111u);
}

TEST(VlcTables, ScansVisitEveryCoefficientInTheStandardOrder) {
    // The zigzag in raster order as the standard prints it.
    const int zigzagRaster[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    uint64_t seenZigzag = 0, seenAlternate = 0;
    for (int k = 0; k < 64; ++k) {
        // ScanElement gives a position in the coefficient layout, which is column-major, so it is
        // converted to raster order before the comparison.
        EXPECT_EQ(M2V::RasterOfElement(M2V::ScanElement(M2V::kZigzagScanOffsets, k)), zigzagRaster[k]) << k;
        seenZigzag |= uint64_t{1} << M2V::ScanElement(M2V::kZigzagScanOffsets, k);
        seenAlternate |= uint64_t{1} << M2V::ScanElement(M2V::kAlternateScanOffsets, k);
    }
    // 64 steps can set all 64 bits only if no element repeats, so a full mask proves a
    // permutation. For the alternate scan this is the sole check; its order is not compared.
    EXPECT_EQ(seenZigzag, ~uint64_t{0});
    EXPECT_EQ(seenAlternate, ~uint64_t{0});
}

}  // namespace
