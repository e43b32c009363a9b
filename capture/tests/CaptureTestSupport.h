#pragma once
// What the capture tests stand on: a DV format, the shell's strings and
// alerts, a deck clock that tests step by hand, DV tapes made by ffmpeg and
// a simulated camcorder plugged into a controller of the test's own.
#include "capture/RKDeckClock.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"
#include "platform/tapelink/SimulatedDVCamcorder.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace capturetest {

inline constexpr uint32_t kPalFrame = 144000; // bytes of a 625/50 DV frame

class TestFormat : public RKMediaLayerServices {
public:
    uint8_t formatId = 1;
    bool Pal() const { return formatId == 2 || formatId == 6; }
    double KXGetVideoFrameRate() override { return Pal() ? 25.0 : 30000.0 / 1001.0; }
    int32_t KXGetFrameBufferSize() override { return Pal() ? 144000 : 120000; }
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return Pal() ? 576 : 480; }
    double KXGetPixelAspectRatio() override { return Pal() ? 1.0926 : 0.9; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
};

class TestShell : public RKShellServices {
public:
    std::map<std::string, std::vector<std::string>> enumerations;
    std::vector<std::string> alerts;
    int16_t alertAnswer = 1;
    LMRef<LMString> localizedString(const char* key) override;
    LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) override;
    int16_t KXAlertWithMessageKey(int16_t level, const char* key, bool hasCancel) override;
    std::vector<int16_t> beeps;
    void SysBeep(int16_t duration) override { beeps.push_back(duration); }
};

// Ticks that move only when a test steps them, or when the deck layer
// sleeps (by the time slept) unless `sleepsMoveTicks` is off: the polling
// thread sleeps as often as the processor lets it run, so a test that counts
// ticks turns that off. Sleeps are short real sleeps so that threads of the
// simulated bus make progress.
class TestClock : public RKDeckClock {
public:
    std::atomic<uint32_t> now{1000};
    std::atomic<uint64_t> sleptMilliseconds{0};
    std::atomic<bool> sleepsMoveTicks{true};
    uint32_t ticks() override { return now; }
    void sleepMilliseconds(uint32_t milliseconds) override;
    void advance(uint32_t ticks) { now += ticks; }
    // Waits (up to a minute) until the deck layer has slept `milliseconds`
    // more than when called: 90 ms is a whole pass of a deck's polling
    // thread, which serves every request made before the call.
    bool awaitSleeps(uint64_t milliseconds = 90);
};

// A device whose answers a test scripts: each AV/C command goes to
// `respond` (which fills the response and answers a status), and a started
// DV output hands over `framesOnStart` frames of `frameLength` bytes at once.
class ScriptedBackend : public Tapelink::AVCDeviceBackend {
public:
    std::function<Tapelink::IOReturn(const std::vector<uint8_t>& command, uint8_t* response, uint32_t* length)>
        respond;
    std::atomic<int> commands{0};
    std::atomic<int> transportQueries{0};
    std::atomic<bool> openFails{false};
    int framesOnStart = 0;
    uint32_t frameLength = 120000;
    Tapelink::IOReturn open() override { return openFails ? Tapelink::kIOReturnNotOpen : 0; }
    void close() override {}
    Tapelink::IOReturn command(const uint8_t* command, uint32_t length, uint8_t* response,
                               uint32_t* responseLength) override;
    Tapelink::IOReturn startDVOutput(Tapelink::DVReceiver* receiver) override;
    void stopDVOutput(Tapelink::DVReceiver*) override {}
};

// A device on the controller's bus backed by a scripted backend (returned
// in *backend; the controller owns both).
Tapelink::AVCDevice* AddScriptedDevice(Tapelink::AVCDeviceController& controller, const std::string& name,
                                       ScriptedBackend** backend);

// Installs the doubles, a clock and a controller of the simulated bus for
// one test; takes them away and empties the deck list after it.
class CaptureEnvironment {
public:
    CaptureEnvironment();
    ~CaptureEnvironment();
    TestFormat format;
    TestShell shell;
    TestClock clock;
    std::unique_ptr<Tapelink::AVCDeviceController> controller;
};

// A raw DV tape made by ffmpeg once per build tree: `seconds` of test
// pattern, 525/60 or 625/50; recordings joined one after another when
// `breaks` is above 0, each with a recording date a day apart.
std::string DVTape(bool pal, double seconds, int breaks = 0);

} // namespace capturetest
