#pragma once
// Switching the current port around offscreen drawing.
#include "platform/gfx/InkTypes.h"

// Makes the world current unless it, or the device, is current already.
void RKSwitchGWorld(GWorldPtr port, GDHandle device);
// Puts back a port and device saved with GetGWorld before a switch.
void RKRestoreGWorld(GWorldPtr port, GDHandle device);
