/*
 * Codes one picture by running lists of kernels (filter, motion search, mode decision, transform,
 * slice coding, reconstruction) on the engine's thread pool. EncodePictureJobs filters and
 * downsamples the source, updates the analysis state, then runs a second list that ends with slice
 * coding or reconstruction and joins the bands' output into the stream. RunStages cuts a list into
 * stages of single macroblock rows or of whole bands, and a stage starts only when the one before
 * has been joined. Kernels pass data through the engine's shared buffers, so list order is data
 * order. Per-row results are gathered back into band results on the calling thread.
 */
#include "encoder/engine/PictureJobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "encoder/Exceptions.h"
#include "encoder/decide/RateDistortion.h"
#include "encoder/engine/CodingJobs.h"
#include "encoder/engine/PictureAnalysis.h"
#include "encoder/motion/MotionJobs.h"
#include "encoder/ratectl/RCBase.h"
#include "encoder/transform/TransformJobs.h"

namespace M2X {

using namespace M2V;

namespace {

// Runs `count` jobs of a stage on the pool's threads: each thread takes the
// next job not yet taken (in the given order) until none is left, so a
// thread that finishes a light job goes on to another instead of waiting.
// Every job runs once whatever the number of threads, and which thread runs
// it changes nothing in the stream.
template <typename Run>
class StageFork : public PoolJob {
public:
    // A null order means the jobs are taken as 0, 1, 2 and so on.
    StageFork(const int* order, int count, Run& run) : order(order), count(count), run(run) {}
    void runJob(int) override {
        // Each call stops on an index at or past count, so the counter runs beyond the end: 5 jobs
        // shared by 3 calls leave it at 8. That is harmless because a StageFork serves one stage
        // and is then dropped.
        for (int taken = next.fetch_add(1); taken < count; taken = next.fetch_add(1))
            run(order ? order[taken] : taken);
    }

private:
    const int* order;
    int count;
    // A reference to the callable in Fork's frame, shared by every thread, so whatever it writes
    // must be separate for each job.
    Run& run;
    // The only member that changes while the threads run. It must stay atomic, or two threads
    // could take the same job.
    std::atomic<int> next{0};
};

template <typename Run>
void Fork(Engine& e, const int* order, int count, Run&& run) {
    // The fork object and the callable live on this stack frame, so the code depends on forkJoin
    // returning only when no thread uses them any more.
    StageFork<Run> fork(order, count, run);
    e.pool.forkJoin(fork);
}

// A stage of bands: each band runs its whole list. Bands are handed out
// slowest first (by the time each took the last time a stage of bands began
// with the same kernel), which keeps the last band to finish short.
void ForkBands(Engine& e) {
    // Band 0 can stand for the stage because QueueBandLists gives every band the same list. With
    // an empty list the job's own kind is the key. The clamp keeps the index inside bandSeconds,
    // and kernels past the end share its last slot.
    const uint32_t key = std::min<uint32_t>(e.jobs[0].listLength != 0 ? e.jobs[0].list[0] : e.jobs[0].kind,
                                            kKernelCount - 1);
    int order[kMaxWorkers] = {};
    // Each band writes only its own element, from whichever thread runs it, so no lock is needed.
    double spent[kMaxWorkers] = {};
    for (int r = 0; r < e.workerCount; ++r) order[r] = r;
    const double* seconds = e.bandSeconds[key];
    // Past times of 3, 5 and 4 give the order 1, 2, 0. The sort is stable, so bands with equal
    // times stay in band order.
    std::stable_sort(order, order + e.workerCount, [&](int a, int b) { return seconds[a] > seconds[b]; });
    Fork(e, order, e.workerCount, [&](int band) {
        const auto start = std::chrono::steady_clock::now();
        runJob(e, band);
        spent[band] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    // The new times replace the old ones without averaging, so the next order follows the latest
    // stage alone.
    std::copy(spent, spent + e.workerCount, e.bandSeconds[key]);
}

// One job of a stage: its rows, the band they belong to (whose quantiser
// it uses) and the motion record and filter results its kernels write.
struct Work {
    // A reference, since RunDownsample moves the job's downsampleIndex on and the next kernel of
    // the list must see it.
    EncodeJob& job;
    // In a row stage this differs from the job's index: many row jobs share one band.
    int band;
    // Points to the worker's own record in a band stage and to a per-row record in a row stage, so
    // that rows of one band running together never write the same totals. The filter pointer
    // follows the same rule.
    MotionJobRecord* motion;
    FilterJobResult* filter;
};

void SliceQuantFor(Engine& e, int record, int32_t activity) {
    // Modes that use sliceQuant need the rate-control object, so its absence stops the picture
    // here instead of leaving the band with an old quantiser.
    if (!e.rateControl) throw M2V::Exception("picture jobs: no rate-control object");
    e.rateControl->computeSliceQuant(activity, record);
}

// Any source other than the two references, kSourceFiltered included, gives the filtered luma of
// the current picture, which the filter kernel must have written first.
uint8_t* SourcePlane(Engine& e, uint32_t source) {
    switch (source) {
    case kSourceOldRef: return e.ctx.oldRefY;
    case kSourceNewRef: return e.ctx.newRefY;
    default: return e.filteredLuma.data();
    }
}

void RunFilter(Engine& e, const Work& w) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& j = w.job;
    FilterJobArgs a{};
    a.planar = c.inputHalfWidthFlag ? 1 : 0;
    a.frameDctOnly = c.progressiveSequence ? 1 : 0;
    a.mpeg1 = static_cast<int32_t>(c.isMPEG1);
    a.macroblockRows = static_cast<int32_t>(c.mbHeight2);
    a.pictureHeight = static_cast<int32_t>(c.verticalSize);
    a.macroblocksPerRow = static_cast<int32_t>(c.mbWidth);
    a.firstRow = static_cast<int32_t>(j.firstRow);
    a.rowCount = static_cast<int32_t>(j.rowCount);
    a.inputStride = static_cast<int32_t>(c.rowBytes);
    // Sixteen luma lines for each macroblock row of the picture, not of the job: 68 rows give 1088
    // whatever rowCount is.
    a.linesPerStrip = static_cast<int32_t>(16 * c.mbHeight2);
    a.filterA = c.filterA;
    a.filterB = c.filterB;
    a.frame = c.frameBase;
    a.lumaStrips = e.filteredLuma.data();
    a.chromaStrips = e.filteredChroma.data();
    a.result = w.filter;
    a.activity = e.array<ActivityRecord>(e.mbFilterInfo);
    // Checked before the kernel runs, because the source frame is the one input here that comes
    // from outside the engine's own buffers.
    if (!a.frame) throw M2V::Exception("picture jobs: no source frame");
    RunFilterJob(a);
}

// The list holds one VEO_DOWNSAMPLE for each request, and the job's own index tells which request
// this entry serves: the first entry does request 0, the second request 1.
void RunDownsample(Engine& e, const Work& w) {
    EncodeJob& j = w.job;
    // An entry beyond the last request does nothing.
    if (j.downsampleIndex >= e.requestCount) return;
    const DownsampleRequest& request = e.requests[j.downsampleIndex];
    DecimationArgs a{};
    a.sourceLuma = SourcePlane(e, request.source);
    a.framePlane = e.downsampledPlanes[request.finePlane].data();
    a.fieldPlane = e.downsampledPlanes[request.coarsePlane].data();
    a.linesPerStrip = static_cast<int32_t>(16 * e.ctx.mbHeight2);
    a.pictureWidth = static_cast<int32_t>(e.ctx.paddedWidth);
    a.firstRow = static_cast<int32_t>(j.firstRow);
    a.rowCount = static_cast<int32_t>(j.rowCount);
    DecimateLuma(a);
    // The index belongs to the job, so rows can be at different requests at the same time. It
    // starts afresh with every stage, so all downsample entries must stay in one stage; they do,
    // as the filter and the downsampling both run by row.
    ++j.downsampleIndex;
}

TransformJobArgs TransformArgs(Engine& e, const Work& w) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& j = w.job;
    TransformJobArgs a{};
    a.macroblockRows = static_cast<int32_t>(c.mbHeight2);
    a.macroblocksPerRow = static_cast<int32_t>(c.mbWidth);
    a.firstRow = static_cast<int32_t>(j.firstRow);
    a.rowCount = static_cast<int32_t>(j.rowCount);
    // The & binds before the ?:, so the flag is 1 when any of the low eight bits of feature2 is
    // set.
    a.rateDistortion = static_cast<uint8_t>(c.feature2 & 0xFF ? 1 : 0);
    a.lumaStrips = e.filteredLuma.data();
    a.chromaStrips = e.filteredChroma.data();
    a.predictionErrors = e.residual.as<int16_t>();
    a.decisions = e.array<MacroblockDecision>(e.decisions);
    a.coefficients = e.coefficients.as<int16_t>();
    a.codingInfo = e.array<MacroblockCodingInfo>(e.codingInfo);
    a.constants = &e.dct();
    a.activity = e.array<ActivityRecord>(e.mbFilterInfo);
    return a;
}

void RunReconstruction(Engine& e, const Work& w, KernelId kind) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& j = w.job;
    ReconJobArgs a{};
    a.mpeg1 = static_cast<int32_t>(c.isMPEG1);
    a.macroblockRows = static_cast<int32_t>(c.mbHeight2);
    a.macroblocksPerRow = static_cast<int32_t>(c.mbWidth);
    a.firstRow = static_cast<int32_t>(j.firstRow);
    a.rowCount = static_cast<int32_t>(j.rowCount);
    a.dcPrecision = static_cast<int32_t>(c.intraDcPrecision);
    a.levels = e.quantised.as<int16_t>();
    a.predictions = e.predictions.data();
    a.records = e.array<ReconRecord>(e.reconRecords);
    a.tables = &e.idct();
    // The result goes into the newer reference, which B pictures later use as their future anchor.
    // A P picture predicts from the older one, so writing here does not disturb its own
    // prediction.
    a.lumaStrips = c.newRefY;
    a.chromaStrips = c.newRefC;
    if (kind == VEO_I_IQ_IDCT) RunIntraReconJob(a);
    else RunPredictedReconJob(a);
}

// Field vectors: P pictures with -E 1 or 2 (2: both reference parities),
// B pictures with -E 2.
void FieldFlags(uint32_t field, uint8_t& fieldP, uint8_t& bothP, uint8_t& fieldB, uint8_t& bothB) {
    // With field 1 only fieldP is set, with 2 all four are, and any other value clears them all.
    fieldP = field == 1 || field == 2;
    bothP = fieldB = bothB = field == 2;
}

// A B picture before the I picture of a closed GOP has no past anchor.
bool BackwardOnly(const EncoderContext& c) { return c.pictureCodingType == 3 && c.closedGopIPicture != 0; }

// One set of arguments serves every motion kernel, for P and B pictures alike; the kernel kind
// passed to RunMotionJob decides which of them matter.
MotionJobArgs MotionArgs(Engine& e, const Work& w) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& j = w.job;
    MotionJobArgs a;
    a.mbRows = c.mbHeight2;
    a.mbPerRow = c.mbWidth;
    a.firstRow = j.firstRow;
    a.rowCount = j.rowCount;
    a.pictureFlag = c.fadeCount;
    a.width = c.paddedWidth;
    a.height = 16 * c.mbHeight2;
    // Kept within 1 to 112, so a quantiser of 0 becomes 1 before the cast to unsigned.
    a.quantiserScale = static_cast<uint32_t>(std::clamp(c.kernelMquant, 1, 112));
    // The maximum is taken before the cast: a range of -1 would otherwise turn into a huge
    // unsigned number.
    a.rangeX = static_cast<uint32_t>(std::max(c.searchFwd[0], 1));
    a.rangeY = static_cast<uint32_t>(std::max(c.searchFwd[1], 1));
    FieldFlags(e.fieldSearch, a.fieldP, a.bothParitiesP, a.fieldB, a.bothParitiesB);
    a.rateDistortion = static_cast<uint8_t>(c.feature2 & 0xFF ? 1 : 0);
    a.backwardOnly = a.noPastAnchor = BackwardOnly(c) ? 1 : 0;
    a.currentLuma = e.filteredLuma.data();
    a.currentChroma = e.filteredChroma.data();
    a.futureLuma = c.newRefY;
    a.futureChroma = c.newRefC;
    a.pastLuma = c.oldRefY;
    a.pastChroma = c.oldRefC;
    // P current, P reference, B current, B past anchor, B future anchor.
    static constexpr int kFrameLevel[5] = {0, 1, 2, 1, 0};
    // Planes 0 to 2 hold frame levels and planes 3 to 5 the matching field levels, the same pairs
    // requestLevelPlanes asks for. Plane 0 is both the P picture's own level and the B picture's
    // future anchor, so B pictures coded after a P picture find their anchor levels already made.
    for (int i = 0; i < 5; ++i) {
        a.coarseFrame[i] = e.downsampledPlanes[kFrameLevel[i]].data();
        a.coarseField[i] = e.downsampledPlanes[kFrameLevel[i] + 3].data();
    }
    a.motionParams = &e.search();
    a.record = w.motion;
    a.decisions = e.array<MacroblockDecision>(e.decisions);
    a.blocks = e.residual.as<int16_t>();
    a.predictions = e.predictions.data();
    a.coarseFieldP = e.array<CoarseFieldVectors>(e.coarseFieldP);
    a.fieldResultP = e.array<FieldSearchResult>(e.fieldResultP);
    for (int i = 0; i < 2; ++i) {
        a.coarseFieldB[i] = e.array<CoarseFieldVectors>(e.coarseFieldB[i]);
        a.fieldResultB[i] = e.array<FieldSearchResult>(e.fieldResultB[i]);
        a.coarseVectorsB[i] = e.array<CoarseVector>(e.coarseVectorsB[i]);
    }
    a.coarseVectorsP = e.array<CoarseVector>(e.coarseVectorsP);
    a.pRecords = e.array<PMotionRecord>(e.pMotion);
    a.bRecords = e.array<BMotionRecord>(e.bMotion);
    a.activity = e.array<ActivityRecord>(e.mbFilterInfo);
    return a;
}

