#include "share/camera/KXHDVTransmitFeed.h"

#include "platform/tapelink/MPEG2Transmitter.h"
#include "platform/tapelink/StringLogger.h"
#include "share/camera/KXHDVCameraExportController.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int32_t> sTransmitSkipCount{0};
constexpr uint32_t sTransmitFlushLimit = 300;
std::atomic<uint32_t> sTransmitPacketCount{0};
std::atomic<int32_t> sTransmitOverrunCount{0};

} // namespace

void HDVExportSetSkipCount(int32_t count) { sTransmitSkipCount = count; }
int32_t HDVExportSkipCount() { return sTransmitSkipCount.load(); }
uint32_t HDVExportFlushLimit() { return sTransmitFlushLimit; }

void HDVExportClearCounts()
{
    sTransmitPacketCount = 0;
    sTransmitOverrunCount = 0;
}

uint32_t HDVExportPacketCount() { return sTransmitPacketCount.load(); }
int32_t HDVExportOverrunCount() { return sTransmitOverrunCount.load(); }

Tapelink::IOReturn HDVExportPullPacket(uint8_t** packet, bool* discontinuity, void* reference)
{
    auto* controller = static_cast<KXHDVCameraExportController*>(reference);
    *discontinuity = false;
    // Until the deck records nothing goes out. The count runs down but
    // never ends the wait by itself: packets sent before the deck records
    // would be missing from the tape.
    int32_t skip = sTransmitSkipCount.load();
    while (skip != 0) {
        if (skip == 1 || sTransmitSkipCount.compare_exchange_weak(skip, skip - 1))
            return -1;
    }
    if (!controller->transmitterFlushMode()) {
        std::FILE* file = controller->inputFile();
        uint8_t* buffer = controller->packetBuffer();
        if (file == nullptr || std::fread(buffer, 1, Tapelink::MPEG2Transmitter::kPacketSize, file) !=
                                   Tapelink::MPEG2Transmitter::kPacketSize) {
            // The end of the file, a partial last packet or a read error.
            controller->setTransmitterFlushMode(true);
            return -1;
        }
        const uint32_t count = ++sTransmitPacketCount;
        *packet = buffer;
        const uint64_t size = controller->tspFilesize();
        if (count % 100 == 0 && size != 0)
            controller->setPercentComplete(static_cast<double>(static_cast<uint64_t>(count) * 188u) /
                                           static_cast<double>(size) * 100.0);
        return 0;
    }
    const uint32_t flushed = controller->transmitterFlushCount();
    if (flushed > sTransmitFlushLimit)
        controller->setIsTransmitDone(true);
    else
        controller->setTransmitterFlushCount(flushed + 1);
    return -1;
}

void HDVExportTransmitterMessage(uint32_t message, uint32_t, uint32_t, void* reference)
{
    auto* controller = static_cast<KXHDVCameraExportController*>(reference);
    if (message == Tapelink::kMpeg2XmitMsgOverrun) {
        if (sTransmitSkipCount.load() == kHDVExportStartSkipCount)
            return;
        ++sTransmitOverrunCount;
        // A transmission that was flushing starts its flush again.
        controller->setIsTransmitDone(false);
        controller->setTransmitterFlushMode(false);
        controller->setTransmitterFlushCount(0);
    } else if (message == Tapelink::kMpeg2XmitMsgDeviceStalled) {
        // The camcorder takes no more packets (its tape full, its input
        // stalled, or gone): the recording cannot be finished.
        controller->setLostCameraConnection(true);
    }
}

void HDVExportDiscardLog(char*) {}

Tapelink::StringLogger* HDVExportTransmitLogger()
{
    static Tapelink::StringLogger logger(&HDVExportDiscardLog);
    return &logger;
}
