#pragma once
// What the editor's later subsystems answer before they are part of the
// program: nothing records, plays or drives a deck. Each answer is the true
// state of a program that has none of these yet; the subsystems install their
// own services when they join. The effects engine is the real one.
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "effects/RKRenderTimer.h"
#include "core/RKMediaLayerServices.h"
#include "media/KXMediaLayerServices.h"
#include "core/RKTimelineServices.h"
#include "shell/KXMainWindowServices.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"

class IdleAudio final : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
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
    void updateMainMovie() override {}
};

// The clip cells and markers are the timeline's; the play head lives in
// the project record until the timeline view keeps it.
class IdleTimeline final : public KXTimelineCoreServices {
public:
    int32_t KXGetPlayHead() override;
    void KXSetPlayHead(int32_t frame) override;
    void setPlayHeadWithoutSender(int32_t frame) override { KXSetPlayHead(frame); }
};

// The main window's neighbours before they join: a monitor with no movie
// that keeps its rate and its playing state and announces starts and stops;
// no scrubber selection, timeline cells, camera or pane lists. The format is
// the media layer's current one.
class IdleMainWindow final : public KXMainWindowServices {
public:
    bool monitorIsPlaying() override { return mPlaying; }
    float monitorRate() override { return mRate; }
    void setMonitorRate(float rate) override { mRate = rate; }
    void monitorStart(LMObject* sender) override;
    void monitorStop(LMObject* sender) override;
    void showUpdatedTimelineMovieInMonitor() override {}
    void updateMainMovie() override {}
    void scrubberMoveInDirection(char16_t arrow, int32_t frames) override;
    void scrubberResetSelection() override {}
    bool isVolumeWindowOpen() override { return false; }
    void closeVolumeWindow() override {}
    void clipViewerSelectAll(LMObject*) override {}
    void redisplayClipViewer() override {}
    void redisplayShelf() override {}
    void shelfSplitClip(LMObject*) override {}
    void deselectTimelineMarkers() override {}
    void recalculateZoomSliderEndPoints() override {}
    int32_t videoTrackCellCount() override { return 0; }
    int32_t videoTrackSelectedCellCount() override { return 0; }
    bool canApplyEffectsToSelection() override { return false; }
    bool canUpdateTitlesOfSelectedCells() override { return false; }
    bool transitionCellSelected() override { return false; }
    bool canApplyToSelectedCells(_PluginRec*) override { return false; }
    bool transitionBeforeSelection() override { return false; }
    bool transitionAfterSelection() override { return false; }
    void dvdTabWasSelected(bool) override {}
    bool isInCameraMode() override { return false; }
    void setCameraMode(bool) override {}
    bool cameraPreviewIsRunning() override { return false; }
    bool cameraIsCapturing() override { return false; }
    void stopSequenceGrabber() override {}
    void startSequenceGrabber() override {}
    void toggleCapture(LMObject*) override {}
    void cameraViewDidBecomeVisible() override {}
    void cameraViewDidBecomeHidden() override {}
    LMView* cameraRewindButton() override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
    void insureItemSelected(KXPluginPane) override {}
    void loadTitleFonts() override {}
    void pluginsOutlineClicked(KXPluginPane, bool, bool) override {}
    LMOutlineView* pluginOutlineView(KXPluginPane) override { return nullptr; }
    _PluginRec* selectedEffectPlugin() override { return nullptr; }
    _PluginRec* selectedTransitionPlugin() override { return nullptr; }
    bool isSpeedPlugin(_PluginRec*) override { return false; }
    uint8_t transitionKind(_PluginRec*) override { return 0; }
    bool selectionContainsSpeededClips() override { return false; }
    void setPaneButtonEnabled(KXPaneButton, bool) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    void stillPreviewClipChanged() override {}
    bool photoBrowserHasSelection() override { return false; }
    void showFirstBrowserSelectionInStillPreview() override {}
    void photoBrowserSelectFirstImage() override {}
    bool isHighDefinitionFormat() override;
    LMRef<LMString> currentVideoFormatName() override;

private:
    bool mPlaying = false;
    float mRate = 1.0f;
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
    RKEffectsEngineServices mEffects;
    IdleMediaLayer mMedia;
    IdleTimeline mTimeline;
    KXTimelineClipCellServices mClipCells;
    IdleMainWindow mMainWindow;
};
