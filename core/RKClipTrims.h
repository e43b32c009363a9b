#pragma once
// Trimming clips, putting back the pieces that transitions and rendered
// clips replaced, undoing filters and deleting the selected clips of a list.
#include "core/RKForeignTypes.h"

#include <cstdint>

int16_t RKTrimClipLeft(_RKClip* clip, int32_t frames);
int16_t RKTrimClipRight(_RKClip* clip, int32_t frames);
void RKRestoreReplacedClips(_RKClip** list, _RKClip* clip, bool dropWhileRepairing, bool mark);
void RKRemoveReplacingClip(_RKClip** list, _RKClip* clip, bool toTrash);
_RKClip* RKRevertFilterClip(_RKClip** list, _RKClip* clip, bool toTrash);
void RKDeleteSelectedClips(_RKClip** list);
// Joins each run of gaps (black clips) side by side into its first gap,
// which grows by the others' frames; the others are unlinked and freed.
void RKJoinNeighbouringGaps(_RKClip** list);
