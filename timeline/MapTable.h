#pragma once
// A table from plain pointers (compared by address; null is never a key) to
// plain pointers, with an ownership rule for keys and one for values. Every
// animated track keeps its per-cell animation records in one (key mode 0,
// value mode 1).
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <string>
#include <unordered_map>

enum MapTableMemoryManagement : uint32_t {
    kMapTableNone = 0,
    // The block's first field is a signed 16-bit count: raised on store,
    // lowered on removal, the block freed with free() at 0 or below.
    kMapTableCountedBlock = 1,
    kMapTableObject = 2,      // an LMObject retained and released
    kMapTableOwnedBlock = 4,  // freed with free() on removal
};

class MapTable : public LMObject {
public:
    using Storage = std::unordered_map<void*, void*>;

    MapTable() : MapTable(kMapTableNone, kMapTableNone) {}
    // Any other mode number behaves as 0.
    MapTable(uint32_t keyManagement, uint32_t valueManagement);
    ~MapTable() override;

    uint32_t keyMemoryManagement() const noexcept { return mKeyMode; }
    uint32_t valueMemoryManagement() const noexcept { return mValueMode; }
    uint32_t count() const noexcept { return static_cast<uint32_t>(mTable.size()); }
    void* valueForKey(const void* key) const;
    // A null value removes the key; a null key raises LMInvalidArgumentException.
    void setValueForKey(void* value, void* key);
    void removeValueForKey(const void* key);
    void removeAllValues();
    // A new table with the same modes and entries (each retained by its mode).
    // Raises LMInvalidArgumentException for entries held as owned blocks.
    LMRef<MapTable> copy() const;
    std::string description() const override;

    const Storage& storage() const noexcept { return mTable; }

private:
    void retainKey(void* key) const;
    void releaseKey(void* key) const;
    void retainValue(void* value) const;
    void releaseValue(void* value) const;

    uint32_t mKeyMode;
    uint32_t mValueMode;
    Storage mTable;
};

// Walks a table's keys in place and hands out the value of the key it
// answered last. The table must outlive it and stay unchanged meanwhile.
class MapTableEnumerator : public LMObject {
public:
    explicit MapTableEnumerator(const MapTable* table);

    // The next key, null at the end.
    void* nextObject();
    // The value of the key answered last; null before the first and at the end.
    void* objectForLastKey() const noexcept { return mObjectForKey; }

private:
    const MapTable::Storage* mStorage;
    MapTable::Storage::const_iterator mNext;
    void* mObjectForKey = nullptr;
};
