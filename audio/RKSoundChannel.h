#pragma once
// Sound channel records: one Sound Manager channel on a sound output (the
// in-process device, or the default output, the machine's hardware).
#include "platform/sound/SoundManager.h"

struct RKSoundOutput;

struct RKSoundChannelRec {
    SndChannelPtr channel;    // with a queue of 128 commands
    RKSoundOutput* output;    // the output it was made on
};

// On the default output when output is none; fails with failure mode 6 ("no
// hardware mixer avaiable") when there is none, or with the channel's status.
RKSoundChannelRec* RKNewSoundChannel(RKSoundOutput* output, SndCallBackUPP callback);
void RKDisposeSoundChannel(RKSoundChannelRec* channel, bool quietNow);
// Flush, then quiet, at once; a refused command throws.
void RKFlushSoundChannel(RKSoundChannelRec* channel);
// Stops the channel, lets its queue drain for at most 5 ticks, abandons the
// rest and disposes it; badChannel (and nothing done) for a dead channel.
OSErr RKStopAndDisposeChannel(SndChannelPtr channel, bool quietNow);