void RunModeDecision(Engine& e, const Work& w, KernelId kind) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& j = w.job;
    ModeDecisionArgs a;
    a.mpeg1 = static_cast<int32_t>(c.isMPEG1);
    a.frameDctOnly = static_cast<int32_t>(c.framePredFrameDct);
    a.mbRows = static_cast<int32_t>(c.mbHeight2);
    a.mbPerRow = static_cast<int32_t>(c.mbWidth);
    a.firstRow = static_cast<int32_t>(j.firstRow);
    a.rowCount = static_cast<int32_t>(j.rowCount);
    a.dcPrecision = static_cast<int32_t>(c.intraDcPrecision);
    a.nonLinear = static_cast<int32_t>(c.qScaleType);
    // Scaled by 64 before truncation to keep some of the fraction: 10.3 becomes 659, where
    // truncating first would give 640.
    a.averageActivity = static_cast<int32_t>(c.avgActivity * 64);
    // With a rate-control object each band has its own quantiser, which must be set before this
    // kernel runs (see SetsSliceQuant). It is indexed by band, never by row. Other modes use one
    // quantiser for the whole picture.
    a.quantiser = RateObjectMode(c) ? static_cast<int32_t>(c.sliceQuant[w.band]) : c.kernelMquant;
    a.alternateScan = static_cast<int32_t>(c.alternateScan);
    a.direction = static_cast<int32_t>(c.bufferMargin);
    a.capActivity = c.rateCtlMode == 2 ? 1 : 0;
    a.trackQuantiser = c.whichPass == 2 ? 1 : 0;
    a.fixedScale = c.rateCtlMode == 4 ? 1 : 0;  // as the slice coder's choice (see codingBlock)
    a.fCodes[0] = c.fCode[0][0];
    a.fCodes[1] = c.fCode[0][1];
    a.fCodes[2] = c.fCode[1][0];
    a.fCodes[3] = c.fCode[1][1];
    // FieldFlags fills four flags, but mode decision takes only two, so these receive the others
    // and are dropped.
    uint8_t bothP = 0, bothB = 0;
    FieldFlags(e.fieldSearch, a.fieldP, bothP, a.fieldB, bothB);
    a.backwardOnly = BackwardOnly(c) ? 1 : 0;
    a.recon = &e.idct();
    a.transform = &e.dct();
    a.coding = &e.coding();
    a.sourceLuma = e.filteredLuma.data();
    a.activity = e.array<ActivityRecord>(e.mbFilterInfo);
    a.decisions = e.array<MacroblockDecision>(e.decisions);
    if (kind != VEO_I_RD_MODE) a.forwardLuma = c.oldRefY;
    if (kind == VEO_B_RD_MODE) a.backwardLuma = c.newRefY;
    a.pRecords = e.array<PMotionRecord>(e.pMotion);
    a.bRecords = e.array<BMotionRecord>(e.bMotion);
    a.record = w.motion;
    RunModeDecisionJob(kind, a);
}

}  // namespace

