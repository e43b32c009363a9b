#pragma once
// The records that the audio subsystem hands to its producers: a sound
// stream's buffer, and the source data a sound output hands out on each
// pull. Producers read and fill their fields; the streams and outputs that
// own them stay opaque.
#include "platform/sound/SoundComponents.h"
#include "platform/sound/SoundManager.h"

#include <cstdint>

// The host's extended sound header, which the stream's buffer command plays,
// and the record a sound output's mixer hands out on each pull (its sound
// component data, valid until the next pull).
using RKExtSoundHeader = ExtSoundHeader;
using RKSoundSourceData = SoundComponentData;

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
