/*
 * Buffers transport packets between a bus thread that must not wait and a client callback that may
 * be slow. The bus copies packets into a ring through enqueuePackets(), and receiveThread() moves
 * them in batches to a separate delivery buffer and calls the client with the mutex released. The
 * mutex guards the ring's position, its fill count and the pending overrun count. Channel and
 * speed are set while stopped, then startReceive() attaches to the bus and starts the thread;
 * stopReceive() detaches first and then ends the thread.
 */
#include "platform/tapelink/MPEG2Receiver.h"

#include "platform/tapelink/SimulatedIsochBus.h"
#include "platform/tapelink/StringLogger.h"

#include <cstring>
#include <new>

namespace Tapelink {

// All buffers get their full size here, so neither receiving nor delivering allocates packet
// memory later. A failed allocation throws, which CreateMPEG2Receiver turns into an error code.
MPEG2Receiver::MPEG2Receiver(MPEG2ReceiveCallback receive, void* receiveRefCon, MPEG2ReceiverMessageProc message,
                             void* messageRefCon, StringLogger* logger, size_t ringPackets)
    : receiveCallback_(receive), receiveRefCon_(receiveRefCon), messageProc_(message),
      messageRefCon_(messageRefCon), logger_(logger), ring_(ringPackets * kPacketSize), ringPackets_(ringPackets),
      delivery_(static_cast<size_t>(kMaxPacketsPerCallback) * kPacketSize),
      deliveryPointers_(kMaxPacketsPerCallback)
{
}

MPEG2Receiver::~MPEG2Receiver()
{
    // When already stopped this returns early without joining, yet a thread that stopped itself
    // from a callback may still be joinable. The second call catches that case; destroying a
    // joinable std::thread would end the process.
    stopReceive();
    joinStoppedThread();
}

void MPEG2Receiver::joinStoppedThread()
{
    if (thread_.joinable() && !onReceiveThread())
        thread_.join();
}

IOReturn MPEG2Receiver::setReceiveIsochChannel(unsigned channel)
{
    if (channel >= SimulatedIsochBus::kChannels)
        return kIOReturnBadArgument;
    // The channel must stay the same while receiving, because stopReceive() detaches from the
    // value stored here.
    if (transportState == 1)
        return kIOReturnNotPermitted;
    channel_ = channel;
    return kIOReturnSuccess;
}

IOReturn MPEG2Receiver::setReceiveIsochSpeed(IOFWSpeed speed)
{
    if (transportState == 1)
        return kIOReturnNotPermitted;
    speed_ = speed;
    return kIOReturnSuccess;
}

IOReturn MPEG2Receiver::startReceive()
{
    if (transportState == 1)
        return kIOReturnNotPermitted;
    // A thread that stopped itself from a callback is still running it.
    if (thread_.joinable() && onReceiveThread())
        return kIOReturnNotPermitted;
    // Reaps a thread that an earlier stop from a callback left unjoined, before thread_ is
    // assigned again.
    joinStoppedThread();
    {
        std::lock_guard lock(mutex_);
        head_ = count_ = 0;
        pendingOverruns_ = 0;
        stopping_ = false;
    }
    // Packets may arrive before the thread runs. They wait in the ring, and the thread's wait
    // condition sees them at once.
    if (!SimulatedIsochBus::attach(channel_, this)) {
        if (logger_ != nullptr)
            logger_->log("MPEG2Receiver: isochronous channel %u is in use\n", channel_);
        return kIOReturnNoResources;
    }
    try {
        thread_ = std::thread(&MPEG2Receiver::receiveThread, this);
    } catch (...) {
        // Undoes the attach, so the bus keeps no receiver that has no thread to empty its ring.
        SimulatedIsochBus::detach(channel_, this);
        return kIOReturnNoResources;
    }
    transportState = 1;
    if (messageProc_ != nullptr)
        messageProc_(kMpeg2ReceiverAllocateIsochPort, channel_, speed_, messageRefCon_);
    return kIOReturnSuccess;
}

IOReturn MPEG2Receiver::stopReceive()
{
    if (transportState != 1)
        return kIOReturnNotPermitted;
    // Once detached, no talker reaches the ring any more.
    SimulatedIsochBus::detach(channel_, this);
    {
        // The flag is atomic, but it is set under the mutex so that the thread cannot miss the
        // wake-up between testing its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // From the receiver's own callback the thread cannot wait for itself:
    // it ends once the callback returns, and is joined later.
    joinStoppedThread();
    transportState = 0;
    if (messageProc_ != nullptr)
        messageProc_(kMpeg2ReceiverReleaseIsochPort, channel_, speed_, messageRefCon_);
    return kIOReturnSuccess;
}

void MPEG2Receiver::enqueuePackets(const uint8_t* packets, size_t count)
{
    bool overrun = false;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < count; ++i) {
            // A full ring drops the rest of the batch and keeps what is queued. With 4 slots, 3
            // filled and 3 packets arriving, one is stored, two are lost, and one overrun is
            // counted for the call.
            if (count_ == ringPackets_) {
                overrun = true;
                break;
            }
            // The write position follows from head and fill: with 8 slots, head 6 and 3 queued,
            // the next slot is 9 % 8 = 1.
            size_t slot = (head_ + count_) % ringPackets_;
            std::memcpy(ring_.data() + slot * kPacketSize, packets + i * kPacketSize, kPacketSize);
            ++count_;
        }
        if (overrun)
            ++pendingOverruns_;
    }
    wake_.notify_one();
}