// Gives each worker an equal run of rows and the last one the remainder: 68 rows over 8 workers
// make seven bands of 8 and a last one of 12. With fewer rows than workers, all but the last band
// are empty. workerCount must be at least 1, as it divides.
void partitionRows(Engine& e) {
    const uint32_t rows = e.ctx.mbHeight2, w = static_cast<uint32_t>(e.workerCount);
    const uint32_t q = rows / w;
    for (uint32_t k = 0; k < w; ++k) {
        EncodeJob& job = e.jobs[k];
        job.firstRow = k * q;
        job.rowCount = k + 1 == w ? rows - (w - 1) * q : q;
    }
    // Jobs past the worker count get no rows, so dispatchJob skips them even if they still hold an
    // old list.
    for (int k = e.workerCount; k < kMaxWorkers; ++k) e.jobs[k].rowCount = 0;
}

// The kernels whose work on a macroblock row reads nothing that the same
// kernel writes on another row and does not depend on where its band ends:
// run one row a job they give what they give on whole bands, and the
// threads stay busy to the end of the stage however unevenly the bands
// weigh. The coarse frame search (its predictors come from the row above
// within the band), the smoothing (it moves only the band's inner
// macroblocks) and the slice coder (one stream and one quantiser per band)
// run by bands.
bool runsByRow(uint32_t kind) {
    // A kernel left out of this list runs by bands. Before adding one, check that it keeps to the
    // conditions above, and also that it reads nothing from other rows that an earlier kernel of
    // the same stage writes.
    switch (kind) {
    case VEO_HME_L0_P_PIC: case VEO_HME_L0_B_PIC: case VEO_HME_L2_P_FIELD: case VEO_HME_L2_B_FIELD:
    case VEO_HME_L0_P_FIELD: case VEO_HME_L0_B_FIELD: case VEO_I_RD_MODE: case VEO_P_RD_MODE:
    case VEO_B_RD_MODE: case VEO_6STEP_MC_P: case VEO_6STEP_MC_B: case VEO_6STEP_MC_B_RDOPT:
    case VEO_I_ACT_DCT: case VEO_P_DCT: case VEO_B_DCT: case VEO_I_IQ_IDCT: case VEO_P_IQ_IDCT:
    case VEO_FILTER: case VEO_DOWNSAMPLE:
        return true;
    default:
        return false;
    }
}

