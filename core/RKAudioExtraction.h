#pragma once
// Extracting the sound of video clips into audio clips.
#include "core/RKForeignTypes.h"

#include <cstdint>

// Handed to each clip's extraction: select, when not 0, selects each new
// audio clip. The extraction counts the clips it extracted and keeps the
// status of the first conversion that failed (the clip is skipped).
struct RKExtractionState {
    uint8_t select;
    int32_t extracted = 0;
    int32_t failedStatus = 0;
};

bool RKCanExtractAudio(_RKClip* clip);
void RKExtractAudioFromSelection();
// In paste-over the range's clips leave the timeline; with takenOut given
// they are chained there, for the caller to free. A sound file that could
// not be written fails the whole operation when nothing was extracted (or
// in paste-over): the lists go back, the undo step is withdrawn and the
// failure is thrown. When other clips were extracted they stay, with their
// undo step, and the failure is shown.
void RKExtractAudioFromClips(_RKFrameSelection* range, bool select, bool pasteOver, _RKClip** takenOut = nullptr);
void RKExtractClipAudio(_RKClip* clip, void* unused, RKExtractionState* state);
