// Sound streams over sound channels.
#include "audio/RKSoundStreams.h"

#include "audio/RKSoundChannel.h"
#include "audio/RKSoundOutput.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKShellServices.h"
#include "media/RKMovieFrames.h"
#include "platform/media/KSTimeBase.h"

#include <cmath>
#include <new>

namespace {

// Made once and shared by all streams; the callback finds its stream through the command's param2.
SndCallBackUPP gRKStreamCallback = nullptr;
// Atomic because the callback thread reads it during a hand-off while another thread may set it. A
// new level reaches a channel with that stream's next hand-off.
std::atomic<std::int16_t> gRKPlaybackVolume{256};

// The cast requires the queue link to stand at the very start of the buffer record.
RKSoundStreamBuffer* RKHead(QHdr& queue) { return reinterpret_cast<RKSoundStreamBuffer*>(queue.qHead); }

// Moves the head of one queue to the tail of another; none when it is empty.
RKSoundStreamBuffer* RKMoveHead(QHdr& from, QHdr& to)
{
    RKSoundStreamBuffer* buffer = RKHead(from);
    // The head may have been taken by the other thread since it was read; Dequeue then fails and
    // the buffer is not queued twice.
    if (!buffer || Dequeue(buffer, &from) != noErr)
        return nullptr;
    Enqueue(buffer, &to);
    return buffer;
}

// Sends a changed volume, then the oldest filled buffer, then a callback command that keeps the
// chain going. RKStartSoundStream and RKFeedSoundStream claim inPlayNext before calling, and every
// path out releases it.
void RKHandOff(RKSoundStream* stream)
{
    const std::int16_t level = gRKPlaybackVolume.load();
    if (level != stream->sentVolume.load()) {
        stream->sentVolume = level;
        // The level goes into both halves, left and right: 256 is 0x0100 and gives 0x01000100. The
        // 16-bit cast keeps a negative level from spilling its sign into the other half.
        const auto side = static_cast<std::uint16_t>(level);
        const SndCommand volume{volumeCmd, 0, static_cast<std::intptr_t>(std::uint32_t{side} << 16 | side)};
        SndDoCommand(stream->channel->channel, &volume, true);
    }
    // The buffer joins the playing queue before its command is sent, so the callback finds it
    // there however soon it comes.
    RKSoundStreamBuffer* buffer = RKMoveHead(stream->filledQueue, stream->playingQueue);
    if (!buffer) {
        // No callback command is queued on this path, so the chain stops until RKFeedSoundStream
        // sees the flag.
        stream->starved = 1;
        ++stream->starvations;
        stream->inPlayNext = 0;
        return;
    }
    --stream->filledCount;
    ++stream->playingCount;
    const SndCommand play{bufferCmd, 0, reinterpret_cast<std::intptr_t>(&buffer->header)};
    OSErr status = SndDoCommand(stream->channel->channel, &play, true);
    if (status == noErr) {
        // The channel works through its commands in order, so this one runs only after the buffer
        // before it has been played.
        const SndCommand call{callBackCmd, 0, reinterpret_cast<std::intptr_t>(stream)};
        status = SndDoCommand(stream->channel->channel, &call, true);
    }
    if (status != noErr)
        stream->lastError = status;
    stream->inPlayNext = 0;
}

// Recycles the head of the playing queue, which is the finished buffer because buffers play in the
// order they were queued.
void RKStreamBufferDone(SndChannelPtr, SndCommand* command)
{
    auto* stream = reinterpret_cast<RKSoundStream*>(command->param2);
    ++stream->callbacks;
    // After a flush the playing queue may already be empty; the counts must then stay as they are.
    if (!RKMoveHead(stream->playingQueue, stream->freeQueue))
        return;
    --stream->playingCount;
    ++stream->freeCount;
    if (stream->running)
        RKHandOff(stream);
}

// Each buffer holds 4000 frames of 4 bytes, two 16-bit samples, so 16000 bytes.
void RKAllocateStreamBuffers(RKSoundStream* stream)
{
    stream->buffers = reinterpret_cast<RKSoundStreamBuffer*>(
        RKNewPtrClear(kRKStreamBufferCount * static_cast<std::int32_t>(sizeof(RKSoundStreamBuffer))));
    // Set before the loop so that disposal after a failed allocation visits all four records;
    // those not reached have null data and are skipped.
    stream->bufferCount = kRKStreamBufferCount;
    for (int i = 0; i < kRKStreamBufferCount; ++i) {
        RKSoundStreamBuffer& buffer = stream->buffers[i];
        buffer.capacity = kRKStreamBufferFrames;
        buffer.data = reinterpret_cast<std::uint8_t*>(RKNewPtrClear(4 * kRKStreamBufferFrames));
        buffer.header.samplePtr = buffer.data;
        buffer.header.numChannels = 2;
        buffer.header.encode = extSH;
        buffer.header.baseFrequency = 60;
        buffer.header.sampleSize = 16;
        Enqueue(&buffer, &stream->freeQueue);
        ++stream->freeCount;
    }
}

bool RKApplicationIsRunning()
{
    try {
        return RKShell().KXApplicationRunning();
    } catch (const RKException&) {
        return false; // no shell: nothing has launched
    }
}

} // namespace

