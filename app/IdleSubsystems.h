#pragma once
// What the editor's later subsystems answer before they are part of the
// program: nothing records, renders, plays or drives a deck. Each answer is
// the true state of a program that has none of these yet; the subsystems
// install their own services when they join.
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"

class IdleAudio final : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

class IdleCapture final : public RKCaptureServices {
public:
    void RKTryStopDeck() override {}
    double sequenceGrabberRecordingRunTime() override { return 0; }
};

class IdleEffects final : public RKEffectsServices {
public:
    int32_t RKCountEffectRenders() override { return 0; }
    void RKCancelAllEffectRenders() override {}
    void RKRestoreGWorld(GWorldPtr port, GDHandle device) override;
};

class IdleMediaLayer final : public RKMediaLayerServices {
public:
    bool panZoomRendersInProgress() override { return false; }
};

// Installs the idle services for the life of the object.
class IdleSubsystems {
public:
    IdleSubsystems();
    ~IdleSubsystems();
    IdleSubsystems(const IdleSubsystems&) = delete;
    IdleSubsystems& operator=(const IdleSubsystems&) = delete;

private:
    IdleAudio mAudio;
    IdleCapture mCapture;
    IdleEffects mEffects;
    IdleMediaLayer mMedia;
};
