/*
 * Drives camcorders and tape decks on the IEEE 1394 bus with AV/C commands and fills the deck list
 * with them. Discovery takes devices from the shared controller, wraps each usable one in a deck,
 * and swaps in a deck without transport control when the device is a converter box or keeps
 * reporting no control. A deck opens its device on demand and keeps the last state and time code
 * in its own fields. The first uncached state request starts a state checker; later ones go
 * through it, and callers read whatever the fields hold by then.
 */
#include "capture/RKVideoDeck1394.h"

#include "capture/RKAVCCommands.h"
#include "capture/RKDeckClock.h"
#include "capture/RKHDVCaptor.h"
#include "capture/RKVideoCaptor.h"
#include "core/KXObjectBridge.h"
#include "platform/loom/foundation/LMString.h"
#include "capture/RKCaptureFailures.h"
#include "core/RKException.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/tapelink/AVCDevice.h"
#include "platform/tapelink/SimulatedDVCamcorder.h"
#include "platform/tapelink/SimulatedHDVCamcorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long GetState answers from the stored state: with a query stamped at tick 100, calls up to
// tick 114 get the stored value and tick 115 asks again.
constexpr uint32_t kStateCacheTicks = 15;
// The least time between two frame probes of ejected decks. The tick it is measured from is
// shared, so one deck's probe also holds back the others.
constexpr uint32_t kEjectRecheckTicks = 300;
// How long a deck without control returns the format it already knows before it goes through the
// whole lookup again.
constexpr uint32_t kFormatCheckTicks = 600;

// Shared by every deck: the last transport query timed out, and when a
// deck reporting an ejected medium was last probed for frames.
std::atomic<bool> gTransportTimedOut{false};
// Moved on by compare-and-exchange, so when two threads find the wait over, one of them probes and
// the other goes without.
std::atomic<uint32_t> gLastEjectCheckTick{0};

// Null means that the process's own bus is used.
std::atomic<Tapelink::AVCDeviceController*> gInstalledController{nullptr};

[[noreturn]] void ThrowDeckFailure(int32_t status, const char* message, RKFailureMode mode,
                                   const char* module = nullptr)
{
    RKThrowFailure(mode, status, message, module);
}

// Two decimal digits packed in one byte: 0x59 gives 9 + 5 * 10 = 59. The byte 0xFF becomes -1, the
// unknown field of RKTimeCode.
int32_t FromBCD(uint8_t value)
{
    if (value == 0xFF)
        return -1;
    return (value & 15) + (value >> 4) * 10;
}

// What a probe's receiver counts: frames, and the length of the first.
struct ProbeCount {
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> firstLength{0};
};

// Runs for each message of the probe's receiver, with the ProbeCount on RKProbeDVStream's stack as
// its refCon, so that stream has to be gone before the probe returns.
Tapelink::IOReturn ProbeFrameProc(uint32_t message, Tapelink::DVFrame* frame, void* refCon)
{
    auto* count = static_cast<ProbeCount*>(refCon);
    if (message == Tapelink::kDVFrameReceivedSuccessfully && count != nullptr) {
        // The exchange succeeds only while the stored length is still 0, so later frames leave the
        // first length alone. The length is stored before the count goes up: a waiter that sees a
        // frame counted also finds its length.
        uint32_t none = 0;
        if (frame != nullptr)
            count->firstLength.compare_exchange_strong(none, frame->length);
        ++count->frames;
    }
    // The frame goes straight back to the receiver.
    return Tapelink::kIOReturnError;
}

void IgnoreMessage(uint32_t, uint32_t, uint32_t, void*) {}

} // namespace

void RKInstallDeckDeviceController(Tapelink::AVCDeviceController* controller) { gInstalledController = controller; }

