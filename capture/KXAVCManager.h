#pragma once
// The device manager's notices of bus changes: a bus reset (code 1) or a
// device message that the tape connection went away (code 2). The program
// installs what a notice does on the main thread (the DV output's close and
// the camera export's lost connection); the deck list is then made again.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Tapelink {
class AVCDevice;
}

// Posted on the main thread, object nil, when a deck discovery finds that
// cameras came or went, or that the camera there cannot be taken.
inline constexpr std::string_view KXCameraListDidChangeNotification = "JXCameraListDidChangeNotification";

class KXAVCManager {
public:
    static KXAVCManager& sharedInstance();
    // YES while the deck list is being made again.
    bool deviceDiscoveryInProgress() const;
    // What the main thread does: on a bus reset with DV output open (the
    // manager waits for it), and on a device message (it does not wait).
    struct Handlers {
        std::function<bool()> dvOutIsOpen;
        std::function<void()> closeDVOutForBusReset;
        std::function<void()> didLoseCameraConnection;
        // Runs work on the main thread; wait: return only when it ran.
        std::function<void(std::function<void()>, bool wait)> onMainThread;
    };
    void installHandlers(Handlers handlers);
    // Any thread. While a discovery runs, it is marked for one more.
    void processBusDidChange(int32_t code);
    // Listens to the process's bus for resets and device messages.
    void listenToBus();
    // Any thread: a device's message. Resumed is a bus change (1). Terminated
    // (any device), or a close request from the current deck's device, ends
    // a capture from that device on the main thread (waiting for it) and is
    // then a bus change (2); the same device saying so again within 1.5 s is
    // not handled again. Other messages are ignored.
    void deviceMessage(Tapelink::AVCDevice* device, uint32_t messageType);
    // Main thread: the deck list made again from the bus, the first deck
    // current when none is and the project can take its format. A bus
    // change that comes meanwhile makes the list again once more.
    void discoverDecks();
    // Main thread: the current deck stays only when the open project can
    // take its format: a project without a format takes the camera's, an
    // empty one switches to it (unless that needs the intermediate codec
    // the machine lacks), one with clips refuses a camera of another
    // format. Without the codec, the missing-codec alert comes once a run.
    // False when the camera was refused.
    bool validateCurrentDeck();
    // Main thread, when a project opens, its format changes or the deck
    // list changed: the current deck chosen again from the list (the
    // selected deck number when it names one, else the first deck) and
    // validated as above. The camera list change is posted when the count
    // differs from `previousCount` or the camera was refused. False when it
    // was refused.
    bool validateDeckList(int32_t previousCount);
    // A current deck whose format the open project (or, with none open, the
    // default format) cannot take stops being current. False when it did.
    bool forgetIncompatibleCurrentDeck();
    // While held (the camera view's wait for an HDV capture to finish
    // writing), a current deck that left the bus stays current and its
    // capture is not ended by a discovery: the wait ends it, keeping what
    // was written, and discovers again.
    void holdCaptureEnd(bool held);
    // Whether the hardware MPEG-2 decoder that HDV capture needs is there:
    // its framework's code loads and its bundle version is 2.2 or later.
    // Checked once; when it is missing or too old, its alert shows once and
    // an HDV camcorder stops being the current deck (now and on every
    // later call).
    bool isQuickvaneInstalled();

private:
    KXAVCManager() = default;
};

// Whether a device's termination (or close request) is handled: not when
// the same device said so at most 90 ticks (1.5 s) before the last one
// handled or passed over, so a device that repeats itself while it goes is
// handled once; each repeat keeps the window open.
class KXRepeatedTermination {
public:
    bool shouldHandle(const void* device, uint32_t nowTicks);

private:
    const void* mLastDevice = nullptr;
    uint32_t mLastTick = 0;
};

// A bundle version the HDV camera accepts of the decoder framework: its
// first two "."-separated parts, compared as numbers, 2.2 or later (so
// "2.10" passes and "2.1.9" does not).
bool KXQuickvaneVersionIsUsable(const std::string& bundleVersion);

// Any thread: the bus changed (1 reset, 2 device message).
void KXAVCManagerBusDidChange(int32_t code);
