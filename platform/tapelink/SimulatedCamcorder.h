#pragma once
// The simulated IEEE 1394 bus and the camcorder that talks on it. With no
// 1394 hardware, this is what a receiver hears: a camcorder plays a
// transport-stream file as its tape, paced by the stream's own clock
// references (so at the stream's rate, or a multiple of it), or a feeding
// thread of the caller transmits packets itself. Packets sent while no
// receiver listens on the channel are lost, as on a real bus.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace Tapelink {

class SimulatedCamcorder {
public:
    explicit SimulatedCamcorder(unsigned channel = 63);
    ~SimulatedCamcorder();
    SimulatedCamcorder(const SimulatedCamcorder&) = delete;
    SimulatedCamcorder& operator=(const SimulatedCamcorder&) = delete;

    // Plays the file from `startByte` to its end on a thread of the
    // camcorder. `speed` 1.0 is the stream's rate, 2.0 twice as fast, 0 as
    // fast as the bus takes it. False when the file does not open or a
    // playback is already running.
    bool playFile(const std::string& path, double speed = 1.0, uint64_t startByte = 0);
    // True once a playback has reached the end of its file (not a stop).
    bool playedToEnd() const { return playedToEnd_.load(); }
    // Where the playback has read up to in the file, in bytes.
    uint64_t tapeBytesRead() const { return tapeBytesRead_.load(); }
    // Waits for the end of the tape (or of a stop).
    void waitUntilPlayed();
    void stop();
    // A camcorder in play pause: the tape holds, nothing new is sent, but
    // the stream stays; it goes on from the next packet when let go. What
    // was read before the pause is sent first.
    void setPaused(bool paused);
    bool isPaused() const { return paused_.load(); }

    // Sends `count` whole packets from the caller's thread. Returns the
    // packets a listening receiver took into its buffer (0 when none listens).
    size_t transmit(const uint8_t* packets, size_t count);

    // Waits until the receiver on the channel has handed every packet it
    // holds to its owner; false after `timeoutMs` or when none listens.
    bool waitUntilReceived(int timeoutMs);

    // True while a receiver listens on `channel`.
    static bool isListening(unsigned channel);

    uint64_t packetsSent() const { return packetsSent_.load(); }

private:
    void playThread(std::string path, double speed, uint64_t startByte);

    unsigned channel_;
    std::thread player_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<bool> playedToEnd_{false};
    std::atomic<uint64_t> tapeBytesRead_{0};
};

} // namespace Tapelink
