/*
 * Converts between media frames, the played frames of one clip and positions in a linked list of
 * clips. The clip mappings apply speed and reverse, while the list functions add up played
 * lengths, so a change in rounding moves every later clip. Splitting and nudging edit in and out
 * points with the help of these conversions.
 */
#pragma once
// Clip timing under speed and reverse, positions in lists, still lengths,
// splitting and nudging.
#include "core/RKForeignTypes.h"

#include <cstdint>

float RKGetClipSpeedFactor(const _RKClip* clip);
int32_t RKMediaToPlaybackFrames(int32_t mediaFrames, const _RKClip* clip);
int32_t RKPlaybackToMediaFrames(int32_t playedFrames, const _RKClip* clip);
int32_t RKClipPlaybackToMediaFrames(const _RKClip* clip, int32_t playedFrames);
int64_t RKGetClipPlaybackDuration(const _RKClip* clip);
int32_t RKGetClipListDuration(const _RKClip* first);
int64_t RKGetClipListDuration64(const _RKClip* first);
bool RKListHasSpeedOrReverse(const _RKClip* first);
// Options add up: 1 speed, 2 reverse, 4 end inclusive. With points 100 to 200 and clipSpeed 1,
// frame 10 gives 120 under options 3, or 179 reversed.
int32_t RKClipFrameToMediaFrameEx(const _RKClip* clip, int64_t clipFrame, int32_t options);
int32_t RKClipFrameToMediaFrame(const _RKClip* clip, int64_t clipFrame);
int32_t RKMediaFrameToClipFrameEx(const _RKClip* clip, int64_t mediaFrame, int32_t options);
int32_t RKMediaFrameToClipFrame(const _RKClip* clip, int64_t mediaFrame);
_RKClip* RKFindClipAtFrame(_RKClip* first, int32_t frame, int32_t* offset);
int64_t RKGetFramePositionInList(_RKClip* first, _RKClip* clip, int64_t offset, bool usePlayedLengths);
int64_t RKGetClipStartFrame(_RKClip* first, _RKClip* clip, int64_t offset);
int32_t RKGetDefaultStillFrames();
int32_t RKClampStillFrames(double frames);
int32_t RKGetDefaultPanZoomFrames();
int32_t RKGetMaxStillFrames();
_RKClip* RKSplitClip(_RKClip* clip, int32_t clipFrame);
int16_t RKNudgeSelectedClip(int32_t delta, _RKSelection* selection, bool noUndo);
int16_t RKNudgeClip(int32_t delta, _RKClip* clip, bool noUndo, bool movePlayHead);
