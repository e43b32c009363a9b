/*
 * Builds and releases what the picture jobs work in: the worker pool, aligned arrays sized by
 * macroblock count, and the constant tables. setupEngine clears any earlier state, fixes the
 * worker count, starts the pool, then allocates and fills. That order matters, because the output
 * buffers depend on workerCount and the tables are built inside allocated buffers. Memory,
 * processor count and thread start go through engineHost(), which a caller can replace. If a step
 * throws, teardownEngine can clear the partly built engine.
 */
#include "encoder/engine/Engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/Exceptions.h"
#include "encoder/coding/CodingTransfers.h"
#include "platform/flint/FLMachine.h"

namespace M2X {

namespace {

EngineHost defaultHost;
EngineHost* activeHost = nullptr;

// The longest code of one macroblock: six blocks of 64 escape-coded
// coefficients (28 bits each in MPEG-1, 24 in MPEG-2) plus its header and
// vectors.
constexpr size_t kWorstMacroblockBytes = 6 * 64 * 28 / 8 + 64;
// A slice header per row.
constexpr size_t kSliceHeaderBytes = 8;

}  // namespace

uint32_t EngineHost::processorCount() { return FLGetActiveProcessorCount(); }

// Zero-filled, so with this host new arrays start out as zeros. Its partner release uses free; a
// replacement host has to override the two as a pair.
void* EngineHost::allocate(size_t bytes) { return std::calloc(1, bytes); }

void EngineHost::release(void* block) { std::free(block); }

// Only the pointer is kept, so the host must outlive its use; null brings back the default.
// Buffers are released through the host active at that moment, so change it only while none are
// held.
void setEngineHost(EngineHost* host) { activeHost = host; }

EngineHost& engineHost() { return activeHost ? *activeHost : defaultHost; }

// Any earlier block is released first, and if the host returns null the buffer is left empty when
// the exception leaves.
void KernelBuffer::allocate(size_t size, size_t alignment, const char* what) {
    reset();
    void* block = engineHost().allocate(size + alignment);
    if (!block) throw M2V::Exception(std::string("setupEngine: can't allocate ") + what);
    // The host's own pointer is kept because release needs it, not the aligned one.
    raw = block;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // Rounds up to the next multiple: address 1003 with alignment 16 gives 1008. At most alignment
    // - 1 bytes are skipped, which the larger request above covers.
    aligned = reinterpret_cast<uint8_t*>((address + alignment - 1) / alignment * alignment);
    bytes = size;
}

void KernelBuffer::reset() {
    if (raw) engineHost().release(raw);
    raw = nullptr;
    aligned = nullptr;
    bytes = 0;
}

// A macroblock counts 6 * 64 * 28 / 8 + 64 = 1408 bytes, so a row of 45 needs 63360 plus 8 for its
// slice header. The same bound sizes the worker buffers and, for the whole picture, the output
// room.
size_t WorstCaseBandBytes(uint32_t mbWidth, uint32_t rows) {
    return size_t{rows} * (size_t{mbWidth} * kWorstMacroblockBytes + kSliceHeaderBytes) + 4 +
           2 * M2V::kStreamBufferSlack;
}

void Engine::setupEngine() {
    // Makes a repeated call start clean, with no old threads or buffers left.
    teardownEngine();
    // 1, 2. Processors and the search settings.
    processorCount = engineHost().processorCount();
    if (processorCount == 0) processorCount = 1;
    meMode = ctx.meSearchE;
    fieldSearch = static_cast<uint32_t>(ctx.meSearchBigE) & 0xFFFF;
    // 3. Without motion search there is no kernel layer, and so no picture
    // coder: the run refuses such settings before it gets here.
    if (meMode == 0) return;
    // 4. Workers: eight bands of rows (fewer only when the picture has fewer
    // rows), whatever the machine, so that the coded bytes do not depend on
    // it; the processors only decide how many threads share the bands.
    workerCount = std::clamp(static_cast<int>(ctx.mbHeight2), 1, kMaxWorkers);
    // The host may answer with any count; the clamp holds it between one thread and one per band.
    threadCount = std::clamp(engineHost().threadCount(std::min(WorkerCountFor(processorCount), workerCount)), 1,
                             workerCount);
    if (engineHost().startWorkers(pool, threadCount) != 0)
        throw M2V::Exception("setupEngine: can't start the worker threads");
    // Set only after a successful start, so teardownEngine does not destroy a pool that failed to
    // start.
    poolRunning = true;
    setUp = true;
    ctx.workerCount = workerCount;
    // 6, 7. Buffers and tables; a failure leaves what was allocated to teardown.
    allocateBuffers();
    fillTables();
    // 8. The band complexities.
    for (auto& row : bandComplexity) std::fill(row, row + kMaxWorkers, 0.0);
    for (auto& row : bandSeconds) std::fill(row, row + kMaxWorkers, 0.0);
    rowJobs.assign(ctx.mbHeight2, EncodeJob{});
    rowBands.assign(ctx.mbHeight2, 0);
    rowRecords.assign(ctx.mbHeight2, M2V::MotionJobRecord{});
    rowFilter.assign(ctx.mbHeight2, M2V::FilterJobResult{});
    requestCount = 0;
    refBackupPending = refBackupFrame = 0;
    for (EncodeJob& job : jobs) job = EncodeJob{};
}

// Sizes follow the coded macroblocks in 4:2:0: 256 luma and 128 chroma samples each. Arrays of 768
// bytes per macroblock hold those 384 values in 16 bits.
void Engine::allocateBuffers() {
    const size_t n = macroblocks();
    const uint32_t w = ctx.mbWidth, h = ctx.mbHeight2;
    searchParamTable.allocate(sizeof(M2V::SearchParamTable), 16, "the search parameters");
    // With closedGop set, both spare planes stay empty.
    if (ctx.closedGop == 0) {
        spareLuma.allocate(256 * n, 16, "the spare reference");
        spareChroma.allocate(128 * n, 16, "the spare reference");
    }
    downsampledBytes = size_t{h} * M2V::DecimatedStride(static_cast<int32_t>(16 * w)) * 4;
    for (KernelBuffer& plane : downsampledPlanes) plane.allocate(downsampledBytes, 16, "the reduced planes");
    dctConstants.allocate(sizeof(M2V::DctConstants), 16, "the DCT constants");
    codingTables.allocate(sizeof(M2V::CodingTables), 16, "the coding tables");
    idctParams.allocate(sizeof(M2V::IdctParams), 16, "the IDCT parameters");
    mbFilterInfo.allocate(sizeof(M2V::ActivityRecord) * n, 16, "the macroblock statistics");
    const size_t vectorEntries = size_t{static_cast<uint32_t>(M2V::CoarseVectorPitch(static_cast<int>(w)))} * h;
    coarseVectorsP.allocate(sizeof(M2V::CoarseVector) * vectorEntries, 16, "the motion-search arrays");
    for (KernelBuffer& b : coarseVectorsB)
        b.allocate(sizeof(M2V::CoarseVector) * vectorEntries, 16, "the motion-search arrays");
    coarseFieldP.allocate(sizeof(M2V::CoarseFieldVectors) * n, 16, "the motion-search arrays");
    for (KernelBuffer& b : coarseFieldB) b.allocate(sizeof(M2V::CoarseFieldVectors) * n, 16, "the motion-search arrays");
    fieldResultP.allocate(sizeof(M2V::FieldSearchResult) * n, 16, "the motion-search arrays");
    for (KernelBuffer& b : fieldResultB) b.allocate(sizeof(M2V::FieldSearchResult) * n, 16, "the motion-search arrays");
    filteredLuma.allocate(256 * n, 32, "the filtered picture");
    filteredChroma.allocate(128 * n, 32, "the filtered picture");
    residual.allocate(768 * n, 32, "the residual array");
    pMotion.allocate(sizeof(M2V::PMotionRecord) * n, 16, "the motion data");
    bMotion.allocate(sizeof(M2V::BMotionRecord) * n, 16, "the motion data");
    decisions.allocate(sizeof(M2V::MacroblockDecision) * n, 16, "the macroblock records");
    codingInfo.allocate(sizeof(M2V::MacroblockCodingInfo) * n, 16, "the macroblock records");
    reconRecords.allocate(sizeof(M2V::ReconRecord) * n, 16, "the macroblock records");
    coefficients.allocate(768 * n, 128, "the coefficients");
    predictions.allocate(384 * n, 128, "the predictions");
    quantised.allocate(768 * n, 128, "the quantised blocks");
    // codePictureSingleThreaded throws if these weights are absent, so this condition has to cover
    // each setting that leads there.
    if (ctx.rateCtlMode == 5 && ctx.vbrMode != 0)
        vbrMacroblockWeights.allocate(sizeof(M2V::MacroblockStats) * n, 16, "the macroblock weights");
    // Each worker after the first codes its band into a buffer of its own,
    // large enough for its rows at any rate.
    const uint32_t q = h / static_cast<uint32_t>(workerCount);
    for (int k = 1; k < workerCount; ++k) {
        const uint32_t rows = k == workerCount - 1 ? h - uint32_t(workerCount - 1) * q : q;
        if (rows == 0) continue;
        workerOutputBytes[k] = WorstCaseBandBytes(w, rows);
        workers[k].output.allocate(workerOutputBytes[k], 16, "a worker's output buffer");
    }
}

// Must follow allocateBuffers, since the tables are built in the buffers it provides.
void Engine::fillTables() {
    M2V::QuantiserMatrices matrices{};
    std::memcpy(matrices.intra, ctx.intraMatrix, 64);
    std::memcpy(matrices.nonIntra, ctx.nonIntraMatrix, 64);
    std::memcpy(matrices.nonLinearScale, ctx.nonLinearMquantTable, 32);
    // 113 entries cover the scales 0 to 112, the highest non-linear one.
    std::memcpy(matrices.scaleToCode, ctx.mapNonLinearMquant, 113);
    M2V::BuildEncoderTables(matrices, dct(), idct(), coding(), search());
}

void Engine::teardownEngine() {
    // Threads go first, so that none is still working in a buffer when it is released.
    if (poolRunning) {
        pool.destroyWorkerPool();
        poolRunning = false;
    }
    // A single buffer added to the engine must be listed here too, or it keeps its memory after
    // teardown. Resetting an empty buffer does nothing harmful, so this also works after a partial
    // setup.
    KernelBuffer* all[] = {&searchParamTable, &spareLuma, &spareChroma, &dctConstants, &codingTables, &idctParams,
                           &mbFilterInfo, &coarseVectorsP, &coarseFieldP, &fieldResultP, &filteredLuma,
                           &filteredChroma, &residual, &pMotion, &bMotion, &decisions, &codingInfo, &reconRecords,
                           &coefficients, &predictions, &quantised, &vbrMacroblockWeights};
    for (KernelBuffer* b : all) b->reset();
    for (int i = 0; i < 2; ++i) {
        coarseVectorsB[i].reset();
        coarseFieldB[i].reset();
        fieldResultB[i].reset();
    }
    for (KernelBuffer& plane : downsampledPlanes) plane.reset();
    // Runs over every possible worker, not workerCount, so it does not depend on how far a setup
    // got.
    for (int k = 0; k < kMaxWorkers; ++k) {
        workers[k].output.reset();
        workerOutputBytes[k] = 0;
    }
    setUp = false;
}

}  // namespace M2X
