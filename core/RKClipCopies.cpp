/*
 * Copies, compares, moves and queries the clip records in linked lists, and keeps a ring queue of
 * pointer-sized values. The list copies share one path: each source clip goes through RKCopyClip
 * and is appended to the caller's list, and a copy whose append throws is disposed of on the spot.
 * Copies appended before such a failure stay in the destination, so the caller still has to
 * dispose of that list. Questions about titles, filters and transitions go to the effects
 * services, while shelf, timeline and new unique IDs come from the current project.
 */
#include "core/RKClipCopies.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKEffectsServices.h"
#include "core/RKProject.h"
#include "core/RKRecordFields.h"
#include "core/RKTextUtilities.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>

namespace {

constexpr const char* kClipCopiesModule = "core/RKClipCopies.cpp";

} // namespace

// The destination may already hold clips; the copies go behind them in source order.
void RKCopyClipListInto(_RKClip* first, _RKClip** destination)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    // The list's last item is kept, so that a long list copies in time that
    // grows with its length (every undo step and every open copies lists).
    _RKListBaseItem* tail = RKGetLastListItem(*destination);
    for (_RKClip* each = first; each != nullptr; each = static_cast<_RKClip*>(each->next)) {
        _RKClip* copy = RKCopyClip(each);
        try {
            RKAppendClip(destination, copy, &tail);
        } catch (...) {
            // No list holds the copy until the append succeeds, so nothing else would free it.
            DisposeClip(copy);
            throw;
        }
    }
}

// Replaces the clip's chapter markers with an adjusted array. The new array is filled completely
// before the old one is released, so a failure leaves the clip with its former markers.
void RKShiftClipChapterMarkers(_RKClip* clip, int64_t inPointAdjustment)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    if (clip->chapterMarkers == nullptr)
        return;
    LMMutableArray* adjusted = KXNewMutableArray();
    try {
        KXAdjustChapterMarkers(clip->chapterMarkers, adjusted, clip->inPoint, clip->outPoint, inPointAdjustment);
    } catch (...) {
        KXReleaseObject(adjusted);
        throw;
    }
    KXReleaseObject(clip->chapterMarkers);
    clip->chapterMarkers = adjusted;
}

RKClipQueue* RKNewClipQueue()
{
    auto* queue = reinterpret_cast<RKClipQueue*>(RKNewPtrClear(sizeof(RKClipQueue)));
    // Cleared memory alone would read as a queue with one entry, because head and tail would both
    // be 0 with the empty flag off.
    queue->empty = 1;
    return queue;
}

// Nothing is popped first, so clips whose addresses are still queued are not disposed of here.
void RKDisposeClipQueue(RKClipQueue** queue)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    RKAssertNotNull(*queue, kClipCopiesModule, __LINE__);
    RKDisposePtrRef(queue);
}

void RKClipQueuePush(RKClipQueue* queue, uintptr_t value)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    // An empty queue starts again at slot 0 wherever the last pop left head and tail. One entry
    // then has head and tail both 0.
    if (queue->empty) {
        queue->slots[0] = value;
        queue->head = 0;
        queue->tail = 0;
        queue->empty = 0;
        return;
    }
    // The index wraps at the capacity: after slot 499 comes 500 % 500 = 0.
    const int32_t next = (queue->tail + 1) % kRKClipQueueCapacity;
    // The queue is full when the next slot is the head, as with head 0 and tail 499. Since
    // emptiness has its own flag, all 500 slots can be used. The check precedes any write, so a
    // refused push changes nothing.
    if (next == queue->head)
        RKThrowArgumentFailure();
    queue->tail = next;
    queue->slots[next] = value;
}

// Returns the oldest value, or 0 when the queue is empty. A pushed 0 could not be told from an
// empty queue, so callers should push only real addresses.
uintptr_t RKClipQueuePop(RKClipQueue* queue)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    if (queue->empty)
        return 0;
    const uintptr_t value = queue->slots[queue->head];
    // Taking the last entry only sets the flag. Moving head as well would put it past tail, and
    // the next push resets both anyway.
    if (queue->head == queue->tail)
        queue->empty = 1;
    else
        queue->head = (queue->head + 1) % kRKClipQueueCapacity;
    return value;
}

