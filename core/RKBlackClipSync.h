#pragma once
// Bringing the black clips of one video clip list into agreement with those
// of another list that holds other records for the same clips (the timeline
// video track's copy taken at mouse-down against the live timeline list).
// Clips are matched by unique identifier, never by address. A source list is
// given by its first record (null when empty), a target by the address of
// its head so that items can be put at the front.
#include "core/RKForeignTypes.h"

// Adds the source's missing black clips, copies their in and out points and
// removes the target's extra black clips; non-black clips are not touched.
// A null target address changes nothing.
void RKSyncBlackClips(_RKClip* source, _RKClip** target);
// Inserts a deep copy of each source black clip the target lacks after the
// target's record of its source predecessor (at the head for the source's
// first clip); one whose predecessor the target lacks is not restored.
void RKAddMissingBlackClips(_RKClip* source, _RKClip** target);
// Unlinks and disposes of each target black clip the source lacks.
void RKRemoveExtraBlackClips(_RKClip* source, _RKClip** target);
// Gives each target black clip the source's in and out points.
void RKCopyBlackClipPoints(_RKClip* source, _RKClip* target);