namespace {

// Whether the kernel first sets its band's quantiser through the rate-control object.
bool SetsSliceQuant(const EncoderContext& c, uint32_t kind) {
    // A picture being coded again keeps the slice quantisers it already has, instead of having
    // them computed anew.
    if (!RateObjectMode(c) || c.reencodeCount != 0) return false;
    switch (kind) {
    case VEO_I_ACT_DCT:
    case VEO_6STEP_MC_B:
    case VEO_6STEP_MC_P:
        // When feature2 is on, the mode decision earlier in the list has already set the
        // quantiser. So one kernel of a picture's list sets it, whichever way feature2 stands.
        return c.feature2 == 0;
    case VEO_I_RD_MODE:
    case VEO_P_RD_MODE:
    case VEO_B_RD_MODE:
        return true;
    default:
        return false;
    }
}

void SetSliceQuant(Engine& e, int band, uint32_t kind) {
    const bool intra = kind == VEO_I_ACT_DCT || kind == VEO_I_RD_MODE;
    SliceQuantFor(e, band, intra ? static_cast<int32_t>(e.ctx.avgActivity) : bandComplexityOf(e, band));
}

// One kernel on a job's rows.
void RunKernel(Engine& e, const Work& w) {
    const KernelId kind = static_cast<KernelId>(w.job.kind);
    switch (kind) {
    case VEO_FILTER:
        RunFilter(e, w);
        break;
    case VEO_I_ACT_DCT:
        RunIntraTransformJob(TransformArgs(e, w));
        break;
    case VEO_P_DCT:
    case VEO_B_DCT:
        RunPredictedTransformJob(TransformArgs(e, w));
        break;
    case VEO_I_RC_Q_VLC:
    case VEO_P_RC_Q_VLC:
    case VEO_B_RC_Q_VLC:
        // Takes the band and not the job's rows, which is why this kernel cannot run in a row
        // stage.
        codeBand(e, w.band, kind);
        break;
    case VEO_I_IQ_IDCT:
    case VEO_P_IQ_IDCT:
        RunReconstruction(e, w, kind);
        break;
    case VEO_DOWNSAMPLE:
        RunDownsample(e, w);
        break;
    case VEO_I_RD_MODE:
    case VEO_P_RD_MODE:
    case VEO_B_RD_MODE:
        RunModeDecision(e, w, kind);
        break;
    case VEO_P_0ME_MCP:
        break;
    default:
        // Every kind not named above is taken for a motion kernel, so a new kernel of another sort
        // needs its own case.
        RunMotionJob(kind, MotionArgs(e, w));
        break;
    }
}

void QueueBandLists(Engine& e, uint32_t count, const KernelId* ids) {
    // Checked before the copy below, which writes into the job's fixed-size list.
    if (count > uint32_t(kJobListCapacity)) throw M2V::Exception("queueJobLists: too many jobs in one stage");
    partitionRows(e);
    for (int k = 0; k < e.workerCount; ++k) {
        EncodeJob& job = e.jobs[k];
        std::copy(ids, ids + count, job.list);
        job.listLength = count;
        // Each band starts again from the first downsample request.
        job.downsampleIndex = 0;
    }
}

// A stage of rows: every band's quantiser is set first when the stage's
// first kernel sets it (a kernel that does begins a stage of its own), then
// each row runs the whole list, and each band's filter results and mean
// motion cost are taken over its rows' totals.
void ForkRows(Engine& e, const KernelId* ids, uint32_t count) {
    // The bands are needed even in a row stage: they give each row its quantiser and say where its
    // results are added.
    partitionRows(e);
    int rows = 0;
    for (int band = 0; band < e.workerCount; ++band) {
        const EncodeJob& b = e.jobs[band];
        if (b.rowCount == 0) continue;
        // Done here on the calling thread, before any row starts, so all rows of a band see one
        // quantiser and the rate-control object is called in band order.
        if (SetsSliceQuant(e.ctx, ids[0])) SetSliceQuant(e, band, ids[0]);
        for (uint32_t r = b.firstRow; r < b.firstRow + b.rowCount; ++r, ++rows) {
            // Rows are numbered without gaps across the bands, so rowJobs and its companion arrays
            // need an element for every macroblock row of the picture.
            EncodeJob& job = e.rowJobs[static_cast<size_t>(rows)];
            job = EncodeJob{};
            job.firstRow = r;
            job.rowCount = 1;
            e.rowBands[static_cast<size_t>(rows)] = band;
            // Cleared for each stage, so that costs from an earlier stage are not added again to
            // the band's total.
            e.rowRecords[static_cast<size_t>(rows)] = MotionJobRecord{};
            e.rowFilter[static_cast<size_t>(rows)] = FilterJobResult{};
        }
    }
    Fork(e, nullptr, rows, [&](int row) {
        const size_t r = static_cast<size_t>(row);
        const Work w{e.rowJobs[r], e.rowBands[r], &e.rowRecords[r], &e.rowFilter[r]};
        // Rows do not wait for each other between kernels: one may be at the last entry while its
        // neighbour is at the first. Kernels in one list may therefore depend only on earlier
        // results of their own row.
        for (uint32_t i = 0; i < count; ++i) {
            w.job.kind = ids[i];
            RunKernel(e, w);
        }
    });
    // Gathered after the join by one thread, so plain variables are enough, and in 64 bits because
    // a band's sum covers many rows.
    uint64_t total[kMaxWorkers] = {};
    uint32_t counted[kMaxWorkers] = {};
    for (int row = 0; row < rows; ++row) {
        const int band = e.rowBands[static_cast<size_t>(row)];
        total[band] += e.rowRecords[static_cast<size_t>(row)].costTotal;
        counted[band] += e.rowRecords[static_cast<size_t>(row)].costCount;
    }
    // Band filter results are replaced only when the stage ran the filter; otherwise the clearing
    // below would wipe out those of the earlier filter stage.
    if (std::find(ids, ids + count, VEO_FILTER) != ids + count) {
        // The band's filter results are the sums of its rows' (sums of
        // 32-bit counts, which wrap alike whatever their grouping).
        for (int band = 0; band < e.workerCount; ++band) e.workers[band].filter = FilterJobResult{};
        for (int row = 0; row < rows; ++row) {
            const FilterJobResult& part = e.rowFilter[static_cast<size_t>(row)];
            FilterJobResult& sum = e.workers[e.rowBands[static_cast<size_t>(row)]].filter;
            for (int l = 0; l < 4; ++l) sum.accumulators[l] += part.accumulators[l];
            sum.activityTotal += part.activityTotal;
            sum.meanDeviationTotal += part.meanDeviationTotal;
        }
    }
    for (int band = 0; band < e.workerCount; ++band) {
        // A band that counted no costs in this stage keeps its earlier motion record, and the
        // division below never meets a zero.
        if (counted[band] == 0) continue;
        MotionJobRecord& record = e.workers[band].motion;
        record.costTotal = total[band];
        record.costCount = counted[band];
        // The mean is weighted by count: rows with 300 over 2 blocks and 100 over 3 give 400 / 5 =
        // 80, not the mean of the two rows' averages.
        record.averageCost = static_cast<int32_t>(total[band] / counted[band]);
    }
}

// Runs the list as consecutive stages, each of rows or of bands (see runsByRow).
void RunStages(Engine& e, const KernelId* ids, uint32_t count) {
    for (uint32_t first = 0; first < count;) {
        const bool byRow = runsByRow(ids[first]);
        // A stage grows while kernels are of the same sort, but a row kernel that sets the
        // quantiser starts a new one, since its band cost needs finished searches. With a
        // rate-control object on a first coding, L2_P_PIC, L0_P_PIC, MC_P, P_DCT, RC_Q_VLC,
        // IQ_IDCT (feature2 off) becomes five stages: only MC_P and P_DCT share one.
        uint32_t end = first + 1;
        while (end < count && runsByRow(ids[end]) == byRow && !(byRow && SetsSliceQuant(e.ctx, ids[end]))) ++end;
        if (byRow) {
            ForkRows(e, ids + first, end - first);
        } else {
            // Partitions and fills the jobs anew for this stage, replacing any list queued before.
            QueueBandLists(e, end - first, ids + first);
            ForkBands(e);
        }
        first = end;
    }
}

}  // namespace

