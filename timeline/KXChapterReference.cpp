/*
 * Gathers the chapter markers of the project's video and audio clips into one array ordered by
 * movie frame, and looks entries up by marker or by frame. A shared template walks a clip list and
 * sorts the result; the two per-list builders differ in how they turn a clip-relative location
 * into a movie frame. The project build joins both results and sorts again. The kept list sits in
 * one static record beside a numeric snapshot of its inputs, and is replaced when a fresh snapshot
 * differs.
 */
#include "timeline/KXChapterReference.h"

#include "timeline/CollectionUtil.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void sortReferences(LMMutableArray* references)
{
    // The casts are unchecked, so the array may hold nothing but chapter references. Equal frames
    // compare as neither before the other.
    CollectionUtil::stableSort(references, [](const LMObject* a, const LMObject* b) {
        return static_cast<const KXChapterReference*>(a)->compareChapterReferences(
                   static_cast<const KXChapterReference*>(b)) < 0;
    });
}

// One reference per marker of the clips of a list, at the frame the
// function gives, sorted.
template <typename Clip, typename GlobalLocation>
LMRef<LMMutableArray> referencesOfList(Clip* first, GlobalLocation globalLocation)
{
    LMRef<LMMutableArray> references = LMMutableArray::array();
    // The frame function is called strictly in list order, which the video builder relies on
    // because its function carries a running total.
    for (Clip* clip = first; clip; clip = static_cast<Clip*>(clip->next)) {
        if (!clip->chapterMarkers)
            continue;
        for (size_t i = 0; i < clip->chapterMarkers->count(); ++i)
            if (auto* marker = dynamic_cast<KXChapterMarker*>(clip->chapterMarkers->objectAtIndex(i)))
                references->addObject(LMMake<KXChapterReference>(globalLocation(clip, marker), marker, clip));
    }
    sortReferences(references.get());
    return references;
}

// Everything a build of the project's list reads, in the order it reads it.
// Pointers go in as numbers only to be compared: a marker of the kept list
// is retained by it, so its address cannot come back as another marker's.
class ListInputs {
public:
    void clear() { mValues.clear(); }
    void add(uint64_t value) { mValues.push_back(value); }
    void add(const void* pointer) { mValues.push_back(reinterpret_cast<uintptr_t>(pointer)); }
    // The array's address and count go in ahead of its elements, and a missing array adds a single
    // 0. An element that is not a chapter marker adds its address alone.
    void addMarkers(const LMMutableArray* markers)
    {
        add(markers);
        if (!markers)
            return;
        add(static_cast<uint64_t>(markers->count()));
        for (size_t i = 0; i < markers->count(); ++i) {
            LMObject* object = markers->objectAtIndex(i);
            add(object);
            if (auto* marker = dynamic_cast<KXChapterMarker*>(object))
                add(static_cast<uint64_t>(static_cast<uint32_t>(marker->location())));
        }
    }
    void read(const _RKProject* project)
    {
        clear();
        add(project);
        if (!project)
            return;
        for (const _RKClip* clip = project->timelineClips; clip; clip = static_cast<const _RKClip*>(clip->next)) {
            add(clip);
            add(static_cast<uint64_t>(RKGetClipPlaybackDuration(clip)));
            uint32_t speedBits = 0;
            static_assert(sizeof speedBits == sizeof clip->clipSpeed);
            // The speed is compared by its bits, so a NaN matches itself and does not force a
            // rebuild on every call.
            std::memcpy(&speedBits, &clip->clipSpeed, sizeof speedBits);
            add(static_cast<uint64_t>(speedBits));
            add(static_cast<uint64_t>(clip->reverseDirection));
            addMarkers(clip->chapterMarkers);
        }
        // Marks where the video values end and the audio values begin.
        add(static_cast<uint64_t>(UINT64_MAX));
        for (const _RKAudioClip* clip = project->audioClips; clip;
             clip = static_cast<const _RKAudioClip*>(clip->next)) {
            add(clip);
            add(static_cast<uint64_t>(static_cast<uint32_t>(clip->startFrame)));
            add(static_cast<uint64_t>(clip->inPoint));
            addMarkers(clip->chapterMarkers);
        }
    }
    bool operator==(const ListInputs&) const = default;
    void swap(ListInputs& other) noexcept { mValues.swap(other.mValues); }

private:
    std::vector<uint64_t> mValues;
};

// The first snapshot describes the kept references; the second holds the latest reading until a
// successful build swaps it in.
struct KeptList {
    ListInputs builtFrom;
    ListInputs scratch;
    LMRef<LMArray> references;
};

KeptList& keptList()
{
    static KeptList kept;
    return kept;
}

} // namespace

LMRef<LMArray> KXChapterReference::chapterReferencesForProject()
{
    KeptList& kept = keptList();
    kept.scratch.read(RKGetProject());
    // The null test matters after a failed build: the old snapshot is still there, and an edit
    // that restores the old inputs would match it with no list to return.
    if (kept.references && kept.scratch == kept.builtFrom)
        return kept.references;
    // Dropped first, so that a build that raises leaves nothing stale.
    kept.references = nullptr;
    LMRef<LMArray> built = createChapterReferenceArrayForProject();
    // Swapped only once the build has succeeded. The old values land in the scratch snapshot,
    // which the next read clears.
    kept.builtFrom.swap(kept.scratch);
    kept.references = built;
    return built;
}

