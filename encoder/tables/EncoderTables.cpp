/*
 * Computes and copies the constant tables that the transform, quantising, coding and motion-search
 * kernels read. BuildEncoderTables takes a set of quantiser matrices, which
 * DefaultQuantiserMatrices can supply, and fills four caller-owned blocks from them, from the
 * fixed arrays here and from the code lists of the VLC tables. The basis of the still transform
 * stands apart and is built on first use.
 */
#include "encoder/tables/EncoderTables.h"

#include <array>
#include <cmath>
#include <numbers>
#include <cstring>

#include "encoder/tables/VlcTables.h"

namespace M2V {

// The extern declaration in the header gives this const array external linkage; without it the
// array would be local to this source. Values are Q14, so 16384 is 1.0.
const uint16_t kDctScaleFactors[64] = {
    16384, 22725, 21407, 19266, 16384, 19266, 21407, 22725,  //
    22725, 31521, 29692, 26722, 22725, 26722, 29692, 31521,  //
    21407, 29692, 27969, 25172, 21407, 25172, 27969, 29692,  //
    19266, 26722, 25172, 22654, 19266, 22654, 25172, 26722,  //
    16384, 22725, 21407, 19266, 16384, 19266, 21407, 22725,  //
    19266, 26722, 25172, 22654, 19266, 22654, 25172, 26722,  //
    21407, 29692, 27969, 25172, 21407, 25172, 27969, 29692,  //
    22725, 31521, 29692, 26722, 22725, 26722, 29692, 31521,
};

namespace {

// Q15 values: cos(pi/4) * 32768 is 23170 and tan(pi/8) * 32768 is 13573. The last two entries are
// the negatives of the first and the fourth.
constexpr int16_t kSextet[6] = {23170, 13573, 6518, 21895, -23170, -21895};

const uint16_t kShiftA[16][8] = {
    {8192, 2048, 32768, 32768, 32768, 32768, 32768, 16384},
    {4096, 512, 32768, 8192, 32768, 32768, 32768, 8192},
    {256, 64, 4096, 64, 32768, 32, 4096, 2},
    {128, 1, 128, 1, 64, 1, 4, 1},
    {32768, 32768, 32768, 32768, 32768, 32768, 8192, 64},
    {32768, 32768, 32768, 8192, 32768, 4096, 128, 32},
    {32768, 8192, 4096, 512, 2048, 256, 16, 2},
    {16384, 1, 1024, 1, 512, 8, 4, 1},
    {1, 1, 64, 1, 8192, 8, 8192, 1},
    {1, 1, 2, 1, 16, 2, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {8192, 2048, 8192, 128, 512, 4, 1, 1},
    {4096, 2, 256, 1, 8, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
};

const uint16_t kShiftB[16][8] = {
    {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768},
    {32768, 32768, 32768, 32768, 16384, 32768, 32768, 32768},
    {32768, 16384, 64, 128, 32, 16, 32, 16},
    {2, 1, 2, 1, 2, 1, 2, 1},
    {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768},
    {32768, 32768, 32768, 16384, 32768, 16384, 32768, 16384},
    {32768, 16384, 32, 16, 32, 16, 32, 16},
    {2, 1, 2, 1, 2, 1, 2, 1},
    {64, 32, 256, 128, 64, 32, 64, 32},
    {4, 2, 4, 2, 1, 1, 8, 16},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {16384, 32768, 64, 32, 16, 8, 16, 8},
    {4, 2, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1},
};

// Limits the value before the cast, because converting an out-of-range double to uint16_t is
// undefined.
uint16_t RoundHalfUp(double value) {
    const double r = std::floor(value + 0.5);
    if (r < 0) return 0;
    if (r > 65535) return 65535;
    return static_cast<uint16_t>(r);
}

// Only the low eight bits of the code are kept, so a longer code must have zeros above them; the
// length brings those zeros back. 00000011000 is held as 24 with length 11.
VlcEntry ToEntry(const char* bits) {
    const VlcCode c = ParseVlcBits(bits);
    return {static_cast<uint8_t>(c.code), c.length};
}

// DC size codes can be runs of more than eight ones, so the code keeps 16 bits here.
DcSizeEntry ToDcEntry(const char* bits) {
    const VlcCode c = ParseVlcBits(bits);
    return {c.code, c.length, 0};
}

}  // namespace

const int16_t* StillDctBasis() {
    // Built once, on the first call, with initialisation that is thread-safe in C++; the returned
    // pointer stays valid until the program ends. Row u = 0 holds 5793 throughout, which is 16384
    // / (2 * sqrt 2) rounded.
    static const std::array<int16_t, 64> basis = [] {
        std::array<int16_t, 64> b{};
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                b[8 * u + x] = static_cast<int16_t>(std::lround((u ? 1.0 : 1 / std::numbers::sqrt2) *
                                                                std::cos((2 * x + 1) * u * std::numbers::pi / 16) / 2 *
                                                                16384));
        return b;
    }();
    return basis.data();
}

QuantiserMatrices DefaultQuantiserMatrices() {
    QuantiserMatrices m{};
    std::memcpy(m.intra, kDefaultIntraMatrix, 64);
    std::memset(m.nonIntra, 16, 64);
    std::memcpy(m.nonLinearScale, kNonLinearQuantiserScale, 32);
    for (int q = 0; q < 113; ++q) {
        // The search starts at code 1, so code 0 is never chosen, not even for q = 0. The strict
        // comparison keeps the earlier code on a tie: 9 lies between the scales 8 and 10 and gets
        // code 8.
        int best = 1;
        for (int code = 1; code < 32; ++code)
            if (std::abs(kNonLinearQuantiserScale[code] - q) <
                std::abs(kNonLinearQuantiserScale[best] - q))
                best = code;
        m.scaleToCode[q] = static_cast<uint8_t>(best);
    }
    return m;
}

void FillDctConstants(DctConstants& dct, IdctParams& idct) {
    std::memcpy(dct.multipliers, kSextet, sizeof kSextet);
    std::memcpy(idct.multipliers, kSextet, sizeof kSextet);
    std::memcpy(dct.prescale, kDctScaleFactors, sizeof kDctScaleFactors);
    std::memcpy(idct.prescale, kDctScaleFactors, sizeof kDctScaleFactors);
}

// The rows are copied one after another as 16 * 8 = 128 entries, so the destination needs room for
// 256 bytes. The same holds for table B.
void FillShiftTableA(uint16_t* destination) { std::memcpy(destination, kShiftA, sizeof kShiftA); }
void FillShiftTableB(uint16_t* destination) { std::memcpy(destination, kShiftB, sizeof kShiftB); }

void FillSearchParams(SearchParamTable& table) {
    // Fills all 57 rows. The first three columns grow linearly with i: row 0 holds 2560, 26 and
    // 448, row 31 holds 4096, 64 and 704.
    for (int i = 0; i <= 56; ++i) {
        const double t = i / 31.0;
        table.entries[i][0] = RoundHalfUp(2560 + 1536 * t);
        table.entries[i][1] = RoundHalfUp(25.6 + 38.4 * t);
        table.entries[i][2] = RoundHalfUp(448 + 256 * t);
        const int v = 2 * i + 2;
        // Each limit below includes its own value, and anything above 96 keeps 11: i = 24 gives v
        // = 50 and class 8.
        int cls = 11;
        if (v == 2) cls = 2;
        else if (v <= 8) cls = 3;
        else if (v <= 12) cls = 4;
        else if (v <= 16) cls = 5;
        else if (v <= 26) cls = 6;
        else if (v <= 48) cls = 7;
        else if (v <= 64) cls = 8;
        else if (v <= 88) cls = 9;
        else if (v <= 96) cls = 10;
        table.entries[i][3] = static_cast<uint16_t>(cls);
    }
}

// Reserved bytes are not written, nor is entry 0 of quant and q15Reciprocal, so these keep what
// the caller's blocks held before.
void BuildEncoderTables(const QuantiserMatrices& matrices, DctConstants& dct, IdctParams& idct,
                        CodingTables& coding, SearchParamTable& search) {
    FillDctConstants(dct, idct);

    static constexpr int16_t kBlockOffsets[6] = {0, 64, 8, 72, 256, 320};
    std::memcpy(idct.blockOffsets, kBlockOffsets, sizeof kBlockOffsets);
    static constexpr uint8_t kLayoutA[8] = {32, 32, 32, 160, 32, 32, 32, 32};
    std::memcpy(idct.layoutA, kLayoutA, 8);
    std::memset(idct.layoutB, 16, 8);

    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int i = 8 * r + c;
            // Row and column change places between the raster matrices and the tables: entry 1 (r
            // 0, c 1) takes raster element 8.
            const uint16_t wi = matrices.intra[8 * c + r];
            const uint16_t wn = matrices.nonIntra[8 * c + r];
            idct.intraWeights[i] = coding.intraWeights[i] = wi;
            idct.nonIntraWeights[i] = coding.nonIntraWeights[i] = wn;
            // The intra reciprocal is one more than floor(65536 / W), the other is a plain floor:
            // a weight of 16 gives 4097 and 2048. A zero weight gives 0 instead of a division by
            // zero.
            coding.intraReciprocals[i] = static_cast<uint16_t>(wi ? (65536u + wi) / wi : 0);
            coding.nonIntraReciprocals[i] = static_cast<uint16_t>(wn ? 32768u / wn : 0);
        }
    }

