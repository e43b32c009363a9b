#pragma once
// Asynchronous fork reads, writes and closes with completion routines.
//
// A request is a parameter block that the caller owns and keeps alive until
// it completes. Issuing it sets ioResult to 1 (in flight) and returns at
// once; the toolbox's I/O thread then performs the requests one after
// another in the order they were issued, stores the status in ioResult and
// the bytes moved in actualCount (positionOffset then holds the fork's new
// mark), and calls ioCompletion, when set, on that thread. A request that is
// refused when issued (a bad fork, no buffer) answers its status at once,
// stores it in ioResult and calls no completion routine.
//
// Statuses are those of the synchronous calls in FLForks.h: a read that
// reaches the end answers eofErr with the bytes it got.

#include <cstdint>

#include "platform/flint/FLForks.h"

struct FLForkIOParam;
using FLIOCompletionProc = void (*)(FLForkIOParam* paramBlock);

struct FLForkIOParam {
    FLIOCompletionProc ioCompletion;
    OSErr ioResult; // 1 while in flight; read it with FLGetIOResult from other threads
    FLIORefNum forkRefNum;
    std::uint16_t positionMode;
    std::int64_t positionOffset;
    void* buffer;
    ByteCount requestCount;
    ByteCount actualCount;
};

OSErr PBReadForkAsync(FLForkIOParam* paramBlock);
OSErr PBWriteForkAsync(FLForkIOParam* paramBlock);
OSErr PBCloseForkAsync(FLForkIOParam* paramBlock);

// The same requests performed on the calling thread (no completion routine).
OSErr PBReadForkSync(FLForkIOParam* paramBlock);
OSErr PBWriteForkSync(FLForkIOParam* paramBlock);
OSErr PBCloseForkSync(FLForkIOParam* paramBlock);

// ioResult as the I/O thread last stored it (an acquire load, so the
// request's data and counts are visible once it is no longer 1).
OSErr FLGetIOResult(const FLForkIOParam* paramBlock);
