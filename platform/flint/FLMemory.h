#pragma once
// Pointers and handles.
//
// A pointer is a block that never moves; a handle is the address of a
// master pointer that the toolbox moves when the block must grow. Each
// block knows its size; a handle also knows whether it is locked (a locked
// handle never moves, so a resize that would move it fails).
//
// A failed call answers NULL (or leaves the block as it was) and records
// its status for MemError; a successful call records noErr. MemError is
// kept per thread, so a worker's failure never shows up on another thread.
//
// Blocks must come from these calls: handing a block from malloc or new to
// DisposePtr or GetHandleSize is caught where it can be (memWZErr) but is a
// programming error.

#include "platform/flint/FLTypes.h"

// The status of the calling thread's most recent memory call.
OSErr MemError();

// Pointers. A negative size answers NULL with paramErr; a size the system
// cannot give answers NULL with memFullErr. A size of 0 gives a valid block.
Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p); // NULL: nilHandleErr, nothing freed
Size GetPtrSize(Ptr p); // 0 with a status for NULL or a foreign block
// A pointer never moves: shrinking always works; growing works only within
// the room the block was made with, else memFullErr and the block is unchanged.
void SetPtrSize(Ptr p, Size newSize);

// Handles. NewHandle(0) gives a handle whose master pointer is a valid
// empty block.
Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Resizes the block, moving it when it must grow and is not locked (the
// master pointer then changes; bytes up to the smaller size are kept).
// A locked handle that would have to move answers memFullErr unchanged.
void SetHandleSize(Handle h, Size newSize);

// Handle state flags (HGetState/HSetState).
enum : std::int8_t {
    kHandleLockedBit = 7,
    kHandlePurgeableBit = 6,
    kHandleIsResourceBit = 5,
};
inline constexpr std::int8_t kHandleLockedMask = static_cast<std::int8_t>(0x80);
inline constexpr std::int8_t kHandlePurgeableMask = 0x40;
inline constexpr std::int8_t kHandleIsResourceMask = 0x20;

void HLock(Handle h);
void HUnlock(Handle h);
std::int8_t HGetState(Handle h);
void HSetState(Handle h, std::int8_t flags);

// Copies: PtrToHand makes a new handle holding size bytes of src;
// PtrAndHand appends size bytes of src to h; HandToHand replaces *theHandle
// by a new handle with a copy of its contents; HandAndHand appends aHandle's
// contents to bHandle. Each answers its status (and sets MemError).
OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, long size);
OSErr PtrAndHand(const void* ptr1, Handle hand2, long size);
OSErr HandToHand(Handle* theHndl);
OSErr HandAndHand(Handle aHndl, Handle bHndl);

// Byte moves. Overlapping ranges are allowed.
void BlockMove(const void* srcPtr, void* destPtr, Size byteCount);
void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount);
void BlockZero(void* destPtr, Size byteCount);
