#pragma once
// The host callback table handed to every plug-in call.
#include "support/PluginInterface.h"

_RKProcs* RKGetHostProcs();

#include <cstddef>

struct RKPluginFrame;
// The frames handed to plug-ins (getFrame, getCompressedFrame) that no
// release has taken back yet.
void RKAddOutstandingPluginFrame(RKPluginFrame* frame);
std::size_t RKCountOutstandingPluginFrames();
// A transition settings record that get-information calls answer copies of
// in place of the current settings (the applying code sets it around such a
// call); null otherwise.
void RKSetTransitionInfoOverride(RKPluginTransitionInfo* info);
