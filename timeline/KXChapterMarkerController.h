#pragma once
// The chapter markers of clips kept right while the core edits clips: all
// markers of a list moved into one array of absolute frames and back, kept
// and shifted when an in or out point changes, divided at a split, converted
// to played frames by a clip's speed, and cut from the end of slowed clips.
#include "core/RKForeignTypes.h"

#include "platform/loom/foundation/LMArray.h"

#include <cstdint>

class KXChapterMarker;

class KXChapterMarkerController {
public:
    KXChapterMarkerController() = delete;

    // Copies of every marker of the list at its absolute played frame, in
    // order of frame; the clips' arrays are emptied. Nil for an empty list.
    static LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip* first);
    // Puts absolute markers back into the clips that hold their frames,
    // converted back to media frames; a marker at a clip boundary goes to
    // the later clip, markers past the list's end or before its start are dropped.
    static void applyChapterMarkers(const LMArray* markers, _RKClip* first);
    // Copies shifted by -inAdjust, kept when inside 0 .. outPoint - inPoint.
    static void adjustChapterMarkers(const LMArray* markers, LMMutableArray* output, int64_t inPoint,
                                     int64_t outPoint, int64_t inAdjust);
    static void splitChapterMarkers(const LMArray* markers, int32_t splitLocation, LMMutableArray* first,
                                    LMMutableArray* second);
    // Media frames from the in point to played frames.
    static int32_t getLocationOfMarker(const KXChapterMarker* marker, const _RKClip* clip);
    // Played frames from a clip's start back to media frames from its in
    // point, as a marker added at the play head is placed: by the playback
    // rate in single precision, rounded up for a slowed clip, else truncated.
    static int32_t mediaLocationForPlayedOffset(int32_t played, const _RKClip* clip);
    static void removeBadChapterMarkers();
    // Markers past the media length of slowed clips.
    static void removeBadChapterMarkersFromClipList(_RKClip* first);
};
