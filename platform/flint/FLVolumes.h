#pragma once
// Volumes: the mounted file systems that hold the user's files, numbered by
// the process-wide volume registry (the same numbers FLSpec and the catalog
// use). The list comes from the mount table; sizes come from statvfs.
//
// Listed: the root file system and every mounted disk or network file
// system (ext2/3/4, btrfs, xfs, FAT and exFAT, NTFS, ISO 9660 and UDF,
// HFS+, NFS and SMB, FUSE block devices ...); the kernel's own file systems
// (proc, sysfs, cgroups, tmpfs ...) are not volumes for the user. A folder
// on any device still gets a volume number when it is first seen.

#include <cstdint>

#include "platform/flint/FLFiles.h"

enum : std::uint16_t {
    kFLVolFlagHardwareLockedMask = 0x0080, // mounted read-only
    kFLVolFlagSoftwareLockedMask = 0x8000, // the process may not write its root
};

struct FLVolumeInfo {
    FLUTCDateTime createDate; // the root folder's birth (or change) time
    FLUTCDateTime modifyDate; // the root folder's content change
    std::uint32_t fileCount;  // files and folders in use (the inodes)
    std::uint32_t folderCount; // not kept by the file systems: 0
    std::uint32_t blockSize;
    std::uint64_t totalBlocks;
    std::uint64_t freeBlocks; // the blocks the user may still fill
    std::uint64_t totalBytes;
    std::uint64_t freeBytes;
    std::uint16_t flags;
    std::uint16_t signature; // the first two characters of the file system's type name
    std::int16_t driveNumber; // 0
    std::int16_t driverRefNum; // 0
    Boolean isNetworkVolume;  // served over the network (NFS, SMB, FUSE over ssh ...)
    char fileSystemName[32];  // the type as the mount table names it, e.g. "ext4"
};

// By reference (volumeIndex 0) or the volumeIndex-th volume of the mount
// table (from 1; nsvErr past the last). Fills what is given: the volume's
// number, its information, its name and its root folder.
OSErr FLGetVolumeInfo(FLVolumeRefNum volume, std::uint32_t volumeIndex, FLVolumeRefNum* actualVolume,
                      FLVolumeInfo* info, FLName* volumeName, FLRef* rootDirectory);
