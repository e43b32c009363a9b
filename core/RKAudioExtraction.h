#pragma once
// Extracting the sound of video clips into audio clips.
#include "core/RKForeignTypes.h"

#include <cstdint>

// Handed to each clip's extraction: select, when not 0, selects each new
// audio clip.
struct RKExtractionState {
    uint8_t select;
};

bool RKCanExtractAudio(_RKClip* clip);
void RKExtractAudioFromSelection();
// In paste-over the range's clips leave the timeline; with takenOut given
// they are chained there, for the caller to free.
void RKExtractAudioFromClips(_RKFrameSelection* range, bool select, bool pasteOver, _RKClip** takenOut = nullptr);
void RKExtractClipAudio(_RKClip* clip, void* unused, RKExtractionState* state);
