/*
 * Runs the transforms over a band of macroblock rows. The forward jobs take source pixels or
 * prediction errors and leave coefficients plus a coding record for each macroblock; the
 * reconstruction jobs take levels and records and write pixels back into the picture.
 * Per-macroblock arrays are indexed by raster number, row * macroblocksPerRow + column, while
 * pictures are stored as vertical strips, so the two kinds of address are worked out separately.
 * Work goes through aligned buffers on the stack.
 */
#include "encoder/transform/TransformJobs.h"

#include <cstddef>
#include <cstring>

#include "encoder/coding/CodingTransfers.h"
#include "encoder/transform/ForwardTransform.h"
#include "encoder/transform/Reconstruction.h"

namespace M2V {

namespace {

// Counted in int16_t values, not bytes: 384 values take 768 bytes.
constexpr size_t kBlockValues = 6 * 64;

// A strip is one macroblock column, 16 bytes wide and the whole picture high, so rows must be the
// picture's row count, not the band's. With 68 rows, column 2, row 3 starts at 2 * 256 * 68 + 3 *
// 256 = 35584.
ptrdiff_t LumaOffset(int column, int row, int rows) {
    return static_cast<ptrdiff_t>(column) * 16 * 16 * rows + 16 * 16 * row;
}

// Interleaved chrominance has 8 lines of 16 bytes per macroblock, so each step is half the
// luminance one.
ptrdiff_t ChromaOffset(int column, int row, int rows) {
    return static_cast<ptrdiff_t>(column) * 16 * 8 * rows + 16 * 8 * row;
}

void WriteCodingInfo(MacroblockCodingInfo& info, const MacroblockDecision& d, bool fieldDct, bool rd) {
    // The size is taken from the destination, so the decision's vectors must be at least as large.
    std::memcpy(info.vectors, d.vectors, sizeof info.vectors);
    info.macroblockType = d.macroblockType;
    info.fieldDct = fieldDct ? 1 : 0;
    info.motionType = d.motionType;
    info.coded = d.coded;
    // The decision's offset counts only under rate-distortion control; otherwise zero is recorded,
    // whatever the decision holds.
    info.quantOffset = rd ? d.quantOffset : 0;
    info.activity = d.activity;
}

}  // namespace

void RunIntraTransformJob(const TransformJobArgs& a) {
    alignas(16) uint8_t luma[256], chroma[128];
    alignas(16) int16_t samples[kBlockValues], coefficients[kBlockValues];
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r)
        for (int c = 0; c < a.macroblocksPerRow; ++c) {
            const int mb = r * a.macroblocksPerRow + c;
            GatherRegion(a.lumaStrips + LumaOffset(c, r, a.macroblockRows), 1, 16, 1, luma);
            GatherRegion(a.chromaStrips + ChromaOffset(c, r, a.macroblockRows), 1, 8, 1, chroma);
            const ActivityRecord& activity = a.activity[mb];
            LevelShiftMacroblock(luma, chroma, samples);
            // decisions is read only when rateDistortion is set; without it the DCT type comes
            // from the activity record and the quantiser offset is zero.
            const bool field = a.rateDistortion ? a.decisions[mb].dctType == 1 : activity.dctType == 1;
            if (field) ForwardDct6Field(samples, coefficients, *a.constants);
            else ForwardDct6(samples, coefficients, *a.constants);
            // Vectors, motion type and the coded field are not written for intra pictures, so they
            // keep what the record held before.
            MacroblockCodingInfo& info = a.codingInfo[mb];
            info.macroblockType = kMbIntra;
            info.fieldDct = field ? 1 : 0;
            info.quantOffset = a.rateDistortion ? a.decisions[mb].quantOffset : 0;
            info.activity = activity.activity;
            // 48 vectors of 16 bytes are 768 bytes, exactly the six blocks, and 48 is a multiple
            // of eight, so no remainder is dropped.
            CopyVectorsZeroing(coefficients, 48, a.coefficients + kBlockValues * mb);
        }
}

