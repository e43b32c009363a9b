/*
 * Reports no channels and drops messages; the reload flag is atomic, so resets may come from
 * several threads.
 */
#include "support/LogChannels.h"

#include <atomic>

namespace {

std::atomic<unsigned char> needToReloadChannels{1};

} // namespace

extern "C" {

uint32_t KXLogChannels(void) {
    return 0;
}

void ResetKXLogChannels(void) {
    needToReloadChannels.store(1, std::memory_order_relaxed);
}

void KXLogImpl(uint32_t, const LMString*, ...) {}

} // extern "C"
