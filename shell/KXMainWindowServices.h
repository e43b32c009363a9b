#pragma once
// What the main window, its panes and its play controls ask of the parts of
// the editor that stand in the window but belong to other subsystems: the
// monitor and its scrubber bar, the timeline and shelf views, the camera
// view and its source switch, the panes' controllers (effects, titles,
// transitions, photos, audio, disc) and the current video format. Each of
// those subsystems answers its share when it joins; until then the program
// installs answers for a window with none of them (nothing plays, nothing
// is selected in a pane, no camera). Asking while nothing is installed
// raises LMGenericException.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <functional>

class KXKSMovie;
class LMOutlineView;
class LMView;

// The pane buttons whose enabled state the pane switch keeps in step.
enum class KXPaneButton {
    EffectsApply,
    EffectsPreview,
    StillPreviewApply,
    TitleUpdate,
    TransitionUpdate,
    TransitionApply,
    TransitionPreview,
};

// The three plug-in panes.
enum class KXPluginPane { Titles, Transitions, Effects };

class KXMainWindowServices {
public:
    virtual ~KXMainWindowServices() = default;

    // The monitor (a movie view): playing, rate (negative plays backwards).
    virtual bool monitorIsPlaying() = 0;
    virtual float monitorRate() = 0;
    virtual void setMonitorRate(float rate) = 0;
    virtual void monitorStart(LMObject* sender) = 0;
    virtual void monitorStop(LMObject* sender) = 0;
    // The monitor's movie as Play positions it: its duration in movie units
    // (100 a frame; -1 while the monitor has no movie), its time and its
    // volume (8.8, 0x100 full); the frame Play starts from (the play head,
    // or with the selection on the shelf the play head's offset within the
    // selected shelf clips). A monitor with no movie answers these as here.
    virtual int64_t monitorMovieDuration() { return -1; }
    virtual void setMonitorMovieTime(int64_t) {}
    virtual void setMonitorMovieVolume(int16_t) {}
    // The audio pane's song or sound-effect preview, while it plays, at that
    // level (8.8); a window with no audio pane has none.
    virtual void setSongPreviewVolume(int16_t) {}
    virtual int32_t monitorPlayStartFrame();
    // The play head moved by a command (Start, End) through the play-head
    // manager with the command's sender and flags; here, without one, the
    // project's play head is set and the monitor shows its frame.
    virtual void setPlayHead(int32_t frame, LMObject* sender, uint32_t flags);
    // The monitor is given the timeline movie, first brought in step with
    // the clip lists by the movie manager.
    virtual void showUpdatedTimelineMovieInMonitor() = 0;
    // The monitor shows that movie (none: the monitor goes black). A
    // window with no monitor has nothing to show it in.
    virtual void updateMovieToPlayInMonitor(KXKSMovie*) {}
    // Full screen: the monitor's movie played by the full-screen player
    // (made on first use and kept by the application controller) at the
    // volume, with the mutes handed on; the completion runs when playback
    // ends. False when nothing was played (no monitor, no movie, or a
    // failure, after which the completion has run).
    virtual bool playMonitorFullScreen(int16_t, bool, bool, bool, std::function<void()>) { return false; }
    // After full-screen playback the monitor shows its movie again, one
    // frame on from where it was left, the play head there.
    virtual void monitorResumeAfterFullScreen() {}
    // The viewer-movie chooser rebuilds the monitor's movie.
    virtual void updateMainMovie() = 0;

    // The scrubber bar under the monitor.
    virtual void scrubberMoveInDirection(char16_t arrow, int32_t frames) = 0;
    virtual void scrubberResetSelection() = 0;