// Gives the clip a fresh ID, then does the same for the clips nested in it. It and
// RKRenumberClipList call each other, so every depth of nesting is reached, but the clip's own
// successors in its list are not touched.
void RKRenumberClip(_RKClip* clip)
{
    if (clip == nullptr)
        return;
    clip->uniqueID = RKNextUniqueID(RKGetProject());
    RKRenumberClipList(clip->replacedClips);
    RKRenumberClipList(clip->filteredClips);
}

void RKRenumberClipList(_RKClip* first)
{
    for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
        RKRenumberClip(clip);
}

namespace {

_RKClip* nextInList(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// With keepSelected false the selection is cleared on the copy only; the source clip keeps its
// own.
void appendCopyOf(_RKClip* clip, _RKClip** destination, bool keepSelected)
{
    _RKClip* copy = RKCopyClip(clip);
    if (!keepSelected)
        copy->selected = 0;
    try {
        RKAppendClip(destination, copy);
    } catch (...) {
        DisposeClip(copy);
        throw;
    }
}


_RKPluginTitleInfo* titleSettingsOf(const _RKClip* clip)
{
    if (clip->effect == nullptr)
        return nullptr;
    return RKEffects().RKGetEffectTitleSettings(clip->effect);
}

bool namesPlugin(const _RKClip* transition)
{
    return transition->effect != nullptr && RKEffects().RKGetEffectPlugin(transition->effect) != nullptr;
}

// A title without settings counts as neither over video nor over black: this test and
// RKIsTitleOverBlack both answer false for it.
bool isTitleOverVideo(_RKClip* clip)
{
    if (clip->kind != kRKTitleClip)
        return false;
    _RKPluginTitleInfo* settings = titleSettingsOf(clip);
    return settings != nullptr && !RKEffects().RKTitleSettingsAreOverBlack(settings);
}

// File references are matched by address. The clip itself is skipped, and passing null for it asks
// whether any clip in the list uses the file.
bool usesFile(_RKClip* first, _RKClip* clip, _RKClipFileRef* ref)
{
    for (_RKClip* each = first; each != nullptr; each = nextInList(each))
        if (each != clip && each->clipFileRef == ref)
            return true;
    return false;
}

} // namespace

void RKCopyClipSettings(_RKClip* source, _RKClip* destination)
{
    RKAssertNotNull(source, kClipCopiesModule, __LINE__);
    RKAssertNotNull(destination, kClipCopiesModule, __LINE__);
    destination->volume = source->volume;
    destination->clipFlags = source->clipFlags;
    destination->creationTime = source->creationTime;
    destination->recordDate = source->recordDate;
    // The destination gets an array even when the source has none. It is made before the old one
    // is released, so a failed copy leaves the destination's volume markers in place.
    LMMutableArray* markers =
        source->volumeMarkers != nullptr ? KXDeepCopyArray(source->volumeMarkers) : KXNewMutableArray();
    KXReleaseObject(destination->volumeMarkers);
    destination->volumeMarkers = markers;
    KXDeselectMarkers(markers);
}

void RKCopyClipAttributes(_RKClip* source, _RKClip* destination)
{
    RKCopyClipSettings(source, destination);
    destination->thumb = source->thumb;
    // Black and still clips have no media length of their own, so their in and out points say how
    // long they last. Those of other clips refer to particular media and must not be carried over,
    // hence both clips have to pass the test.
    const auto measuresLength = [](const _RKClip* clip) {
        return RKIsBlackClip(clip) || clip->kind == kRKStillClip;
    };
    if (measuresLength(source) && measuresLength(destination))
        RKChangeClipInOutPoints(destination, source->inPoint, source->outPoint);
    RKSetClipName(source->name, destination);
    // A source without chapter markers leaves the destination's own in place, unlike volume
    // markers, which are replaced either way.
    if (source->chapterMarkers != nullptr) {
        LMMutableArray* markers = KXDeepCopyArray(source->chapterMarkers);
        KXReleaseObject(destination->chapterMarkers);
        destination->chapterMarkers = markers;
    }
    destination->color = source->color;
}

// Returns a nominal size, not a measured one: three selected clips give 3 * 208 = 624.
int32_t RKCopySelectedClipsInto(_RKClip* first, _RKClip** destination)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    int32_t bytes = 0;
    for (_RKClip* each = first; each != nullptr; each = nextInList(each)) {
        if (!each->selected)
            continue;
        appendCopyOf(each, destination, true);
        bytes += kRKClipCopyBytes;
    }
    return bytes;
}

