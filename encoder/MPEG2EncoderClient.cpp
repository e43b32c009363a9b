/*
 * Supplies the client interface's default behaviour, so that a client has to write only the frame
 * and output callbacks, and holds the row-length check made on fetched frames.
 */
#include "encoder/MPEG2EncoderClient.h"

#include <cstdio>
#include <cstdlib>

#include "encoder/Exceptions.h"

namespace M2V {

int MPEG2EncoderClient::reportProgress(uint32_t, uint32_t) { return 0; }

// Zero bytes is fewer than asked, which marks the sound as ended from the first request.
int MPEG2EncoderClient::getAudioSamples(AudioRequest* request) {
    if (request) request->bytesDelivered = 0;
    return 0;
}

void MPEG2EncoderClient::writeIndexInfo(uint32_t, const void*) {}
void MPEG2EncoderClient::receiveGopIndex(const uint32_t*, const uint32_t*) {}
void MPEG2EncoderClient::writeMarkerInfo(uint32_t, const void*) {}

// Pairs with the free in release; a client that replaces one must replace both.
void* MPEG2EncoderClient::allocate(uint32_t byteCount) { return std::calloc(1, byteCount); }

void MPEG2EncoderClient::release(void* block) { std::free(block); }

void MPEG2EncoderClient::logToStandardError(const char* format, va_list arguments) {
    std::vfprintf(stderr, format, arguments);
}

// The level is ignored, so messages of all levels are printed.
void MPEG2EncoderClient::log(int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logToStandardError(format, arguments);
    va_end(arguments);
}

void CheckClientRowBytes(MPEG2EncoderClient& client, uint32_t& rowBytesInUse,
                         const FrameDescriptor& descriptor, uint32_t frame) {
    if (descriptor.rowBytes == rowBytesInUse) return;
    // Throws before the update, so the old length stays in use. From 1440, a row of 1456 is
    // adopted and 1448 is refused.
    if (descriptor.rowBytes % 16 != 0)
        throw Exception("Unsupported rowBytes value (must be multiple of 16)");
    rowBytesInUse = descriptor.rowBytes;
    client.log(0, "Setting rowBytes to %d (frame %d)\n", static_cast<int>(rowBytesInUse),
               static_cast<int>(frame));
}

}  // namespace M2V
