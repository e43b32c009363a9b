#pragma once
// Tapelink's MPEG-2 transmit stream: a transport stream from this machine
// into a device's input plug (an HDV camcorder recording). The stream runs
// on a thread of its own and asks its owner for one 188-byte packet at a
// time through the pull callback; the packets go to the device in
// isochronous cycles of 125 µs, at most a few per cycle, paced by the
// stream's own clock references, so the device takes them at the stream's
// rate. An answer of no packet leaves the rest of that cycle empty.
//
// Messages to the owner: an overrun (the packets came later than the
// transmit program could wait for), and a device that no longer takes
// packets (its input full or stalled, or the device gone), after which the
// stream pulls nothing more.

#include "platform/tapelink/MPEG2Receiver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Tapelink {

class StringLogger;

// 0 with *packet pointing at 188 valid bytes (valid until the next pull),
// -1 for no packet this time. *discontinuity says the stream's clock starts
// anew at this packet.
using MPEG2TransmitterPullProc = IOReturn (*)(uint8_t** packet, bool* discontinuity, void* refCon);
using MPEG2TransmitterMessageProc = void (*)(uint32_t message, uint32_t param1, uint32_t param2, void* refCon);

// The messages.
inline constexpr uint32_t kMpeg2XmitMsgOverrun = 0;
// The device refused packets for as long as the transmit program holds:
// param1 is the packets sent until then.
inline constexpr uint32_t kMpeg2XmitMsgDeviceStalled = 1;

class MPEG2Transmitter {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr auto kCycle = std::chrono::microseconds(125);

    // The tuning values: the microseconds the thread fills at a time, the
    // most packets in one cycle, the segments filled ahead of the wire, and
    // the cycles of the transmit program (falling behind the wire by more
    // than that is an overrun; a device refusing packets for that many
    // cycles is stalled).
    MPEG2Transmitter(MPEG2TransmitterPullProc pullProc, void* pullRefCon, MPEG2TransmitterMessageProc messageProc,
                     void* messageRefCon, StringLogger* logger, uint32_t segmentMicroseconds,
                     uint32_t packetsPerCycle, uint32_t segmentsAhead, uint32_t programCycles);
    ~MPEG2Transmitter();
    MPEG2Transmitter(const MPEG2Transmitter&) = delete;
    MPEG2Transmitter& operator=(const MPEG2Transmitter&) = delete;

    // What the device does with one packet: false when it takes none now
    // (the packet is offered again in the next cycle).
    using Sink = std::function<bool(const uint8_t* packet)>;

    // Called by the device's backend: starts the thread. `speed` 1.0 paces
    // at the stream's rate, higher values faster, 0 as fast as the device
    // takes the packets. kIOReturnNotPermitted while running.
    IOReturn start(Sink sink, double speed);
    // Joins the thread; the callbacks are not called after it returns.
    void stop();
    bool isRunning() const { return running_.load(); }

    uint64_t packetsSent() const { return sent_.load(); }
    uint64_t pulls() const { return pulls_.load(); }
    uint64_t overruns() const { return overruns_.load(); }
    bool deviceStalled() const { return stalled_.load(); }

private:
    void run(double speed);
    void message(uint32_t code, uint32_t param1);

    MPEG2TransmitterPullProc pullProc_;
    void* pullRefCon_;
    MPEG2TransmitterMessageProc messageProc_;
    void* messageRefCon_;
    StringLogger* logger_;
    uint32_t segmentCycles_;
    uint32_t packetsPerCycle_;
    uint32_t segmentsAhead_;
    uint32_t programCycles_;
    Sink sink_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> pulls_{0};
    std::atomic<uint64_t> overruns_{0};
    std::atomic<bool> stalled_{false};
};

} // namespace Tapelink
