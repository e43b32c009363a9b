#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "TestTables.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/tables/VlcTables.h"

namespace {

using EncoderTest::Tables;

struct Macroblock {
    alignas(16) int16_t in[6 * 64] = {};
    alignas(16) int16_t out[6 * 64] = {};
    M2V::CoefficientMap maps[6];
};

TEST(IntraQuantiser, SingleCoefficientCases) {
    const Tables t;
    struct Case {
        const char* name;
        int element;
        int16_t coefficient;
        int scale, dcPrecision;
        bool mpeg1;
        int16_t level;
    };
    const Case cases[] = {
        {"zero stays zero", 9, 0, 2, 2, false, 0},
        {"1 with weight 16 at scale 2", 1, 1, 2, 2, false, 1},
        {"DC -7 at precision 2", 0, -7, 2, 2, false, -4},
        {"DC 7 at precision 2", 0, 7, 2, 2, false, 4},
        {"DC at precision 3 is kept", 0, -517, 31, 3, false, -517},
        {"DC 1016 at precision 0", 0, 1016, 2, 0, false, 127},
        {"DC -4 at precision 0 rounds away from zero", 0, -4, 2, 0, false, -1},
        {"MPEG-1 level clipped to 255", 1, 2047, 1, 2, true, 255},
        {"MPEG-1 level clipped to -255", 1, -2047, 1, 2, true, -255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Macroblock mb;
        mb.in[c.element] = c.coefficient;
        M2V::QuantizeIntraMacroblock(mb.in, mb.out, c.scale, c.dcPrecision, mb.maps, t.coding, false, c.mpeg1);
        EXPECT_EQ(mb.out[c.element], c.level);
        if (c.element != 0 && c.level != 0) {
            // Zigzag position of element 1 (vertical frequency 1) is 2.
            EXPECT_EQ(mb.maps[0].words[0] & 0x7FFFFFFF, 0x80000000u >> 2);
        }
    }
}

TEST(IntraQuantiser, FlatBlockKeepsOnlyItsDc) {
    const Tables t;
    Macroblock mb;
    std::fill(mb.in, mb.in + 64, int16_t{0});
    mb.in[0] = 8 * 37;  // the transform of a flat block of 37
    M2V::StillQuantizeIntra(mb.in, mb.out, 6, 10, 2, mb.maps);
    EXPECT_EQ(mb.out[0], 4 * 37);
    EXPECT_EQ(mb.maps[0].words[0], 0x80000000u);
    EXPECT_EQ(mb.maps[0].words[1], 0u);
    EXPECT_EQ(mb.maps[1].words[0], 0u);  // DC 0: no bit at all
}

// The level is floor(u / 2q) with u = floor(2t / W) + o(q) while u < 1019;
// beyond that the reciprocal can land one above the floor for the u that
// 8-bit pictures produce (at small scales and from scale 102 on). Decoders
// only see the level, so that arithmetic is kept as it is.
TEST(IntraQuantiser, ReciprocalDivisionAndItsLimitAtLargeScales) {
    const Tables t;
    bool sawOneAbove = false;
    for (int q = 1; q <= 112; ++q) {
        for (int c = 1; c <= 1040; ++c) {
            Macroblock mb;
            mb.in[1] = static_cast<int16_t>(c);  // weight 16
            M2V::QuantizeIntraMacroblock(mb.in, mb.out, q, 3, mb.maps, t.coding, false, false);
            const int tt = 16 * c + 4;
            const int u = (2 * tt) / 16 + (3 * q + 2) / 4;
            const int exact = u / (2 * q);
            if (u < 1019) {
                ASSERT_EQ(mb.out[1], exact) << "q " << q << " c " << c;
            } else {
                ASSERT_GE(mb.out[1], exact) << "q " << q << " c " << c;
                ASSERT_LE(mb.out[1], exact + 1) << "q " << q << " c " << c;
                if (mb.out[1] == exact + 1 && q >= 102) sawOneAbove = true;
            }
        }
    }
    EXPECT_TRUE(sawOneAbove);
}

TEST(NonIntraQuantiser, DivisionPatternAndMaps) {
    const Tables t;
    // Exact floor(floor(16|c| / W) / q) for W = 16 over the whole range the
    // reciprocals promise.
    for (int q = 1; q <= 112; ++q)
        for (int c = -255; c <= 255; ++c) {
            Macroblock mb;
            mb.in[70] = static_cast<int16_t>(c);  // block 1, weight 16
            const uint32_t pattern = M2V::QuantizeNonIntraZigzag(mb.in, mb.out, q, mb.maps, t.coding, false);
            const int magnitude = std::abs(c) / q;
            ASSERT_EQ(mb.out[70], c < 0 ? -magnitude : magnitude) << "q " << q << " c " << c;
            ASSERT_EQ(pattern, magnitude ? 0x10u : 0u);
        }
    // 16|c| below the weight quantises to zero at any scale.
    M2V::QuantiserMatrices m = M2V::DefaultQuantiserMatrices();
    std::fill(m.nonIntra, m.nonIntra + 64, uint8_t{40});
    Tables heavy;
    M2V::BuildEncoderTables(m, heavy.dct, heavy.idct, heavy.coding, heavy.search);
    Macroblock mb;
    std::fill(mb.in, mb.in + 384, int16_t{2});
    EXPECT_EQ(M2V::QuantizeNonIntraAlternate(mb.in, mb.out, 1, mb.maps, heavy.coding, false), 0u);
    for (const M2V::CoefficientMap& map : mb.maps) {
        EXPECT_EQ(map.words[0], 0u);
        EXPECT_EQ(map.words[1], 0u);
    }
    // Luminance only: bit 3 for Y0 down to bit 0 for Y3.
    Macroblock luma;
    luma.in[64 * 3 + 5] = -300;
    EXPECT_EQ(M2V::QuantizeNonIntraLuma(luma.in, luma.out, 4, luma.maps, t.coding, true), 0x1u);
    // Element 5 (vertical frequency 5) sits at alternate scan position 13... find it.
    int position = -1;
    for (int k = 0; k < 64; ++k)
        if (M2V::ScanElement(M2V::kAlternateScanOffsets, k) == 5) position = k;
    ASSERT_GE(position, 0);
    EXPECT_EQ(luma.maps[3].words[position >> 5], 0x80000000u >> (position & 31));
}

TEST(NonIntraQuantiser, Mpeg1LevelsAreClippedAfterTheMap) {
    const Tables t;
    Macroblock mb;
    mb.in[0] = 2000;
    mb.in[1] = -2000;
    const uint32_t pattern = M2V::QuantizeNonIntraZigzag(mb.in, mb.out, 1, mb.maps, t.coding, true);
    EXPECT_EQ(pattern, 0x20u);
    EXPECT_EQ(mb.out[0], 255);
    EXPECT_EQ(mb.out[1], -255);
    EXPECT_EQ(mb.maps[0].words[0], 0xA0000000u);  // positions 0 and 2
}

// The maps the quantisers make, in either scan, name exactly the nonzero
// levels they leave, from empty blocks to full ones.
TEST(Quantisers, MapsNameEveryNonzeroLevelInScanOrder) {
    const Tables t;
    std::mt19937 rng(43);
    for (int round = 0; round < 400; ++round) {
        Macroblock mb;
        // From a few large coefficients to every one of them.
        const int spread = round % 4 == 0 ? 64 : 1 + round % 16;
        for (int16_t& c : mb.in)
            c = static_cast<int16_t>(rng() % 64 < unsigned(spread) ? int(rng() % 4001) - 2000 : int(rng() % 9) - 4);
        const bool alternate = round % 2 != 0;
        const uint8_t* scan = alternate ? M2V::kAlternateScanOffsets : M2V::kZigzagScanOffsets;
        const int q = 1 + round % 31;
        auto expectMaps = [&](const char* what) {
            for (int b = 0; b < 6; ++b) {
                M2V::CoefficientMap expected;
                for (int k = 0; k < 64; ++k)
                    if (mb.out[64 * b + (scan[k] >> 1)] != 0) expected.words[k >> 5] |= 0x80000000u >> (k & 31);
                // The intra DC's bit follows its own quantiser.
                if (std::string(what) == "intra")
                    expected.words[0] = (expected.words[0] & 0x7FFFFFFF) | (mb.maps[b].words[0] & 0x80000000u);
                ASSERT_EQ(mb.maps[b].words[0], expected.words[0]) << what << " block " << b << " round " << round;
                ASSERT_EQ(mb.maps[b].words[1], expected.words[1]) << what << " block " << b << " round " << round;
            }
        };
        if (alternate) M2V::QuantizeNonIntraAlternate(mb.in, mb.out, q, mb.maps, t.coding, false);
        else M2V::QuantizeNonIntraZigzag(mb.in, mb.out, q, mb.maps, t.coding, false);
        expectMaps("non-intra");
        M2V::QuantizeIntraMacroblock(mb.in, mb.out, q, 1, mb.maps, t.coding, alternate, false);
        expectMaps("intra");
    }
}

}  // namespace
