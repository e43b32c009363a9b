/*
 * Implements pointers and handles on top of malloc, each block carrying a record of its size,
 * capacity and a magic number. Public calls first pass their block through CheckedHeader or
 * CheckedRecord, which reject NULL and a wrong magic, then do the work and record a status in a
 * per-thread variable that MemError reads. A pointer's header sits directly before the caller's
 * bytes, so it can never be moved; a handle's record is separate from its data, so GrowRecord can
 * move the data while the handle stays the same.
 */
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLMemoryFailures.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

thread_local OSErr tMemError = noErr;

// Hands err back so that a caller can record and return it in one statement.
OSErr SetMemError(OSErr err)
{
    tMemError = err;
    return err;
}

// A pointer block is a header followed by the caller's bytes; the header
// keeps the size the caller sees and the room the block was made with.
constexpr std::uint32_t kPtrMagic = 0x466C5074;    // 'FlPt'
constexpr std::uint32_t kHandleMagic = 0x466C4864; // 'FlHd'

// The alignment makes sizeof a multiple of max_align_t's, so the bytes after the header are
// aligned for any ordinary type, as malloc's own would be.
struct alignas(std::max_align_t) PtrHeader {
    Size size;
    Size capacity;
    std::uint32_t magic;
};

// The largest request for which header plus bytes still fits in a Size.
constexpr Size kMaxBlock = std::numeric_limits<Size>::max() - static_cast<Size>(sizeof(PtrHeader));

// New pointers of this thread still to fail (FLFailNextPointerAllocations).
thread_local int tFailingAllocations = 0;

// Plain arithmetic without a check; p must be non-null, which CheckedHeader ensures first.
PtrHeader* HeaderOf(Ptr p)
{
    return reinterpret_cast<PtrHeader*>(p - sizeof(PtrHeader));
}

// A negative size is refused before the failure counter is looked at, so it does not use up a
// pending failure. After FLFailNextPointerAllocations(2), the next two requests of non-negative
// size fail and the third is served normally. A size of 0 still allocates the header, hence a
// non-null result.
Ptr AllocatePtr(Size byteCount, bool clear)
{
    if (byteCount < 0) {
        SetMemError(paramErr);
        return nullptr;
    }
    if (byteCount > kMaxBlock || tFailingAllocations > 0) {
        if (tFailingAllocations > 0)
            --tFailingAllocations;
        SetMemError(memFullErr);
        return nullptr;
    }
    const std::size_t total = sizeof(PtrHeader) + static_cast<std::size_t>(byteCount);
    void* raw = clear ? std::calloc(1, total) : std::malloc(total);
    if (!raw) {
        SetMemError(memFullErr);
        return nullptr;
    }
    auto* header = static_cast<PtrHeader*>(raw);
    header->size = byteCount;
    header->capacity = byteCount;
    header->magic = kPtrMagic;
    SetMemError(noErr);
    return reinterpret_cast<Ptr>(header + 1);
}

// Checks that p is a live pointer block; records the status.
PtrHeader* CheckedHeader(Ptr p)
{
    if (!p) {
        SetMemError(nilHandleErr);
        return nullptr;
    }
    PtrHeader* header = HeaderOf(p);
    if (header->magic != kPtrMagic) {
        SetMemError(memWZErr);
        return nullptr;
    }
    // Success records nothing here; the caller sets the final status once its own work is done.
    return header;
}

// A handle is the address of the first member of this record: the master
// pointer. The data block is separate so that it can move.
struct HandleRecord {
    char* master;
    Size size;
    // At least 1, and larger than size after a shrink; growth up to it needs no move.
    Size capacity;
    std::uint32_t magic;
    std::int8_t state;
};
// Handles are cast straight to HandleRecord*, which works only while master is the first member.
static_assert(offsetof(HandleRecord, master) == 0);

HandleRecord* CheckedRecord(Handle h)
{
    if (!h) {
        SetMemError(nilHandleErr);
        return nullptr;
    }
    auto* record = reinterpret_cast<HandleRecord*>(h);
    if (record->magic != kHandleMagic) {
        SetMemError(memWZErr);
        return nullptr;
    }
    return record;
}

