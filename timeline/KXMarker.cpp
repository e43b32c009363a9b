/*
 * Implements the volume marker: its property list and archived forms, and the operations that keep
 * a clip's marker array sorted and read a volume from it. Every element is reached through
 * KXMarkerAt, and the operations change the caller's array or its markers in place, except
 * adjustClipMarkers, which works on copies. volumeAtLocation and the end-marker operations take
 * the first and last elements as the extremes of the envelope, so the array must already be sorted
 * by location. addMarkerToSortedArray keeps that order, and sortMarkerArray restores it. The
 * pasteboard methods carry one marker in the archived form.
 */
#include "timeline/KXMarker.h"

#include "timeline/KXGeometry.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/foundation/LMString.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// "KXMk" and a layout number; bump it if the fields ever change.
constexpr std::array<uint8_t, 4> kArchiveTag = {'K', 'X', 'M', 'k'};
constexpr uint8_t kArchiveLayout = 1;
// Four tag bytes, one layout byte and three four-byte fields make 17 bytes.
constexpr size_t kArchiveLength = kArchiveTag.size() + 1 + 3 * 4;

void putUInt32LE(std::vector<uint8_t>& bytes, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t uint32LE(const uint8_t* bytes)
{
    // Each byte is widened before its shift; otherwise it would be promoted to a signed int, and a
    // high byte of 0x80 or more would be shifted into the sign bit.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

} // namespace

KXMarker* KXMarkerAt(const LMArray* markers, size_t index)
{
    return CollectionUtil::elementOfClass<KXMarker>(markers, index, "volume marker");
}

// Applies the limits in turn: minimum, previous, next, the int32 range, then the minimum again.
// With a minimum of 0 and neighbours at 10 and 20, a request for 5 gives 11 and a request for 25
// gives 19. Next is tested after previous, so it has the last word when no frame lies between
// them.
void KXMarker::setLocation(int32_t location, int32_t minLocation, const KXMarker* previous, const KXMarker* next)
{
    // Wide enough that a neighbour at either end of the range cannot overflow.
    int64_t wanted = std::max(location, minLocation);
    if (previous && wanted <= previous->mLocation)
        wanted = int64_t{previous->mLocation} + 1;
    if (next && wanted >= next->mLocation)
        wanted = int64_t{next->mLocation} - 1;
    // A neighbour at the very edge of the range pushes the value one step outside it, which must
    // be undone before the cast.
    wanted = std::clamp<int64_t>(wanted, INT32_MIN, INT32_MAX);
    // Staying before the next marker may have gone below the minimum: with a minimum of 0 and next
    // at 0, the value is -1 here and returns to 0.
    mLocation = static_cast<int32_t>(std::max<int64_t>(wanted, minLocation));
}

LMRef<LMDictionary> KXMarker::objectAsPropertyList() const
{
    auto plist = LMMutableDictionary::dictionary();
    plist->setObject(LMNumber::numberWithInteger(mLocation), "location");
    plist->setObject(LMNumber::numberWithFloat(mVolume), "volume");
    plist->setObject(LMNumber::numberWithUnsignedInteger(mFlags), "flags");
    return plist;
}

LMRef<KXMarker> KXMarker::markerWithPropertyList(const LMObject* plist)
{
    const auto* dictionary = LMCast<LMDictionary>(plist);
    if (!dictionary)
        LMException::raise(LMGenericException, "can't init KXMarker; bad object:%@", plist);
    // Built from explicit zeros because the default constructor starts at volume 1.0, which a
    // missing entry would then keep.
    auto marker = LMMake<KXMarker>(0, 0.0f, 0u);
    if (auto* location = dictionary->objectForKeyOfClass<LMNumber>("location"))
        marker->mLocation = static_cast<int32_t>(location->integerValue());
    // Only the ceiling is applied: 2.0 reads as 1.5, and lower values pass unchanged.
    if (auto* volume = dictionary->objectForKeyOfClass<LMNumber>("volume"))
        marker->mVolume = std::min(volume->floatValue(), KXMaxMarkerVolume);
    if (auto* flags = dictionary->objectForKeyOfClass<LMNumber>("flags"))
        marker->mFlags = static_cast<uint32_t>(flags->unsignedIntegerValue());
    return marker;
}

// Writes the tag at offset 0, the layout at 4, the location at 5, the volume at 9 and the flags at
// 13. markerFromArchivedData reads by the same offsets, so the two must change together.
LMRef<LMData> KXMarker::archivedData() const
{
    std::vector<uint8_t> bytes(kArchiveTag.begin(), kArchiveTag.end());
    bytes.push_back(kArchiveLayout);
    putUInt32LE(bytes, static_cast<uint32_t>(mLocation));
    uint32_t volumeBits = 0;
    // Copies the bit pattern rather than converting the number, so the volume comes back exactly.
    // 1.0 has the bits 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&volumeBits, &mVolume, sizeof volumeBits);
    putUInt32LE(bytes, volumeBits);
    putUInt32LE(bytes, mFlags);
    return LMMake<LMData>(std::move(bytes));
}

LMRef<KXMarker> KXMarker::markerFromArchivedData(const LMData* data)
{
    // The exact length is checked before any byte is read, which keeps every fixed offset below
    // within the data.
    if (!data || data->length() != kArchiveLength)
        return nullptr;
    const uint8_t* bytes = data->bytes();
    if (!std::equal(kArchiveTag.begin(), kArchiveTag.end(), bytes) || bytes[kArchiveTag.size()] != kArchiveLayout)
        return nullptr;
    // Past the tag and the layout byte, the location is at 0, the volume at 4 and the flags at 8;
    // the last field ends at byte 17, the full length.
    const uint8_t* fields = bytes + kArchiveTag.size() + 1;
    float volume = 0.0f;
    const uint32_t volumeBits = uint32LE(fields + 4);
    std::memcpy(&volume, &volumeBits, sizeof volume);
    return LMMake<KXMarker>(static_cast<int32_t>(uint32LE(fields)), volume, uint32LE(fields + 8));
}

// The type is declared before its data is set, as a pasteboard requires. An LMException from any
// step, archiving included, becomes false, so callers test just the result.
bool KXMarker::writeToPasteboard(LMPasteboard* pasteboard) const
{
    if (!pasteboard)
        return false;
    try {
        pasteboard->declareTypes({KXMarkerPboardType}, nullptr);
        return pasteboard->setData(archivedData().get(), KXMarkerPboardType);
    } catch (const LMException&) {
        return false;
    }
}

LMRef<KXMarker> KXMarker::markerFromPasteboard(LMPasteboard* pasteboard)
{
    // The type is looked for first, so data is requested only from a pasteboard that offers it.
    if (!pasteboard || pasteboard->availableTypeFromArray({KXMarkerPboardType}).empty())
        return nullptr;
    return markerFromArchivedData(pasteboard->dataForType(KXMarkerPboardType).get());
}

std::string KXMarker::description() const
{
    return LMString::stringWithFormat("Marker:\n\tlocation = %ld\n\tvolume = %f\n\tflags = %lu\n",
                                      static_cast<long>(mLocation), static_cast<double>(mVolume),
                                      static_cast<unsigned long>(mFlags))
        ->utf8();
}

LMRef<KXMarker> KXMarker::markerAtLocation(int32_t location)
{
    return LMMake<KXMarker>(location, 1.0f, 0u);
}

LMRef<KXMarker> KXMarker::markerWithMarker(const KXMarker* marker)
{
    return marker ? marker->copy() : nullptr;
}

// Appends when the marker lies beyond the last one, otherwise inserts before the first marker with
// a greater location. Adding 10 to locations 0, 10, 10, 20 puts it at index 3. The array must
// already be sorted, since the quick append looks at the last element alone.
void KXMarker::addMarkerToSortedArray(KXMarker* marker, LMMutableArray* markers)
{
    if (!marker || !markers)
        return;
    // The empty test comes first because count() - 1 would wrap around on an empty array.
    if (markers->count() == 0 || KXMarkerAt(markers, markers->count() - 1)->mLocation < marker->mLocation) {
        markers->addObject(marker);
        return;
    }
    for (size_t i = 0; i < markers->count(); ++i) {
        if (KXMarkerAt(markers, i)->mLocation > marker->mLocation) {
            markers->insertObject(marker, i);
            return;
        }
    }
    // Reached in a sorted array when the last marker has the same location: adding 10 to 0, 10
    // finds nothing greater and goes to the end.
    markers->addObject(marker);
}

// Scans from the front, so among markers at one location the earliest is returned. The match is
// exact; null means none is there.
KXMarker* KXMarker::findMarkerAtLocation(int32_t location, const LMArray* markers)
{
    if (!markers)
        return nullptr;
    for (size_t i = 0; i < markers->count(); ++i)
        if (KXMarkerAt(markers, i)->mLocation == location)
            return KXMarkerAt(markers, i);
    return nullptr;
}

KXMarker* KXMarker::firstSelectedMarkerInArray(const LMArray* markers)
{
    if (!markers)
        return nullptr;
    for (size_t i = 0; i < markers->count(); ++i) {
        KXMarker* marker = KXMarkerAt(markers, i);
        if (marker->isSelected() && !marker->isRampStart())
            return marker;
    }
    return nullptr;
}

// Clears the selection of every marker, hidden ones included. With hideRampStart, ramp starts are
// hidden as well; without it, their hidden flag stays as it was.
void KXMarker::deselectMarkersInArray(const LMArray* markers, bool hideRampStart)
{
    if (!markers)
        return;
    for (size_t i = 0; i < markers->count(); ++i) {
        KXMarker* marker = KXMarkerAt(markers, i);
        marker->setIsSelected(false);
        if (hideRampStart && marker->isRampStart())
            marker->setIsHidden(true);
    }
}

bool KXMarker::areDeleteableMarkersSelectedInArray(const LMArray* markers)
{
    if (!markers)
        return false;
    for (size_t i = 0; i < markers->count(); ++i) {
        const KXMarker* marker = KXMarkerAt(markers, i);
        if (marker->isSelected() && !marker->isProtected())
            return true;
    }
    return false;
}

// Compares adjacent pairs from index 1, so an empty or single-marker array counts as sorted, and
// equal locations pass.
bool KXMarker::isMarkerArraySorted(const LMArray* markers)
{
    if (!markers)
        return true;
    for (size_t i = 1; i < markers->count(); ++i)
        if (KXMarkerAt(markers, i - 1)->mLocation > KXMarkerAt(markers, i)->mLocation)
            return false;
    return true;
}

void KXMarker::sortMarkerArray(LMMutableArray* markers)
{
    if (!markers)
        return;
    // Each element goes through KXMarkerAt before sorting starts, because the comparison below
    // casts without checking.
    for (size_t i = 0; i < markers->count(); ++i)
        (void)KXMarkerAt(markers, i);
    CollectionUtil::stableSort(markers, [](const LMObject* a, const LMObject* b) {
        return static_cast<const KXMarker*>(a)->mLocation < static_cast<const KXMarker*>(b)->mLocation;
    });
}

// Finds the pair of neighbours around the location and maps it linearly onto their volumes.
// Between 0.0 at frame 0 and 1.0 at frame 100, frame 25 gives 0.25. The default is used only when
// there are no markers, and a negative location is read as 0.
float KXMarker::volumeAtLocation(int32_t location, const LMArray* sortedMarkers, float defaultVolume)
{
    if (location < 0)
        location = 0;
    if (!sortedMarkers || sortedMarkers->count() == 0)
        return defaultVolume;
    const size_t count = sortedMarkers->count();
    const KXMarker* first = KXMarkerAt(sortedMarkers, 0);
    if (count == 1)
        return first->mVolume;
    const KXMarker* last = KXMarkerAt(sortedMarkers, count - 1);
    // These two tests give the flat parts outside the markers. Past them the location lies
    // strictly between first and last, so a sorted array has a pair that contains it.
    if (location <= first->mLocation)
        return first->mVolume;
    if (location >= last->mLocation)
        return last->mVolume;
    for (size_t i = 0; i + 1 < count; ++i) {
        const KXMarker* a = KXMarkerAt(sortedMarkers, i);
        const KXMarker* b = KXMarkerAt(sortedMarkers, i + 1);
        // Both ends count as inside, so a location exactly on an inner marker is answered by the
        // pair that ends there. With two markers stacked on that frame, the earlier one gives the
        // volume.
        if (location < a->mLocation || location > b->mLocation)
            continue;
        if (a->mLocation == b->mLocation)
            return a->mVolume;
        return KXMapValueToRange(static_cast<float>(location), static_cast<float>(a->mLocation),
                                 static_cast<float>(b->mLocation), a->mVolume, b->mVolume, false, false);
    }
    // Only an array out of order gets here.
    return 1.0f;
}

// Limits each result to 0 through 1.5, so scaling cannot always be reversed: 1.0 scaled by 2
// becomes 1.5, and then by 0.5 becomes 0.75.
void KXMarker::scaleVolumeOfMarkerArray(const LMArray* markers, float factor)
{
    if (!markers)
        return;
    for (size_t i = 0; i < markers->count(); ++i) {
        KXMarker* marker = KXMarkerAt(markers, i);
        float volume = marker->mVolume * factor;
        if (volume < 0.0f)
            volume = 0.0f;
        else if (volume > KXMaxMarkerVolume)
            volume = KXMaxMarkerVolume;
        marker->mVolume = volume;
    }
}

// Stores the volume as given; the ceiling used by scaling is not applied here.
void KXMarker::setVolumeOfAllMarkersInArray(float volume, const LMArray* markers)
{
    if (!markers)
        return;
    for (size_t i = 0; i < markers->count(); ++i)
        KXMarkerAt(markers, i)->mVolume = volume;
}

// Every marker moves by the same offset, so order and spacing are kept.
void KXMarker::bumpLocationsOfMarkersInArray(const LMArray* markers, int32_t offset)
{
    if (!markers || offset == 0)
        return;
    for (size_t i = 0; i < markers->count(); ++i)
        KXMarkerAt(markers, i)->mLocation += offset;
}

void KXMarker::removeRedundantMarkersFromArray(LMMutableArray* markers)
{
    if (!markers || markers->count() <= 2)
        return;
    // Decided over the array as it stands, then rebuilt in one pass: removing
    // each marker by search would make long flat envelopes quadratic.
    const size_t count = markers->count();
    // Holds references, which keep the surviving markers alive while the array is emptied.
    std::vector<LMRef<LMObject>> kept;
    kept.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const float volume = KXMarkerAt(markers, i)->mVolume;
        // The first and last markers always stay, and the index tests guard the neighbour lookups.
        // Volumes 1, 1, 1, 1, 0.5 lose the second and third; the fourth stays because the slope
        // starts there. Flags play no part in the choice.
        const bool redundant = i > 0 && i + 1 < count && volume == KXMarkerAt(markers, i - 1)->mVolume &&
                               volume == KXMarkerAt(markers, i + 1)->mVolume;
        if (!redundant)
            kept.emplace_back(markers->objectAtIndex(i));
    }
    if (kept.size() == count)
        return;
    markers->removeAllObjects();
    for (LMRef<LMObject>& marker : kept)
        markers->addObject(std::move(marker));
}

