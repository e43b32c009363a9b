#pragma once
// The picture engine of an encode run: the workers that code each picture in
// bands of macroblock rows, every buffer their jobs work in, the constant
// tables they read and the per-worker band complexities. It is set up once
// per run, after the context has its values and its reference planes, and
// torn down by the run's clean-up (or its destructor); nothing is allocated
// per picture.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/KernelIds.h"
#include "encoder/PictureRecords.h"
#include "encoder/coding/CodingJobRecords.h"
#include "encoder/context/EncoderContext.h"
#include "encoder/intake/PictureIntake.h"
#include "encoder/motion/MotionRecords.h"
#include "encoder/pool/WorkerPool.h"
#include "encoder/tables/EncoderTables.h"

namespace M2X {

class RCBase;

// Where the engine takes its processors, threads and memory from: the
// machine's own answers unless a test or a benchmark puts another host in
// front (a given processor count, fewer threads than bands, failures).
class EngineHost {
public:
    virtual ~EngineHost() = default;
    // Processors available to the encode; 0 when they cannot be counted.
    virtual uint32_t processorCount();
    // Threads that run the bands, given as many as the processors allow (at
    // most the bands): 1 to that. The bands, and so the coded bytes, depend
    // on the picture alone.
    virtual int threadCount(int threads) { return threads; }
    // A zero-filled block, or null.
    virtual void* allocate(size_t bytes);
    virtual void release(void* block);
    // Starts the pool's threads: 0, or 1 when they could not all start.
    virtual int startWorkers(WorkerPool& pool, int threads) { return pool.createWorkerPool(threads); }
};

// Puts a host in front for the runs that follow; null restores the machine's own.
void setEngineHost(EngineHost* host);
EngineHost& engineHost();

// A kernel buffer from the host, used at an aligned address; freed with its owner.
class KernelBuffer {
public:
    KernelBuffer() = default;
    ~KernelBuffer() { reset(); }
    KernelBuffer(const KernelBuffer&) = delete;
    KernelBuffer& operator=(const KernelBuffer&) = delete;

    // Throws M2V::Exception naming `what` when the host has no memory.
    void allocate(size_t bytes, size_t alignment, const char* what);
    void reset();

