/*
 * Turns transformed 8x8 blocks into quantised levels and records which scan positions ended up
 * nonzero. The macroblock and luminance entry points choose a scan and a block count and go
 * through IntraBlocks or NonIntraBlocks, which take weights and reciprocals from CodingTables; the
 * still path walks its blocks itself with tables built here on first use. Both paths meet in the
 * single-block functions: the active kernel produces the levels, MapOf derives the map from them,
 * then the intra DC and the MPEG-1 clip are applied.
 */
#include "encoder/quant/Quantisers.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/kernels/KernelTables.h"
#include "encoder/tables/VlcTables.h"

namespace M2V {

namespace {

struct StillQuantTables {
    ScaleReciprocal perScale[116];
    uint16_t weights[64];
    uint16_t reciprocals[64];
};

const StillQuantTables& StillTables() {
    static const StillQuantTables tables = [] {
        StillQuantTables t{};
        // Scale 0 would divide by zero, so the loop starts at 1 and entry 0 keeps its initial
        // zeros. Scale 8 gives (4 + 16384) / 8 + 16 = 2064 and a rounding term of 26 / 4 = 6.
        for (int s = 1; s < 116; ++s)
            t.perScale[s] = {static_cast<uint16_t>(((s >> 1) + 16384) / s + 16),
                             static_cast<uint16_t>((3 * s + 2) / 4)};
        for (int e = 0; e < 64; ++e) {
            t.weights[e] = kDefaultIntraMatrix[RasterOfElement(e)];
            // The added 1 makes up for the truncated division: for weight 19 the quotient is 3449
            // and 19 * 3449 = 65531 falls short of 65536, while 19 * 3450 reaches it. A weight of
            // 1 would give 65537, which does not fit in 16 bits.
            t.reciprocals[e] = static_cast<uint16_t>(65536 / t.weights[e] + 1);
        }
        return t;
    }();
    return tables;
}

// Limits the levels in place. A nonzero level stays nonzero, so a map taken before the clip still
// holds.
void ClipMpeg1(int16_t* block) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(std::clamp<int>(block[i], -255, 255));
}

// The coefficient map from a block's nonzero mask: for each group of four
// elements and each pattern of them, the scan positions they set, as one
// 64-bit value (word 0 in the upper half).
struct ScanMapTable {
    uint64_t bits[16][16] = {};
    explicit ScanMapTable(const uint8_t* scanOffsets) {
        for (int k = 0; k < 64; ++k) {
            // Scan offsets count bytes of 16-bit levels, hence the halving. Scan position 33 goes
            // to bit 30 of the 64-bit value and so to bit 30 of word 1.
            const int element = scanOffsets[k] >> 1;
            for (int pattern = 0; pattern < 16; ++pattern)
                if (pattern >> (element & 3) & 1) bits[element >> 2][pattern] |= uint64_t{1} << (63 - k);
        }
    }
};

// The scan is recognised by its address, not its contents, so a copy of either table takes the
// BuildCoefficientMap route instead of the lookup.
CoefficientMap MapOf(const int16_t* levels, const uint8_t* scanOffsets) {
    static const ScanMapTable zigzag(kZigzagScanOffsets), alternate(kAlternateScanOffsets);
    const ScanMapTable* table = scanOffsets == kZigzagScanOffsets     ? &zigzag
                                : scanOffsets == kAlternateScanOffsets ? &alternate
                                                                       : nullptr;
    if (!table) return BuildCoefficientMap(levels, scanOffsets);
    const uint64_t nonzero = ActiveKernels().quant.nonzeroMask(levels);
    CoefficientMap map;
    if (nonzero == 0) return map;
    uint64_t bits = 0;
    // If element 5 alone is nonzero, group 1 sees pattern 2 and contributes the scan bit of that
    // element, and the other groups contribute nothing.
    for (int group = 0; group < 16; ++group) bits |= table->bits[group][(nonzero >> (4 * group)) & 15];
    map.words[0] = static_cast<uint32_t>(bits >> 32);
    map.words[1] = static_cast<uint32_t>(bits);
    return map;
}

ScaleReciprocal PerScale(const CodingTables& tables, int32_t scale) {
    return {tables.quant[scale][0], tables.quant[scale][1]};
}

// Input and output advance 64 values per block, and both may point to the same buffer.
void IntraBlocks(const int16_t* input, int16_t* output, int count, int32_t scale, int32_t dcPrecision,
                 CoefficientMap* maps, const CodingTables& tables, const uint8_t* scan, bool mpeg1) {
    for (int b = 0; b < count; ++b)
        QuantizeIntraBlock(input + 64 * b, output + 64 * b, tables.intraWeights,
                           tables.intraReciprocals, PerScale(tables, scale), scale, dcPrecision, scan,
                           mpeg1, maps[b]);
}

uint32_t NonIntraBlocks(const int16_t* input, int16_t* output, int count, int32_t scale,
                        CoefficientMap* maps, const CodingTables& tables, const uint8_t* scan,
                        bool mpeg1) {
    uint32_t pattern = 0;
    for (int b = 0; b < count; ++b) {
        // Shifting before the test leaves the first block in the highest bit: six blocks of which
        // the first and last have levels give 100001 binary, or 33.
        pattern <<= 1;
        if (QuantizeNonIntraBlock(input + 64 * b, output + 64 * b, tables.nonIntraWeights,
                                  tables.nonIntraReciprocals, tables.q15Reciprocal[scale], scale, scan,
                                  mpeg1, maps[b]))
            pattern |= 1;
    }
    return pattern;
}

const uint8_t* Scan(bool alternate) { return alternate ? kAlternateScanOffsets : kZigzagScanOffsets; }

}  // namespace

