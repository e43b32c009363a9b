#pragma once
// The simulated isochronous bus: which receiver listens on which channel.
// Internal to Tapelink.

#include <cstddef>
#include <cstdint>

namespace Tapelink {

class MPEG2Receiver;

class SimulatedIsochBus {
public:
    static constexpr unsigned kChannels = 64;

    // False when another receiver already listens on the channel.
    static bool attach(unsigned channel, MPEG2Receiver* receiver);
    static void detach(unsigned channel, MPEG2Receiver* receiver);
    static size_t transmit(unsigned channel, const uint8_t* packets, size_t count);
    static bool isListening(unsigned channel);
    static bool receiverIdle(unsigned channel);
    // Packets the listening receiver holds and can hold; false when none listens.
    static bool receiverBacklog(unsigned channel, size_t* queued, size_t* capacity);
};

} // namespace Tapelink
