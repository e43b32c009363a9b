#pragma once
// What the editor's later subsystems answer before they are part of the
// program: nothing plays or drives a deck; voice-overs record through the
// audio subsystem and the effects engine is the real one. Each answer is the
// true state of a program that has none of these yet; the subsystems install
// their own services when they join.
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "effects/RKRenderTimer.h"
#include "core/RKMediaLayerServices.h"
#include "media/KXMediaLayerServices.h"
#include "core/RKTimelineServices.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "shell/KXIdleMainWindowServices.h"

class IdleAudio final : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override;
    void RKStopMicrophoneRecording() override;
};

class IdleCapture final : public RKCaptureServices {
public:
    void RKTryStopDeck() override {}
    double sequenceGrabberRecordingRunTime() override { return 0; }
    // Nothing captures: the disk layer measures volumes rather than
    // estimating them from a capture.
    bool isCaptureInProgress() override { return false; }
};

class IdleMediaLayer final : public KXMediaLayerCoreServices {
public:
    bool panZoomRendersInProgress() override { return false; }
    // The monitor's chooser runs again.
    void updateMainMovie() override;
};

// The main window's neighbours: the monitor (once the window has made it;
// before that a monitor with no movie that keeps its rate and its playing
// state and announces starts and stops) and the voice-over meter; the clip
// viewer's answers come from the timeline view. The format is the media
// layer's current one.
class IdleMainWindow final : public KXIdleMainWindowServices {
public:
    bool monitorIsPlaying() override;
    float monitorRate() override;
    void setMonitorRate(float rate) override;
    void monitorStart(LMObject* sender) override;
    void monitorStop(LMObject* sender) override;
    int64_t monitorMovieDuration() override;
    void setMonitorMovieTime(int64_t time) override;
    void setMonitorMovieVolume(int16_t volume) override;
    int32_t monitorPlayStartFrame() override;
    void showUpdatedTimelineMovieInMonitor() override;
    void updateMainMovie() override;
    void scrubberMoveInDirection(char16_t arrow, int32_t frames) override;
    void beginMicListener() override;
    void endMicListener() override;
    void clipViewerSelectAll(LMObject*) override;
    void redisplayClipViewer() override;
    void recalculateZoomSliderEndPoints() override;
    int32_t videoTrackCellCount() override;
    int32_t videoTrackSelectedCellCount() override;
    bool canApplyEffectsToSelection() override;
    bool canUpdateTitlesOfSelectedCells() override;
    bool transitionCellSelected() override;
    bool transitionBeforeSelection() override;
    bool transitionAfterSelection() override;
    bool isHighDefinitionFormat() override;
    LMRef<LMString> currentVideoFormatName() override;

private:
    bool mPlaying = false;
    float mRate = 1.0f;
};

class IdleSubsystems {
public:
    IdleSubsystems();
    ~IdleSubsystems();
    IdleSubsystems(const IdleSubsystems&) = delete;
    IdleSubsystems& operator=(const IdleSubsystems&) = delete;

private:
    IdleAudio mAudio;
    IdleCapture mCapture;
    RKEffectsEngineServices mEffects;
    IdleMediaLayer mMedia;
    KXTimelineClipCellServices mClipCells;
    IdleMainWindow mMainWindow;
};
