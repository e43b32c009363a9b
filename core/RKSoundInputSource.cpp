// The saved input source of the default sound input device, and the 1990
// epoch the read stores beside it.
#include "core/RKCoreState.h"

#include "platform/flint/FLTime.h"
#include "platform/sound/SoundInput.h"

namespace {

// Zero doubles as "nothing saved": RKWriteSoundInputSource then leaves the device alone.
int16_t gRKSoundInputSource = 0;
uint32_t gRKRecordingDateEpoch = 0;

} // namespace

void RKReadSoundInputSource()
{
    // Despite its name, the function also sets the project video format and the epoch. Both come
    // before the device is opened, so they happen even when the opening fails.
    RKSetProjectVideoFormat(1);
    DateTimeRec date{};
    date.year = 1990;
    date.month = 1;
    date.day = 1;
    DateToSeconds(&date, &gRKRecordingDateEpoch);
    long device = 0;
    const unsigned char defaultDevice[1] = {0};
    if (SPBOpenDevice(defaultDevice, siReadPermission, &device) != noErr)
        return;
    int16_t source = 0;
    // A failed query stores zero and so cancels a later write, whereas a failed opening above
    // keeps the previously saved source.
    if (SPBGetDeviceInfo(device, siInputSource, &source) != noErr)
        source = 0;
    gRKSoundInputSource = source;
    SPBCloseDevice(device);
}

void RKWriteSoundInputSource()
{
    if (gRKSoundInputSource == 0)
        return;
    long device = 0;
    const unsigned char defaultDevice[1] = {0};
    if (SPBOpenDevice(defaultDevice, siReadPermission, &device) != noErr)
        return;
    int16_t source = gRKSoundInputSource;
    SPBSetDeviceInfo(device, siInputSource, &source);
    SPBCloseDevice(device);
}

int16_t RKGetSavedSoundInputSource() { return gRKSoundInputSource; }
uint32_t RKGetRecordingDateEpoch() { return gRKRecordingDateEpoch; }
