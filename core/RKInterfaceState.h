#pragma once
// The core's interface state: title and transition settings, camera mode,
// the split menu, port text state and the display mode.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "support/PluginInterface.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

// The process-wide interface state that the core's preferences read at
// launch and write back (RKGetInterfaceStateRecord answers its address).
struct RKInterfaceState {
    FLSpec lastProject;                         // the last project's file
    _RKPluginTitleInfo titleSettings;           // what a title without settings of its own shows
    _RKPluginTransitionInfo transitionSettings; // the transitions pane's own settings
};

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
// The text-state stack holds this many entries; deeper pushes overwrite the top one.
inline constexpr int16_t kRKPortTextStateDepth = 15;
void RKPushPortTextState();
void RKPopPortTextState();
void RKClearClipCellMovie(_RKClip* clip);
void RKSetDisplayMode(uint8_t mode);
uint8_t RKGetDisplayMode();
int16_t RKGetDisplayModeStep();
