/*
 * Answers main window queries with fixed values (false, 0 or null) and gives the requests empty
 * bodies. It keeps no state, so a request never changes a later answer: after setCameraMode(true),
 * isInCameraMode still returns false. A derived class that overrides a request therefore has to
 * override the matching query too, or its callers will see no effect.
 */
#pragma once
// The main window's neighbours as a program without them answers: no
// scrubber selection, timeline cells, camera, pane lists or plug-ins; every
// request does nothing. A program or a test derives from it and answers
// what it has (the monitor, the microphone, the format).
#include "shell/KXMainWindowServices.h"

// Each method is marked override, so a signature changed in KXMainWindowServices stops the build
// here instead of leaving an unrelated method behind.
class KXIdleMainWindowServices : public KXMainWindowServices {
public:
    void showUpdatedTimelineMovieInMonitor() override {}
    void updateMainMovie() override {}
    void scrubberResetSelection() override {}
    bool isVolumeWindowOpen() override { return false; }
    void closeVolumeWindow() override {}
    void clipViewerSelectAll(LMObject*) override {}
    void redisplayClipViewer() override {}
    void redisplayShelf() override {}
    void shelfSplitClip(LMObject*) override {}
    void deselectTimelineMarkers() override {}
    void recalculateZoomSliderEndPoints() override {}
    // The zero counts agree with the false answers of the selection queries below; override them
    // together so that they do not contradict each other.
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
    // Starts nothing, and cameraPreviewIsRunning stays false, so code must not wait for the
    // preview after this call.
    void startSequenceGrabber() override {}
    void toggleCapture(LMObject*) override {}
    void cameraViewDidBecomeVisible() override {}
    void cameraViewDidBecomeHidden() override {}
    // Null stands for a missing view, here and in pluginOutlineView; callers must test before use.
    LMView* cameraRewindButton() override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
    void insureItemSelected(KXPluginPane) override {}
    void loadTitleFonts() override {}
    void pluginsOutlineClicked(KXPluginPane, bool, bool) override {}
    LMOutlineView* pluginOutlineView(KXPluginPane) override { return nullptr; }
    _PluginRec* selectedEffectPlugin() override { return nullptr; }
    _PluginRec* selectedTransitionPlugin() override { return nullptr; }
    // False for whatever plug-in is passed, including the null that the two queries above return.
    bool isSpeedPlugin(_PluginRec*) override { return false; }
    uint8_t transitionKind(_PluginRec*) override { return 0; }
    bool selectionContainsSpeededClips() override { return false; }
    void setPaneButtonEnabled(KXPaneButton, bool) override {}
    void stillPreviewClipChanged() override {}
    bool photoBrowserHasSelection() override { return false; }
    void showFirstBrowserSelectionInStillPreview() override {}
    // Selects nothing: photoBrowserHasSelection still answers false afterwards.
    void photoBrowserSelectFirstImage() override {}
};
