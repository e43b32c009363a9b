#pragma once
// The motion jobs of P and B pictures: which jobs a picture runs and in
// which order, the field-motion flags of the argument block, and the entry
// that runs one motion job on a worker's band with its time stamps.

#include <cstdint>
#include <vector>

#include "encoder/KernelIds.h"
#include "encoder/motion/MotionRecords.h"

namespace M2V {

// The motion settings of an encode as the picture pipeline sees them.
struct MotionSettings {
    int32_t method = 2;         // -e: 2 hierarchical, anything else six-step
    uint32_t fieldMotion = 2;   // -E (low 16 bits): 0 none, 1 P same parity, 2 P and B both parities
    bool smoothing = false;     // the s flag
    bool rateDistortion = false;
    bool mpeg1 = false;         // MPEG-1 streams have frame vectors only
};

// -E as the jobs take it: the low 16 bits, 0 for MPEG-1.
uint32_t EffectiveFieldMotion(const MotionSettings& settings);

// The jobs of a picture after its intake, in order, each to be run by every
// worker on its band before the next starts: decimation, searches,
// smoothing, mode decision, motion compensation, then transform, coding and
// (P) reconstruction. pictureType 1 I, 2 P, 3 B; I pictures run no motion job.
std::vector<KernelId> MotionJobOrder(int pictureType, const MotionSettings& settings);

// Argument bytes 64..67: field vectors and both parities for P and B.
void SetFieldMotionFlags(MotionJobArgs& args, const MotionSettings& settings);

// Runs a motion job (ids 10-14, 16-27) on the band of args and stores the
// time base before and after it in args.record. Returns false for an id
// that is not a motion job (nothing runs).
bool RunMotionJob(KernelId id, const MotionJobArgs& args);

// The coarse ranges of the hierarchical search from the full-sample ranges.
inline int CoarseRange(int range) { return ((range + 1) >> 2) - 1; }
inline int CoarseRangeB(int range) { return ((range + 1) >> 2) - 2; }
inline int CoarseFieldRange(int range) { return ((range + 1) >> 3) - 1; }

}  // namespace M2V
