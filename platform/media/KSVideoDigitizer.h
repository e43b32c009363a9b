#pragma once
// Video digitizers: the picture sources of the sequence grabber's video
// channels. A device is a camera with one or more inputs: the machine's
// video capture devices ("/dev/video*", their own names and inputs), and
// simulated cameras, each playing a movie file at its own pace over and
// over as if a camera filmed it. A digitizer runs a thread of its own that
// keeps the newest picture; the caller takes it, scaled to its rectangle,
// as 32-bit pixels: native-endian 0xAARRGGBB words, as graphics worlds hold
// them.
#include "platform/flint/FLTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr OSErr kKSNoSuchDigitizerErr = -9405; // no device of that name, or no such input
inline constexpr OSErr kKSDigitizerOpenErr = -9406;   // the device would not deliver pictures

struct KSVideoDigitizerInput {
    std::string name;
    std::int16_t number = 0;
    bool available = true;
};

struct KSVideoDigitizerDevice {
    std::string name;
    bool available = true;
    std::vector<KSVideoDigitizerInput> inputs;
};

// Adds (or, with an empty movie path, removes) a simulated camera: a device
// of deviceName with one input of inputName that films the movie file.
void KSSetSimulatedVideoDevice(const std::string& deviceName, const std::string& inputName,
                               const std::string& moviePath);
// The devices present now: the machine's capture devices, then the simulated
// cameras. devFolder is where the machine's devices are looked for.
std::vector<KSVideoDigitizerDevice> KSListVideoDigitizers(const std::string& devFolder = "/dev");

class KSVideoDigitizer {
public:
    // Opens the device's input and starts its thread; null with *status set
    // when there is no such device or input, or the device gives no picture.
    static std::unique_ptr<KSVideoDigitizer> open(const std::string& deviceName, std::int16_t input, OSErr* status,
                                                  const std::string& devFolder = "/dev");
    virtual ~KSVideoDigitizer() = default;
    // The newest picture scaled into the width x height 32-bit pixels at dst.
    // *serial holds the count of pictures the caller has seen: when no new
    // one came since, nothing is drawn and the answer is false; otherwise
    // *serial becomes the new count.
    virtual bool grab(std::uint8_t* dst, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
                      std::uint64_t* serial) = 0;
    // The size of the pictures the device delivers; 0 before the first.
    virtual void sourceSize(std::int32_t* width, std::int32_t* height) = 0;
    // The failure that ended the device's pictures (unplugged, unreadable);
    // noErr while pictures may still come.
    virtual OSErr failure() = 0;
};
