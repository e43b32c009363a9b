#pragma once
// The application controller: the application's delegate, its launch
// sequence and its quit handler, and the accessors the panels ask of it.
// This is its start: the launch checks (help book, other copy), the project
// window, the about box and the quit handler; the rest of the launch
// sequence and the commands join it later.
#include "core/RKForeignTypes.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/EtchedText.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXTimelineToggle.h"
#include "shell/TabviewControlView.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class EtchedText;
class KXMainAppDelegate;
class LMMenu;
class LMMenuItem;
class LMNotification;
class LMTimer;
class LMURL;
class KXTabView;
class LMTabView;
class PlayControlView;

// What the views are told of the open project, in this order for an open:
// Closing (the project is about to close: the views let go of every cell),
// then Opened (they load the project's clips, the monitor its record) or
// NotOpened (no project is open any more).
class LMOpenRequestListener;

enum class KXProjectOnViews { Closing, Opened, NotOpened };

class KXAppController : public LMResponder, public LMApplicationDelegate, public KXPaneSwitchTarget {
public:
    // The first controller made (or the one that launches when none is
    // left); nil before one is made.
    static KXAppController* sharedInstance();
    // The types the open panel accepts.
    static const std::vector<std::string>& fileTypesWeOpen();

    // Process-wide state of the launch. The launching flag is set from the
    // start of the program until the launch sequence has shown the project
    // window; while it is set a project the desktop asks to open is only
    // remembered as the pending file, which the launch sequence opens.
    static bool isLaunching();
    static void setLaunching(bool launching);
    static LMURL* pendingFile();
    static void setPendingFile(LMURL* file);

    KXAppController();
    ~KXAppController() override;

    // The project (main) window; nil before the interface exists.
    KXMainWindow* projectWindow() const noexcept { return mProjectWindow.get(); }
    // The project window when it exists and is on screen, else nil.
    KXMainWindow* visibleProjectWindow() const;
    // True once the window's views have been made and connected.
    bool hasBeenAwakenedFromLayout() const noexcept { return mAwakenedFromLayout; }
    // The window's parts (nil before the window is made): the monitor's
    // movie view, the scrubber bar, the clip viewer and timeline, the clip
    // shelf, the pane tab view, the monitor area's tab view, the camera
    // view, the edit-mode button, the pane buttons, the play controls, the
    // disk-space gauge and the timeline toggle. Until their subsystems
    // join, the monitor, scrubber, timeline, shelf and camera view are
    // plain views at their places.
    LMView* movieView() const noexcept { return mMovieView.get(); }
    LMView* scrubberBar() const noexcept { return mScrubberBar.get(); }
    LMView* clipViewer() const noexcept { return mClipViewer.get(); }
    LMView* shelf() const noexcept { return mShelf.get(); }
    LMTabView* pluginsTabView() const override;
    LMTabView* getTabView() const;
    LMView* sequenceGrabberView() const noexcept { return mSequenceGrabberView.get(); }
    void setSequenceGrabberView(LMView* view);
    // The one-line description of the selection under the monitor.
    EtchedText* selectionInfoText() const noexcept { return mSelectionInfoText.get(); }
    // The accessory view of the new-project panel; nil until that panel has
    // one.
    LMView* newProjectSettingsView() const noexcept { return mCustomSaveView.get(); }
    // Captured clips are being letterboxed or pillarboxed.
    bool boxing() const noexcept { return mBoxing; }
    // The photo count of the photos pane: there is none.
    LMObject* imagePhotoCount() const noexcept { return nullptr; }
    LMView* editModeButton() const noexcept { return mEditModeButton.get(); }
    TabviewControlView* paneButtons() const noexcept { return mPaneButtons.get(); }
    PlayControlView* playControls() const noexcept { return mPlayControls.get(); }
    EtchedText* diskSpaceGauge() const noexcept { return mDiskSpaceController ? mDiskSpaceController->diskRemaining() : nullptr; }
    KXDiskSpaceController* diskSpaceController() const noexcept { return mDiskSpaceController.get(); }
    KXTimelineToggle* timelineToggle() const noexcept { return mTimelineToggle.get(); }
    KXMainAppDelegate* mainAppDelegate() const noexcept { return mMainAppDelegate.get(); }
    // The audio pane's sound-effects list; nil until the audio pane has
    // made it.
    LMOutlineView* audioFXBrowser() const noexcept { return mAudioFXBrowser.get(); }
    void setAudioFXBrowser(LMOutlineView* browser) { mAudioFXBrowser = browser; }
    // Another pane tab view in place of the main window's (for the panes'
    // widgets before the window exists).
    void setPluginsTabView(KXTabView* tabView);
    // True once the quit handler has decided to quit.
    bool applicationIsTerminating() const noexcept { return mTerminating; }

