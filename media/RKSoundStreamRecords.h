#pragma once
// The records that the audio subsystem hands to its producers: a sound
// stream's buffer, and the source data a sound output hands out on each
// pull. Producers read and fill their fields; the streams and outputs that
// own them stay opaque.
#include <cstdint>

// The host's extended sound header, which the stream's buffer command plays.
struct RKExtSoundHeader {
    std::uint8_t* samplePtr;           // the buffer's data
    std::uint32_t numChannels;         // 2
    std::uint32_t sampleRate;          // unsigned 16.16 fixed Hz, the buffer's rate
    std::uint32_t loopStart;           // 0
    std::uint32_t loopEnd;             // 0
    std::uint8_t encode;               // 0xFF: extended
    std::uint8_t baseFrequency;        // 60
    std::uint32_t numFrames;           // the buffer's frames
    std::uint8_t AIFFSampleRate[10];   // the rate again, 80-bit extended precision Hz
    void* markerChunk;                 // 0
    void* instrumentChunks;            // 0
    void* AESRecording;                // 0
    std::uint16_t sampleSize;          // 16 (bits)
};

// One buffer of a sound stream: a queue element that circulates between the
// stream's free, filled and playing queues.
struct RKSoundStreamBuffer {
    RKSoundStreamBuffer* link;         // the queue link
    std::int32_t capacity;             // sample frames data holds (4000)
    std::int32_t frames;               // sample frames the producer filled; 0 when handed out
    std::uint32_t rate;                // unsigned 16.16 fixed Hz set by the producer; 0 when handed out
    // capacity frames of interleaved signed 16-bit stereo, big-endian, left
    // first: the byte order the header's 16-bit encoding plays.
    std::uint8_t* data;
    std::int32_t tag;                  // the producer's own; -1 marks a silent filler
    RKExtSoundHeader header;           // completed from frames and rate when queued
};

// What a sound output's mixer hands out on a pull (the host's sound
// component data record); valid until the next pull.
struct RKSoundSourceData {
    std::uint32_t flags;
    std::uint32_t format;              // 'twos': signed 16-bit big-endian linear
    std::int16_t numChannels;          // 2
    std::int16_t sampleSize;           // 16 (bits)
    std::uint32_t sampleRate;          // unsigned 16.16 fixed Hz (0xBB800000, 48000)
    std::int32_t sampleCount;          // sample frames in buffer
    std::uint8_t* buffer;              // sampleCount frames of interleaved samples in format
    std::uint32_t reserved;
};
