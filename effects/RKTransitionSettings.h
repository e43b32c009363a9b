#pragma once
// Transition settings: the record handed to transition plug-ins, its
// defaults, copies and the settings the transitions pane edits.
#include "support/PluginInterface.h"

#include <cstdio>

// The settings the transitions pane edits and every new transition copies
// (speed 0.5, direction left until the pane's own settings are loaded).
extern RKPluginTransitionInfo gRKCurrentTransitionInfo;

// Speed 0.5, direction 4 (left).
void RKInitTransitionInfo(RKPluginTransitionInfo* info);
// A new zeroed record with the source's speed and direction; a null source
// throws failure mode 16.
RKPluginTransitionInfo* RKNewTransitionInfoCopy(const RKPluginTransitionInfo* source);
// The "TransitionInfo" preference (speed as trunc(speed x 255), the
// direction) or, given a stream, the old project line "TransitionInfo:".
// A null record, or a null stream for the line, throws failure mode 16.
void RKWriteTransitionInfo(FILE* stream, const RKPluginTransitionInfo* info, bool toPreferences);
// Reads the preference into the record: each key only when present.
void RKReadTransitionInfoPrefs(RKPluginTransitionInfo* info);
// At launch: the pane's own settings read from the preferences and made
// the current settings.
void RKRestoreTransitionSettings(RKPluginTransitionInfo* paneSettings);
