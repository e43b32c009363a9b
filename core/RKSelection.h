/*
 * Declares the free functions that query, measure, compare and change the project's selection. Two
 * records run through them: _RKSelection, from which the split menu reads a selection type and a
 * start and end frame, and _RKFrameSelection, which is a frame range passed separately. Functions
 * that take a record answer for that record. Those without a parameter have to find the selection
 * themselves, so mix the two kinds only when the record in hand is the current selection.
 */
#pragma once
// The project's selection: which list holds it, its first item and the
// selected frame range.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

_RKSelection* RKGetCurrentSelection();
// Returns the address of the list's head pointer, so reaching the first clip takes one more
// dereference. The split menu allows for a null result here as well as for a null head.
_RKClip** RKGetSelectedClipList();
_RKFrameSelection* RKGetSelectedListAndFrameSelection(_RKClip*** list);
_RKListBaseItem* RKGetFirstSelectedItem();
void RKGetSelectedClipRun(_RKClip** first, _RKClip** last);
void RKGetFirstAndLastSelectedClips(_RKClip** first, _RKClip** last);
int32_t RKCountSelectedItems();
int32_t RKCountSelectedInList(_RKListBaseItem* head);
bool RKIsSelectionValid(const _RKSelection* selection);
bool RKIsShelfSelection();
bool RKIsAudioSelection(const _RKSelection* selection);
// Takes no record, unlike RKIsSelectionValid, so it cannot be pointed at a particular
// _RKSelection.
bool RKSelectionHasFrameRange();
bool RKIsAnythingSelected();
bool RKHasSelectedTimelineClip();
bool RKAreSelectedClipsContiguous();
bool RKAudioSelectionIsMultiple();
bool RKSelectionHasFilteredClip();
bool RKSelectionHasRenderingClip();
bool RKSelectionIsAllRendering();
bool RKSelectionIsAllSourceClips();
bool RKIsSingleStillOrBlackSelected(const _RKSelection* selection);
bool RKSelectionHasReversedClip(const _RKSelection* selection);
bool RKClipTreeHasSelectedReversed(_RKClip* clip);
bool RKClipTreeHasReversed(_RKClip* clip, _RKClip* stop);
bool RKSelectionsEqual(const _RKSelection* a, const _RKSelection* b);
bool RKFrameSelectionsEqual(const _RKFrameSelection* a, const _RKFrameSelection* b);
int64_t RKGetSelectionSpanFrames();
// Spans are 64-bit while the frame positions below are 32-bit, so storing one in an int32_t
// narrows it.
int64_t RKMeasureSelectionSpan(bool useSpeed);
int32_t RKGetFirstSelectedFrame();
int32_t RKGetLastSelectedFrame();
int32_t RKGetSelectedFrameCount();
void RKGetSelectedVideoBounds(int32_t* start, int32_t* end);
bool RKGetSelectedVideoExtent(int32_t* start, int32_t* end);
bool RKGetSelectedAudioExtent(int32_t* start, int32_t* end);
bool RKGetSelectionExtent(int32_t* start, int32_t* end);
int32_t RKGetSelectedAudioSpan();
int32_t RKGetSelectedAudioOnlySpan();
void RKSelectClipInList(_RKListBaseItem* item, _RKListBaseItem* head);
bool RKAdoptListSelection(_RKListBaseItem* head, bool walk, void* unused);
int16_t RKDeselectTimelineClips(bool walk);
int16_t RKDeselectShelfClips(bool walk);
int16_t RKDeselectAudioClips();
int16_t RKDeselectOtherLists(uint8_t keptType, bool walk);
int16_t RKSelectNothing();
void RKRefreshSelectionAndPlayhead();
bool RKClearFrameSelection(_RKFrameSelection* selection);
void RKSetFrameSelection(_RKFrameSelection* selection, int32_t start, int32_t end);
bool RKValidateFrameSelection(_RKClip** list, _RKFrameSelection* selection);
_RKClip** RKValidateProjectFrameSelection();
_RKSelection* RKNewSelectionRecord();
_RKSelection* RKDuplicateSelection(const _RKSelection* selection);
