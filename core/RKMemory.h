#pragma once
// The core's allocators. None returns a failed allocation: each throws the
// allocation failure instead, after giving up the emergency reserve (when
// asked) so that the failure can still be reported.
#include "platform/flint/FLTypes.h"

#include <cstdint>

// Bytes of the emergency reserve that the idle check keeps.
inline constexpr int32_t kRKEmergencyReserveSize = 1024000;

Ptr RKNewPtr(int32_t size);
Ptr RKNewPtrClear(int32_t size);
Ptr RKNewPtrNoReserve(int32_t size);
Ptr RKAllocateBlock(int32_t size, bool releaseReserve);
Ptr RKNewTaggedPtr(int32_t size);
Ptr RKNewTaggedPtrClear(int32_t size);
Handle RKNewHandle(int32_t size);
Handle RKNewHandleClear(int32_t size);
void RKSetHandleSize(Handle handle, int32_t size);
void RKDisposePtr(void* block);
void RKDisposePtrRef(void** blockVariable);

template <class T>
void RKDisposePtrRef(T** blockVariable)
{
    if (blockVariable == nullptr) {
        RKDisposePtrRef(static_cast<void**>(nullptr));
        return;
    }
    void* block = *blockVariable;
    RKDisposePtrRef(&block);
    *blockVariable = nullptr;
}

// The reserve cycle, for the interface layer's idle check: it makes the
// reserve when none is held (a failure is no error) and clears the
// low-memory flag once a reserve is held again.
bool RKMakeEmergencyReserve();
bool RKHoldsEmergencyReserve();
bool RKIsMemoryLowFlagSet();
void RKClearLowMemoryFlag();
// Frees the reserve at the end of the process.
void RKReleaseEmergencyReserve();