namespace {

std::string DefaultsString(const char* key)
{
    LMRef<LMString> value = LMUserDefaults::standardUserDefaults().stringForKey(key);
    return value ? value->utf8() : std::string();
}

// The process's bus: the one the "TapelinkBusBackend" setting names
// ("raw1394", "simulated"; otherwise the adapter when the machine has one,
// else the simulated bus). On the simulated bus a camcorder plays the file
// that "SimulatedCamcorderTape" names, when it names one: an HDV camcorder
// for a transport stream, a DV camcorder for a DV file. The camcorder is
// connected while that file exists: it comes when the file appears and
// goes when the file is removed, each time with a bus reset, as a
// camcorder plugged in or pulled out would. "SimulatedCamcorderTape2" and
// "SimulatedCamcorderTape3" put a second and a third camcorder on the bus
// the same way, named with their number. While a file of an HDV
// camcorder's tape name with ".pause" added exists, its own pause button is
// down (tests): a playing tape holds in play pause; with ".shuttle" added,
// its own fast-forward button is held: a playing tape shuttles forward.
struct ProcessBus {
    // One simulated camcorder and what the watcher last saw of its files. The three flags hold the
    // previous round's findings, so the camcorder is told only of changes.
    struct Slot {
        std::string tape;
        std::string suffix; // after the camcorder's name: "" for the first
        std::shared_ptr<Tapelink::SimulatedDVCamcorder> camcorder;
        std::shared_ptr<Tapelink::SimulatedHDVCamcorder> hdvCamcorder;
        bool plugged = false;
        bool paused = false;
        bool shuttled = false;
    };

    // Plugs in the camcorders whose tapes exist already, then starts the watcher. The thread comes
    // last because it works on the slots without the constructor taking the lock; on another
    // backend, or with no tape named, there is no thread at all.
    ProcessBus() : controller(Tapelink::AVCBusBackendFromSetting(DefaultsString("TapelinkBusBackend")))
    {
        if (controller.backend() != Tapelink::AVCBusBackend::kSimulated)
            return;
        const char* const keys[] = {"SimulatedCamcorderTape", "SimulatedCamcorderTape2", "SimulatedCamcorderTape3"};
        for (size_t k = 0; k < std::size(keys); ++k) {
            Slot slot;
            slot.tape = DefaultsString(keys[k]);
            if (slot.tape.empty())
                continue;
            // The number follows the setting and not the position in the list: if only the third
            // tape is named, its camcorder still gets " 3".
            slot.suffix = k == 0 ? std::string() : " " + std::to_string(k + 1);
            slots.push_back(std::move(slot));
        }
        if (slots.empty())
            return;
        for (Slot& slot : slots)
            slot.plugged = TapePresent(slot) && Plug(slot);
        watcher = std::thread([this] { Watch(); });
    }
    // The watcher uses the controller and the slots, so it is told to quit and joined before the
    // members are destroyed. The flag is set under the mutex so that the wait cannot miss it.
    ~ProcessBus()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        changed.notify_all();
        if (watcher.joinable())
            watcher.join();
    }
    static bool TapePresent(const Slot& slot)
    {
        // The overload with an error code does not throw on a file system error; a tape that
        // cannot be examined counts as absent.
        std::error_code error;
        return std::filesystem::is_regular_file(slot.tape, error);
    }
    // Makes the camcorder that suits the file's content and connects it. False means that no
    // camcorder could be made from the file; the slot then stays unplugged and the watcher tries
    // again in its next round.
    bool Plug(Slot& slot)
    {
        if (Tapelink::SimulatedHDVCamcorder::looksLikeTransportStream(slot.tape)) {
            Tapelink::SimulatedHDVCamcorder::Options options;
            options.name += slot.suffix;
            slot.hdvCamcorder = Tapelink::SimulatedHDVCamcorder::make(slot.tape, options);
            if (slot.hdvCamcorder)
                slot.hdvCamcorder->plugInto(controller);
            return slot.hdvCamcorder != nullptr;
        }
        Tapelink::SimulatedDVCamcorder::Options options;
        options.name += slot.suffix;
        slot.camcorder = Tapelink::SimulatedDVCamcorder::make(slot.tape, options);
        if (slot.camcorder)
            slot.camcorder->plugInto(controller);
        return slot.camcorder != nullptr;
    }
    static void Unplug(Slot& slot)
    {
        // The devices stay with the controller (detached); their camcorders
        // live on with them.
        if (slot.hdvCamcorder)
            slot.hdvCamcorder->unplug();
        if (slot.camcorder)
            slot.camcorder->unplug();
    }
    // Looks at the files every 250 ms until the destructor sets quit. However many camcorders come
    // or go in one round, a single bus reset follows.
    void Watch()
    {
        std::unique_lock lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(250), [this] { return quit; })) {
            bool reset = false;
            for (Slot& slot : slots) {
                if (slot.hdvCamcorder) {
                    std::error_code error;
                    const bool paused = std::filesystem::exists(slot.tape + ".pause", error);
                    // Acts on the change only: a ".pause" file that stays for ten rounds presses
                    // the button once, and its removal releases it once.
                    if (paused != slot.paused)
                        slot.hdvCamcorder->pressPauseButton(paused);
                    slot.paused = paused;
                    const bool shuttled = std::filesystem::exists(slot.tape + ".shuttle", error);
                    if (shuttled != slot.shuttled)
                        slot.hdvCamcorder->holdShuttleButton(shuttled);
                    slot.shuttled = shuttled;
                }
                const bool present = TapePresent(slot);
                if (present == slot.plugged)
                    continue;
                if (present) {
                    if (!Plug(slot))
                        continue; // not a tape (yet): looked at again
                    slot.plugged = true;
                } else {
                    Unplug(slot);
                    slot.plugged = false;
                }
                reset = true;
            }
            if (!reset)
                continue;
            // The reset runs without the mutex, so the destructor can set quit meanwhile. A
            // notification sent during the reset is not lost, since the wait tests quit before it
            // sleeps.
            lock.unlock();
            controller.busReset();
            lock.lock();
        }
    }
    Tapelink::AVCDeviceController controller;
    std::vector<Slot> slots;
    std::mutex mutex;
    std::condition_variable changed;
    bool quit = false;
    std::thread watcher;
};

} // namespace

