#pragma once
// Array helpers of the views: identity comparison of two arrays, neighbours
// of an element, safe indexing, a deep copy, and record addresses boxed as
// numbers (at full pointer width) so that core records can live in arrays.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMException.h"

#include <cstdint>
#include <functional>

// What an element answers so that arrays can be compared by content
// (volume markers, chapter markers, bookmarks).
class KXIdentityComparable {
public:
    virtual ~KXIdentityComparable() = default;
    virtual bool isIdenticalObject(const LMObject* other) const = 0;
};

// What an element answers so that arrays of it can be deep-copied.
class KXCopying {
public:
    virtual ~KXCopying() = default;
    virtual LMRef<LMObject> copyObject() const = 0;
};

class CollectionUtil {
public:
    CollectionUtil() = delete;

    // Both nil, or the same count and each pair of the same class and
    // identical (by content where the element can tell, else by identity).
    static bool isArrayIdenticalToArray(const LMArray* a, const LMArray* b);
    static LMObject* objectBeforeObject(const LMObject* object, const LMArray* array);
    static LMObject* objectAfterObject(const LMObject* object, const LMArray* array);
    // Nil for nil or an index out of range.
    static LMObject* objectInArrayAtIndex(const LMArray* array, size_t index);
    static LMRef<LMObject> pointerToNum(const void* pointer);
    static void* numToPointer(const LMObject* number);
    static void addPointerToArray(const void* pointer, LMMutableArray* array);
    // An index out of range raises the array's exception.
    static void* pointerInArrayAtIndex(const LMArray* array, size_t index);
    static bool doesArrayContainPointer(const LMArray* array, const void* pointer);
    // A new array of copies of the elements; nil when an element cannot be
    // copied. Nil or an empty array give a new empty array.
    static LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(const LMArray* array);
    // The element at the index as a T; an element of another class raises
    // LMInvalidArgumentException naming what was expected.
    template <class T>
    static T* elementOfClass(const LMArray* array, size_t index, const char* what)
    {
        auto* element = LMCast<T>(array->objectAtIndex(index));
        if (!element)
            LMException::raise(LMInvalidArgumentException, "object %lu of the array is no %s",
                               static_cast<unsigned long>(index), what);
        return element;
    }
    // Sorts in place; elements that compare equal keep their order.
    static void stableSort(LMMutableArray* array, const std::function<bool(const LMObject*, const LMObject*)>& less);
};
