/*
 * Keeps a set of threads in step through counters guarded by one lock. A worker counts itself
 * ready and sleeps until the generation number changes; forkJoin waits for all to be ready,
 * publishes the job, raises the generation and sleeps until busy reaches 0. Stopping uses the same
 * wake-up with quit set.
 */
#include "encoder/pool/WorkerPool.h"

#include <chrono>

#include "encoder/Exceptions.h"
#include "platform/flint/FLMachine.h"

namespace M2X {

WorkerPool::~WorkerPool() { destroyWorkerPool(); }

std::thread WorkerPool::startWorker(int index) { return std::thread(&WorkerPool::workerMain, this, index); }

int WorkerPool::createWorkerPool(int count) {
    destroyWorkerPool();
    {
        std::lock_guard<std::mutex> guard(lock);
        ready = busy = startOrder = started = 0;
        quit = false;
        failure = nullptr;
    }
    for (int i = 0; i < count; ++i) {
        try {
            threads.push_back(startWorker(i));
        } catch (...) {
            // Those already running must not wait for a fork that never comes.
            stopWorkers();
            return 1;
        }
        std::lock_guard<std::mutex> guard(lock);
        ++started;
    }
    return 0;
}

void WorkerPool::workerMain(int index) {
    std::unique_lock<std::mutex> guard(lock);
    // Read before this worker counts itself ready, so a fork that waits for all workers cannot
    // raise the generation unnoticed.
    uint64_t seen = generation;
    for (;;) {
        if (++ready >= started) allReady.notify_all();
        go.wait(guard, [&] { return generation != seen; });
        seen = generation;
        if (quit) return;
        PoolJob* current = job;
        try {
            current->claimJob(index, startOrder++);
            guard.unlock();
            current->runJob(index);
            guard.lock();
        } catch (...) {
            // claimJob throws with the lock held, runJob with it released. Only the first failure
            // of a fork is kept, and busy still drops so that forkJoin can return.
            if (!guard.owns_lock()) guard.lock();
            if (!failure) failure = std::current_exception();
        }
        if (--busy == 0) allDone.notify_all();
    }
}

void WorkerPool::forkJoin(PoolJob& work) {
    std::exception_ptr thrown;
    {
        std::unique_lock<std::mutex> guard(lock);
        if (started == 0) throw M2V::Exception("forkJoin: the worker pool is not running");
        allReady.wait(guard, [&] { return ready >= started; });
        job = &work;
        startOrder = 0;
        busy = started;
        // Cleared before the wake-up, so the next fork waits until each worker has come round
        // again.
        ready = 0;
        ++generation;
        go.notify_all();
        allDone.wait(guard, [&] { return busy == 0; });
        job = nullptr;
        thrown = failure;
        // Cleared so that the next fork does not throw the same exception again.
        failure = nullptr;
    }
    if (thrown) std::rethrow_exception(thrown);
}

void WorkerPool::stopWorkers() {
    {
        std::unique_lock<std::mutex> guard(lock);
        quit = true;
        allReady.wait(guard, [&] { return ready >= started; });
        startOrder = 0;
        busy = started;
        ready = 0;
        ++generation;
        go.notify_all();
    }
    // Joined without the lock, which the workers need in order to wake and see quit.
    for (std::thread& t : threads) t.join();
    threads.clear();
    std::lock_guard<std::mutex> guard(lock);
    started = 0;
}

int WorkerPool::destroyWorkerPool() {
    if (!threads.empty()) stopWorkers();
    return 0;
}

int WorkerCountFor(uint32_t processors) {
    if (processors == 0) return 1;
    return processors > uint32_t(kMaxPoolWorkers) ? kMaxPoolWorkers : static_cast<int>(processors);
}

int DefaultWorkerCount() { return WorkerCountFor(FLGetActiveProcessorCount()); }

void readTimeBase(uint32_t& upper, uint32_t& lower) {
    // The clock is read as one 64-bit value, so its halves always belong together.
    const uint64_t ticks = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // A tick is one nanosecond, so lower wraps about every 4.29 seconds.
    upper = static_cast<uint32_t>(ticks >> 32);
    lower = static_cast<uint32_t>(ticks);
}

}  // namespace M2X
