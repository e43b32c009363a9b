#pragma once
// The quantiser scale of every macroblock the slice coders code: from the
// deviation of the bits so far from the picture's target (or a given
// picture scale) modulated by the macroblock's activity, or on a second
// coding from the statistics of the first; and the picture scale of the next
// attempt after a coding that missed its budget. Scales are quantiser_scale
// values (2..62 even, or the non-linear table's 1..112), never codes.

#include <cstdint>

#include "encoder/coding/CodingJobRecords.h"
#include "encoder/coding/CodingTransfers.h"

namespace M2V {

// Normalised activity in 8.8 fixed point: 128 (a = 0) .. 512.
uint32_t NormalisedActivity(uint32_t activity, int32_t averageActivity);

// deviation = the job's bit position minus the running target; offset = the
// macroblock's quantiser offset. Updates job.previousScale as it says.
int32_t ChooseScaleFromBuffer(uint32_t activity, int32_t deviation, int32_t offset, CodingJobRecord& job,
                              const CodingTables& tables, bool secondPass);
// index = the macroblock's statistics entry.
int32_t ChooseScaleFromStats(uint32_t activity, int32_t index, int32_t offset, CodingJobRecord& job,
                             const CodingTables& tables, const CodingBitWriter& writer);
// After the last macroblock of a coding that kept statistics.
void SumMacroblockStats(CodingJobRecord& job, CodingJobResult& result);
// After a coding of `bits` bits: narrows the bracket and sets retryScale.
void NextRetryScale(CodingJobRecord& job, int32_t bits);

}  // namespace M2V
