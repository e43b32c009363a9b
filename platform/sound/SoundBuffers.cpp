/*
 * Packs float sound into a block with its own header, then queues it with a callback command
 * behind it that the channel reaches once the block is done.
 */
#include "platform/sound/SoundBuffers.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<SndQueuedBuffer> SndMakeQueuedBuffer(const float* samples, long frames, short channels, double rate)
{
    auto buffer = std::make_unique<SndQueuedBuffer>();
    const size_t count = static_cast<size_t>(std::max(frames, 0L)) * static_cast<size_t>(std::max<short>(channels, 1));
    buffer->bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // A sample of 0.5 scales to 16383.5, rounds to 16384 (0x4000) and is stored as 0x40, 0x00.
        const auto v = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        buffer->bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        buffer->bytes[2 * i + 1] = static_cast<uint8_t>(v);
    }
    ExtSoundHeader& h = buffer->header;
    h.samplePtr = buffer->bytes.data();
    h.numChannels = static_cast<uint32_t>(std::max<short>(channels, 1));
    // 16.16 fixed point, rounded to whole hertz: 48000 becomes 0xBB800000.
    h.sampleRate = static_cast<uint32_t>(std::lround(rate)) << 16;
    h.encode = extSH;
    h.baseFrequency = 60;
    h.numFrames = static_cast<uint32_t>(std::max(frames, 0L));
    h.sampleSize = 16;
    return buffer;
}

bool SndQueueBuffer(SndChannelPtr channel, SndQueuedBuffer& buffer, std::atomic<std::int64_t>* played)
{
    const SndCommand play{bufferCmd, 0, reinterpret_cast<intptr_t>(&buffer.header)};
    const SndCommand done{callBackCmd, 0, reinterpret_cast<intptr_t>(played)};
    // Passing true makes a full queue fail at once instead of blocking. After false the buffer may
    // still be queued without its callback, so it must stay alive.
    return SndDoCommand(channel, &play, true) == noErr && SndDoCommand(channel, &done, true) == noErr;
}
