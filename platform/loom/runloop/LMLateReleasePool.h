#pragma once
// Late release: an object handed to the pool stays alive until the pool is
// drained. The application drains a pool after each event it delivers, so an
// object released late lives to the end of the event-loop turn that released
// it; a nested event loop drains its own turns without touching the objects
// of the turn that started it. Threads without an event loop (and tests)
// open an LMLateReleasePool scope of their own.

#include "platform/loom/foundation/LMObject.h"

class LMLateReleasePool {
public:
    // Opens a pool on this thread; closing it drains what was added since
    // (including pools opened after it and not yet closed).
    LMLateReleasePool();
    ~LMLateReleasePool();
    LMLateReleasePool(const LMLateReleasePool&) = delete;
    LMLateReleasePool& operator=(const LMLateReleasePool&) = delete;

    // Adds to the innermost open pool of this thread; with none open, the
    // object lives until the thread ends.
    static void addObject(LMRef<LMObject> object);
    // Objects waiting in this thread's pools.
    static size_t pendingCount();

private:
    size_t mDepth;
};

// Hands the reference to the pool and answers the object, valid until the
// pool drains.
template <class T>
T* LMReleaseLate(LMRef<T> object) {
    T* pointer = object.get();
    if (pointer)
        LMLateReleasePool::addObject(LMRef<LMObject>(std::move(object)));
    return pointer;
}
