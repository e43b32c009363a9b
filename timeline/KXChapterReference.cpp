#include "timeline/KXChapterReference.h"

#include "timeline/CollectionUtil.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"

#include <cstdio>
#include <cstdlib>

namespace {

void sortReferences(LMMutableArray* references)
{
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

} // namespace

KXChapterReference::KXChapterReference(int32_t globalLocation, KXChapterMarker* marker, _RKListBaseItem* ownerClip)
    : mGlobalLocation(globalLocation), mChapterMarker(marker), mOwnerClip(ownerClip)
{
}

int KXChapterReference::compareChapterReferences(const KXChapterReference* other) const noexcept
{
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
    sortReferences(references.get());
    return references;
}

LMRef<LMMutableArray> KXChapterReference::createChapterReferenceArrayForClipList(_RKClip* first)
{
    return referencesOfList(first, [first](_RKClip* clip, KXChapterMarker* marker) {
        const int32_t played = KXChapterMarkerController::getLocationOfMarker(marker, clip);
        // Computed in 64 bits; the low 32 bits are kept.
        return static_cast<int32_t>(RKGetClipStartFrame(first, clip, played));
    });
}

LMRef<LMMutableArray> KXChapterReference::createChapterReferenceArrayForAudioTrack(_RKAudioClip* first)
{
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
        if (reference && reference->chapterMarker() == marker)
            return i;
    }
    return LMNotFound;
}

KXChapterReference* KXChapterReference::findChapterReferenceInArray(const LMArray* references, int32_t location,
                                                                    int32_t tolerance, uint32_t* foundIndex)
{
    if (foundIndex)
        *foundIndex = 0;
    if (!references)
        return nullptr;
    KXChapterReference* best = nullptr;
    int64_t limit = tolerance;
    for (size_t i = 0; i < references->count(); ++i) {
        auto* reference = dynamic_cast<KXChapterReference*>(references->objectAtIndex(i));
        if (!reference)
            continue;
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
