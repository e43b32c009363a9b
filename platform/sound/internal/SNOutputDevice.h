#pragma once
// A device that plays 48 kHz 16-bit stereo: PulseAudio (pulse/), ALSA
// (alsa/) or the null device (null/), each the only file that includes its
// library. write blocks as the device takes the samples, which paces the
// thread that feeds it; it gives up waiting once playing turns false.
// Closing a device drops what it still holds rather than playing it out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class SNOutputDevice {
public:
    virtual ~SNOutputDevice() = default;
    // frames of interleaved native-order samples; false when the device failed
    // (a sound server that stops taking samples for kSNServerTimeoutMs has).
    virtual bool write(const std::int16_t* samples, int frames, const std::atomic<bool>& playing) = 0;
    // The device's kind, a string that lives as long as the program.
    virtual const char* name() const = 0;
};

inline constexpr int kSNDeviceRate = 48000;
// How long the sound server may leave a request unanswered.
inline constexpr int kSNServerTimeoutMs = 2000;

// Why a device did not open.
enum class SNOpenFailure {
    kNoDevice,       // no server listens, no card: another device may do
    kServerSilent,   // a server is there but does not answer in time
};

// NULL with the reason when no server answers or no device opens.
std::unique_ptr<SNOutputDevice> SNOpenPulseOutput(std::string* reason, SNOpenFailure* failure = nullptr);
std::unique_ptr<SNOutputDevice> SNOpenAlsaOutput(std::string* reason);
std::unique_ptr<SNOutputDevice> SNOpenNullOutput();
