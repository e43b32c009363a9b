#pragma once
// The jobs a picture is coded with: a list of kernel ids runs as stages,
// each either of bands (every band runs its part of the list on its rows)
// or, for the kernels that work row by row, of single macroblock rows
// shared by the threads; every stage waits for all its jobs. Here are the
// row split, the stages, the dispatch of each kernel id with its argument
// block, the downsample requests, the per-worker band complexity of the
// rate control, and the job drivers of I, P and B pictures.

#include <cstdint>
#include <vector>

#include "encoder/KernelIds.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// Every worker gets mbHeight2 / workers rows from k * that; the last one
// also takes the remainder (and all rows when there are fewer rows than workers).
void partitionRows(Engine& engine);

// Whether the kernel runs one macroblock row a job: its work on a row reads
// nothing it writes on another row and does not depend on where the band
// ends, so it gives the same results on single rows as on whole bands.
bool runsByRow(uint32_t kind);

// One kernel id on every band (or every row).
void runStage(Engine& engine, M2V::KernelId kind);
// Fills every job's list with the ids (at most 14).
void queueJobLists(Engine& engine, uint32_t count, const M2V::KernelId* ids);
// queueJobLists, then the list in stages: each band's rows see the kernels
// in list order, as if the band ran the whole list alone, so the results do
// not depend on the threads or on how the stages are cut.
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
