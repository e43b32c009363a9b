/*
 * Helpers for arrays of framework objects: identity comparison, neighbour lookup, raw pointers
 * stored as numbers, deep copying and stable sorting. The pointer functions all go through
 * pointerToNum and numToPointer, so an array holds addresses and not the things they point to.
 * Copying relies on copyOf to choose a method by the element's type.
 */
#include "timeline/CollectionUtil.h"

#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

bool CollectionUtil::isArrayIdenticalToArray(const LMArray* a, const LMArray* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->count() != b->count())
        return false;
    for (size_t i = 0; i < a->count(); ++i) {
        const LMObject* first = a->objectAtIndex(i);
        const LMObject* second = b->objectAtIndex(i);
        // typeid looks at the dynamic type, so an object never matches one of a derived class, and
        // isIdenticalObject below gets an argument of its own class.
        if (typeid(*first) != typeid(*second))
            return false;
        if (const auto* comparable = dynamic_cast<const KXIdentityComparable*>(first)) {
            if (!comparable->isIdenticalObject(second))
                return false;
        } else if (first != second) {
            // Without KXIdentityComparable, only the very same object counts as identical.
            return false;
        }
    }
    return true;
}

LMObject* CollectionUtil::objectBeforeObject(const LMObject* object, const LMArray* array)
{
    if (!object || !array)
        return nullptr;
    const size_t index = array->indexOfObject(object);
    // The first element has nothing before it; testing for 0 also keeps index - 1 from wrapping
    // around.
    return index == LMNotFound || index == 0 ? nullptr : array->objectAtIndex(index - 1);
}

LMObject* CollectionUtil::objectAfterObject(const LMObject* object, const LMArray* array)
{
    if (!object || !array)
        return nullptr;
    const size_t index = array->indexOfObject(object);
    return index == LMNotFound || index + 1 >= array->count() ? nullptr : array->objectAtIndex(index + 1);
}

LMObject* CollectionUtil::objectInArrayAtIndex(const LMArray* array, size_t index)
{
    return array && index < array->count() ? array->objectAtIndex(index) : nullptr;
}

LMRef<LMObject> CollectionUtil::pointerToNum(const void* pointer)
{
    return LMNumber::numberWithUnsignedInteger(reinterpret_cast<uintptr_t>(pointer));
}

void* CollectionUtil::numToPointer(const LMObject* number)
{
    const auto* boxed = LMCast<LMNumber>(number);
    // Null stands both for an object that is not a number and for a stored null pointer.
    return boxed ? reinterpret_cast<void*>(static_cast<uintptr_t>(boxed->unsignedIntegerValue())) : nullptr;
}

void CollectionUtil::addPointerToArray(const void* pointer, LMMutableArray* array)
{
    if (array)
        array->addObject(pointerToNum(pointer));
}

void* CollectionUtil::pointerInArrayAtIndex(const LMArray* array, size_t index)
{
    // The array must not be null and the index must be below its count; objectInArrayAtIndex is
    // the variant that checks both.
    return numToPointer(array->objectAtIndex(index));
}

bool CollectionUtil::doesArrayContainPointer(const LMArray* array, const void* pointer)
{
    return array && array->containsObject(pointerToNum(pointer).get());
}

namespace {

// Tries the object's own copying first, then the known value types. Null means the type cannot be
// copied, which the caller turns into an exception.
LMRef<LMObject> copyOf(const LMObject* object)
{
    if (const auto* copying = dynamic_cast<const KXCopying*>(object))
        return copying->copyObject();
    if (const auto* string = LMCast<LMString>(object))
        return LMString::string(string->utf8());
    if (const auto* data = LMCast<LMData>(object))
        return LMMake<LMData>(data->vector());
    if (LMCast<LMNumber>(object))
        return LMRef<LMObject>(const_cast<LMObject*>(object)); // immutable: its own copy
    return nullptr;
}

} // namespace

LMRef<LMMutableArray> CollectionUtil::deepCopiedMutableArrayFromArray(const LMArray* array)
{
    try {
        auto copy = LMMutableArray::array();
        if (!array)
            return copy;
        for (const LMRef<LMObject>& element : *array) {
            LMRef<LMObject> each = copyOf(element.get());
            // One element that cannot be copied gives up the whole copy: the exception is caught
            // below and the result is null. A null source array gives an empty array instead.
            if (!each)
                LMException::raise(LMGenericException, "Unable to allocate destObj");
            copy->addObject(std::move(each));
        }
        return copy;
    } catch (const LMException&) {
        return nullptr;
    }
}

void CollectionUtil::stableSort(LMMutableArray* array,
                                const std::function<bool(const LMObject*, const LMObject*)>& less)
{
    // Sorting works on a separate vector, so the array is unchanged if less throws. The vector's
    // references also carry the elements across removeAllObjects. The array must not be null.
    std::vector<LMRef<LMObject>> sorted(array->begin(), array->end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&less](const LMRef<LMObject>& a, const LMRef<LMObject>& b) { return less(a.get(), b.get()); });
    array->removeAllObjects();
    for (LMRef<LMObject>& each : sorted)
        array->addObject(std::move(each));
}
