#pragma once
// The constant blocks the kernels read: forward DCT constants, inverse
// quantisation and IDCT parameters, the coding tables and the motion-search
// parameters. Byte offsets inside each block are fixed (they are shared with
// separately built vector kernels); values are held in native byte order.

#include <cstddef>
#include <cstdint>

namespace M2V {

struct alignas(16) DctConstants {
    int16_t multipliers[6];  // c4, t2, t1, t3, -c4, -t3 (Q15)
    uint8_t reserved[4];
    uint16_t prescale[64];   // Q14, row by row, symmetric
};
static_assert(sizeof(DctConstants) == 144);

struct alignas(16) IdctParams {
    int16_t multipliers[6];
    uint8_t reserved0[4];
    uint16_t prescale[64];
    int16_t blockOffsets[6];  // where the field inverse transform writes each block
    uint8_t reserved1[4];
    uint8_t layoutA[8];
    uint8_t layoutB[8];
    uint16_t intraWeights[64];     // transposed (coefficient order)
    uint16_t nonIntraWeights[64];
};
static_assert(offsetof(IdctParams, blockOffsets) == 144);
static_assert(offsetof(IdctParams, layoutA) == 160);
static_assert(offsetof(IdctParams, intraWeights) == 176);
static_assert(offsetof(IdctParams, nonIntraWeights) == 304);
static_assert(sizeof(IdctParams) == 432);

// The transform jobs read the same sextet and scale factors.
using TransformConstants = DctConstants;
using ReconTables = IdctParams;

struct VlcEntry {
    uint8_t code;
    uint8_t length;
};

struct DcSizeEntry {
    uint16_t code;
    uint8_t length;
    uint8_t zero;
};

struct alignas(16) CodingTables {
    uint16_t quant[114][2];            // [q] = {R(q), o(q)}, q = 1..113
    uint8_t reserved0[8];
    uint16_t q15Reciprocal[114];       // floor(32767 / q)
    uint8_t reserved1[12];
    uint16_t intraWeights[64];         // transposed
    uint16_t intraReciprocals[64];     // floor((65536 + W) / W)
    uint16_t nonIntraWeights[64];
    uint16_t nonIntraReciprocals[64];  // floor(32768 / W)
    uint16_t shiftTableA[128];
    uint16_t shiftTableB[128];
    uint8_t reserved2[64];
    VlcEntry dctCoefficients[40][32];  // [level - 1][run]: code with a zero sign bit, length with it
    DcSizeEntry dcSizeLuminance[12];
    DcSizeEntry dcSizeChrominance[12];
    VlcEntry addressIncrement[33];     // increments 1..33
    VlcEntry motionCode[17];           // magnitudes 0..16, without the sign
    VlcEntry macroblockType[3][32];    // I, P, B; indexed by the flag value
    VlcEntry codedBlockPattern[64];
    uint8_t nonLinearScale[32];
    uint8_t scaleToCode[113];
    uint8_t reserved3[43];
};
static_assert(offsetof(CodingTables, q15Reciprocal) == 464);
static_assert(offsetof(CodingTables, intraWeights) == 704);
static_assert(offsetof(CodingTables, intraReciprocals) == 832);
static_assert(offsetof(CodingTables, nonIntraWeights) == 960);
static_assert(offsetof(CodingTables, nonIntraReciprocals) == 1088);
static_assert(offsetof(CodingTables, shiftTableA) == 1216);
static_assert(offsetof(CodingTables, shiftTableB) == 1472);
static_assert(offsetof(CodingTables, dctCoefficients) == 1792);
static_assert(offsetof(CodingTables, dcSizeLuminance) == 4352);
static_assert(offsetof(CodingTables, dcSizeChrominance) == 4400);
static_assert(offsetof(CodingTables, addressIncrement) == 4448);
static_assert(offsetof(CodingTables, motionCode) == 4514);
static_assert(offsetof(CodingTables, macroblockType) == 4548);
static_assert(offsetof(CodingTables, codedBlockPattern) == 4740);
static_assert(offsetof(CodingTables, nonLinearScale) == 4868);
static_assert(offsetof(CodingTables, scaleToCode) == 4900);
static_assert(sizeof(CodingTables) == 5056);

struct alignas(16) SearchParamTable {
    uint16_t entries[57][4];
    uint8_t reserved[8];
};
static_assert(sizeof(SearchParamTable) == 464);

// What the tables take from the encoder context.
struct QuantiserMatrices {
    uint8_t intra[64];     // raster order
    uint8_t nonIntra[64];  // raster order
    uint8_t nonLinearScale[32];
    uint8_t scaleToCode[113];
};

// The default matrices and the standard non-linear scale, with each scale
// mapped to the code whose non-linear scale is nearest (ties to the lower).
QuantiserMatrices DefaultQuantiserMatrices();

void FillDctConstants(DctConstants& dct, IdctParams& idct);
void FillShiftTableA(uint16_t* destination);
void FillShiftTableB(uint16_t* destination);
void FillSearchParams(SearchParamTable& table);
void BuildEncoderTables(const QuantiserMatrices& matrices, DctConstants& dct, IdctParams& idct,
                        CodingTables& coding, SearchParamTable& search);

// The first-pass scale factors, also used by code that has no table block.
extern const uint16_t kDctScaleFactors[64];

// Basis of the single-picture transform: element 8 * u + x is
// C(u) cos((2x + 1) u pi / 16) / 2 in Q14.
const int16_t* StillDctBasis();

}  // namespace M2V
