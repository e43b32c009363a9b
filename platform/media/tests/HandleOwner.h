#pragma once
// A handle disposed when the test's scope ends.
#include "platform/flint/FLMemory.h"

struct HandleOwner {
    Handle h;
    explicit HandleOwner(Handle handle) : h(handle) {}
    ~HandleOwner() { DisposeHandle(h); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
};
