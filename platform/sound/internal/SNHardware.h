#pragma once
// The default output: one mixer fed by every channel made for the default
// output, pulled by a thread of its own that plays it on the best device
// there is. It runs while at least one such channel exists.
#include "platform/media/KSComponents.h"

// The hardware mixer, started on the first use; each acquire pairs with a
// release.
ComponentInstance SNAcquireHardwareMixer();
void SNReleaseHardwareMixer();
// The device the default output plays on (chosen now when nothing plays).
const char* SNHardwareDeviceName();
