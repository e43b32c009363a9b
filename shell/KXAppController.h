#pragma once
// The application controller: the application's delegate, its launch
// sequence and its quit handler, and the accessors the panels ask of it.
// This is its start: the launch checks (help book, other copy), the project
// window, the about box and the quit handler; the rest of the launch
// sequence and the commands join it later.
#include "platform/loom/LMApplication.h"
#include "platform/loom/LMResponder.h"
#include "platform/loom/LMTabView.h"
#include "platform/loom/LMView.h"
#include "platform/loom/LMWindow.h"
#include "shell/KXMainWindow.h"
#include "shell/TabviewControlView.h"

class KXMainAppDelegate;
class KXTabView;
class LMTabView;
class PlayControlView;

class KXAppController : public LMResponder, public LMApplicationDelegate, public KXPaneSwitchTarget {
public:
    // The controller made last; nil before one is made.
    static KXAppController* sharedInstance();
    KXAppController();
    ~KXAppController() override;

    // The project (main) window; nil before the interface exists.
    KXMainWindow* projectWindow() const noexcept { return mProjectWindow.get(); }
    // The window's parts (nil before the window is made): the monitor's
    // movie view, the scrubber bar, the clip viewer and timeline, the clip
    // shelf, the pane tab view, the monitor area's tab view, the camera
    // view, the edit-mode button, the pane buttons, the play controls, the
    // disk-space gauge and the timeline toggle. Until their subsystems
    // join, the monitor, scrubber, timeline, shelf, camera view, gauge and
    // toggle are plain views at their places.
    LMView* movieView() const noexcept { return mMovieView.get(); }
    LMView* scrubberBar() const noexcept { return mScrubberBar.get(); }
    LMView* clipViewer() const noexcept { return mClipViewer.get(); }
    LMView* shelf() const noexcept { return mShelf.get(); }
    LMTabView* pluginsTabView() const override;
    LMTabView* getTabView() const;
    LMView* sequenceGrabberView() const noexcept { return mSequenceGrabberView.get(); }
    LMView* editModeButton() const noexcept { return mEditModeButton.get(); }
    TabviewControlView* paneButtons() const noexcept { return mPaneButtons.get(); }
    PlayControlView* playControls() const noexcept { return mPlayControls.get(); }
    LMView* diskSpaceGauge() const noexcept { return mDiskSpaceGauge.get(); }
    LMView* timelineToggle() const noexcept { return mTimelineToggle.get(); }
    KXMainAppDelegate* mainAppDelegate() const noexcept { return mMainAppDelegate.get(); }
    // Another pane tab view in place of the main window's (for the panes'
    // widgets before the window exists).
    void setPluginsTabView(KXTabView* tabView);
    // True once the quit handler has decided to quit.
    bool applicationIsTerminating() const noexcept { return mTerminating; }

    // The launch sequence, as far as this layer goes: the help book, the
    // other-copy test (which ends the program with an alert), the
    // application-running flag and the project window.
    void applicationDidFinishLaunching() override;
    // The quit handler: saves the project window's frame, then
    // KXPrepareToQuit; 2 keeps the program running.
    LMTerminateReply applicationShouldTerminate() override;

    void showAboutBox(LMObject* sender);
    ActionHandler handlerForAction(LMSelector action) override;

    // Makes the project window when the interface has none: a window kept
    // under "metalwindowframe", centred on first use, with the monitor
    // area, the panes and their buttons, the play controls and the
    // timeline.
    void makeProjectWindow();

    // The pane switch asked for by a pane button: the pane tab view's item
    // at the button's tag minus one, with the button row's notifications
    // off meanwhile.
    void selectTabViewTabFromController(LMButton* button) override;
    // The monitor area shows the monitor.
    void displayMovieView();
    // Closing the project window: until projects open and close in the
    // window, closing it quits, through the quit handler.
    void closeProject();
    void deselectEverything();
    void deselectAndUpdateEverything();
    void updateEverything();
    void ksPlay(LMObject* sender);
    void ksHome(LMObject* sender);
    void ksEnd(LMObject* sender);
    void ksPlayFullScreen(LMObject* sender);
    // The application menu (About, Quit) when the interface has no menus yet.
    void makeMainMenu();

private:
    LMRef<KXMainWindow> mProjectWindow;
    LMRef<LMView> mMovieView;
    LMRef<LMView> mScrubberBar;
    LMRef<LMView> mClipViewer;
    LMRef<LMView> mShelf;
    LMRef<KXTabView> mPluginsTabView;
    LMRef<LMTabView> mMonitorTabView;
    LMRef<LMView> mSequenceGrabberView;
    LMRef<LMView> mEditModeButton;
    LMRef<TabviewControlView> mPaneButtons;
    LMRef<PlayControlView> mPlayControls;
    LMRef<LMView> mDiskSpaceGauge;
    LMRef<LMView> mTimelineToggle;
    LMRef<KXMainAppDelegate> mMainAppDelegate;
    bool mTerminating = false;
};

extern const LMSelectorName KXShowAboutBoxAction;