    uint8_t* data() const { return aligned; }
    size_t size() const { return bytes; }
    template <typename T>
    T* as() const { return reinterpret_cast<T*>(aligned); }
    explicit operator bool() const { return aligned != nullptr; }

private:
    void* raw = nullptr;
    uint8_t* aligned = nullptr;
    size_t bytes = 0;
};

constexpr int kJobListCapacity = 14;
constexpr int kMaxDownsampleRequests = 4;

// One job of a stage: a kernel id, or a chain of them, on a band of rows or on one row.
struct EncodeJob {
    uint32_t kind = 0;
    uint32_t firstRow = 0;
    uint32_t rowCount = 0;         // 0: the worker is idle in this stage
    uint32_t downsampleIndex = 0;  // VEO_DOWNSAMPLE jobs run so far in the stage
    uint32_t listLength = 0;       // 0 for a single-kind stage
    uint32_t list[kJobListCapacity] = {};
};

enum DownsampleSource : uint32_t { kSourceFiltered = 0, kSourceOldRef = 1, kSourceNewRef = 2 };

struct DownsampleRequest {
    uint32_t source = 0;
    uint32_t finePlane = 0;    // 0..2: the frame level
    uint32_t coarsePlane = 3;  // 3..5: the field level
};

// What one worker keeps of its jobs: the results the picture reads after the join.
struct WorkerRecords {
    M2V::FilterJobResult filter{};
    M2V::MotionJobRecord motion{};
    M2V::CodingJobResult coding{};
    KernelBuffer output;  // the band's own stream (workers after the first)
};

class Engine {
public:
    explicit Engine(EncoderContext& context) : ctx(context) {}
    ~Engine() { teardownEngine(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Counts the processors, starts the workers, allocates every buffer and
    // fills the constant tables. A failure throws M2V::Exception; what was
    // made until then is freed by teardownEngine.
    void setupEngine();
    // Stops the workers and frees every buffer; does nothing when not set up.
    void teardownEngine();
    bool isSetUp() const { return setUp; }

    EncoderContext& ctx;
    RCBase* rateControl = nullptr;  // the run's rate-control object

    // Engine values of the run.
    uint32_t processorCount = 1;
    int workerCount = 0;  // bands per picture, 1..8
    int threadCount = 0;  // threads that run them
    int32_t meMode = 0;
    uint32_t fieldSearch = 0;
    WorkerPool pool;

    EncodeJob jobs[kMaxWorkers];
    WorkerRecords workers[kMaxWorkers];
    size_t workerOutputBytes[kMaxWorkers] = {};

    // Constant tables.
    KernelBuffer searchParamTable, dctConstants, codingTables, idctParams;
    M2V::SearchParamTable& search() const { return *searchParamTable.as<M2V::SearchParamTable>(); }
    M2V::DctConstants& dct() const { return *dctConstants.as<M2V::DctConstants>(); }
    M2V::CodingTables& coding() const { return *codingTables.as<M2V::CodingTables>(); }
    M2V::IdctParams& idct() const { return *idctParams.as<M2V::IdctParams>(); }

    // Picture-sized buffers (strip layout for the planes).
    KernelBuffer spareLuma, spareChroma;  // open GOPs only
    KernelBuffer downsampledPlanes[6];
    size_t downsampledBytes = 0;
    KernelBuffer mbFilterInfo;                         // ActivityRecord per macroblock
    KernelBuffer coarseVectorsP, coarseVectorsB[2];    // CoarseVector
    KernelBuffer coarseFieldP, coarseFieldB[2];        // CoarseFieldVectors
    KernelBuffer fieldResultP, fieldResultB[2];        // FieldSearchResult
    KernelBuffer filteredLuma, filteredChroma;
    KernelBuffer residual;                             // six 16-bit blocks per macroblock
    KernelBuffer pMotion, bMotion;                     // PMotionRecord, BMotionRecord
    KernelBuffer decisions;                            // MacroblockDecision
    KernelBuffer codingInfo;                           // MacroblockCodingInfo
    KernelBuffer reconRecords;                         // ReconRecord
    KernelBuffer coefficients, predictions, quantised;
    KernelBuffer vbrMacroblockWeights;                 // MacroblockStats, mode 5 with VBR

    template <typename T>
    T* array(const KernelBuffer& b) const { return b.as<T>(); }

    // Per picture type (I, P, B) and worker.
    double bandComplexity[3][kMaxWorkers] = {};
    // Seconds each band took the last time a stage of bands began with this
    // kernel: the threads take the slowest bands first (the order changes no byte).
    double bandSeconds[M2V::kKernelCount][kMaxWorkers] = {};

    // The jobs of a stage that runs one macroblock row a job (one job per
    // row of the picture), each with the band its row belongs to and its own
    // motion record and filter results, which the band's are summed from
    // after the join.
    std::vector<EncodeJob> rowJobs;
    std::vector<int> rowBands;
    std::vector<M2V::MotionJobRecord> rowRecords;
    std::vector<M2V::FilterJobResult> rowFilter;

    DownsampleRequest requests[kMaxDownsampleRequests];
    uint32_t requestCount = 0;

    // The spare copy of the old reference for open GOPs coded again.
    uint32_t refBackupPending = 0, refBackupFrame = 0;

    size_t macroblocks() const { return size_t{ctx.mbWidth} * ctx.mbHeight2; }

private:
    void allocateBuffers();
    void fillTables();
    bool setUp = false;
    bool poolRunning = false;
};

// Modes 4 and 5 give every worker its own quantiser through the rate-control object.
inline bool RateObjectMode(const EncoderContext& ctx) { return ctx.rateCtlMode == 4 || ctx.rateCtlMode == 5; }

// The bytes one band of rows can take at most (escape-coded blocks
// throughout), with the slack a coding job writes past its end.
size_t WorstCaseBandBytes(uint32_t mbWidth, uint32_t rows);

}  // namespace M2X
