#pragma once
// What the edits share: the edit codes of the transition and audio-lock
// checks, the transition-check flags, small questions about clips in their
// lists, and the steps of the edit commands (leaving camera mode, refusing
// clips that are being rendered, asking before audio locks break).
#include "core/RKClip.h"
#include "core/RKClipThumbnails.h"
#include "core/RKForeignTypes.h"

#include <cstdint>

// The edit an audio-lock or transition check is asked about.
enum RKEditCode : int16_t {
    kRKRemoveEdit = 1,          // cut, clear, paste over, title update
    kRKPasteToTimelineEdit = 2,
    kRKPasteToShelfEdit = 3,
    kRKFilterEdit = 4,
    kRKMixedEdit = 5,
    kRKCropEdit = 6,
    kRKReverseEdit = 8,
    kRKOtherFilterEdit = 9,
};

// Which transition a transition check found broken.
enum : uint32_t {
    kRKFirstItemBreaks = 1,       // the first selected item itself
    kRKTransitionBeforeBreaks = 2, // the transition just before the first selected item
    kRKLastItemBreaks = 4,        // the last selected item itself
    kRKTransitionAfterBreaks = 8, // the transition just after the last selected item
};

inline _RKClip* RKNextClipInList(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

inline _RKClip* RKPreviousClipInList(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->prev);
}

inline bool RKIsTransitionClip(const _RKClip* clip)
{
    return clip != nullptr && clip->kind == kRKTransitionClip;
}

// Black clips and stills: their points measure only a length.
inline bool RKIsBlackOrStillClip(const _RKClip* clip)
{
    return RKIsBlackClip(clip) || clip->kind == kRKStillClip;
}

// A clip being rendered whose own frames the render makes (stills and
// pan-and-zoom clips render into another clip).
inline bool RKIsRenderingSourceClip(const _RKClip* clip)
{
    return (clip->runtimeState.flags & kRKClipRendering) && clip->kind != kRKStillClip &&
           clip->kind != kRKPanZoomClip;
}

inline void RKRemakeClipThumbnail(_RKClip* clip)
{
    RKMakeClipThumbnail(clip);
    RKDrawClipThumbnail(clip);
}

// The media frame at which RKSplitClip would cut the clip before a played
// frame. At a speed other than normal a played frame near an end can map to
// the clip's first or last media frame: a split there would leave one part
// without frames, or with media frames too few to play one, so the edits
// treat it as the clip's edge instead.
int64_t RKMediaSplitPoint(const _RKClip* clip, int32_t clipFrame);
bool RKSplitKeepsBothParts(const _RKClip* clip, int32_t clipFrame);

// Stops a voice-over recording or camera export and leaves camera mode.
void RKLeaveCameraModeForEdit();
// Whether a selected clip of the list is being rendered (any kind).
bool RKListHasSelectedRenderingClip(_RKClip* first);
// Tells the user that clips being rendered cannot be edited.
void RKRefuseRenderingClips();

// What the user answered about audio locks the edit would break.
enum class RKAudioLockAnswer : uint8_t { NoLocksBroken, Cancel, Unlock };
RKAudioLockAnswer RKAskAboutAudioLocks(int16_t editKind);

// The selection's list: the shelf for a shelf selection, else the timeline.
_RKClip** RKListOfSelection(const _RKSelection* selection);
