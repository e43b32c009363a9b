#pragma once
// Tapelink's IEEE 1394 MPEG-2 transport-stream receiver. It listens on one
// isochronous channel and hands complete 188-byte packets to its owner's
// receive callback, in arrays of pointers, on a thread of its own; status
// messages go to the message callback. Here the bus is the simulated one of
// SimulatedCamcorder.h: a camcorder on the same channel is what it receives.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Tapelink {

class StringLogger;

using IOReturn = int;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnBadArgument = -536870206;  // 0xE00002C2
inline constexpr IOReturn kIOReturnNoResources = -536870211;  // 0xE00002BD
inline constexpr IOReturn kIOReturnNotPermitted = -536870174; // 0xE00002E2

enum IOFWSpeed { kFWSpeed100MBit = 0, kFWSpeed200MBit = 1, kFWSpeed400MBit = 2 };

// Messages of the message callback.
enum {
    kMpeg2ReceiverReceivedBadPacket = 0,
    kMpeg2ReceiverDCLOverrun = 1,
    kMpeg2ReceiverAllocateIsochPort = 2, // param1 channel, param2 speed
    kMpeg2ReceiverReleaseIsochPort = 3,
};

using MPEG2ReceiveCallback = IOReturn (*)(unsigned long numPackets, uint8_t** packets, void* refCon);
using MPEG2ReceiverMessageProc = void (*)(unsigned long message, unsigned long param1, unsigned long param2,
                                          void* refCon);

class MPEG2Receiver {
public:
    static constexpr unsigned kPacketSize = 188;
    // Most packets handed to one receive callback.
    static constexpr unsigned kMaxPacketsPerCallback = 256;

    // 0 stopped, 1 receiving.
    int transportState = 0;

    IOReturn setReceiveIsochChannel(unsigned channel);
    IOReturn setReceiveIsochSpeed(IOFWSpeed speed);
    // kIOReturnNotPermitted while receiving, and from the receiver's own
    // callbacks after they stopped it (start again from another thread).
    IOReturn startReceive();
    // After it returns no callback comes any more. From the receiver's own
    // receive or message callback it stops without waiting for its thread
    // (which is the caller): no further callback comes once that callback
    // returns, and the thread ends then.
    IOReturn stopReceive();

    // Joins the receiving thread; a receiver must not be deleted from its
    // own callbacks (DestroyMPEG2Receiver refuses that).
    ~MPEG2Receiver();

private:
    friend IOReturn CreateMPEG2Receiver(MPEG2Receiver**, MPEG2ReceiveCallback, void*, MPEG2ReceiverMessageProc,
                                        void*, StringLogger*, void*, unsigned, unsigned, bool);
    friend class SimulatedIsochBus;
    friend IOReturn DestroyMPEG2Receiver(MPEG2Receiver*);

    MPEG2Receiver(MPEG2ReceiveCallback receive, void* receiveRefCon, MPEG2ReceiverMessageProc message,
                  void* messageRefCon, StringLogger* logger, size_t ringPackets);

    // Called by the bus on the talker's thread; never waits for the owner.
    void enqueuePackets(const uint8_t* packets, size_t count);
    bool isIdle();
    void backlog(size_t* queued, size_t* capacity);
    void receiveThread();
    bool onReceiveThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Waits for a receiving thread that has been told to stop.
    void joinStoppedThread();

    MPEG2ReceiveCallback receiveCallback_;
    void* receiveRefCon_;
    MPEG2ReceiverMessageProc messageProc_;
    void* messageRefCon_;
    StringLogger* logger_;
    unsigned channel_ = 63;
    IOFWSpeed speed_ = kFWSpeed100MBit;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint8_t> ring_;
    size_t ringPackets_;
    size_t head_ = 0;
    size_t count_ = 0;
    unsigned pendingOverruns_ = 0;
    std::atomic<bool> stopping_{false};
    bool inCallback_ = false;
    std::thread thread_;
    std::vector<uint8_t> delivery_;
    std::vector<uint8_t*> deliveryPointers_;
};

// Creates a receiver. `device` null means the default 1394 interface;
// `cyclesPerSegment` × `numSegments` is the receive buffer, in packets, at
// most kMaxReceiveBufferPackets: kIOReturnBadArgument for a zero size or
// one whose product overflows, kIOReturnNoResources for a buffer beyond
// that or one that cannot be had.
inline constexpr unsigned long kMaxReceiveBufferPackets = 1ul << 22; // 752 MiB, minutes of HDV
IOReturn CreateMPEG2Receiver(MPEG2Receiver** receiver, MPEG2ReceiveCallback receive, void* receiveRefCon,
                             MPEG2ReceiverMessageProc message, void* messageRefCon, StringLogger* logger,
                             void* device, unsigned cyclesPerSegment, unsigned numSegments,
                             bool doIRMAllocations);
// Stops and deletes the receiver; kIOReturnNotPermitted (and nothing
// done) when called from the receiver's own callbacks.
IOReturn DestroyMPEG2Receiver(MPEG2Receiver* receiver);

} // namespace Tapelink
