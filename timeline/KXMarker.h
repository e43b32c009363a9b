#pragma once
// A volume marker: one point of a clip's volume envelope (a frame within the
// clip's marker range, a linear gain, flags), its stored forms, and the
// operations on a clip's marker array. An envelope is flat before the first
// marker, linear between neighbours and flat after the last; every rule about
// markers and envelopes lives here. Arrays are compared by identity; they
// stay sorted by location (equal locations allowed).
#include "timeline/CollectionUtil.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDictionary.h"

#include <cstdint>
#include <string>

class LMPasteboard;

enum KXMarkerFlags : uint32_t {
    kKXMarkerLocationLocked = 1, // the envelope editor changes only the volume
    kKXMarkerProtected = 2,      // cannot be deleted
    kKXMarkerHidden = 4,         // no handle drawn; still shapes the envelope
    kKXMarkerSelected = 8,
    kKXMarkerRampStart = 16,     // starts a ramp to the following marker
};

// The pasteboard type of one marker.
inline constexpr const char* KXMarkerPboardType = "KXMarkerPboardType";
// The no-volume value: a neighbour that has no sound, or no neighbour.
inline constexpr float KXNoVolume = -999999.0f;
// The ceiling that scaling and reading a property list enforce.
inline constexpr float KXMaxMarkerVolume = 1.5f;

class KXMarker : public LMObject, public KXIdentityComparable, public KXCopying {
public:
    // Location 0, volume 1.0, no flags.
    KXMarker() = default;
    KXMarker(int32_t location, float volume, uint32_t flags)
        : mLocation(location), mVolume(volume), mFlags(flags) {}

    int32_t location() const noexcept { return mLocation; }
    void setLocation(int32_t location) noexcept { mLocation = location; }
    // The location kept at least the minimum and strictly between the
    // neighbours (either may be null); the minimum wins over the next one.
    void setLocation(int32_t location, int32_t minLocation, const KXMarker* previous, const KXMarker* next);
    float volume() const noexcept { return mVolume; }
    void setVolume(float volume) noexcept { mVolume = volume; }
    uint32_t flags() const noexcept { return mFlags; }
    void setFlags(uint32_t flags) noexcept { mFlags = flags; }

    bool isLocationLocked() const noexcept { return mFlags & kKXMarkerLocationLocked; }
    void setIsLocationLocked(bool on) noexcept { setFlag(kKXMarkerLocationLocked, on); }
    bool isProtected() const noexcept { return mFlags & kKXMarkerProtected; }
    void setIsProtected(bool on) noexcept { setFlag(kKXMarkerProtected, on); }
    bool isHidden() const noexcept { return mFlags & kKXMarkerHidden; }
    void setIsHidden(bool on) noexcept { setFlag(kKXMarkerHidden, on); }
    bool isSelected() const noexcept { return mFlags & kKXMarkerSelected; }
    void setIsSelected(bool on) noexcept { setFlag(kKXMarkerSelected, on); }
    bool isRampStart() const noexcept { return mFlags & kKXMarkerRampStart; }
    void setIsRampStart(bool on) noexcept { setFlag(kKXMarkerRampStart, on); }

    // {"location", "volume", "flags"}.
    LMRef<LMDictionary> objectAsPropertyList() const;
    // Raises LMGenericException "can't init KXMarker; bad object:%@" for nil
    // or a non-dictionary; a volume above 1.5 reads as 1.5, missing entries
    // as 0.
    static LMRef<KXMarker> markerWithPropertyList(const LMObject* plist);

    // The archived form: a type tag, then location (int32), volume (float32)
    // and flags (uint32), little-endian. Decoding checks the tag and the
    // length and answers nil for anything else; nothing is clamped.
    LMRef<LMData> archivedData() const;
    static LMRef<KXMarker> markerFromArchivedData(const LMData* data);
    // Declares the one type and sets the archived form; NO when that fails.
    bool writeToPasteboard(LMPasteboard* pasteboard) const;
    // Nil when the pasteboard does not offer the type or its data is not
    // exactly one archived marker.
    static LMRef<KXMarker> markerFromPasteboard(LMPasteboard* pasteboard);

    LMRef<KXMarker> copy() const { return LMMake<KXMarker>(mLocation, mVolume, mFlags); }
    bool isIdentical(const KXMarker* other) const noexcept
    {
        return other && other->mLocation == mLocation && other->mVolume == mVolume && other->mFlags == mFlags;
    }
    bool isIdenticalObject(const LMObject* other) const override
    {
        return isIdentical(dynamic_cast<const KXMarker*>(other));
    }
    LMRef<LMObject> copyObject() const override { return copy(); }
    std::string description() const override;

    // Class operations on marker arrays; null stands for no array.
    static LMRef<KXMarker> markerAtLocation(int32_t location);
    static LMRef<KXMarker> markerWithMarker(const KXMarker* marker);
    // After every marker at an equal location.
    static void addMarkerToSortedArray(KXMarker* marker, LMMutableArray* markers);
    static KXMarker* findMarkerAtLocation(int32_t location, const LMArray* markers);
    // The first selected marker that is not a ramp start.
    static KXMarker* firstSelectedMarkerInArray(const LMArray* markers);
    static void deselectMarkersInArray(const LMArray* markers, bool hideRampStart);
    static bool areDeleteableMarkersSelectedInArray(const LMArray* markers);
    static bool isMarkerArraySorted(const LMArray* markers);
    // Stable: markers at one location keep their order.
    static void sortMarkerArray(LMMutableArray* markers);
    static float volumeAtLocation(int32_t location, const LMArray* sortedMarkers, float defaultVolume);
    static void scaleVolumeOfMarkerArray(const LMArray* markers, float factor);
    static void setVolumeOfAllMarkersInArray(float volume, const LMArray* markers);
    static void bumpLocationsOfMarkersInArray(const LMArray* markers, int32_t offset);
    // Removes each marker whose volume equals both neighbours' exactly.
    static void removeRedundantMarkersFromArray(LMMutableArray* markers);
    static void addMissingStartMarkerToArray(LMMutableArray* markers, int32_t startFrame, float startVolume);
    static void addMissingEndMarkerToArray(LMMutableArray* markers, int32_t endFrame, float endVolume);
    static void rampEmptyMarkerArray(LMMutableArray* markers, float startVolume, float endVolume, int32_t endFrame);
    static void removeMarkersBeforeLocation(LMMutableArray* markers, int32_t location);
    static void removeMarkersAfterLocation(LMMutableArray* markers, int32_t location);
    static void addEndPointMarkersToArray(LMMutableArray* markers, float volume, int32_t beginLocation,
                                          int32_t endLocation);
    // A new array of copies with end-point markers for the range; the given
    // array is not changed.
    static LMRef<LMMutableArray> adjustClipMarkers(const LMArray* markers, int32_t audioStartFrame,
                                                   int32_t audioEndFrame, float clipVolume);

private:
    void setFlag(uint32_t bit, bool on) noexcept { mFlags = on ? (mFlags | bit) : (mFlags & ~bit); }

    int32_t mLocation = 0;
    float mVolume = 1.0f;
    uint32_t mFlags = 0;
};

// The marker at an index of an array of markers (checked).
KXMarker* KXMarkerAt(const LMArray* markers, size_t index);
