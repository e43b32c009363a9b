#pragma once
// The audio subsystem's answers to what the core and the DV layer ask of it
// (the voice-over recording, the sound output component, outputs and
// streams); the application installs one at start-up with
// RKInstallAudioServices.
#include "core/RKAudioServices.h"

class RKAudioServiceEntries : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override;
    void RKStopMicrophoneRecording() override;
    LMRef<LMString> soundEffectName(_RKListBaseItem* soundEffect) override;
    double soundEffectDuration(_RKListBaseItem* soundEffect) override;
    bool soundEffectIsFolder(_RKListBaseItem* soundEffect) override;
    ComponentRoutine RKSoundOutputComponentEntry() override;
    void RKInitSoundStreams() override;
    void RKInitSoundOutputs() override;
    void RKSoundOutputSetOutput(RKSoundOutput* output, int32_t sampleCount) override;
    RKSoundSourceData* RKGetSoundOutputSourceData(RKSoundOutput* output) override;
    RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream* stream) override;
    void RKQueueSoundStreamBuffer(RKSoundStream* stream, RKSoundStreamBuffer* buffer) override;
    void RKStartSoundStream(RKSoundStream* stream, intptr_t argument) override;
    void RKFeedSoundStream(RKSoundStream* stream, intptr_t argument) override;
    RKSoundStream* RKNewSoundStream(RKSoundOutput* output) override;
    void RKDisposeSoundStream(RKSoundStream* stream) override;
    void RKSetPlaybackVolumeLevel(int16_t level) override;
    int16_t RKGetPlaybackVolumeLevel() override;
    int32_t RKSetThreadSchedulingPolicy(int32_t policy, int32_t basePriority) override;
};
