#pragma once
// The one live encoder of the process, through which engine code that has no
// client at hand (parameter checks, settings copy, marker builder, rate
// control) reaches the client in use. The encoder registers the address of
// its client slot, so a client put in front of the caller's for a run is the
// one reached.

#include <cstdarg>

#include "encoder/MPEG2EncoderClient.h"

namespace M2X {

// Marks an encoder as live; throws "Concurrent encoder instances are not
// permitted\n" while another one is.
void claimLiveEncoder(M2V::MPEG2EncoderClient* const* clientSlot);
// Clears the mark when it is this slot's.
void releaseLiveEncoder(M2V::MPEG2EncoderClient* const* clientSlot);
// The client in use, or null when no encoder is live.
M2V::MPEG2EncoderClient* liveClient();

// A log line through the live client (to standard error when none is live).
void engineLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Keeps an encoder marked live for its lifetime.
class LiveEncoderMark {
public:
    explicit LiveEncoderMark(M2V::MPEG2EncoderClient* const* clientSlot) : slot(clientSlot) {
        claimLiveEncoder(slot);
    }
    ~LiveEncoderMark() { releaseLiveEncoder(slot); }
    LiveEncoderMark(const LiveEncoderMark&) = delete;
    LiveEncoderMark& operator=(const LiveEncoderMark&) = delete;

private:
    M2V::MPEG2EncoderClient* const* slot;
};

}  // namespace M2X
