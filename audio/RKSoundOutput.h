#pragma once
// The in-process sound output: an output device component registered for
// this application whose instances all feed one shared mixer, and the sound
// output records through which the editor creates an output, pulls exactly
// the frames it wants from it and disposes it. Nothing reaches the
// loudspeakers: the mixer produces samples only when it is pulled.
#include "media/RKSoundStreamRecords.h"
#include "platform/media/KSComponents.h"

#include <cstdint>

struct RKSoundChannelRec;

// The storage of one open instance of the device.
struct RKOutputInstanceRec {
    ComponentInstance mixer;         // the shared mixer, none until initialised
    SoundComponentData* sourceData;  // what the latest pull handed out, none when it failed
    SoundComponentData description;  // the output format as it stood at initialisation
};

struct RKSoundOutput {
    Component component;             // none for the default output
    double samplesPerFrame;          // 48000 / 29.97 or 1920
    double framesPerSecond;          // 48000 / samplesPerFrame
    std::int32_t slot;               // 0 to 19
    RKOutputInstanceRec* instance;   // the instance opened for the output's own channel
    RKSoundChannelRec* channel;      // the output's own channel
};
using RKSoundOutputRec = RKSoundOutput;

// The component's description: type "sdev", subtype "qlmk", manufacturer "vndr".
inline constexpr OSType kRKSoundOutputSubType = FourCC("qlmk");
inline constexpr OSType kRKSoundOutputManufacturer = FourCC("vndr");
inline constexpr std::int32_t kRKSoundOutputVersion = 0x00010000;
inline constexpr int kRKMaxSoundOutputs = 20;

// The device's entry point, which the media layer's start-up registers.
ComponentResult RKSoundOutputComponentDispatch(ComponentParameters* params, Handle storage);
// The registered device component, or none.
Component RKGetSoundOutputComponent();

void RKInitSoundOutputs();
// The output for a video standard: 1590 frames per internal request at
// 29.97 frames per second, 1920 otherwise. A 21st output, or none while no
// component is registered, fails with failure mode 16.
RKSoundOutput* RKNewSoundOutputForStandard(bool is2997);
void RKDisposeSoundOutput(RKSoundOutput* output);
// One pull from the output's mixer: the mixer's record, none when the pull failed.
SoundComponentData* RKGetSoundOutputSourceData(RKSoundOutput* output);
void RKSoundOutputSetOutput(RKOutputInstanceRec* instance, std::int32_t framesPerRequest);
// The output that stands for the machine's sound hardware.
RKSoundOutput* RKGetDefaultSoundOutput();
// Outputs with a component that exist now.
int RKCountSoundOutputs();