// Treats the kernel as a list of one, so it is run by rows or by bands under the same rule as a
// chained list.
void runStage(Engine& e, KernelId kind) { RunStages(e, &kind, 1); }

void queueJobLists(Engine& e, uint32_t count, const KernelId* ids) {
    // Checks the length of the whole list, though RunStages later queues only parts of it.
    QueueBandLists(e, count, ids);
    // Until the first pictures are coded, every band is as hard as any other.
    if (e.bandComplexity[0][0] == 0.0)
        for (auto& row : e.bandComplexity) std::fill(row, row + e.workerCount, 1.0);
}

// Queuing first means that a list which is too long throws before any kernel has run, and that the
// band complexities are filled in before the kernels start. RunStages then queues each band stage
// again with its own part.
void runChainedStage(Engine& e, const std::vector<KernelId>& ids) {
    queueJobLists(e, static_cast<uint32_t>(ids.size()), ids.data());
    RunStages(e, ids.data(), static_cast<uint32_t>(ids.size()));
}

void runJob(Engine& e, int record) {
    EncodeJob& job = e.jobs[record];
    // An empty list means that the job carries a single kernel in its kind.
    if (job.listLength == 0) {
        dispatchJob(e, record);
        return;
    }
    for (uint32_t i = 0; i < job.listLength; ++i) {
        // The kernel functions read the kind from the job, so each entry is copied there first.
        // Afterwards the job still names the last kernel of its list.
        job.kind = job.list[i];
        dispatchJob(e, record);
    }
}

