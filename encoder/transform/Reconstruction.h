#pragma once
// Inverse quantisation, inverse transform and the write-back of the
// encoder's own decoded pictures, which later pictures are predicted from.

#include <cstdint>

#include "encoder/tables/EncoderTables.h"

namespace M2V {

// mpeg1 picks the MPEG-1 inverse quantiser (every coefficient odd toward
// zero, no mismatch control) instead of MPEG-2's, as an MPEG-1 decoder
// reconstructs the stream.
void DequantizeIntra(const int16_t* levels, int16_t* out, int32_t q, int32_t p, const ReconTables& tables,
                     bool mpeg1 = false);
void DequantizeNonIntra(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& tables,
                        bool mpeg1 = false);
void DequantizeIntraLuma(const int16_t* levels, int16_t* out, int32_t q, int32_t p, const ReconTables& tables,
                         bool mpeg1 = false);
void DequantizeNonIntraLuma(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& tables,
                            bool mpeg1 = false);
// DequantizeNonIntraLuma (MPEG-2) of levels whose blocks outside `pattern`
// (bit 3 the first block) are all zero: each of those is the dequantiser's
// output for an all-zero block, `zeroBlock` (ZeroBlockReconstruction),
// copied instead of worked out again.
void DequantizeNonIntraLumaCoded(const int16_t* levels, int16_t* out, int32_t q, const ReconTables& tables,
                                 uint32_t pattern, const int16_t* zeroBlock);
// What the MPEG-2 non-intra dequantiser makes of an all-zero block (its
// mismatch control leaves a mark), whatever the quantiser.
void ZeroBlockReconstruction(int16_t* out, const ReconTables& tables);

void InverseDct6(const int16_t* in, int16_t* out, const ReconTables& tables);
// Luminance blocks are field blocks, written back as alternate lines so the
// result is an ordinary frame macroblock in the block layout.
void InverseDct6Field(const int16_t* in, int16_t* out, const ReconTables& tables);

// Strip-form macroblock: 16 luminance lines of 16 bytes, then 8 chrominance
// lines of interleaved Cb/Cr.
void StoreIntraMacroblock(uint8_t* out, const int16_t* in);
// prediction: 16 luminance lines, then 8 lines of 8 Cb then 8 Cr bytes.
void AddPrediction(uint8_t* out, const int16_t* residual, const uint8_t* prediction);
void CopyPrediction(uint8_t* out, const uint8_t* prediction);

}  // namespace M2V
