/*
 * Plays an MPEG-2 transport stream file as a tape and records incoming packets back into it.
 * Commands arrive through Backend at answer(), which changes the transport pair opcode_/operand_
 * and starts, pauses or drops the player that sends the picture. Incoming packets reach
 * takePacket() on the transmitter's thread and go to the file at position_ while the transport
 * records. The run() thread moves the tape when it winds and stops it at its ends. All of them
 * share the state under mutex_; helpers such as startPlayer(), stopPlayer() and closeRecording()
 * take no lock themselves and rely on their callers for it.
 */
#include "platform/tapelink/SimulatedHDVCamcorder.h"

#include "platform/tapelink/SimulatedCamcorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace Tapelink {
namespace {

// Result codes for the first byte of a reply. Status queries that are understood answer stable,
// control commands that are carried out answer accepted.
constexpr uint8_t kHdvNotImplemented = 0x08;
constexpr uint8_t kHdvAccepted = 0x09;
constexpr uint8_t kHdvRejected = 0x0A;
constexpr uint8_t kHdvStable = 0x0C;

// These opcodes serve twice: as commands received, and as the transport state reported back, so
// opcode_ can be copied into a reply unchanged.
constexpr uint8_t kHdvOpPlay = 0xC3;
constexpr uint8_t kHdvOpWind = 0xC4;
constexpr uint8_t kHdvOpRecord = 0xC2;
constexpr size_t kHdvPacket = 188;
// The wind step in run() has this period written in as 0.05 seconds, so the two must change
// together.
constexpr auto kHdvTick = std::chrono::milliseconds(50);

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 0x59. Holds for 0 to
// 99.
uint8_t HdvBCD(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// The signal mode of the first MPEG-2 sequence header in the first bytes
// of the stream; 0xFF when there is none of an HDV size.
uint8_t HdvModeOfStream(const std::vector<uint8_t>& head)
{
    // Adding to the index rather than subtracting from the size keeps a head shorter than 8 bytes
    // from wrapping round; the loop then does not run.
    for (size_t at = 0; at + 8 <= head.size(); ++at) {
        if (head[at] != 0 || head[at + 1] != 0 || head[at + 2] != 1 || head[at + 3] != 0xB3)
            continue;
        // Width and height are 12 bits each and share the middle byte. For example 5A 04 38 gives
        // 0x5A0 = 1440 and 0x438 = 1080.
        const int width = (head[at + 4] << 4) | (head[at + 5] >> 4);
        const int height = ((head[at + 5] & 0x0F) << 8) | head[at + 6];
        const int rateCode = head[at + 7] & 0x0F;
        // Codes 3 and 6 are 25 and 50 frames a second. They set bit 0x80 of the mode, so 1440x1080
        // gives 0x9A with them and 0x1A with other codes.
        const bool rate25 = rateCode == 3 || rateCode == 6;
        if (width == 1440 && height == 1080)
            return static_cast<uint8_t>((rate25 ? 0x80 : 0x00) | 0x1A);
        if (width == 1280 && height == 720)
            return static_cast<uint8_t>((rate25 ? 0x80 : 0x00) | 0x10);
        // The first sequence header decides: another size ends the search, even if a fitting
        // header follows.
        return 0xFF;
    }
    return 0xFF;
}

} // namespace

// Forwards the device's calls to the camcorder. It shares ownership, so the camcorder outlives the
// caller's own pointer for as long as the device keeps this backend.
class SimulatedHDVCamcorder::Backend : public AVCDeviceBackend {
public:
    explicit Backend(std::shared_ptr<SimulatedHDVCamcorder> camcorder) : camcorder_(std::move(camcorder)) {}
    IOReturn open() override { return kIOReturnSuccess; }
    void close() override {}
    IOReturn command(const uint8_t* command, uint32_t length, uint8_t* response, uint32_t* responseLength) override
    {
        return camcorder_->answer(command, length, response, responseLength);
    }
    // Its picture goes out as a transport stream on the isochronous
    // channel, never as DV frames.
    IOReturn startDVOutput(DVReceiver*) override { return kIOReturnUnsupported; }
    void stopDVOutput(DVReceiver*) override {}
    IOReturn startMPEGInput(MPEG2Transmitter* transmitter) override { return camcorder_->startInput(transmitter); }
    void stopMPEGInput(MPEG2Transmitter* transmitter) override { camcorder_->stopInput(transmitter); }

private:
    std::shared_ptr<SimulatedHDVCamcorder> camcorder_;
};

// Looks for the sync byte 0x47 at offsets 0, 188 and 376. A file shorter than three packets (564
// bytes) fails, as does one that cannot be opened.
bool SimulatedHDVCamcorder::looksLikeTransportStream(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t bytes[3 * kHdvPacket] = {};
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return got == sizeof bytes && bytes[0] == 0x47 && bytes[kHdvPacket] == 0x47 && bytes[2 * kHdvPacket] == 0x47;
}

// Gives null unless the path is a regular file that passes the sync check and has a sequence
// header of an HDV size in its first 2 MiB.
std::shared_ptr<SimulatedHDVCamcorder> SimulatedHDVCamcorder::make(const std::string& tapePath,
                                                                   const Options& options)
{
    struct stat info {};
    if (::stat(tapePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !looksLikeTransportStream(tapePath))
        return nullptr;
    std::FILE* tape = std::fopen(tapePath.c_str(), "rb");
    if (tape == nullptr)
        return nullptr;
    std::vector<uint8_t> head(2 << 20);
    // Cuts the buffer to the bytes really read, so a short file is not searched beyond its end.
    head.resize(std::fread(head.data(), 1, head.size(), tape));
    std::fclose(tape);
    const uint8_t mode = HdvModeOfStream(head);
    if (mode == 0xFF)
        return nullptr;
    auto camcorder = std::shared_ptr<SimulatedHDVCamcorder>(
        new SimulatedHDVCamcorder(tapePath, options, mode, static_cast<uint64_t>(info.st_size)));
    // The thread gets a plain pointer. A shared one would keep the camcorder alive from its own
    // thread, and the destructor that ends the thread would not run.
    camcorder->thread_ = std::thread(&SimulatedHDVCamcorder::run, camcorder.get());
    return camcorder;
}

SimulatedHDVCamcorder::SimulatedHDVCamcorder(std::string path, const Options& options, uint8_t mpegMode,
                                             uint64_t size)
    : path_(std::move(path)), options_(options), mpegMode_(mpegMode), size_(size)
{
}

SimulatedHDVCamcorder::~SimulatedHDVCamcorder()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        stopPlayer();
        closeRecording();
    }
    changed_.notify_all();
    // Joined with the lock released, because run() must take it again to see quit_ and leave.
    if (thread_.joinable())
        thread_.join();
}

