// The worker pool: every fork runs every worker once, in lock step, for the
// pool sizes the encoder uses; start failures and job failures are reported.
// Also built with ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/pool/WorkerPool.h"

namespace {

// Each worker adds to its own slot; the claim order is recorded under the lock.
class CountingJob : public M2X::PoolJob {
public:
    explicit CountingJob(int workers) : runs(workers, 0), orderSeen(workers, 0) {}
    void claimJob(int worker, int startOrder) override {
        orderSeen[worker] = startOrder;
        ++claims;
    }
    void runJob(int worker) override {
        int sum = 0;
        for (int i = 0; i < 1000; ++i) sum += i % (worker + 2);
        runs[worker] += sum > 0 ? 1 : 0;
    }
    std::vector<int> runs, orderSeen;
    int claims = 0;  // guarded by the pool's lock
};

class PoolSizes : public testing::TestWithParam<int> {};

TEST_P(PoolSizes, EveryForkRunsEveryWorkerOnce) {
    const int workers = GetParam();
    M2X::WorkerPool pool;
    ASSERT_EQ(pool.createWorkerPool(workers), 0);
    EXPECT_EQ(pool.workerCount(), workers);
    CountingJob job(workers);
    constexpr int kForks = 200;
    for (int fork = 0; fork < kForks; ++fork) {
        pool.forkJoin(job);
        // Joined: the records can be read and refilled without a lock.
        for (int w = 0; w < workers; ++w) ASSERT_EQ(job.runs[w], fork + 1) << "worker " << w;
        std::vector<int> orders = job.orderSeen;
        std::sort(orders.begin(), orders.end());
        for (int w = 0; w < workers; ++w) ASSERT_EQ(orders[w], w);
    }
    EXPECT_EQ(job.claims, kForks * workers);
    EXPECT_EQ(pool.destroyWorkerPool(), 0);
    EXPECT_EQ(pool.workerCount(), 0);
    // A pool can be started again after it was stopped.
    ASSERT_EQ(pool.createWorkerPool(workers), 0);
    pool.forkJoin(job);
    EXPECT_EQ(job.runs[0], kForks + 1);
}

INSTANTIATE_TEST_SUITE_P(WorkerPool, PoolSizes, testing::Values(1, 2, 3, 8));

TEST(WorkerPool, AJobFailureReachesTheCodingThreadAfterTheJoin) {
    struct FailingJob : M2X::PoolJob {
        std::atomic<int> finished{0};
        void runJob(int worker) override {
            if (worker == 1) throw M2V::Exception("kernel failed");
            ++finished;
        }
    } job;
    M2X::WorkerPool pool;
    ASSERT_EQ(pool.createWorkerPool(3), 0);
    try {
        pool.forkJoin(job);
        FAIL() << "no exception";
    } catch (const M2V::Exception& e) {
        EXPECT_STREQ(e.what(), "kernel failed");
    }
    EXPECT_EQ(job.finished.load(), 2);
    CountingJob counting(3);
    pool.forkJoin(counting);  // the pool goes on working
    EXPECT_EQ(counting.runs[2], 1);
}

// Refuses to start the worker with the given index.
class FailingStartPool : public M2X::WorkerPool {
public:
    explicit FailingStartPool(int failAt) : failAt(failAt) {}
    ~FailingStartPool() override { destroyWorkerPool(); }

protected:
    std::thread startWorker(int index) override {
        if (index == failAt) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return M2X::WorkerPool::startWorker(index);
    }

private:
    int failAt;
};

TEST(WorkerPool, AStartFailureStopsTheWorkersAlreadyRunning) {
    for (int failAt : {0, 1, 5}) {
        SCOPED_TRACE(failAt);
        FailingStartPool pool(failAt);
        EXPECT_EQ(pool.createWorkerPool(8), 1);
        EXPECT_EQ(pool.workerCount(), 0);  // joined, nothing left waiting
        CountingJob job(1);
        EXPECT_THROW(pool.forkJoin(job), M2V::Exception);
    }
}

TEST(WorkerPool, WorkerCountsAndTheTimeBase) {
    EXPECT_EQ(M2X::WorkerCountFor(0), 1);
    EXPECT_EQ(M2X::WorkerCountFor(1), 1);
    EXPECT_EQ(M2X::WorkerCountFor(3), 3);
    EXPECT_EQ(M2X::WorkerCountFor(16), 8);
    EXPECT_GE(M2X::DefaultWorkerCount(), 1);
    EXPECT_LE(M2X::DefaultWorkerCount(), 8);
    uint32_t upper1, lower1, upper2, lower2;
    M2X::readTimeBase(upper1, lower1);
    M2X::readTimeBase(upper2, lower2);
    EXPECT_GE((uint64_t(upper2) << 32 | lower2), (uint64_t(upper1) << 32 | lower1));
}

TEST(WorkerPool, StoppingAnIdlePoolEndsEveryThread) {
    M2X::WorkerPool pool;
    ASSERT_EQ(pool.createWorkerPool(8), 0);
    EXPECT_EQ(pool.destroyWorkerPool(), 0);
    EXPECT_EQ(pool.destroyWorkerPool(), 0);  // twice is harmless
}

}  // namespace
