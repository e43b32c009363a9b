// Folder walks over the catalog and the file-item lists of scanned folders.
#include "media/RKFolderWalk.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKTextUtilities.h"
#include "platform/flint/FLFolderIterator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The one parameter block every walk reads its entries into.
RKCatalogEntry& SharedEntry()
{
    // Nested walks overwrite this entry as well, so anything still needed after a procedure or a
    // recursive call has to be copied out first.
    static RKCatalogEntry entry;
    return entry;
}

// Fills the entry with the item's catalog information.
bool ReadItem(const FLRef& ref, int16_t index, RKCatalogEntry* entry)
{
    FLCatalogInfo info{};
    FLSpec spec{};
    if (FLGetCatalogInfo(&ref, kFLCatInfoGettableInfo, &info, nullptr, &spec, nullptr) != noErr)
        return false;
    entry->spec = spec;
    // The name points into the entry's own copy of the spec, not the local one, which is gone on
    // return. A copied RKCatalogEntry still points at the name in its source.
    entry->name = entry->spec.name;
    entry->info = info;
    entry->isFolder = (info.nodeFlags & kFLNodeIsDirectoryMask) != 0;
    entry->directoryID = entry->isFolder ? info.nodeID : 0;
    entry->index = index;
    return true;
}

// The null name asks for the folder that folderID stands for, not for an item inside it.
bool FolderRef(int32_t folderID, int16_t volumeRefNum, FLRef* ref)
{
    FLSpec spec{};
    return FLMakeFLSpec(volumeRefNum, folderID, nullptr, &spec) == noErr && FLpMakeFLRef(&spec, ref) == noErr;
}

// Reads the folder's own information (index -1) into the entry.
bool ReadFolderItself(int32_t folderID, int16_t volumeRefNum, RKCatalogEntry* entry)
{
    FLRef ref;
    return FolderRef(folderID, volumeRefNum, &ref) && ReadItem(ref, -1, entry);
}

// Reads the index-th entry (from 1) of the folder, in the order of the
// entries' names; false past the last or when the folder cannot be read.
bool ReadEntry(int32_t folderID, int16_t volumeRefNum, int16_t index, RKCatalogEntry* entry)
{
    // Each call lists the whole folder again, so a walk over n entries makes about n listings. In
    // return an index refers to the folder as it is now, which lets RKWalkFolder repeat an index
    // after a removal.
    FLRef folder;
    if (index < 1 || !FolderRef(folderID, volumeRefNum, &folder))
        return false;
    FLIterator iterator = nullptr;
    if (FLOpenIterator(&folder, kFLIterateFlat, &iterator) != noErr)
        return false;
    struct Item {
        std::string name;
        FLRef ref;
    };
    std::vector<Item> items;
    constexpr std::uint32_t kBatch = 64;
    std::vector<FLRef> refs(kBatch);
    std::vector<FLName> names(kBatch);
    for (;;) {
        std::uint32_t got = 0;
        const OSErr status = FLGetCatalogInfoBulk(iterator, kBatch, &got, nullptr, kFLCatInfoNone, nullptr, refs.data(),
                                                  nullptr, names.data());
        // Entries are taken before the status is looked at, because a batch can bring entries
        // along with the status that ends the listing.
        for (std::uint32_t i = 0; i < got; ++i)
            items.push_back({std::string(names[i].text, names[i].length), refs[i]});
        if (status != noErr)
            break;
    }
    FLCloseIterator(iterator);
    if (static_cast<std::size_t>(index) > items.size())
        return false;
    // Names in the order a catalog keeps them: letters of either case
    // together, then byte by byte.
    auto folded = [](const std::string& name) {
        // Only A to Z change. The bytes of multi-byte UTF-8 characters lie outside that range and
        // stay whole.
        std::string key = name;
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return key;
    };
    // Only the wanted entry has to land in its place, so a full sort is not needed; index 3 takes
    // position 2. Names that differ only in case are ordered by their bytes, "Readme" before
    // "readme", so the choice does not depend on the order of the listing.
    std::nth_element(items.begin(), items.begin() + (index - 1), items.end(), [&](const Item& a, const Item& b) {
        const std::string ka = folded(a.name), kb = folded(b.name);
        return ka != kb ? ka < kb : a.name < b.name;
    });
    return ReadItem(items[static_cast<std::size_t>(index - 1)].ref, index, entry);
}

// Callers test for exactly 1 or -1, so a comparison result of any size is reduced to -1, 0 or 1.
int16_t Sign(int value)
{
    return static_cast<int16_t>((value > 0) - (value < 0));
}

