/*
 * Makes, saves and searches the frame marks of a timeline. A property list carries one number
 * under "location" in both directions. The searches walk an array in whatever order it is in, skip
 * objects of other classes, and return a plain pointer to an element the array still owns, or nil.
 * They measure nearness through one shared 64-bit helper.
 */
#include "timeline/KXBookmark.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdlib>

namespace {

constexpr int64_t kFarAway = 0x7FFFFFFF;

// Distances in 64 bits: two frames far apart do not overflow.
int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

template <class Accept>
KXBookmark* nearestWhere(const LMArray* bookmarks, int32_t location, Accept accept)
{
    if (!bookmarks)
        return nullptr;
    KXBookmark* best = nullptr;
    int64_t bestDistance = kFarAway;
    for (const LMRef<LMObject>& object : *bookmarks) {
        auto* bookmark = dynamic_cast<KXBookmark*>(object.get());
        if (!bookmark || !accept(bookmark->location()))
            continue;
        const int64_t d = distance(bookmark->location(), location);
        // Strictly less keeps the first of two equals: from frame 100 with marks at 130, 120 and
        // 120, the second entry wins and the third does not replace it.
        if (d < bestDistance) {
            best = bookmark;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

LMRef<KXBookmark> KXBookmark::createBookmarkAtLocation(int32_t location) { return LMMake<KXBookmark>(location); }

LMRef<KXBookmark> KXBookmark::copy() const { return LMMake<KXBookmark>(mLocation); }

LMRef<LMDictionary> KXBookmark::objectAsPropertyList() const
{
    return LMDictionary::dictionaryWithObjects({{"location", LMNumber::numberWithInt(mLocation)}});
}

LMRef<KXBookmark> KXBookmark::bookmarkWithPropertyList(const LMObject* plist)
{
    // The cast gives null for nil as well as for an object of another class, so one test covers
    // both.
    auto* dictionary = dynamic_cast<const LMDictionary*>(plist);
    if (!dictionary)
        LMException::raise(LMGenericException, "can't init KXBookmark; bad object:%@", plist);
    // A "location" that is not a number ends up as 0 too.
    auto* number = dynamic_cast<const LMNumber*>(dictionary->objectForKey("location"));
    return LMMake<KXBookmark>(number ? number->intValue() : 0);
}

std::string KXBookmark::description() const
{
    return LMString::stringWithFormat("Bookmark:\n\tlocation = %ld\n", static_cast<long>(mLocation))->utf8();
}

KXBookmark* KXBookmark::findBookmarkInArray(const LMArray* bookmarks, int32_t location, int32_t tolerance,
                                            uint32_t* foundIndex)
{
    // 0 is also a real index, so only the returned pointer tells a miss from a hit on the first
    // element.
    if (foundIndex)
        *foundIndex = 0;
    if (!bookmarks)
        return nullptr;
    KXBookmark* best = nullptr;
    // Starting from the tolerance lets one comparison test both range and nearness; a negative
    // tolerance matches nothing. With marks at 90 and 110, location 100 and tolerance 10, both
    // pass and 110 is returned.
    int64_t bestDistance = tolerance;
    for (size_t i = 0; i < bookmarks->count(); ++i) {
        auto* bookmark = dynamic_cast<KXBookmark*>(bookmarks->objectAtIndex(i));
        if (!bookmark)
            continue;
        const int64_t d = distance(location, bookmark->location());
        if (d <= bestDistance) {
            best = bookmark;
            bestDistance = d;
            if (foundIndex)
                *foundIndex = static_cast<uint32_t>(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

KXBookmark* KXBookmark::findNextBookmarkInArray(const LMArray* bookmarks, int32_t location)
{
    return nearestWhere(bookmarks, location, [location](int32_t at) { return at > location; });
}

KXBookmark* KXBookmark::findPreviousBookmarkInArray(const LMArray* bookmarks, int32_t location)
{
    return nearestWhere(bookmarks, location, [location](int32_t at) { return at < location; });
}
