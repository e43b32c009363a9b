#pragma once
// The jobs a picture is coded with: each stage hands every worker one band
// of macroblock rows and runs a kernel id (or a chain of them) on it, then
// waits for all of them. Here are the row split, the two kinds of stage,
// the dispatch of each kernel id with its argument block, the downsample
// requests, the per-worker band complexity of the rate control, and the job
// drivers of I, P and B pictures.

#include <cstdint>
#include <vector>

#include "encoder/KernelIds.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// Every worker gets mbHeight2 / workers rows from k * that; the last one
// also takes the remainder (and all rows when there are fewer rows than workers).
void partitionRows(Engine& engine);

// One kernel id on every worker's band.
void runStage(Engine& engine, M2V::KernelId kind);
// Fills every job's list with the ids (at most 14); the caller forks with runChainedStage.
void queueJobLists(Engine& engine, uint32_t count, const M2V::KernelId* ids);
// queueJobLists and one fork: every worker runs the whole list on its band.
void runChainedStage(Engine& engine, const std::vector<M2V::KernelId>& ids);

// Runs job record `record` (its kind, or its list in order).
void runJob(Engine& engine, int record);
// One kernel id on the record's band; ids above 30, kernel 9 and idle records do nothing.
void dispatchJob(Engine& engine, int record);

void clearDownsampleRequests(Engine& engine);
void addDownsampleRequest(Engine& engine, DownsampleSource source, uint32_t finePlane, uint32_t coarsePlane);

// The mean over the band of min(motion cost, mean absolute deviation) of its
// macroblocks, which the rate control takes as the band's complexity.
int32_t bandComplexityOf(const Engine& engine, int record);

// The job drivers of the built-in rate control's picture coder.
void encodeIPictureJobs(Engine& engine);
void encodePPictureJobs(Engine& engine);
void encodeBPictureJobs(Engine& engine);

// The motion-search job list of a picture type after its filter stage
// (searches, smoothing, mode decision, compensation), without transform and coding.
std::vector<M2V::KernelId> motionJobList(const Engine& engine, int pictureType);

// The downsample requests of a P or B picture with hierarchical search.
void requestLevelPlanes(Engine& engine, int pictureType);

}  // namespace M2X
