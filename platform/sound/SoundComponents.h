#pragma once
// Sound components: the requests a sound output device and a mixer answer,
// the records they exchange, and the Sound Manager's mixer. A mixer sums
// the buffers its sources play, converted (libswresample) to its output
// format, and hands out sampleCount frames per pull.
#include "platform/flint/FLTypes.h"
#include "platform/media/KSComponents.h"
#include "platform/sound/SoundManager.h"

#include <cstdint>

inline constexpr OSType kSoundOutputDeviceType = FourCC("sdev");
inline constexpr OSType kSoundComponentType = FourCC("sift");
inline constexpr OSType kMixerType = FourCC("mixr");
inline constexpr OSType kTwosFormat = FourCC("twos"); // signed 16-bit big-endian linear

inline constexpr std::uint32_t kRate48000 = 0xBB800000u; // 48000 Hz as unsigned 16.16

// A sound format and, on a pull, the samples handed out.
struct SoundComponentData {
    std::uint32_t flags;
    OSType format;
    std::int16_t numChannels;
    std::int16_t sampleSize;   // bits
    std::uint32_t sampleRate;  // unsigned 16.16 fixed Hz
    std::int32_t sampleCount;  // frames
    std::uint8_t* buffer;
    std::uint32_t reserved;
};

struct SoundParamBlock;
using SoundParamProcPtr = bool (*)(SoundParamBlock* block);
// One buffer handed to a mixer's source: its format and samples in desc, and
// the routine the mixer calls (on the pulling thread) once the last frame of
// it has been mixed.
struct SoundParamBlock {
    std::int32_t recordSize;
    SoundComponentData desc;
    std::uint32_t rateMultiplier;
    std::int16_t leftVolume;
    std::int16_t rightVolume;
    std::int32_t quality;
    ComponentInstance filter;
    SoundParamProcPtr moreRtn;
    SoundParamProcPtr completionRtn;
    std::intptr_t refCon;
    std::int16_t result;
};

struct SoundSourceRecord;
using SoundSource = SoundSourceRecord*;

// Selectors of sound components.
inline constexpr std::int16_t kSoundComponentInitOutputDeviceSelect = 1;
inline constexpr std::int16_t kSoundComponentSetSourceSelect = 2;
inline constexpr std::int16_t kSoundComponentGetSourceSelect = 3;
inline constexpr std::int16_t kSoundComponentGetSourceDataSelect = 4;
inline constexpr std::int16_t kSoundComponentSetOutputSelect = 5;
inline constexpr std::int16_t kSoundComponentAddSourceSelect = 0x101;
inline constexpr std::int16_t kSoundComponentRemoveSourceSelect = 0x102;
inline constexpr std::int16_t kSoundComponentGetInfoSelect = 0x103;
inline constexpr std::int16_t kSoundComponentSetInfoSelect = 0x104;
inline constexpr std::int16_t kSoundComponentStartSourceSelect = 0x105;
inline constexpr std::int16_t kSoundComponentStopSourceSelect = 0x106;
inline constexpr std::int16_t kSoundComponentPauseSourceSelect = 0x107;
inline constexpr std::int16_t kSoundComponentPlaySourceBufferSelect = 0x108;

// Information selectors.
inline constexpr OSType siSampleRate = FourCC("srat");
inline constexpr OSType siSampleRateAvailable = FourCC("srav");
inline constexpr OSType siChannelAvailable = FourCC("chav");
inline constexpr OSType siSampleSizeAvailable = FourCC("ssav");
inline constexpr OSType siNumberChannels = FourCC("chan");
inline constexpr OSType siSampleSize = FourCC("ssiz");
inline constexpr OSType siHardwareVolume = FourCC("hvol");
inline constexpr OSType siVolume = FourCC("volu"); // a source's level: right << 16 | left

// A list answered by get info: a count and a handle holding the entries.
struct SoundInfoList {
    std::int16_t count;
    Handle infoHandle;
};

// The requests, as sent to any sound component instance.
ComponentResult SoundComponentInitOutputDevice(ComponentInstance ti, std::int32_t actions);
ComponentResult SoundComponentSetOutput(ComponentInstance ti, SoundComponentData* requested,
                                        SoundComponentData** actual);
ComponentResult SoundComponentGetSourceData(ComponentInstance ti, SoundComponentData** sourceData);
// source: the Sound Manager passes the channel that feeds the new source.
ComponentResult SoundComponentAddSource(ComponentInstance ti, void* source, SoundSource* sourceID);
ComponentResult SoundComponentRemoveSource(ComponentInstance ti, SoundSource sourceID);
ComponentResult SoundComponentGetInfo(ComponentInstance ti, SoundSource sourceID, OSType selector, void* infoPtr);
ComponentResult SoundComponentSetInfo(ComponentInstance ti, SoundSource sourceID, OSType selector, void* infoPtr);
ComponentResult SoundComponentStartSource(ComponentInstance ti, std::int16_t count, SoundSource* sources);
ComponentResult SoundComponentStopSource(ComponentInstance ti, std::int16_t count, SoundSource* sources);
ComponentResult SoundComponentPauseSource(ComponentInstance ti, std::int16_t count, SoundSource* sources);
ComponentResult SoundComponentPlaySourceBuffer(ComponentInstance ti, SoundSource sourceID, SoundParamBlock* block,
                                               std::int32_t actions);

// Opens a mixer producing the format described (16-bit stereo linear;
// badFormat otherwise); its description's sampleCount is the frames per
// pull, a rate of 0 means 48000 Hz.
OSErr OpenMixerSoundComponent(SoundComponentData* outputDescription, std::int32_t controlFlags,
                              ComponentInstance* mixerComponent);
OSErr CloseMixerSoundComponent(ComponentInstance mixerComponent);
