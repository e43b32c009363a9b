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

    // On a real adapter the wire and the receive buffers are filled by the
    // hardware, which no busy thread of the program holds up. The threads
    // that stand in for them (a camcorder sending at tape speed, a receiver
    // handing packets on) call this: they run round-robin above the
    // decoder's threads (priority 50) where the host allows it, and as they
    // were where it does not (the decoder's threads are then refused too).
    static constexpr int kWirePriority = 60;
    static void runAsWire();
};

} // namespace Tapelink
