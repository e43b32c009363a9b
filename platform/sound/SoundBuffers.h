#pragma once
// Queued sample buffers: a block of floating-point sound turned into 16-bit
// big-endian samples under an extended sound header, and its queuing on a
// channel with a callback that counts it played.
#include "platform/sound/SoundManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One block of 16-bit sound and the header that plays it. The header points
// into bytes, so a buffer stays where it is (held by pointer) until played.
struct SndQueuedBuffer {
    ExtSoundHeader header{};
    std::vector<std::uint8_t> bytes;
};

// frames frames of channels interleaved floats (1.0 full scale, clipped
// here) at rate frames per second, as a buffer ready to queue.
std::unique_ptr<SndQueuedBuffer> SndMakeQueuedBuffer(const float* samples, long frames, short channels,
                                                     double rate);

// Queues the buffer on the channel, then a callback command whose param2
// is played: the channel's callback counts each played buffer there. Answers
// false when the channel takes either command.
bool SndQueueBuffer(SndChannelPtr channel, SndQueuedBuffer& buffer, std::atomic<std::int64_t>* played);