    // The timeline (clip viewer) and the shelf.
    virtual bool isVolumeWindowOpen() = 0;
    virtual void closeVolumeWindow() = 0;
    virtual void clipViewerSelectAll(LMObject* sender) = 0;
    virtual void redisplayClipViewer() = 0;
    virtual void redisplayShelf() = 0;
    virtual void shelfSplitClip(LMObject* sender) = 0;
    virtual void deselectTimelineMarkers() = 0;
    // The timeline view recomputes the end points of its zoom slider.
    virtual void recalculateZoomSliderEndPoints() = 0;
    // The timeline's video track.
    virtual int32_t videoTrackCellCount() = 0;
    virtual int32_t videoTrackSelectedCellCount() = 0;
    virtual bool canApplyEffectsToSelection() = 0;
    virtual bool canUpdateTitlesOfSelectedCells() = 0;
    virtual bool transitionCellSelected() = 0;
    virtual bool canApplyToSelectedCells(_PluginRec* transition) = 0;
    virtual bool transitionBeforeSelection() = 0;
    virtual bool transitionAfterSelection() = 0;
    // The disc pane's chapter markers.
    virtual void dvdTabWasSelected(bool selected) = 0;

    // The camera view and the camera/edit switch.
    virtual bool isInCameraMode() = 0;
    virtual void setCameraMode(bool on) = 0;
    virtual bool cameraPreviewIsRunning() = 0;
    virtual bool cameraIsCapturing() = 0;
    virtual void stopSequenceGrabber() = 0;
    virtual void startSequenceGrabber() = 0;
    virtual void toggleCapture(LMObject* sender) = 0;
    virtual void cameraViewDidBecomeVisible() = 0;
    virtual void cameraViewDidBecomeHidden() = 0;
    // The DV output to the camera: closed, and kept from the monitor's
    // movie, while camera mode drives the camcorder; afterwards it takes the
    // monitor's movie again and the monitor shows the play head's frame.
    virtual void turnDVOutOffForCameraMode() {}
    virtual void restoreDVOutAfterCameraMode() {}
    // The camera controls' rewind button (the first of their transport
    // row); nil when there are none.
    virtual LMView* cameraRewindButton() = 0;

    // The panes' controllers.
    virtual void ensurePluginUserInterfaceInitialized() = 0;
    virtual void insureItemSelected(KXPluginPane pane) = 0;
    virtual void loadTitleFonts() = 0;
    // The selected row of the pane's list handled as a click.
    virtual void pluginsOutlineClicked(KXPluginPane pane, bool preview, bool activeClick) = 0;
    // The pane's list (effects, titles or transitions); nil until the
    // panes are built.
    virtual LMOutlineView* pluginOutlineView(KXPluginPane pane) = 0;
    virtual _PluginRec* selectedEffectPlugin() = 0;
    virtual _PluginRec* selectedTransitionPlugin() = 0;
    virtual bool isSpeedPlugin(_PluginRec* plugin) = 0;
    // 102 start of a clip, 103 between clips, 104 end of a clip.
    virtual uint8_t transitionKind(_PluginRec* plugin) = 0;
    virtual bool selectionContainsSpeededClips() = 0;
    // The effects pane set to the built-in speed effect (its reverse box and
    // its speed slider at the values given) and that effect applied to the
    // selection of the list with one undo step, as the pane's Apply does;
    // false when the program has no speed effect to apply.
    virtual bool applySpeedEffectToSelection(_RKClip** list, bool reverse, float speedSlider) { return false; }
    virtual void setPaneButtonEnabled(KXPaneButton button, bool enabled) = 0;
    virtual void beginMicListener() = 0;
    virtual void endMicListener() = 0;
    // The photos pane: the still preview reloads for the selected clip; the
    // photo browser's selection; its first image shown (may raise when the
    // browser has none).
    virtual void stillPreviewClipChanged() = 0;
    virtual bool photoBrowserHasSelection() = 0;
    virtual void showFirstBrowserSelectionInStillPreview() = 0;
    virtual void photoBrowserSelectFirstImage() = 0;

    // The current video format is a high-definition one.
    virtual bool isHighDefinitionFormat() = 0;
    // The display name of the current video format.
    virtual LMRef<LMString> currentVideoFormatName() = 0;
};

// Keeps the pointer (not owned); null uninstalls.
void KXInstallMainWindowServices(KXMainWindowServices* services);
KXMainWindowServices& KXMainWindowNeighbours();
