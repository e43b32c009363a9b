/*
 * Passes calls on a DV file reference on to the CDVFile behind it, and measures which buffer size
 * moves data fastest on a volume. A reference starts with RKNewDVFileRef and ends with
 * RKDisposeDVFileRef; the calls between check it for null before they forward. The measurement
 * creates a test file in the temporary folder, times one CDVFile per size on a shared fork, and
 * gives up fork, file and buffer on success and on failure alike.
 */
#include "media/RKDVFiles.h"

#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKMemory.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FourCharCode.h"

#include <climits>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr const char* kModule = "RKDVFiles";

CDVFile& Checked(RKDVFileRef file)
{
    RKAssertNotNull(file, kModule, __LINE__);
    return *file;
}

// A status from a file call of the measurement.
[[noreturn]] void ThrowPerformanceFailure(OSErr status)
{
    RKThrowFailure(status == noErr ? kRKBadArgumentFailure : kRKOSStatusFailure, status,
                   "FILE I/O ERROR DURING PERFORMANCE TEST");
}

void Check(OSErr status)
{
    if (status != noErr)
        ThrowPerformanceFailure(status);
}

// Makes the test file under a name nobody uses: an existing file of the
// name (another probe's, or the user's) is never opened or removed.
FLRef CreateTestFile(const FLRef& folder)
{
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = FourCC("????");
    info.deskInfo.file.fileCreator = FourCC("????");
    // Attempt 1 takes the plain name, attempt 2 adds " 2", and so on. Only dupFNErr leads to the
    // next name; another error would come back for every name, so it is thrown at once.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string name = kRKDiskPerformanceFileName;
        if (attempt > 1)
            name += " " + std::to_string(attempt);
        FLRef made{};
        const OSErr status = FLCreateFileUnicode(&folder, static_cast<std::uint32_t>(name.size()), name.data(),
                                                 kFLCatInfoDeskInfo, &info, &made, nullptr);
        if (status == noErr)
            return made;
        if (status != dupFNErr)
            ThrowPerformanceFailure(status);
    }
    ThrowPerformanceFailure(dupFNErr);
}

} // namespace

RKDVFileRef RKNewDVFileRef(std::int16_t fork)
{
    // The nothrow form gives null when memory runs out, so callers see an RK failure with
    // memFullErr instead of std::bad_alloc.
    CDVFile* file = new (std::nothrow) CDVFile(fork);
    if (file == nullptr)
        RKThrowFailure(kRKAllocationFailure, memFullErr, "FAILED TO CONSTRUCT RKDVFileRef", "UNKNOWN MODULE");
    return file;
}

void RKDisposeDVFileRef(RKDVFileRef* file)
{
    RKAssertNotNull(file, kModule, __LINE__);
    RKAssertNotNull(*file, kModule, __LINE__);
    // The object is deleted when owned leaves scope, after the caller's reference has been set to
    // null.
    std::unique_ptr<CDVFile> owned(*file);
    *file = nullptr;
}

std::int16_t RKOpenDVFileForRead(RKDVFileRef file, std::uint64_t bufferSize, std::uint64_t bufferCount)
{
    return Checked(file).Open(bufferSize, bufferCount, kCDVFileRead);
}

std::int16_t RKOpenDVFileForWrite(RKDVFileRef file, std::uint64_t bufferSize, std::uint64_t bufferCount)
{
    return Checked(file).Open(bufferSize, bufferCount, kCDVFileWrite);
}

void RKSetDVFileRange(RKDVFileRef file, std::int16_t fork, std::int64_t start, std::int64_t end)
{
    Checked(file).SetFork(fork, start, end, 1);
}

void RKCloseDVFile(RKDVFileRef file) { Checked(file).Close(); }

bool RKReadDVFile(RKDVFileRef file, void* destination, std::uint64_t* count)
{
    return Checked(file).Read(destination, count);
}

void RKWriteDVFileFrame(RKDVFileRef file, const void* source, std::uint64_t count)
{
    // Without the 16:9 flag the frame is only read.
    Checked(file).WriteFrame(const_cast<void*>(source), count, false);
}