void RunPredictedTransformJob(const TransformJobArgs& a) {
    alignas(16) int16_t coefficients[kBlockValues];
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r)
        for (int c = 0; c < a.macroblocksPerRow; ++c) {
            const int mb = r * a.macroblocksPerRow + c;
            const MacroblockDecision& d = a.decisions[mb];
            // An uncoded macroblock is recorded as frame DCT whatever its dctType says, as nothing
            // was transformed.
            const bool field = d.coded != 0 && d.dctType == 1;
            if (d.coded != 0) {
                const int16_t* errors = a.predictionErrors + kBlockValues * mb;
                if (field) ForwardDct6Field(errors, coefficients, *a.constants);
                else ForwardDct6(errors, coefficients, *a.constants);
            }
            WriteCodingInfo(a.codingInfo[mb], d, field, a.rateDistortion != 0);
            // This needs the same condition as the transform above: for an uncoded macroblock the
            // local buffer still holds an earlier one's coefficients. The macroblock's slot in the
            // output is then left untouched.
            if (d.coded != 0) CopyVectorsZeroing(coefficients, 48, a.coefficients + kBlockValues * mb);
        }
}

namespace {

// Shared by both reconstruction jobs, so intra macroblocks come out the same in intra and
// predicted pictures. It fills all 384 bytes of out.
void ReconstructIntra(const ReconJobArgs& a, const ReconRecord& record, const int16_t* levels, uint8_t* out) {
    alignas(16) int16_t coefficients[kBlockValues], samples[kBlockValues];
    DequantizeIntra(levels, coefficients, record.scale, a.dcPrecision, *a.tables, a.mpeg1 != 0);
    if (record.dctType == 1) InverseDct6Field(coefficients, samples, *a.tables);
    else InverseDct6(coefficients, samples, *a.tables);
    StoreIntraMacroblock(out, samples);
}

void ScatterMacroblock(const ReconJobArgs& a, int column, int row, const uint8_t* macroblock) {
    // The macroblock buffer holds 256 luminance bytes, then 128 of interleaved chrominance.
    ScatterRegion(macroblock, 1, 16, 1, a.lumaStrips + LumaOffset(column, row, a.macroblockRows));
    ScatterRegion(macroblock + 256, 1, 8, 1, a.chromaStrips + ChromaOffset(column, row, a.macroblockRows));
}

}  // namespace

// Every macroblock is taken as intra: the record's flags are not looked at and predictions is not
// read.
void RunIntraReconJob(const ReconJobArgs& a) {
    alignas(16) uint8_t macroblock[384];
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r)
        for (int c = 0; c < a.macroblocksPerRow; ++c) {
            const int mb = r * a.macroblocksPerRow + c;
            ReconstructIntra(a, a.records[mb], a.levels + kBlockValues * mb, macroblock);
            ScatterMacroblock(a, c, r, macroblock);
        }
}

void RunPredictedReconJob(const ReconJobArgs& a) {
    alignas(16) uint8_t macroblock[384];
    alignas(16) int16_t coefficients[kBlockValues], samples[kBlockValues];
    for (int r = a.firstRow; r < a.firstRow + a.rowCount; ++r)
        for (int c = 0; c < a.macroblocksPerRow; ++c) {
            const int mb = r * a.macroblocksPerRow + c;
            const ReconRecord& record = a.records[mb];
            const uint8_t* prediction = a.predictions + 384 * static_cast<size_t>(mb);
            // Bit 0 of flags marks intra and is tested first, so such a macroblock is rebuilt from
            // its levels even if coded is 0.
            if (record.flags & 1) {
                ReconstructIntra(a, record, a.levels + kBlockValues * mb, macroblock);
            } else if (record.coded == 0) {
                // With nothing coded, neither the levels nor the scale is read; the prediction is
                // the result.
                CopyPrediction(macroblock, prediction);
            } else {
                DequantizeNonIntra(a.levels + kBlockValues * mb, coefficients, record.scale, *a.tables,
                                   a.mpeg1 != 0);
                if (record.dctType == 1) InverseDct6Field(coefficients, samples, *a.tables);
                else InverseDct6(coefficients, samples, *a.tables);
                AddPrediction(macroblock, samples, prediction);
            }
            // Each of the three branches fills the whole buffer, so nothing of the previous
            // macroblock is left in it.
            ScatterMacroblock(a, c, r, macroblock);
        }
}

}  // namespace M2V
