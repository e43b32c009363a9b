/*
 * Pulls transport packets one at a time from a client callback and pushes them to a device sink in
 * 125 µs cycles. run() holds each packet until the cycle its clock reference maps to, and offers
 * it again when the sink refuses. After each segment it sleeps so that it stays a set distance
 * ahead of real time. Lagging too far moves the time origin and reports an overrun, while a long
 * run of refusals marks the stream stalled. start() and stop() bracket one run, and a stalled
 * stream also needs stop() before it can start again.
 */
#include "platform/tapelink/MPEG2Transmitter.h"

#include "platform/tapelink/StringLogger.h"

#include <algorithm>
#include <cstring>

namespace Tapelink {
namespace {

// A forward jump beyond this is treated as a new clock, not as a wait.
constexpr int64_t kLargestClockStep = 27000000; // one second of the 27 MHz clock
constexpr double kCyclesPerSecond = 8000.0;

// The 27 MHz program clock reference of a packet, or -1.
int64_t XmitPacketPcr(const uint8_t* p)
{
    // A reference needs the sync byte, an adaptation field, room for one flag byte plus six
    // reference bytes, and the flag that says it is present.
    if (p[0] != 0x47 || (p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
        return -1;
    // A 33-bit base at 90 kHz and a 9-bit extension at 27 MHz. A base of 90000 with extension 0
    // gives 27,000,000, one second.
    const int64_t base = (static_cast<int64_t>(p[6]) << 25) | (static_cast<int64_t>(p[7]) << 17) |
                         (static_cast<int64_t>(p[8]) << 9) | (static_cast<int64_t>(p[9]) << 1) | (p[10] >> 7);
    const int64_t extension = (static_cast<int64_t>(p[10] & 1) << 8) | p[11];
    return base * 300 + extension;
}

int XmitPacketPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// The length test matters because a zero-length adaptation field has no flag byte, and p[5] would
// then be payload.
bool XmitClockDiscontinuity(const uint8_t* p) { return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x80) != 0; }

} // namespace

// Times become whole cycles of 125 µs: 20000 µs gives 160. The minimum of 1 keeps run() from
// looping over empty segments or counting a stall with no refusals.
MPEG2Transmitter::MPEG2Transmitter(MPEG2TransmitterPullProc pullProc, void* pullRefCon,
                                   MPEG2TransmitterMessageProc messageProc, void* messageRefCon, StringLogger* logger,
                                   uint32_t segmentMicroseconds, uint32_t packetsPerCycle, uint32_t segmentsAhead,
                                   uint32_t programCycles)
    : pullProc_(pullProc), pullRefCon_(pullRefCon), messageProc_(messageProc), messageRefCon_(messageRefCon),
      logger_(logger),
      segmentCycles_(std::max<uint32_t>(1, segmentMicroseconds / static_cast<uint32_t>(kCycle.count()))),
      packetsPerCycle_(std::max<uint32_t>(1, packetsPerCycle)), segmentsAhead_(segmentsAhead),
      programCycles_(std::max<uint32_t>(1, programCycles))
{
}

MPEG2Transmitter::~MPEG2Transmitter() { stop(); }

IOReturn MPEG2Transmitter::start(Sink sink, double speed)
{
    // The thread stays joinable after a stall, so this refuses a restart until stop() has joined
    // it.
    if (running_.load() || thread_.joinable())
        return kIOReturnNotPermitted;
    if (pullProc_ == nullptr || !sink)
        return kIOReturnBadArgument;
    sink_ = std::move(sink);
    stopRequested_ = false;
    stalled_ = false;
    running_ = true;
    thread_ = std::thread(&MPEG2Transmitter::run, this, std::max(speed, 0.0));
    return kIOReturnSuccess;
}

void MPEG2Transmitter::stop()
{
    // Must be called from a thread other than the stream's own, because join() waits for run() to
    // return.
    stopRequested_ = true;
    if (thread_.joinable())
        thread_.join();
    running_ = false;
}

void MPEG2Transmitter::message(uint32_t code, uint32_t param1)
{
    if (logger_ != nullptr)
        logger_->log("MPEG-2 transmitter: message %u (%u)\n", code, param1);
    if (messageProc_ != nullptr)
        messageProc_(code, param1, 0, messageRefCon_);
}

void MPEG2Transmitter::run(double speed)
{
    using Clock = std::chrono::steady_clock;
    if (logger_ != nullptr)
        logger_->log("MPEG-2 transmitter: started\n");
    // Speed shortens the cycle instead of changing the schedule: at 2.0 one cycle lasts 62.5 µs.
    // Speed 0 uses 1.0 here only to avoid dividing by zero.
    const auto cycleLength = std::chrono::duration<double>(1.0 / kCyclesPerSecond / (speed > 0 ? speed : 1.0));
    auto origin = Clock::now();
    uint64_t cycle = 0;
    uint8_t packet[kPacketSize];
    // True while `packet` was pulled but not yet accepted. It outlives the cycle, so a waiting or
    // refused packet is not lost and no new one is pulled over it.
    bool holding = false;
    double dueCycle = -1;
    int64_t basePcr = -1, lastPcr = -1;
    double baseCycle = 0;
    int basePid = -1;
    uint32_t refusedCycles = 0;
    while (!stopRequested_.load() && !stalled_.load()) {
        for (uint32_t inSegment = 0; inSegment < segmentCycles_ && !stalled_.load(); ++inSegment, ++cycle) {
            bool refused = false;
            for (uint32_t k = 0; k < packetsPerCycle_; ++k) {
                if (!holding) {
                    uint8_t* offered = nullptr;
                    bool discontinuity = false;
                    ++pulls_;
                    if (pullProc_(&offered, &discontinuity, pullRefCon_) != 0 || offered == nullptr)
                        break; // the rest of this cycle goes empty
                    std::memcpy(packet, offered, kPacketSize);
                    holding = true;
                    // Packets without a clock reference are due at once and follow the one before
                    // them.
                    dueCycle = -1;
                    const int64_t pcr = XmitPacketPcr(packet);
                    if (pcr >= 0 && speed > 0) {
                        const int pid = XmitPacketPid(packet);
                        // Starts a new time base at the current cycle when the clock is new,
                        // restarted, on another PID, running backwards or jumping too far.
                        // Otherwise a jump would hold the stream until a cycle far ahead.
                        if (basePcr < 0 || discontinuity || XmitClockDiscontinuity(packet) || pid != basePid ||
                            pcr < lastPcr || pcr - lastPcr > kLargestClockStep) {
                            basePcr = pcr;
                            basePid = pid;
                            baseCycle = static_cast<double>(cycle);
                        }
                        lastPcr = pcr;
                        // With base cycle 1000, a reference 270,000 ticks past the base is 10 ms
                        // later, so it is due at cycle 1080.
                        dueCycle = baseCycle + static_cast<double>(pcr - basePcr) / 27.0e6 * kCyclesPerSecond;
                    }
                }
                // A packet whose clock reference is not due yet waits for
                // its cycle.
                if (dueCycle > static_cast<double>(cycle))
                    break;
                if (!sink_(packet)) {
                    refused = true;
                    break;
                }
                holding = false;
                ++sent_;
            }
            // Only refusals in consecutive cycles add up; a cycle that ends without one, even an
            // empty one, resets the count.
            refusedCycles = refused ? refusedCycles + 1 : 0;
            if (refusedCycles >= programCycles_) {
                stalled_ = true;
                message(kMpeg2XmitMsgDeviceStalled, static_cast<uint32_t>(sent_.load()));
            }
        }
        // Unpaced mode has no wire time, so it neither sleeps nor reports overruns.
        if (speed <= 0) {
            std::this_thread::yield();
            continue;
        }
        // The wire runs `segmentsAhead` segments behind what was filled.
        const double aheadCycles = static_cast<double>(segmentsAhead_) * segmentCycles_;
        // With 480 cycles filled and 2 segments of 160 ahead, the thread sleeps until cycle 160 is
        // due on the clock.
        const auto filledUpTo = origin + std::chrono::duration_cast<Clock::duration>(
                                             cycleLength * (static_cast<double>(cycle) - aheadCycles));
        auto now = Clock::now();
        while (!stopRequested_.load() && now < filledUpTo) {
            // Sleeps at most 20 ms at a time so that stop() is noticed soon.
            std::this_thread::sleep_until(std::min(filledUpTo, now + std::chrono::milliseconds(20)));
            now = Clock::now();
        }
        const auto wire = origin + std::chrono::duration_cast<Clock::duration>(cycleLength * static_cast<double>(cycle));
        // Lateness is measured against the filled cycle itself, without the lead, so using up the
        // lead is not yet an overrun.
        if (now - wire > std::chrono::duration_cast<Clock::duration>(cycleLength * static_cast<double>(programCycles_))) {
            // The program ran dry: the wire went on without these packets.
            ++overruns_;
            message(kMpeg2XmitMsgOverrun, static_cast<uint32_t>(sent_.load()));
            // Moves the schedule by the whole delay, so the stream goes on from now instead of
            // rushing to catch up and reporting the same delay again.
            origin += now - wire;
        }
    }
    // A stalled device: nothing more is pulled until the owner stops the
    // stream.
    while (!stopRequested_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (logger_ != nullptr)
        logger_->log("MPEG-2 transmitter: stopped after %llu packets\n",
                     static_cast<unsigned long long>(sent_.load()));
}

} // namespace Tapelink