    // Starts at 1 because q is a divisor. For q = 10 the entries are 16389 / 10 + 16 = 1654, 32 /
    // 4 = 8 and 32767 / 10 = 3276.
    for (int q = 1; q <= 113; ++q) {
        coding.quant[q][0] = static_cast<uint16_t>((16384 + q / 2) / q + 16);
        coding.quant[q][1] = static_cast<uint16_t>((3 * q + 2) / 4);
        coding.q15Reciprocal[q] = static_cast<uint16_t>(32767 / q);
    }

    FillShiftTableA(coding.shiftTableA);
    FillShiftTableB(coding.shiftTableB);

    // Level and run pairs that the code list lacks must read as length 0, so the table is cleared
    // before it is filled.
    std::memset(coding.dctCoefficients, 0, sizeof coding.dctCoefficients);
    for (const RunLevelBits& e : DctCoefficientCodesTableZero()) {
        const VlcCode c = ParseVlcBits(e.bits);
        // The shift leaves the lowest bit free for the sign, and the length counts it: the code 11
        // is stored as 6 with length 3. Levels start at 1, hence the row index level - 1.
        coding.dctCoefficients[e.level - 1][e.run] = {static_cast<uint8_t>(c.code << 1),
                                                      static_cast<uint8_t>(c.length + 1)};
    }