const ScaleReciprocal* StillScaleTable() { return StillTables().perScale; }
const uint16_t* StillIntraWeights() { return StillTables().weights; }
const uint16_t* StillIntraReciprocals() { return StillTables().reciprocals; }

void QuantizeIntraBlock(const int16_t* input, int16_t* output, const uint16_t* weights,
                        const uint16_t* reciprocals, ScaleReciprocal perScale, int32_t scale,
                        int32_t dcPrecision, const uint8_t* scanOffsets, bool mpeg1,
                        CoefficientMap& map) {
    const int32_t c0 = input[0];  // input and output may be the same block
    ActiveKernels().quant.quantIntra8x8(input, output, weights, reciprocals, perScale.reciprocal,
                                        perScale.rounding, scale);
    map = MapOf(output, scanOffsets);
    // The DC is divided by 8, 4, 2 or 1 for dcPrecision 0 to 3, with halves rounded away from
    // zero, and replaces what the kernel left in output[0]. At precision 0, -20 becomes -((20 + 4)
    // >> 3) = -3; at precision 3 offset and shift are both 0. A larger precision would make the
    // shift count negative.
    const int32_t magnitude = (std::abs(c0) + (4 >> dcPrecision)) >> (3 - dcPrecision);
    const int16_t dc = static_cast<int16_t>(c0 < 0 ? -magnitude : magnitude);
    // MapOf ran before this DC was known, so the bit of scan position 0 is set here.
    if (dc != 0) map.words[0] |= 0x80000000u;
    output[0] = dc;
    if (mpeg1) ClipMpeg1(output);
}

bool QuantizeNonIntraBlock(const int16_t* input, int16_t* output, const uint16_t* weights,
                           const uint16_t* reciprocals, uint16_t q15Reciprocal, int32_t scale,
                           const uint8_t* scanOffsets, bool mpeg1, CoefficientMap& map) {
    ActiveKernels().quant.quantNonIntra8x8(input, output, weights, reciprocals, q15Reciprocal, scale);
    map = MapOf(output, scanOffsets);
    if (mpeg1) ClipMpeg1(output);
    // The map doubles as the coded flag: two zero words mean that no level survived.
    return (map.words[0] | map.words[1]) != 0;
}

void StillQuantizeIntra(const int16_t* input, int16_t* output, int32_t count, int32_t scale,
                        int32_t dcPrecision, CoefficientMap* maps) {
    // The scale indexes a table of 116 entries, so it has to lie between 1 and 115 to find a
    // usable reciprocal.
    const StillQuantTables& t = StillTables();
    for (int b = 0; b < count; ++b)
        QuantizeIntraBlock(input + 64 * b, output + 64 * b, t.weights, t.reciprocals,
                           t.perScale[scale], scale, dcPrecision, kZigzagScanOffsets, false, maps[b]);
}

void QuantizeIntraMacroblock(const int16_t* input, int16_t* output, int32_t scale,
                             int32_t dcPrecision, CoefficientMap* maps, const CodingTables& tables,
                             bool alternateScan, bool mpeg1) {
    IntraBlocks(input, output, 6, scale, dcPrecision, maps, tables, Scan(alternateScan), mpeg1);
}

void QuantizeIntraZigzag(const int16_t* input, int16_t* output, int32_t scale, int32_t dcPrecision,
                         CoefficientMap* maps, const CodingTables& tables, bool mpeg1) {
    IntraBlocks(input, output, 6, scale, dcPrecision, maps, tables, kZigzagScanOffsets, mpeg1);
}

void QuantizeIntraAlternate(const int16_t* input, int16_t* output, int32_t scale,
                            int32_t dcPrecision, CoefficientMap* maps, const CodingTables& tables,
                            bool mpeg1) {
    IntraBlocks(input, output, 6, scale, dcPrecision, maps, tables, kAlternateScanOffsets, mpeg1);
}

uint32_t QuantizeNonIntraZigzag(const int16_t* input, int16_t* output, int32_t scale,
                                CoefficientMap* maps, const CodingTables& tables, bool mpeg1) {
    return NonIntraBlocks(input, output, 6, scale, maps, tables, kZigzagScanOffsets, mpeg1);
}

uint32_t QuantizeNonIntraAlternate(const int16_t* input, int16_t* output, int32_t scale,
                                   CoefficientMap* maps, const CodingTables& tables, bool mpeg1) {
    return NonIntraBlocks(input, output, 6, scale, maps, tables, kAlternateScanOffsets, mpeg1);
}

void QuantizeIntraLuma(const int16_t* input, int16_t* output, int32_t q, int32_t dcPrecision,
                       CoefficientMap* maps, const CodingTables& tables, bool alternate) {
    // Passing false for mpeg1 leaves these levels unclipped, whatever the stream type.
    IntraBlocks(input, output, 4, q, dcPrecision, maps, tables, Scan(alternate), false);
}

uint32_t QuantizeNonIntraLuma(const int16_t* input, int16_t* output, int32_t q,
                              CoefficientMap* maps, const CodingTables& tables, bool alternate) {
    return NonIntraBlocks(input, output, 4, q, maps, tables, Scan(alternate), false);
}

}  // namespace M2V
