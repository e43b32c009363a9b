#pragma once
// A chapter marker: a named point of the finished movie where a disc starts
// a chapter. It belongs to one clip and counts media frames from the clip's
// in point (not scaled by speed); the project-wide list with absolute frames
// is derived from the clips' arrays when needed.
#include "timeline/CollectionUtil.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <optional>
#include <string>

class KXChapterMarker : public LMObject, public KXIdentityComparable, public KXCopying {
public:
    // Titles are cut so that their UTF-8 form takes at most this many bytes.
    static constexpr int32_t kMaxTitleBytes = 30;

    KXChapterMarker() : mTitle(LMString::string()) {}
    KXChapterMarker(int32_t location, const LMString* title) : mLocation(location) { setTitle(title); }

    int32_t location() const noexcept { return mLocation; }
    void setLocation(int32_t location) noexcept { mLocation = location; }
    LMString* title() const noexcept { return mTitle.get(); }
    // Cut to 30 bytes at a character boundary; nil is stored as nil.
    void setTitle(const LMString* title);

    // A copy with the same location and title (and the media location an
    // extracted copy remembers, see KXChapterMarkerController).
    LMRef<KXChapterMarker> copy() const;
    // {"location", "title"}.
    LMRef<LMDictionary> objectAsPropertyList() const;
    // Raises LMGenericException "can't init KXChapterMarker; bad object:%@"
    // for nil or a non-dictionary; missing entries read as 0 and "".
    static LMRef<KXChapterMarker> markerWithPropertyList(const LMObject* plist);
    bool isIdentical(const KXChapterMarker* other) const;
    // -1, 0 or 1 by location.
    int compareMarkerWithMarker(const KXChapterMarker* other) const noexcept;
    bool isIdenticalObject(const LMObject* other) const override
    {
        return isIdentical(dynamic_cast<const KXChapterMarker*>(other));
    }
    LMRef<LMObject> copyObject() const override { return copy(); }
    std::string description() const override;

    static LMRef<KXChapterMarker> chapterMarkerAtLocation(int32_t location, const LMString* title);
    // Appends, sorting only when the last location is greater; answers the
    // index at which the marker now stands.
    static size_t addMarkerToSortedArray(KXChapterMarker* marker, LMMutableArray* markers);
    static void sortChapterMarkerArray(LMMutableArray* markers);
    // The first marker whose title equals the given one ignoring case.
    static KXChapterMarker* findChapterMarkerWithTitle(const LMString* title, const LMArray* markers);
    // The prefix, else "prefix 2", "prefix 3"… the first that no marker
    // carries (ignoring case); not cut here.
    static LMRef<LMString> createUniqueTitleForMarkerWithPrefix(const LMString* prefix, const LMArray* markers);

private:
    friend class KXChapterMarkerController;

    int32_t mLocation = 0;
    LMRef<LMString> mTitle;
    // Set on the absolute copies that extracting makes: the location in its
    // clip before conversion to played frames.
    std::optional<int32_t> mExtractedFrom;
};

KXChapterMarker* KXChapterMarkerAt(const LMArray* markers, size_t index);