AVCDevice* SimulatedHDVCamcorder::plugInto(AVCDeviceController& controller)
{
    AVCDeviceCapabilities capabilities;
    capabilities.hasAVCCapability = true;
    capabilities.supportsFCP = true;
    capabilities.isMPEGDevice = true;
    capabilities.mpegMode = mpegMode_;
    // The device's DV mode takes over only the 25 frame bit: 0x9A gives 0x80, 0x1A gives 0x00.
    capabilities.dvMode = (mpegMode_ & 0x80) ? 0x80 : 0x00;
    auto device =
        std::make_unique<AVCDevice>(options_.name, std::make_unique<Backend>(shared_from_this()), capabilities);
    std::lock_guard lock(mutex_);
    device_ = controller.addDevice(std::move(device));
    return device_;
}

// Stops the player and closes the recording before the device is detached. From then on unplugged_
// makes takePacket() refuse packets.
void SimulatedHDVCamcorder::unplug()
{
    AVCDevice* device = nullptr;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        stopPlayer();
        closeRecording();
        unplugged_ = true;
        opcode_ = kHdvOpWind;
        operand_ = 0x60;
    }
    if (device != nullptr)
        device->setAttached(false);
}

uint8_t SimulatedHDVCamcorder::transportOpcode() const
{
    std::lock_guard lock(mutex_);
    return opcode_;
}

uint8_t SimulatedHDVCamcorder::transportOperand() const
{
    std::lock_guard lock(mutex_);
    return operand_;
}

uint64_t SimulatedHDVCamcorder::position() const
{
    std::lock_guard lock(mutex_);
    // While a player exists it holds the current place; position_ is brought up to date only when
    // stopPlayer() runs.
    return player_ ? player_->tapeBytesRead() : position_;
}

