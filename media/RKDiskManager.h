#pragma once
// The disk manager: the core's table of mounted volumes (refreshed at most
// once a second and never while recording), free space (estimated from the
// capture's byte count while a capture writes to a slow volume), file
// locks, folders with a custom icon, and throughput reports; with the
// core's file queries and fork closes (RKDiskFileQueries.h). Failures are RKException records; the module path is
// kRKDiskManagerModule.
#include "core/RKDiskFileQueries.h"
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>
#include <string>

inline constexpr const char* kRKDiskManagerModule = "LegacySources/Sources/RKDiskManager/RKDiskManager";

struct RKFileItem;

// One volume of the table (and, for a folder scan, that folder's items).
struct RKDiskRecord {
    int32_t reserved0;
    unsigned char name[32];     // length-prefixed, at most 31 characters
    int32_t signature;          // the file system's signature
    RKFileItem* folderItem;     // the scanned folder (RKScanFolderIntoRecord)
    RKFileItem* itemHead;
    RKFileItem* itemTail;
    int16_t itemCount;
    int16_t reserved1;
    int16_t volumeRefNum;       // the record's key
    int16_t driverRefNum;
    int16_t hardwareLocked;     // 0x80 when the volume is hardware-locked
    int32_t reserved2;
    int32_t parentFolderID;
    int32_t volumeFileCount;
    int32_t volumeFolderCount;
    int32_t filesFound;
    int32_t foldersFound;
    uint32_t totalBlocks;
    uint32_t freeBlocks;
    int32_t reserved3;
    uint32_t blockSize;
    int32_t reserved4;
    ControlHandle progressControl;
    int16_t viewSettings[3];
    int16_t sortKey;
    int16_t sortDirection;
    double measuredSpeed;       // bytes per second from the last speed report
    RKDiskRecord* next;
};

// What the disk manager reads of the machine: the volumes, their block
// counts and the clocks. The installed default reads the toolbox's volumes
// (the mount table) and clocks; a test installs one of its own to play
// volumes and time.
struct RKVolumeDescription {
    std::string name;           // UTF-8
    int16_t volumeRefNum = 0;
    int16_t driverRefNum = 0;
    uint16_t signature = 0;
    uint16_t flags = 0;         // 0x80: hardware-locked
    uint32_t totalBlocks = 0;
    uint32_t freeBlocks = 0;
    uint32_t blockSize = 0;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    bool isNetworkVolume = false;
};

class RKDiskManagerHost {
public:
    virtual ~RKDiskManagerHost() = default;
    // The index-th volume (from 1); nsvErr past the last.
    virtual OSErr IndexedVolume(int32_t index, RKVolumeDescription* volume);
    // One volume's block size and free blocks, asked of the file system.
    virtual OSErr VolumeBlockCounts(int16_t volumeRefNum, uint32_t* blockSize, uint32_t* freeBlocks);
    virtual bool IsNetworkVolume(int16_t volumeRefNum);
    virtual uint32_t Ticks();          // sixtieths of a second
    virtual uint64_t Microseconds();
};
// NULL goes back to the toolbox's host. The pointer is kept, not owned.
void RKInstallDiskManagerHost(RKDiskManagerHost* host);

double RKGetVolumeFreeBytes(int16_t volumeRefNum);
double RKGetVolumeCapacityBytes(int16_t volumeRefNum);
// The volume's length-prefixed name into a buffer of at least 32 bytes
// (empty when the volume is not found).
void RKGetVolumeName(int16_t volumeRefNum, unsigned char* name);
double RKGetTotalFreeBytes();
int32_t RKGetVolumeSignature(int16_t volumeRefNum);
int16_t RKFindVolumeBySignature(int32_t signature);
// Mode 3 forces a refresh; anything else refreshes when due. Never while
// recording: the table in force then stays.
void RKRefreshVolumeList(int16_t mode);
void RKBuildVolumeList();

RKDiskRecord* RKNewDiskRecord();
void RKInitDiskRecord(RKDiskRecord* record, bool full);
void RKAppendDiskRecord(RKDiskRecord* record, RKDiskRecord** list);
// Frees every record; the head variable keeps its value (callers set it).
void RKDisposeDiskRecordList(RKDiskRecord** list);
void RKDisposeIfNotNull(void* block);

// RKGetFileSize, RKGetFileType and the fork closes (RKCloseAsync,
// RKCloseForkSync, RKCloseForkAsync) are the core's (RKDiskFileQueries.h).
bool RKIsFileLocked(const FLRef* file);
void RKSetFileLocked(const FLRef* file, bool locked);

// Creates the folder (an existing one is taken as it is) and, for an icon
// ID other than 0, marks it as carrying a custom icon; answers its folder ID.
int32_t RKCreateFolderWithCustomIcon(const FLSpec* folder, int16_t iconID);
bool RKIsServerVolume(int16_t volumeRefNum);
void RKPrintDiskPerformance();
void RKPrintVolumeSpeeds();