void dispatchJob(Engine& e, int record) {
    EncodeJob& job = e.jobs[record];
    // A band without rows is normal when there are more workers than rows, and it is passed over
    // in silence, as is a kind above 30.
    if (job.rowCount == 0 || job.kind > 30) return;
    // All the kernels that set a quantiser run by row, so under RunStages ForkRows has done this.
    // The call here serves a job dispatched directly, and then runs on the thread of that job.
    if (SetsSliceQuant(e.ctx, job.kind)) SetSliceQuant(e, record, job.kind);
    RunKernel(e, {job, record, &e.workers[record].motion, &e.workers[record].filter});
}

// Only the count is reset; old entries stay in the array until they are overwritten.
void clearDownsampleRequests(Engine& e) { e.requestCount = 0; }

// Requests are carried out in the order they are added, by each job for its own rows.
void addDownsampleRequest(Engine& e, DownsampleSource source, uint32_t finePlane, uint32_t coarsePlane) {
    if (e.requestCount >= uint32_t(kMaxDownsampleRequests))
        throw M2V::Exception("addDownsampleRequest: too many requests");
    e.requests[e.requestCount++] = {source, finePlane, coarsePlane};
}

// Mean over the band's macroblocks of the cheaper of prediction cost and own deviation, so a badly
// predicted macroblock counts no more than its intra measure. Costs 500 and 100 with deviations
// 300 and 250 give (300 + 100) / 2 = 200. The rows come from the band's job, so partitionRows must
// have run.
int32_t bandComplexityOf(const Engine& e, int record) {
    const EncoderContext& c = e.ctx;
    const EncodeJob& job = e.jobs[record];
    // Widened before multiplying, so the macroblock index is not computed in 32 bits where size_t
    // is larger.
    const size_t first = size_t{job.firstRow} * c.mbWidth, count = size_t{job.rowCount} * c.mbWidth;
    if (count == 0) return 0;
    const ActivityRecord* activity = e.array<ActivityRecord>(e.mbFilterInfo);
    const PMotionRecord* p = e.array<PMotionRecord>(e.pMotion);
    const BMotionRecord* b = e.array<BMotionRecord>(e.bMotion);
    uint64_t sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        const uint32_t cost = c.pictureCodingType == 3 ? std::min(b[i].forwardFrameCost, b[i].backwardFrameCost)
                                                       : p[i].frameCost;
        sum += std::min(cost, activity[i].meanDeviation);
    }
    return static_cast<int32_t>(sum / count);
}

