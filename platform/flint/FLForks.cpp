/*
 * Reads, writes, sizes and positions the two forks of a file, the data fork being the file itself
 * and the resource fork a separate file beside it. FLOpenFork checks the request, opens a
 * descriptor and registers a shared fork record under a number, which the other calls use to find
 * the record again. The mark is kept in that record and not in the descriptor, and its mutex is
 * held while the mark or the descriptor is in use. Modes and offsets become absolute positions in
 * one helper, so all calls share the same rules. FLCloseFork takes the record out of the table
 * before closing the descriptor.
 */
#include "platform/flint/FLForks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/ForkTable.h"
#include "platform/flint/internal/ResourceForkSidecar.h"

namespace {

constexpr std::string_view kResourceForkName = "RESOURCE_FORK";
// Two bits give four values, one for each base that ResolvePosition handles.
constexpr std::uint16_t kPositionModeMask = 0x0003;
// Cache hints are accepted in a mode but have no effect on how data is read or written.
constexpr std::uint16_t kCacheFlagsMask = pleaseCacheMask | noCacheMask;

// The length leaves out the closing null, so the text array needs room for one character more than
// the name.
OSErr FillForkName(FLName* name, std::string_view text)
{
    if (!name)
        return paramErr;
    name->length = static_cast<std::uint16_t>(text.size());
    // An empty view may carry a null pointer, which memcpy must never see.
    if (!text.empty())
        std::memcpy(name->text, text.data(), text.size());
    name->text[text.size()] = '\0';
    return noErr;
}

// Asks the system each time instead of keeping a size, so growth through another descriptor is
// noticed.
OSErr ForkSize(const flint::detail::OpenFork& fork, std::int64_t* size)
{
    struct stat st {};
    if (::fstat(fork.fd, &st) != 0)
        return FLErrnoToOSErr(errno);
    *size = static_cast<std::int64_t>(st.st_size);
    return noErr;
}

// The absolute position that a mode and offset name; posErr before the start.
OSErr ResolvePosition(const flint::detail::OpenFork& fork, std::uint16_t positionMode, std::int64_t offset,
                      std::int64_t* position)
{
    // Refuses a mode with any bit outside the two masks, before anything is worked out.
    if ((positionMode & ~(kPositionModeMask | kCacheFlagsMask)) != 0)
        return errFSBadPosMode;
    std::int64_t base = 0;
    switch (positionMode & kPositionModeMask) {
    // The offset is ignored in this mode.
    case fsAtMark:
        *position = fork.mark;
        return noErr;
    case fsFromStart:
        base = 0;
        break;
    case fsFromLEOF:
        if (OSErr err = ForkSize(fork, &base); err != noErr)
            return err;
        break;
    case fsFromMark:
        base = fork.mark;
        break;
    }
    std::int64_t result = 0;
    // With a base of 100, an offset of -30 gives 70 and an offset of -200 gives posErr. A sum
    // beyond the largest 64-bit value gives fileBoundsErr. The caller's position is written only
    // on success, and is then never negative.
    if (__builtin_add_overflow(base, offset, &result))
        return offset < 0 ? posErr : fileBoundsErr;
    if (result < 0)
        return posErr;
    *position = result;
    return noErr;
}

} // namespace

OSErr FLGetDataForkName(FLName* dataForkName)
{
    // The data fork's name is empty, which matches the zero length that FLOpenFork takes to mean
    // the data fork.
    return FillForkName(dataForkName, {});
}

OSErr FLGetResourceForkName(FLName* resourceForkName)
{
    return FillForkName(resourceForkName, kResourceForkName);
}