// A null target means the front of the list. Unlinking leaves the item's own links stale, but both
// insertions set them again.
void Relink(RKFileItem* item, RKFileItem* target, RKFileItem** head, RKFileItem** tail)
{
    RKUnlinkFileItem(item, head, tail);
    if (target)
        RKInsertFileItemAfter(item, target, head, tail);
    else
        RKPushFileItem(item, head, tail);
}

} // namespace

uint8_t RKForEachFileInFolder(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc,
                              RKWalkFolderProc folderProc, void* refCon, RKWalkSecondFolderProc secondFolderProc)
{
    return RKWalkFolder(folderID, volumeRefNum, fileProc, folderProc, 1, refCon, secondFolderProc);
}

// Folder entries are passed over here, so the folder procedure is called just once, for the
// starting folder.
uint8_t RKForEachFileInFolderOnly(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc,
                                  RKWalkFolderProc folderProc, void* refCon)
{
    return RKWalkFolder(folderID, volumeRefNum, fileProc, folderProc, 0, refCon, nullptr);
}

// A folder's procedures run before its entries are read. File procedures have no way to stop the
// walk; a non-zero stop value from a nested folder ends the loops of all the folders above it.
uint8_t RKWalkFolder(int32_t folderID, int16_t volumeRefNum, RKWalkFileProc fileProc, RKWalkFolderProc folderProc,
                     uint8_t recurse, void* refCon, RKWalkSecondFolderProc secondFolderProc)
{
    RKCatalogEntry& entry = SharedEntry();
    uint8_t stop = 0;
    // A folder that cannot be read answers 0, so the walk of its parent goes on with the next
    // entry.
    if (!ReadFolderItself(folderID, volumeRefNum, &entry))
        return stop;
    if (folderProc)
        stop = folderProc(&entry, refCon);
    // The byte handed over is this call's own copy. Clearing it keeps the walk out of this
    // folder's subfolders but does not affect sibling folders.
    if (secondFolderProc)
        stop = secondFolderProc(&entry, refCon, &recurse);
    if (stop)
        return stop;
    for (int16_t index = 1; stop == 0 && ReadEntry(folderID, volumeRefNum, index, &entry);) {
        if (entry.isFolder) {
            // The folder ID is passed by value before the nested walk overwrites the shared entry.
            // Nothing in the entry is used after the return; the next round reads it afresh.
            if (recurse)
                stop = RKWalkFolder(entry.directoryID, volumeRefNum, fileProc, folderProc, 1, refCon, secondFolderProc);
            ++index;
            continue;
        }
        // When the file at index 3 is removed, the former fourth entry becomes the third, so the
        // index stays. Setting the byte without removing the file hands the same file to the
        // procedure again.
        uint8_t removed = 0;
        if (fileProc)
            fileProc(folderID, index, &entry, &removed, refCon);
        if (!removed)
            ++index;
    }
    return stop;
}

// The scan fills in folderItem, parentFolderID and the two counts; adding items to the record's
// list is left to the procedures, for instance through RKAddFileItemSorted. The counts continue
// from the values already in the record.
void RKScanFolderIntoRecord(int32_t folderID, int16_t volumeRefNum, RKScanFileProc fileProc,
                            RKScanFolderProc folderProc, RKDiskRecord* record, void* refCon)
{
    RKCatalogEntry& entry = SharedEntry();
    if (ReadFolderItself(folderID, volumeRefNum, &entry)) {
        record->parentFolderID = entry.info.parentDirID;
        RKFileItem* item = RKNewFileItem();
        if (!item)
            RKThrowFailure(kRKAllocationFailure, 0, nullptr);
        item->spec = entry.spec;
        item->kind = 2;
        item->type = FourCC("FOLD");
        item->modificationDate = static_cast<uint32_t>(entry.info.contentModDate.seconds);
        record->folderItem = item;
    }
    // The index moves on after every entry, so the procedures must not remove or move entries: the
    // one that slid into the freed place would be skipped.
    for (int16_t index = 1; ReadEntry(folderID, volumeRefNum, index, &entry); ++index) {
        if (entry.isFolder) {
            // The counts passed do not yet include this entry; starting from 0, the first folder
            // is reported with 0 folders found.
            if (folderProc)
                folderProc(&entry, refCon, 0, record->filesFound, record->foldersFound, record);
            ++record->foldersFound;
        } else {
            if (fileProc)
                fileProc(folderID, (entry.info.deskInfo.file.deskFlags & kIsInvisible) ? 1 : 0, index, &entry, record);
            ++record->filesFound;
        }
    }
}

RKFileItem* RKNewFileItem()
{
    // Clearing matters: the links must start as null, and RKAddFileItemSorted only sets bits in
    // flags, never clears them.
    auto* item = reinterpret_cast<RKFileItem*>(RKNewPtr(sizeof(RKFileItem)));
    if (item)
        std::memset(item, 0, sizeof *item);
    return item;
}

