#pragma once
// The process's open forks by reference number. Thread-safe; each fork has
// a mutex of its own that serialises the calls on it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/flint/FLForks.h"
#include "platform/flint/internal/FileRegistry.h"

namespace flint::detail {

struct OpenFork {
    int fd = -1;
    NodeKey key;
    bool resource = false;
    bool writable = false;
    bool sharedWrite = false;
    std::int64_t mark = 0;
    std::mutex mutex;

    ~OpenFork();
};

// Adds an open fork and hands out its reference number; opWrErr when it
// asks to write and the same fork of that file is open for writing in a way
// that excludes it; tmfoErr when every number is taken.
OSErr AddFork(std::shared_ptr<OpenFork> fork, FLIORefNum* refNum);
std::shared_ptr<OpenFork> FindFork(FLIORefNum refNum);
std::shared_ptr<OpenFork> RemoveFork(FLIORefNum refNum);

// kFLNodeDataOpenMask, kFLNodeResOpenMask and kFLNodeForkOpenMask for the
// forks of key open in this process.
std::uint16_t OpenForkNodeFlags(NodeKey key);

} // namespace flint::detail