// ---- the job lists ----

std::vector<KernelId> motionJobList(const Engine& e, int type) {
    // The order is fixed by what each kernel reads: coarse search, fine search, smoothing, mode
    // decision, then motion compensation. With meMode 2, fieldSearch 1, meFlag 1 and feature2 off,
    // a P picture gets the frame pair, the field pair, the smoothing and MC_P, six kernels in all.
    const EncoderContext& c = e.ctx;
    const bool hierarchical = e.meMode == 2;
    const uint32_t field = e.fieldSearch;
    std::vector<KernelId> list;
    auto add = [&list](std::initializer_list<KernelId> ids) {
        for (KernelId id : ids) list.push_back(id);
    };
    if (type == 2) {
        if (hierarchical) {
            add({VEO_HME_L2_P_PIC, VEO_HME_L0_P_PIC});
            if (field == 1 || field == 2) add({VEO_HME_L2_P_FIELD, VEO_HME_L0_P_FIELD});
        } else {
            list.push_back(VEO_6STEP_ME_P_FRAME);
            if (field == 1 || field == 2) list.push_back(VEO_6STEP_ME_P_FIELD);
        }
        if (c.meFlag == 1) list.push_back(VEO_P_MOTION_SMOOTH);
        if (c.feature2) list.push_back(VEO_P_RD_MODE);
        list.push_back(VEO_6STEP_MC_P);
    } else if (type == 3) {
        if (hierarchical) {
            add({VEO_HME_L2_B_PIC, VEO_HME_L0_B_PIC});
            if (field == 2) add({VEO_HME_L2_B_FIELD, VEO_HME_L0_B_FIELD});
        } else {
            list.push_back(VEO_6STEP_ME_B);
            if (field == 2) list.push_back(VEO_6STEP_ME_B_FIELD);
        }
        if (c.meFlag == 1) list.push_back(VEO_B_MOTION_SMOOTH);
        if (c.feature2) list.push_back(VEO_B_RD_MODE);
        list.push_back(c.feature2 ? VEO_6STEP_MC_B_RDOPT : VEO_6STEP_MC_B);
    } else if (c.feature2) {
        list.push_back(VEO_I_RD_MODE);
    }
    return list;
}