uint64_t SimulatedHDVCamcorder::packetsSent() const
{
    std::lock_guard lock(mutex_);
    // Each player counts from its own start, so the packets of earlier players are kept in
    // sentBefore_.
    return sentBefore_ + (player_ ? player_->packetsSent() : 0);
}

uint64_t SimulatedHDVCamcorder::packetsRecorded() const
{
    std::lock_guard lock(mutex_);
    return packetsRecorded_;
}

bool SimulatedHDVCamcorder::isTakingInput() const
{
    std::lock_guard lock(mutex_);
    return input_ != nullptr;
}

void SimulatedHDVCamcorder::setInputStalled(bool stalled)
{
    std::lock_guard lock(mutex_);
    inputStalled_ = stalled;
}

// Acts like the button on the machine, with no command sent. It works only between play and play
// pause and only with a player present; otherwise the state stays as it is.
void SimulatedHDVCamcorder::pressPauseButton(bool paused)
{
    std::lock_guard lock(mutex_);
    if (opcode_ != kHdvOpPlay || !player_ || (operand_ != 0x75 && operand_ != 0x7D))
        return;
    player_->setPaused(paused);
    operand_ = paused ? 0x7D : 0x75;
    changed_.notify_all();
}

// Holding the button drops the player, so no picture goes out; letting go starts a new one from
// where the old one stopped. It has no effect in play pause.
void SimulatedHDVCamcorder::holdShuttleButton(bool held)
{
    std::lock_guard lock(mutex_);
    if (opcode_ != kHdvOpPlay)
        return;
    if (held && operand_ == 0x75) {
        stopPlayer();
        operand_ = 0x3A;
    } else if (!held && operand_ == 0x3A) {
        // Set before startPlayer(), which overwrites the state with stop if the file cannot be
        // played.
        operand_ = 0x75;
        startPlayer();
    } else {
        return;
    }
    changed_.notify_all();
}

IOReturn SimulatedHDVCamcorder::startInput(MPEG2Transmitter* transmitter)
{
    {
        std::lock_guard lock(mutex_);
        if (input_ != nullptr)
            return kIOReturnNotPermitted;
        // Claims the input before the lock is released, so a second transmitter is refused while
        // this one starts. The start itself runs unlocked because takePacket() needs the lock; a
        // failed start gives the claim back.
        input_ = transmitter;
    }
    const IOReturn status =
        transmitter->start([this](const uint8_t* packet) { return takePacket(packet); }, options_.speed);
    if (status != kIOReturnSuccess) {
        std::lock_guard lock(mutex_);
        input_ = nullptr;
    }
    return status;
}

void SimulatedHDVCamcorder::stopInput(MPEG2Transmitter* transmitter)
{
    {
        std::lock_guard lock(mutex_);
        // A transmitter that does not hold the input is ignored, so it cannot end another one's
        // stream.
        if (input_ != transmitter)
            return;
    }
    // The transmitter's thread takes the state lock for each packet.
    transmitter->stop();
    std::lock_guard lock(mutex_);
    input_ = nullptr;
    // What was recorded is on the tape once the stream has gone.
    if (recording_ != nullptr)
        std::fflush(recording_);
}

// Returns false when the packet is not taken (stalled, unplugged or tape ended) and true when it
// is recorded or merely shown.
bool SimulatedHDVCamcorder::takePacket(const uint8_t* packet)
{
    std::lock_guard lock(mutex_);
    if (inputStalled_ || unplugged_ || tapeEnded_)
        return false;
    if (opcode_ != kHdvOpRecord || operand_ != 0x75)
        return true; // shown, not recorded
    const uint64_t at = position_;
    bool written = false;
    // A tapeBytes of 0 means no limit. With 376, packets at 0 and 188 fit, while one at 376 would
    // end at 564 and stops the transport.
    if (options_.tapeBytes == 0 || at + kHdvPacket <= options_.tapeBytes) {
        if (recording_ == nullptr) {
            // Opened on the first recorded packet. The r+b mode keeps what is already on the tape;
            // w+b would empty it and is used only when the first open fails.
            recording_ = std::fopen(path_.c_str(), "r+b");
            if (recording_ == nullptr)
                recording_ = std::fopen(path_.c_str(), "w+b");
        }
        written = recording_ != nullptr && ::fseeko(recording_, static_cast<off_t>(at), SEEK_SET) == 0 &&
                  std::fwrite(packet, 1, kHdvPacket, recording_) == kHdvPacket;
    }
    if (!written) {
        // The end of the tape, or a tape that takes nothing more: the
        // transport stops.
        closeRecording();
        opcode_ = kHdvOpWind;
        operand_ = 0x60;
        tapeEnded_ = true;
        changed_.notify_all();
        return false;
    }
    position_ = at + kHdvPacket;
    // Recording over old material leaves the size alone; only writing past the end makes the tape
    // longer.
    size_ = std::max(size_, position_);
    ++packetsRecorded_;
    return true;
}

