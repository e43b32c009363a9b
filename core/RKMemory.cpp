/*
 * Wraps the platform's pointer and handle calls so that failures arrive as exceptions. The pointer
 * allocators check the size and then go through RKAllocateBlock, which on failure can free the
 * shared reserve block and raise the low-memory flag before it throws. Making a new reserve and
 * clearing the flag are separate calls, so neither undoes the other.
 */
#include "core/RKMemory.h"

#include "core/RKException.h"
#include "platform/flint/FLMemory.h"

#include <cstring>

namespace {

Ptr gEmergencyReserve;
bool gLowMemory;

[[noreturn]] void throwOutOfMemory(int32_t status)
{
    RKThrowFailure(kRKAllocationFailure, status, "OUT OF MEMORY", "UNKNOWN MODULE");
}

[[noreturn]] void throwBadAllocationSize()
{
    RKThrowFailure(kRKAllocationFailure, 0, nullptr);
}

} // namespace

Ptr RKAllocateBlock(int32_t size, bool releaseReserve)
{
    // A negative size answers null here without throwing, which is why the wrappers test the size
    // first.
    if (size < 0)
        return nullptr;
    Ptr block = NewPtr(size);
    if (block != nullptr)
        return block;
    // Read before DisposePtr below, since that is a memory call too and may replace the status.
    const OSErr status = MemError();
    if (releaseReserve) {
        // The reserve only gives the handlers that report the failure room to
        // work; the allocation is not tried again.
        if (gEmergencyReserve != nullptr)
            DisposePtr(gEmergencyReserve);
        gEmergencyReserve = nullptr;
        gLowMemory = true;
    }
    throwOutOfMemory(status);
}

Ptr RKNewPtr(int32_t size)
{
    if (size < 0)
        throwBadAllocationSize();
    return RKAllocateBlock(size, true);
}

Ptr RKNewPtrClear(int32_t size)
{
    Ptr block = RKNewPtr(size);
    std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

Ptr RKNewPtrNoReserve(int32_t size)
{
    if (size < 0)
        throwBadAllocationSize();
    return RKAllocateBlock(size, false);
}

Ptr RKNewTaggedPtr(int32_t size)
{
    // Zero is refused here, though RKNewPtr accepts it.
    if (size <= 0)
        throwBadAllocationSize();
    // A size of 10 allocates 12 bytes and returns the address 2 bytes in. That address is not the
    // start of the block, so it must not go to RKDisposePtr as it stands.
    Ptr block = RKAllocateBlock(size + 2, true);
    block[0] = 0;
    return block + 2;
}

Ptr RKNewTaggedPtrClear(int32_t size)
{
    Ptr block = RKNewTaggedPtr(size);
    std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

Handle RKNewHandle(int32_t size)
{
    // Handle failures carry status 0 and leave the reserve and the low-memory flag alone.
    Handle handle = NewHandle(size);
    if (handle == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, nullptr);
    return handle;
}

Handle RKNewHandleClear(int32_t size)
{
    Handle handle = NewHandleClear(size);
    if (handle == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, nullptr);
    return handle;
}

void RKSetHandleSize(Handle handle, int32_t size)
{
    RKAssertNotNull(handle, "core/RKMemory.cpp", __LINE__);
    SetHandleSize(handle, size);
    RKThrowIfOSErr(MemError(), "core/RKMemory.cpp", __LINE__, nullptr);
}

void RKDisposePtr(void* block)
{
    if (block == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, "NULL pointer passed to RKDisposePtr", "UNKNOWN MODULE");
    DisposePtr(static_cast<Ptr>(block));
}

void RKDisposePtrRef(void** blockVariable)
{
    if (blockVariable == nullptr)
        RKThrowFailure(kRKAllocationFailure, 0, "NULL handle passed to RKDisposePtr", "UNKNOWN MODULE");
    // An empty variable is accepted, and clearing it makes a second call harmless.
    if (*blockVariable != nullptr)
        DisposePtr(static_cast<Ptr>(*blockVariable));
    *blockVariable = nullptr;
}

bool RKMakeEmergencyReserve()
{
    // Calls NewPtr directly, so a failure is answered with false and does not throw.
    if (gEmergencyReserve == nullptr)
        gEmergencyReserve = NewPtr(kRKEmergencyReserveSize);
    return gEmergencyReserve != nullptr;
}

bool RKHoldsEmergencyReserve()
{
    return gEmergencyReserve != nullptr;
}

bool RKIsMemoryLowFlagSet()
{
    return gLowMemory;
}

void RKClearLowMemoryFlag()
{
    gLowMemory = false;
}

void RKReleaseEmergencyReserve()
{
    if (gEmergencyReserve != nullptr)
        DisposePtr(gEmergencyReserve);
    gEmergencyReserve = nullptr;
}