// Puts a hidden ramp start in front unless the first marker already is one. It goes to index 0
// without comparing locations, so startFrame must not lie after the first marker.
void KXMarker::addMissingStartMarkerToArray(LMMutableArray* markers, int32_t startFrame, float startVolume)
{
    if (!markers || markers->count() == 0 || KXMarkerAt(markers, 0)->isRampStart())
        return;
    markers->insertObject(LMMake<KXMarker>(startFrame, startVolume, kKXMarkerRampStart | kKXMarkerHidden), 0);
}

// Acts when the last marker is a ramp start with nothing to ramp to. The new marker is appended
// without comparing locations, so endFrame must not lie before the last one.
void KXMarker::addMissingEndMarkerToArray(LMMutableArray* markers, int32_t endFrame, float endVolume)
{
    if (!markers || markers->count() == 0 || !KXMarkerAt(markers, markers->count() - 1)->isRampStart())
        return;
    markers->addObject(LMMake<KXMarker>(endFrame, endVolume, 0u));
}

// Builds a single ramp from frame 0 to endFrame, with a hidden start and a visible end. An array
// that already has markers is left alone.
void KXMarker::rampEmptyMarkerArray(LMMutableArray* markers, float startVolume, float endVolume, int32_t endFrame)
{
    if (!markers || markers->count() != 0)
        return;
    markers->addObject(LMMake<KXMarker>(0, startVolume, kKXMarkerRampStart | kKXMarkerHidden));
    markers->addObject(LMMake<KXMarker>(endFrame, endVolume, 0u));
}

