// The default output's mixer and the thread that plays it: PulseAudio when a
// server answers, else ALSA's default device, else the null device.
#include "platform/sound/internal/SNHardware.h"

#include "platform/sound/SoundComponents.h"
#include "platform/sound/internal/SNMixer.h"
#include "platform/sound/internal/SNOutputDevice.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// 10 ms per pull: the device's own buffer absorbs the rest.
inline constexpr int kSNHardwareFrames = 480;

struct SNHardware {
    std::mutex lock;
    int users = 0;
    ComponentInstance mixer = nullptr;
    std::unique_ptr<SNOutputDevice> device;
    std::thread thread;
    std::atomic<bool> running{false};
};

SNHardware& SNHardwareState()
{
    static SNHardware hardware;
    return hardware;
}

std::unique_ptr<SNOutputDevice> SNOpenBestDevice()
{
    std::string reason;
    if (auto pulse = SNOpenPulseOutput(&reason))
        return pulse;
    if (auto alsa = SNOpenAlsaOutput(&reason))
        return alsa;
    return SNOpenNullOutput();
}

void SNPlay(SNHardware* hardware, SNMixer* mixer)
{
    std::vector<std::int16_t> block(2 * kSNHardwareFrames);
    while (hardware->running.load()) {
        mixer->pullNative(block.data(), kSNHardwareFrames);
        if (!hardware->device->write(block.data(), kSNHardwareFrames)) {
            // The server went away: the sound goes on, unheard, at the same pace.
            std::fprintf(stderr, "Torvel: the %s sound device failed; playing on the null device\n",
                         hardware->device->name());
            hardware->device = SNOpenNullOutput();
        }
    }
}

} // namespace

ComponentInstance SNAcquireHardwareMixer()
{
    SNHardware& hardware = SNHardwareState();
    std::lock_guard<std::mutex> hold(hardware.lock);
    if (hardware.users == 0) {
        SoundComponentData format{0, kTwosFormat, 2, 16, kRate48000, kSNHardwareFrames, nullptr, 0};
        if (OpenMixerSoundComponent(&format, 0, &hardware.mixer) != noErr)
            return nullptr;
        hardware.device = SNOpenBestDevice();
        hardware.running = true;
        hardware.thread = std::thread(SNPlay, &hardware, SNMixerOfInstance(hardware.mixer));
    }
    ++hardware.users;
    return hardware.mixer;
}

void SNReleaseHardwareMixer()
{
    SNHardware& hardware = SNHardwareState();
    std::lock_guard<std::mutex> hold(hardware.lock);
    if (hardware.users == 0 || --hardware.users > 0)
        return;
    hardware.running = false;
    hardware.thread.join();
    hardware.device.reset();
    CloseMixerSoundComponent(hardware.mixer);
    hardware.mixer = nullptr;
}

const char* SNHardwareDeviceName()
{
    SNHardware& hardware = SNHardwareState();
    std::lock_guard<std::mutex> hold(hardware.lock);
    if (hardware.device)
        return hardware.device->name();
    // Nothing plays: look which device would, and let it go again.
    static std::string probed;
    probed = SNOpenBestDevice()->name();
    return probed.c_str();
}
