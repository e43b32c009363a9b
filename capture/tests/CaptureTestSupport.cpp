/*
 * Gives the test doubles their behaviour and ties them into the capture code's global install
 * points. CaptureEnvironment hands the format, shell, clock and a simulated bus controller to the
 * RKInstall functions, so that deck code under test calls into them. What it asks for ends up in
 * counters and lists that the tests read back. The scripted device answers AV/C commands from a
 * test's own function or with a plain echo. DV tapes are made with ffmpeg on first use and then
 * found again on disk by name.
 */
#include "capture/tests/CaptureTestSupport.h"

#include "capture/RKVideoDeck.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKServiceRegistry.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"
#include "platform/loom/foundation/LMString.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace capturetest {

using namespace torvel::testsupport;

// Answers the key behind "L:", so "play" gives "L:play" and a test can tell which key was asked
// for.
LMRef<LMString> TestShell::localizedString(const char* key) { return LMString::string(std::string("L:") + key); }

LMRef<LMString> TestShell::localizedStringFromEnumeration(const char* table, int32_t index)
{
    auto found = enumerations.find(table);
    // The sign is checked here because the cast to size_t below would turn -1 into a huge index. A
    // table of three strings accepts 0 to 2.
    if (found == enumerations.end() || index < 0 || index >= static_cast<int32_t>(found->second.size()))
        return nullptr;
    return LMString::string(found->second[static_cast<size_t>(index)]);
}

int16_t TestShell::KXAlertWithMessageKey(int16_t, const char* key, bool)
{
    alerts.emplace_back(key);
    return alertAnswer;
}

void TestClock::sleepMilliseconds(uint32_t milliseconds)
{
    // Converts to sixtieths of a second, rounded up: 90 ms is 5.4 ticks and moves the clock by
    // (5400 + 999) / 1000 = 6. A sleep of 1 ms still moves it by one tick.
    if (sleepsMoveTicks)
        now += (milliseconds * 60 + 999) / 1000;
    // Counts the full time asked for, although the real sleep below is cut to 5 ms, so
    // awaitSleeps() can see 90 ms pass in much less real time.
    sleptMilliseconds += milliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(milliseconds, 5)));
}

bool TestClock::awaitSleeps(uint64_t milliseconds)
{
    const uint64_t target = sleptMilliseconds + milliseconds;
    // The limit runs on real time because the test's own ticks may stand still. Without it a
    // polling thread that has stopped would hang the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (sleptMilliseconds < target) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Tapelink::IOReturn ScriptedBackend::command(const uint8_t* command, uint32_t length, uint8_t* response,
                                           uint32_t* responseLength)
{
    ++commands;
    std::vector<uint8_t> bytes(command, command + length);
    // The length is checked first so that a short command is counted but not read past its end.
    if (length >= 3 && command[2] == 0xD0)
        ++transportQueries;
    // The default answer is the command echoed over zeros, with byte 0 changed. *responseLength is
    // read as the room in the buffer and stays as it was unless `respond` changes it.
    std::fill(response, response + *responseLength, 0);
    std::copy_n(command, std::min(length, *responseLength), response);
    if (respond)
        return respond(bytes, response, responseLength);
    response[0] = 0x09;
    return 0;
}

Tapelink::IOReturn ScriptedBackend::startDVOutput(Tapelink::DVReceiver* receiver)
{
    // Each delivery reuses this one zeroed buffer, and all of them happen before the call returns,
    // so the receiver must be ready for frames while it is still starting.
    std::vector<uint8_t> frame(frameLength, 0);
    for (int i = 0; i < framesOnStart; ++i)
        receiver->deliverFrame(frame.data(), frameLength);
    return 0;
}

Tapelink::AVCDevice* AddScriptedDevice(Tapelink::AVCDeviceController& controller, const std::string& name,
                                       ScriptedBackend** backend)
{
    // The plain pointer is taken before the move below empties `owned`.
    auto owned = std::make_unique<ScriptedBackend>();
    *backend = owned.get();
    Tapelink::AVCDeviceCapabilities capabilities;
    capabilities.hasAVCCapability = true;
    capabilities.supportsFCP = true;
    return controller.addDevice(std::make_unique<Tapelink::AVCDevice>(name, std::move(owned), capabilities));
}

CaptureEnvironment::CaptureEnvironment()
{
    RKInstallMediaLayerServices(&format);
    RKInstallShellServices(&shell);
    RKInstallDeckClock(&clock);
    controller = std::make_unique<Tapelink::AVCDeviceController>(Tapelink::AVCBusBackend::kSimulated);
    RKInstallDeckDeviceController(controller.get());
}

CaptureEnvironment::~CaptureEnvironment()
{
    // The decks go while the controller, clock and services are still installed. The controller is
    // then uninstalled before it is destroyed, so the global pointer is not left dangling.
    RKDisposeDeckList();
    RKInstallDeckDeviceController(nullptr);
    controller.reset();
    RKInstallDeckClock(nullptr);
    RKInstallShellServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}

std::string DVTape(bool pal, double seconds, int breaks)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(TORVEL_CAPTURE_FIXTURES);
    fs::create_directories(folder);
    char name[128];
    // The name is the cache key, for example "pal-2.00s-1.dv". Lengths that agree to two decimals
    // share one tape.
    std::snprintf(name, sizeof name, "%s-%.2fs-%d.dv", pal ? "pal" : "ntsc", seconds, breaks);
    const fs::path tape = folder / name;
    std::error_code unknown;
    // On failure file_size returns the largest value, which is above 0, so the error code has to
    // be checked as well.
    if (fs::file_size(tape, unknown) > 0 && !unknown)
        return tape.string();
    const std::string size = pal ? "720x576" : "720x480";
    const std::string rate = pal ? "25" : "30000/1001";
    // One break needs two recordings, which share the length: 3 seconds with 2 breaks become three
    // pieces of 1 second.
    const int pieces = breaks + 1;
    std::vector<uint8_t> joined;
    for (int piece = 0; piece < pieces; ++piece) {
        const fs::path part = folder / (std::string(name) + ".part" + std::to_string(piece) + "-" +
                                              std::to_string(::getpid()) + ".dv");
        char when[64];
        // The day is 10 + piece, so neighbouring pieces are one day apart.
        std::snprintf(when, sizeof when, "2006-05-%02dT10:00:00Z", 10 + piece);
        ToolResult made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds / pieces),
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" +
                                                            std::to_string(seconds / pieces),
                                   "-shortest", "-c:v", "dvvideo", "-pix_fmt", pal ? "yuv420p" : "yuv411p", "-c:a",
                                   "pcm_s16le", "-ac", "2", "-metadata", std::string("creation_time=") + when, "-f",
                                   "dv", part.string()});
        EXPECT_EQ(made.status, 0) << made.err;
        std::vector<uint8_t> bytes = ReadFileBytes(part.string());
        // Raw DV is a plain run of frames without a file header, so joining the bytes gives one
        // playable tape.
        joined.insert(joined.end(), bytes.begin(), bytes.end());
        fs::remove(part);
    }
    // Test processes running side by side may make the same tape: each works
    // on files of its own and the finished tape is renamed into place whole.
    EXPECT_FALSE(joined.empty()) << name;
    const fs::path partial = folder / (std::string(name) + ".tmp" + std::to_string(::getpid()));
    WriteFileBytes(partial.string(), joined);
    fs::rename(partial, tape);
    return tape.string();
}

} // namespace capturetest
