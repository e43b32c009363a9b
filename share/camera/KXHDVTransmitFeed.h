#pragma once
// The program's side of the HDV export's MPEG-2 transmit stream: the pull
// callback that hands the stream file's packets out one at a time (none
// while the deck is being put into record, none after the end of the file
// while the flush runs out), the message callback that counts overruns and
// ends the recording when the camcorder takes no more packets, and the
// logger's output, which drops the text. The callbacks run on the
// transmitter's thread; every value they share with the main thread is
// atomic.
#include "platform/tapelink/MPEG2Receiver.h"

#include <cstdint>

namespace Tapelink {
class StringLogger;
}

// The controller is the reference of both callbacks.
Tapelink::IOReturn HDVExportPullPacket(uint8_t** packet, bool* discontinuity, void* reference);
void HDVExportTransmitterMessage(uint32_t message, uint32_t param1, uint32_t param2, void* reference);
void HDVExportDiscardLog(char* text);
// The one logger of the export (made on first use).
Tapelink::StringLogger* HDVExportTransmitLogger();

// Pulls answered with no packet before the deck records.
inline constexpr int32_t kHDVExportStartSkipCount = 4000;
void HDVExportSetSkipCount(int32_t count);
int32_t HDVExportSkipCount();
// Flush calls answered after the end of the file before the transmission
// counts as done.
uint32_t HDVExportFlushLimit();
// Before each start: packet and overrun counts cleared.
void HDVExportClearCounts();
uint32_t HDVExportPacketCount();
int32_t HDVExportOverrunCount();
