#pragma once
// Listing a folder: an iterator over the items directly in it, read in
// batches with their catalog information. The resource forks kept beside
// files are not items and are never listed; "." and ".." are not either.

#include <cstdint>

#include "platform/flint/FLFiles.h"

struct FLIteratorRecord;
using FLIterator = FLIteratorRecord*;

enum : std::uint32_t {
    kFLIterateFlat = 0,    // the items directly in the folder (the only kind)
    kFLIterateSubtree = 1, // not offered: errFSBadIteratorFlags
};

// errFSNotAFolder when container is a file.
OSErr FLOpenIterator(const FLRef* container, std::uint32_t iteratorFlags, FLIterator* iterator);
OSErr FLCloseIterator(FLIterator iterator);

// Reads up to maximumObjects items (each array, when given, must hold that
// many). Answers errFSNoMoreItems once the end is reached: that call may
// still return items (actualObjects tells how many). containerChanged (when
// given) is set when the folder changed since the iterator was opened; the
// listing goes on regardless. An item that vanishes while it is listed is
// left out. A symbolic link is listed as the item it points at (its
// reference, name and information are the target's), so media linked into
// a folder are found; a dangling link is left out.
OSErr FLGetCatalogInfoBulk(FLIterator iterator, std::uint32_t maximumObjects, std::uint32_t* actualObjects,
                           Boolean* containerChanged, FLCatalogInfoBitmap whichInfo, FLCatalogInfo* catalogInfos,
                           FLRef* refs, FLSpec* specs, FLName* names);
