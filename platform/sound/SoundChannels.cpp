// Sound channels: a queue of commands played in order into one source of a
// mixer. Commands run on the thread that finds the channel idle: the caller
// of SndDoCommand, or the thread that pulls the mixer when a buffer has been
// played (that is where callbacks run).
#include "platform/sound/SoundManager.h"

#include "platform/sound/SoundComponents.h"
#include "platform/sound/internal/SNHardware.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

struct SndChannel {
    std::mutex lock;
    std::condition_variable changed; // room in the queue, or the queue drained
    std::deque<SndCommand> queue;
    std::size_t capacity = stdQLength;
    SndCallBackUPP callback = nullptr;
    bool hardware = false;          // on the default output
    ComponentInstance device = nullptr; // the output device instance, or the hardware mixer
    SoundSource source = nullptr;
    SoundParamBlock block{};        // the buffer playing
    bool busy = false;              // a buffer is playing
    bool processing = false;        // a thread is running the queue
    bool paused = false;
};

namespace {

std::mutex gSNLiveLock;
std::set<SndChannel*> gSNLive;

bool SNIsLive(SndChannel* channel)
{
    std::lock_guard<std::mutex> hold(gSNLiveLock);
    return channel && gSNLive.count(channel) > 0;
}

bool SNKnownCommand(std::uint16_t cmd)
{
    switch (cmd) {
    case nullCmd: case quietCmd: case flushCmd: case pauseCmd: case resumeCmd: case callBackCmd:
    case volumeCmd: case getVolumeCmd: case bufferCmd:
        return true;
    default:
        return false;
    }
}

void SNRunQueue(SndChannel* channel);

bool SNBufferPlayed(SoundParamBlock* block)
{
    auto* channel = reinterpret_cast<SndChannel*>(block->refCon);
    {
        std::lock_guard<std::mutex> hold(channel->lock);
        channel->busy = false;
    }
    SNRunQueue(channel);
    return false;
}

// Hands a sampled-sound header to the channel's source.
void SNPlayHeader(SndChannel* channel, const ExtSoundHeader* header)
{
    SoundParamBlock& block = channel->block;
    block = SoundParamBlock{};
    block.recordSize = sizeof(SoundParamBlock);
    block.completionRtn = SNBufferPlayed;
    block.refCon = reinterpret_cast<std::intptr_t>(channel);
    block.desc.sampleRate = header->sampleRate;
    block.desc.buffer = header->samplePtr;
    if (header->encode == extSH) {
        block.desc.numChannels = static_cast<std::int16_t>(header->numChannels);
        block.desc.sampleSize = static_cast<std::int16_t>(header->sampleSize);
        block.desc.sampleCount = static_cast<std::int32_t>(header->numFrames);
    } else {
        block.desc.numChannels = 1;
        block.desc.sampleSize = 8;
        block.desc.sampleCount = static_cast<std::int32_t>(header->numChannels); // the byte count
    }
    block.desc.format = block.desc.sampleSize == 16 ? kTwosFormat : FourCC("raw ");
    {
        std::lock_guard<std::mutex> hold(channel->lock);
        channel->busy = true;
    }
    if (SoundComponentPlaySourceBuffer(channel->device, channel->source, &block, 0) != noErr) {
        std::lock_guard<std::mutex> hold(channel->lock);
        channel->busy = false;
    }
}

void SNQuiet(SndChannel* channel)
{
    SoundSource source = channel->source;
    SoundComponentStopSource(channel->device, 1, &source);
    std::lock_guard<std::mutex> hold(channel->lock);
    channel->busy = false;
}

void SNFlush(SndChannel* channel)
{
    std::lock_guard<std::mutex> hold(channel->lock);
    channel->queue.clear();
    channel->changed.notify_all();
}

// Performs one command (not under the channel's lock).
void SNPerform(SndChannel* channel, SndCommand command)
{
    switch (command.cmd) {
    case quietCmd:
        SNQuiet(channel);
        break;
    case flushCmd:
        SNFlush(channel);
        break;
    case pauseCmd:
    case resumeCmd: {
        std::lock_guard<std::mutex> hold(channel->lock);
        channel->paused = command.cmd == pauseCmd;
        break;
    }
    case callBackCmd:
        if (channel->callback)
            channel->callback(channel, &command);
        break;
    case volumeCmd:
        SoundComponentSetInfo(channel->device, channel->source, siVolume,
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(command.param2 & 0xFFFFFFFF)));
        break;
    case getVolumeCmd:
        if (auto* level = reinterpret_cast<std::uint32_t*>(command.param2))
            SoundComponentGetInfo(channel->device, channel->source, siVolume, level);
        break;
    case bufferCmd:
        if (const auto* header = reinterpret_cast<const ExtSoundHeader*>(command.param2))
            SNPlayHeader(channel, header);
        break;
    default:
        break;
    }
}

