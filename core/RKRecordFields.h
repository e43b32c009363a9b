#pragma once
// Small rules that the clip and audio clip records share for their names
// and marker arrays.
#include "core/KXObjectBridge.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

// A record keeps its own copy of a name; NULL stays NULL.
inline LMString* RKPrivateCopyOfName(const LMString* name)
{
    return name ? LMMake<LMString>(name->utf8()).detach() : nullptr;
}

// Two missing names are equal and one missing name is a difference;
// otherwise the comparison is exact, letter case included.
inline bool RKNamesEqual(const LMString* a, const LMString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqualToString(b);
}

// Marker arrays (and the bookmarks) compared element by element; two
// missing arrays are equal.
inline bool RKMarkerArraysIdentical(LMMutableArray* a, LMMutableArray* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return KXArraysAreIdentical(a, b);
}