KXChapterReference::KXChapterReference(int32_t globalLocation, KXChapterMarker* marker, _RKListBaseItem* ownerClip)
    : mGlobalLocation(globalLocation), mChapterMarker(marker), mOwnerClip(ownerClip)
{
}

int KXChapterReference::compareChapterReferences(const KXChapterReference* other) const noexcept
{
    // Compared rather than subtracted, since the difference of two far-apart 32-bit frames can
    // overflow.
    if (mGlobalLocation < other->mGlobalLocation)
        return -1;
    return mGlobalLocation > other->mGlobalLocation ? 1 : 0;
}

std::string KXChapterReference::description() const
{
    char text[160];
    std::snprintf(text, sizeof text, "Chapter Reference:\n\tglobalLocation = %ld\n\tchapterMarker = %lu\n\townerClip = %lu\n",
                  static_cast<long>(mGlobalLocation), reinterpret_cast<unsigned long>(mChapterMarker.get()),
                  reinterpret_cast<unsigned long>(mOwnerClip));
    return text;
}

LMRef<LMMutableArray> KXChapterReference::createChapterReferenceArrayForProject()
{
    LMRef<LMMutableArray> references = LMMutableArray::array();
    _RKProject* project = RKGetProject();
    if (!project)
        return references;
    references->addObjectsFromArray(createChapterReferenceArrayForClipList(project->timelineClips).get());
    references->addObjectsFromArray(createChapterReferenceArrayForAudioTrack(project->audioClips).get());
    // Each part arrives sorted, but their frames can interleave: video at 0 and 300 followed by
    // audio at 150 needs this pass to become 0, 150, 300.
    sortReferences(references.get());
    return references;
}

LMRef<LMMutableArray> KXChapterReference::createChapterReferenceArrayForClipList(_RKClip* first)
{
    // The clips are visited in list order, so each clip's start follows
    // from the last one's rather than from a walk from the list's head.
    const _RKClip* reached = first;
    int64_t start = 0;
    return referencesOfList(first, [&reached, &start](_RKClip* clip, KXChapterMarker* marker) {
        // Adds the lengths of the clips passed since the last call, including those without
        // markers. With lengths 100, 50 and 80, the first marker of the third clip brings the
        // start to 150, and one played at 20 lands on 170. Further markers of that clip add
        // nothing.
        for (; reached && reached != clip; reached = static_cast<const _RKClip*>(reached->next))
            start += RKGetClipPlaybackDuration(reached);
        // A played location equal to the clip's length is still accepted; only a greater one gives
        // -1, which sorts ahead of frame 0.
        const int32_t played = KXChapterMarkerController::getLocationOfMarker(marker, clip);
        // A location past the clip's end has no place in the movie (-1), as
        // the core answers; computed in 64 bits, the low 32 bits are kept.
        return static_cast<int32_t>(played > RKGetClipPlaybackDuration(clip) ? -1 : start + played);
    });
}

LMRef<LMMutableArray> KXChapterReference::createChapterReferenceArrayForAudioTrack(_RKAudioClip* first)
{
    // Location 30 in a clip with start frame 200 and in point 10 gives 240. The sum is made in 64
    // bits and its low 32 bits are kept; unlike the video case, nothing is compared with the
    // clip's end.
    return referencesOfList(first, [](_RKAudioClip* clip, KXChapterMarker* marker) {
        return static_cast<int32_t>(static_cast<int64_t>(marker->location()) + clip->startFrame +
                                    static_cast<int32_t>(clip->inPoint));
    });
}

size_t KXChapterReference::indexOfChapter(const KXChapterMarker* marker, const LMArray* references)
{
    if (!marker || !references)
        return LMNotFound;
    for (size_t i = 0; i < references->count(); ++i) {
        auto* reference = dynamic_cast<KXChapterReference*>(references->objectAtIndex(i));
        // Matched by identity, so a different marker object with the same location is not found.
        if (reference && reference->chapterMarker() == marker)
            return i;
    }
    return LMNotFound;
}

KXChapterReference* KXChapterReference::findChapterReferenceInArray(const LMArray* references, int32_t location,
                                                                    int32_t tolerance, uint32_t* foundIndex)
{
    // Index 0 is also a valid hit, so callers must test the returned pointer to tell the two
    // apart.
    if (foundIndex)
        *foundIndex = 0;
    if (!references)
        return nullptr;
    KXChapterReference* best = nullptr;
    // The limit shrinks to the best distance so far. For location 100 and tolerance 15 over frames
    // 90, 110 and 150, frame 90 sets it to 10, 110 ties and replaces it, and 150 is rejected. A
    // negative tolerance matches nothing.
    int64_t limit = tolerance;
    for (size_t i = 0; i < references->count(); ++i) {
        auto* reference = dynamic_cast<KXChapterReference*>(references->objectAtIndex(i));
        if (!reference)
            continue;
        // Widened first, so the subtraction cannot overflow 32 bits.
        const int64_t distance = std::llabs(static_cast<int64_t>(location) - reference->globalLocation());
        if (distance <= limit) {
            best = reference;
            limit = distance;
            if (foundIndex)
                *foundIndex = static_cast<uint32_t>(i);
            if (distance == 0)
                break;
        }
    }
    return best;
}