// Runs queued commands until a buffer plays, the queue is held or empty.
// One thread at a time runs a channel's queue; a thread that finds another
// at it leaves the new commands to it.
void SNRunQueue(SndChannel* channel)
{
    std::unique_lock<std::mutex> hold(channel->lock);
    if (channel->processing)
        return;
    channel->processing = true;
    while (!channel->busy && !channel->paused && !channel->queue.empty()) {
        const SndCommand command = channel->queue.front();
        channel->queue.pop_front();
        channel->changed.notify_all();
        hold.unlock();
        SNPerform(channel, command);
        hold.lock();
    }
    channel->processing = false;
    channel->changed.notify_all();
}

} // namespace

SndCallBackUPP NewSndCallBackUPP(SndCallBackProcPtr routine) { return routine; }
void DisposeSndCallBackUPP(SndCallBackUPP) {}

OSErr SndNewChannel(SndChannelPtr* channel, std::int16_t synth, std::intptr_t init, SndCallBackUPP userRoutine)
{
    if (!channel || *channel)
        return paramErr;
    auto made = std::make_unique<SndChannel>();
    made->callback = userRoutine;
    if (synth == kUseOptionalOutputDevice) {
        // The device's own instance: opened, asked to initialise itself, and
        // given this channel as a source of its mixer.
        auto component = reinterpret_cast<Component>(init);
        ComponentDescription description{};
        if (GetComponentInfo(component, &description) != noErr || description.componentType != kSoundOutputDeviceType)
            return badChannel;
        ComponentInstance device = nullptr;
        OSErr status = OpenAComponent(component, &device);
        if (status != noErr)
            return status;
        ComponentResult result = SoundComponentInitOutputDevice(device, 0);
        if (result == noErr)
            result = SoundComponentAddSource(device, made.get(), &made->source);
        if (result != noErr) {
            CloseComponent(device);
            return static_cast<OSErr>(result);
        }
        made->device = device;
    } else if (synth == sampledSynth || synth == 0) {
        made->hardware = true;
        made->device = SNAcquireHardwareMixer();
        if (!made->device)
            return noHardwareErr;
        if (SoundComponentAddSource(made->device, made.get(), &made->source) != noErr) {
            SNReleaseHardwareMixer();
            return notEnoughHardwareErr;
        }
    } else {
        return badChannel;
    }
    std::lock_guard<std::mutex> hold(gSNLiveLock);
    gSNLive.insert(made.get());
    *channel = made.release(); // freed by SndDisposeChannel
    return noErr;
}

OSErr SndDoCommand(SndChannelPtr channel, const SndCommand* command, bool noWait)
{
    if (!SNIsLive(channel))
        return badChannel;
    if (!command || !SNKnownCommand(command->cmd))
        return paramErr;
    {
        std::unique_lock<std::mutex> hold(channel->lock);
        if (channel->queue.size() >= channel->capacity) {
            if (noWait)
                return queueFull;
            channel->changed.wait(hold, [&] { return channel->queue.size() < channel->capacity; });
        }
        channel->queue.push_back(*command);
    }
    SNRunQueue(channel);
    return noErr;
}

OSErr SndDoImmediate(SndChannelPtr channel, const SndCommand* command)
{
    if (!SNIsLive(channel))
        return badChannel;
    if (!command || !SNKnownCommand(command->cmd))
        return paramErr;
    SNPerform(channel, *command);
    // A quieted channel goes on with whatever is queued behind.
    if (command->cmd == quietCmd || command->cmd == resumeCmd)
        SNRunQueue(channel);
    return noErr;
}

OSErr SndChannelStatus(SndChannelPtr channel, std::int16_t length, SCStatus* status)
{
    if (!SNIsLive(channel))
        return badChannel;
    if (!status || length < static_cast<std::int16_t>(sizeof(SCStatus)))
        return paramErr;
    std::lock_guard<std::mutex> hold(channel->lock);
    *status = SCStatus{};
    status->scChannelBusy = channel->busy;
    status->scChannelPaused = channel->paused;
    status->scQueuedCommands = static_cast<std::int16_t>(channel->queue.size());
    return noErr;
}

OSErr SndDisposeChannel(SndChannelPtr channel, bool quietNow)
{
    if (!SNIsLive(channel))
        return badChannel;
    if (quietNow) {
        SNFlush(channel);
        SNQuiet(channel);
    } else {
        // What is queued is played first (a buffer still playing ends here).
        std::unique_lock<std::mutex> hold(channel->lock);
        channel->changed.wait(hold, [&] { return channel->queue.empty() && !channel->processing; });
    }
    {
        std::lock_guard<std::mutex> hold(gSNLiveLock);
        gSNLive.erase(channel);
    }
    std::unique_ptr<SndChannel> owned(channel);
    SoundComponentRemoveSource(channel->device, channel->source);
    if (channel->hardware) {
        SNReleaseHardwareMixer();
        return noErr;
    }
    return static_cast<OSErr>(CloseComponent(channel->device));
}

const char* SndDefaultOutputDeviceName() { return SNHardwareDeviceName(); }
