#pragma once
// Ordered collections of objects. LMArray is read-only once made;
// LMMutableArray adds the changes. Nil cannot be stored.

#include "platform/loom/foundation/LMObject.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

class LMMutableArray;

// "Not found" index, as the Parts' 32-bit ranges give it.
inline constexpr size_t LMNotFound = 2147483647;

class LMArray : public LMObject {
public:
    using Storage = std::vector<LMRef<LMObject>>;

    LMArray() = default;
    // Raises LMInvalidArgumentException when an element is nil.
    explicit LMArray(Storage objects);

    static LMRef<LMArray> array() { return LMMake<LMArray>(); }
    static LMRef<LMArray> arrayWithObjects(std::initializer_list<LMRef<LMObject>> objects) {
        return LMMake<LMArray>(Storage(objects));
    }

    size_t count() const noexcept { return mObjects.size(); }
    // Raises LMInvalidArgumentException for an index at or past the end.
    LMObject* objectAtIndex(size_t index) const;
    LMObject* firstObject() const noexcept { return mObjects.empty() ? nullptr : mObjects.front().get(); }
    LMObject* lastObject() const noexcept { return mObjects.empty() ? nullptr : mObjects.back().get(); }
    // By value equality; LMNotFound when absent.
    size_t indexOfObject(const LMObject* object) const;
    size_t indexOfObjectIdenticalTo(const LMObject* object) const;
    bool containsObject(const LMObject* object) const { return indexOfObject(object) != LMNotFound; }

    const Storage& objects() const noexcept { return mObjects; }
    Storage::const_iterator begin() const noexcept { return mObjects.begin(); }
    Storage::const_iterator end() const noexcept { return mObjects.end(); }
    LMRef<LMMutableArray> mutableCopy() const;

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override { return mObjects.size(); }

protected:
    Storage mObjects;
};

class LMMutableArray : public LMArray {
public:
    using LMArray::LMArray;
    static LMRef<LMMutableArray> array() { return LMMake<LMMutableArray>(); }

    // Each raises LMInvalidArgumentException for nil or an index out of range.
    void addObject(LMRef<LMObject> object);
    void insertObject(LMRef<LMObject> object, size_t index);
    void replaceObjectAtIndex(size_t index, LMRef<LMObject> object);
    void removeObjectAtIndex(size_t index);
    // Removes every element equal to the object.
    void removeObject(const LMObject* object);
    void removeObjectIdenticalTo(const LMObject* object);
    void removeLastObject();
    void removeAllObjects() noexcept { mObjects.clear(); }
    void addObjectsFromArray(const LMArray* other);
};