    // The project window's title (the project's name and video format)
    // and represented package; with setTitle false only the timeline's zoom
    // slider is recomputed. Nothing happens during a capture or while no
    // named project is open.
    void updateProjectInfo();
    void updateProjectInfoGuts(bool setTitle);
    // The camera/edit mode switch: the button at the left of the transport
    // row. With a sender (the button) the mode changes; with none the
    // current mode is applied: the monitor area shows the camera, or, once
    // the captured clips are dealt with, the monitor again.
    void setCameraModeFromSource(LMObject* sender);
    // The switch's mode, and a change of it (camera mode first shows the
    // clips pane); the change is then applied as above.
    static bool isInCameraMode();
    static void setCameraMode(bool on);
    // From now on, the first camera that comes switches to camera mode by
    // itself, once a run, as soon as the program is free (launched, a
    // project open, nothing busy, capturing or playing, the window shown;
    // looked at again every second until it is).
    static void switchToCameraModeOnFirstCamera();
    void delayedSwitchBackToEditMode();
    // After a capture: the clips captured in camera mode are remembered
    // (capturedClip, the KXCapturedClip notification's handler; not those
    // of a camera whose pictures are converted after the capture), and once
    // the capture is over (or forced, on the way back to edit mode) those
    // that do not fit the project's format are letterboxed or pillarboxed
    // when the "DoAutoDvPillarLetterboxing" preference is on, or have their
    // DV files' widescreen flag rewritten in the DV formats, or are left;
    // then the switch to edit mode completes.
    void capturedClip(LMNotification* notification);
    void captureStateChanged();
    void captureStateChangedGuts(bool force);
    void letterboxCapturedClipsNeedArc();
    void pillarboxCapturedClipsNeedArc();
    void updateWidescreenBitForCapturedClips();
    // The boxing question's answer: the first button with context 1234
    // letterboxes, with 1235 pillarboxes (a tenth of a second later); any
    // other answer leaves the clips and completes the switch.
    void alertDidEnd(int32_t returnCode, int32_t contextInfo);
    // The mode just applied, in the log (TORVEL_TRACE_CAMERA=1).
    void traceMode() const;
    // The captured clips waiting for the follow-up (tests look).
    const std::vector<_RKClip*>& clipsCaptured() const noexcept { return mClipsCaptured; }
    const std::vector<_RKClip*>& clipsNeedArc() const noexcept { return mClipsNeedArc; }
    bool needToSwitchToEditMode() const noexcept { return mNeedToSwitchToEditModeWhenDoneProcessingClips; }
    void setNeedToSwitchToEditMode(bool on) noexcept { mNeedToSwitchToEditModeWhenDoneProcessingClips = on; }

    // The monitor fills itself with green while the view test mode is on.
    void setViewTestMode(bool on) noexcept { mViewTestMode = on; }
    bool getViewTestMode() const noexcept { return mViewTestMode; }

    // The 1-second idle timer, which releases the full-screen player once
    // its playback has ended, and the autosave timer: 600 seconds after it
    // is armed the open project is saved, or, while the editor is busy, the
    // save is tried again every 15 seconds.
    void createIdleTimer();
    void processIdleTimer(LMTimer* timer);
    void updateAutosaveTimer();
    void processAutosaveTimer(LMTimer* timer);
    LMTimer* idleTimer() const noexcept { return mIdleTimer.get(); }
    LMTimer* autosaveTimer() const noexcept { return mAutosaveTimer.get(); }
    // The full-screen player and its finished flag, set by full-screen
    // playback.
    LMObject* fullScreenMovieController() const noexcept { return mFullScreenMovieController.get(); }
    void setFullScreenMovieController(LMObject* controller);
    void setFullScreenNeedsCleanup(bool finished) noexcept { mFullScreenNeedsCleanup = finished; }

