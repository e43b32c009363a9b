#pragma once
// The slice coders of the variable-length coding jobs (VEO_I_RC_Q_VLC,
// VEO_P_RC_Q_VLC, VEO_B_RC_Q_VLC): every macroblock row of the job becomes a
// slice; per macroblock they choose the quantiser scale, quantise the six
// blocks, skip what can be skipped, and write the macroblock header, motion
// vectors and blocks. Reference pictures also get the quantised blocks and a
// small record for their reconstruction.

#include <cstdint>

#include "encoder/KernelIds.h"
#include "encoder/coding/CodingJobRecords.h"
#include "encoder/coding/CodingTransfers.h"

namespace M2V {

// The coders take the job record's per-macroblock arrays as they stand in
// it (RunCodingJob advances them to the job's first row) and work on a copy
// of the record. CodeISlices opens and closes the output window itself; the
// P and B coders write through a window the caller has opened.
void CodeISlices(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                 CodingBitWriter& writer);
void CodePSlicesZigzag(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                       CodingBitWriter& writer, bool secondPass);
void CodePSlicesAlternate(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                          CodingBitWriter& writer, bool secondPass);
void CodeBSlicesZigzag(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                       CodingBitWriter& writer, bool secondPass);
void CodeBSlicesAlternate(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                          CodingBitWriter& writer, bool secondPass);

// Motion vectors of one direction s (0 forward, 1 backward) of a macroblock:
// vectors and predictors as vectors[r][s][t] (VectorWord), the field selects
// after them; motionType 2 frame-based, 1 field-based.
void CodeMotionVectors(const int32_t* vectors, int32_t* predictors, int s, int32_t motionType, int32_t fCodeH,
                       int32_t fCodeV, const CodingTables& tables, CodingBitWriter& writer);
// One motion vector component difference.
void PutMotionComponent(int32_t delta, int32_t fCode, const CodingTables& tables, CodingBitWriter& writer);

// The coding job of a picture type (2 I, 5 P, 8 B) on the calling thread:
// advances the arrays to the job's first row, opens the output window over
// job.outputPos, codes, closes it and leaves the result (with the job's time
// stamps) in *job.result. False for any other id.
bool RunCodingJob(KernelId id, const CodingJobRecord& job);

}  // namespace M2V