void requestLevelPlanes(Engine& e, int type) {
    // Cleared even when no levels are wanted, or the filter stage would repeat the requests of the
    // picture before.
    clearDownsampleRequests(e);
    if (e.meMode != 2) return;
    if (type == 2) {
        addDownsampleRequest(e, kSourceFiltered, 0, 3);
        addDownsampleRequest(e, kSourceOldRef, 1, 4);
    } else if (type == 3) {
        // The first B picture after an I picture has no reference levels yet
        // (only P pictures make them); later ones reuse them.
        if (e.ctx.gopPlanIndex == 1) {
            // Puts the anchors where a P picture would have left them: the newer in planes 0 and
            // 3, the older in 1 and 4.
            addDownsampleRequest(e, kSourceNewRef, 0, 3);
            addDownsampleRequest(e, kSourceOldRef, 1, 4);
        }
        // The B picture's own levels have planes to themselves, so the anchors' levels survive for
        // the next B picture.
        addDownsampleRequest(e, kSourceFiltered, 2, 5);
    }
}

namespace {

std::vector<KernelId> FilterStage(const Engine& e) {
    std::vector<KernelId> list{VEO_FILTER};
    // One entry for each request, because each run of the kernel serves a single request.
    for (uint32_t i = 0; i < e.requestCount; ++i) list.push_back(VEO_DOWNSAMPLE);
    return list;
}

// The type chooses the kernels, while helpers such as bandComplexityOf read pictureCodingType from
// the context, so the two must agree.
void EncodePictureJobs(Engine& e, int type) {
    EncoderContext& c = e.ctx;
    // Must come before FilterStage, which counts the requests made here.
    requestLevelPlanes(e, type);
    runChainedStage(e, FilterStage(e));
    detectActivityJump(e);
    // The first picture has no earlier one to be compared with.
    if (c.codedFrames != 0) detectStillPicture(c);
    if (c.rateCtlMode != 1 && c.whichPass != 2) trackFade(c);
    chooseScan(e, 0.1);
    beginPictureCoding(e);
    std::vector<KernelId> list = motionJobList(e, type);
    const KernelId transform = type == 1 ? VEO_I_ACT_DCT : type == 2 ? VEO_P_DCT : VEO_B_DCT;
    const KernelId coding = type == 1 ? VEO_I_RC_Q_VLC : type == 2 ? VEO_P_RC_Q_VLC : VEO_B_RC_Q_VLC;
    list.push_back(transform);
    list.push_back(coding);
    // B pictures get no reconstruction, so both references stay as they are for the pictures that
    // follow.
    if (type == 1) list.push_back(VEO_I_IQ_IDCT);
    if (type == 2) list.push_back(VEO_P_IQ_IDCT);
    runChainedStage(e, list);
    // Comes after the last stage has been joined, when every band's slices are complete.
    assembleBitstream(e);
    endPictureCoding(e);
}

}  // namespace

void encodeIPictureJobs(Engine& e) { EncodePictureJobs(e, 1); }
void encodePPictureJobs(Engine& e) { EncodePictureJobs(e, 2); }
void encodeBPictureJobs(Engine& e) { EncodePictureJobs(e, 3); }

}  // namespace M2X