void RKDisposeAndClear(void** block)
{
    if (block && *block) {
        RKDisposePtr(*block);
        *block = nullptr;
    }
}

// The tail changes only when the list was empty, because otherwise the last item stays last.
void RKPushFileItem(RKFileItem* item, RKFileItem** head, RKFileItem** tail)
{
    if (!item || !head)
        return;
    item->prev = nullptr;
    item->next = *head;
    if (*head)
        (*head)->prev = item;
    else if (tail)
        *tail = item;
    *head = item;
}

// The head cannot change, as the new item always has one before it; a null tail address is
// allowed.
void RKInsertFileItemAfter(RKFileItem* item, RKFileItem* node, RKFileItem** head, RKFileItem** tail)
{
    if (!item || !node)
        return;
    item->prev = node;
    item->next = node->next;
    if (node->next)
        node->next->prev = item;
    else if (tail)
        *tail = item;
    node->next = item;
    (void)head;
}

// No tail is needed, since the item always has the node behind it.
void RKInsertFileItemBefore(RKFileItem* item, RKFileItem* node, RKFileItem** head)
{
    if (!item || !node)
        return;
    item->next = node;
    item->prev = node->prev;
    if (node->prev)
        node->prev->next = item;
    else if (head)
        *head = item;
    node->prev = item;
}

// The item is neither freed nor are its links cleared. Head and tail move only if they point at
// this item, so a fresh item that is in no list changes nothing. Taking out the only item leaves
// both null.
void RKUnlinkFileItem(RKFileItem* item, RKFileItem** head, RKFileItem** tail)
{
    if (!item)
        return;
    if (item->prev)
        item->prev->next = item->next;
    else if (head && *head == item)
        *head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else if (tail && *tail == item)
        *tail = item->prev;
}

// The item is unlinked, not freed, so a caller that wants to free it must take its pointer first.
// With a tail address the answer is 0 whatever the position; without one, a list of three answers
// 2.
int16_t RKRemoveLastFileItem(RKFileItem** head, RKFileItem** tail)
{
    if (!head || !*head)
        return 0;
    if (tail) {
        RKUnlinkFileItem(*tail, head, tail);
        return 0;
    }
    int16_t index = 0;
    RKFileItem* last = *head;
    while (last->next) {
        last = last->next;
        ++index;
    }
    RKUnlinkFileItem(last, head, nullptr);
    return index;
}

int16_t RKCountFileItems(RKFileItem** head)
{
    int16_t count = 0;
    for (RKFileItem* item = head ? *head : nullptr; item; item = item->next)
        ++count;
    return count;
}

RKFileItem* RKFileItemAtIndex(RKFileItem** head, void*, int16_t index)
{
    if (!head || index < 0)
        return nullptr;
    RKFileItem* item = *head;
    for (int16_t i = 0; item && i < index; ++i)
        item = item->next;
    return item;
}

RKFileItem* RKFindFileItem(const FLSpec* spec, RKFileItem** head)
{
    if (!spec || !head)
        return nullptr;
    // The address test lets a caller pass the spec inside a list item. Names are compared as they
    // stand, without the lowercasing that the sort by name does.
    for (RKFileItem* item = *head; item; item = item->next)
        if (&item->spec == spec || (item->spec.vRefNum == spec->vRefNum && item->spec.parID == spec->parID &&
                                    RKComparePStrings(item->spec.name, spec->name) == 0))
            return item;
    return nullptr;
}

// The next pointer is read before its item is freed. A record's itemCount is not touched, so the
// caller resets it.
void RKDisposeFileItems(RKFileItem** head, RKFileItem** tail)
{
    for (RKFileItem* item = head ? *head : nullptr; item;) {
        RKFileItem* next = item->next;
        RKDisposePtr(item);
        item = next;
    }
    if (head)
        *head = nullptr;
    if (tail)
        *tail = nullptr;
}