void SimulatedHDVCamcorder::closeRecording()
{
    if (recording_ == nullptr)
        return;
    std::fclose(recording_);
    recording_ = nullptr;
}

// Returns at once if the tape is already stopped, and false on timeout. A tape that is still
// winding does not count as stopped.
bool SimulatedHDVCamcorder::waitUntilStopped(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return opcode_ == kHdvOpWind && operand_ == 0x60; });
}

void SimulatedHDVCamcorder::startPlayer()
{
    if (player_)
        return;
    player_ = std::make_unique<SimulatedCamcorder>(options_.channel);
    // Starts on a packet boundary, since winding can leave the head inside a packet: position 1000
    // becomes 940, which is 5 times 188.
    if (!player_->playFile(path_, options_.speed, position_ - position_ % kHdvPacket)) {
        player_.reset();
        opcode_ = kHdvOpWind;
        operand_ = 0x60;
    }
}

void SimulatedHDVCamcorder::stopPlayer()
{
    if (!player_)
        return;
    // The place and the count are read after the player has stopped and before it is destroyed, so
    // the next player or recording goes on from there.
    player_->stop();
    position_ = std::min(player_->tapeBytesRead(), size_);
    sentBefore_ += player_->packetsSent();
    player_.reset();
}

// Builds the reply as a copy of the command with the result code in the first byte. On entry
// responseLength is the room in the buffer, on return the bytes written; a longer reply is cut to
// fit.
IOReturn SimulatedHDVCamcorder::answer(const uint8_t* command, uint32_t length, uint8_t* response,
                                       uint32_t* responseLength)
{
    std::lock_guard lock(mutex_);
    const uint32_t room = *responseLength;
    std::vector<uint8_t> reply(command, command + length);
    // Gives at least 4 bytes, so the cases below can write bytes 2 and 3 even for a 3-byte
    // command.
    if (reply.size() < 8)
        reply.resize(std::max<size_t>(reply.size(), 4), 0xFF);
    const uint8_t ctype = length > 0 ? command[0] : 0xFF;
    const uint8_t opcode = length > 2 ? command[2] : 0xFF;
    const uint8_t operand = length > 3 ? command[3] : 0xFF;
    uint8_t code = kHdvNotImplemented;
    if (length < 3 || command[1] != 0x20) {
        code = kHdvNotImplemented;
    } else if (ctype == 0x01) {
        switch (opcode) {
        case 0xD0: // TRANSPORT STATE
            reply[2] = opcode_;
            reply[3] = operand_;
            code = kHdvStable;
            break;
        case 0xDA: // MEDIUM INFO: an HDV cassette, not protected
            reply.resize(std::max<size_t>(reply.size(), 5));
            reply[3] = 0x31;
            reply[4] = 0x30;
            code = kHdvStable;
            break;
        case 0x51: // TIME CODE, from the head's place at the stream's rate
            if (operand == 0x71) {
                const uint64_t at = player_ ? player_->tapeBytesRead() : position_;
                const int nominal = (mpegMode_ & 0x80) ? 25 : 30;
                // At 25 frames, 3661.5 seconds of tape is frame 91537, which gives second 3661 and
                // frame 12. The reply bytes are then 12 01 01 01 in BCD: frames, seconds, minutes,
                // hours.
                const auto frame = static_cast<int64_t>(static_cast<double>(at) / bytesPerSecond() * nominal);
                const int64_t seconds = frame / nominal;
                reply.resize(8);
                reply[4] = HdvBCD(static_cast<int>(frame % nominal));
                reply[5] = HdvBCD(static_cast<int>(seconds % 60));
                reply[6] = HdvBCD(static_cast<int>(seconds / 60 % 60));
                reply[7] = HdvBCD(static_cast<int>(seconds / 3600 % 24));
                code = kHdvStable;
            }
            break;
        case 0xDB: // RECORDING SPEED: standard play
            reply[3] = 0x6F;
            code = kHdvStable;
            break;
        case 0x78: // OUTPUT SIGNAL MODE
        case 0x79: // INPUT SIGNAL MODE
            reply[3] = mpegMode_;
            code = kHdvStable;
            break;
        default:
            break;
        }
    } else if (ctype == 0x00) {
        // A control command lets the input be taken again after the tape has run out.
        tapeEnded_ = false;
        switch (opcode) {
        case kHdvOpPlay:
            // Closing writes out buffered packets first, so the player reads the file with the
            // latest recording in it.
            closeRecording();
            opcode_ = kHdvOpPlay;
            operand_ = operand;
            // Forward play at tape speed sends the picture. In play pause
            // the tape holds: nothing new is sent, the stream stays and goes
            // on from the same place. Every other play mode (slow, fast,
            // reverse) is trick play and sends nothing here.
            if (operand == 0x75 && player_ && player_->isPaused())
                player_->setPaused(false);
            else if (operand == 0x75)
                startPlayer();
            else if (operand == 0x7D && player_)
                player_->setPaused(true);
            else
                stopPlayer();
            code = kHdvAccepted;
            break;
        case kHdvOpWind:
            if (operand == 0x60 || operand == 0x65 || operand == 0x75 || operand == 0x45) {
                // Runs before the new state is set and the tape moves, so winding begins at the
                // place the player reached.
                stopPlayer();
                closeRecording();
                opcode_ = kHdvOpWind;
                operand_ = operand;
                code = kHdvAccepted;
            } else {
                code = kHdvRejected;
            }
            break;
        case kHdvOpRecord: // RECORD and record pause, at the head
            if (operand == 0x75 || operand == 0x7D) {
                stopPlayer();
                // Record pause closes the file; the next packet after recording resumes opens it
                // again at the same head position. Plain record keeps an open file.
                if (operand == 0x7D)
                    closeRecording();
                opcode_ = kHdvOpRecord;
                operand_ = operand;
                code = kHdvAccepted;
            } else {
                code = kHdvRejected;
            }
            break;
        default:
            break;
        }
    }
    reply[0] = code;
    changed_.notify_all();
    const uint32_t bytes = std::min<uint32_t>(static_cast<uint32_t>(reply.size()), room);
    std::copy(reply.begin(), reply.begin() + bytes, response);
    *responseLength = bytes;
    return kIOReturnSuccess;
}

