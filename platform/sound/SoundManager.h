#pragma once
// The toolbox's Sound Manager: sound channels with their command queues,
// the sampled-sound headers that buffer commands play, and the channel's
// status. A channel plays either on the default output (the machine's sound
// hardware, reached through PulseAudio, ALSA or, with neither, a null device
// that paces itself like hardware) or on an output device component that the
// application registered, whose mixer is pulled by the application itself.
#include "platform/flint/FLTypes.h"
#include "platform/media/KSComponents.h"

#include <cstdint>

// A sound command: the command code and its two parameters.
struct SndCommand {
    std::uint16_t cmd;
    std::int16_t param1;
    std::intptr_t param2;
};

inline constexpr std::uint16_t nullCmd = 0;
inline constexpr std::uint16_t quietCmd = 3;     // stop the sound playing now
inline constexpr std::uint16_t flushCmd = 4;     // drop every queued command
inline constexpr std::uint16_t pauseCmd = 11;    // hold the queue
inline constexpr std::uint16_t resumeCmd = 12;   // go on with the queue
inline constexpr std::uint16_t callBackCmd = 13; // call the channel's callback with this command
inline constexpr std::uint16_t volumeCmd = 46;   // param2: right level << 16 | left level, 0x0100 unity
inline constexpr std::uint16_t getVolumeCmd = 47; // param2: address of the 32-bit level
inline constexpr std::uint16_t bufferCmd = 81;   // param2: a sampled-sound header to play

// Synthesizers and initialisation values of SndNewChannel.
inline constexpr std::int16_t sampledSynth = 5;
inline constexpr std::int16_t kUseOptionalOutputDevice = -1; // init: the output device component
inline constexpr std::intptr_t initMono = 0x0080;
inline constexpr std::intptr_t initStereo = 0x00C0;

inline constexpr std::int16_t stdQLength = 128;

inline constexpr OSErr noHardwareErr = -200;
inline constexpr OSErr notEnoughHardwareErr = -201;
inline constexpr OSErr queueFull = -203;
inline constexpr OSErr resProblem = -204;
inline constexpr OSErr badChannel = -205;
inline constexpr OSErr badFormat = -206;

// Sampled-sound header encodings.
inline constexpr std::uint8_t stdSH = 0x00; // mono 8-bit offset binary
inline constexpr std::uint8_t extSH = 0xFF; // numChannels and sampleSize given

// The header a buffer command plays. With the extended encoding the data are
// numFrames frames of numChannels interleaved samples, 16-bit signed
// big-endian (sampleSize 16) or 8-bit offset binary (8); with the standard
// encoding numChannels holds the byte count of 8-bit mono data.
struct ExtSoundHeader {
    std::uint8_t* samplePtr;
    std::uint32_t numChannels;
    std::uint32_t sampleRate;          // unsigned 16.16 fixed Hz
    std::uint32_t loopStart;
    std::uint32_t loopEnd;
    std::uint8_t encode;
    std::uint8_t baseFrequency;
    std::uint32_t numFrames;
    std::uint8_t AIFFSampleRate[10];   // the rate again, 80-bit extended precision Hz
    void* markerChunk;
    void* instrumentChunks;
    void* AESRecording;
    std::uint16_t sampleSize;
};

struct SndChannel;
using SndChannelPtr = SndChannel*;
// A channel's callback, called for each callback command with the channel
// and the command, on the thread that plays the channel: the hardware's
// thread on the default output, the puller's thread on an output device.
using SndCallBackProcPtr = void (*)(SndChannelPtr channel, SndCommand* command);
using SndCallBackUPP = SndCallBackProcPtr;
SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr routine);
void DisposeSndCallBackUPP(SndCallBackUPP routine);

// Makes a channel (*channel must be NULL: the channel and its queue of
// stdQLength commands are allocated here). On an output device component
// the Sound Manager opens an instance of it, asks it to initialise itself
// and adds the channel as a source of its mixer.
OSErr SndNewChannel(SndChannelPtr* channel, std::int16_t synth, std::intptr_t init, SndCallBackUPP userRoutine);
// quietNow: the sound stops and the queue is dropped; otherwise the queued
// commands are played first.
OSErr SndDisposeChannel(SndChannelPtr channel, bool quietNow);
// Queues a command; with noWait a full queue answers queueFull, otherwise
// the call waits for room.
OSErr SndDoCommand(SndChannelPtr channel, const SndCommand* command, bool noWait);
// Performs a command at once, before everything queued.
OSErr SndDoImmediate(SndChannelPtr channel, const SndCommand* command);

struct SCStatus {
    std::uint32_t scStartTime;
    std::uint32_t scEndTime;
    std::uint32_t scCurrentTime;
    bool scChannelBusy;      // a buffer is playing
    bool scChannelDisposed;
    bool scChannelPaused;
    bool scUnused;
    std::uint32_t scChannelAttributes;
    std::int32_t scCPULoad;
    std::int16_t scQueuedCommands; // commands waiting in the queue
};
// badChannel for a channel that is not a live one.
OSErr SndChannelStatus(SndChannelPtr channel, std::int16_t length, SCStatus* status);

// Which device the default output plays on now or will play on: "pulse",
// "alsa" or "null".
const char* SndDefaultOutputDeviceName();