bool MPEG2Receiver::isIdle()
{
    std::lock_guard lock(mutex_);
    // Packets leave the ring before they are delivered, so an empty ring alone does not mean the
    // client has finished with them.
    return count_ == 0 && !inCallback_ && pendingOverruns_ == 0;
}

void MPEG2Receiver::backlog(size_t* queued, size_t* capacity)
{
    std::lock_guard lock(mutex_);
    *queued = count_;
    *capacity = ringPackets_;
}

void MPEG2Receiver::receiveThread()
{
    // The receive buffer is emptied as the adapter's would be, whatever the
    // decoder's threads keep busy.
    SimulatedIsochBus::runAsWire();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || count_ > 0 || pendingOverruns_ > 0; });
        if (stopping_)
            break;
        // Takes over the whole count; overruns that happen during the callbacks are reported in
        // the next round.
        unsigned overruns = pendingOverruns_;
        pendingOverruns_ = 0;
        size_t n = 0;
        size_t bad = 0;
        while (count_ > 0 && n < kMaxPacketsPerCallback) {
            const uint8_t* packet = ring_.data() + head_ * kPacketSize;
            // 0x47 is the transport stream sync byte. Packets without it are counted and skipped,
            // so the delivered array has no gaps.
            if (packet[0] == 0x47) {
                // Copied out because the bus may reuse the ring slot as soon as the lock is
                // released. The pointers given to the client hold until the next batch overwrites
                // this buffer.
                std::memcpy(delivery_.data() + n * kPacketSize, packet, kPacketSize);
                deliveryPointers_[n] = delivery_.data() + n * kPacketSize;
                ++n;
            } else {
                ++bad;
            }
            head_ = (head_ + 1) % ringPackets_;
            --count_;
        }
        // Set before unlocking, so isIdle() never sees an emptied ring without the callback mark.
        inCallback_ = true;
        lock.unlock();
        // A callback may stop the receiver: nothing more is delivered then.
        for (unsigned i = 0; i < overruns && messageProc_ != nullptr && !stopping_; ++i)
            messageProc_(kMpeg2ReceiverDCLOverrun, 0, 0, messageRefCon_);
        for (size_t i = 0; i < bad && messageProc_ != nullptr && !stopping_; ++i)
            messageProc_(kMpeg2ReceiverReceivedBadPacket, 0, 0, messageRefCon_);
        if (n > 0 && receiveCallback_ != nullptr && !stopping_)
            receiveCallback_(n, deliveryPointers_.data(), receiveRefCon_);
        lock.lock();
        inCallback_ = false;
    }
}

IOReturn CreateMPEG2Receiver(MPEG2Receiver** receiver, MPEG2ReceiveCallback receive, void* receiveRefCon,
                             MPEG2ReceiverMessageProc message, void* messageRefCon, StringLogger* logger,
                             void* device, unsigned cyclesPerSegment, unsigned numSegments, bool doIRMAllocations)
{
    if (receiver == nullptr)
        return kIOReturnBadArgument;
    *receiver = nullptr;
    if (receive == nullptr || cyclesPerSegment == 0 || numSegments == 0)
        return kIOReturnBadArgument;
    // The product is checked for overflow before the limit, since a wrapped value could pass as a
    // small one. 100 cycles by 20 segments gives a ring of 2000 packets.
    unsigned long packets = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long>(cyclesPerSegment), numSegments, &packets))
        return kIOReturnBadArgument;
    if (packets > kMaxReceiveBufferPackets)
        return kIOReturnNoResources;
    try {
        *receiver = new MPEG2Receiver(receive, receiveRefCon, message, messageRefCon, logger, packets);
    } catch (const std::bad_alloc&) {
        return kIOReturnNoResources;
    }
    return kIOReturnSuccess;
}

IOReturn DestroyMPEG2Receiver(MPEG2Receiver* receiver)
{
    // Deleting here would have the thread destroy its own std::thread object while still joinable.
    // Another thread must do it.
    if (receiver != nullptr && receiver->thread_.joinable() && receiver->onReceiveThread())
        return kIOReturnNotPermitted;
    delete receiver;
    return kIOReturnSuccess;
}

} // namespace Tapelink
