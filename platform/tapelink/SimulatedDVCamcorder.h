#pragma once
// A DV camcorder on the simulated bus: its tape is a raw DV file, its
// transport answers the AV/C tape commands (play and its speeds, pause,
// stop, wind, rewind, record, load medium, time code, transport state,
// medium info, search) and, while it plays, it sends the frame under the
// head to the listening receiver at tape speed. A DV stream into its input
// is taken at tape speed too: in record the frame goes onto the tape at the
// head (the tape grows past its end), in record pause and stop it is only
// shown. Plugged into a device
// controller it is one AVCDevice, so every deck and capture path runs as it
// would with a camcorder on the wire.
//
// Behaviours of real devices that tests need are settings: a converter box
// (answers "not implemented" to every command), a device that stops
// answering (transactions time out), a write-protected cassette, rejected
// sends, and frames that the tape damages on the way (a wrong length, a
// frame left out).

#include "platform/tapelink/AVCDevice.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tapelink {

class SimulatedDVCamcorder : public std::enable_shared_from_this<SimulatedDVCamcorder> {
public:
    struct Options {
        std::string name = "Simulated DV Camcorder";
        bool transportControl = true; // false: a converter box (every command "not implemented")
        bool writeProtected = false;
        uint8_t cassetteType = 0x31;  // medium-info cassette byte
        double speed = 1.0;           // 1.0 plays at tape speed; higher values play faster (tests)
    };

    // The tape: a file of whole DV frames (120000 or 144000 bytes, by the
    // first frame's system flag). False when it does not open or holds no
    // frame.
    static std::shared_ptr<SimulatedDVCamcorder> make(const std::string& tapePath, const Options& options);
    static std::shared_ptr<SimulatedDVCamcorder> make(const std::string& tapePath)
    {
        return make(tapePath, Options{});
    }
    ~SimulatedDVCamcorder();

    // Plugs the camcorder into a controller's bus as one device; the
    // controller owns the device.
    AVCDevice* plugInto(AVCDeviceController& controller);
    // The cable comes out: the device is detached and its output stops.
    void unplug();
    // The bus resets (as when another device is plugged in): the controller
    // the camcorder is plugged into tells its handler.
    void simulateBusReset();

    // Transport state as the AV/C TRANSPORT STATE reply gives it.
    uint8_t transportOpcode() const;
    uint8_t transportOperand() const;
    int64_t position() const;                 // frame under the head
    int64_t frameCount() const;
    uint32_t frameBytes() const { return frameBytes_; }
    bool isPal() const { return frameBytes_ == 144000; }
    uint64_t framesSent() const;
    // Frames of the input stream written onto the tape.
    uint64_t framesRecorded() const;
    bool isTakingInput() const;
    // Waits until the tape has stopped by itself (its end) or `timeoutMs`.
    bool waitUntilStopped(int timeoutMs);

    // Test behaviours.
    void setSilent(bool silent);                 // every transaction times out
    void setNotImplemented(bool on);             // every command answers 0x08
    void rejectNextCommands(int count);          // the next sends answer 0x0A
    void answerInTransition(int count);          // the next transport-state queries answer 0x0B
    void setWriteProtected(bool on);
    // Tape damage: the frame at `index` goes out `length` bytes long (cut or
    // padded), or not at all.
    void damageFrameLength(int64_t index, uint32_t length);
    void dropFrame(int64_t index);
    // The receiver is told that frames of a lower resolution arrive.
    void sendLowResolutionMessage();
    // Every command the camcorder was sent, in order.
    std::vector<std::vector<uint8_t>> commandLog() const;
    void clearCommandLog();
    // Puts the tape at a frame, stopped (tests).
    void cue(int64_t frame);

private:
    class Backend;
    friend class Backend;
    SimulatedDVCamcorder(std::string path, const Options& options, uint32_t frameBytes, int64_t frameCount);

    IOReturn answer(const uint8_t* command, uint32_t length, uint8_t* response, uint32_t* responseLength);
    IOReturn startOutput(DVReceiver* receiver);
    void stopOutput(DVReceiver* receiver);
    IOReturn startInput(DVTransmitter* transmitter);
    void stopInput(DVTransmitter* transmitter);
    // Takes one frame of the input (the state lock held on entry and exit,
    // let go meanwhile) and records it when the transport records.
    void takeInput(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& frame);
    void run();
    double framesPerSecond() const { return isPal() ? 25.0 : 30000.0 / 1001.0; }
    void timeCodeAt(int64_t frame, uint8_t bytes[4]) const;

    std::string path_;
    Options options_;
    uint32_t frameBytes_;
    int64_t frameCount_;
    AVCDevice* device_ = nullptr;
    AVCDeviceController* controller_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t opcode_ = 0xC4;  // WIND
    uint8_t operand_ = 0x60; // stop
    double position_ = 0;
    DVReceiver* receiver_ = nullptr;
    DVTransmitter* input_ = nullptr;
    uint64_t framesRecorded_ = 0;
    bool silent_ = false;
    bool notImplemented_ = false;
    int rejectCount_ = 0;
    int inTransitionCount_ = 0;
    bool quit_ = false;
    uint64_t framesSent_ = 0;
    std::vector<std::pair<int64_t, uint32_t>> damagedLengths_;
    std::vector<int64_t> droppedFrames_;
    std::vector<std::vector<uint8_t>> log_;
    std::thread thread_;
    std::mutex deliveryMutex_; // held while a frame is handed to the receiver
    std::mutex inputMutex_;    // held while a frame is taken from the input
};

} // namespace Tapelink
