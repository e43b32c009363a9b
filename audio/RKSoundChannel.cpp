// Sound channel records over the Sound Manager's channels.
#include "audio/RKSoundChannel.h"

#include "audio/RKSoundOutput.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/flint/FLTime.h"

#include <thread>

RKSoundChannelRec* RKNewSoundChannel(RKSoundOutput* output, SndCallBackUPP callback)
{
    if (!output)
        output = RKGetDefaultSoundOutput();
    if (!output)
        RKThrowFailure(kRKProgrammerFailure, 0, "no hardware mixer avaiable", "UNKNOWN MODULE");
    // The record is cleared because a null channel pointer tells SndNewChannel to allocate the
    // channel itself.
    auto* rec = reinterpret_cast<RKSoundChannelRec*>(RKNewPtrClear(sizeof(RKSoundChannelRec)));
    OSErr status = noErr;
    // An output without a component plays through the sampled synthesizer on the hardware.
    // Otherwise the init argument carries the component in place of the channel options.
    if (!output->component)
        status = SndNewChannel(&rec->channel, sampledSynth, initStereo, callback);
    else
        status = SndNewChannel(&rec->channel, kUseOptionalOutputDevice,
                               reinterpret_cast<std::intptr_t>(output->component), callback);
    // The record is not yet known to anyone else, so it has to be freed here before the failure
    // travels on.
    try {
        RKThrowIfOSErr(status, __FILE__, __LINE__, nullptr);
    } catch (...) {
        RKDisposePtr(rec);
        throw;
    }
    rec->output = output;
    return rec;
}

void RKDisposeSoundChannel(RKSoundChannelRec* channel, bool quietNow)
{
    if (!channel)
        return;
    // The result is not looked at: the record is freed even when the channel turns out to be dead.
    RKStopAndDisposeChannel(channel->channel, quietNow);
    RKDisposePtr(channel);
}

void RKFlushSoundChannel(RKSoundChannelRec* channel)
{
    if (!channel)
        return;
    // Flushing comes first so that no waiting command can start a new sound after the quiet. If
    // the flush is refused, the throw leaves the quiet unsent.
    const SndCommand flush{flushCmd, 0, 0};
    RKThrowIfOSErr(SndDoImmediate(channel->channel, &flush), __FILE__, __LINE__, nullptr);
    const SndCommand quiet{quietCmd, 0, 0};
    RKThrowIfOSErr(SndDoImmediate(channel->channel, &quiet), __FILE__, __LINE__, nullptr);
}

OSErr RKStopAndDisposeChannel(SndChannelPtr channel, bool quietNow)
{
    SCStatus status{};
    if (SndChannelStatus(channel, sizeof status, &status) != noErr)
        return badChannel;
    const SndCommand flush{flushCmd, 0, 0};
    const SndCommand quiet{quietCmd, 0, 0};
    if (quietNow) {
        SndDoImmediate(channel, &flush);
        SndDoImmediate(channel, &quiet);
    } else {
        // Queued behind the waiting commands, the quiet takes effect only when they have run.
        // Passing false lets the call wait for room in a full queue.
        SndDoCommand(channel, &quiet, false);
    }
    // Five ticks are about 83 milliseconds at 60 ticks a second. The wait ends sooner when the
    // queue is empty or the status call fails.
    const std::uint32_t until = TickCount() + 5;
    while (SndChannelStatus(channel, sizeof status, &status) == noErr && status.scQueuedCommands > 0 &&
           TickCount() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Whatever is still queued is abandoned.
    SndDoImmediate(channel, &flush);
    return SndDisposeChannel(channel, quietNow);
}
