#pragma once
// Extracting the sound of video clips into audio clips.
#include "core/RKForeignTypes.h"

bool RKCanExtractAudio(_RKClip* clip);
void RKExtractAudioFromSelection();
void RKExtractAudioFromClips(_RKFrameSelection* range, bool select, bool pasteOver);
void RKExtractClipAudio(_RKClip* clip, void* unused, RKExtractionState* state);