    for (const IndexedBits& e : DcSizeLuminanceCodes()) coding.dcSizeLuminance[e.index] = ToDcEntry(e.bits);
    for (const IndexedBits& e : DcSizeChrominanceCodes()) coding.dcSizeChrominance[e.index] = ToDcEntry(e.bits);
    for (const IndexedBits& e : AddressIncrementCodes()) coding.addressIncrement[e.index - 1] = ToEntry(e.bits);
    for (const IndexedBits& e : MotionCodeMagnitudes()) coding.motionCode[e.index] = ToEntry(e.bits);
    // Few of the 32 flag values have a code in a given picture type; the others keep length 0.
    std::memset(coding.macroblockType, 0, sizeof coding.macroblockType);
    for (const IndexedBits& e : MacroblockTypeCodesI()) coding.macroblockType[0][e.index] = ToEntry(e.bits);
    for (const IndexedBits& e : MacroblockTypeCodesP()) coding.macroblockType[1][e.index] = ToEntry(e.bits);
    for (const IndexedBits& e : MacroblockTypeCodesB()) coding.macroblockType[2][e.index] = ToEntry(e.bits);
    for (const IndexedBits& e : CodedBlockPatternCodes()) coding.codedBlockPattern[e.index] = ToEntry(e.bits);
    std::memcpy(coding.nonLinearScale, matrices.nonLinearScale, 32);
    // Covers scales 0 to 112, one entry fewer than the quant rows, which run to 113.
    std::memcpy(coding.scaleToCode, matrices.scaleToCode, 113);

    FillSearchParams(search);
}

}  // namespace M2V
