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

class KXAppController : public LMResponder, public LMApplicationDelegate, public LMWindowDelegate {
public:
    // The controller made last; nil before one is made.
    static KXAppController* sharedInstance();
    KXAppController();
    ~KXAppController() override;

    // The project (main) window; nil before the interface exists.
    LMWindow* projectWindow() const noexcept { return mProjectWindow.get(); }
    void setProjectWindow(LMWindow* window) { mProjectWindow = window; }
    // The monitor's movie view; nil until the monitor exists.
    LMView* movieView() const noexcept { return mMovieView.get(); }
    void setMovieView(LMView* view) { mMovieView = view; }
    // The main window's pane tab view (all seven panes); nil until the
    // window exists.
    LMTabView* pluginsTabView() const noexcept { return mPluginsTabView.get(); }
    void setPluginsTabView(LMTabView* tabView) { mPluginsTabView = tabView; }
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
    // under "metalwindowframe", centred on first use.
    void makeProjectWindow();
    // The application menu (About, Quit) when the interface has no menus yet.
    void makeMainMenu();
    bool windowShouldClose(LMWindow* window) override;

private:
    LMRef<LMWindow> mProjectWindow;
    LMRef<LMView> mMovieView;
    LMRef<LMTabView> mPluginsTabView;
    bool mTerminating = false;
};

extern const LMSelectorName KXShowAboutBoxAction;