// Copies from one clip to the other, both included, with the copies deselected. The end clip must
// not stand before the start clip, because the walk only goes forward and would run on to the end
// of the list.
int32_t RKCopyClipRangeInto(_RKClip* first, _RKClip** destination, _RKClip* from, _RKClip* to)
{
    if (destination == nullptr || from == nullptr || !RKListContainsItem(first, from) ||
        !RKListContainsItem(first, to))
        RKThrowArgumentFailure();
    int32_t bytes = 0;
    for (_RKClip* each = from; each != nullptr; each = nextInList(each)) {
        appendCopyOf(each, destination, false);
        bytes += kRKClipCopyBytes;
        if (each == to)
            break;
    }
    return bytes;
}

void RKMoveListItemsAfter(_RKListBaseItem** source, _RKListBaseItem** destination, _RKListBaseItem* after)
{
    if (source == nullptr || destination == nullptr)
        RKThrowArgumentFailure();
    // Checked before anything moves, so a refused call leaves both lists as they were.
    if (after != nullptr && !RKListContainsItem(*destination, after))
        RKThrowArgumentFailure();
    while (*source != nullptr) {
        _RKListBaseItem* item = *source;
        RKRemoveListItem(source, item);
        RKInsertListItemAfter(destination, item, after);
        // Advancing the anchor keeps the order: moving A and B after X gives X, A, B. With a fixed
        // anchor it would give X, B, A.
        after = item;
    }
}

// A clip with two plain clips in replacedClips counts as 3 when recursive and as 1 otherwise.
int32_t RKCountClips(_RKClip* first, bool recursive)
{
    int32_t count = 0;
    for (_RKClip* each = first; each != nullptr; each = nextInList(each)) {
        ++count;
        if (recursive)
            count += RKCountClips(each->replacedClips, true) + RKCountClips(each->filteredClips, true);
    }
    return count;
}

// Two nulls are refused as a bad argument, while one null simply compares unequal. Unique IDs and
// selection are not compared, so a renumbered copy can still equal its source. For filtered clips
// only their presence has to match, not their contents.
bool RKClipsEqual(_RKClip* a, _RKClip* b)
{
    if (a == nullptr && b == nullptr)
        RKThrowArgumentFailure();
    if (a == nullptr || b == nullptr)
        return false;
    return a->kind == b->kind && a->mediaFormat == b->mediaFormat && a->inPoint == b->inPoint &&
           a->outPoint == b->outPoint && a->volume == b->volume && a->shelfX == b->shelfX &&
           a->shelfY == b->shelfY && a->reverseDirection == b->reverseDirection && a->clipSpeed == b->clipSpeed &&
           (a->filteredClips != nullptr) == (b->filteredClips != nullptr) && RKNamesEqual(a->name, b->name) &&
           a->clipFileRef == b->clipFileRef && a->stillStartX == b->stillStartX &&
           a->stillStartY == b->stillStartY && a->stillEndX == b->stillEndX && a->stillEndY == b->stillEndY &&
           a->stillStartZoom == b->stillStartZoom && a->stillEndZoom == b->stillEndZoom &&
           RKMarkerArraysIdentical(a->volumeMarkers, b->volumeMarkers) &&
           RKMarkerArraysIdentical(a->chapterMarkers, b->chapterMarkers);
}

bool RKCompareClipLists(_RKClip* a, _RKClip* b)
{
    if ((a != nullptr && !RKIsValidListItem(a)) || (b != nullptr && !RKIsValidListItem(b)))
        RKThrowArgumentFailure();
    if (a == nullptr && b == nullptr)
        return true;
    // Runs until both lists end. If one is shorter, its null meets a clip and RKClipsEqual answers
    // false; the condition keeps two nulls from ever reaching that call.
    while (a != nullptr || b != nullptr) {
        if (!RKClipsEqual(a, b))
            return false;
        a = nextInList(a);
        b = nextInList(b);
    }
    return true;
}

void RKSetClipVolume(_RKClip* clip, int16_t volume)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    clip->volume = volume;
}

