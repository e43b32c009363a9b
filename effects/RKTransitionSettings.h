#pragma once
// Transition settings: the record handed to transition plug-ins, its
// defaults, copies and the settings the transitions pane edits.
#include "support/PluginInterface.h"

// The settings the transitions pane edits and every new transition copies
// (speed 0.5, direction left until the pane's own settings are loaded).
extern RKPluginTransitionInfo gRKCurrentTransitionInfo;

// Speed 0.5, direction 4 (left).
void RKInitTransitionInfo(RKPluginTransitionInfo* info);
// A new zeroed record with the source's speed and direction; a null source
// throws failure mode 16.
RKPluginTransitionInfo* RKNewTransitionInfoCopy(const RKPluginTransitionInfo* source);
