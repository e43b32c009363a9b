/*
 * Compares the bits produced by the pipeline and still-picture coefficient coders with codes
 * written out as strings. A Block holds the levels and a map per block; helpers run a coder on it
 * and turn its output into '0'/'1' text, which Bits matches after dropping the spaces in the
 * expected string. Cases sit on the edges where a coder changes from a table code to an escape, or
 * from one DC size to another. Levels and maps must agree, since the coders receive both.
 */
#include <gtest/gtest.h>

#include <string>

#include "BitStrings.h"
#include "TestTables.h"
#include "encoder/tables/VlcTables.h"
#include "encoder/vlc/CoefficientVlc.h"

namespace {

using EncoderTest::Bits;
using EncoderTest::CodedBits;

// One block of levels given by scan position.
struct Block {
    // Six blocks of 64 levels, each column-major. Tests that write a DC value straight into levels
    // leave the maps as constructed, so no AC coefficient is coded.
    alignas(16) int16_t levels[6 * 64] = {};
    M2V::CoefficientMap maps[6];
    Block& at(int block, int position, int16_t level, const uint8_t* scan = M2V::kZigzagScanOffsets) {
        // Scan tables hold byte offsets of 16-bit values, hence the shift by one to get an element
        // index. The map is rebuilt from the whole block after each store, so chained calls on one
        // block add up.
        levels[64 * block + (scan[position] >> 1)] = level;
        maps[block] = M2V::BuildCoefficientMap(levels + 64 * block, scan);
        return *this;
    }
};

std::string NonIntra(const Block& b, bool mpeg1 = false) {
    static const EncoderTest::Tables t;
    return CodedBits([&](M2V::CodingBitWriterBE& w) {
        // Pattern 0x20 selects block 0, and later blocks use the next lower bits. The null
        // predictor pointer selects non-intra coding, where the coefficient at position 0 is coded
        // like the others.
        M2V::CodeBlocks(b.levels, 0x20, nullptr, b.maps, t.coding, M2V::kZigzagScanOffsets, w, false, mpeg1);
    });
}

TEST(PipelineVlc, NonIntraBlocks) {
    struct Case {
        const char* name;
        int position;
        int16_t level;
        bool mpeg1;
        const char* bits;
    };
    // The closing "10" is end of block. Level 1 in first place has the short code "1" plus sign;
    // later it is "011" plus sign. An escape is 000001, a 6-bit run and the level: 12 bits two's
    // complement in MPEG-2, but in MPEG-1 8 bits up to magnitude 127 and 16 beyond, so 6 + 6 + 8 =
    // 20 or 6 + 6 + 16 = 28 bits.
    const Case cases[] = {
        {"+1 first", 0, 1, false, "10 10"},
        {"-1 first", 0, -1, false, "11 10"},
        {"+1 at position 1 uses the table", 1, 1, false, "0110 10"},
        {"-2 first uses the table", 0, -2, false, "01001 10"},
        {"run 40 escapes", 40, 1, false, "000001 101000 000000000001 10"},
        {"level 41 escapes", 0, 41, false, "000001 000000 000000101001 10"},
        {"level -2047", 3, -2047, false, "000001 000011 100000000001 10"},
        {"MPEG-1 128 takes 28 bits", 0, 128, true, "000001 000000 00000000 10000000 10"},
        {"MPEG-1 -127 takes 20 bits", 0, -127, true, "000001 000000 10000001 10"},
        {"MPEG-1 -128 takes 28 bits", 0, -128, true, "000001 000000 10000000 10000000 10"},
        {"MPEG-1 255", 2, 255, true, "000001 000010 00000000 11111111 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.at(0, c.position, c.level);
        EXPECT_EQ(NonIntra(b, c.mpeg1), Bits(c.bits));
    }
}

TEST(PipelineVlc, PatternSelectsBlocksAndRunsCarryAcrossMapWords) {
    static const EncoderTest::Tables t;
    Block b;
    b.at(1, 30, 1).at(1, 33, -1).at(5, 63, 3);
    const std::string bits = CodedBits([&](M2V::CodingBitWriterBE& w) {
        // 0x11 is binary 010001, with bit 0x20 >> n standing for block n, so blocks 1 and 5 are
        // coded and the others leave no bits.
        M2V::CodeBlocks(b.levels, 0x11, nullptr, b.maps, t.coding, M2V::kZigzagScanOffsets, w, false, false);
    });
    // Block 1: run 30 level 1 (17 bits), then run 2 level -1 ("0101" + 1)
    // across the two map words; block 5: run 63 escapes.
    EXPECT_EQ(bits, Bits("0000 0000 0001 1100 0  01011 10"
                         "000001 111111 000000000011 10"));
}

TEST(PipelineVlc, IntraDcDifferentials) {
    static const EncoderTest::Tables t;
    struct Case {
        const char* name;
        int16_t dc;
        const char* bits;
    };
    // The predictor starts at 0, so the difference is the DC itself. Its size is the bit length of
    // the magnitude, and a negative difference is written as itself plus 2^size - 1: -255 + 255 =
    // 0 in 8 bits.
    const Case cases[] = {
        {"no AC: DC and end of block", 0, "100 10"},
        {"-1: size 1, written 0", -1, "00 0 10"},
        {"-255: size 8, written 0", -255, "1111110 00000000 10"},
        {"+255: size 8", 255, "1111110 11111111 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.levels[0] = c.dc;
        M2V::DcPredictors predictors;
        const std::string bits = CodedBits([&](M2V::CodingBitWriterBE& w) {
            M2V::CodeBlocks(b.levels, 0x20, &predictors, b.maps, t.coding, M2V::kZigzagScanOffsets, w, false,
                            false);
        });
        EXPECT_EQ(bits, Bits(c.bits));
        // The predictor must take the new DC, or the next block's difference would be wrong.
        EXPECT_EQ(predictors.values[0], c.dc);
    }
}

TEST(PipelineVlc, ChromaPredictsFromItsOwnPredictor) {
    static const EncoderTest::Tables t;
    Block b;
    for (int block = 0; block < 4; ++block) b.levels[64 * block] = 100;
    b.levels[256] = 3;   // Cb
    b.levels[320] = -3;  // Cr
    M2V::DcPredictors predictors;
    // A nonzero start for Cb alone shows that each chroma block uses its own predictor, while the
    // four luma blocks share values[0].
    predictors.values[1] = 2;
    const std::string bits = CodedBits([&](M2V::CodingBitWriterBE& w) {
        M2V::CodeIntraBlocks(b.levels, predictors, b.maps, t.coding, M2V::kZigzagScanOffsets, w, false, false);
    });
    // Y0: +100 (size 7), Y1-Y3: 0; Cb: 3 - 2 = 1 (size 1); Cr: -3 (size 2, written 0).
    EXPECT_EQ(bits, Bits("111110 1100100 10  100 10  100 10  100 10  01 1 10  10 00 10"));
    EXPECT_EQ(predictors.values[0], 100);
    EXPECT_EQ(predictors.values[1], 3);
    EXPECT_EQ(predictors.values[2], -3);
}

std::string StillBits(const Block& b, int count) {
    std::vector<uint8_t> buffer(4096);
    M2V::StillBitWriterBE w(buffer.data(), buffer.size(), true);
    M2V::DcPredictors predictors;
    M2V::CodeStillIntraBlocks(w, b.levels, count, b.maps, predictors);
    std::string s;
    // Counted before flush, while the partial word still shows its length: after 10 bits nothing
    // is stored and freeBits is 22, so 0 x 8 + 10 = 10.
    const size_t bits = static_cast<size_t>(w.writePos - w.base) * 8 + (32 - w.freeBits);
    w.flush();
    for (size_t i = 0; i < bits; ++i) s.push_back((buffer[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0');
    return s;
}

TEST(StillVlc, AlternativeIntraTableAndEscapes) {
    struct Case {
        const char* name;
        int position;
        int16_t level;
        const char* bits;
    };
    // Every block starts with DC 0 ("100") and ends with "0110".
    const Case cases[] = {
        {"run 0 level 1", 1, 1, "100 10 0 0110"},
        {"run 0 level -2", 1, -2, "100 110 1 0110"},
        {"run 1 level 18", 2, 18, "100 0000000000010000 0 0110"},
        {"run 1 level 19 escapes", 2, 19, "100 000001 000001 000000010011 0110"},
        {"run 2 level 5", 3, 5, "100 0000000010100 0 0110"},
        {"run 2 level 6 escapes", 3, 6, "100 000001 000010 000000000110 0110"},
        {"run 0 level 40", 1, -40, "100 000000000010000 1 0110"},
        {"run 40 escapes", 41, 2, "100 000001 101000 000000000010 0110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        // DC takes position 0, so the run is position - 1: position 41 gives run 40. The table
        // reaches level 18 for run 1 and level 5 for run 2, and one level more escapes.
        b.at(0, c.position, c.level);
        EXPECT_EQ(StillBits(b, 1), Bits(c.bits));
    }
}

}  // namespace
