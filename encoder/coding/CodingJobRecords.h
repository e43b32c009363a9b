#pragma once
// The records of a picture's variable-length coding job: what the picture
// pipeline hands the slice coder, what the coder hands back, and the
// per-macroblock statistics kept for a second coding of the same picture.

#include <cstdint>

#include "encoder/PictureRecords.h"
#include "encoder/tables/EncoderTables.h"

namespace M2V {

struct MacroblockStats {
    int32_t overhead;   // macroblock bits less coefficient bits
    int32_t bits;       // macroblock bits
    int32_t scaleBits;  // quantiser scale x coefficient bits
    int32_t factor;     // normalised activity of the last scale choice (8.8)
};

struct CodingJobResult {
    int32_t freeBits = 32;     // state of the stream's last partial word
    uint32_t accumulator = 0;
    uint32_t bytes = 0;        // whole bytes the job appended
    int32_t scaleSum = 0;      // quantiser scales of all macroblocks, skipped ones included
    int32_t coefficientBits = 0;
    // Over the whole picture, after a coding that kept statistics.
    int64_t complexitySum = 0;
    int64_t overheadSum = 0;
    int64_t factorSum = 0;
    uint32_t startUpper = 0, startLower = 0, endUpper = 0, endLower = 0;
};

// Filled by the picture pipeline before the picture's first coding. The
// coder works on a copy, so a second coding starts from the same record;
// NextRetryScale updates the second-coding fields here between codings.
struct CodingJobRecord {
    int32_t noActivityScaling = 0;  // the scale is not modulated by activity
    int32_t framePredFrameDct = 0;
    int32_t mpeg1 = 0;
    int32_t mbRowsInPicture = 0;
    int32_t mbPerRow = 0;
    int32_t firstRow = 0;
    int32_t rowCount = 0;
    int32_t dcPrecision = 0;
    int32_t qScaleType = 0;         // 0 linear, 1 non-linear
    // f_codes of the forward direction; the coder writes the vectors of
    // both directions with them, so a B picture's coding extension declares
    // them for both. The backward pair is kept for the picture header.
    int32_t fCodeH = 0, fCodeV = 0;
    int32_t fCodeBackwardH = 0, fCodeBackwardV = 0;
    int32_t startFreeBits = 32;     // the stream's last partial word
    uint32_t startAccumulator = 0;
    int32_t bitsBefore = 0;         // bits of the picture before this job
    int32_t averageActivity = 0;
    int32_t bitsPerMacroblock = 0;
    int32_t reaction = 1;           // turns buffer deviation into a scale
    int32_t previousScale = 0;      // the job's first slice header carries it
    int32_t initialFullness = 0;
    int32_t pass = 0;               // 2: the second pass of a two-pass encode
    int32_t baseScale = 0;          // the second pass's picture scale
    int32_t alternateScan = 0;
    int32_t rateMode = 0;           // 0 buffer-driven, 4, 5 (with collectStats: statistics-driven), 1
    int32_t limitActivity = 0;      // negative: activity may only lower the scale
    MacroblockStats* stats = nullptr;
    int32_t collectStats = 0;
    int32_t statsValid = 0;
    int32_t budgetBits = 0;
    int32_t retryScale = 0;
    int32_t lowScale = 0;
    int32_t highScale = 0;
    int32_t fits = 0;
    int64_t remainingComplexity = 0;
    int64_t remainingOverhead = 0;
    uint8_t* outputPos = nullptr;   // where the stream continues
    const int16_t* coefficients = nullptr;      // 384 per macroblock of the picture
    const MacroblockCodingInfo* records = nullptr;
    int16_t* quantisedOut = nullptr;            // 384 per macroblock (I and P)
    ReconRecord* resultsOut = nullptr;          // (I and P)
    const CodingTables* tables = nullptr;
    CodingJobResult* result = nullptr;
    uint8_t addOffset = 0;          // add each macroblock's quantiser offset
};

}  // namespace M2V
