#pragma once
// Clip copies, comparisons, queries on a clip's kind and neighbours, and the
// fixed-size queue through which the capture code hands finished clips on.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

inline constexpr int32_t kRKClipQueueCapacity = 500;
// Bytes that the copy operations count per clip copied.
inline constexpr int32_t kRKClipCopyBytes = 208;

// A ring of clip record addresses; head and tail are inclusive indexes, so
// one entry has head equal to tail. The slots are pointer-sized so that an
// address always fits.
struct RKClipQueue {
    uintptr_t slots[kRKClipQueueCapacity];
    int32_t head;
    int32_t tail;
    uint8_t empty; // 1 when the queue holds nothing; head and tail mean nothing then
};

void RKCopyClipSettings(_RKClip* source, _RKClip* destination);
void RKCopyClipAttributes(_RKClip* source, _RKClip* destination);
void RKCopyClipListInto(_RKClip* first, _RKClip** destination);
int32_t RKCopySelectedClipsInto(_RKClip* first, _RKClip** destination);
int32_t RKCopyClipRangeInto(_RKClip* first, _RKClip** destination, _RKClip* from, _RKClip* to);
void RKMoveListItemsAfter(_RKListBaseItem** source, _RKListBaseItem** destination, _RKListBaseItem* after);
int32_t RKCountClips(_RKClip* first, bool recursive);
bool RKClipsEqual(_RKClip* a, _RKClip* b);
bool RKCompareClipLists(_RKClip* a, _RKClip* b);
void RKRenumberClip(_RKClip* clip);
void RKRenumberClipList(_RKClip* first);
void RKShiftClipChapterMarkers(_RKClip* clip, int64_t inPointAdjustment);
void RKSetClipVolume(_RKClip* clip, int16_t volume);
bool RKGetClipKindName(_RKClip* clip, unsigned char* name);
bool RKIsClipOnShelf(_RKClip* clip);
bool RKIsFileUsedByOtherClip(_RKClip* clip, _RKClipFileRef* ref);
bool RKIsTitleOverBlack(_RKClip* clip);
bool RKClipIsInterlaced(_RKClip* clip);
bool RKClipHasOwnFrames(_RKClip* clip);
// Bits of the transition sides: a transition before the clip that uses it,
// a transition after it that uses it.
inline constexpr uint32_t kRKTransitionBeforeUsesClip = 0x1;
inline constexpr uint32_t kRKTransitionAfterUsesClip = 0x4;
bool RKGetClipTransitionSides(_RKClip* clip, uint32_t* flags);
bool RKHasDependentNeighbour(_RKClip* clip);
void RKClearClipRect(_RKClip* clip, Rect* rect);

RKClipQueue* RKNewClipQueue();
void RKDisposeClipQueue(RKClipQueue** queue);
void RKClipQueuePush(RKClipQueue* queue, uintptr_t value);
uintptr_t RKClipQueuePop(RKClipQueue* queue);