// An installed controller wins on each call. Without one, the process's bus is built on the first
// such call, which reads the settings and may start the watcher; a test that wants neither must
// install its controller before that.
Tapelink::AVCDeviceController& KXAVCManagerSharedController()
{
    if (Tapelink::AVCDeviceController* installed = gInstalledController.load())
        return *installed;
    static ProcessBus bus;
    return bus.controller;
}

// Makes no contact with the device beyond asking its name; opening waits for the first command or
// query. The time code starts as unknown in all four fields.
CRKVideoDeck1394::CRKVideoDeck1394(Tapelink::AVCDevice* device) : CRKVideoDeck(1), mDevice(device)
{
    for (auto& field : mTimeCode)
        field = -1;
    if (device != nullptr && !device->deviceName().empty()) {
        // A name longer than the deck keeps is cut where a character
        // begins, never inside one.
        const std::string& name = device->deviceName();
        // SetName refuses 256 bytes, hence the limit of 255. For a 256-byte name that ends in a
        // two-byte character, byte 255 is a continuation byte, so the length drops to 254, where
        // that character begins. A name that fits is not shortened.
        size_t length = std::min<size_t>(name.size(), 255);
        while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
        SetName(static_cast<uint32_t>(length), name.data());
    } else {
        char name[260] = {};
        LMRef<LMString> text = KXLocalizedString("UnnamedDVDeviceMenuName");
        // The buffer starts out zeroed and its last byte is never written, so the text stays
        // terminated however long the localized name is.
        if (text)
            std::strncpy(name, text->UTF8String(), sizeof name - 1);
        SetName(static_cast<uint32_t>(std::min<size_t>(std::strlen(name), 255)), name);
    }
}

CRKVideoDeck1394::~CRKVideoDeck1394()
{
    // The polling thread ends (and is waited for) before the device closes.
    mStateChecker.reset();
    // A failure to close must not leave a destructor, so it ends here.
    try {
        Close();
    } catch (const RKException&) {
    }
}

// May be called before every command: it returns at once while both the device and this deck's own
// flag say open. If the device was closed underneath the deck, the flag alone is not enough and
// the device is opened again.
void CRKVideoDeck1394::Open()
{
    if (mDevice == nullptr)
        ThrowDeckFailure(Tapelink::kIOReturnNoDevice, "ERROR OPENNING 1394 DECK", kRKOSStatusFailure);
    if (mDevice->isOpened() && mDeviceOpen)
        return;
    const int32_t status = mDevice->openDevice();
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR OPENNING 1394 DECK", kRKOSStatusFailure);
    mDeviceOpen = true;
}

void CRKVideoDeck1394::Close()
{
    if (!mDeviceOpen)
        return;
    // Gives a running check time to finish before the device closes under it. This is one fixed
    // pause, not a wait for the check's end.
    if (mStateChecker && mStateChecker->stateCheckInProgress())
        RKDeckSleep(300);
    const int32_t status = mDevice->closeDevice();
    mLastStatus = status;
    // On failure mDeviceOpen stays set, so a later Close tries again.
    if (status != 0)
        ThrowDeckFailure(status, "ERROR CLOSING 1394 DECK", kRKOSStatusFailure);
    mDeviceOpen = false;
}