OSErr FLOpenFork(const FLRef* ref, std::uint32_t forkNameLength, const char* forkName, std::int8_t permissions,
                 FLIORefNum* forkRefNum)
{
    if (!forkRefNum || (forkNameLength > 0 && !forkName))
        return paramErr;
    *forkRefNum = 0;
    bool resource = false;
    if (forkNameLength > 0) {
        if (std::string_view(forkName, forkNameLength) != kResourceForkName)
            return errFSForkNotFound;
        resource = true;
    }
    // A range test, so it relies on fsCurPerm being the lowest permission value and fsRdWrShPerm
    // the highest.
    if (permissions < fsCurPerm || permissions > fsRdWrShPerm)
        return paramErr;

    std::string path;
    struct stat st {};
    if (OSErr err = flint::detail::PathForRef(ref, &path, &st); err != noErr)
        return err;
    // A symbolic link (an alias file) has no forks of its own.
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return notAFileErr;

    // A locked file (its owner may not write it) stays unwritten even for
    // a process that the system would let write it.
    const bool locked = (st.st_mode & S_IWUSR) == 0;
    // fsCurPerm takes what is allowed: writing if the file is unlocked and the process may write
    // it, otherwise reading only. An explicit request to write to a locked file fails instead of
    // being lowered.
    bool writable = permissions != fsRdPerm;
    if (permissions == fsCurPerm)
        writable = !locked && ::access(path.c_str(), W_OK) == 0;
    else if (writable && locked)
        return fLckdErr;

    auto fork = std::make_shared<flint::detail::OpenFork>();
    fork->key = flint::detail::KeyOf(st);
    fork->resource = resource;
    fork->writable = writable;
    fork->sharedWrite = permissions == fsRdWrShPerm;

    const std::string forkPath = resource ? flint::detail::ResourceForkPath(path) : path;
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    // Only a resource fork may be created here, since the data file must already exist. Opening a
    // missing resource fork just to read it creates nothing and answers errFSForkNotFound.
    if (resource && writable)
        flags |= O_CREAT;
    fork->fd = ::open(forkPath.c_str(), flags, 0600);
    if (fork->fd < 0) {
        if (resource && errno == ENOENT)
            return errFSForkNotFound;
        return FLErrnoToOSErr(errno);
    }
    if (!resource) {
        // The path was checked a moment ago; make sure it still is the file.
        struct stat opened {};
        if (::fstat(fork->fd, &opened) != 0 || flint::detail::KeyOf(opened) != fork->key)
            return fnfErr;
    }
    return flint::detail::AddFork(std::move(fork), forkRefNum);
}

OSErr FLCloseFork(FLIORefNum forkRefNum)
{
    // Leaves the table first, so later calls no longer find the number. Taking the mutex then
    // waits for a read or write that is still running on this fork.
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::RemoveFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard lock(fork->mutex);
    const int result = ::close(fork->fd);
    // A call that found the record earlier may still be waiting for the mutex. With -1 its system
    // calls fail, whereas the old number could by then belong to another file.
    fork->fd = -1;
    return result == 0 ? noErr : FLErrnoToOSErr(errno);
}

