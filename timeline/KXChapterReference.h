#pragma once
// The project-wide chapter list: one reference per chapter marker of the
// timeline's video clips and of the audio clips, each with the marker's
// frame in the whole timeline movie, in order of that frame. The list is
// built from the clip lists; the kept copy below is rebuilt whenever
// anything it is made from differs, so it always follows the current edit.
// Shelf clips take no part. Main thread only.
#include "core/RKForeignTypes.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>

class KXChapterMarker;
struct _RKListBaseItem;

class KXChapterReference : public LMObject {
public:
    // The marker is the very object of the clip's array, not a copy.
    KXChapterReference(int32_t globalLocation, KXChapterMarker* marker, _RKListBaseItem* ownerClip);

    int32_t globalLocation() const noexcept { return mGlobalLocation; }
    KXChapterMarker* chapterMarker() const noexcept { return mChapterMarker.get(); }
    // The video or audio clip holding the marker (valid while the record is).
    _RKListBaseItem* ownerClip() const noexcept { return mOwnerClip; }
    // -1, 0 or 1 by global location.
    int compareChapterReferences(const KXChapterReference* other) const noexcept;
    std::string description() const override;

    // The project-wide list, sorted by global location, built anew.
    static LMRef<LMMutableArray> createChapterReferenceArrayForProject();
    // The same list, kept between calls for the many questions of one
    // refresh. Before answering, one walk over both clip lists compares
    // everything the list is made from (each clip and its order, its played
    // length, speed and direction, an audio clip's start and in point, each
    // marker and its location) with what the kept list was built from, and
    // builds it again on any difference; so the answer is always that of a
    // fresh build. The list is shared: read it, never change it.
    static LMRef<LMArray> chapterReferencesForProject();
    // The references of a video clip list's markers: each marker's
    // location converted to played frames by its clip's speed, from the
    // clip's start in the list. Sorted; empty for an empty list.
    static LMRef<LMMutableArray> createChapterReferenceArrayForClipList(_RKClip* first);
    // The same for audio clips: the marker's location from the clip's first
    // played frame (its start frame plus its in point).
    static LMRef<LMMutableArray> createChapterReferenceArrayForAudioTrack(_RKAudioClip* first);
    // The index of the first reference to that marker; LMNotFound when none
    // (also for a nil marker or list).
    static size_t indexOfChapter(const KXChapterMarker* marker, const LMArray* references);
    // The nearest reference within the tolerance (inclusive); of several at
    // one distance the later wins, except that the first exact match ends
    // the search. Nil for none (then the index, when asked for, is 0).
    static KXChapterReference* findChapterReferenceInArray(const LMArray* references, int32_t location,
                                                           int32_t tolerance, uint32_t* foundIndex = nullptr);

private:
    int32_t mGlobalLocation;
    LMRef<KXChapterMarker> mChapterMarker;
    _RKListBaseItem* mOwnerClip;
};

// The reference at an index of a list built above.
inline KXChapterReference* KXChapterReferenceAt(const LMArray* references, size_t index)
{
    return static_cast<KXChapterReference*>(references->objectAtIndex(index));
}
