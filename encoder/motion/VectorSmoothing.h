#pragma once
// Smoothing of a motion-vector field after the search: every inner
// macroblock of a band tries its own vector and the displacements of its
// four neighbours, measured by an exact SAD against a properly interpolated
// prediction, and keeps the best (the earlier candidate on equal SADs). The
// record's cost becomes that SAD.

#include <cstdint>

#include "encoder/motion/MotionRecords.h"

namespace M2V {

// One vector field of a record type: its x, y and cost members and, for
// field vectors, the reference-field byte.
template <typename Record>
struct VectorFieldOf {
    uint16_t Record::*x;
    uint16_t Record::*y;
    uint32_t Record::*cost;
    uint8_t Record::*reference = nullptr;
};

// Frame vectors against a reference luminance plane (strip layout).
template <typename Record>
void SmoothFrameVectors(const MotionJobArgs& args, Record* records, VectorFieldOf<Record> field,
                        const uint8_t* referenceLuma);
// Field vectors of the current field (0 top, 1 bottom), each with its own
// cost (P records). The two fields of a B direction share one cost and are
// smoothed together by SmoothBMotion.
template <typename Record>
void SmoothFieldVectors(const MotionJobArgs& args, Record* records, VectorFieldOf<Record> field,
                        const uint8_t* referenceLuma, int currentField);

// The jobs VEO_P_MOTION_SMOOTH and VEO_B_MOTION_SMOOTH.
void SmoothPMotion(const MotionJobArgs& args);
void SmoothBMotion(const MotionJobArgs& args);

}  // namespace M2V
