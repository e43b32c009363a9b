#pragma once
// Keeps a clip's volume markers consistent when the clip itself changes: a
// video clip's in or out point moves, an audio clip is trimmed, cropped or
// split, locations must follow a clip's speed, or fades must become markers.
// It also answers a clip's volume at its start and end, the envelope editor's
// snap levels toward the neighbours. No state: every operation works on the
// record it is given and its marker array.
#include "core/RKForeignTypes.h"

#include <cstdint>

class LMMutableArray;

class KXMarkerController {
public:
    KXMarkerController() = delete;

    // The in point has already changed: markers shift with it, those before
    // frame 0 go, a hidden ramp start holds the level at 0, and the level at
    // 0 becomes the clip volume.
    static void adjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint);
    static void adjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint);
    // Keeps only the part of the envelope inside the audible range, closed by
    // start and end markers; an emptied array becomes the clip volume or a ramp.
    static void adjustVolumeMarkersForInOutPointsOfAudioClip(_RKAudioClip* clip);
    static void cropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame);
    static void splitVolumeMarkers(_RKAudioClip* startClip, _RKAudioClip* endClip);
    // KXNoVolume for a clip with no sound of its own.
    static float startingVolumeOfRKClip(const _RKClip* clip);
    static float endingVolumeOfRKClip(const _RKClip* clip);
    static float endingVolumeOfClipBeforeRKClip(const _RKClip* clip);
    static float startingVolumeOfClipAfterRKClip(const _RKClip* clip);
    // Media frames to played frames in place (rint); for the copy a volume
    // track is built from, never the clip's own markers.
    static void adjustClipMarkersForSpeed(LMMutableArray* markers, const _RKClip* clip);
    static void removeCroppedVolumeMarkersFromAllAudioClips();
    static void adjustMarkersForFades(_RKClip* videoClip, _RKAudioClip* audioClip, bool fadeIn, bool fadeOut,
                                      int32_t fadeInFrames, int32_t fadeOutFrames);
    // The fades replace the whole envelope; overlapping fades leave one frame
    // between them.
    static void adjustMarkerArrayForFades(LMMutableArray* markers, bool fadeIn, bool fadeOut, int32_t fadeInFrames,
                                          int32_t fadeOutFrames, int32_t firstFrame, int32_t lastFrame,
                                          float clipVolume);
};