// The entry must be given for folders too, because its date and flags are read for either kind.
// The record owns the new item.
RKFileItem* RKAddFileItemSorted(const FLSpec* spec, int32_t orderValue, RKDiskRecord* record, int16_t kind,
                                const RKCatalogEntry* entry)
{
    RKFileItem* item = RKNewFileItem();
    if (!item)
        return nullptr;
    item->spec = *spec;
    item->orderValue = orderValue;
    item->kind = kind;
    item->type = kind == 2 ? FourCC("FOLD") : entry->info.deskInfo.file.fileType;
    item->modificationDate = static_cast<uint32_t>(entry->info.contentModDate.seconds);
    if (entry->info.deskInfo.file.deskFlags & kIsInvisible)
        item->flags |= kRKFileItemInvisible;
    // On a hardware-locked volume each item counts as locked, whatever its own node flag says.
    if ((entry->info.nodeFlags & kFLNodeLockedMask) || record->hardwareLocked)
        item->flags |= kRKFileItemLocked;
    RKFileItem** head = &record->itemHead;
    RKFileItem** tail = &record->itemTail;
    if (!*head) {
        *head = *tail = item;
        item->next = item->prev = nullptr;
    } else if (RKCompareFileItems(item, *head, kRKSortByOrder) == 1) {
        RKPushFileItem(item, head, tail);
    } else {
        // The item goes before the first one with a smaller order value, so equal values keep
        // their order of arrival: adding 20 to 30, 20, 10 puts it between 20 and 10. This relies
        // on the list still being in descending order of orderValue.
        RKFileItem* node = *head;
        while (node && RKCompareFileItems(item, node, kRKSortByOrder) != 1)
            node = node->next;
        if (node)
            RKInsertFileItemBefore(item, node, head);
        else
            RKInsertFileItemAfter(item, *tail, head, tail);
    }
    // The unlinking functions do not know the record, so a caller that takes an item out has to
    // lower this count itself.
    ++record->itemCount;
    return item;
}

int16_t RKCompareFileItems(const RKFileItem* a, const RKFileItem* b, int16_t key)
{
    if (a == b)
        return 0;
    switch (key) {
    case kRKSortByOrder:
        // Comparing instead of subtracting avoids overflow when the two values lie far apart.
        return Sign((a->orderValue > b->orderValue) - (a->orderValue < b->orderValue));
    case kRKSortByName: {
        unsigned char nameA[256], nameB[256];
        RKCopyPStringLowercase(nameA, a->spec.name);
        RKCopyPStringLowercase(nameB, b->spec.name);
        return Sign(RKComparePStrings(nameA, nameB));
    }
    case kRKSortByDate: {
        const auto dateA = static_cast<int32_t>(a->modificationDate), dateB = static_cast<int32_t>(b->modificationDate);
        if (dateA != dateB)
            return dateA > dateB ? 1 : -1;
        // For equal dates the answer is 1 or 0, never -1: order values 5 and 9 give 1, and 9 and 5
        // give 0. Swapping the arguments therefore does not just flip the sign. Equal types are
        // handled the same way.
        return a->orderValue < b->orderValue ? 1 : 0;
    }
    case kRKSortByType:
        if (a->type != b->type)
            return a->type > b->type ? 1 : -1;
        return a->orderValue < b->orderValue ? 1 : 0;
    // An unknown key makes all items equal, so a sort by it leaves the list as it is.
    default:
        return 0;
    }
}

// An insertion sort that relinks items in place. Ascending, 30, 10, 20 becomes 10, 30, 20 and then
// 10, 20, 30.
void RKSortFileItems(RKFileItem** head, RKFileItem** tail, int16_t key, bool descending)
{
    if (!head)
        return;
    const int16_t outOfOrder = descending ? 1 : -1;
    const int16_t behind = descending ? -1 : 1;
    RKFileItem* pending = nullptr;
    RKFileItem* pendingTarget = nullptr;
    for (RKFileItem* item = *head; item;) {
        RKFileItem* next = item->next;
        // A move found in one round is carried out at the start of the next, before this item's
        // prev is read, so the item is compared with its true neighbour in the sorted part.
        if (pending) {
            Relink(pending, pendingTarget, head, tail);
            pending = nullptr;
        }
        RKFileItem* before = item->prev;
        if (before && RKCompareFileItems(item, before, key) == outOfOrder) {
            pendingTarget = nullptr;
            // The search goes back to the nearest item that strictly belongs in front and passes
            // equal ones. A moved item thus lands ahead of its equals; with no such item it goes
            // to the front.
            for (RKFileItem* earlier = before; earlier; earlier = earlier->prev)
                if (RKCompareFileItems(item, earlier, key) == behind) {
                    pendingTarget = earlier;
                    break;
                }
            pending = item;
        }
        item = next;
    }
    // If the last item has to move, no further round is left to do it.
    if (pending)
        Relink(pending, pendingTarget, head, tail);
}

void RKSortFolderItems(RKDiskRecord* record, int16_t key, int16_t direction)
{
    // The stored key and direction are taken as the list's present order, so items added since the
    // last sort are not sorted in when the same pair is asked for again.
    if (!record || (record->sortKey == key && record->sortDirection == direction))
        return;
    // With fewer than two items the key and direction are not recorded, so a later call with more
    // items still sorts.
    if (RKCountFileItems(&record->itemHead) < 2)
        return;
    RKSortFileItems(&record->itemHead, &record->itemTail, key, direction != 0);
    record->sortKey = key;
    record->sortDirection = direction;
}
