#pragma once
// Folder walks and sorted file-item lists: walking a folder's entries
// (recursively, with procedures for files and folders), and the entries of
// one scanned folder as a doubly linked list of file items kept in a volume
// record, searched, counted, indexed and sorted.
//
// A folder's entries are read by index (from 1) in the order of their names
// as a catalog keeps them (A–Z and a–z alike, then bytes of UTF-8), so an
// index names the same entry until the folder changes. Every walk reads its entries into one
// process-wide catalog parameter block (RKCatalogEntry): procedures may read
// it during their call and must not keep it, and walks must not run on two
// threads at once.
#include "media/RKDiskManager.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

// The catalog parameter block of the walks: one entry of a folder, or the
// folder itself.
struct RKCatalogEntry {
    FLSpec spec;                // the entry (for the folder itself: the folder)
    const unsigned char* name;  // points at spec.name
    int32_t directoryID;        // a folder's own folder ID; 0 for a file
    int16_t index;              // the index it was read at; -1 for the folder itself
    bool isFolder;
    FLCatalogInfo info;         // its catalog information (Desk information, node flags, dates)
};

// A file procedure: the folder walked, the entry's index, the entry, the
// removed byte (0 on entry; set it when the entry was removed or moved, so
// that the same index is read again) and the reference constant.
using RKWalkFileProc = void (*)(int32_t folderID, int16_t index, RKCatalogEntry* entry, uint8_t* removed,
                                void* refCon);
// A folder procedure: the folder being walked and the reference constant;
// non-zero stops the walk.
using RKWalkFolderProc = uint8_t (*)(RKCatalogEntry* folder, void* refCon);
// The second folder procedure may also clear the recurse byte, so that the
// walk does not go into this folder's subfolders.
using RKWalkSecondFolderProc = uint8_t (*)(RKCatalogEntry* folder, void* refCon, uint8_t* recurse);
// Procedures of the one-level scan into a volume record.
using RKScanFileProc = void (*)(int32_t folderID, uint8_t invisible, int16_t index, RKCatalogEntry* entry,
                                RKDiskRecord* record);
using RKScanFolderProc = void (*)(RKCatalogEntry* entry, void* refCon, int32_t zero, int32_t filesFound,
                                  int32_t foldersFound, RKDiskRecord* record);

// File item flags.
inline constexpr uint32_t kRKFileItemInvisible = 0x1;
inline constexpr uint32_t kRKFileItemLocked = 0x10;
// Sort keys.
inline constexpr int16_t kRKSortByOrder = 1;
inline constexpr int16_t kRKSortByName = 2;
inline constexpr int16_t kRKSortByDate = 3;
inline constexpr int16_t kRKSortByType = 5;

struct RKFileItem {
    FLSpec spec;
    RKFileItem* next;
    RKFileItem* prev;
    int16_t kind;               // 2 for a folder; the caller's value for files
    OSType type;                // 'FOLD' for a folder
    int32_t orderValue;
    uint32_t flags;
    int16_t reserved;
    uint32_t modificationDate;  // seconds
};

uint8_t RKForEachFileInFolder(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc,
                              RKWalkFolderProc folderProc, void* refCon, RKWalkSecondFolderProc secondFolderProc);
uint8_t RKForEachFileInFolderOnly(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc,
                                  RKWalkFolderProc folderProc, void* refCon);
// Answers the stop value (0 when the walk ran to the end).
uint8_t RKWalkFolder(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc, RKWalkFolderProc folderProc,
                     uint8_t recurse, void* refCon, RKWalkSecondFolderProc secondFolderProc);
void RKScanFolderIntoRecord(int32_t folderID, int16_t volumeRefNum, RKScanFileProc fileProc,
                            RKScanFolderProc folderProc, RKDiskRecord* record, void* refCon);

RKFileItem* RKNewFileItem();
void RKDisposeAndClear(void** block);
void RKPushFileItem(RKFileItem* item, RKFileItem** head, RKFileItem** tail);
void RKInsertFileItemAfter(RKFileItem* item, RKFileItem* node, RKFileItem** head, RKFileItem** tail);
void RKInsertFileItemBefore(RKFileItem* item, RKFileItem* node, RKFileItem** head);
void RKUnlinkFileItem(RKFileItem* item, RKFileItem** head, RKFileItem** tail);
// Without a tail address: the removed item's index from 0 (0 for an empty list).
int16_t RKRemoveLastFileItem(RKFileItem** head, RKFileItem** tail);
int16_t RKCountFileItems(RKFileItem** head);
// NULL for index -1 or past the end; the second argument is not read.
RKFileItem* RKFileItemAtIndex(RKFileItem** head, void* unused, int16_t index);
RKFileItem* RKFindFileItem(const FLSpec* spec, RKFileItem** head);
void RKDisposeFileItems(RKFileItem** head, RKFileItem** tail);
// A new item in the record's list, kept in descending order of orderValue.
RKFileItem* RKAddFileItemSorted(const FLSpec* spec, int32_t orderValue, RKDiskRecord* record, int16_t kind,
                                const RKCatalogEntry* entry);
int16_t RKCompareFileItems(const RKFileItem* a, const RKFileItem* b, int16_t key);
void RKSortFileItems(RKFileItem** head, RKFileItem** tail, int16_t key, bool descending);
void RKSortFolderItems(RKDiskRecord* record, int16_t key, int16_t direction);
