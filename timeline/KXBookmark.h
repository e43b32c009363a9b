#pragma once
// A bookmark: an absolute frame of the timeline movie that the user comes
// back to. It belongs to no clip and does not travel with edits. The
// project keeps its bookmarks in one array in the order they were added;
// every search scans all of it.
#include "timeline/CollectionUtil.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"

#include <cstdint>
#include <string>

class KXBookmark : public LMObject, public KXIdentityComparable, public KXCopying {
public:
    KXBookmark() = default;
    explicit KXBookmark(int32_t location) : mLocation(location) {}
    static LMRef<KXBookmark> createBookmarkAtLocation(int32_t location);

    int32_t location() const noexcept { return mLocation; }
    void setLocation(int32_t location) noexcept { mLocation = location; }

    LMRef<KXBookmark> copy() const;
    bool isIdentical(const KXBookmark* other) const { return other && other->mLocation == mLocation; }
    bool isIdenticalObject(const LMObject* other) const override
    {
        return isIdentical(dynamic_cast<const KXBookmark*>(other));
    }
    LMRef<LMObject> copyObject() const override { return copy(); }
    // {"location"}.
    LMRef<LMDictionary> objectAsPropertyList() const;
    // A missing "location" reads as 0; nil or anything but a dictionary
    // raises LMGenericException "can't init KXBookmark; bad object:%@".
    static LMRef<KXBookmark> bookmarkWithPropertyList(const LMObject* plist);
    std::string description() const override;

    // The nearest bookmark within the tolerance (inclusive; of equal
    // distances the later one, but the first exact match ends the search),
    // with its index when asked (0 when none); nil when none.
    static KXBookmark* findBookmarkInArray(const LMArray* bookmarks, int32_t location, int32_t tolerance,
                                           uint32_t* foundIndex = nullptr);
    // The nearest bookmark strictly after (before) the frame; of equal
    // distances the earlier in the array; nil when none.
    static KXBookmark* findNextBookmarkInArray(const LMArray* bookmarks, int32_t location);
    static KXBookmark* findPreviousBookmarkInArray(const LMArray* bookmarks, int32_t location);

private:
    int32_t mLocation = 0;
};
