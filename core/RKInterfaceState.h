#pragma once
// The core's interface state: title and transition settings, camera mode,
// the split menu, port text state and the display mode.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

void RKSelectTitleOfClip(_RKClip* clip);
_PluginRec* RKGetSelectedTitle();
void RKSetEffectDirection(uint8_t direction);
void RKCopyTitleSettings(_RKPluginTitleInfo* destination, const _RKPluginTitleInfo* source);
void RKUpdateTitleClip();
void RKUpdateTitlesOverBlackCheckbox(_RKClip* clip);
void RKTitleSliderChanged(int16_t sliderIndex, int32_t, int32_t, LMObject* sliderControl);
uint8_t RKIsCameraMode();
void RKSetCameraMode(uint8_t on);
void RKToggleCameraMode();
void RKUpdateGrabberForCameraMode(uint8_t on);
bool RKCanSplitAtSelection(_RKSelection* selection);
bool RKUpdateSplitMenuTitle(_RKSelection* selection, LMObject* menuItem);
void RKCountAudioClipsAtPlayheadStep(_RKListBaseItem* item, bool moreThanOneSelected, void* counter);
void RKPushPortTextState();
void RKPopPortTextState();
void RKClearClipCellMovie(_RKClip* clip);
void RKSetDisplayMode(uint8_t mode);
uint8_t RKGetDisplayMode();
int16_t RKGetDisplayModeStep();
