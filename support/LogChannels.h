#pragma once
// Channel logging, present in the interface but switched off: no channel is
// ever enabled and the logging entry point writes nothing.

#include "support/TorvelSupportExport.h"

#include <cstdint>

class LMString;

extern "C" {

// The mask of enabled channels: always 0.
TORVEL_SUPPORT_EXPORT uint32_t KXLogChannels(void);
// Asks for the channels to be read again on next use (nothing reads them).
TORVEL_SUPPORT_EXPORT void ResetKXLogChannels(void);
// Logs a formatted message on a channel: does nothing.
TORVEL_SUPPORT_EXPORT void KXLogImpl(uint32_t channel, const LMString* format, ...);

} // extern "C"