    // The selection line: rebuilt from the editing core's selection, a clip
    // name too wide for the line shortened in its middle.
    void updateSelectionInfo(LMNotification* notification);
    static LMRef<LMString> stringForSelection(const _RKSelection* selection, bool haveTimelineSelection,
                                              bool haveFrameSelection, int32_t selectionCount,
                                              const LMString* selectedClipsDurationString,
                                              const LMString* selectedFramesDurationString,
                                              const LMString* movieDurationString,
                                              const LMString* nameOfFirstSelectedClip, const LMString* dateString);
    void setSelectionInfoText(const LMString* text);
    // The selection line follows the core's selection and the cells'.
    void observeSelection();

    // The launch sequence, as far as this layer goes: the help book, the
    // other-copy test (which ends the program with an alert), the
    // application-running flag and the project window.
    void applicationDidFinishLaunching() override;
    // The quit handler: saves the project window's frame, then
    // KXPrepareToQuit; 2 keeps the program running.
    LMTerminateReply applicationShouldTerminate() override;

    // The screen rule: the program runs on a main screen of at least 1024 by
    // 720 points. Otherwise a beep, the "BadScreenRez" alert (which says to
    // relaunch at launch, and that the program quits later) and a request
    // to quit. A change of the screens repeats the rule until the screen is
    // large enough or the program is quitting, so a quit the user cancels
    // brings the alert back.
    static bool screenSizeIsValid(LMSize size);
    bool validScreenSize() const;
    void enforceMinimumScreenReqs(bool atLaunch);
    void applicationDidChangeScreenParameters();
    // The main screen's size; the application's quit (which runs
    // applicationShouldTerminate). Tests replace them.
    virtual LMSize mainScreenSize() const;
    virtual void terminateApplication();

    // The monitor follows the project's video format: at a change of the
    // format the window title is renewed, the monitor views take the
    // format's shape and the window redraws. After a project is made or
    // opened the window takes the frame in which the monitor shows the
    // format at full resolution, when "ResizeWindowToMatchProjectFormat" is
    // on.
    void observeVideoStandard();
    void videoStandardChanged();
    void showFullVideoResolution(LMObject* sender);
    void resizeWindowToProjectFormatIfWanted();
    // The monitor views refit to the current format (the program's views
    // override it).
    virtual void monitorViewsFollowVideoStandard() {}

    // At launch the timeline view shows the timeline (mode 0) when
    // "ShowTimelineAtLaunch" is on, else the clip viewer (mode 1), without
    // animation.
    void setClipViewerModeFromPrefs();
    virtual void setClipViewerMode(int32_t mode, bool animate) { (void)mode, (void)animate; }

    void showAboutBox(LMObject* sender);
    ActionHandler handlerForAction(LMSelector action) override;

    // Makes the project window when the interface has none: a window kept
    // under "metalwindowframe", centred on first use, with the monitor
    // area, the panes and their buttons, the play controls and the
    // timeline.
    void makeProjectWindow();
    // The clip viewer and timeline at the bottom of the window: a plain view
    // until the program gives its own; called once, while the window is made,
    // and told when the window's views are connected.
    virtual LMRef<LMView> makeClipViewer(LMRect frame);
    // The page of the pane with the identifier ("titles", "effects"...) at
    // the frame: a named placeholder until the pane's subsystem gives one.
    virtual LMRef<LMView> makePane(std::string_view identifier, LMRect frame);
    virtual void clipViewerDidAwakeFromLayout() {}
    // The view inside the clip viewer that takes the keyboard (the timeline
    // view once the program gives one, else the clip viewer itself), and
    // the keyboard given to it after New, Open, a desktop open and Revert.
    virtual LMView* timelineKeyView() const { return mClipViewer.get(); }
    void focusTimelineView();
    // The pane of the "clips" tab and, through the pointer, the shelf view
    // in it (the pane itself unless a subclass makes a shelf).
    virtual LMRef<LMView> makeShelfPane(LMRect frame, LMRef<LMView>* shelf);
    virtual void shelfDidAwakeFromLayout() {}
    // The monitor in the monitor area: a plain view until the program gives
    // its own; told once the window is fully loaded, before it is first
    // shown.
    virtual LMRef<LMView> makeMovieView(LMRect frame);
    virtual void movieViewDidAwakeFromLayout() {}
    // The camera item of the monitor area: a plain view until the program
    // gives its camera view.
    virtual LMRef<LMView> makeCameraView(LMRect frame);
    // The master volume slider moved: the camera view takes it while camera
    // mode runs (true), else the monitor does.
    virtual bool cameraViewTakesMasterVolume() { return false; }
    // The scrubber bar under the monitor (a plain bar until the program
    // gives its own).
    virtual LMRef<LMView> makeScrubberBar(LMRect frame);

