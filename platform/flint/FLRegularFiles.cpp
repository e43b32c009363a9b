/*
 * Reads regular files through a descriptor that is checked after opening, and writes by completing
 * a temporary file beside the destination. Readers go through openRegular, which hands over the
 * open descriptor with its fstat data, so size and mode describe the very file being read. Writers
 * go through writeWithMode, which fills and syncs the temporary, then renames or links it into
 * place. Descriptor closes whatever was not released, so early returns need no cleanup of their
 * own.
 */
#include "platform/flint/FLRegularFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }
    void reset(int fd)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// O_NOFOLLOW refuses a link at the path; O_NONBLOCK keeps a FIFO from
// holding the open until a writer comes. Only a regular file passes.
OSErr openRegular(const std::string& path, Descriptor* fd, struct stat* info)
{
    Descriptor opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (opened.get() < 0)
        return errno == ELOOP ? paramErr : FLErrnoToOSErr(errno);
    // Checking the open descriptor rather than the path means the file cannot be swapped between
    // the check and the use.
    if (::fstat(opened.get(), info) != 0)
        return FLErrnoToOSErr(errno);
    if (!S_ISREG(info->st_mode))
        return paramErr;
    // Non-blocking mode was needed only for the open; it is cleared so that later reads behave
    // normally.
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return FLErrnoToOSErr(errno);
    fd->reset(opened.release());
    return noErr;
}

OSErr readAll(int fd, std::uint64_t size, std::string* bytes)
{
    // size is the length fstat saw: a file that shrinks meanwhile gives fewer bytes, and bytes
    // added after that length are not read.
    bytes->assign(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes->data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FLErrnoToOSErr(errno);
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    bytes->resize(done);
    return noErr;
}

std::string folderOf(const std::string& path)
{
    // "/a" gives "/", "a" gives "." and "/x/y" gives "/x".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes into a new file in the folder of path, mode given, and
// syncs it; answers its name in *temporary.
OSErr writeTemporary(const std::string& path, const std::string& bytes, mode_t mode, std::string* temporary)
{
    // Sharing the destination's folder keeps both names on one filesystem, which rename and link
    // require.
    std::string pattern = path + ".XXXXXX";
    Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return FLErrnoToOSErr(errno);
    OSErr status = noErr;
    for (size_t written = 0; written < bytes.size() && status == noErr;) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that accepts nothing becomes ioErr, since retrying it could loop forever.
        if (n <= 0)
            status = n < 0 ? FLErrnoToOSErr(errno) : ioErr;
        else
            written += static_cast<size_t>(n);
    }
    // mkostemp creates the file for its owner only; fchmod then sets the exact mode, which the
    // umask does not reduce.
    if (status == noErr && ::fchmod(fd.get(), mode) != 0)
        status = FLErrnoToOSErr(errno);
    // The new file must be on disk before it takes the old one's place.
    if (status == noErr && ::fsync(fd.get()) != 0)
        status = FLErrnoToOSErr(errno);
    // Closed by hand to catch a late write error; after an earlier failure this is skipped and the
    // destructor closes.
    if (status == noErr && ::close(fd.release()) != 0)
        status = FLErrnoToOSErr(errno);
    if (status != noErr) {
        ::unlink(pattern.c_str());
        return status;
    }
    *temporary = pattern;
    return noErr;
}

void syncFolder(const std::string& path)
{
    // Syncing the folder makes the new name itself durable; a failure here is not reported.
    Descriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// Puts the temporary file at path: over what is there, or only where
// nothing is.
OSErr placeTemporary(const std::string& temporary, const std::string& path, bool replace)
{
    OSErr status = noErr;
    // rename replaces atomically, while link fails with EEXIST when the name is taken, so no
    // separate existence test is needed.
    if (replace) {
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            status = FLErrnoToOSErr(errno);
    } else if (::link(temporary.c_str(), path.c_str()) != 0) {
        status = errno == EEXIST ? dupFNErr : FLErrnoToOSErr(errno);
    }
    // A successful rename has used up the temporary name; after link the file has two names and
    // the temporary one must go.
    if (status != noErr || !replace)
        ::unlink(temporary.c_str());
    if (status == noErr)
        syncFolder(path);
    return status;
}

OSErr writeWithMode(const std::string& path, const std::string& bytes, mode_t mode, bool replace)
{
    std::string temporary;
    const OSErr status = writeTemporary(path, bytes, mode, &temporary);
    return status != noErr ? status : placeTemporary(temporary, path, replace);
}

} // namespace

bool FLIsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FILE* FLOpenRegularFileForReading(const std::string& path, OSErr* status)
{
    Descriptor fd;
    struct stat info {};
    OSErr result = openRegular(path, &fd, &info);
    FILE* stream = nullptr;
    if (result == noErr) {
        // On success the stream owns the descriptor, so it is released here and the caller's
        // fclose closes it.
        stream = ::fdopen(fd.get(), "rb");
        if (stream != nullptr)
            fd.release();
        else
            result = FLErrnoToOSErr(errno);
    }
    if (status != nullptr)
        *status = result;
    return stream;
}

OSErr FLReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string* bytes)
{
    if (bytes == nullptr)
        return paramErr;
    Descriptor fd;
    struct stat info {};
    if (const OSErr status = openRegular(path, &fd, &info); status != noErr)
        return status;
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return fsDataTooBigErr;
    return readAll(fd.get(), static_cast<std::uint64_t>(info.st_size), bytes);
}

OSErr FLWriteRegularFile(const std::string& path, const std::string& bytes)
{
    struct stat existing {};
    // lstat sees a link as a link, so replacing one gives mode 0644 rather than the mode of its
    // target.
    const bool regular = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    return writeWithMode(path, bytes, regular ? (existing.st_mode & 07777) : 0644, true);
}

OSErr FLCopyRegularFile(const std::string& from, const std::string& to, bool replace)
{
    Descriptor fd;
    struct stat info {};
    if (const OSErr status = openRegular(from, &fd, &info); status != noErr)
        return status;
    // The copy passes through memory whole, with no size limit, and an existing destination is
    // noticed only when the finished temporary is linked.
    std::string bytes;
    if (const OSErr status = readAll(fd.get(), static_cast<std::uint64_t>(info.st_size), &bytes); status != noErr)
        return status;
    return writeWithMode(to, bytes, info.st_mode & 07777, replace);
}
