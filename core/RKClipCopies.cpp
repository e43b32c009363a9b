#include "core/RKClipCopies.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "platform/loom/LMArray.h"

namespace {

constexpr const char* kClipCopiesModule = "core/RKClipCopies.cpp";

} // namespace

void RKCopyClipListInto(_RKClip* first, _RKClip** destination)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    for (_RKClip* each = first; each != nullptr; each = static_cast<_RKClip*>(each->next)) {
        _RKClip* copy = RKCopyClip(each);
        try {
            RKAppendClip(destination, copy);
        } catch (...) {
            DisposeClip(copy);
            throw;
        }
    }
}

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
    queue->empty = 1;
    return queue;
}

void RKDisposeClipQueue(RKClipQueue** queue)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    RKAssertNotNull(*queue, kClipCopiesModule, __LINE__);
    RKDisposePtrRef(queue);
}

void RKClipQueuePush(RKClipQueue* queue, uintptr_t value)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    if (queue->empty) {
        queue->slots[0] = value;
        queue->head = 0;
        queue->tail = 0;
        queue->empty = 0;
        return;
    }
    const int32_t next = (queue->tail + 1) % kRKClipQueueCapacity;
    if (next == queue->head)
        RKThrowArgumentFailure();
    queue->tail = next;
    queue->slots[next] = value;
}

uintptr_t RKClipQueuePop(RKClipQueue* queue)
{
    RKAssertNotNull(queue, kClipCopiesModule, __LINE__);
    if (queue->empty)
        return 0;
    const uintptr_t value = queue->slots[queue->head];
    if (queue->head == queue->tail)
        queue->empty = 1;
    else
        queue->head = (queue->head + 1) % kRKClipQueueCapacity;
    return value;
}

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
