/*
 * Plays the part of a DV deck whose tape is a raw DV file: it answers command frames, hands frames
 * to a receiver and records frames from a transmitter. Commands arrive through the backend in
 * answer(), which changes the transport state, and the thread in run() moves the head by that
 * state once per frame period. mutex_ guards the state both sides share, while deliveryMutex_ and
 * inputMutex_ are held during calls into the receiver and the transmitter. Either of those two is
 * taken before mutex_, and no thread waits for them with mutex_ held. A camcorder comes from
 * make(), which starts the thread, and is then plugged into a controller.
 */
#include "platform/tapelink/SimulatedDVCamcorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace Tapelink {
namespace {

// One of these codes becomes the first byte of a reply, in place of the command type.
constexpr uint8_t kResponseNotImplemented = 0x08;
constexpr uint8_t kResponseAccepted = 0x09;
constexpr uint8_t kResponseRejected = 0x0A;
constexpr uint8_t kResponseInTransition = 0x0B;
constexpr uint8_t kResponseStable = 0x0C;

// These opcodes also serve as the transport state: opcode_ and operand_ hold the transport command
// in force, and kOpWind with operand 0x60 is the stopped state.
constexpr uint8_t kOpLoadMedium = 0xC1;
constexpr uint8_t kOpRecord = 0xC2;
constexpr uint8_t kOpPlay = 0xC3;
constexpr uint8_t kOpWind = 0xC4;

constexpr double kWindFramesPerTick = 10.0;

// Packs two decimal digits into one byte, so value must lie in 0 to 99: 59 becomes 0x59.
uint8_t ToBCD(int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

// Frames the head moves per frame period under a PLAY operand.
double PlayRate(uint8_t operand)
{
    if (operand == 0x75 || operand == 0x38)
        return 1.0;
    // Slow forward, from 1/8 at 0x31 to 1/2 at 0x37.
    if (operand >= 0x31 && operand <= 0x37)
        return 1.0 / (0x39 - operand);
    // Fast forward, from 2 at 0x39 to 8 at 0x3F.
    if (operand >= 0x39 && operand <= 0x3F)
        return 1.0 + (operand - 0x38);
    // Slow reverse, from -1/8 at 0x41 to -1/2 at 0x47.
    if (operand >= 0x41 && operand <= 0x47)
        return -1.0 / (0x49 - operand);
    // Reverse at full speed and above, from -1 at 0x48 to -8 at 0x4F.
    if (operand >= 0x48 && operand <= 0x4F)
        return -(1.0 + (operand - 0x48));
    if (operand == 0x65)
        return -1.0;
    // A rate of 0 keeps the play state, so run() goes on sending the frame under the head every
    // tick.
    return 0.0; // pause, frame steps
}

} // namespace

// Passes the device's calls on to the camcorder. Its shared pointer keeps the camcorder and its
// thread alive for as long as the device holds this backend.
class SimulatedDVCamcorder::Backend : public AVCDeviceBackend {
public:
    explicit Backend(std::shared_ptr<SimulatedDVCamcorder> camcorder) : camcorder_(std::move(camcorder)) {}
    IOReturn open() override { return kIOReturnSuccess; }
    void close() override {}
    IOReturn command(const uint8_t* command, uint32_t length, uint8_t* response, uint32_t* responseLength) override
    {
        return camcorder_->answer(command, length, response, responseLength);
    }
    IOReturn startDVOutput(DVReceiver* receiver) override { return camcorder_->startOutput(receiver); }
    void stopDVOutput(DVReceiver* receiver) override { camcorder_->stopOutput(receiver); }
    IOReturn startDVInput(DVTransmitter* transmitter) override { return camcorder_->startInput(transmitter); }
    void stopDVInput(DVTransmitter* transmitter) override { camcorder_->stopInput(transmitter); }

private:
    std::shared_ptr<SimulatedDVCamcorder> camcorder_;
};

std::shared_ptr<SimulatedDVCamcorder> SimulatedDVCamcorder::make(const std::string& tapePath, const Options& options)
{
    struct stat info {};
    if (::stat(tapePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    std::FILE* tape = std::fopen(tapePath.c_str(), "rb");
    if (tape == nullptr)
        return nullptr;
    // Four bytes are enough, since the system flag sits in the last of them.
    uint8_t header[4] = {};
    const size_t got = std::fread(header, 1, sizeof header, tape);
    std::fclose(tape);
    if (got != sizeof header)
        return nullptr;
    // The header block's system flag: set for 625/50.
    const uint32_t frameBytes = (header[3] & 0x80) ? 144000 : 120000;
    // Counts whole frames, so a partial one at the end is ignored: 300000 bytes at 120000 a frame
    // give 2. A tape without one whole frame is refused, and the clamps to frameCount_ - 1
    // elsewhere rely on that.
    const int64_t frames = static_cast<int64_t>(info.st_size) / frameBytes;
    if (frames == 0)
        return nullptr;
    auto camcorder =
        std::shared_ptr<SimulatedDVCamcorder>(new SimulatedDVCamcorder(tapePath, options, frameBytes, frames));
    // The thread gets a plain pointer, not a share in the ownership. With a share of its own it
    // would keep the camcorder alive, and the destructor that ends it would never run.
    camcorder->thread_ = std::thread(&SimulatedDVCamcorder::run, camcorder.get());
    return camcorder;
}

SimulatedDVCamcorder::SimulatedDVCamcorder(std::string path, const Options& options, uint32_t frameBytes,
                                           int64_t frameCount)
    : path_(std::move(path)), options_(options), frameBytes_(frameBytes), frameCount_(frameCount),
      notImplemented_(!options.transportControl)
{
}

SimulatedDVCamcorder::~SimulatedDVCamcorder()
{
    {
        // Setting the flag under the lock means that run() cannot test it, miss the change and
        // then sleep through the notification. The lock is released before the join because run()
        // needs it to wake up.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

AVCDevice* SimulatedDVCamcorder::plugInto(AVCDeviceController& controller)
{
    AVCDeviceCapabilities capabilities;
    capabilities.hasAVCCapability = true;
    capabilities.supportsFCP = true;
    // The same mode byte that the signal mode queries in answer() report.
    capabilities.dvMode = isPal() ? 0x80 : 0x00;
    // shared_from_this() needs a camcorder already owned by a shared pointer, as make() returns
    // it.
    auto device =
        std::make_unique<AVCDevice>(options_.name, std::make_unique<Backend>(shared_from_this()), capabilities);
    std::lock_guard lock(mutex_);
    device_ = controller.addDevice(std::move(device));
    controller_ = &controller;
    return device_;
}

void SimulatedDVCamcorder::simulateBusReset()
{
    AVCDeviceController* controller = nullptr;
    {
        std::lock_guard lock(mutex_);
        controller = controller_;
    }
    // Called without mutex_, so that a command sent in the course of the reset can still get
    // through answer().
    if (controller != nullptr)
        controller->busReset();
}

uint64_t SimulatedDVCamcorder::framesRecorded() const
{
    std::lock_guard lock(mutex_);
    return framesRecorded_;
}

bool SimulatedDVCamcorder::isTakingInput() const
{
    std::lock_guard lock(mutex_);
    return input_ != nullptr;
}

IOReturn SimulatedDVCamcorder::startInput(DVTransmitter* transmitter)
{
    std::lock_guard lock(mutex_);
    // One transmitter at a time: a second start is refused until stopInput() has cleared the
    // first.
    if (input_ != nullptr)
        return kIOReturnNotPermitted;
    input_ = transmitter;
    changed_.notify_all();
    return kIOReturnSuccess;
}

void SimulatedDVCamcorder::stopInput(DVTransmitter* transmitter)
{
    {
        std::lock_guard lock(mutex_);
        // A transmitter that is not the current one changes nothing and does not wait.
        if (input_ != transmitter)
            return;
        input_ = nullptr;
    }
    // A frame being taken finishes before the transmitter may go.
    std::lock_guard taking(inputMutex_);
}

// Takes one frame from the transmitter and writes it at the head if the deck is recording. The
// caller holds the lock on entry and has it again on return, but the state may have changed in
// between.
void SimulatedDVCamcorder::takeInput(std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& frame)
{
    DVTransmitter* input = input_;
    lock.unlock();
    bool got = false;
    {
        // Holding inputMutex_ from the check through supplyFrame() makes stopInput() wait, so the
        // transmitter cannot go away in the middle of a frame.
        std::lock_guard taking(inputMutex_);
        bool stillStreaming = false;
        {
            std::lock_guard check(mutex_);
            stillStreaming = input_ == input;
        }
        // A frame of the other system is not recorded: the deck shows no picture.
        got = stillStreaming && input->frameBytes() == frameBytes_ && input->supplyFrame(frame.data());
    }
    lock.lock();
    // The command is tested after the lock is back, as a stop may have come while the frame was
    // fetched. Outside recording the frame is still taken from the transmitter and then dropped.
    if (!got || opcode_ != kOpRecord || operand_ != 0x75)
        return;
    const int64_t at = static_cast<int64_t>(std::floor(position_));
    // This mode overwrites in place and keeps the rest of the tape, where "wb" would empty the
    // file.
    std::FILE* tape = std::fopen(path_.c_str(), "r+b");
    bool written = false;
    if (tape != nullptr) {
        written = std::fseek(tape, static_cast<long>(at * frameBytes_), SEEK_SET) == 0 &&
                  std::fwrite(frame.data(), 1, frameBytes_, tape) == frameBytes_;
        // Closing flushes the buffered bytes, so a failed close counts as a failed write. The head
        // and the counts then stay as they were.
        written = std::fclose(tape) == 0 && written;
    }
    if (!written)
        return;
    ++framesRecorded_;
    // The head may come to rest one past the last frame, which is how a recording grows the tape.
    // With 100 frames and the head at 99, the first write leaves the count at 100 and the next
    // one, at 100, makes it 101.
    position_ = static_cast<double>(at + 1);
    frameCount_ = std::max(frameCount_, at + 1);
    changed_.notify_all();
}

void SimulatedDVCamcorder::unplug()
{
    AVCDevice* device = nullptr;
    DVReceiver* receiver = nullptr;
    {
        // Copies the pointers and lets go of the lock, because stopOutput() takes mutex_ itself.
        std::lock_guard lock(mutex_);
        device = device_;
        receiver = receiver_;
    }
    if (device != nullptr)
        device->setAttached(false);
    if (receiver != nullptr)
        stopOutput(receiver);
}

uint8_t SimulatedDVCamcorder::transportOpcode() const
{
    std::lock_guard lock(mutex_);
    return opcode_;
}

uint8_t SimulatedDVCamcorder::transportOperand() const
{
    std::lock_guard lock(mutex_);
    return operand_;
}

int64_t SimulatedDVCamcorder::position() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(std::floor(position_));
}

int64_t SimulatedDVCamcorder::frameCount() const
{
    std::lock_guard lock(mutex_);
    return frameCount_;
}

uint64_t SimulatedDVCamcorder::framesSent() const
{
    std::lock_guard lock(mutex_);
    return framesSent_;
}

bool SimulatedDVCamcorder::waitUntilStopped(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Returns at once if the deck is already stopped, and false if the time runs out first. The
    // wait depends on a notification wherever the state turns to stopped.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return opcode_ == kOpWind && operand_ == 0x60; });
}

void SimulatedDVCamcorder::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void SimulatedDVCamcorder::setNotImplemented(bool on)
{
    std::lock_guard lock(mutex_);
    notImplemented_ = on;
}

void SimulatedDVCamcorder::answerInTransition(int count)
{
    std::lock_guard lock(mutex_);
    // The next count transport state queries report a transition, and the ones after that are
    // stable again.
    inTransitionCount_ = count;
}

void SimulatedDVCamcorder::rejectNextCommands(int count)
{
    std::lock_guard lock(mutex_);
    rejectCount_ = count;
}

void SimulatedDVCamcorder::setWriteProtected(bool on)
{
    std::lock_guard lock(mutex_);
    options_.writeProtected = on;
}

void SimulatedDVCamcorder::damageFrameLength(int64_t index, uint32_t length)
{
    std::lock_guard lock(mutex_);
    // Lasts for every later play of that frame. If an index is given twice, the later entry wins
    // in run().
    damagedLengths_.emplace_back(index, std::min(length, DVReceiver::kMaxFrameBytes));
}

void SimulatedDVCamcorder::dropFrame(int64_t index)
{
    std::lock_guard lock(mutex_);
    // The head still passes over a dropped frame at its usual pace, but it is neither sent nor
    // counted as sent.
    droppedFrames_.push_back(index);
}

void SimulatedDVCamcorder::sendLowResolutionMessage()
{
    // Taken before mutex_, in the same order as in run(), and held through the call so that
    // stopOutput() cannot return while the message is being delivered.
    std::lock_guard delivery(deliveryMutex_);
    DVReceiver* receiver = nullptr;
    {
        std::lock_guard lock(mutex_);
        receiver = receiver_;
    }
    if (receiver != nullptr)
        receiver->deliverMessage(kDVFrameWrongMode);
}

std::vector<std::vector<uint8_t>> SimulatedDVCamcorder::commandLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void SimulatedDVCamcorder::clearCommandLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void SimulatedDVCamcorder::cue(int64_t frame)
{
    std::lock_guard lock(mutex_);
    // A frame outside the tape moves to the nearest end, and the deck is left stopped there.
    position_ = static_cast<double>(std::clamp<int64_t>(frame, 0, frameCount_ - 1));
    opcode_ = kOpWind;
    operand_ = 0x60;
    changed_.notify_all();
}

// Fills in frames, seconds, minutes and hours, in that order, as BCD. At 25 frames a second, frame
// 1537 is 61 seconds and 12 frames, which gives 12 01 01 00. Numbers run on without drop-frame
// gaps, and the hours wrap at 24.
void SimulatedDVCamcorder::timeCodeAt(int64_t frame, uint8_t bytes[4]) const
{
    const int nominal = isPal() ? 25 : 30;
    const int64_t seconds = frame / nominal;
    bytes[0] = ToBCD(static_cast<int>(frame % nominal));
    bytes[1] = ToBCD(static_cast<int>(seconds % 60));
    bytes[2] = ToBCD(static_cast<int>(seconds / 60 % 60));
    bytes[3] = ToBCD(static_cast<int>(seconds / 3600 % 24));
}

IOReturn SimulatedDVCamcorder::answer(const uint8_t* command, uint32_t length, uint8_t* response,
                                      uint32_t* responseLength)
{
    std::lock_guard lock(mutex_);
    // A silent deck does not log the command either.
    if (silent_)
        return kIOReturnTimeout;
    // Logged before the outcome is decided, so refused commands appear in the log too.
    log_.emplace_back(command, command + length);
    // On entry *responseLength is the room in the caller's buffer, and on return it is the length
    // of the reply.
    const uint32_t room = *responseLength;
    // The reply starts as an echo of the command, and each case overwrites the bytes it answers
    // with. Padding to four bytes makes reply[2] and reply[3] valid for every case.
    std::vector<uint8_t> reply(command, command + length);
    if (reply.size() < 8)
        reply.resize(std::max<size_t>(reply.size(), 4), 0xFF);
    const uint8_t ctype = command[0];
    const uint8_t opcode = command[2];
    const uint8_t operand = length > 3 ? command[3] : 0xFF;
    uint8_t code = kResponseNotImplemented;
    // The order of these tests matters: while nothing is implemented, the count of commands to
    // reject is not used up. That count takes in queries as well as transport commands.
    if (notImplemented_) {
        code = kResponseNotImplemented;
    } else if (rejectCount_ > 0) {
        --rejectCount_;
        code = kResponseRejected;
    } else if (command[1] != 0x20) {
        // Queries, which leave the transport as it is; the branch for type 0x00 below changes it.
        code = kResponseNotImplemented;
    } else if (ctype == 0x01) {
        switch (opcode) {
        case 0xD0: // TRANSPORT STATE
            reply[2] = opcode_;
            reply[3] = operand_;
            code = kResponseStable;
            if (inTransitionCount_ > 0) {
                --inTransitionCount_;
                code = kResponseInTransition;
            }
            break;
        case 0xDA: // MEDIUM INFO
            // The command may have had only four bytes, and the answer needs a fifth.
            reply.resize(std::max<size_t>(reply.size(), 5));
            reply[3] = options_.cassetteType;
            reply[4] = options_.writeProtected ? 0x31 : 0x30;
            code = kResponseStable;
            break;
        case 0x51: // TIME CODE
            if (operand == 0x71) {
                // Resized before the address of reply[4] is taken, as resizing can move the bytes.
                // Any other operand leaves the answer at not implemented.
                reply.resize(8);
                timeCodeAt(static_cast<int64_t>(std::floor(position_)), &reply[4]);
                code = kResponseStable;
            }
            break;
        case 0xDB: // RECORDING SPEED: standard play
            reply[3] = 0x6F;
            code = kResponseStable;
            break;
        case 0x78: // OUTPUT SIGNAL MODE
        case 0x79: // INPUT SIGNAL MODE
            reply[3] = isPal() ? 0x80 : 0x00;
            code = kResponseStable;
            break;
        default:
            break;
        }
    } else if (ctype == 0x00) {
        switch (opcode) {
        case kOpPlay:
            if (operand == 0x30 || operand == 0x40) { // one frame on or back
                // The step counts from the whole frame under the head: from 10.5, one on gives 11
                // and one back gives 9.
                position_ = std::clamp(std::floor(position_) + (operand == 0x30 ? 1 : -1), 0.0,
                                       static_cast<double>(frameCount_ - 1));
            }
            // Every operand is accepted, and one that PlayRate() does not know acts as a pause.
            opcode_ = kOpPlay;
            operand_ = operand;
            code = kResponseAccepted;
            break;
        case kOpWind:
            if (operand == 0x60 || operand == 0x65 || operand == 0x75 || operand == 0x45) {
                opcode_ = kOpWind;
                operand_ = operand;
                code = kResponseAccepted;
            } else {
                code = kResponseRejected;
            }
            break;
        case kOpRecord:
            // A refused command leaves the running transport command in force.
            if (options_.writeProtected) {
                code = kResponseRejected;
            } else {
                opcode_ = kOpRecord;
                operand_ = operand;
                code = kResponseAccepted;
            }
            break;
        case kOpLoadMedium:
            opcode_ = kOpLoadMedium;
            operand_ = operand;
            code = kResponseAccepted;
            break;
        case 0x52: { // SEARCH by absolute track number, counted at 30 frames a second
            // The track number comes low byte first, and a command too short to hold one searches
            // for the start of the tape.
            const int64_t track =
                length >= 7 ? (command[4] | (command[5] << 8) | (static_cast<int64_t>(command[6]) << 16)) : 0;
            // Twenty tracks count as two-field frames would at ten each. Track 1400 gives 70
            // frames, that is 2 seconds and 10 frames, so the head goes to frame 60 on a 625/50
            // tape and to 70 otherwise.
            const int64_t frames30 = track / 20;
            const double seconds = static_cast<double>(frames30 / 30);
            position_ = std::clamp(std::floor(seconds * (isPal() ? 25 : 30)) + static_cast<double>(frames30 % 30), 0.0,
                                   static_cast<double>(frameCount_ - 1));
            opcode_ = kOpWind;
            operand_ = 0x60;
            code = kResponseAccepted;
            break;
        }
        default:
            break;
        }
    }
    reply[0] = code;
    // Wakes waitUntilStopped() to test the new state. The tick in run() goes back to sleep, since
    // its wait looks at quit_ alone.
    changed_.notify_all();
    // A reply longer than the caller's room is cut to fit.
    const uint32_t bytes = std::min<uint32_t>(static_cast<uint32_t>(reply.size()), room);
    std::copy(reply.begin(), reply.begin() + bytes, response);
    *responseLength = bytes;
    // A rejected or unimplemented command is still a successful exchange; the refusal is in the
    // reply's first byte.
    return kIOReturnSuccess;
}

IOReturn SimulatedDVCamcorder::startOutput(DVReceiver* receiver)
{
    std::lock_guard lock(mutex_);
    if (receiver_ != nullptr)
        return kIOReturnNotPermitted;
    receiver_ = receiver;
    changed_.notify_all();
    return kIOReturnSuccess;
}

// Once this returns, the thread makes no more calls to the receiver. It must not be called from
// inside deliverFrame(), where deliveryMutex_ is already held by the same thread.
void SimulatedDVCamcorder::stopOutput(DVReceiver* receiver)
{
    {
        std::lock_guard lock(mutex_);
        if (receiver_ != receiver)
            return;
        receiver_ = nullptr;
    }
    // A frame being handed over finishes before the receiver may go.
    std::lock_guard delivery(deliveryMutex_);
}

void SimulatedDVCamcorder::run()
{
    std::FILE* tape = std::fopen(path_.c_str(), "rb");
    std::vector<uint8_t> frame(frameBytes_);
    std::vector<uint8_t> damaged;
    std::vector<uint8_t> input(frameBytes_);
    auto next = std::chrono::steady_clock::now();
    // With TORVEL_TRACE_SIMULATED_DECK set, the frame under the head and the
    // transport command are written on standard error once a second of the
    // deck's clock, for window tests to follow the tape.
    static const bool tracing = std::getenv("TORVEL_TRACE_SIMULATED_DECK") != nullptr;
    int64_t ticks = 0;
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // The rate is rounded to a whole number of ticks, so at 25 frames a second every 25th tick
        // writes a line, beginning with the first.
        if (tracing && ticks++ % static_cast<int64_t>(std::lround(framesPerSecond())) == 0)
            std::fprintf(stderr, "simulated deck: frame %lld, command %02X %02X\n",
                         static_cast<long long>(std::floor(position_)), opcode_, operand_);
        // A speed of zero or below counts as normal speed.
        const double speed = options_.speed > 0 ? options_.speed : 1.0;
        // Each deadline is reckoned from the one before, not from the time of waking, so small
        // delays do not add up. At 25 frames a second and speed 2 the step is 20 ms.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / framesPerSecond() / speed));
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(200))
            next = now; // the machine was busy: play on from here, never in a rush
        // The wait releases mutex_, which is when commands and other calls get in, and holds it
        // again on return.
        changed_.wait_until(lock, next, [&] { return quit_; });
        if (quit_)
            break;
        const double last = static_cast<double>(frameCount_ - 1);
        int64_t send = -1;
        if (opcode_ == kOpPlay) {
            // The frame is picked before the head moves, so at half speed from 4.0 the frames sent
            // are 4, 4, 5, 5.
            send = static_cast<int64_t>(std::floor(position_));
            const double moved = position_ + PlayRate(operand_);
            // Catches a step past either end. With 100 frames, double speed from 99 leads to 101,
            // so the head stays at 99 and the deck stops; reverse from 0 stops at 0.
            if (moved > last + 1 || moved < 0) {
                position_ = std::clamp(moved, 0.0, last);
                opcode_ = kOpWind;
                operand_ = 0x60;
                changed_.notify_all();
            } else {
                // Normal speed from 99 leads to exactly 100, which the test above lets through. It
                // is held just under 100 so that its whole part is still the last frame.
                position_ = std::min(moved, last + 0.999);
                // The rate test leaves a pause or reverse play that starts beyond the last frame
                // in the play state.
                if (position_ > last && PlayRate(operand_) > 0) {
                    // The last frame went out: the tape stops at its end.
                    position_ = last;
                    opcode_ = kOpWind;
                    operand_ = 0x60;
                    changed_.notify_all();
                }
            }
        } else if (opcode_ == kOpWind && operand_ != 0x60) {
            // Winding sends no frames. Operand 0x75 goes 10 frames forward per tick, 0x45 goes 30
            // back and 0x65 goes 10 back.
            const double step = operand_ == 0x75 ? kWindFramesPerTick : -kWindFramesPerTick * (operand_ == 0x45 ? 3 : 1);
            position_ = std::clamp(position_ + step, 0.0, last);
            if (position_ == 0.0 || position_ == last) {
                opcode_ = kOpWind;
                operand_ = 0x60;
                changed_.notify_all();
            }
        } else if (opcode_ == kOpRecord && operand_ == 0x75 && input_ == nullptr) {
            // The head runs on while the tape keeps its contents, and at the last frame it waits
            // without leaving the record state.
            position_ = std::min(position_ + 1, last); // records no signal
        }
        if (input_ != nullptr && opcode_ != kOpPlay) {
            takeInput(lock, input);
            // takeInput() lets go of the lock for a while, so the end may have been asked for in
            // the meantime.
            if (quit_)
                break;
        }
        // The head has already moved by now, so the tape runs at the same pace whether or not a
        // receiver listens.
        if (send < 0 || receiver_ == nullptr || tape == nullptr)
            continue;
        if (std::find(droppedFrames_.begin(), droppedFrames_.end(), send) != droppedFrames_.end())
            continue;
        uint32_t length = frameBytes_;
        for (auto& [index, bytes] : damagedLengths_) {
            if (index == send)
                length = bytes;
        }
        // Copied for use without mutex_, so that commands are still answered while a frame is read
        // and delivered.
        DVReceiver* receiver = receiver_;
        ++framesSent_;
        lock.unlock();
        {
            std::lock_guard delivery(deliveryMutex_);
            // Stopped while this thread let go of the state: nothing goes out.
            bool stillListening = false;
            {
                std::lock_guard check(mutex_);
                // Checked again under deliveryMutex_: either the receiver is gone by now, or
                // stopOutput() has to wait until this frame is delivered.
                stillListening = receiver_ == receiver;
            }
            if (stillListening && std::fseek(tape, static_cast<long>(send) * frameBytes_, SEEK_SET) == 0 &&
                std::fread(frame.data(), 1, frameBytes_, tape) == frameBytes_) {
                if (length == frameBytes_) {
                    receiver->deliverFrame(frame.data(), length);
                } else {
                    // A length above the frame size is filled up with zeros, and a shorter one
                    // cuts the frame off.
                    damaged.assign(length, 0);
                    std::copy_n(frame.begin(), std::min(length, frameBytes_), damaged.begin());
                    receiver->deliverFrame(damaged.data(), length);
                }
            }
        }
        lock.lock();
    }
    lock.unlock();
    if (tape != nullptr)
        std::fclose(tape);
}

} // namespace Tapelink