OSErr FLReadFork(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset,
                 ByteCount requestCount, void* buffer, ByteCount* actualCount)
{
    if (actualCount)
        *actualCount = 0;
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (requestCount > 0 && !buffer)
        return paramErr;
    std::lock_guard lock(fork->mutex);
    std::int64_t position = 0;
    if (OSErr err = ResolvePosition(*fork, positionMode, positionOffset, &position); err != noErr)
        return err;
    ByteCount done = 0;
    OSErr result = noErr;
    // pread may deliver less than asked, so the loop runs until the request is met, the end is
    // reached or an error occurs. For a 10-byte fork read from 0 with a request of 16, the first
    // pass gets 10 and the next gets 0, which gives eofErr with a count of 10.
    while (done < requestCount) {
        const ssize_t got = ::pread(fork->fd, static_cast<char*>(buffer) + done, requestCount - done,
                                    static_cast<off_t>(position + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result = FLErrnoToOSErr(errno);
            break;
        }
        if (got == 0) {
            result = eofErr;
            break;
        }
        done += static_cast<ByteCount>(got);
    }
    // The mark moves past what was really read, even when the call ends with an error, so a caller
    // can go on from there.
    fork->mark = position + static_cast<std::int64_t>(done);
    if (actualCount)
        *actualCount = done;
    return result;
}

OSErr FLWriteFork(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset,
                  ByteCount requestCount, const void* buffer, ByteCount* actualCount)
{
    if (actualCount)
        *actualCount = 0;
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    // Needs no lock, as this field is set once while the fork is being opened.
    if (!fork->writable)
        return wrPermErr;
    if (requestCount > 0 && !buffer)
        return paramErr;
    std::lock_guard lock(fork->mutex);
    std::int64_t position = 0;
    if (OSErr err = ResolvePosition(*fork, positionMode, positionOffset, &position); err != noErr)
        return err;
    // The position is not negative, so the subtraction cannot overflow. The test keeps the end of
    // the write within a signed 64-bit offset.
    if (requestCount > static_cast<ByteCount>(std::numeric_limits<std::int64_t>::max() - position))
        return fileBoundsErr;
    ByteCount done = 0;
    OSErr result = noErr;
    // A write may start beyond the end. The file then grows, and the gap reads as zeros.
    while (done < requestCount) {
        const ssize_t put = ::pwrite(fork->fd, static_cast<const char*>(buffer) + done, requestCount - done,
                                     static_cast<off_t>(position + static_cast<std::int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            result = FLErrnoToOSErr(errno);
            break;
        }
        done += static_cast<ByteCount>(put);
    }
    // As in reading, a write that fails partway leaves the mark after the bytes that were stored.
    fork->mark = position + static_cast<std::int64_t>(done);
    if (actualCount)
        *actualCount = done;
    return result;
}

OSErr FLGetForkPosition(FLIORefNum forkRefNum, std::int64_t* position)
{
    if (!position)
        return paramErr;
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    // The lock keeps the mark from being read while another thread is moving it.
    std::lock_guard lock(fork->mutex);
    *position = fork->mark;
    return noErr;
}

OSErr FLSetForkPosition(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset)
{
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard lock(fork->mutex);
    std::int64_t position = 0;
    if (OSErr err = ResolvePosition(*fork, positionMode, positionOffset, &position); err != noErr)
        return err;
    std::int64_t size = 0;
    if (OSErr err = ForkSize(*fork, &size); err != noErr)
        return err;
    // The mark cannot be set beyond the end. In a fork of 100 bytes, position 100 is accepted,
    // while 150 puts the mark at 100 and answers eofErr.
    if (position > size) {
        fork->mark = size;
        return eofErr;
    }
    fork->mark = position;
    return noErr;
}

OSErr FLGetForkSize(FLIORefNum forkRefNum, std::int64_t* forkSize)
{
    if (!forkSize)
        return paramErr;
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard lock(fork->mutex);
    return ForkSize(*fork, forkSize);
}

OSErr FLSetForkSize(FLIORefNum forkRefNum, std::uint16_t positionMode, std::int64_t positionOffset)
{
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    std::lock_guard lock(fork->mutex);
    std::int64_t position = 0;
    if (OSErr err = ResolvePosition(*fork, positionMode, positionOffset, &position); err != noErr)
        return err;
    // The position is the new size: in a fork of 100 bytes, fsFromLEOF with -10 leaves 90.
    // ftruncate can also lengthen the fork, filling the new part with zeros.
    if (::ftruncate(fork->fd, static_cast<off_t>(position)) != 0)
        return FLErrnoToOSErr(errno);
    // Pulls the mark back to the new end if the fork was cut short before it. Otherwise it stays
    // where it was.
    if (fork->mark > position)
        fork->mark = position;
    return noErr;
}

OSErr FLAllocateFork(FLIORefNum forkRefNum, std::uint16_t flags, std::uint16_t positionMode,
                     std::int64_t positionOffset, std::uint64_t requestCount, std::uint64_t* actualCount)
{
    if (actualCount)
        *actualCount = 0;
    // Unknown flags are refused. The three known ones are accepted but do not change what follows.
    if ((flags & ~(kFLAllocAllOrNothingMask | kFLAllocContiguousMask | kFLAllocNoRoundUpMask)) != 0)
        return errFSBadAllocFlags;
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    std::lock_guard lock(fork->mutex);
    std::int64_t position = 0;
    if (OSErr err = ResolvePosition(*fork, positionMode, positionOffset, &position); err != noErr)
        return err;
    if (requestCount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - position))
        return fileBoundsErr;
    std::int64_t size = 0;
    if (OSErr err = ForkSize(*fork, &size); err != noErr)
        return err;
    // fallocate rejects a length of zero, so an empty request ends here, with the count still 0.
    if (requestCount == 0)
        return noErr;
    // The space is reserved; the logical size stays (the file system decides
    // how contiguous the blocks are). Reservation is all or nothing here.
    if (::fallocate(fork->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position), static_cast<off_t>(requestCount)) != 0) {
        // EOPNOTSUPP means that the file system cannot reserve space, and gets an error code of
        // its own.
        const int err = errno;
        return err == EOPNOTSUPP ? errFSOperationNotSupported : FLErrnoToOSErr(err);
    }
    // Only space beyond the logical end is counted. With a size of 100, position 80 and a request
    // of 50, the end is 130 and the count 30; a range wholly inside the fork counts 0.
    const std::int64_t end = position + static_cast<std::int64_t>(requestCount);
    if (actualCount)
        *actualCount = end > size ? static_cast<std::uint64_t>(end - size) : 0;
    return noErr;
}

OSErr FLFlushFork(FLIORefNum forkRefNum)
{
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    std::lock_guard lock(fork->mutex);
    // fsync returns only after the system has passed the fork's data to the storage device or has
    // failed to.
    return ::fsync(fork->fd) == 0 ? noErr : FLErrnoToOSErr(errno);
}

OSErr FLGetForkCBInfo(FLIORefNum forkRefNum, FLRef* ref, Boolean* isResourceFork)
{
    std::shared_ptr<flint::detail::OpenFork> fork = flint::detail::FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    // The reference is built from the file key recorded at opening, so no path is looked up.
    // Neither the key nor the fork kind changes after that, so no lock is taken.
    if (ref)
        *ref = flint::detail::EncodeRef(fork->key);
    if (isResourceFork)
        *isResourceFork = fork->resource ? 1 : 0;
    return noErr;
}