    // The pane switch asked for by a pane button: the pane tab view's item
    // at the button's tag minus one, with the button row's notifications
    // off meanwhile.
    void selectTabViewTabFromController(LMButton* button) override;
    // The monitor area shows the monitor.
    void displayMovieView();
    // The one place where the window's views learn of the open project; the
    // program's views (timeline, monitor) override it.
    virtual void setProjectOnViews(KXProjectOnViews change);
    // Loads the open project into the views: cells, the monitor's movie and
    // the play head.
    void initInterface();

    // The document commands (menus, keys, the desktop).
    void newDocument(LMObject* sender);
    void openDocument(LMObject* sender);
    void saveDocument(LMObject* sender);
    void saveDocumentAs(LMObject* sender);
    void revertDocumentToSaved(LMObject* sender);
    void closeDocument(LMObject* sender);
    // What a new-project or open panel chose; returns as the panels'
    // completion would (tests call these in place of the panels).
    void newPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder);
    void openPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder);
    void saveAsPanelDidEnd(int32_t returnCode, const LMString* chosenPath, const LMString* panelFolder);
    // The new project's step after its package was made: the open project
    // closed and the new project's file written. False when either failed;
    // no project is open then.
    bool writeNewProjectFile(const LMURL* file);
    // New's package at the path with the reset project's file in it; nil
    // when either could not be made, and then nothing New made is left
    // there (what was there before stays).
    LMRef<LMURL> makeNewProjectPackage(const LMString* packagePath);
    // The desktop (or the command line) asks to open a file; true when it
    // was taken care of. While launching, the file is only remembered.
    bool applicationOpenFile(const LMString* path);
    // applicationOpenFile for a file the desktop, the command line or
    // another copy names: one that is no project (or is not there) is
    // told in an alert naming it, once the program has started.
    bool openFileFromDesktop(const LMString* path);
    // Files another copy of the program handed over (the desktop opened
    // them while this copy ran): each goes through applicationOpenFile.
    // They are taken only while no drag, menu, panel, alert or sheet is in
    // the way and the program is not quitting; until then the other copy
    // waits.
    void openHandedOverFiles(const std::vector<std::string>& paths);
    // Takes files from other copies; stopped while the quit asks its
    // questions and brought back when the quit is cancelled.
    void listenForHandedOverFiles();
    bool canOpenHandedOverFilesNow() const;
    bool warnIfCantSaveToPath(const LMString* path);
    // The new-project panel's format options: the check box (tag 7654) that
    // shows them writes the preference, then updateShowAdvancedOptions folds
    // them away or out a moment later, inside the panel's modal loop.
    bool getShowAdvancedOptionsState() const;
    void updateShowAdvancedOptions(LMObject* sender);
    void hideAdvancedOptions(LMObject* hide);
    LMButton* getCustomSaveViewAdvancedWidget() const;
    // Whether path is the open package or lies inside it (its Media folder
    // among others), through links and in any case: a save as there would
    // replace the open project or copy its media into itself.
    static bool isInOpenPackage(const LMString* path, const LMString* openPackage);
    bool verifyReplacementOfFileAtPath(const LMString* path);
    // Asks whether to save a changed project (when ask), then lets it go;
    // false when the user cancelled or the save failed (the project and its
    // changes stay).
    bool closeProjectWindowAndSave(bool ask);
    // Closes the project (asking to save) and forgets it as the last one.
    // The project window's title and represented file when no project is open.
    void showNoProjectTitle();
    void closeProject();
    // Whether a save as that failed takes its new package away: only one
    // it made itself that is not yet whole (its media and its project file
    // both written), never the open project's own package.
    static bool shouldRemoveFailedSaveAsPackage(const LMString* newPackage, const LMString* oldPackage,
                                                bool packageComplete);
    // After a save as whose whole new package could not be opened: the
    // package stays; the project copied from is kept open (stillOpen: its
    // file specification, when it was never closed) or opened again from
    // oldFile, and an alert says where the copy is and what is open.
    void reopenAfterFailedSaveAs(const LMString* newPackage, const LMString* oldFile, const FLSpec* stillOpen);
    // The save-as copy's progress, per file; false stops the copy.
    bool copyWillProcessPath(const std::string& path);
    // The traces of the launch and quit steps ("launch:" and "quit:" lines
    // on standard error) when TORVEL_TRACE_LIFECYCLE is set.
    static void traceLifecycle(const char* step);
    void deselectEverything();
    void deselectAndUpdateEverything();
    void updateEverything();
    // Play or stop: a play starts from the play head (from the start when
    // the play head is on the movie's last two frames) at the master
    // volume.
    void ksPlay(LMObject* sender);
    void ksPlayWithFullScreenFlag(bool fullScreen);
    void ksHome(LMObject* sender);
    void ksEnd(LMObject* sender);
    void ksPlayFullScreen(LMObject* sender);
    // The end of full-screen playback: the monitor takes its movie back and
    // the next idle tick lets the player go.
    void fullScreenPlaybackDone();
    // The master volume slider under the monitor (nil before the window is
    // made): a move sets the monitor's volume and is kept in the
    // preferences.
    LMSlider* masterVolumeSlider() const noexcept { return mMasterVolumeSlider.get(); }
    void updateMasterVolume(LMObject* sender);
    // The application menu (About, Quit) and the File menu (New, Open,
    // Close, Save, Save As, Revert) when the interface has no menus yet.
    void makeMainMenu();

    // The menus of the commands (Edit, Advanced, Window, Help) after the
    // File menu, the tags of the application and File menus' items, and
    // the commands behind them (KXControllerCommands.cpp). Every item is
    // validated by its tag through KXMenuValidator.
    void addCommandMenus(LMMenu& main);
    bool validateMenuItem(LMMenuItem* item) override;
    ActionHandler commandHandlerForAction(LMSelector action);
    ActionHandler commandHandlerGuts(LMSelector action);
    void undo(LMObject* sender);
    void redo(LMObject* sender);
    void cut(LMObject* sender);
    void paste(LMObject* sender);
    void clear(LMObject* sender);
    void crop(LMObject* sender);
    void pasteOverAtCliphead(LMObject* sender);
    void extractAudio(LMObject* sender);
    void createClip(LMObject* sender);
    void toggleAudioLock(LMObject* sender);
    void restoreClipMedia(LMObject* sender);
    void selectTabViewTab(LMMenuItem* sender);
    void scrollToSelection(LMObject* sender);
    void selectSimilarClips(LMObject* sender);
    // A still clip of the frame at the play head, put on the timeline or
    // (selected, the clips pane shown) on the shelf as the "ImportToTimeline"
    // preference says; one undo step.
    void createStillClip(LMObject* sender);
    // The selected plain video clips (not rendering) converted to the
    // project's 4:3 (letterbox) or 16:9 (pillarbox) picture with black bars,
    // each in its place; the replaced clips' media stay in the project.
    void letterboxClip(LMObject* sender);
    void pillarboxClip(LMObject* sender);
    // Disposes of clip records that no list holds any more.
    static void disposeClips(const std::vector<_RKClip*>& clips);
    // The help book's front page, its keyboard shortcuts, and the
    // program's web pages in the desktop's browser.
    void showHelp(LMObject* sender);
    void showKeyboardShortcuts(LMObject* sender);
    void goToURLWithAppName(const std::string& format);
    void goToWebSite(LMObject* sender);
    void goToHotTipsSite(LMObject* sender);
    void goToSupportSite(LMObject* sender);
    void goToFeedbackSite(LMObject* sender);
    void goToBuySite(LMObject* sender);
    // Save Frame As, through the controller made on first use.
    void saveFrameAs(LMObject* sender);
    void preferences(LMObject* sender);
    // Whether the single selected clip can be given back its trimmed media
    // (or is a title over video that can give back its clips); the frames
    // regainable at its head and tail and the clip, when asked for.
    bool selectionHasRestorableMedia(int32_t* head, int32_t* tail, _RKClip** clip);
    static bool canReplaceTitleOverVideo(const _RKClip* clip);
    // The data-disc burner while one burns (none is built yet).
    LMObject* burner() const noexcept { return mBurner.get(); }
    void setBurner(LMObject* burner) { mBurner = burner; }

