#pragma once
// Filter settings: the record handed to effect plug-ins (three slider
// values and the fade lengths), its copies and the settings the effects
// pane edits.
#include "support/PluginInterface.h"

// The settings the effects pane edits and every new effect copies; zero at
// launch.
extern RKPluginFilterInfo gRKCurrentFilterInfo;
// The effects pane's reverse box for the speed effect, whose speed is the
// first slider of the current settings.
extern bool gRKCurrentSpeedReverse;

// A new record with the source's values; a null source throws failure
// mode 16.
RKPluginFilterInfo* RKNewFilterInfoCopy(const RKPluginFilterInfo* source);
