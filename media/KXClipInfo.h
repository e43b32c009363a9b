#pragma once
// Snapshots of clip records: every property of a clip that shapes its
// stretch of the timeline movie, taken when the stretch was built. A clip
// with no matching snapshot must be built again; a snapshot that matches no
// clip must go. The video snapshot's class operations search an ordered
// array of snapshots against a clip list from both ends, so that an edit in
// a long timeline touches only the window that changed.
//
// Snapshots keep no pointer to their clip; the name takes no part in
// matching. Volume markers are copied item by item and compared through the
// timeline's marker identity (location, volume and flags). Both classes are
// archived with the timeline movie cache; a decoded video snapshot has no
// effect description, so it never matches a clip that has one.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMString.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A run of array indexes: location and length (the framework's range).
struct KXRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const KXRange&) const = default;
};

// The not-found index of the object framework.
inline constexpr size_t kKXNotFound = LMNotFound;

// The class name of volume markers in archives.
inline constexpr const char* kKXMarkerClassName = "KXMarker";

class KXVideoClipInfo : public LMObject, public LMCoding {
public:
    KXVideoClipInfo() = default;
    // The snapshot of the clip; the list is not used.
    static LMRef<KXVideoClipInfo> initWithVideoClip(_RKClip* clip, _RKClip* list);
    // copyWithZone: a new snapshot with copies of the name and markers and
    // the same effect description.
    LMRef<KXVideoClipInfo> copy() const;

    LMString* clipName() const noexcept { return mClipName.get(); }
    int64_t uniqueID() const noexcept { return mUniqueID; }
    int64_t durationFrames() const noexcept { return mDurationFrames; }
    LMArray* volumeMarkerArray() const noexcept { return mVolumeMarkerArray.get(); }
    Handle effectContainer() const noexcept { return mKSEffectContainer; }
    // Black frames stand in the movie for the clip until its own movie (a
    // transition's render) is there; the snapshot then no longer matches.
    bool heldInBlack() const noexcept { return mHeldInBlack; }
    void setHeldInBlack(bool held) noexcept { mHeldInBlack = held; }

    // The first clip of the list that the snapshot matches, or none.
    _RKClip* findMatchingVideoClipInList(_RKClip* list) const;

    std::string classNameForArchiving() const override { return "KXVideoClipInfo"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    // nil when the archive's values do not make a snapshot.
    static LMRef<LMObject> initWithCoder(LMKeyedUnarchiver& coder);
    std::string description() const override;

    // ---- Searches over an array of snapshots (A) and a clip list (L) ----
    static bool doesArrayExactlyMatchClipList(LMArray* array, _RKClip* list);
    static KXVideoClipInfo* findVideoClipInfoInArray(LMArray* array, KXRange range, _RKClip* clip);
    // The first run of snapshots that match the clip and the clips after it.
    static KXRange findRangeOfVideoObjectsInArray(LMArray* array, _RKClip* clip);
    static _RKClip* findVideoClipInListThatMismatchesFrontOfArray(_RKClip* list, LMArray* array);
    static _RKClip* findVideoClipInListThatMismatchesEndOfArray(_RKClip* list, LMArray* array);
    static size_t findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(LMArray* array, _RKClip* list);
    static size_t findIndexOfVideoObjectInArrayThatMismatchesEndOfList(LMArray* array, _RKClip* list);
    // The played frames before the snapshot (found by identity); all of
    // them when it is not in the array.
    static int64_t getStartFrameOfClipInfo(const KXVideoClipInfo* info, LMArray* array);
    // Cut at the end of the array.
    static int64_t getDurationFramesOfClipsInArray(LMArray* array, KXRange range);

private:
    friend bool KXVideoClipInfoMatchesClip(const KXVideoClipInfo* info, _RKClip* clip);

    LMRef<LMString> mClipName;
    int64_t mUniqueID = 0;
    int64_t mIn = 0;
    int64_t mOut = 0;
    int64_t mDurationFrames = 0;
    uint8_t mBackwards = 0;
    int32_t mMaxVolume = 0;
    uint16_t mColor[3] = {0, 0, 0};
    Handle mKSEffectContainer = nullptr; // compared by identity, not owned
    LMRef<LMMutableArray> mVolumeMarkerArray;
    bool mHeldInBlack = false;
};

class KXAudioClipInfo : public LMObject, public LMCoding {
public:
    KXAudioClipInfo() = default;
    static LMRef<KXAudioClipInfo> initWithAudioClip(_RKAudioClip* clip, _RKAudioClip* list, int32_t soundTrackID,
                                                    int32_t tweenTrackID);

    LMString* clipName() const noexcept { return mClipName.get(); }
    int32_t soundTrackID() const noexcept { return mSoundTrackID; }
    int32_t tweenTrackID() const noexcept { return mTweenTrackID; }
    int64_t trimmedEndFrame() const noexcept { return mTrimmedEndFrame; }

    _RKAudioClip* findMatchingAudioClipInList(_RKAudioClip* list) const;
    static KXAudioClipInfo* findAudioClipInfoInArray(LMArray* array, KXRange range, _RKAudioClip* clip);

    std::string classNameForArchiving() const override { return "KXAudioClipInfo"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    static LMRef<LMObject> initWithCoder(LMKeyedUnarchiver& coder);
    std::string description() const override;

private:
    friend bool KXAudioClipInfoMatchesClip(const KXAudioClipInfo* info, _RKAudioClip* clip);

    LMRef<LMString> mClipName;
    int64_t mUniqueID = 0;
    int64_t mStartFrame = 0;
    int64_t mIn = 0;
    int64_t mOut = 0;
    int64_t mTrimmedStartFrame = 0;
    int64_t mTrimmedEndFrame = 0;
    LMRef<LMMutableArray> mVolumeMarkerArray;
    int32_t mMaxVolume = 0;
    int32_t mSoundTrackID = 0;
    int32_t mTweenTrackID = 0;
};

// Every recorded property equal; false when either is missing.
bool KXVideoClipInfoMatchesClip(const KXVideoClipInfo* info, _RKClip* clip);
bool KXAudioClipInfoMatchesClip(const KXAudioClipInfo* info, _RKAudioClip* clip);

// The snapshot at the index of an array of snapshots (nil for another class).
KXVideoClipInfo* KXVideoClipInfoAt(LMArray* array, size_t index);
KXAudioClipInfo* KXAudioClipInfoAt(LMArray* array, size_t index);
