#include "platform/tapelink/SimulatedCamcorder.h"

#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/SimulatedIsochBus.h"

#include "platform/tapelink/MpegCrc32Table.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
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

// The 27 MHz program clock reference of a packet, or -1 (also for a packet
// flagged in error or with an adaptation field longer than the packet: the
// tape's damage does not change the camcorder's pace).
int64_t camcorderPacketPcr(const uint8_t* p)
{
    if (p[0] != 0x47 || (p[1] & 0x80) != 0 || (p[3] & 0x20) == 0 || p[4] < 7 || p[4] > 183 || (p[5] & 0x10) == 0)
        return -1;
    int64_t base = (static_cast<int64_t>(p[6]) << 25) | (static_cast<int64_t>(p[7]) << 17) |
                   (static_cast<int64_t>(p[8]) << 9) | (static_cast<int64_t>(p[9]) << 1) | (p[10] >> 7);
    int64_t extension = (static_cast<int64_t>(p[10] & 1) << 8) | p[11];
    return base * 300 + extension;
}

int camcorderPacketPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// Whether a packet's adaptation field says its clock is discontinuous.
bool camcorderDiscontinuity(const uint8_t* p) { return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x80) != 0; }

// The first section of a packet that starts one, whole and with a good CRC
// (the tables the camcorder reads fit one packet); null otherwise.
const uint8_t* camcorderSection(const uint8_t* p, size_t* length)
{
    if ((p[1] & 0x40) == 0 || (p[3] & 0x10) == 0)
        return nullptr;
    size_t at = 4;
    if (p[3] & 0x20)
        at += 1 + static_cast<size_t>(p[4]);
    if (at >= kCamcorderPacketSize)
        return nullptr;
    at += 1 + static_cast<size_t>(p[at]); // pointer field
    if (at + 3 > kCamcorderPacketSize)
        return nullptr;
    const uint8_t* section = p + at;
    *length = 3 + ((static_cast<size_t>(section[1] & 0x0F) << 8) | section[2]);
    if (*length < 12 || at + *length > kCamcorderPacketSize || MpegCrc32(section, *length) != 0)
        return nullptr;
    return section;
}

// Where a transport stream's packets start in bytes: the first offset at
// which the sync byte recurs every packet for as far as the bytes go (up to
// three packets); -1 when there is none.
long camcorderSyncOffset(const uint8_t* bytes, size_t size)
{
    for (size_t at = 0; at + kCamcorderPacketSize <= size; ++at) {
        bool synced = true;
        for (size_t k = 0; k < 3 && at + k * kCamcorderPacketSize < size; ++k)
            synced = synced && bytes[at + k * kCamcorderPacketSize] == 0x47;
        if (synced)
            return static_cast<long>(at);
    }
    return -1;
}

// A tape read one packet at a time. Bytes that break the packet rhythm (a
// junk byte at the start, a damaged stretch) are skipped until the sync
// byte recurs, as a deck's reader finds its packets again.
class TapeReader {
public:
    explicit TapeReader(std::FILE* tape) : tape_(tape), buffer_(kBufferBytes) {}

    // The next whole packet, or null at the end of the tape.
    const uint8_t* next()
    {
        for (;;) {
            fill();
            if (end_ - pos_ < kCamcorderPacketSize)
                return nullptr;
            if (buffer_[pos_] == 0x47) {
                pos_ += kCamcorderPacketSize;
                return buffer_.data() + pos_ - kCamcorderPacketSize;
            }
            const long offset = camcorderSyncOffset(buffer_.data() + pos_ + 1, end_ - pos_ - 1);
            pos_ = offset < 0 ? end_ - kCamcorderPacketSize + 1 : pos_ + 1 + static_cast<size_t>(offset);
        }
    }

private:
    static constexpr size_t kBufferBytes = 64 * kCamcorderPacketSize;

    // Keeps at least three packets ahead of the read position while the
    // tape has them.
    void fill()
    {
        if (end_ - pos_ >= 3 * kCamcorderPacketSize || eof_)
            return;
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, tape_);
        end_ += got;
        eof_ = got == 0;
    }

    std::FILE* tape_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

// Which packets carry the clock the camcorder paces by: the clock PID that
// the current program map names (the first program's), following the
// tables as a recording with other PIDs begins; before any map, the first
// PID seen with a clock reference.
class ClockFollower {
public:
    void readTables(const uint8_t* p)
    {
        const int pid = camcorderPacketPid(p);
        if (pid != 0 && pid != pmtPid_)
            return;
        size_t length = 0;
        const uint8_t* section = camcorderSection(p, &length);
        if (section == nullptr)
            return;
        if (pid == 0 && section[0] == 0x00) {
            for (size_t at = 8; at + 4 <= length - 4; at += 4) {
                if (((section[at] << 8) | section[at + 1]) != 0) {
                    pmtPid_ = ((section[at + 2] & 0x1F) << 8) | section[at + 3];
                    break;
                }
            }
        } else if (pid == pmtPid_ && section[0] == 0x02) {
            pcrPid_ = ((section[8] & 0x1F) << 8) | section[9];
        }
    }

