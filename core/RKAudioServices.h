#pragma once
// What the core needs of the audio subsystem: the voice-over recording
// state, the in-process sound output and the sound streams through which DV
// audio plays. Every entry point not overridden throws the programmer
// failure with its name.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

class RKAudioServices {
public:
    virtual ~RKAudioServices() = default;

    virtual bool RKIsMicrophoneRecording() { RKThrowServiceMissing(__func__); }
    virtual void RKStopMicrophoneRecording() { RKThrowServiceMissing(__func__); }

    // Sound-effect records (item type 5) of the sound-effects scan: the
    // file name with its extension, the duration in seconds, and whether the
    // record stands for a folder of sound effects.
    virtual LMRef<LMString> soundEffectName(_RKListBaseItem* soundEffect) { RKThrowServiceMissing(__func__); }
    virtual double soundEffectDuration(_RKListBaseItem* soundEffect) { RKThrowServiceMissing(__func__); }
    virtual bool soundEffectIsFolder(_RKListBaseItem* soundEffect) { RKThrowServiceMissing(__func__); }
    // The in-process sound output device's entry point, which the media
    // layer's start-up registers as component "sdev" "qlmk" "vndr".
    virtual ComponentRoutine RKSoundOutputComponentEntry() { RKThrowServiceMissing(__func__); }
    virtual void RKInitSoundStreams() { RKThrowServiceMissing(__func__); }
    virtual void RKInitSoundOutputs() { RKThrowServiceMissing(__func__); }
    virtual void RKSoundOutputSetOutput(RKSoundOutput* output, int32_t sampleCount) { RKThrowServiceMissing(__func__); }
    virtual RKSoundSourceData* RKGetSoundOutputSourceData(RKSoundOutput* output) { RKThrowServiceMissing(__func__); }
    virtual RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream* stream) { RKThrowServiceMissing(__func__); }
    virtual void RKQueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer) { RKThrowServiceMissing(__func__); }
    virtual void RKStartSoundStream(RKSoundStream* stream, intptr_t argument) { RKThrowServiceMissing(__func__); }
    virtual void RKFeedSoundStream(RKSoundStream* stream, intptr_t argument) { RKThrowServiceMissing(__func__); }
    // A stream of its own on the default output (output none), disposed of
    // by its maker; the playback level (256 unity) every stream plays at.
    virtual RKSoundStream* RKNewSoundStream(RKSoundOutput* output) { RKThrowServiceMissing(__func__); }
    virtual void RKDisposeSoundStream(RKSoundStream* stream) { RKThrowServiceMissing(__func__); }
    virtual void RKSetPlaybackVolumeLevel(int16_t level) { RKThrowServiceMissing(__func__); }
    virtual int16_t RKGetPlaybackVolumeLevel() { RKThrowServiceMissing(__func__); }
    // Raises the calling thread's scheduling (the DV file completion
    // thread's round robin at 38); the system's status, 0 when granted.
    virtual int32_t RKSetThreadSchedulingPolicy(int32_t policy, int32_t basePriority) { RKThrowServiceMissing(__func__); }
};
