#pragma once
// The audio hardware services: the devices of the sound server (its sources
// and its sinks), the default input device, device names, listeners to
// changes of the hardware's properties, and input procedures that receive an
// input device's sound as it arrives (interleaved 32-bit floating-point
// samples, full scale 1.0). Listeners and input procedures are called on
// the layer's own threads, never on the caller's. Every wait on the server
// ends after a time-out, answered as kAudioHardwareNotRunningError.
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLTypes.h"
#include "platform/flint/FourCharCode.h"

#include <cstdint>

using AudioDeviceID = std::uint32_t; // 0: no device
using AudioHardwarePropertyID = std::uint32_t;
using AudioDevicePropertyID = std::uint32_t;

inline constexpr AudioDeviceID kAudioDeviceUnknown = 0;
// The identifiers of every device, 32 bits each.
inline constexpr AudioHardwarePropertyID kAudioHardwarePropertyDevices = FourCC("dev#");
// The default input device (0 when there is none).
inline constexpr AudioHardwarePropertyID kAudioHardwarePropertyDefaultInputDevice = FourCC("dIn ");
// A device's name as UTF-8 text, NUL-terminated.
inline constexpr AudioDevicePropertyID kAudioDevicePropertyDeviceName = FourCC("lnam");
// Any property: a listener for it hears every change.
inline constexpr AudioHardwarePropertyID kAudioPropertyWildcardPropertyID = FourCC("****");

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(FourCC("stop"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(FourCC("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(FourCC("!siz"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(FourCC("!dev"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(FourCC("nope"));

struct AudioBuffer {
    std::uint32_t mNumberChannels;
    std::uint32_t mDataByteSize;
    void* mData;
};
struct AudioBufferList {
    std::uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};
struct AudioTimeStamp {
    double mSampleTime; // frames delivered before this buffer
};

using AudioHardwarePropertyListenerProc = OSStatus (*)(AudioHardwarePropertyID property, void* clientData);
using AudioDeviceIOProc = OSStatus (*)(AudioDeviceID device, const AudioTimeStamp* now, const AudioBufferList* input,
                                       const AudioTimeStamp* inputTime, AudioBufferList* output,
                                       const AudioTimeStamp* outputTime, void* clientData);

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID property, std::uint32_t* size, Boolean* writable);
OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID property, std::uint32_t* size, void* data);
OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc,
                                          void* clientData);
OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc);

OSStatus AudioDeviceGetProperty(AudioDeviceID device, std::uint32_t channel, Boolean isInput,
                                AudioDevicePropertyID property, std::uint32_t* size, void* data);
// An input procedure is installed once per device; starting it makes it
// receive the device's sound until it is stopped.
OSStatus AudioDeviceAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData);
OSStatus AudioDeviceRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProc proc);
// The sample rate a started device delivers.
inline constexpr std::uint32_t kSNInputRate = 48000;