// Example: 48000 Hz arrives as 0xBB800000. The mantissa is 0.732421875 and the exponent 16, so the
// biased exponent is 16398 and the bytes are 40 0E BB 80 followed by six zeros. A zero rate gives
// ten zero bytes.
void RKFixedRateToExtended(std::uint32_t rate, std::uint8_t out[10])
{
    std::fill(out, out + 10, 0);
    const double hz = rate / 65536.0;
    if (hz <= 0)
        return;
    int exponent = 0;
    const double mantissa = std::frexp(hz, &exponent); // hz = mantissa × 2^exponent, 0.5 <= mantissa < 1
    const auto biased = static_cast<std::uint16_t>(exponent - 1 + 16383);
    // A mantissa of at least 0.5 sets the top bit, the explicit integer bit of the format; that
    // shift is why the exponent is lowered by one above.
    const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 64));
    out[0] = static_cast<std::uint8_t>(biased >> 8);
    out[1] = static_cast<std::uint8_t>(biased);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

std::int16_t RKGetPlaybackVolumeLevel() { return gRKPlaybackVolume.load(); }
void RKSetPlaybackVolumeLevel(std::int16_t level) { gRKPlaybackVolume = level; }

void RKInitSoundStreams()
{
    gRKStreamCallback = NewSndCallBackUPP(RKStreamBufferDone);
    if (!gRKStreamCallback)
        RKThrowFailure(kRKAllocationFailure, memFullErr, nullptr);
}

// Makes the channel and buffers, then sends one silent frame through. As running is still 0, the
// callback only recycles that buffer and the stream waits for RKStartSoundStream.
RKSoundStream* RKNewSoundStream(RKSoundOutput* output)
{
    void* block = RKNewPtrClear(sizeof(RKSoundStream));
    auto* stream = new (block) RKSoundStream{}; // freed by RKDisposeSoundStream
    try {
        if (!gRKStreamCallback)
            RKInitSoundStreams();
        stream->channel = RKNewSoundChannel(output, gRKStreamCallback);
        // Differs from any normal level, so the first hand-off sends the volume.
        stream->sentVolume = -1;
        RKAllocateStreamBuffers(stream);
        // Gives none unless the application is running, so a stream cannot be made before
        // launching has finished.
        RKSoundStreamBuffer* silence = RKGetFreeSoundStreamBuffer(stream);
        RKAssertNotNull(silence, "UNKNOWN MODULE", __LINE__);
        silence->frames = 1;
        silence->rate = kRate48000;
        std::fill(silence->data, silence->data + 4, 0);
        RKQueueSoundStreamBuffer(stream, silence);
        stream->inPlayNext = 1;
        RKHandOff(stream);
        if (output) {
            // This output moves only when pulled, so the silent frame is drawn off here and does
            // not precede the first real sound.
            for (int i = 0; i < 10; ++i) {
                const SoundComponentData* data = RKGetSoundOutputSourceData(output);
                if (!data || data->sampleCount == 0)
                    break;
            }
        }
    } catch (...) {
        RKDisposeSoundStream(stream);
        throw;
    }
    return stream;
}

