#pragma once
// The encoder's worker pool: a fixed set of threads, one per processor up to
// eight, that run one job each per fork in lock step. The coding thread fills
// the job records, forks, and returns when every worker has finished.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace M2X {

constexpr int kMaxPoolWorkers = 8;

// What a fork runs. claimJob runs under the pool's lock as a worker takes its
// job (startOrder counts the workers of this fork as they start); runJob runs
// unlocked and must touch only the worker's own data.
class PoolJob {
public:
    virtual ~PoolJob() = default;
    virtual void claimJob(int worker, int startOrder) {}
    virtual void runJob(int worker) = 0;
};

class WorkerPool {
public:
    WorkerPool() = default;
    virtual ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts count workers (1 to 8): 0, or 1 when a thread could not be
    // started (the ones already started are stopped and joined first).
    int createWorkerPool(int count);
    // Stops and joins every worker; 0.
    int destroyWorkerPool();
    // Runs job on every worker and returns when all have finished; an
    // exception that a job threw is thrown here, after the join.
    void forkJoin(PoolJob& job);

    int workerCount() const { return started; }

protected:
    // Starts the thread of one worker; throws when it cannot.
    virtual std::thread startWorker(int index);
    void workerMain(int index);

private:
    void stopWorkers();

    std::mutex lock;
    std::condition_variable go, allDone, allReady;
    int started = 0;      // workers running
    int ready = 0;        // workers waiting for a fork
    int busy = 0;         // workers still in the current fork
    int startOrder = 0;
    bool quit = false;
    uint64_t generation = 0;  // forks so far; a wake-up without a new one is spurious
    PoolJob* job = nullptr;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
};

// Workers for a number of processors: 1 to 8 (1 when the count is unknown).
int WorkerCountFor(uint32_t processors);
// Workers for this machine.
int DefaultWorkerCount();

// The processor's 64-bit time base, read consistently, as two halves.
void readTimeBase(uint32_t& upper, uint32_t& lower);

}  // namespace M2X