void KXMarker::removeMarkersBeforeLocation(LMMutableArray* markers, int32_t location)
{
    if (!markers)
        return;
    // Runs from the back so that a removal does not shift the elements still to be visited. The
    // index is tested before it is decremented, which ends the loop at 0 without wrapping. A
    // marker exactly at the location stays.
    for (size_t i = markers->count(); i-- > 0;)
        if (KXMarkerAt(markers, i)->mLocation < location)
            markers->removeObjectAtIndex(i);
}

void KXMarker::removeMarkersAfterLocation(LMMutableArray* markers, int32_t location)
{
    if (!markers)
        return;
    // Also runs backwards for safe removal; a marker exactly at the location stays.
    for (size_t i = markers->count(); i-- > 0;)
        if (KXMarkerAt(markers, i)->mLocation > location)
            markers->removeObjectAtIndex(i);
}

// Makes the array reach both ends of the range without changing the envelope's shape, because each
// new hidden marker takes the volume of the marker nearest to it. Markers 0.5 at 10 and 0.8 at 50
// with a range of 0 to 100 gain 0.5 at 0 and 0.8 at 100. The volume argument matters only for an
// empty array.
void KXMarker::addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                         int32_t endLocation)
{
    if (!markers)
        return;
    LMRef<KXMarker> begin;
    LMRef<KXMarker> end;
    if (markers->count() == 0) {
        begin = LMMake<KXMarker>(beginLocation, volume, kKXMarkerHidden);
        end = LMMake<KXMarker>(endLocation, volume, kKXMarkerHidden);
    } else {
        const KXMarker* first = KXMarkerAt(markers, 0);
        const KXMarker* last = KXMarkerAt(markers, markers->count() - 1);
        if (first->mLocation > beginLocation)
            begin = LMMake<KXMarker>(beginLocation, first->mVolume, kKXMarkerHidden);
        if (last->mLocation < endLocation)
            end = LMMake<KXMarker>(endLocation, last->mVolume, kKXMarkerHidden);
    }
    // Both ends were decided from the original first and last markers before either is inserted.
    // Begin goes in first, so it stays ahead of end if they share a location.
    if (begin)
        addMarkerToSortedArray(begin.get(), markers);
    if (end)
        addMarkerToSortedArray(end.get(), markers);
}

// Each marker is copied, so edits to the result never reach the clip's own markers. Markers
// outside the range are kept, not trimmed. A null array gives just the two end points at
// clipVolume.
LMRef<LMMutableArray> KXMarker::adjustClipMarkers(const LMArray* markers, int32_t audioStartFrame,
                                                  int32_t audioEndFrame, float clipVolume)
{
    auto copies = LMMutableArray::array();
    if (markers)
        for (size_t i = 0; i < markers->count(); ++i)
            copies->addObject(KXMarkerAt(markers, i)->copy());
    addEndPointMarkersToArray(copies.get(), clipVolume, audioStartFrame, audioEndFrame);
    return copies;
}