Handle AllocateHandle(Size byteCount, bool clear)
{
    if (byteCount < 0) {
        SetMemError(paramErr);
        return nullptr;
    }
    auto* record = static_cast<HandleRecord*>(std::malloc(sizeof(HandleRecord)));
    if (!record) {
        SetMemError(memFullErr);
        return nullptr;
    }
    // An empty handle still gets a block, so that its master pointer is valid.
    const std::size_t bytes = byteCount > 0 ? static_cast<std::size_t>(byteCount) : 1;
    void* data = clear ? std::calloc(1, bytes) : std::malloc(bytes);
    if (!data) {
        // The record is already allocated at this point and would leak if only the data block
        // failed.
        std::free(record);
        SetMemError(memFullErr);
        return nullptr;
    }
    record->master = static_cast<char*>(data);
    record->size = byteCount;
    record->capacity = static_cast<Size>(bytes);
    record->magic = kHandleMagic;
    record->state = 0;
    SetMemError(noErr);
    return &record->master;
}

// Makes room for newSize bytes; the block moves only when it is not locked.
OSErr GrowRecord(HandleRecord* record, Size newSize)
{
    // Capacity is kept on a shrink: a handle made with 100 bytes and cut to 40 can return to 100
    // even while locked, but 101 needs a move.
    if (newSize <= record->capacity) {
        record->size = newSize;
        return noErr;
    }
    if (record->state & kHandleLockedMask)
        return memFullErr;
    // The result goes into a temporary because a failed realloc leaves the old block valid, and
    // master must go on pointing at it.
    void* moved = std::realloc(record->master, static_cast<std::size_t>(newSize));
    if (!moved)
        return memFullErr;
    // Only the master pointer changes; the handle stays good, but addresses the caller copied from
    // it earlier may be stale.
    record->master = static_cast<char*>(moved);
    record->size = newSize;
    record->capacity = newSize;
    return noErr;
}

} // namespace

OSErr MemError()
{
    return tMemError;
}

// Replaces the pending count instead of adding to it, so 0 or a negative count cancels what was
// left.
void FLFailNextPointerAllocations(int count) { tFailingAllocations = count > 0 ? count : 0; }

Ptr NewPtr(Size byteCount)
{
    return AllocatePtr(byteCount, false);
}

Ptr NewPtrClear(Size byteCount)
{
    return AllocatePtr(byteCount, true);
}

void DisposePtr(Ptr p)
{
    PtrHeader* header = CheckedHeader(p);
    if (!header)
        return;
    header->magic = 0;
    // malloc returned the header's address, so that is what must be freed, not p.
    std::free(header);
    SetMemError(noErr);
}

Size GetPtrSize(Ptr p)
{
    PtrHeader* header = CheckedHeader(p);
    if (!header)
        return 0;
    SetMemError(noErr);
    return header->size;
}

void SetPtrSize(Ptr p, Size newSize)
{
    PtrHeader* header = CheckedHeader(p);
    if (!header)
        return;
    if (newSize < 0) {
        SetMemError(paramErr);
        return;
    }
    // Compared with the original room, not the current size: a block made with 64 bytes and cut to
    // 16 can go back to 64, but not to 65.
    if (newSize > header->capacity) {
        SetMemError(memFullErr);
        return;
    }
    header->size = newSize;
    SetMemError(noErr);
}

Handle NewHandle(Size byteCount)
{
    return AllocateHandle(byteCount, false);
}

Handle NewHandleClear(Size byteCount)
{
    return AllocateHandle(byteCount, true);
}

void DisposeHandle(Handle h)
{
    HandleRecord* record = CheckedRecord(h);
    if (!record)
        return;
    record->magic = 0;
    // The data goes first, since its address is read from the record. The lock is not consulted,
    // so a locked handle is disposed of too.
    std::free(record->master);
    std::free(record);
    SetMemError(noErr);
}

Size GetHandleSize(Handle h)
{
    HandleRecord* record = CheckedRecord(h);
    if (!record)
        return 0;
    SetMemError(noErr);
    return record->size;
}

void SetHandleSize(Handle h, Size newSize)
{
    HandleRecord* record = CheckedRecord(h);
    if (!record)
        return;
    if (newSize < 0) {
        SetMemError(paramErr);
        return;
    }
    SetMemError(GrowRecord(record, newSize));
}