private:
    // The slider at the lower right of `monitorArea`, on `parent` (the
    // monitor area's superview), so the monitor and camera mode both show it.
    void makeMasterVolumeSlider(LMView* parent, LMRect monitorArea);
    // Full screen: the monitor's movie handed to the full-screen player with
    // the master volume and the project's mutes.
    void playMonitorFullScreen();

    LMRef<LMObject> mBurner;
    LMRef<LMObject> mSaveFrameController;
    LMRef<LMObject> mPreferencesController;
    LMRef<KXMainWindow> mProjectWindow;
    LMRef<LMView> mMovieView;
    LMRef<LMView> mScrubberBar;
    // Where the scrubber bar was while camera mode keeps it out of the
    // window.
    LMRef<LMView> mScrubberBarHome;
    LMRef<LMView> mClipViewer;
    LMRef<LMView> mShelf;
    LMRef<KXTabView> mPluginsTabView;
    LMRef<LMTabView> mMonitorTabView;
    LMRef<LMView> mSequenceGrabberView;
    LMRef<LMView> mEditModeButton;
    LMRef<TabviewControlView> mPaneButtons;
    LMRef<PlayControlView> mPlayControls;
    LMRef<LMSlider> mMasterVolumeSlider;
    LMRef<KXDiskSpaceController> mDiskSpaceController;
    LMRef<KXTimelineToggle> mTimelineToggle;
    LMRef<KXMainAppDelegate> mMainAppDelegate;
    LMRef<LMOutlineView> mAudioFXBrowser;
    LMRef<EtchedText> mSelectionInfoText;
    LMRef<LMView> mCustomSaveView;
    // The File menu's Empty Trash, answered by the trash well.
    LMRef<LMMenuItem> mEmptyTrashMenuItem;
    LMRef<LMObject> mActiveSavePanel;
    LMRef<LMTimer> mIdleTimer;
    LMRef<LMTimer> mAutosaveTimer;
    LMRef<LMObject> mFullScreenMovieController;
    // Takes other copies' open requests once the launch is done.
    std::unique_ptr<LMOpenRequestListener> mOpenRequests;
    bool mTerminating = false;
    // applicationOpenFile's last answer of false meant "no project there".
    bool mOpenRefusedAsNoProject = false;
    bool mAwakenedFromLayout = false;
    bool mFullScreenNeedsCleanup = false;
    bool mViewTestMode = false;
    bool mNeedToSwitchToEditModeWhenDoneProcessingClips = false;
    bool mBoxing = false;
    // Clips captured since the last follow-up, and those of them that do
    // not fit the project's format (none while no capture is pending).
    std::vector<_RKClip*> mClipsCaptured;
    std::vector<_RKClip*> mClipsNeedArc;
    bool mObservingSelection = false;
    bool mWatchingScreens = false;
};

extern const LMSelectorName KXShowAboutBoxAction;
extern const LMSelectorName KXUpdateMasterVolumeAction;
// The document commands of the File menu.
extern const LMSelectorName KXNewDocumentAction;
extern const LMSelectorName KXOpenDocumentAction;
extern const LMSelectorName KXCloseDocumentAction;
extern const LMSelectorName KXSaveDocumentAction;
extern const LMSelectorName KXSaveDocumentAsAction;
extern const LMSelectorName KXRevertDocumentAction;
// The timeline toggle's action, answered by the timeline view.
extern const LMSelectorName KXChangeViewAction;
// The Advanced menu's lock of the selected audio clips.
extern const LMSelectorName KXToggleAudioLockAction;
