#pragma once
// The edit commands: cut, copy, paste, paste over, clear; and the split,
// crop, reverse and speed commands.
#include "core/RKForeignTypes.h"

void RKCutSelection();
void RKCopySelection();
void RKPasteClips(_RKClip* videoList, _RKAudioClip* audioList, bool shiftAudio);
void RKPasteOverAtPlayhead(_RKClip* videoList);
void RKClearSelectedClips();
void RKCopySelectionToPasteboard(_RKSelection* selection);
void RKRemoveSelection(_RKSelection* selection);

_RKClip* RKSplitClipAtPlayhead();
void RKCropToSelection();
void RKReverseSelectedClips();
void RKSpeedUpSelectedClips();
void RKSlowDownSelectedClips();