// Locks do not nest: one HUnlock undoes any number of HLock calls. The other state bits are kept.
void HLock(Handle h)
{
    if (HandleRecord* record = CheckedRecord(h)) {
        record->state = static_cast<std::int8_t>(record->state | kHandleLockedMask);
        SetMemError(noErr);
    }
}

void HUnlock(Handle h)
{
    if (HandleRecord* record = CheckedRecord(h)) {
        record->state = static_cast<std::int8_t>(record->state & ~kHandleLockedMask);
        SetMemError(noErr);
    }
}

std::int8_t HGetState(Handle h)
{
    HandleRecord* record = CheckedRecord(h);
    if (!record)
        return 0;
    SetMemError(noErr);
    return record->state;
}

// Overwrites the whole state byte, lock included, so a value saved with HGetState before HLock
// restores the earlier state.
void HSetState(Handle h, std::int8_t flags)
{
    if (HandleRecord* record = CheckedRecord(h)) {
        record->state = flags;
        SetMemError(noErr);
    }
}

// Bad arguments leave *dstHndl untouched, while a failed allocation sets it to NULL and passes on
// the status NewHandle recorded.
OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, long size)
{
    if (!dstHndl || size < 0 || (size > 0 && !srcPtr))
        return SetMemError(paramErr);
    Handle h = NewHandle(size);
    if (!h) {
        *dstHndl = nullptr;
        return MemError();
    }
    if (size > 0)
        std::memcpy(*h, srcPtr, static_cast<std::size_t>(size));
    *dstHndl = h;
    return SetMemError(noErr);
}

// ptr1 must not point into hand2's own block when that has to grow, because the grow may move the
// block before the copy reads from it.
OSErr PtrAndHand(const void* ptr1, Handle hand2, long size)
{
    HandleRecord* record = CheckedRecord(hand2);
    if (!record)
        return MemError();
    if (size < 0 || (size > 0 && !ptr1))
        return SetMemError(paramErr);
    const Size oldSize = record->size;
    // Written as a subtraction because oldSize + size could itself overflow.
    if (size > std::numeric_limits<Size>::max() - oldSize)
        return SetMemError(memFullErr);
    if (OSErr err = GrowRecord(record, oldSize + size); err != noErr)
        return SetMemError(err);
    if (size > 0)
        std::memmove(record->master + oldSize, ptr1, static_cast<std::size_t>(size));
    return SetMemError(noErr);
}

// The original handle is not disposed of, so a caller who still needs it must keep its own copy.
// The new handle starts unlocked, and *theHndl changes only on success.
OSErr HandToHand(Handle* theHndl)
{
    if (!theHndl)
        return SetMemError(paramErr);
    HandleRecord* record = CheckedRecord(*theHndl);
    if (!record)
        return MemError();
    Handle copy = nullptr;
    if (OSErr err = PtrToHand(record->master, &copy, record->size); err != noErr)
        return err;
    *theHndl = copy;
    return noErr;
}

OSErr HandAndHand(Handle aHndl, Handle bHndl)
{
    HandleRecord* a = CheckedRecord(aHndl);
    if (!a)
        return MemError();
    if (aHndl == bHndl) {
        // Appending a block to itself: copy it first, the grow may move it.
        Handle copy = nullptr;
        if (OSErr err = PtrToHand(a->master, &copy, a->size); err != noErr)
            return err;
        // The size is passed by value before the grow changes it, so "abc" becomes "abcabc".
        OSErr err = PtrAndHand(*copy, bHndl, a->size);
        DisposeHandle(copy);
        // DisposeHandle has just recorded noErr, so the append's own status must be recorded
        // again.
        return SetMemError(err);
    }
    return PtrAndHand(a->master, bHndl, a->size);
}

// A count of 0 or less does nothing; cast to size_t, a negative one would be enormous. MemError's
// status is not touched.
void BlockMove(const void* srcPtr, void* destPtr, Size byteCount)
{
    if (byteCount > 0)
        std::memmove(destPtr, srcPtr, static_cast<std::size_t>(byteCount));
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount)
{
    BlockMove(srcPtr, destPtr, byteCount);
}

void BlockZero(void* destPtr, Size byteCount)
{
    if (byteCount > 0)
        std::memset(destPtr, 0, static_cast<std::size_t>(byteCount));
}
