#pragma once
// What the editor's later subsystems answer before they are part of the
// program: nothing plays or drives a deck; the audio subsystem (voice-overs
// and the renders' sound output), the media layer and the effects engine are
// the real ones. Each idle answer is the true state of a program that has
// none of these yet; the subsystems install their own services when they
// join.
#include "audio/RKAudioServiceEntries.h"
#include "core/RKCaptureServices.h"
#include "effects/RKRenderTimer.h"
#include "core/RKMediaLayerServices.h"
#include "media/KXMediaLayerServices.h"
#include "core/RKTimelineServices.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "panes/KXPaneServices.h"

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
    void updateMainMovie() override {}
};

// The main window's neighbours before they join: a monitor with no movie
// that keeps its rate and its playing state and announces starts and stops,
// and the voice-over meter; the clip viewer's answers come from the timeline
// view and the plug-in panes' from the panes. The format is the media
// layer's current one.
class IdleMainWindow final : public KXPaneWindowServices {
public:
    bool monitorIsPlaying() override { return mPlaying; }
    float monitorRate() override { return mRate; }
    void setMonitorRate(float rate) override { mRate = rate; }
    void monitorStart(LMObject* sender) override;
    void monitorStop(LMObject* sender) override;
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

// Installs the services for the life of the object and starts the media
// layer once they are in: the movie toolbox with the in-process sound output
// and the sound streams and outputs, then the DV layer.
class IdleSubsystems {
public:
    IdleSubsystems();
    ~IdleSubsystems();
    IdleSubsystems(const IdleSubsystems&) = delete;
    IdleSubsystems& operator=(const IdleSubsystems&) = delete;

private:
    RKAudioServiceEntries mAudio;
    IdleCapture mCapture;
    KXPaneEffectsServices mEffects;
    IdleMediaLayer mMedia;
    KXTimelineClipCellServices mClipCells;
    IdleMainWindow mMainWindow;
};
