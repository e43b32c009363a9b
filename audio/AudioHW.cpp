/*
 * Puts the C audio hardware calls behind static functions and a small device object, passing every
 * status through one check that turns a nonzero value into an exception. Nothing is cached: each
 * lookup by index or by device fetches the list anew, so an index is good only until the hardware
 * changes.
 */
#include "audio/AudioHW.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void throwIfStatus(OSStatus status)
{
    if (status != 0)
        throw SNException{status};
}

// The device list; empty without asking for it when its size is 0.
std::vector<AudioDeviceID> deviceList()
{
    const uint32_t size = AudioHWSystem::propertySize(kAudioHardwarePropertyDevices);
    const uint32_t count = size / sizeof(AudioDeviceID);
    if (count == 0)
        return {};
    std::vector<AudioDeviceID> list(count);
    // Goes in as the room in the list and comes back as the bytes written. The device count can
    // drop after the size was asked, so the resize below cuts the unused tail: room for 3 ids with
    // 2 written leaves 2.
    uint32_t bytes = count * sizeof(AudioDeviceID);
    AudioHWSystem::getProperty(kAudioHardwarePropertyDevices, &bytes, list.data());
    list.resize(bytes / sizeof(AudioDeviceID));
    return list;
}

} // namespace

uint32_t AudioHWSystem::propertySize(AudioHardwarePropertyID property)
{
    uint32_t size = 0;
    throwIfStatus(AudioHardwareGetPropertyInfo(property, &size, nullptr));
    return size;
}

void AudioHWSystem::getProperty(AudioHardwarePropertyID property, uint32_t* size, void* data)
{
    throwIfStatus(AudioHardwareGetProperty(property, size, data));
}

AudioDeviceID AudioHWSystem::defaultInputDevice()
{
    AudioDeviceID device = kAudioDeviceUnknown;
    uint32_t size = sizeof device;
    getProperty(kAudioHardwarePropertyDefaultInputDevice, &size, &device);
    return device;
}

AudioDeviceID AudioHWSystem::deviceAtIndex(uint32_t index)
{
    const std::vector<AudioDeviceID> list = deviceList();
    // A -1 from indexOfDevice, cast to uint32_t, becomes 4294967295, which is past the end and so
    // gives the unknown device.
    return index < list.size() ? list[index] : kAudioDeviceUnknown;
}

int32_t AudioHWSystem::indexOfDevice(AudioDeviceID device)
{
    const std::vector<AudioDeviceID> list = deviceList();
    auto it = std::find(list.begin(), list.end(), device);
    return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

void AudioHWSystem::addPropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc,
                                        void* clientData)
{
    throwIfStatus(AudioHardwareAddPropertyListener(property, proc, clientData));
}

void AudioHWSystem::removePropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc)
{
    throwIfStatus(AudioHardwareRemovePropertyListener(property, proc));
}

void AudioHWDevice::deviceProperty(uint32_t channel, bool isInput, AudioDevicePropertyID property, uint32_t* size,
                                   void* data) const
{
    throwIfStatus(AudioDeviceGetProperty(mDevice, channel, isInput, property, size, data));
}

std::string AudioHWDevice::name() const
{
    char text[512] = {};
    // One byte is held back, so the zero-filled buffer still ends in a zero when the host fills
    // all 511.
    uint32_t size = sizeof text - 1;
    try {
        deviceProperty(0, false, kAudioDevicePropertyDeviceName, &size, text);
    } catch (const SNException&) {
        return std::string();
    }
    // Stops at the first zero byte, so a terminator counted in the reported size stays out of the
    // text.
    return std::string(text, strnlen(text, size));
}
