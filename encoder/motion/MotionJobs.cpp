/*
 * Decides which jobs a picture runs, and runs one of them on a band between two time stamps. The
 * job list and the field flags both take the field setting through EffectiveFieldMotion, so from
 * the same settings a listed field job finds its flag set. RunMotionJob hands the argument block
 * unchanged to the search, smoothing and compensation code; the coarse searches alone go through
 * RunCoarse, which unpacks planes, heights and reduced ranges. Jobs pass results on through the
 * buffers of that block, so the order of the list matters.
 */
#include "encoder/motion/MotionJobs.h"

#include <algorithm>

#include "encoder/decide/BCompensation.h"
#include "encoder/decide/PDecision.h"
#include "encoder/motion/HierarchicalSearch.h"
#include "encoder/motion/SixStepSearch.h"
#include "encoder/motion/VectorSmoothing.h"
#include "encoder/pool/WorkerPool.h"

namespace M2V {

// The index stops at 56, so scales from 112 up share one entry; scale 31 reads entry 15. The raise
// truncates: a T0 of 101 becomes 303 / 2 = 151.
MotionThresholds MotionThresholdsFor(const MotionParamTable& table, uint32_t quantiserScale, bool raiseT0) {
    const uint16_t* e = table.entries[std::min<uint32_t>(quantiserScale / 2, 56)];
    return {raiseT0 ? e[0] * 3u / 2u : e[0], e[1], e[2], e[3]};
}

// A setting of 0x10002 gives 2. A value above 2 comes through as it is, matches none of the tests
// made on it here and so acts like 0.
uint32_t EffectiveFieldMotion(const MotionSettings& s) { return s.mpeg1 ? 0 : (s.fieldMotion & 0xFFFF); }

// Types other than 2 and 3 give an empty list. The list also holds ids that RunMotionJob refuses,
// such as VEO_DOWNSAMPLE and VEO_P_DCT, so the caller has to run those another way.
std::vector<KernelId> MotionJobOrder(int pictureType, const MotionSettings& s) {
    const uint32_t field = EffectiveFieldMotion(s);
    const bool hierarchical = s.method == 2;
    std::vector<KernelId> jobs;
    if (pictureType == 2) {
        if (hierarchical) {
            jobs.insert(jobs.end(), {VEO_DOWNSAMPLE, VEO_HME_L2_P_PIC, VEO_HME_L0_P_PIC});
            if (field == 1 || field == 2) jobs.insert(jobs.end(), {VEO_HME_L2_P_FIELD, VEO_HME_L0_P_FIELD});
        } else {
            jobs.push_back(VEO_6STEP_ME_P_FRAME);
            // The field job reads the fieldSearch flag and the frame vector that the frame job
            // leaves in each record, so it cannot come first.
            if (field == 1 || field == 2) jobs.push_back(VEO_6STEP_ME_P_FIELD);
        }
        if (s.smoothing) jobs.push_back(VEO_P_MOTION_SMOOTH);
        if (s.rateDistortion) jobs.push_back(VEO_P_RD_MODE);
        jobs.insert(jobs.end(), {VEO_6STEP_MC_P, VEO_P_DCT, VEO_P_RC_Q_VLC, VEO_P_IQ_IDCT});
    } else if (pictureType == 3) {
        if (hierarchical) {
            jobs.insert(jobs.end(), {VEO_DOWNSAMPLE, VEO_HME_L2_B_PIC, VEO_HME_L0_B_PIC});
            if (field == 2) jobs.insert(jobs.end(), {VEO_HME_L2_B_FIELD, VEO_HME_L0_B_FIELD});
        } else {
            jobs.push_back(VEO_6STEP_ME_B);
            // The frame job sets both field costs to kSixStepNoCost; if it ran after this one, it
            // would wipe out the costs found here.
            if (field == 2) jobs.push_back(VEO_6STEP_ME_B_FIELD);
        }
        if (s.smoothing) jobs.push_back(VEO_B_MOTION_SMOOTH);
        if (s.rateDistortion) jobs.insert(jobs.end(), {VEO_B_RD_MODE, VEO_6STEP_MC_B_RDOPT});
        else jobs.push_back(VEO_6STEP_MC_B);
        jobs.insert(jobs.end(), {VEO_B_DCT, VEO_B_RC_Q_VLC});
    }
    return jobs;
}

void SetFieldMotionFlags(MotionJobArgs& a, const MotionSettings& s) {
    const uint32_t field = EffectiveFieldMotion(s);
    a.fieldP = field == 1 || field == 2;
    a.bothParitiesP = a.fieldB = a.bothParitiesB = field == 2;
}

namespace {

void RunCoarse(KernelId id, const MotionJobArgs& a) {
    const int r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    const int C = static_cast<int>(a.mbPerRow), H = static_cast<int>(a.height);
    // A range of 63 becomes 15 coarse samples here, 14 for the vertical range of B frames and 7
    // coarse field rows.
    const int rx = CoarseRange(static_cast<int>(a.rangeX));
    switch (id) {
    case VEO_HME_L2_P_PIC:
        CoarseFrameSearch(r0, n, a.coarseFrame[kCoarsePCurrent], a.coarseFrame[kCoarsePReference], rx,
                          CoarseRange(static_cast<int>(a.rangeY)), H / 4, a.coarseVectorsP, C);
        break;
    case VEO_HME_L2_B_PIC: {
        const int ry = CoarseRangeB(static_cast<int>(a.rangeY));
        // Without a past anchor this job does not write coarseVectorsB[0], which keeps its old
        // contents.
        if (!a.noPastAnchor)
            CoarseFrameSearch(r0, n, a.coarseFrame[kCoarseBCurrent], a.coarseFrame[kCoarseBPast], rx, ry, H / 4,
                              a.coarseVectorsB[0], C);
        CoarseFrameSearch(r0, n, a.coarseFrame[kCoarseBCurrent], a.coarseFrame[kCoarseBFuture], rx, ry, H / 4,
                          a.coarseVectorsB[1], C);
        break;
    }
    case VEO_HME_L2_P_FIELD:
        CoarseFieldSearch(r0, n, a.coarseField[kCoarsePCurrent], a.coarseField[kCoarsePReference], rx,
                          CoarseFieldRange(static_cast<int>(a.rangeY)), H / 8, a.bothParitiesP != 0,
                          a.coarseFieldP, C);
        break;
    case VEO_HME_L2_B_FIELD: {
        const int ry = CoarseFieldRange(static_cast<int>(a.rangeY));
        if (!a.noPastAnchor)
            CoarseFieldSearch(r0, n, a.coarseField[kCoarseBCurrent], a.coarseField[kCoarseBPast], rx, ry, H / 8,
                              a.bothParitiesB != 0, a.coarseFieldB[0], C);
        CoarseFieldSearch(r0, n, a.coarseField[kCoarseBCurrent], a.coarseField[kCoarseBFuture], rx, ry, H / 8,
                          a.bothParitiesB != 0, a.coarseFieldB[1], C);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// The first switch turns foreign ids away before the clock is read or the record touched. A new
// motion job needs a case in both switches: missing from the first it is refused, missing from the
// second it does nothing yet is time-stamped and reported as run.
bool RunMotionJob(KernelId id, const MotionJobArgs& a) {
    switch (id) {
    case VEO_6STEP_MC_B_RDOPT: case VEO_HME_L2_P_PIC: case VEO_HME_L0_P_PIC: case VEO_HME_L2_B_PIC:
    case VEO_HME_L0_B_PIC: case VEO_6STEP_ME_B: case VEO_6STEP_MC_B: case VEO_6STEP_ME_P_FRAME:
    case VEO_6STEP_ME_P_FIELD: case VEO_6STEP_MC_P: case VEO_6STEP_ME_B_FIELD: case VEO_HME_L2_P_FIELD:
    case VEO_HME_L0_P_FIELD: case VEO_HME_L2_B_FIELD: case VEO_HME_L0_B_FIELD: case VEO_P_MOTION_SMOOTH:
    case VEO_B_MOTION_SMOOTH:
        break;
    default:
        return false;
    }
    uint32_t startUpper, startLower, endUpper, endLower;
    M2X::readTimeBase(startUpper, startLower);
    switch (id) {
    case VEO_HME_L2_P_PIC: case VEO_HME_L2_B_PIC: case VEO_HME_L2_P_FIELD: case VEO_HME_L2_B_FIELD:
        RunCoarse(id, a);
        break;
    case VEO_HME_L0_P_PIC: RefineFrameVectorsP(a); break;
    case VEO_HME_L0_B_PIC: RefineFrameVectorsB(a); break;
    case VEO_HME_L0_P_FIELD: RefineFieldVectorsP(a); break;
    case VEO_HME_L0_B_FIELD: RefineFieldVectorsB(a); break;
    case VEO_6STEP_ME_P_FRAME: SixStepFrameP(a); break;
    case VEO_6STEP_ME_P_FIELD: SixStepFieldP(a); break;
    case VEO_6STEP_ME_B: SixStepFrameB(a); break;
    case VEO_6STEP_ME_B_FIELD: SixStepFieldB(a); break;
    case VEO_P_MOTION_SMOOTH: SmoothPMotion(a); break;
    case VEO_B_MOTION_SMOOTH: SmoothBMotion(a); break;
    case VEO_6STEP_MC_P: DecidePMacroblocks(a); break;
    // The id is not passed on, so any difference between the two compensation jobs has to come
    // from the argument block.
    case VEO_6STEP_MC_B: case VEO_6STEP_MC_B_RDOPT: CompensateBMacroblocks(a); break;
    default: break;
    }
    M2X::readTimeBase(endUpper, endLower);
    // The record is optional, and only its four time fields are written, which leaves a cost
    // average stored by the job intact.
    if (a.record) {
        a.record->startUpper = startUpper;
        a.record->startLower = startLower;
        a.record->endUpper = endUpper;
        a.record->endLower = endLower;
    }
    return true;
}

}  // namespace M2V
