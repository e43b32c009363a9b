#pragma once
// An HDV camcorder on the simulated bus: its tape is an MPEG-2 transport
// stream file, its transport answers the AV/C tape commands (play and
// pause, stop, wind and rewind, transport state, medium info, time code)
// and, while it plays, it sends the stream from the head onwards on the
// isochronous channel at the stream's own rate (SimulatedCamcorder), where
// the decoder's MPEG-2 receiver hears it. Plugged into a device controller
// it is one MPEG-2 AV/C device whose signal mode (720p or 1080i, 25 or
// 29.97 frames a second) is read from the stream's first sequence header,
// so every deck and capture path runs as it would with an HDV camcorder on
// the wire. A transport stream into its input (Tapelink's MPEG-2 transmit
// stream) is taken at the stream's rate: in record its packets go onto the
// tape at the head (the tape grows past its end), in record pause and stop
// they are only shown. A tape of limited length stops recording at its
// end, and an input that stalls takes no packets (tests): the transmit
// stream then reports the device stalled.

#include "platform/tapelink/AVCDevice.h"

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tapelink {

class SimulatedCamcorder;

class SimulatedHDVCamcorder : public std::enable_shared_from_this<SimulatedHDVCamcorder> {
public:
    struct Options {
        std::string name = "Simulated HDV Camcorder";
        unsigned channel = 63; // the isochronous channel it talks on
        double speed = 1.0;    // 1.0 plays at the stream's rate; higher values play faster (tests)
        uint64_t tapeBytes = 0; // the most the tape holds; 0 for no limit
    };

    // Null when the file is not a transport stream with an MPEG-2 video
    // sequence of an HDV size (1280 × 720 or 1440 × 1080).
    static std::shared_ptr<SimulatedHDVCamcorder> make(const std::string& tapePath, const Options& options);
    static std::shared_ptr<SimulatedHDVCamcorder> make(const std::string& tapePath)
    {
        return make(tapePath, Options{});
    }
    // True when the file starts as a transport stream (its sync byte every
    // 188 bytes).
    static bool looksLikeTransportStream(const std::string& path);
    ~SimulatedHDVCamcorder();
    SimulatedHDVCamcorder(const SimulatedHDVCamcorder&) = delete;
    SimulatedHDVCamcorder& operator=(const SimulatedHDVCamcorder&) = delete;

    AVCDevice* plugInto(AVCDeviceController& controller);
    void unplug();

    // The AV/C MPEG signal mode: bit 7 set for 25 frames a second, 0x0A
    // for 1080 lines, 0x00 for 720.
    uint8_t mpegMode() const { return mpegMode_; }
    uint8_t transportOpcode() const;
    uint8_t transportOperand() const;
    // Bytes of the tape before the head.
    uint64_t position() const;
    uint64_t packetsSent() const;
    // Packets of the input written onto the tape.
    uint64_t packetsRecorded() const;
    bool isTakingInput() const;
    // Test behaviour: the input takes no packets.
    void setInputStalled(bool stalled);
    // The camcorder's own pause button pressed (true) or pressed again
    // (false) while it plays: play pause, or play on from the same place.
    // Nothing while the tape does not play.
    void pressPauseButton(bool paused);
    // The camcorder's own fast-forward button held (true) while it plays:
    // forward shuttle, trick play that sends nothing; let go (false), it
    // plays on from the same place. Nothing while the tape does not play.
    void holdShuttleButton(bool held);
    // Waits until the tape has stopped by itself (its end) or `timeoutMs`.
    bool waitUntilStopped(int timeoutMs);

private:
    class Backend;
    friend class Backend;
    SimulatedHDVCamcorder(std::string path, const Options& options, uint8_t mpegMode, uint64_t size);

    IOReturn answer(const uint8_t* command, uint32_t length, uint8_t* response, uint32_t* responseLength);
    // Under the state lock: the player starts at the head or stops and
    // leaves the head where it got to.
    void startPlayer();
    IOReturn startInput(MPEG2Transmitter* transmitter);
    void stopInput(MPEG2Transmitter* transmitter);
    bool takePacket(const uint8_t* packet);
    // Under the state lock: the recording's file is written out and closed.
    void closeRecording();
    void stopPlayer();
    void run();
    double bytesPerSecond() const { return (mpegMode_ & 0x0A) == 0x0A ? 25.0e6 / 8 : 19.7e6 / 8; }

    std::string path_;
    Options options_;
    uint8_t mpegMode_;
    uint64_t size_;
    AVCDevice* device_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t opcode_ = 0xC4;  // WIND
    uint8_t operand_ = 0x60; // stop
    uint64_t position_ = 0;
    uint64_t sentBefore_ = 0;
    std::unique_ptr<SimulatedCamcorder> player_;
    MPEG2Transmitter* input_ = nullptr;
    std::FILE* recording_ = nullptr;
    uint64_t packetsRecorded_ = 0;
    bool inputStalled_ = false;
    bool unplugged_ = false;
    bool tapeEnded_ = false; // the recording ran out of tape: no input until the next command
    bool quit_ = false;
    std::thread thread_;
};

} // namespace Tapelink