// The channel is flushed first so that it lets go of the buffers before they return to the free
// queue. A failure is held back until the queues and counts are reset, then thrown.
void RKFlushSoundStream(RKSoundStream* stream)
{
    bool failed = false;
    RKException held{};
    if (stream->channel) {
        try {
            RKFlushSoundChannel(stream->channel);
        } catch (const RKException& failure) {
            failed = true;
            held = failure;
        }
    }
    while (RKMoveHead(stream->filledQueue, stream->freeQueue)) {
    }
    while (RKMoveHead(stream->playingQueue, stream->freeQueue)) {
    }
    stream->starved = 0;
    stream->playingCount = 0;
    stream->filledCount = 0;
    // Counts every buffer as free, which holds only if no producer is keeping one at the time.
    stream->freeCount = stream->bufferCount;
    if (failed)
        throw held;
}

// Each step has its own handler, so one failure does not keep the rest from being released. A
// stream whose construction stopped halfway is accepted too.
void RKDisposeSoundStream(RKSoundStream* stream)
{
    if (!stream)
        return;
    try {
        RKFlushSoundStream(stream);
    } catch (...) {
    }
    // The channel goes before the buffers: once it is disposed no callback
    // and no mixer reads them any more.
    try {
        RKDisposeSoundChannel(stream->channel, true);
    } catch (...) {
    }
    stream->channel = nullptr;
    while (RKSoundStreamBuffer* buffer = RKHead(stream->freeQueue))
        Dequeue(buffer, &stream->freeQueue);
    if (stream->buffers) {
        for (int i = 0; i < stream->bufferCount; ++i) {
            try {
                if (stream->buffers[i].data)
                    RKDisposePtr(stream->buffers[i].data);
            } catch (...) {
            }
        }
        try {
            RKDisposePtr(stream->buffers);
        } catch (...) {
        }
    }
    // The stream was built by placement new in a raw block, so its destructor has to be called by
    // hand before the block is freed.
    stream->~RKSoundStream();
    try {
        RKDisposePtr(stream);
    } catch (...) {
    }
}

// The buffer returned is in no queue and belongs to the caller until RKQueueSoundStreamBuffer
// takes it. Its frames and rate are zeroed, so the caller must set both.
RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream* stream)
{
    if (!stream || !RKApplicationIsRunning())
        return nullptr;
    if (TimeBase base = RKGetMasterTimeBase()) {
        // Measured in 1/600 second: requests at 25 a second lie 24 apart.
        const std::int32_t now = GetTimeBaseTime(base, 600, nullptr);
        stream->requestInterval = now - stream->lastRequestTime;
        stream->lastRequestTime = now;
    }
    RKSoundStreamBuffer* buffer = RKHead(stream->freeQueue);
    if (!buffer || Dequeue(buffer, &stream->freeQueue) != noErr) {
        ++stream->underruns;
        return nullptr;
    }
    --stream->freeCount;
    buffer->frames = 0;
    buffer->rate = 0;
    return buffer;
}

// The header is completed before the buffer is queued, because the callback thread may hand it on
// at once. The frame count is not checked against the capacity, so the caller must keep within it.
void RKQueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer)
{
    if (!stream || !buffer)
        RKThrowArgumentFailure();
    buffer->header.numFrames = static_cast<std::uint32_t>(buffer->frames);
    buffer->header.sampleRate = buffer->rate;
    RKFixedRateToExtended(buffer->rate, buffer->header.AIFFSampleRate);
    Enqueue(buffer, &stream->filledQueue);
    ++stream->filledCount;
}

void RKStartSoundStream(RKSoundStream* stream)
{
    if (!stream || stream->running)
        return;
    stream->running = 1;
    // Whoever turns this from 0 to 1 does the hand-off; finding 1 means another is under way, and
    // the call is only counted.
    if (stream->inPlayNext.exchange(1)) {
        ++stream->deferredStarts;
        return;
    }
    RKHandOff(stream);
}

// Restarts a chain that ran dry; while buffers are still playing it does nothing, as the callback
// hands on the next one.
void RKFeedSoundStream(RKSoundStream* stream)
{
    if (!stream || !stream->running || !stream->starved)
        return;
    stream->starved = 0;
    if (stream->inPlayNext.exchange(1)) {
        ++stream->deferredFeeds;
        return;
    }
    RKHandOff(stream);
}

void RKSetSoundStreamUnityVolume(RKSoundStream* stream)
{
    if (!stream || !stream->channel)
        return;
    const SndCommand unity{volumeCmd, 0, 0x01000100};
    // Goes past the channel's command queue and takes effect at once. sentVolume is left alone, so
    // the next hand-off sends a level only if it differs from the last one sent.
    SndDoImmediate(stream->channel->channel, &unity);
}
