#pragma once
// Forks: the byte streams of a file. The data fork is the file itself; the
// resource fork is kept beside it in the hidden file ".NAME.torvel-rsrc",
// which the toolbox moves, copies, renames and deletes with its file and
// which folder iteration does not list.
//
// An open fork is a positive 16-bit reference number with its own position
// (the mark). Opens are counted per file in this process: a second open
// for exclusive writing while the fork is open for writing answers opWrErr;
// fsRdWrShPerm opens share writing with each other.
//
// Reads and writes name where they start by a position mode and offset:
//   fsAtMark    at the mark (offset ignored)
//   fsFromStart offset bytes from the start
//   fsFromLEOF  offset bytes from the end of the fork (offset <= 0)
//   fsFromMark  offset bytes from the mark
// A position before the start answers posErr and transfers nothing. A read
// that reaches the end of the fork answers eofErr with the bytes it got in
// actualCount (0 at the end itself). A write past the end grows the fork.
// The mark moves to the end of what was transferred. Flags of the cache
// (noCacheMask, pleaseCacheMask) may be added to the mode and are ignored.
//
// All calls are thread-safe; calls on one fork are serialised.

#include <cstdint>

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLTypes.h"

using FLIORefNum = std::int16_t;

// Permissions.
enum : std::int8_t {
    fsCurPerm = 0,    // read and write when allowed, else read
    fsRdPerm = 1,
    fsWrPerm = 2,     // exclusive write (reads allowed)
    fsRdWrPerm = 3,   // exclusive write (reads allowed)
    fsRdWrShPerm = 4, // shared write
};

// Position modes and their cache flags.
enum : std::uint16_t {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
    pleaseCacheMask = 0x0010,
    noCacheMask = 0x0020,
};

// FLAllocateFork flags.
enum : std::uint16_t {
    kFLAllocDefaultFlags = 0x0000,
    kFLAllocAllOrNothingMask = 0x0001, // nothing at all unless all of it
    kFLAllocContiguousMask = 0x0002,   // in one piece where the file system can
    kFLAllocNoRoundUpMask = 0x0004,
};

// The names of the two forks.
OSErr FLGetDataForkName(FLName* dataForkName);
OSErr FLGetResourceForkName(FLName* resourceForkName);

// Opens a fork of ref by name (see above). The resource fork is made when it
// is opened for writing and does not exist; opened for reading, a missing
// resource fork answers errFSForkNotFound. A fork opened with fsCurPerm on a
// file the process may not write is opened for reading.
OSErr FLOpenFork(const FLRef* ref, std::uint32_t forkNameLength, const char* forkName, std::int8_t permissions,
                 FLIORefNum* forkRefNum);
OSErr FLCloseFork(FLIORefNum forkRefNum);

OSErr FLReadFork(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset,
                 ByteCount requestCount, void* buffer, ByteCount* actualCount);
// wrPermErr on a fork opened for reading; dskFulErr when the disk is full
// (actualCount then tells what was written).
OSErr FLWriteFork(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset,
                  ByteCount requestCount, const void* buffer, ByteCount* actualCount);

OSErr FLGetForkPosition(FLIORefNum forkRefNum, std::int64_t* position);
// A position past the end sets the mark to the end and answers eofErr; one
// before the start answers posErr and leaves the mark.
OSErr FLSetForkPosition(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset);

OSErr FLGetForkSize(FLIORefNum forkRefNum, std::int64_t* forkSize);
// Sets the logical size (the end) to the position given; a mark beyond the
// new end moves to it.
OSErr FLSetForkSize(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset);
// Reserves disk space for requestCount bytes from the position given without
// changing the logical size; actualCount gets what was reserved beyond the
// current end. dskFulErr when the disk cannot hold it.
OSErr FLAllocateFork(FLIORefNum forkRefNum, std::uint16_t flags, std::uint16_t positionMode,
                     std::int64_t positionOffset, std::uint64_t requestCount, std::uint64_t* actualCount);
OSErr FLFlushFork(FLIORefNum forkRefNum);

// The file of an open fork (when given) and whether it is the resource fork.
OSErr FLGetForkCBInfo(FLIORefNum forkRefNum, FLRef* ref, Boolean* isResourceFork);