// Writes a length byte followed by the text, so the buffer needs room for 256 bytes. When false is
// returned, the name is left with length 0.
bool RKGetClipKindName(_RKClip* clip, unsigned char* name)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    RKAssertNotNull(name, kClipCopiesModule, __LINE__);
    name[0] = 0;
    // Indexed by kind minus 1, so the order must follow RKClipKind: a title, kind 3, takes entry
    // 2. A pan-and-zoom clip, kind 6, has no entry and gets a name only if it has a filter effect.
    static const char* const kKindLists[] = {"Clip", "Transition", "Title", "ImageClip", "BlackClip"};
    const char* list = nullptr;
    // The filter test comes first, so a filtered clip is named as one whatever its kind.
    if (RKEffects().RKClipHasFilterEffect(clip))
        list = "FilterClip";
    else if (clip->kind >= kRKFileClip && clip->kind <= kRKBlackClip)
        list = kKindLists[clip->kind - 1];
    if (list == nullptr)
        return false;
    LMRef<LMString> text = RKGetNamedStringListEntry(list, 1);
    if (!text)
        return false;
    const std::string& bytes = text->utf8();
    const size_t length = bytes.size() > 255 ? 255 : bytes.size();
    name[0] = static_cast<unsigned char>(length);
    std::memcpy(name + 1, bytes.data(), length);
    return true;
}

bool RKIsClipOnShelf(_RKClip* clip)
{
    return clip != nullptr && RKListContainsItem(RKGetProject()->shelfClips, clip);
}

bool RKIsFileUsedByOtherClip(_RKClip* clip, _RKClipFileRef* ref)
{
    _RKProject* project = RKGetProject();
    return usesFile(project->shelfClips, clip, ref) || usesFile(project->timelineClips, clip, ref);
}

bool RKIsTitleOverBlack(_RKClip* clip)
{
    if (clip == nullptr || clip->kind != kRKTitleClip)
        return false;
    _RKPluginTitleInfo* settings = titleSettingsOf(clip);
    return settings != nullptr && RKEffects().RKTitleSettingsAreOverBlack(settings);
}

// A title over black is never interlaced, whatever its flags say.
bool RKClipIsInterlaced(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    return !RKIsTitleOverBlack(clip) && !(clip->clipFlags & kRKClipNonInterlaced);
}

bool RKClipHasOwnFrames(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    return !RKIsBlackClip(clip) && clip->kind != kRKStillClip && !RKIsTitleOverBlack(clip);
}

// The caller may pass null for flags and use only the answer. A neighbouring transition counts
// only if its effect names a plugin and that transition needs a clip on this side; with both sides
// in use the bits give 0x1 | 0x4 = 0x5.
bool RKGetClipTransitionSides(_RKClip* clip, uint32_t* flags)
{
    if (flags != nullptr)
        *flags = 0;
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    uint32_t sides = 0;
    auto* before = static_cast<_RKClip*>(clip->prev);
    auto* after = static_cast<_RKClip*>(clip->next);
    if (before != nullptr && before->kind == kRKTransitionClip && namesPlugin(before) &&
        RKEffects().RKTransitionNeedsClipAfter(before))
        sides |= kRKTransitionBeforeUsesClip;
    if (after != nullptr && after->kind == kRKTransitionClip && namesPlugin(after) &&
        RKEffects().RKTransitionNeedsClipBefore(after))
        sides |= kRKTransitionAfterUsesClip;
    if (flags != nullptr)
        *flags = sides;
    return sides != 0;
}

// Broader than RKGetClipTransitionSides: any adjacent transition counts, without asking whether it
// needs this clip, and so does an adjacent title over video.
bool RKHasDependentNeighbour(_RKClip* clip)
{
    RKAssertNotNull(clip, kClipCopiesModule, __LINE__);
    for (auto* neighbour : {static_cast<_RKClip*>(clip->prev), static_cast<_RKClip*>(clip->next)}) {
        if (neighbour == nullptr)
            continue;
        if (neighbour->kind == kRKTransitionClip || isTitleOverVideo(neighbour))
            return true;
    }
    return false;
}

// The clip is ignored and may be null.
void RKClearClipRect(_RKClip*, Rect* rect)
{
    RKAssertNotNull(rect, kClipCopiesModule, __LINE__);
    // The toolbox rectangle: four 16-bit edges, top, left, bottom, right.
    std::memset(static_cast<void*>(rect), 0, 4 * sizeof(int16_t));
}
