/*
 * Writes quantised blocks as variable-length codes. An intra block starts with its DC difference,
 * then the nonzero levels are visited through the coefficient map as run and level pairs, and an
 * end-of-block code closes the block. Pairs without a table code go out as escapes. The still and
 * pipeline coders share the DC arithmetic and predictors but use different tables and bit writers.
 * Each map has to be built from the same block and the same scan that the coder is given, and the
 * predictors carry over from block to block.
 */
#include "encoder/vlc/CoefficientVlc.h"

#include <bit>
#include <cstdlib>

#include "encoder/tables/VlcTables.h"

namespace M2V {

namespace {

// The still coder's constant AC tables: A for runs 0-1 with |level| 1-40,
// B for runs 2-31 with |level| 1-5 (length 0: no code, escape).
struct StillAcTables {
    VlcCode a[80];
    VlcCode b[150];
    VlcCode dcLuma[12];
    VlcCode dcChroma[12];
};

// The tables are built on the first call and shared from then on; C++ makes this initialisation
// happen once even with several threads.
const StillAcTables& StillAc() {
    static const StillAcTables tables = [] {
        // Zeroed entries have length 0, which is how a pair without a code is recognised later.
        StillAcTables t{};
        for (const RunLevelBits& e : DctCoefficientCodesTableOne()) {
            const VlcCode c = ParseVlcBits(e.bits);
            // Levels start at 1, hence the - 1: run 1, level 3 goes to a[42], and run 4, level 2
            // to b[11].
            if (e.run <= 1 && e.level <= 40) t.a[e.run * 40 + e.level - 1] = c;
            else if (e.run >= 2 && e.level <= 5) t.b[(e.run - 2) * 5 + e.level - 1] = c;
        }
        for (const IndexedBits& e : DcSizeLuminanceCodes()) t.dcLuma[e.index] = ParseVlcBits(e.bits);
        for (const IndexedBits& e : DcSizeChrominanceCodes()) t.dcChroma[e.index] = ParseVlcBits(e.bits);
        return t;
    }();
    return tables;
}

// The number of bits in the magnitude: 0 gives 0, and both 5 and -5 give 3.
int DcSize(int32_t diff) { return std::bit_width(static_cast<uint32_t>(std::abs(diff))); }

uint32_t DcBits(int32_t diff, int size) {
    // A negative difference is offset so that its top bit is 0: with size 3, 5 is sent as 101 and
    // -5 as -5 + 8 - 1 = 2, or 010. Callers leave this out when size is 0.
    return static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1);
}

// Blocks 0 to 3 share the luminance predictor; block 4 uses entry 1 and block 5 entry 2. A higher
// block number would run past the three values.
int PredictorOf(int block) { return block <= 3 ? 0 : block - 3; }

void PutPipelinePair(CodingBitWriterBE& writer, const CodingTables& tables, int run, int level,
                     bool mpeg1) {
    const int m = std::abs(level);
    // Run 2, level -3 gives 2 * 32 + 2 = 66. Pairs outside the table share its last slot, 1279
    // (level 40, run 31), which must have length 0 so that they escape. Level 0 would give a wrong
    // index, but the map walk visits only nonzero positions.
    const int index = (m >= 41 || run >= 32) ? 1279 : (m - 1) * 32 + run;
    const VlcEntry& e = (&tables.dctCoefficients[0][0])[index];
    if (e.length != 0) {
        // These codes already include a low bit for the sign, counted in length, unlike those of
        // the still tables.
        PutBits(e.code | (level < 0 ? 1u : 0u), e.length, writer);
        return;
    }
    if (mpeg1) {
        const EscapeCode esc = Mpeg1Escape(run, level);
        PutBits(esc.bits, static_cast<uint32_t>(esc.length), writer);
    } else {
        PutBits(Mpeg2Escape(run, level), 24, writer);
    }
}

void CodeDc(CodingBitWriterBE& writer, const CodingTables& tables, int block, int32_t dc,
            DcPredictors& predictors) {
    int32_t& p = predictors.values[PredictorOf(block)];
    // The difference has to be taken before the predictor is overwritten on the next line.
    const int32_t diff = dc - p;
    p = dc;
    const int size = DcSize(diff);
    const DcSizeEntry& e = block <= 3 ? tables.dcSizeLuminance[size] : tables.dcSizeChrominance[size];
    PutBits(e.code, e.length, writer);
    if (size > 0) PutBits(DcBits(diff, size), static_cast<uint32_t>(size), writer);
}

void CodePipelineBlock(const int16_t* block, int b, bool intra, DcPredictors* predictors,
                       const CoefficientMap& map, const CodingTables& tables,
                       const uint8_t* scanOffsets, CodingBitWriterBE& writer, bool mpeg1) {
    // predictors is dereferenced only for intra blocks, so it may be null for the others.
    if (intra) CodeDc(writer, tables, b, block[0], *predictors);
    WalkCoefficientMap(map, intra, [&](int position, int run) {
        // Scan offsets are in bytes; halving them gives the index of an int16_t.
        const int level = block[scanOffsets[position] >> 1];
        // A first coefficient of 1 or -1 in a non-intra block has a short code, 10 or 11. Further
        // on, 10 means end of block, so the short form is limited to position 0.
        if (!intra && position == 0 && (level == 1 || level == -1)) {
            PutBits(level == 1 ? 2u : 3u, 2, writer);
            return;
        }
        PutPipelinePair(writer, tables, run, level, mpeg1);
    });
    PutBits(2, 2, writer);  // end of block
}

}  // namespace