// Fetches the time code from the device and stores it. After a bus reset the last known time
// stays, since the deck may well answer the next query; other failures turn the fields to unknown.
void CRKVideoDeck1394::ReadTimeCode()
{
    uint8_t bytes[4] = {};
    uint8_t code = 0;
    const int32_t status = RKAVCGetTimeCode(mDevice, bytes, &code);
    mLastStatus = status;
    if (status == 0) {
        // The bytes arrive with frames first and hours last, the reverse of mTimeCode: 12 34 56 01
        // in hexadecimal is stored as 1 hour, 56 minutes, 34 seconds, 12 frames.
        mTimeCode[0] = FromBCD(bytes[3]);
        mTimeCode[1] = FromBCD(bytes[2]);
        mTimeCode[2] = FromBCD(bytes[1]);
        mTimeCode[3] = FromBCD(bytes[0]);
    } else if (status != kRKAVCBusResetStatus) {
        for (auto& field : mTimeCode)
            field = -1;
    }
}

// Queries the device directly and blocks until it answers or times out. It reports through mState
// and mTransportOperand and does not throw for a failed open or query.
void CRKVideoDeck1394::UpdateState()
{
    if (!mDeviceOpen) {
        try {
            Open();
        } catch (const RKException&) {
            mState = kRKDeckStateNoDeck;
            return;
        }
    }
    if (!mDevice->isAttached())
        mState = kRKDeckStateNoDeck;
    uint32_t transport = 0;
    uint8_t code = 0;
    const int32_t status = RKAVCGetTransportState(mDevice, nullptr, &transport, &code);
    mLastStateTick = RKDeckTicks();
    // One timeout proves little, so the first only raises the flag and leaves the state as it was;
    // a timeout with the flag already up means no control. The flag is shared by the decks and a
    // bus reset raises it too. In AV/C the response 0x08 says "not implemented", which settles the
    // matter at once.
    if ((status == kRKAVCTimeoutStatus && gTransportTimedOut) || (status == 0 && code == 0x08)) {
        mState = kRKDeckStateNoControl;
    } else if (status == kRKAVCBusResetStatus || status == kRKAVCTimeoutStatus) {
        gTransportTimedOut = true;
    } else {
        gTransportTimedOut = false;
        if (status != 0) {
            mState = kRKDeckStateNoDeck;
        } else {
            const int32_t state = RKDeckStateFromTransportState(transport);
            // GetState may have found that a deck reporting an ejected medium still sends frames,
            // and set it to record pause. A further ejected report must not undo that finding.
            if (!(state == kRKDeckStateEjected && mState == kRKDeckStateRecordPaused))
                mState = state;
            mTransportOperand = transport & 0xFF;
        }
    }
}

// Answers from the stored state while it is fresh. Otherwise the first call starts the checker and
// queries the device itself, so it has a real answer to return; later calls only place a request
// and return the state known so far. Force skips the cache but does not wait for the checker's
// answer.
int32_t CRKVideoDeck1394::GetState(uint32_t* transportOperand, bool force)
{
    if (!force && RKDeckTicks() < mLastStateTick + kStateCacheTicks) {
        if (transportOperand != nullptr)
            *transportOperand = mTransportOperand;
        return mState;
    }
    const int32_t previous = mState;
    try {
        Open();
    } catch (const RKException&) {
    }
    if (!mStateChecker) {
        mStateChecker = DVDeckStateChecker::startDVDeckStateChecker(this);
        UpdateState();
    } else {
        mStateChecker->getDeckState();
        // The answer shows in a later call; until then this one is fresh.
        mLastStateTick = RKDeckTicks();
    }
    if (mState == kRKDeckStateEjected) {
        // The deck was already found to be in record pause, so no new probe is needed.
        if (previous == kRKDeckStateRecordPaused) {
            mState = kRKDeckStateRecordPaused;
        } else {
            const uint32_t now = RKDeckTicks();
            uint32_t last = gLastEjectCheckTick;
            // The unsigned difference stays right when the tick counter wraps around. The stamp is
            // taken before the probe, so a probe that fails also uses up the 300 ticks.
            if (now - last >= kEjectRecheckTicks && gLastEjectCheckTick.compare_exchange_strong(last, now)) {
                try {
                    Open();
                    // A device that sends frames with no medium in it is showing its camera
                    // picture, and that is treated as record pause.
                    if (RKProbeDVStream(mDevice, nullptr))
                        mState = kRKDeckStateRecordPaused;
                } catch (const RKException&) {
                }
            }
        }
    }
    if (transportOperand != nullptr)
        *transportOperand = mTransportOperand;
    return mState;
}

