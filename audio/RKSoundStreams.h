#pragma once
// Sound streams: four buffers circulating between a free, a filled and a
// playing queue on a channel of their own. A producer takes a free buffer,
// fills it with one video frame's sound, queues it and starts and feeds the
// stream; the channel's buffer-done callback recycles each played buffer and
// hands on the next filled one. A producer is never blocked: with no free
// buffer it loses that frame's sound.
#include "media/RKSoundStreamRecords.h"
#include "platform/flint/FLQueues.h"

#include <atomic>
#include <cstdint>

struct RKSoundChannelRec;
struct RKSoundOutput;

using RKStreamBufferRec = RKSoundStreamBuffer;

inline constexpr int kRKStreamBufferCount = 4;
inline constexpr std::int32_t kRKStreamBufferFrames = 4000;

// Counts and flags are read and written by the producer and by the
// channel's callback thread; the queues are the toolbox's, safe between them.
struct RKSoundStream {
    std::atomic<std::int32_t> running{0};
    std::atomic<std::int32_t> starved{0};
    RKSoundChannelRec* channel = nullptr;
    QHdr freeQueue{};
    QHdr filledQueue{};
    QHdr playingQueue{};
    std::atomic<std::int32_t> freeCount{0};
    std::atomic<std::int32_t> filledCount{0};
    std::atomic<std::int32_t> playingCount{0};
    std::int32_t bufferCount = 0;
    RKSoundStreamBuffer* buffers = nullptr;
    std::atomic<std::int32_t> inPlayNext{0};
    std::atomic<std::int16_t> lastError{0};
    std::atomic<std::int32_t> sentVolume{-1};
    // Diagnostics, read by nobody.
    std::atomic<std::int32_t> starvations{0};
    std::atomic<std::int32_t> underruns{0};
    std::atomic<std::int32_t> callbacks{0};
    std::atomic<std::int32_t> deferredStarts{0};
    std::atomic<std::int32_t> deferredFeeds{0};
    std::int32_t lastRequestTime = 0;
    std::int32_t requestInterval = 0;
};
using RKSoundStreamRec = RKSoundStream;

// Makes the buffer-done callback routine shared by every stream.
void RKInitSoundStreams();
// On the default output when output is none.
RKSoundStream* RKNewSoundStream(RKSoundOutput* output);
// Never throws.
void RKDisposeSoundStream(RKSoundStream* stream);
// None before launching has finished, once quitting has begun, or when no
// buffer is free.
RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream* stream);
void RKQueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer);
void RKStartSoundStream(RKSoundStream* stream);
void RKFeedSoundStream(RKSoundStream* stream);
void RKFlushSoundStream(RKSoundStream* stream);
void RKSetSoundStreamUnityVolume(RKSoundStream* stream);

// The playback master volume level (256 unity) that every stream sends to
// its channel when it changed; the camera view of capture keeps it.
std::int16_t RKGetPlaybackVolumeLevel();
void RKSetPlaybackVolumeLevel(std::int16_t level);

// A rate in 16.16 fixed Hz as an 80-bit extended-precision big-endian number.
void RKFixedRateToExtended(std::uint32_t rate, std::uint8_t out[10]);