EscapeCode Mpeg1Escape(int32_t run, int32_t level) {
    const uint32_t r = static_cast<uint32_t>(run);
    const uint32_t l = static_cast<uint32_t>(level) & 0xFF;
    // The short form is the prefix 000001, six bits of run and eight of level: run 3, level -5
    // gives 0x43FB.
    if (level >= -127 && level <= 127) return {r << 8 | l | 0x4000, 20};
    // Longer levels put an extra byte before the low eight bits, 0x00 for positive and 0x80 for
    // negative: 200 ends in 00C8, -200 in 8038. Only eight bits of the level are kept, so it must
    // lie within -255..255.
    if (level > 127) return {r << 16 | l | 0x400000, 28};
    return {r << 16 | l | 0x408000, 28};
}

void PutStillACCoefficient(StillBitWriterBE& writer, int32_t run, int32_t level) {
    const int m = std::abs(level);
    const StillAcTables& t = StillAc();
    VlcCode c{};
    // A run of 0 or 1 gets to the second test only with a magnitude above 40, which fails it, so
    // run - 2 is never negative there. The level must not be 0.
    if (run <= 1 && m <= 40) c = t.a[run * 40 + m - 1];
    else if (run <= 31 && m <= 5) c = t.b[(run - 2) * 5 + m - 1];
    if (c.length != 0) {
        // The still tables hold codes without a sign, so it is appended as one more bit.
        writer.put(static_cast<uint32_t>(c.code) << 1 | (level < 0 ? 1u : 0u), c.length + 1);
        return;
    }
    writer.put(Mpeg2Escape(run, level), 24);
}

// count can be at most six, the number of blocks the predictors cover. The maps must follow the
// zigzag scan.
void CodeStillIntraBlocks(StillBitWriterBE& writer, const int16_t* blocks, int32_t count,
                          const CoefficientMap* maps, DcPredictors& predictors) {
    const StillAcTables& t = StillAc();
    for (int b = 0; b < count; ++b) {
        const int16_t* block = blocks + 64 * b;
        int32_t& p = predictors.values[PredictorOf(b)];
        const int32_t diff = block[0] - p;
        p = block[0];
        const int size = DcSize(diff);
        const VlcCode c = b <= 3 ? t.dcLuma[size] : t.dcChroma[size];
        writer.put(c.code, c.length);
        if (size > 0) writer.put(DcBits(diff, size), size);
        WalkCoefficientMap(maps[b], true, [&](int position, int run) {
            PutStillACCoefficient(writer, run, block[kZigzagScanOffsets[position] >> 1]);
        });
        writer.put(0x6, 4);  // end of block in the alternative intra table
    }
}

void CodeIntraBlocks(const int16_t* blocks, DcPredictors& predictors, const CoefficientMap* maps,
                     const CodingTables& tables, const uint8_t* scanOffsets,
                     CodingBitWriterBE& writer, bool, bool mpeg1) {
    for (int b = 0; b < 6; ++b)
        CodePipelineBlock(blocks + 64 * b, b, true, &predictors, maps[b], tables, scanOffsets, writer,
                          mpeg1);
}

void CodeBlocks(const int16_t* blocks, uint32_t pattern, DcPredictors* predictors,
                const CoefficientMap* maps, const CodingTables& tables, const uint8_t* scanOffsets,
                CodingBitWriterBE& writer, bool, bool mpeg1) {
    for (int b = 0; b < 6; ++b) {
        // Bit 5 is block 0 and bit 0 is block 5, so 0x24 codes blocks 0 and 3. A skipped block
        // writes nothing, not even an end of block.
        if (!(pattern & (0x20u >> b))) continue;
        CodePipelineBlock(blocks + 64 * b, b, predictors != nullptr, predictors, maps[b], tables,
                          scanOffsets, writer, mpeg1);
    }
}

}  // namespace M2V
