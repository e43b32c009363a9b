#pragma once
// The audio hardware as the voice-over recorder and the input meter see
// it: the default input device, the device list, device names and
// listeners. Every host call that fails throws an SNException holding the
// host's status; only a device's name answers empty text instead.
#include "platform/sound/AudioHardware.h"

#include <cstdint>
#include <string>

struct SNException {
    int32_t status;
};

class AudioHWSystem {
public:
    AudioHWSystem() = delete;
    static uint32_t propertySize(AudioHardwarePropertyID property);
    static void getProperty(AudioHardwarePropertyID property, uint32_t* size, void* data);
    // 0 when the host has none.
    static AudioDeviceID defaultInputDevice();
    // 0 when the list is empty or the index is past its end.
    static AudioDeviceID deviceAtIndex(uint32_t index);
    // -1 when the list is empty or the device is not in it.
    static int32_t indexOfDevice(AudioDeviceID device);
    static void addPropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc,
                                    void* clientData);
    static void removePropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc);
};

class AudioHWDevice {
public:
    explicit AudioHWDevice(AudioDeviceID device) : mDevice(device) {}
    AudioDeviceID identifier() const { return mDevice; }
    void deviceProperty(uint32_t channel, bool isInput, AudioDevicePropertyID property, uint32_t* size,
                        void* data) const;
    // Empty when the name cannot be read.
    std::string name() const;

private:
    AudioDeviceID mDevice;
};
