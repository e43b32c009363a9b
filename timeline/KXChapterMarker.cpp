/*
 * Holds one chapter marker's location and title, and the operations on arrays of them: sorted
 * insertion, stable sorting, title lookup and making a title no other marker has. Markers pass to
 * and from property lists with just these two values. The remembered media location travels with
 * copies but is neither stored nor compared.
 */
#include "timeline/KXChapterMarker.h"

#include "shell/StringUtil.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMStringCompare.h"

#include <algorithm>
#include <vector>

KXChapterMarker* KXChapterMarkerAt(const LMArray* markers, size_t index)
{
    return CollectionUtil::elementOfClass<KXChapterMarker>(markers, index, "chapter marker");
}

void KXChapterMarker::setTitle(const LMString* title)
{
    // The constructor with a title, copying and reading a property list all come through here, so
    // the byte limit holds for each of them.
    mTitle = title ? StringUtil::truncateString(title, kMaxTitleBytes) : nullptr;
}

LMRef<KXChapterMarker> KXChapterMarker::copy() const
{
    auto marker = LMMake<KXChapterMarker>();
    marker->mLocation = mLocation;
    marker->setTitle(mTitle.get());
    marker->mExtractedFrom = mExtractedFrom;
    return marker;
}

LMRef<LMDictionary> KXChapterMarker::objectAsPropertyList() const
{
    auto plist = LMMutableDictionary::dictionary();
    plist->setObject(LMNumber::numberWithInt(mLocation), "location");
    // A nil title is written as an empty string, so it reads back as empty rather than nil.
    plist->setObject(mTitle ? mTitle : LMString::string(), "title");
    return plist;
}

LMRef<KXChapterMarker> KXChapterMarker::markerWithPropertyList(const LMObject* plist)
{
    const auto* dictionary = LMCast<LMDictionary>(plist);
    if (!dictionary)
        LMException::raise(LMGenericException, "can't init KXChapterMarker; bad object:%@", plist);
    auto marker = LMMake<KXChapterMarker>();
    if (auto* location = dictionary->objectForKeyOfClass<LMNumber>("location"))
        marker->mLocation = location->intValue();
    if (auto* title = dictionary->objectForKeyOfClass<LMString>("title"))
        marker->setTitle(title);
    return marker;
}

bool KXChapterMarker::isIdentical(const KXChapterMarker* other) const
{
    // The remembered media location is left out, so an extracted copy can be identical to a marker
    // that has none.
    return other && other->mLocation == mLocation && LMIsEqual(other->mTitle.get(), mTitle.get());
}

int KXChapterMarker::compareMarkerWithMarker(const KXChapterMarker* other) const noexcept
{
    // Comparing instead of subtracting avoids overflow between locations far apart.
    if (mLocation < other->mLocation)
        return -1;
    return mLocation > other->mLocation ? 1 : 0;
}

std::string KXChapterMarker::description() const
{
    return LMString::stringWithFormat("Chapter Marker:\n\tlocation = %ld\n\ttitle = %@\n",
                                      static_cast<long>(mLocation), mTitle)
        ->utf8();
}

LMRef<KXChapterMarker> KXChapterMarker::chapterMarkerAtLocation(int32_t location, const LMString* title)
{
    return LMMake<KXChapterMarker>(location, title);
}

size_t KXChapterMarker::addMarkerToSortedArray(KXChapterMarker* marker, LMMutableArray* markers)
{
    // Looking at the last marker alone is enough only if the array is already in order. Adding 30
    // to 10 and 50 finds 50 greater, so the array is sorted and the answer is 1. Adding a second
    // 50 needs no sort and goes after the first.
    const bool needsSorting =
        markers->count() != 0 && KXChapterMarkerAt(markers, markers->count() - 1)->mLocation > marker->mLocation;
    markers->addObject(marker);
    if (!needsSorting)
        return markers->count() - 1;
    sortChapterMarkerArray(markers);
    // Found by identity, since another marker may have the same location and title.
    return markers->indexOfObjectIdenticalTo(marker);
}

void KXChapterMarker::sortChapterMarkerArray(LMMutableArray* markers)
{
    if (!markers)
        return;
    // The comparison below casts without checking, so each element first passes through the
    // accessor that asks for the class. The sort is stable: markers at one location keep their
    // relative order.
    for (size_t i = 0; i < markers->count(); ++i)
        (void)KXChapterMarkerAt(markers, i);
    CollectionUtil::stableSort(markers, [](const LMObject* a, const LMObject* b) {
        return static_cast<const KXChapterMarker*>(a)->compareMarkerWithMarker(
                   static_cast<const KXChapterMarker*>(b)) < 0;
    });
}

KXChapterMarker* KXChapterMarker::findChapterMarkerWithTitle(const LMString* title, const LMArray* markers)
{
    if (!markers || !title)
        return nullptr;
    for (size_t i = 0; i < markers->count(); ++i) {
        KXChapterMarker* marker = KXChapterMarkerAt(markers, i);
        // Markers with a nil title are passed over and never match.
        if (marker->mTitle && LMCaseInsensitiveCompare(title, marker->mTitle.get()) == 0)
            return marker;
    }
    return nullptr;
}

LMRef<LMString> KXChapterMarker::createUniqueTitleForMarkerWithPrefix(const LMString* prefix, const LMArray* markers)
{
    // With no marker array the lookup finds nothing and the prefix is returned unchanged. If
    // "Intro" and "intro 2" are taken, the loop tries both and answers "Intro 3".
    LMRef<LMString> candidate = LMString::string(prefix ? prefix->utf8() : std::string());
    for (long n = 2; findChapterMarkerWithTitle(candidate.get(), markers); ++n)
        candidate = LMString::stringWithFormat("%@ %ld", prefix, n);
    return candidate;
}
