#include "timeline/MapTable.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdlib>

namespace {

constexpr size_t kInitialCapacity = 50;

uint32_t knownMode(uint32_t mode)
{
    return mode == kMapTableCountedBlock || mode == kMapTableObject || mode == kMapTableOwnedBlock ? mode
                                                                                                    : kMapTableNone;
}

void retainBy(uint32_t mode, void* pointer)
{
    if (!pointer)
        return;
    if (mode == kMapTableCountedBlock)
        ++*static_cast<int16_t*>(pointer);
    else if (mode == kMapTableObject)
        static_cast<const LMObject*>(pointer)->retain();
}

void releaseBy(uint32_t mode, void* pointer)
{
    if (!pointer)
        return;
    switch (mode) {
    case kMapTableCountedBlock:
        if (--*static_cast<int16_t*>(pointer) <= 0)
            std::free(pointer);
        break;
    case kMapTableObject:
        static_cast<const LMObject*>(pointer)->release();
        break;
    case kMapTableOwnedBlock:
        std::free(pointer);
        break;
    default:
        break;
    }
}

} // namespace

MapTable::MapTable(uint32_t keyManagement, uint32_t valueManagement)
    : mKeyMode(knownMode(keyManagement)), mValueMode(knownMode(valueManagement))
{
    mTable.reserve(kInitialCapacity);
}

MapTable::~MapTable()
{
    removeAllValues();
}

void MapTable::retainKey(void* key) const
{
    retainBy(mKeyMode, key);
}

void MapTable::releaseKey(void* key) const
{
    releaseBy(mKeyMode, key);
}

void MapTable::retainValue(void* value) const
{
    retainBy(mValueMode, value);
}

void MapTable::releaseValue(void* value) const
{
    releaseBy(mValueMode, value);
}

void* MapTable::valueForKey(const void* key) const
{
    auto found = mTable.find(const_cast<void*>(key));
    return found == mTable.end() ? nullptr : found->second;
}

void MapTable::setValueForKey(void* value, void* key)
{
    if (!key)
        LMException::raise(LMInvalidArgumentException, "MapTable: a null key");
    if (!value) {
        removeValueForKey(key);
        return;
    }
    auto found = mTable.find(key);
    // The value the key already holds: releasing it as the old one would
    // free an owned block that stays stored.
    if (found != mTable.end() && found->second == value)
        return;
    retainValue(value);
    if (found == mTable.end()) {
        retainKey(key);
        mTable.emplace(key, value);
        return;
    }
    void* old = found->second;
    found->second = value;
    releaseValue(old);
}

void MapTable::removeValueForKey(const void* key)
{
    auto found = mTable.find(const_cast<void*>(key));
    if (found == mTable.end())
        return;
    void* storedKey = found->first;
    void* value = found->second;
    mTable.erase(found);
    releaseKey(storedKey);
    releaseValue(value);
}

void MapTable::removeAllValues()
{
    Storage entries;
    entries.swap(mTable);
    for (auto& [key, value] : entries) {
        releaseKey(key);
        releaseValue(value);
    }
    mTable.reserve(kInitialCapacity);
}

LMRef<MapTable> MapTable::copy() const
{
    // An owned block has one owner: a copy holding it too would free it twice.
    if (!mTable.empty() && (mKeyMode == kMapTableOwnedBlock || mValueMode == kMapTableOwnedBlock))
        LMException::raise(LMInvalidArgumentException, "MapTable: owned blocks cannot be shared with a copy");
    auto table = LMMake<MapTable>(mKeyMode, mValueMode);
    for (const auto& [key, value] : mTable) {
        retainKey(key);
        retainValue(value);
        table->mTable.emplace(key, value);
    }
    return table;
}

std::string MapTable::description() const
{
    // Addresses are printed at their full width.
    std::string text = LMString::stringWithFormat("MapTable <%p>: key  ->   value\n",
                                                   static_cast<const void*>(&mTable))->utf8();
    for (const auto& [key, value] : mTable)
        text += LMString::stringWithFormat("                %p   ->   %p\n", static_cast<const void*>(key),
                                           static_cast<const void*>(value))
                    ->utf8();
    return text;
}

MapTableEnumerator::MapTableEnumerator(const MapTable* table)
    : mStorage(&table->storage()), mNext(mStorage->begin())
{
}

void* MapTableEnumerator::nextObject()
{
    if (mNext == mStorage->end()) {
        mObjectForKey = nullptr;
        return nullptr;
    }
    void* key = mNext->first;
    mObjectForKey = mNext->second;
    ++mNext;
    return key;
}
