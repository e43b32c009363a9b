#pragma once
// Applying a title, transition or effect at a place in a clip list: the
// plug-in's lengths checked against the neighbours, the frames it covers
// taken out, a placeholder clip put in their place and the effect queued for
// rendering; and the re-application of transition clips.
#include "effects/RKPluginRecords.h"

#include <cstdint>

struct _RKClip;
struct RKUndoSnapshot;

// Codes of the length checks, each the index of its "alertStrings" entry.
enum : std::int16_t {
    kRKApplyNeighbourRendering = 2,
    kRKApplyBeforeTooShort = 3,
    kRKApplyAfterTooShort = 4,
    kRKApplyBothTooShort = 5,
    kRKApplyPastListEnd = 9,
    kRKApplyTooLong = 13,
};

_PluginParams* RKPrepareEffectParams(_PluginRec* plugin, _RKClip** list, std::int16_t index, _RKClip* settingsClip,
                                     _RKClip** before, _RKClip** after, std::int32_t requestedFrames);
// Answers the placeholder, or none with check only. A failed check raises a
// silent failure mode 14 (after its alert); the code it met is kept for
// RKGetLastApplyCode.
_RKClip* RKApplyPluginToSelection(_PluginRec* plugin, _RKClip** list, _RKClip* settingsClip, std::int16_t index,
                                  std::int32_t requestedFrames, std::int32_t passed, bool reportFailures,
                                  RKUndoSnapshot* undoStep, bool showTimingAlert, bool checkOnly, bool autoAdjust);
std::int16_t RKGetLastApplyCode();
_RKClip* RKMakeRenderPlaceholderClip(_PluginRec* plugin, _PluginParams* params, RKEffectRecord* effect,
                                     std::int32_t before, std::int32_t after, LMString* name);
void RKNameEffectClip(_RKClip* target, _RKClip* after, _PluginRec* plugin, RKEffectRecord* effect);
void RKStripClipListEffects(_RKClip* first);
bool RKIsSpeedPlugin(const _PluginRec* plugin);
// A copy of the current settings of the plug-in's kind (title, transition
// or effect) given to the record; another kind throws failure mode 16.
void RKAttachCurrentSettings(RKEffectRecord* effect, const _PluginRec* plugin);

// Transition clips.
// The text after "TransitionInfo: " of an old project line, for the
// transition clip: the speed follows the clip's length, the direction the
// second number (4 without one).
void RKParseTransitionInfo(const char* text, RKPluginTransitionInfo* info, _RKClip* transition);
bool RKTransitionNeighboursReady(_RKClip* transition);
void RKReapplyTransition(_RKClip* transition, _PluginRec* plugin, bool post, bool keepCopy, bool restorePieces);
void RKRerenderInvalidTransitions();
