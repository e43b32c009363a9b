/*
 * Implements an ordered array of object references and the changes its mutable form allows. Nil is
 * refused on construction and whenever a single object is added or replaced, so description can
 * call each element without a check. Searching and removing come in two kinds, by LMIsEqual and by
 * pointer.
 */
#include "platform/loom/foundation/LMArray.h"

#include "platform/loom/foundation/LMException.h"

#include <algorithm>

namespace {

void requireObjectForArray(const LMObject* object) {
    if (!object)
        LMException::raise(LMInvalidArgumentException, "attempt to insert nil into an array");
}

// Valid positions run from 0 to count - 1, so an empty array refuses every index.
void requireIndexInArray(size_t index, size_t count) {
    if (index >= count)
        LMException::raise(LMInvalidArgumentException, "index %zu beyond bounds of an array of %zu", index, count);
}

} // namespace

LMArray::LMArray(Storage objects) : mObjects(std::move(objects)) {
    for (const auto& object : mObjects)
        requireObjectForArray(object.get());
}

LMObject* LMArray::objectAtIndex(size_t index) const {
    requireIndexInArray(index, mObjects.size());
    return mObjects[index].get();
}

// Finds the first equal element in order, or gives LMNotFound.
size_t LMArray::indexOfObject(const LMObject* object) const {
    for (size_t i = 0; i < mObjects.size(); ++i)
        if (LMIsEqual(mObjects[i].get(), object))
            return i;
    return LMNotFound;
}

size_t LMArray::indexOfObjectIdenticalTo(const LMObject* object) const {
    for (size_t i = 0; i < mObjects.size(); ++i)
        if (mObjects[i].get() == object)
            return i;
    return LMNotFound;
}

// The new array refers to the same elements; the objects themselves are not copied.
LMRef<LMMutableArray> LMArray::mutableCopy() const {
    return LMMake<LMMutableArray>(mObjects);
}

std::string LMArray::description() const {
    std::string text = "(";
    for (size_t i = 0; i < mObjects.size(); ++i)
        text += (i ? ", " : "") + mObjects[i]->description();
    return text + ")";
}

bool LMArray::isEqual(const LMObject* other) const {
    auto* array = dynamic_cast<const LMArray*>(other);
    // Settling the sizes first lets the loop use one index for both arrays.
    if (!array || array->mObjects.size() != mObjects.size())
        return false;
    for (size_t i = 0; i < mObjects.size(); ++i)
        if (!LMIsEqual(mObjects[i].get(), array->mObjects[i].get()))
            return false;
    return true;
}

void LMMutableArray::addObject(LMRef<LMObject> object) {
    requireObjectForArray(object.get());
    mObjects.push_back(std::move(object));
}

void LMMutableArray::insertObject(LMRef<LMObject> object, size_t index) {
    requireObjectForArray(object.get());
    // An index equal to the count is allowed and appends. The shared check would refuse it, so it
    // is called only for larger ones, where it raises.
    if (index > mObjects.size())
        requireIndexInArray(index, mObjects.size());
    mObjects.insert(mObjects.begin() + static_cast<ptrdiff_t>(index), std::move(object));
}

void LMMutableArray::replaceObjectAtIndex(size_t index, LMRef<LMObject> object) {
    requireObjectForArray(object.get());
    requireIndexInArray(index, mObjects.size());
    mObjects[index] = std::move(object);
}

void LMMutableArray::removeObjectAtIndex(size_t index) {
    requireIndexInArray(index, mObjects.size());
    mObjects.erase(mObjects.begin() + static_cast<ptrdiff_t>(index));
}

void LMMutableArray::removeObject(const LMObject* object) {
    // The array may hold the only reference to the object it is asked to remove.
    LMRef<LMObject> keep(const_cast<LMObject*>(object));
    // Removes every equal element, not just the first, and still reads the object after a match
    // was dropped.
    std::erase_if(mObjects, [object](const LMRef<LMObject>& item) { return LMIsEqual(item.get(), object); });
}

void LMMutableArray::removeObjectIdenticalTo(const LMObject* object) {
    LMRef<LMObject> keep(const_cast<LMObject*>(object));
    // Equal but distinct objects stay.
    std::erase_if(mObjects, [object](const LMRef<LMObject>& item) { return item.get() == object; });
}

void LMMutableArray::removeLastObject() {
    // Index 0 is out of bounds only in an empty array, where pop_back would be undefined.
    requireIndexInArray(0, mObjects.size());
    mObjects.pop_back();
}

// A null array adds nothing. The elements need no nil check, since the other array has already
// refused nil.
void LMMutableArray::addObjectsFromArray(const LMArray* other) {
    if (other)
        mObjects.insert(mObjects.end(), other->objects().begin(), other->objects().end());
}
