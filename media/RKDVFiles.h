#pragma once
// The editing core's handle on the buffered DV file object, and the disk
// measurement that tries several buffer sizes on a volume.
#include "media/CDVFile.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

using RKDVFileRef = CDVFile*;

// Bound to the fork, window 0 to the end of the fork.
RKDVFileRef RKNewDVFileRef(std::int16_t fork);
// Deletes the object and clears the reference.
void RKDisposeDVFileRef(RKDVFileRef* file);
// CDVFile::Open with mode read or write; answers the bound fork.
std::int16_t RKOpenDVFileForRead(RKDVFileRef file, std::uint64_t bufferSize, std::uint64_t bufferCount);
std::int16_t RKOpenDVFileForWrite(RKDVFileRef file, std::uint64_t bufferSize, std::uint64_t bufferCount);
void RKSetDVFileRange(RKDVFileRef file, std::int16_t fork, std::int64_t start, std::int64_t end);
void RKCloseDVFile(RKDVFileRef file);
bool RKReadDVFile(RKDVFileRef file, void* destination, std::uint64_t* count);
void RKWriteDVFileFrame(RKDVFileRef file, const void* source, std::uint64_t count);

// Writes (mode 3) or reads (mode 2) a test file in the volume's temporary
// folder with buffers of 1 to count blocks and answers the fastest size
// (the smallest of equally fast ones), its rate in bytes per second into
// *rate when given. The test file is made under a name of its own and is
// the only file removed. backEnd: the requests' back end (null: the host's).
std::int64_t RKTestDiskPerformance(FLVolumeRefNum volume, std::uint64_t blockSize, std::uint8_t mode, double* rate,
                                   std::int32_t count, CDVFileBackEnd* backEnd = nullptr);
std::uint32_t RKTestDiskReadPerformance(FLVolumeRefNum volume, std::uint64_t blockSize, double* rate, std::int32_t count);
std::uint32_t RKTestDiskWritePerformance(FLVolumeRefNum volume, std::uint64_t blockSize, double* rate, std::int32_t count);

// The test file's name; a second probe at the same time adds " 2", " 3" ...
inline constexpr const char* kRKDiskPerformanceFileName = "Quillmark I:O Performance";
