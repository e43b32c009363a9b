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
