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

// One run of the play thread, from the first channel to the last. The
// thread alone owns the device (it swaps it for the null device when it
// fails); others see only the device's name.
struct SNPlayer {
    ComponentInstance mixer = nullptr;
    std::thread thread;
    std::atomic<bool> running{true};
    std::atomic<const char*> deviceName{nullptr};

    // A player still running when the program ends (a channel left open at
    // exit) stops its thread here: a joinable thread is never destroyed.
    ~SNPlayer()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
};

struct SNHardware {
    std::mutex lock;
    int users = 0;
    std::unique_ptr<SNPlayer> player;
};

SNHardware& SNHardwareState()
{
    static SNHardware hardware;
    return hardware;
}

std::unique_ptr<SNOutputDevice> SNOpenBestDevice()
{
    std::string reason;
    SNOpenFailure failure = SNOpenFailure::kNoDevice;
    if (auto pulse = SNOpenPulseOutput(&reason, &failure))
        return pulse;
    // ALSA's default device may lead to the same server: one that is there
    // but silent would hold it as well.
    if (failure == SNOpenFailure::kNoDevice) {
        if (auto alsa = SNOpenAlsaOutput(&reason))
            return alsa;
    } else {
        std::fprintf(stderr, "Torvel: %s; playing on the null device\n", reason.c_str());
    }
    return SNOpenNullOutput();
}

void SNPlay(SNPlayer* player, std::unique_ptr<SNOutputDevice> device)
{
    SNMixer* mixer = SNMixerOfInstance(player->mixer);
    std::vector<std::int16_t> block(2 * kSNHardwareFrames);
    while (player->running.load()) {
        mixer->pullNative(block.data(), kSNHardwareFrames);
        if (!device->write(block.data(), kSNHardwareFrames, player->running)) {
            // The server went away or stopped answering: the sound goes on,
            // unheard, at the same pace.
            std::fprintf(stderr, "Torvel: the %s sound device failed; playing on the null device\n", device->name());
            device = SNOpenNullOutput();
            player->deviceName.store(device->name());
        }
    }
}

} // namespace

ComponentInstance SNAcquireHardwareMixer()
{
    SNHardware& hardware = SNHardwareState();
    std::lock_guard<std::mutex> hold(hardware.lock);
    if (hardware.users == 0) {
        auto player = std::make_unique<SNPlayer>();
        SoundComponentData format{0, kTwosFormat, 2, 16, kRate48000, kSNHardwareFrames, nullptr, 0};
        if (OpenMixerSoundComponent(&format, 0, &player->mixer) != noErr)
            return nullptr;
        std::unique_ptr<SNOutputDevice> device = SNOpenBestDevice();
        player->deviceName.store(device->name());
        player->thread = std::thread(SNPlay, player.get(), std::move(device));
        hardware.player = std::move(player);
    }
    ++hardware.users;
    return hardware.player->mixer;
}

void SNReleaseHardwareMixer()
{
    SNHardware& hardware = SNHardwareState();
    std::unique_ptr<SNPlayer> ending;
    {
        std::lock_guard<std::mutex> hold(hardware.lock);
        if (hardware.users == 0 || --hardware.users > 0)
            return;
        ending = std::move(hardware.player);
    }
    // Outside the lock: the thread's last write ends within one poll of the
    // device, and nobody else waits on it meanwhile.
    ending->running = false;
    ending->thread.join();
    CloseMixerSoundComponent(ending->mixer);
}

const char* SNHardwareDeviceName()
{
    SNHardware& hardware = SNHardwareState();
    {
        std::lock_guard<std::mutex> hold(hardware.lock);
        if (hardware.player)
            return hardware.player->deviceName.load();
    }
    // Nothing plays: look which device would, and let it go again (its name
    // outlives it).
    return SNOpenBestDevice()->name();
}
