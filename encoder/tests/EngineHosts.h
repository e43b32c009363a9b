#pragma once
// Engine hosts for tests: a fixed processor count and thread count, and one
// that fails an allocation or the start of the threads and counts what it
// handed out.

#include <algorithm>
#include <cstdlib>
#include <set>

#include "encoder/engine/Engine.h"

namespace EncoderTest {

class FixedHost : public M2X::EngineHost {
public:
    FixedHost(uint32_t processors, int threads) : processors(processors), threads(threads) {}
    uint32_t processorCount() override { return processors; }
    int threadCount(int workers) override { return std::min(threads, workers); }

    uint32_t processors;
    int threads;
};

class FailingHost : public FixedHost {
public:
    using FixedHost::FixedHost;
    void* allocate(size_t bytes) override {
        if (allocations++ == failAllocation) return nullptr;
        void* block = M2X::EngineHost::allocate(bytes);
        if (block) live.insert(block);
        return block;
    }
    void release(void* block) override {
        live.erase(block);
        M2X::EngineHost::release(block);
    }
    int startWorkers(M2X::WorkerPool& pool, int count) override {
        return failThreads ? 1 : M2X::EngineHost::startWorkers(pool, count);
    }

    int failAllocation = -1;  // the index of the allocation that fails
    bool failThreads = false;
    int allocations = 0;
    std::set<void*> live;
};

// Puts a host in front for the life of the guard.
class HostGuard {
public:
    explicit HostGuard(M2X::EngineHost* host) { M2X::setEngineHost(host); }
    ~HostGuard() { M2X::setEngineHost(nullptr); }
    HostGuard(const HostGuard&) = delete;
    HostGuard& operator=(const HostGuard&) = delete;
};

}  // namespace EncoderTest
