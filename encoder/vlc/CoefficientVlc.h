#pragma once
// Block layer of MPEG-2 and MPEG-1 video: DC differentials of intra blocks,
// run/level codes with their escapes, and the end-of-block code.

#include <cstdint>

#include "encoder/coding/CodingTransfers.h"
#include "encoder/still/StillBitWriterBE.h"
#include "encoder/tables/EncoderTables.h"
#include "encoder/vlc/CoefficientMap.h"

namespace M2V {

// Luminance, Cb, Cr; 0 stands for the reset value of level-shifted samples.
struct DcPredictors {
    int32_t values[3] = {0, 0, 0};
};

// The still-picture coder: the alternative intra table, zigzag scan.
void CodeStillIntraBlocks(StillBitWriterBE& writer, const int16_t* blocks, int32_t count,
                          const CoefficientMap* maps, DcPredictors& predictors);
void PutStillACCoefficient(StillBitWriterBE& writer, int32_t run, int32_t level);

// The picture-pipeline coders: the first coefficient table for every block;
// scanOffsets is the picture's scan.
void CodeIntraBlocks(const int16_t* blocks, DcPredictors& predictors, const CoefficientMap* maps,
                     const CodingTables& tables, const uint8_t* scanOffsets,
                     CodingBitWriterBE& writer, bool alternateScan, bool mpeg1);
// Bit 5 of pattern stands for block 0. With predictors the macroblock is
// intra (pattern 63); without them the blocks are non-intra.
void CodeBlocks(const int16_t* blocks, uint32_t pattern, DcPredictors* predictors,
                const CoefficientMap* maps, const CodingTables& tables, const uint8_t* scanOffsets,
                CodingBitWriterBE& writer, bool alternateScan, bool mpeg1);

// The 24-bit MPEG-2 escape: 000001, run (6), level (12, two's complement).
inline uint32_t Mpeg2Escape(int32_t run, int32_t level) {
    return static_cast<uint32_t>(run) << 12 | (static_cast<uint32_t>(level) & 0xFFF) | 0x40000;
}

struct EscapeCode {
    uint32_t bits;
    int length;
};
// MPEG-1 escapes: 20 bits for |level| <= 127, 28 bits otherwise.
EscapeCode Mpeg1Escape(int32_t run, int32_t level);

}  // namespace M2V