std::int64_t RKTestDiskPerformance(FLVolumeRefNum volume, std::uint64_t blockSize, std::uint8_t mode, double* rate,
                                   std::int32_t count, CDVFileBackEnd* backEnd)
{
    // The count is tested before it divides. The limit keeps blockSize * count within INT_MAX, as
    // the buffer size is cast to 32 bits below: with a count of 4, the largest block is 536870911
    // bytes and the total 2147483644.
    if ((mode != kCDVFileRead && mode != kCDVFileWrite) || count <= 0 || blockSize == 0 ||
        blockSize > static_cast<std::uint64_t>(INT_MAX) / static_cast<std::uint64_t>(count))
        RKThrowArgumentFailure();
    FLRef folder{};
    if (const OSErr status = FLFindFolder(volume, kTemporaryFolderType, true, &folder); status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, "COULD NOT LOCATE TEMP ITEMS FOLDER FOR SPECIFIED VOLUME");

    const std::uint64_t total = blockSize * static_cast<std::uint64_t>(count);
    Ptr buffer = nullptr;
    FLRef testFile{};
    bool created = false;
    std::int16_t fork = 0;
    std::int64_t bestSize = 0;
    double bestRate = 0.0;
    try {
        buffer = RKNewPtrClear(static_cast<std::int32_t>(total));
        testFile = CreateTestFile(folder);
        created = true;
        // The read test needs write permission too, because it fills the file itself before it
        // reads.
        Check(RKOpenDataForkWithRetry(&testFile, mode == kCDVFileRead ? fsRdWrPerm : fsWrPerm, &fork));
        if (mode == kCDVFileRead) {
            for (int pass = 0; pass < 10; ++pass) {
                ByteCount written = 0;
                Check(FLWriteFork(fork, fsFromStart, 0, total, buffer, &written));
            }
        }
        for (std::int32_t i = 1; i <= count; ++i) {
            const std::uint64_t size = static_cast<std::uint64_t>(i) * blockSize;
            // A new object per size keeps the measurements apart. With blocks of 120000 bytes and
            // a count of 3, the sizes tried are 120000, 240000 and 360000.
            CDVFile file(backEnd);
            file.Open(size, 1, mode);
            file.SetFork(fork, 0, -1, 1);
            for (int pass = 0; pass < 10; ++pass) {
                if (mode == kCDVFileRead) {
                    // Set again for each pass, since Read gets the count by address and may change
                    // it.
                    std::uint64_t wanted = size;
                    file.Read(buffer, &wanted);
                } else {
                    file.WriteFrame(buffer, size, false);
                }
            }
            const double measured = file.GetThroughput();
            // Sizes grow from pass to pass, so the strict comparison keeps the smaller one on a
            // tie. If no rate exceeds 0, both answers stay 0.
            if (measured > bestRate) {
                bestRate = measured;
                bestSize = static_cast<std::int64_t>(size);
            }
            file.Close();
        }
    } catch (...) {
        // Unwinding has already destroyed the loop's CDVFile, so the fork closes after the object
        // that used it. A fork of 0 or created still false means that step was not reached.
        if (fork != 0)
            FLCloseFork(fork);
        if (created)
            FLDeleteObject(&testFile);
        RKDisposePtr(buffer);
        throw;
    }
    FLCloseFork(fork);
    FLDeleteObject(&testFile);
    RKDisposePtr(buffer);
    if (rate != nullptr)
        *rate = bestRate;
    return bestSize;
}

std::uint32_t RKTestDiskReadPerformance(FLVolumeRefNum volume, std::uint64_t blockSize, double* rate, std::int32_t count)
{
    // Narrowing loses nothing: the size is at most blockSize * count, which the argument check
    // holds within INT_MAX.
    return static_cast<std::uint32_t>(RKTestDiskPerformance(volume, blockSize, kCDVFileRead, rate, count));
}

std::uint32_t RKTestDiskWritePerformance(FLVolumeRefNum volume, std::uint64_t blockSize, double* rate, std::int32_t count)
{
    return static_cast<std::uint32_t>(RKTestDiskPerformance(volume, blockSize, kCDVFileWrite, rate, count));
}
