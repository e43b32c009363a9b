#pragma once
// Clip-list surgery that the edits are built from, the transition checks
// before an edit, and the clip-list validations.
#include "core/RKForeignTypes.h"

#include <cstdint>

// At a speed above normal a trimmed clip can keep media that plays no frame
// (one media frame at twice the speed). Widens it by media frames within
// in0..out0 (its points before trimming), first at its played end or start
// as asked, until it plays a frame.
// Keeps `played` frames of a clip at its played start or end (the media at
// the other end goes), exactly where the speed allows, else the nearest
// count; answers the media length kept.
int64_t RKKeepPlayedFrames(_RKClip* clip, int64_t played, bool atPlayedStart);
void RKWidenToOnePlayedFrame(_RKClip* clip, int64_t in0, int64_t out0, bool atPlayedEnd);
void RKCopyFrameRangeInto(_RKFrameSelection* range, _RKClip** source, _RKClip** destination);
void RKDeleteFrameRange(_RKFrameSelection* range, _RKClip** list, bool restoreReplacedPieces,
                        bool deleteBorderingTransitions);
bool RKCanInsertAfterClip(_RKClip* anchor);
void RKInsertClipCopiesAfter(_RKClip* source, _RKClip** destination, _RKClip* anchor, int32_t volume);
void RKFillWithClipCopies(_RKClip* source, bool repeat, int32_t frameBudget, _RKClip* anchor, bool mute,
                          int32_t volume);
int32_t RKCountAudioClipsUsingFile(_RKAudioClip* clip);
void RKInvalidateWaveformIfUnshared(_RKAudioClip* clip);
void RKCropAudioClipList(_RKAudioClip* first);
void RKValidateClipList(_RKClip* first);
void RKValidateListLinks(_RKClip* first);
void RKValidateClipFile(_RKClipFileRef* ref);

bool RKCheckTransitionsForEdit(_RKClip* first, int16_t editCode, uint32_t* flags);
void RKRemoveBrokenTransitions(_RKClip** list, uint32_t flags);
bool RKTransitionNeedsClipBefore(_RKClip* transition);
bool RKTransitionNeedsClipAfter(_RKClip* transition);
