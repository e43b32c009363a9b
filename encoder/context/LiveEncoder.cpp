/*
 * Holds one atomic pointer to the live encoder's client slot; claiming swaps it in only over null,
 * and releasing clears it only if it still matches. Log lines look the slot up afresh on each
 * call.
 */
#include "encoder/context/LiveEncoder.h"

#include <atomic>
#include <cstdio>

#include "encoder/Exceptions.h"

namespace M2X {

namespace {
std::atomic<M2V::MPEG2EncoderClient* const*> liveSlot{nullptr};
}  // namespace

void claimLiveEncoder(M2V::MPEG2EncoderClient* const* clientSlot) {
    M2V::MPEG2EncoderClient* const* expected = nullptr;
    if (!liveSlot.compare_exchange_strong(expected, clientSlot))
        throw M2V::Exception("Concurrent encoder instances are not permitted\n");
}

void releaseLiveEncoder(M2V::MPEG2EncoderClient* const* clientSlot) {
    M2V::MPEG2EncoderClient* const* expected = clientSlot;
    liveSlot.compare_exchange_strong(expected, nullptr);
}

M2V::MPEG2EncoderClient* liveClient() {
    M2V::MPEG2EncoderClient* const* slot = liveSlot.load();
    return slot ? *slot : nullptr;
}

void engineLog(int level, const char* format, ...) {
    // Text past 1023 characters is cut off. The finished line is passed on through "%s", so
    // percent signs in it are not expanded again.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (M2V::MPEG2EncoderClient* client = liveClient())
        client->log(level, "%s", line);
    else
        std::fputs(line, stderr);
}

}  // namespace M2X
