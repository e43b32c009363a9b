#pragma once
// A device that plays 48 kHz 16-bit stereo: PulseAudio (pulse/), ALSA
// (alsa/) or the null device (null/), each the only file that includes its
// library. write blocks as the device takes the samples, which paces the
// thread that feeds it.
#include <cstdint>
#include <memory>
#include <string>

class SNOutputDevice {
public:
    virtual ~SNOutputDevice() = default;
    // frames of interleaved native-order samples; false when the device failed.
    virtual bool write(const std::int16_t* samples, int frames) = 0;
    virtual const char* name() const = 0;
};

inline constexpr int kSNDeviceRate = 48000;

// NULL with the reason when no server answers or no device opens.
std::unique_ptr<SNOutputDevice> SNOpenPulseOutput(std::string* reason);
std::unique_ptr<SNOutputDevice> SNOpenAlsaOutput(std::string* reason);
std::unique_ptr<SNOutputDevice> SNOpenNullOutput();
