#pragma once
// The quantisers between the forward transform and the coders: each handles
// the blocks of one macroblock and hands out a CoefficientMap per block in
// the picture's scan order. Blocks are column-major, 64 values each.

#include <cstdint>

#include "encoder/tables/EncoderTables.h"
#include "encoder/vlc/CoefficientMap.h"

namespace M2V {

// Per-scale reciprocal and rounding term of the single-picture path, for
// scales 0..115 (entry 0 is {0, 0}).
struct ScaleReciprocal {
    uint16_t reciprocal;
    uint16_t rounding;
};
const ScaleReciprocal* StillScaleTable();

// The built-in default intra matrix in coefficient order, and its reciprocals.
const uint16_t* StillIntraWeights();
const uint16_t* StillIntraReciprocals();

void StillQuantizeIntra(const int16_t* input, int16_t* output, int32_t count, int32_t scale,
                        int32_t dcPrecision, CoefficientMap* maps);

void QuantizeIntraMacroblock(const int16_t* input, int16_t* output, int32_t scale,
                             int32_t dcPrecision, CoefficientMap* maps, const CodingTables& tables,
                             bool alternateScan, bool mpeg1);
void QuantizeIntraZigzag(const int16_t* input, int16_t* output, int32_t scale, int32_t dcPrecision,
                         CoefficientMap* maps, const CodingTables& tables, bool mpeg1);
void QuantizeIntraAlternate(const int16_t* input, int16_t* output, int32_t scale,
                            int32_t dcPrecision, CoefficientMap* maps, const CodingTables& tables,
                            bool mpeg1);
// Return the coded block pattern, bit 5 for block 0 down to bit 0 for block 5.
uint32_t QuantizeNonIntraZigzag(const int16_t* input, int16_t* output, int32_t scale,
                                CoefficientMap* maps, const CodingTables& tables, bool mpeg1);
uint32_t QuantizeNonIntraAlternate(const int16_t* input, int16_t* output, int32_t scale,
                                   CoefficientMap* maps, const CodingTables& tables, bool mpeg1);

// The luminance blocks only, for the mode decision's bit estimates.
void QuantizeIntraLuma(const int16_t* input, int16_t* output, int32_t q, int32_t dcPrecision,
                       CoefficientMap* maps, const CodingTables& tables, bool alternate);
// Bit 3 for Y0 down to bit 0 for Y3.
uint32_t QuantizeNonIntraLuma(const int16_t* input, int16_t* output, int32_t q,
                              CoefficientMap* maps, const CodingTables& tables, bool alternate);

// One block, the building step of all of the above.
void QuantizeIntraBlock(const int16_t* input, int16_t* output, const uint16_t* weights,
                        const uint16_t* reciprocals, ScaleReciprocal perScale, int32_t scale,
                        int32_t dcPrecision, const uint8_t* scanOffsets, bool mpeg1,
                        CoefficientMap& map);
bool QuantizeNonIntraBlock(const int16_t* input, int16_t* output, const uint16_t* weights,
                           const uint16_t* reciprocals, uint16_t q15Reciprocal, int32_t scale,
                           const uint8_t* scanOffsets, bool mpeg1, CoefficientMap& map);

}  // namespace M2V
