#include "platform/tapelink/SimulatedCamcorder.h"

#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/SimulatedIsochBus.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace Tapelink {
namespace {

struct IsochBusState {
    std::mutex mutex;
    std::array<MPEG2Receiver*, SimulatedIsochBus::kChannels> listeners{};
};

IsochBusState& isochBus()
{
    static IsochBusState state;
    return state;
}

constexpr size_t kCamcorderPacketSize = MPEG2Receiver::kPacketSize;

// The 27 MHz program clock reference of a packet, or -1.
int64_t camcorderPacketPcr(const uint8_t* p)
{
    if (p[0] != 0x47 || (p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
        return -1;
    int64_t base = (static_cast<int64_t>(p[6]) << 25) | (static_cast<int64_t>(p[7]) << 17) |
                   (static_cast<int64_t>(p[8]) << 9) | (static_cast<int64_t>(p[9]) << 1) | (p[10] >> 7);
    int64_t extension = (static_cast<int64_t>(p[10] & 1) << 8) | p[11];
    return base * 300 + extension;
}

} // namespace

bool SimulatedIsochBus::attach(unsigned channel, MPEG2Receiver* receiver)
{
    if (channel >= kChannels)
        return false;
    std::lock_guard lock(isochBus().mutex);
    if (isochBus().listeners[channel] != nullptr)
        return false;
    isochBus().listeners[channel] = receiver;
    return true;
}

void SimulatedIsochBus::detach(unsigned channel, MPEG2Receiver* receiver)
{
    if (channel >= kChannels)
        return;
    std::lock_guard lock(isochBus().mutex);
    if (isochBus().listeners[channel] == receiver)
        isochBus().listeners[channel] = nullptr;
}

size_t SimulatedIsochBus::transmit(unsigned channel, const uint8_t* packets, size_t count)
{
    if (channel >= kChannels || packets == nullptr)
        return 0;
    std::lock_guard lock(isochBus().mutex);
    MPEG2Receiver* receiver = isochBus().listeners[channel];
    if (receiver == nullptr)
        return 0;
    receiver->enqueuePackets(packets, count);
    return count;
}

bool SimulatedIsochBus::isListening(unsigned channel)
{
    if (channel >= kChannels)
        return false;
    std::lock_guard lock(isochBus().mutex);
    return isochBus().listeners[channel] != nullptr;
}

bool SimulatedIsochBus::receiverIdle(unsigned channel)
{
    if (channel >= kChannels)
        return false;
    std::lock_guard lock(isochBus().mutex);
    MPEG2Receiver* receiver = isochBus().listeners[channel];
    return receiver != nullptr && receiver->isIdle();
}

bool SimulatedIsochBus::receiverBacklog(unsigned channel, size_t* queued, size_t* capacity)
{
    if (channel >= kChannels)
        return false;
    std::lock_guard lock(isochBus().mutex);
    MPEG2Receiver* receiver = isochBus().listeners[channel];
    if (receiver == nullptr)
        return false;
    receiver->backlog(queued, capacity);
    return true;
}

SimulatedCamcorder::SimulatedCamcorder(unsigned channel) : channel_(channel) {}

SimulatedCamcorder::~SimulatedCamcorder() { stop(); }

bool SimulatedCamcorder::playFile(const std::string& path, double speed)
{
    if (player_.joinable())
        return false;
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr)
        return false;
    std::fclose(probe);
    stopRequested_ = false;
    player_ = std::thread(&SimulatedCamcorder::playThread, this, path, speed);
    return true;
}

void SimulatedCamcorder::waitUntilPlayed()
{
    if (player_.joinable())
        player_.join();
}

void SimulatedCamcorder::stop()
{
    stopRequested_ = true;
    waitUntilPlayed();
}

size_t SimulatedCamcorder::transmit(const uint8_t* packets, size_t count)
{
    size_t taken = SimulatedIsochBus::transmit(channel_, packets, count);
    packetsSent_ += count;
    return taken;
}

bool SimulatedCamcorder::waitUntilReceived(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (SimulatedIsochBus::receiverIdle(channel_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool SimulatedCamcorder::isListening(unsigned channel) { return SimulatedIsochBus::isListening(channel); }

void SimulatedCamcorder::playThread(std::string path, double speed)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> tape(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!tape)
        return;
    // Packets go out in bursts between clock references, each burst at the
    // time its first reference names (relative to the first one seen).
    constexpr size_t kReadPackets = 64;
    std::vector<uint8_t> buffer(kReadPackets * kCamcorderPacketSize);
    int64_t firstPcr = -1;
    int pcrPid = -1;
    auto started = std::chrono::steady_clock::now();
    while (!stopRequested_) {
        size_t got = std::fread(buffer.data(), kCamcorderPacketSize, kReadPackets, tape.get());
        if (got == 0)
            break;
        size_t sentFrom = 0;
        for (size_t i = 0; i < got && speed > 0; ++i) {
            const uint8_t* p = buffer.data() + i * kCamcorderPacketSize;
            int pid = ((p[1] & 0x1F) << 8) | p[2];
            int64_t pcr = camcorderPacketPcr(p);
            if (pcr < 0 || (pcrPid >= 0 && pid != pcrPid))
                continue;
            if (firstPcr < 0 || pcr < firstPcr) {
                // First reference, or the clock wrapped or jumped back: restart the timing.
                firstPcr = pcr;
                pcrPid = pid;
                started = std::chrono::steady_clock::now();
                continue;
            }
            transmit(buffer.data() + sentFrom * kCamcorderPacketSize, i - sentFrom);
            sentFrom = i;
            auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>((pcr - firstPcr) / 27.0e6 / speed));
            while (!stopRequested_ && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        }
        if (stopRequested_)
            break;
        transmit(buffer.data() + sentFrom * kCamcorderPacketSize, got - sentFrom);
        if (speed <= 0) {
            // As fast as the bus takes it: let the receiver drain whenever
            // its buffer is half full, so that the simulation itself makes no
            // overruns.
            size_t queued = 0, capacity = 0;
            while (!stopRequested_ && SimulatedIsochBus::receiverBacklog(channel_, &queued, &capacity) &&
                   queued * 2 > capacity)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

} // namespace Tapelink
