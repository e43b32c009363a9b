#pragma once
// Applying an effect to the selected clips or to a selected frame range:
// the range is split off its clips, each clip of the run gets the effect
// with one undo step, only the first fading in and only the last fading out.
#include <cstdint>

struct _PluginRec;
struct _RKClip;

// Whether the selection can take an effect: out flags for a selected
// transition, a clip whose render is pending and transitions the edit
// breaks (the user agreed to render them again). A frame range that cuts a
// clip being rendered is refused with its alert.
bool RKCheckFilterSelection(bool* transitionSelected, bool* renderPending, bool* transitionsAffected);
// Applies the plug-in to the selection of the list (none: the timeline)
// with an undo step of the kind. A failure drops the renders it queued,
// puts the project back and shows its alert; the current settings are
// those from before the call afterwards.
void RKApplyFilterEffect(_PluginRec* plugin, std::int16_t undoKind, _RKClip** list);
// The effects pane's Apply: a voice-over is stopped first; undo kind 32.
void RKApplyFilterEffectToSelectionWithUndo(_PluginRec* plugin, _RKClip** list);