// Wakes every 50 ms until quit_ is set. Transport changes do not shorten the wait, so the end of
// play is noticed up to a tick late.
void SimulatedHDVCamcorder::run()
{
    std::unique_lock lock(mutex_);
    while (!quit_) {
        changed_.wait_for(lock, kHdvTick, [&] { return quit_; });
        if (quit_)
            break;
        if (opcode_ == kHdvOpPlay && player_ && player_->playedToEnd()) {
            // The last packet went out: the tape stops at its end.
            stopPlayer();
            opcode_ = kHdvOpWind;
            operand_ = 0x60;
            changed_.notify_all();
        } else if (opcode_ == kHdvOpWind && operand_ != 0x60) {
            // Ten times tape speed, which is half a second of tape for each tick. options_.speed
            // has no part in it.
            const auto step = static_cast<uint64_t>(bytesPerSecond() * 10 * 0.05);
            if (operand_ == 0x75)
                position_ = std::min(size_, position_ + step);
            else
                position_ = position_ > step * (operand_ == 0x45 ? 3 : 1) ? position_ - step * (operand_ == 0x45 ? 3 : 1) : 0;
            if (position_ == 0 || position_ == size_) {
                opcode_ = kHdvOpWind;
                operand_ = 0x60;
                changed_.notify_all();
            }
        }
    }
}

} // namespace Tapelink
