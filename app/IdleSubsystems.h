#pragma once
// What the editor's later subsystems answer before they are part of the
// program: nothing plays or drives a deck; the audio subsystem (voice-overs
// and the renders' sound output), the media layer and the effects engine are
// the real ones. Each idle answer is the true state of a program that has
// none of these yet; the subsystems install their own services when they
// join.
#include "audio/RKAudioServiceEntries.h"
#include "capture/RKDeckCaptureServices.h"
#include "core/RKCaptureServices.h"
#include "effects/RKRenderTimer.h"
#include "core/RKMediaLayerServices.h"
#include "media/KXMediaLayerServices.h"
#include "media/KXKSMovie.h"
#include "core/RKTimelineServices.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineThumbnailCells.h"
#include "timeline/KXTimelineCoreServices.h"
#include "panes/KXPaneServices.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXShellServices.h"

// The decks and the capture session answer the core: the program finds the
// decks on the bus and captures from them in camera mode.
class IdleCapture final : public RKDeckCaptureServices {
public:
    // The main window's camera mode.
    void setCameraMode(bool on) override;
    // No web camera records.
    double sequenceGrabberRecordingRunTime() override { return 0; }
    // The camera view's web-camera recording ends, its clip kept.
    void endWebCameraRecording() override;
};

class IdleMediaLayer final : public KXMediaLayerCoreServices {
public:
    bool panZoomRendersInProgress() override;
    // The monitor's chooser runs again.
    void updateMainMovie() override;
};

// The main window's neighbours: the monitor (once the window has made it;
// before that a monitor with no movie that keeps its rate and its playing
// state and announces starts and stops) and the voice-over meter; the clip
// viewer's answers come from the timeline view and the plug-in panes' from the panes. The format is the media
// layer's current one.
class IdleMainWindow final : public KXPaneWindowServices {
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
    void setPlayHead(int32_t frame, LMObject* sender, uint32_t flags) override;
    void showUpdatedTimelineMovieInMonitor() override;
    void updateMovieToPlayInMonitor(KXKSMovie* movie) override;
    void updateMainMovie() override;
    // Full-screen playback (FullScreenPlayback.cpp).
    bool playMonitorFullScreen(int16_t volume, bool muteMovie, bool muteVoice, bool muteMusic,
                               std::function<void()> completion) override;
    void monitorResumeAfterFullScreen() override;
    void scrubberMoveInDirection(char16_t arrow, int32_t frames) override;
    void scrubberResetSelection() override;
    void beginMicListener() override;
    void endMicListener() override;
    void clipViewerSelectAll(LMObject*) override;
    void redisplayClipViewer() override;
    // The timeline's clip volume pop-up.
    bool isVolumeWindowOpen() override;
    void closeVolumeWindow() override;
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
    // The camera view and the camera/edit switch.
    bool isInCameraMode() override;
    void setCameraMode(bool on) override;
    bool cameraIsCapturing() override;
    void toggleCapture(LMObject* sender) override;
    void cameraViewDidBecomeVisible() override;
    void cameraViewDidBecomeHidden() override;
    void turnDVOutOffForCameraMode() override;
    void restoreDVOutAfterCameraMode() override;
    LMView* cameraRewindButton() override;
    // The chapter pane follows the project while it is shown.
    void dvdTabWasSelected(bool selected) override;
    // The photos pane: its still preview and photo browser.
    void stillPreviewClipChanged() override;
    bool photoBrowserHasSelection() override;
    void showFirstBrowserSelectionInStillPreview() override;
    void photoBrowserSelectFirstImage() override;

private:
    bool mPlaying = false;
    float mRate = 1.0f;
    // The monitor's movie while the full-screen player has it.
    LMRef<KXKSMovie> mMovieSentToFullScreen;
};

// The shell's entry points of the parts not yet in the program: the voice
// and music tracks hold no cells that draw waveforms, so none is being made.
class IdleShellServices final : public KXShellServices {
public:
    void deleteWaveformsInProgress() override {}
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
    KXTimelineThumbnailCells mThumbnailCells;
    IdleMainWindow mMainWindow;
};