void CRKVideoDeck1394::GetTimeCode(RKTimeCode* timeCode)
{
    RKAssertNotNull(timeCode, __FILE__, __LINE__);
    const uint32_t now = RKDeckTicks();
    // Asks again from the third tick on: after a request at tick 100, ticks 101 and 102 get the
    // stored fields and 103 sends a new one. The zero test lets the first call through. With a
    // checker running, the fields copied below may still be those of an earlier answer.
    if (now > mLastTimeCodeTick + 2 || mLastTimeCodeTick == 0) {
        mLastTimeCodeTick = now;
        Open();
        if (mStateChecker)
            mStateChecker->getDeckTime();
        else
            ReadTimeCode();
    }
    timeCode->hours = mTimeCode[0];
    timeCode->minutes = mTimeCode[1];
    timeCode->seconds = mTimeCode[2];
    timeCode->frames = mTimeCode[3];
}

bool CRKVideoDeck1394::CanRecord()
{
    Open();
    uint8_t recordable = 0;
    uint8_t code = 0;
    const int32_t status = RKAVCGetMediumInfo(mDevice, nullptr, nullptr, &recordable, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR CHECKING TO SEE IF DECK CAN RECORD", kRKCameraOperationFailed, kRKUnknownModule);
    return recordable != 0;
}

void CRKVideoDeck1394::Seek(const RKTimeCode* timeCode)
{
    RKAssertNotNull(timeCode, __FILE__, __LINE__);
    // The old state no longer holds once the tape moves, so it reads as unknown until a query
    // replaces it.
    mState = 0;
    Open();
    // Frames first, hours last: the same order in which ReadTimeCode receives them.
    const uint8_t bytes[4] = {static_cast<uint8_t>(timeCode->frames), static_cast<uint8_t>(timeCode->seconds),
                              static_cast<uint8_t>(timeCode->minutes), static_cast<uint8_t>(timeCode->hours)};
    uint8_t code = 0;
    const int32_t status = RKAVCSeekTimeCode(mDevice, bytes, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR SEEKING ON 1394 DECK", kRKCameraOperationFailed, kRKUnknownModule);
}

namespace {

// Transport commands first ask for a fresh state: through the polling
// thread, or by making the next GetState ask at once.
void RequestFreshState(DVDeckStateChecker* checker, std::atomic<uint32_t>& lastStateTick, std::atomic<int32_t>& state)
{
    if (checker != nullptr) {
        checker->getDeckState();
    } else {
        // A zero tick makes the cache look expired, so the next GetState goes to the device.
        lastStateTick = 0;
        state = 0;
    }
}

} // namespace

void CRKVideoDeck1394::Play(uint8_t operand)
{
    RequestFreshState(mStateChecker.get(), mLastStateTick, mState);
    Open();
    uint8_t code = 0;
    const int32_t status = RKAVCPlay(mDevice, operand, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR PLAYING 1394 DECK", kRKCameraOperationFailed, kRKUnknownModule);
}

// Pausing is a play command with its own operand, so it shares Play's state request and its
// failure message.
void CRKVideoDeck1394::PlayPause() { Play(0x7D); }

void CRKVideoDeck1394::Stop()
{
    RequestFreshState(mStateChecker.get(), mLastStateTick, mState);
    Open();
    uint8_t code = 0;
    // Stopping is sent as a wind command too, with the operand 0x60.
    const int32_t status = RKAVCWind(mDevice, nullptr, 0x60, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR STOPPING ON 1394 DECK", kRKCameraOperationFailed, kRKUnknownModule);
}

void CRKVideoDeck1394::Wind(uint8_t operand)
{
    RequestFreshState(mStateChecker.get(), mLastStateTick, mState);
    Open();
    uint8_t code = 0;
    const int32_t status = RKAVCWind(mDevice, nullptr, operand, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowDeckFailure(status, "ERROR WINDING ON 1394 DECK", kRKCameraOperationFailed, kRKUnknownModule);
}

namespace {
// Carries the message as a Pascal string. The exception keeps only the pointer, so the text must
// outlive it, as the constants below do.
[[noreturn]] void ThrowRecordFailure(int32_t status, const unsigned char* pascalMessage)
{
    RKException failure{};
    failure.osStatus = status;
    failure.pascalMessage = pascalMessage;
    failure.failureMode = kRKCameraOperationFailed;
    throw failure;
}
// The first byte is the length: 0x26 is 38 characters here and 0x2C is 44 in the next one, and it
// must change with the text. The literal is split because the E of ERROR is a hexadecimal digit
// and would otherwise become part of the escape.
constexpr unsigned char kRecordMessage[] = "\x26" "ERROR PUTTING 1394 DECK in RECORD mode";
constexpr unsigned char kRecordPauseMessage[] = "\x2C" "ERROR PUTTING 1394 DECK in PAUSE-RECORD mode";
} // namespace

void CRKVideoDeck1394::SendRecord(uint8_t operand, const unsigned char* failureMessage)
{
    // Besides marking the state unknown, this drops a remembered record pause, which UpdateState
    // and GetState would otherwise hold on to when the deck reports an ejected medium.
    mState = 0;
    Open();
    uint8_t code = 0;
    const int32_t status = RKAVCRecord(mDevice, nullptr, operand, &code);
    mLastStatus = status;
    if (status != 0)
        ThrowRecordFailure(status, failureMessage);
}

void CRKVideoDeck1394::Record() { SendRecord(0x75, kRecordMessage); }

void CRKVideoDeck1394::RecordPause() { SendRecord(0x7D, kRecordPauseMessage); }

// A known format is kept for the deck's life. Zero means unknown and is not kept, so an MPEG
// device in a mode not listed here is asked again on the next call.
uint8_t CRKVideoDeck1394::GetVideoFormat()
{
    if (mVideoFormat != 0)
        return mVideoFormat;
    if (mDevice == nullptr)
        return 0;
    if (!mDevice->isMPEGDevice()) {
        mVideoFormat = (mDevice->dvMode() & 0x80) ? 2 : 1;
    } else {
        switch (mDevice->mpegMode()) {
        case 0x10: mVideoFormat = 4; break;
        case 0x1A: mVideoFormat = 7; break;
        case 0x90: mVideoFormat = 9; break;
        case 0x9A: mVideoFormat = 10; break;
        default: mVideoFormat = 0; break;
        }
    }
    return mVideoFormat;
}

// Whatever RKException stops the creation, the caller gets one message with the original status; a
// null captor is turned into status -108 first, so it takes the same way out.
std::unique_ptr<CRKVideoCaptor> CRKVideoDeck1394::CreateCaptor()
{
    std::unique_ptr<CRKVideoCaptor> captor;
    try {
        // A device that sends a transport stream is captured as HDV.
        if (mDevice != nullptr && mDevice->isMPEGDevice())
            captor = std::make_unique<RKHDVCaptor>(this);
        else
            captor = RKNewDVCaptor(this);
        if (!captor)
            RKThrowIfOSErr(-108, __FILE__, __LINE__, nullptr);
    } catch (const RKException& failure) {
        RKThrowFailure(kRKOSStatusFailure, failure.osStatus, "Couldn't Create Captor object");
    }
    return captor;
}

// Decides whether the deck may stay in the list. This can take a while, with up to six attempts to
// open and a pause after each of the first five, which is why the list calls it without its lock.
bool CRKVideoDeck1394::Validate()
{
    if (mDevice == nullptr || !mDevice->isAttached())
        return false;
    // Noted before the first Open, so that OpenedHere can be asked afterwards about what this call
    // did. Discovery passes over opened devices, so a check should not leave one open needlessly.
    const bool wasOpen = mDeviceOpen;
    for (int attempt = 0; attempt < 6; ++attempt) {
        try {
            Open();
            break;
        } catch (const RKException&) {
            if (attempt < 5)
                RKDeckSleep(200);
        }
    }
    int32_t state = kRKDeckStateNoDeck;
    try {
        // This stamps the cache, so the GetState below normally answers from it and does not start
        // a state checker for a deck that is only being looked at.
        UpdateState();
        state = GetState(nullptr, false);
    } catch (const RKException&) {
        return false;
    } catch (...) {
        RKThrowFailure(kRKOSStatusFailure, 0, "UNKNOWN ERROR VALIDATING DECK OBJECT");
    }
    if (state == kRKDeckStateNoDeck)
        return false;
    if (OpenedHere(wasOpen)) {
        try {
            Close();
        } catch (const RKException&) {
        }
    }
    return true;
}

bool CRKVideoDeck1394::IsSameDevice(CRKVideoDeck* other)
{
    // The cast also accepts the deck without control, which derives from this class. A device
    // already listed in that form is therefore recognised when discovery offers it again.
    auto* deck = dynamic_cast<CRKVideoDeck1394*>(other);
    return deck != nullptr && deck->mDevice == mDevice;
}

CRKVideoDeck1394NoControl::CRKVideoDeck1394NoControl(Tapelink::AVCDevice* device) : CRKVideoDeck1394(device)
{
    mState = kRKDeckStateStopped;
    mVideoFormat = 0;
}

// The base class's answer comes first; the stream is probed only when that gives 0. The probe then
// tells the format by the first frame's size, 120000 bytes for 1 and 144000 for 2, and any other
// size leaves it unknown.
uint8_t CRKVideoDeck1394NoControl::GetVideoFormat()
{
    const uint32_t now = RKDeckTicks();
    if (mVideoFormat != 0 && now < mLastFormatCheckTick + kFormatCheckTicks)
        return mVideoFormat;
    mLastFormatCheckTick = now;
    uint8_t format = 0;
    try {
        format = CRKVideoDeck1394::GetVideoFormat();
    } catch (const RKException&) {
    }
    if (format != 0)
        return format;
    const bool wasOpen = mDeviceOpen;
    Open();
    int32_t frameSize = 0;
    RKProbeDVStream(mDevice, &frameSize);
    mVideoFormat = frameSize == 120000 ? 1 : frameSize == 144000 ? 2 : 0;
    if (OpenedHere(wasOpen)) {
        try {
            Close();
        } catch (const RKException&) {
        }
    }
    return mVideoFormat;
}

// Asks the device nothing. The answer is "no control" whatever was last commanded, except that a
// deck found to be gone stays gone.
int32_t CRKVideoDeck1394NoControl::GetState(uint32_t* transportOperand, bool)
{
    if (mState != kRKDeckStateNoDeck)
        mState = kRKDeckStateNoControl;
    if (transportOperand != nullptr)
        *transportOperand = mTransportOperand;
    return mState;
}

void CRKVideoDeck1394NoControl::GetTimeCode(RKTimeCode* timeCode)
{
    if (timeCode != nullptr)
        *timeCode = RKTimeCode{-1, -1, -1, -1};
}

// The commands of this class send nothing to the device; they only note what was asked for.
void CRKVideoDeck1394NoControl::Play(uint8_t operand)
{
    mState = kRKDeckStatePlaying;
    mTransportOperand = operand;
}

void CRKVideoDeck1394NoControl::PlayPause()
{
    mState = kRKDeckStatePlayPaused;
    mTransportOperand = 0x7D;
}

void CRKVideoDeck1394NoControl::Stop() { mState = kRKDeckStateStopped; }

void CRKVideoDeck1394NoControl::Record() { mState = kRKDeckStateRecording; }

void CRKVideoDeck1394NoControl::RecordPause()
{
    // Answer 2 is the cancel button. The exception leaves before mState changes, so a cancelled
    // request has no effect on the deck.
    if (RKShell().KXAlertWithMessageKey(1, "kPleasePressRecordAlert", true) == 2)
        RKThrowFailure(kRKUserCancelledFailure, 0, "USER HIT CANCEL IN PAUSE-RECORD", kRKUnknownModule);
    mState = kRKDeckStateRecordPaused;
}

// Valid only while the device still reports no control. A device that has begun to answer fails
// here; RKRefreshDeckList then removes it, and the discovery that follows can list it as a
// controllable deck.
bool CRKVideoDeck1394NoControl::Validate()
{
    // The queries overwrite mState, so the remembered value is put back when the deck stays.
    const int32_t remembered = mState;
    if (!mStateChecker)
        UpdateState();
    if (CRKVideoDeck1394::GetState(nullptr, false) == kRKDeckStateNoControl) {
        mState = remembered;
        return true;
    }
    return false;
}

bool RKIsConverterBox(const char* deviceName)
{
    static std::once_flag loaded;
    static std::vector<std::string> names;
    std::call_once(loaded, [] {
        // Entry 0 of the list holds the number of names and the names follow from 1: a "3" there
        // loads entries 1 to 3. Text that is not a number counts as 0 and leaves the list empty,
        // and no more than 999 names are read.
        char text[260] = {};
        KXCopyLocalizedEnumCString(text, sizeof text, "kDVConverterBoxProductNames", 0);
        const long count = std::strtol(text, nullptr, 10);
        for (long i = 1; i <= count && i < 1000; ++i) {
            KXCopyLocalizedEnumCString(text, sizeof text, "kDVConverterBoxProductNames", static_cast<int32_t>(i));
            names.emplace_back(text);
        }
    });
    if (deviceName == nullptr)
        return false;
    return std::find(names.begin(), names.end(), std::string(deviceName)) != names.end();
}

// Tells whether DV frames are arriving, and the size of the first one if asked. The size remains 0
// when no frame came or when a running captor gave the answer.
bool RKProbeDVStream(Tapelink::AVCDevice* device, int32_t* frameSize)
{
    if (frameSize != nullptr)
        *frameSize = 0;
    // While a captor runs, its own frame counter is reset and watched for about 3 ticks instead of
    // opening a second receiver. The device argument plays no part in that case.
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor()) {
        captor->mFramesRecvd = 0;
        const uint32_t start = RKDeckTicks();
        while (captor->mFramesRecvd == 0 && RKDeckTicks() - start <= 3)
            RKDeckSleep(5);
        return captor->mFramesRecvd != 0;
    }
    if (device == nullptr)
        return false;
    ProbeCount count;
    Tapelink::AVCDeviceStream* stream = device->CreateDVReceiverForDevicePlug(
        0, &ProbeFrameProc, &count, &IgnoreMessage, nullptr, nullptr, 1600, 3, 0, 1);
    if (stream == nullptr)
        return false;
    device->StartAVCDeviceStream(stream);
    const uint32_t start = RKDeckTicks();
    // Ends with the first frame, or after about 30 ticks without one.
    while (count.frames == 0 && RKDeckTicks() - start <= 30)
        RKDeckSleep(5);
    // The receiver holds the address of count, a local, so it is stopped and destroyed before this
    // function returns.
    device->StopAVCDeviceStream(stream);
    device->DestroyAVCDeviceStream(stream);
    // The probe learns the device's frame size from the first frame.
    if (frameSize != nullptr)
        *frameSize = static_cast<int32_t>(count.firstLength.load());
    return count.frames > 0;
}

// Offers each attached, unopened device that can be controlled or delivers video to the deck list.
// A device already listed is turned away by RKAddDeck, so repeated runs add no duplicates; a full
// list throws from there and ends the run.
void RKDiscoverDecks()
{
    Tapelink::AVCDeviceController& controller = KXAVCManagerSharedController();
    controller.rescan();
    for (Tapelink::AVCDevice* device : controller.devices()) {
        if (!device->isOpened())
            device->discoverAVCDeviceCapabilities();
        if (!device->isAttached() || !device->capabilitiesDiscovered() ||
            !(device->hasAVCCapability() || device->supportsFCP() || device->isMPEGDevice()) || device->isOpened())
            continue;
        std::unique_ptr<CRKVideoDeck> deck;
        try {
            deck = std::make_unique<CRKVideoDeck1394>(device);
        } catch (const RKException&) {
            continue;
        }
        // Taken before RKAddDeck empties the unique pointer. It stays good afterwards because the
        // list owns the deck, and a deck taken out lives on until RKDisposeRemovedDecks.
        auto* controllable = static_cast<CRKVideoDeck1394*>(deck.get());
        if (!RKAddDeck(deck))
            continue; // still ours: deleted here
        bool noControl = RKIsConverterBox(device->deviceName().c_str());
        if (!noControl) {
            const int32_t state = controllable->CachedState();
            // RKAddDeck has just validated the deck, so a state is stored. Playing (3) or stopped
            // (2) proves control and needs no more questions; unknown (0) or no control (16) does
            // not, and the deck is asked up to four times, as a device may be slow to answer. One
            // other answer is enough to keep it.
            if (!(state > kRKDeckStateNoDeck && state != kRKDeckStateNoControl && state != kRKDeckStateReserved)) {
                noControl = true;
                for (int ask = 0; ask < 4; ++ask) {
                    if (controllable->GetState(nullptr, false) != kRKDeckStateNoControl) {
                        noControl = false;
                        break;
                    }
                    RKDeckSleep(500);
                }
            }
        }
        // The replacement takes over the same slot, so the numbering of RKGetNthDeck does not
        // shift.
        if (noControl)
            RKReplaceDeck(controllable, std::make_unique<CRKVideoDeck1394NoControl>(device));
    }
}