    // Whether the packet's clock reference is the one to pace by.
    bool isClock(const uint8_t* p)
    {
        const int pid = camcorderPacketPid(p);
        if (pcrPid_ < 0 && firstPid_ < 0)
            firstPid_ = pid;
        return pid == (pcrPid_ >= 0 ? pcrPid_ : firstPid_);
    }

private:
    int pmtPid_ = -1;
    int pcrPid_ = -1;
    int firstPid_ = -1;
};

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

void SimulatedIsochBus::runAsWire()
{
    sched_param parameter{};
    parameter.sched_priority = kWirePriority;
    // Refused without the right to it: the thread goes on as it was.
    (void)pthread_setschedparam(pthread_self(), SCHED_RR, &parameter);
}

SimulatedCamcorder::SimulatedCamcorder(unsigned channel) : channel_(channel) {}

SimulatedCamcorder::~SimulatedCamcorder() { stop(); }

bool SimulatedCamcorder::playFile(const std::string& path, double speed, uint64_t startByte)
{
    if (player_.joinable() || !std::isfinite(speed) || speed < 0)
        return false;
    // The tape is a regular file that holds a transport stream: its sync
    // byte recurs every packet somewhere in its first bytes.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> probe(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!probe)
        return false;
    std::vector<uint8_t> head(64 * kCamcorderPacketSize);
    head.resize(std::fread(head.data(), 1, head.size(), probe.get()));
    if (camcorderSyncOffset(head.data(), head.size()) < 0)
        return false;
    stopRequested_ = false;
    playedToEnd_ = false;
    tapeBytesRead_ = startByte;
    player_ = std::thread(&SimulatedCamcorder::playThread, this, path, speed, startByte);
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

void SimulatedCamcorder::setPaused(bool paused) { paused_ = paused; }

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

void SimulatedCamcorder::playThread(std::string path, double speed, uint64_t startByte)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> tape(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!tape)
        return;
    // At tape speed the camcorder is the wire: decoding that falls behind
    // must not slow the tape down (as fast as the bus takes it, it is a
    // test's feeder and keeps its place).
    if (speed > 0)
        SimulatedIsochBus::runAsWire();
    if (startByte > 0 && std::fseek(tape.get(), static_cast<long>(startByte), SEEK_SET) != 0) {
        playedToEnd_ = true;
        return;
    }
    // Packets go out in bursts between clock references, each reference at
    // the time it names, counted from the reference the timing last started
    // at. The timing starts again on a new clock PID, a discontinuity flag,
    // a clock that goes back (a wrap or an earlier recording) or one that
    // jumps more than a second ahead (a new recording, flagged or not): a
    // tape plays on at its own pace across recordings, never falls silent
    // for the length of a jump.
    constexpr size_t kBurstPackets = 64;
    constexpr int64_t kLargestStep = 27000000; // one second of the 27 MHz clock
    TapeReader reader(tape.get());
    ClockFollower clock;
    std::vector<uint8_t> burst;
    burst.reserve(kBurstPackets * kCamcorderPacketSize);
    auto sendBurst = [&] {
        transmit(burst.data(), burst.size() / kCamcorderPacketSize);
        burst.clear();
    };
    int64_t basePcr = -1;
    int64_t lastPcr = -1;
    int basePid = -1;
    auto started = std::chrono::steady_clock::now();
    bool atEnd = false;
    while (!stopRequested_) {
        if (paused_) {
            // Held: what was read goes out, then nothing until the pause
            // ends; the pace starts again from the next clock reference.
            sendBurst();
            while (paused_ && !stopRequested_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            basePcr = -1;
            continue;
        }
        const uint8_t* p = reader.next();
        if (p == nullptr) {
            atEnd = true;
            break;
        }
        tapeBytesRead_ += kCamcorderPacketSize;
        clock.readTables(p);
        const int64_t pcr = camcorderPacketPcr(p);
        if (pcr >= 0 && speed > 0 && clock.isClock(p)) {
            sendBurst();
            const int pid = camcorderPacketPid(p);
            if (basePcr < 0 || pid != basePid || camcorderDiscontinuity(p) || pcr < lastPcr ||
                pcr - lastPcr > kLargestStep) {
                basePcr = pcr;
                basePid = pid;
                started = std::chrono::steady_clock::now();
            } else {
                auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>((pcr - basePcr) / 27.0e6 / speed));
                while (!stopRequested_ && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_until(
                        std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
            }
            lastPcr = pcr;
        }
        burst.insert(burst.end(), p, p + kCamcorderPacketSize);
        if (burst.size() < kBurstPackets * kCamcorderPacketSize)
            continue;
        sendBurst();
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
    if (!stopRequested_)
        sendBurst();
    playedToEnd_ = atEnd;
}

} // namespace Tapelink
