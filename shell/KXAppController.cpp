/*
 * Owns the project window and drives the program from launch to quit.
 * applicationDidFinishLaunching checks for another running copy, builds the menu and the window,
 * starts observing, opens a project and only then listens for files handed over by other copies.
 * Menu commands arrive through handlerForAction; play commands go to the monitor through the
 * main-window services. applicationShouldTerminate stops the listener and the idle timer, asks
 * about the project, and either starts both again on a cancel or closes everything in order. The
 * shared-instance pointer, the launching flag and the pending file are file-level state used
 * across these steps.
 */
#include "shell/KXAppController.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXTrashWell.h"
#include "shell/KXWelcomeWindowController.h"
#include "shell/KXMonitorPlayback.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioServices.h"
#include "core/RKCoreState.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMScreenChanges.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/runloop/LMOpenRequests.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMURL.h"
#include "shell/EtchedText.h"
#include "shell/KXAboutWindowController.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXLaunch.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXUpgradeChecker.h"
#include "shell/KXProject.h"
#include "shell/KXTabView.h"
#include "shell/PlayControlView.h"
#include "shell/UserInterfaceUtil.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <string>

// Actions are compared by address, in handlerForAction and in the menu code, so each must stay a
// single object; a second name object with the same text would not match.
const LMSelectorName KXShowAboutBoxAction{"showAboutBox:"};
const LMSelectorName KXNewDocumentAction{"newDocument:"};
const LMSelectorName KXOpenDocumentAction{"openDocument:"};
const LMSelectorName KXCloseDocumentAction{"closeDocument:"};
const LMSelectorName KXSaveDocumentAction{"saveDocument:"};
const LMSelectorName KXSaveDocumentAsAction{"saveDocumentAs:"};
const LMSelectorName KXRevertDocumentAction{"revertDocumentToSaved:"};
const LMSelectorName KXChangeViewAction{"changeView:"};

namespace {

// The first controller constructed registers itself here, and the destructor clears the pointer
// only when it is that one.
KXAppController* gShared = nullptr;
// Set while the program starts, until the launch sequence has shown the
// project window.
bool gLaunching = true;
// Holds one file at most: each setPendingFile replaces the last, and null clears it. The launch
// takes the file over and empties this.
LMRef<LMURL> gPendingFile;

} // namespace

KXAppController* KXAppController::sharedInstance()
{
    return gShared;
}

const std::vector<std::string>& KXAppController::fileTypesWeOpen()
{
    static const std::vector<std::string> types{"'TeXT'", "'Back'", "TorvelProj", "torvelproj", "TorvelProject"};
    return types;
}

bool KXAppController::isLaunching()
{
    return gLaunching;
}

void KXAppController::setLaunching(bool launching)
{
    gLaunching = launching;
}

LMURL* KXAppController::pendingFile()
{
    return gPendingFile.get();
}

void KXAppController::setPendingFile(LMURL* file)
{
    gPendingFile = LMRef<LMURL>(file);
}

KXAppController::KXAppController()
{
    if (!gShared)
        gShared = this;
    // The clips a capture adds, followed up on the way back to edit mode.
    LMNotificationCenter::defaultCenter().addObserver(this, &KXAppController::capturedClip,
                                                      KXNotifications::KXCapturedClip);
}

KXAppController::~KXAppController()
{
    // No request is taken once the controller goes.
    mOpenRequests.reset();
    // The timers call back into this object: none may fire after it.
    if (mIdleTimer)
        mIdleTimer->invalidate();
    if (mAutosaveTimer)
        mAutosaveTimer->invalidate();
    // The selection and the video format call back into this object.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // The handler captures this object, so it must go with it; the flag says whether this
    // controller has one installed.
    if (mWatchingScreens)
        LMSetScreenParametersChangeHandler(nullptr);
    if (gShared == this)
        gShared = nullptr;
}

KXMainWindow* KXAppController::visibleProjectWindow() const
{
    // Null both before the window is made and while it is not visible.
    return mProjectWindow && mProjectWindow->isVisible() ? mProjectWindow.get() : nullptr;
}

void KXAppController::setSequenceGrabberView(LMView* view)
{
    mSequenceGrabberView = LMRef<LMView>(view);
}

namespace {

// A view at the place of a part of the window whose subsystem has not
// joined yet: it fills itself and shows its name in the middle.
class KXPlaceholderView final : public LMView {
public:
    KXPlaceholderView(LMRect frame, std::string name, float white, float textWhite)
        : LMView(frame), mName(std::move(name)), mWhite(white), mTextWhite(textWhite)
    {
    }
    const std::string& name() const noexcept { return mName; }
    void drawRect(LMRect) override
    {
        const LMRect own = bounds();
        // A negative white draws no background, so what lies behind shows through; the shelf and
        // the other panes pass -1 for this.
        if (mWhite >= 0) {
            LMColor::colorWithDeviceWhite(mWhite, 1.0f)->setFill();
            LMRectFill(own);
        }
        LMRef<LMFont> font = LMFont::systemFontOfSize(13);
        LMRef<LMColor> text = LMColor::colorWithDeviceWhite(mTextWhite, 1.0f);
        UserInterfaceUtil::drawStringCenteredOverPoint(
            LMString::string(mName).get(),
            LMMakePoint(own.origin.x + own.size.width / 2, own.origin.y + own.size.height / 2), font.get(), text.get(),
            nullptr);
    }

private:
    std::string mName;
    float mWhite;
    float mTextWhite;
};

LMRef<LMView> placeholder(LMRect frame, std::string name, float white, float textWhite, uint32_t resizing)
{
    auto view = LMMake<KXPlaceholderView>(frame, std::move(name), white, textWhite);
    view->setAutoresizingMask(resizing);
    return view;
}

// The seven panes in the pane tab view's order.
constexpr const char* kPaneIdentifiers[] = {"clips", "titles", "transitions", "effects", "photos", "audio", "dvd"};

// The window's content: the video area of the monitor is the content less
// the window's extra space.
constexpr float kContentWidth = 1016;
constexpr float kContentHeight = 702;

} // namespace

LMRef<LMView> KXAppController::makeCameraView(LMRect frame)
{
    return placeholder(frame, "camera", 0.1f, 0.6f, LMViewWidthSizable | LMViewHeightSizable);
}

LMTabView* KXAppController::pluginsTabView() const
{
    return mPluginsTabView.get();
}

void KXAppController::setPluginsTabView(KXTabView* tabView)
{
    mPluginsTabView = tabView;
}

LMTabView* KXAppController::getTabView() const
{
    return mMonitorTabView.get();
}

void KXAppController::makeProjectWindow()
{
    // The window is made once; a later call leaves it and its views as they are.
    if (mProjectWindow)
        return;
    mProjectWindow = LMMake<KXMainWindow>(LMMakeRect(0, 0, kContentWidth, kContentHeight),
                                          LMTitledWindowMask | LMClosableWindowMask | LMMiniaturizableWindowMask |
                                              LMResizableWindowMask | LMTexturedBackgroundWindowMask);
    mProjectWindow->setTitle(StringUtil::localizedString("AppName")->utf8());
    mProjectWindow->setContentMinSize(LMMakeSize(740, 520));
    mProjectWindow->setShowsMainMenu(true);

    auto background = LMMake<KXMainWindowView>(LMMakeRect(0, 0, kContentWidth, kContentHeight));
    mProjectWindow->setContentView(background.get());
    const LMSize extra = KXMainWindow::getWindowExtraSpace();
    const float videoWidth = kContentWidth - extra.width;   // 651
    const float videoHeight = kContentHeight - extra.height; // 453

    // The clip viewer and timeline along the bottom, the timeline toggle
    // and the disk-space gauge above it.
    mClipViewer = makeClipViewer(LMMakeRect(10, 10, kContentWidth - 20, 148));
    // Grows with the window's width but keeps its height and its distance from the bottom: only
    // the margin above it stretches.
    mClipViewer->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
    background->addSubview(mClipViewer.get());
    // The toggle asks the timeline view to change its view; the timeline
    // view becomes its target when it joins the window.
    mTimelineToggle = LMMake<KXTimelineToggle>(LMMakeRect(10, 160, 64, 22));
    mTimelineToggle->setAutoresizingMask(LMViewMaxYMargin);
    mTimelineToggle->setAction(&KXChangeViewAction);
    background->addSubview(mTimelineToggle.get());
    KXAddTrashWellToWindow(background.get());
    mDiskSpaceController = LMMake<KXDiskSpaceController>(LMMakeRect(kContentWidth - 250, 162, 240, 18));
    EtchedText* diskRemaining = mDiskSpaceController->diskRemaining();
    diskRemaining->setAlignment(LMRightTextAlignment);
    diskRemaining->setAutoresizingMask(LMViewMinXMargin | LMViewMaxYMargin);
    background->addSubview(diskRemaining);

    // The monitor area: the monitor (with its scrubber bar and play
    // controls) and the camera view. Its lower 56 points hold the controls.
    const LMRect monitorArea = LMMakeRect(10, 186, videoWidth, videoHeight + 57);
    // With a video height of 453 the area is 510 high and reaches from 186 to 696, 6 points below
    // the top of the content.
    mMonitorTabView = LMMake<LMTabView>(monitorArea);
    mMonitorTabView->setTabViewType(LMNoTabsNoBorder);
    mMonitorTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    auto monitorItem = LMMake<LMTabViewItem>("kestrel");
    auto monitorPane = LMMake<LMView>(LMMakeRect(0, 0, monitorArea.size.width, monitorArea.size.height));
    // The picture starts 80 up to leave room for the scrubber bar, the selection line and the play
    // controls. In an area of 651 by 510 it is 635 by 422, with 8 points free at the top and
    // sides.
    mMovieView = makeMovieView(LMMakeRect(8, 80, monitorArea.size.width - 16, monitorArea.size.height - 88));
    monitorPane->addSubview(mMovieView.get());
    // The selection line between the scrubber bar (which the monitor keeps
    // right under its picture) and the play controls.
    mSelectionInfoText = LMMake<EtchedText>(LMMakeRect(8, 44, monitorArea.size.width - 16, 18));
    mSelectionInfoText->setEditable(false);
    mSelectionInfoText->setSelectable(false);
    mSelectionInfoText->setBezeled(false);
    mSelectionInfoText->setBordered(false);
    mSelectionInfoText->setDrawsBackground(false);
    mSelectionInfoText->setAlignment(LMCenterTextAlignment);
    mSelectionInfoText->setFont(LMFont::systemFontOfSize(11).get());
    mSelectionInfoText->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
    monitorPane->addSubview(mSelectionInfoText.get());
    mScrubberBar = makeScrubberBar(LMMakeRect(8, 40, monitorArea.size.width - 16, 14));
    monitorPane->addSubview(mScrubberBar.get());
    // Half of 651 less 60 puts the 120-point control at 265.5; the stretching margins on both
    // sides keep it centred.
    mPlayControls = LMMake<PlayControlView>(LMMakeRect(monitorArea.size.width / 2 - 60, 4, 120, 34));
    mPlayControls->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin | LMViewMaxYMargin);
    monitorPane->addSubview(mPlayControls.get());
    monitorItem->setView(monitorPane.get());
    mMonitorTabView->addTabViewItem(monitorItem.get());
    auto cameraItem = LMMake<LMTabViewItem>("camera");
    // The camera view fills the whole area as the second tab item, so going from editing to the
    // camera is a change of tab in mMonitorTabView.
    mSequenceGrabberView = makeCameraView(LMMakeRect(0, 0, monitorArea.size.width, monitorArea.size.height));
    cameraItem->setView(mSequenceGrabberView.get());
    mMonitorTabView->addTabViewItem(cameraItem.get());
    background->addSubview(mMonitorTabView.get());
    // Over both panes of the monitor area: the camera's sound follows it too.
    makeMasterVolumeSlider(background.get(), monitorArea);

    // The camera/edit switch at the left of the transport row.
    auto editMode = LMMake<LMButton>(LMMakeRect(22, 191, 70, 26));
    editMode->setTitle(StringUtil::localizedString("EditMode")->utf8());
    editMode->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    editMode->setActionHandler([this](LMObject* sender) { setCameraModeFromSource(sender); });
    mEditModeButton = editMode;
    background->addSubview(mEditModeButton.get());

    // The panes beside the monitor and their buttons under them.
    const float panesLeft = monitorArea.origin.x + videoWidth + 14;
    // panesLeft is 10 + 651 + 14 = 675, which makes the tab view 331 wide and 460 high; its top at
    // 696 lines up with that of the monitor area.
    mPluginsTabView = LMMake<KXTabView>(LMMakeRect(panesLeft, 236, kContentWidth - panesLeft - 10, kContentHeight - 236 - 6));
    mPluginsTabView->setTabViewType(LMNoTabsNoBorder);
    // The panes keep their width and their distance from the right edge; extra width goes to the
    // monitor area, extra height to both.
    mPluginsTabView->setAutoresizingMask(LMViewMinXMargin | LMViewHeightSizable);
    // The items are added in the array's order, and selectTabViewTabFromController turns a
    // button's tag into an index in that order: reordering the array changes which pane a button
    // opens.
    for (const char* identifier : kPaneIdentifiers) {
        auto item = LMMake<LMTabViewItem>(identifier);
        item->setLabel(identifier);
        const LMSize paneSize = mPluginsTabView->frame().size;
        // Only the clips pane comes from makeShelfPane, which also stores the shelf view in mShelf
        // through its second argument.
        LMRef<LMView> pane = std::string_view(identifier) == "clips"
                                 ? makeShelfPane(LMMakeRect(0, 0, 100, 100), &mShelf)
                                 : makePane(identifier, LMMakeRect(0, 0, paneSize.width, paneSize.height));
        item->setView(pane.get());
        mPluginsTabView->addTabViewItem(item.get());
    }
    background->addSubview(mPluginsTabView.get());
    mPaneButtons = LMMake<TabviewControlView>(LMMakeRect(panesLeft, 190, 330, 40));
    mPaneButtons->setAutoresizingMask(LMViewMinXMargin | LMViewMaxYMargin);
    mPaneButtons->setTarget(this);
    background->addSubview(mPaneButtons.get());

    // The delegate behind both tab views.
    mMainAppDelegate = LMMake<KXMainAppDelegate>();
    // The delegate is told of both tab views before it is attached to either.
    mMainAppDelegate->setMainWindowTabView(mPluginsTabView.get());
    mMainAppDelegate->setKSCameraTabView(mMonitorTabView.get());
    mPluginsTabView->setDelegate(mMainAppDelegate.get());
    mMonitorTabView->setDelegate(mMainAppDelegate.get());

    // The awakening starts only after the views are made and placed, so a step here can reach any
    // of the others.
    mProjectWindow->awakeFromLayout();
    mPlayControls->awakeFromLayout();
    mPaneButtons->ensureInitialization();
    mProjectWindow->restoreWindowFrame();
    mProjectWindow->setFrameAutosaveName(KXMainWindowFrameName);
    mPlayControls->enableDisableMoviePlaybackControls();
    mDiskSpaceController->awakeFromLayout();
    clipViewerDidAwakeFromLayout();
    shelfDidAwakeFromLayout();
    // Set after the steps of the clip viewer and the shelf but before that of the movie view,
    // which therefore runs with the flag already true.
    mAwakenedFromLayout = true;
    movieViewDidAwakeFromLayout();
}

LMRef<LMView> KXAppController::makeScrubberBar(LMRect frame)
{
    return placeholder(frame, "", 0.82f, 0.3f, LMViewWidthSizable | LMViewMaxYMargin);
}

LMRef<LMView> KXAppController::makeMovieView(LMRect frame)
{
    return placeholder(frame, "kestrel", 0.0f, 0.6f, LMViewWidthSizable | LMViewHeightSizable);
}

LMRef<LMView> KXAppController::makeShelfPane(LMRect frame, LMRef<LMView>* shelf)
{
    LMRef<LMView> pane = placeholder(frame, "clips", -1, 0.35f, LMViewWidthSizable | LMViewHeightSizable);
    // The caller may pass null when it does not need the shelf; here the pane and the shelf are
    // the same view.
    if (shelf)
        *shelf = pane;
    return pane;
}

LMRef<LMView> KXAppController::makePane(std::string_view identifier, LMRect frame)
{
    return placeholder(frame, std::string(identifier), -1, 0.35f, LMViewWidthSizable | LMViewHeightSizable);
}

LMRef<LMView> KXAppController::makeClipViewer(LMRect frame)
{
    return placeholder(frame, "timeline", 0.93f, 0.45f, LMViewWidthSizable | LMViewMaxYMargin);
}

void KXAppController::selectTabViewTabFromController(LMButton* button)
{
    if (!button || !mPluginsTabView)
        return;
    // The keyboard focus is released before the pane that may hold it is switched away.
    if (mProjectWindow)
        mProjectWindow->makeFirstResponder(nullptr);
    // The buttons' notifications are off only while the tab changes here; they are turned on again
    // also when the index was out of range.
    if (mPaneButtons)
        mPaneButtons->setNotificationEnabled(false);
    // Tags count from 1 and tab items from 0: tag 1 opens "clips", tag 7 "dvd". A tag of 0 gives
    // -1 and is refused by the range test.
    const int32_t index = button->tag() - 1;
    if (index >= 0 && index < mPluginsTabView->numberOfTabViewItems())
        mPluginsTabView->selectTabViewItemAtIndex(index);
    if (mPaneButtons)
        mPaneButtons->setNotificationEnabled(true);
}

void KXAppController::displayMovieView()
{
    // The identifier must be the one makeProjectWindow gave the monitor's tab item.
    if (mMonitorTabView)
        mMonitorTabView->selectTabViewItemWithIdentifier("kestrel");
}

void KXAppController::deselectEverything()
{
    RKSelectNothing();
    KXMainWindowNeighbours().deselectTimelineMarkers();
    // Sent last, so listeners find both the clip selection and the timeline markers already
    // cleared.
    KXNotifySelectionChanged();
}

void KXAppController::deselectAndUpdateEverything()
{
    deselectEverything();
    LMNotificationCenter::defaultCenter().postNotificationName(KXStopSongbankPlaybackNotification);
    KXMainWindowNeighbours().endMicListener();
    updateEverything();
}

void KXAppController::updateEverything()
{
    // Needs a project record. The address of each list tells listeners which one changed, so the
    // three are announced one by one.
    _RKProject* project = RKGetProject();
    KXNotifications::notifyListChanged(&project->timelineClips);
    KXNotifications::notifyListChanged(&project->shelfClips);
    KXNotifications::notifyListChanged(&project->audioClips);
}

// Works as a toggle: a playing monitor is stopped, an idle one started. Song playback, microphone
// recording and the microphone listener are ended first in both cases.
void KXAppController::ksPlay(LMObject* sender)
{
    LMNotificationCenter::defaultCenter().postNotificationName(KXStopSongbankPlaybackNotification);
    if (RKAudio().RKIsMicrophoneRecording())
        RKAudio().RKStopMicrophoneRecording();
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.endMicListener();
    if (neighbours.monitorIsPlaying())
        neighbours.monitorStop(sender);
    else
        ksPlayWithFullScreenFlag(false);
}

void KXAppController::ksPlayWithFullScreenFlag(bool fullScreen)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    const int64_t duration = neighbours.monitorMovieDuration();
    // A negative duration leaves the movie time untouched. Otherwise the start is set before the
    // branch below, so window and full-screen playback begin at the same place.
    if (duration >= 0)
        neighbours.setMonitorMovieTime(KXPlayStartTime(neighbours.monitorPlayStartFrame(), duration));
    if (fullScreen) {
        playMonitorFullScreen();
        return;
    }
    // Volume and rate are set before the start, so that playback begins with them.
    neighbours.setMonitorMovieVolume(KXMasterMovieVolume());
    neighbours.setMonitorRate(1.0f);
    neighbours.monitorStart(this);
}

void KXAppController::playMonitorFullScreen()
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.endMicListener();
    // False while the full-screen player runs; fullScreenPlaybackDone sets it to true once the
    // player has ended and can be let go.
    mFullScreenNeedsCleanup = false;
    bool muteMovie = false, muteVoice = false, muteMusic = false;
    // Bars 255, 1 and 0 stand for movie, voice and music; other values are ignored. A list of 255
    // and 0 mutes movie and music and leaves the voice on.
    for (int32_t bar : KXMutedAudioBars(RKGetProject(), RKIsShelfSelection())) {
        muteMovie |= bar == 255;
        muteVoice |= bar == 1;
        muteMusic |= bar == 0;
    }
    neighbours.playMonitorFullScreen(KXMasterMovieVolume(), muteMovie, muteVoice, muteMusic,
                                     [this] { fullScreenPlaybackDone(); });
}

// Runs as the completion callback of playMonitorFullScreen and starts the microphone listener that
// was ended there. The cleanup flag comes last, after the monitor has been resumed.
void KXAppController::fullScreenPlaybackDone()
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.monitorResumeAfterFullScreen();
    neighbours.beginMicListener();
    mFullScreenNeedsCleanup = true;
}

// Start and End move the play head as every other command does: through
// the play-head manager, which lets go of a selection the frame leaves
// (flags 18: adjust the selection, scroll minimally).
constexpr uint32_t kKXStartEndPlayHeadFlags = 18;

void KXAppController::ksHome(LMObject* sender)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // Playback stops first, or a running movie could carry the play head away from frame 0 again.
    neighbours.monitorStop(sender);
    neighbours.setPlayHead(0, sender, kKXStartEndPlayHeadFlags);
}

void KXAppController::ksEnd(LMObject* sender)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    neighbours.monitorStop(sender);
    // Frames count from 0: a length of 300 gives 299. An empty movie would give -1, so 0 is the
    // floor.
    neighbours.setPlayHead(std::max<int32_t>(0, RKGetMovieLength(true) - 1), sender, kKXStartEndPlayHeadFlags);
}

void KXAppController::ksPlayFullScreen(LMObject* sender)
{
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // Window playback is stopped before the full-screen start works out its start frame.
    if (neighbours.monitorIsPlaying())
        neighbours.monitorStop(sender);
    ksPlayWithFullScreenFlag(true);
}

void KXAppController::makeMainMenu()
{
    LMApplication& app = LMApplication::sharedApplication();
    // An existing menu is kept, so a second call adds nothing.
    if (app.mainMenu())
        return;
    auto main = LMMake<LMMenu>("Main");
    auto application = LMMake<LMMenu>(StringUtil::localizedString("AppName")->utf8());
    LMMenuItem* about = application->addItemWithTitle(StringUtil::localizedString("menuAbout")->utf8(),
                                                      &KXShowAboutBoxAction, "");
    about->setTarget(this);
    application->addItem(LMMenuItem::separatorItem().get());
    application->addItemWithTitle(StringUtil::localizedString("menuQuit")->utf8(), &LMTerminateAction, "q");
    main->addItemWithTitle(StringUtil::localizedString("AppName")->utf8(), nullptr, "")->setSubmenu(application.get());
    // The document commands go to this controller whatever has the keyboard.
    auto file = LMMake<LMMenu>(StringUtil::localizedString("menuFile")->utf8());
    const struct {
        const char* title;
        const LMSelectorName* action;
        const char* key;
        bool shift;
    } items[] = {
        {"menuNew", &KXNewDocumentAction, "n", false},
        {"menuOpen", &KXOpenDocumentAction, "o", false},
        {"menuClose", &KXCloseDocumentAction, "w", false},
        {"menuSave", &KXSaveDocumentAction, "s", false},
        {"menuSaveAs", &KXSaveDocumentAsAction, "s", true},
        {"menuRevert", &KXRevertDocumentAction, "", false},
    };
    for (const auto& item : items) {
        LMMenuItem* added = file->addItemWithTitle(StringUtil::localizedString(item.title)->utf8(), item.action, item.key);
        added->setTarget(this);
        // Save and Save As share the letter s; the added Shift keeps their shortcuts apart. The
        // other items keep the menu item's default modifiers.
        if (item.shift)
            added->setKeyEquivalentModifierMask(LMCommandKeyMask | LMShiftKeyMask);
        // The separators give three groups: New, Open, Close; Save, Save As; Revert.
        if (item.action == &KXCloseDocumentAction || item.action == &KXSaveDocumentAsAction)
            file->addItem(LMMenuItem::separatorItem().get());
    }
    main->addItemWithTitle(StringUtil::localizedString("menuFile")->utf8(), nullptr, "")->setSubmenu(file.get());
    addCommandMenus(*main);
    // Installed last, when the command menus are in it too.
    app.setMainMenu(main.get());
}

void KXAppController::applicationDidFinishLaunching()
{
    if (!gShared)
        gShared = this;
    KXRegisterHelpBook();
    // The check comes before this copy sets its own running flag, so a second copy that ends here
    // has not touched it.
    if (KXIsAnotherCopyRunning()) {
        std::fprintf(stderr, "Torvel: another copy is running in this session; this one ends\n");
        LMBeep();
        LMRunAlertPanel(StringUtil::localizedString("AlreadyRunning").get(), StringUtil::localizedString("MustQuit").get(),
                        StringUtil::localizedString("OK").get(), nullptr, nullptr);
        // Set before the terminate call, and the return after it keeps this copy from going on to
        // build a window or open a project.
        mTerminating = true;
        LMApplicationTerminate(0);
        return;
    }
    KXSetApplicationRunning(true);
    traceLifecycle("launch: running flag set");
    KXMarkMemoryAlertReferenceTick();
    makeMainMenu();
    // The item may be absent. Its key comes from the strings table, so it can differ between
    // languages.
    if (mEmptyTrashMenuItem) {
        mEmptyTrashMenuItem->setKeyEquivalent(StringUtil::localizedString("emptyTrashKeyEquivalent")->utf8());
        mEmptyTrashMenuItem->setKeyEquivalentModifierMask(LMCommandKeyMask | LMShiftKeyMask);
    }
    // The shared debug log, and the Debug menu when the debug log folder
    // exists.
    KXDebugFactory::createDebugFeatures();
    makeProjectWindow();
    traceLifecycle("launch: main window made");
    RKRestoreMasterVolume();
    updateMasterVolume(nullptr);
    observeSelection();
    // The monitor and the title follow the project's video format, also
    // when the project opened below brings its own.
    observeVideoStandard();
    LMSetScreenParametersChangeHandler([this] { applicationDidChangeScreenParameters(); });
    mWatchingScreens = true;
    // A quit begun by this check shows in mTerminating, which is tested right after it so that no
    // project is opened in a program that is ending.
    enforceMinimumScreenReqs(true);
    if (mTerminating)
        return;
    // The file the desktop (or the command line) asked for while launching,
    // else the project open when the program last ended.
    if (!RKIsProjectOpen()) {
        // The local reference keeps the file alive when the pending one is cleared on the next
        // line; clearing it keeps the file from being taken a second time.
        LMRef<LMURL> file(pendingFile());
        setPendingFile(nullptr);
        if (!file) {
            LMRef<LMString> last = KXPreferences::projectFilePath();
            if (last && last->length() > 0)
                file = LMURL::fileURLWithPath(last->utf8());
        }
        if (file) {
            traceLifecycle("launch: opening project");
            KXProject::openProject(file.get());
        }
    }
    // Asked again, since there may have been no file or the opening may have left no project; the
    // interface is then set up without one.
    if (RKIsProjectOpen()) {
        mProjectWindow->makeKeyAndOrderFront(nullptr);
        updateProjectInfo();
    } else {
        initInterface();
    }
    KXNotifications::notifySelectionChanged(this);
    mProjectWindow->makeKeyAndOrderFront(nullptr);
    updateSelectionInfo(nullptr);
    // Cleared only after the window is on screen and the selection is shown, so code asking
    // isLaunching during the steps above still gets true.
    gLaunching = false;
    traceLifecycle("launch: launching flag cleared");
    // From now on a file the desktop opens in another copy comes here.
    listenForHandedOverFiles();
    createIdleTimer();
    traceLifecycle("launch: idle timer created");
    setClipViewerModeFromPrefs();
    // The commands are set before the window can appear, so its choices have something to call.
    KXWelcomeWindowController::instance().setCommands([this] { newDocument(this); }, [this] { openDocument(this); });
    KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
    if (KXPreferences::shouldAutoUpgradeCheck())
        KXUpgradeChecker::checkForUpdates();
}

LMTerminateReply KXAppController::applicationShouldTerminate()
{
    // While the quit asks its questions this copy takes no files: a copy
    // started now finds nobody listening and, once this one has ended,
    // opens its files itself.
    mOpenRequests.reset();
    // Stopped before the questions are asked, so that idle work does not run underneath them.
    if (mIdleTimer) {
        mIdleTimer->invalidate();
        mIdleTimer = nullptr;
    }
    traceLifecycle("quit: idle timer stopped");
    if (mProjectWindow)
        mProjectWindow->saveWindowFrame();
    traceLifecycle("quit: window frame saved");
    // Answer 2 cancels the quit, 3 goes on without saving and reverts below, and anything else
    // goes on with the project as it is.
    const int16_t answer = KXPrepareToQuit();
    traceLifecycle(answer == 2 ? "quit: cancelled" : "quit: prepared");
    if (answer == 2) {
        // Left true, this flag would make the listener refuse every file handed over from now on.
        mTerminating = false;
        // The program goes on: its idle timer runs again (a finished
        // full-screen player is still let go by it).
        createIdleTimer();
        traceLifecycle("quit: idle timer created again");
        listenForHandedOverFiles();
        return LMTerminateReply::Cancel;
    }
    mTerminating = true;
    // The trash window goes first: its preview may still be playing.
    KXNewTrashController::instance().closeTrashWindow();
    traceLifecycle("quit: trash window closed");
    RKSavePreferences(RKGetInterfaceStateRecord());
    traceLifecycle("quit: core preferences written");
    // Recording ends while the project is still open and its views are still filled.
    RKStopActiveRecording();
    // The views let go of the project before it is reverted or its records are closed below;
    // otherwise they could still refer to clips that are gone.
    setProjectOnViews(KXProjectOnViews::Closing);
    traceLifecycle("quit: views emptied");
    if (answer == 3) {
        RKRevertToSavedSnapshot(false);
        // The reverted project no longer matches the movie in the monitor, so the monitor is given
        // none.
        KXMainWindowNeighbours().updateMovieToPlayInMonitor(nullptr);
        traceLifecycle("quit: reverted to the saved state");
    }
    // Comes after the revert and before the closing: which generated files are unused depends on
    // the clips the project ends up with.
    if (RKIsProjectOpen())
        RKShell().deleteUnusedMachineGeneratedFiles();
    // Everything is written: the project's records go with the program.
    if (RKIsProjectOpen()) {
        RKCloseProject(RKGetProject());
        RKSetProjectOpen(0);
    }
    // Takes off every observer of this object, including the capture one added in the constructor.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mObservingSelection = false;
    LMSetScreenParametersChangeHandler(nullptr);
    // Tells the destructor that the handler is already off.
    mWatchingScreens = false;
    mOpenRequests.reset();
    traceLifecycle("quit: terminate now");
    return LMTerminateReply::Now;
}

// Called at the end of the launch and again after a cancelled quit. The first callback opens the
// files, the second answers whether they can be taken at this moment.
void KXAppController::listenForHandedOverFiles()
{
    // The second copy hears that its files are taken only once they are
    // about to open here; while they cannot be, it waits and asks again,
    // and if this copy quits meanwhile it opens them itself.
    mOpenRequests = std::make_unique<LMOpenRequestListener>(
        kKXOpenRequestsName, [this](const std::vector<std::string>& paths) { openHandedOverFiles(paths); },
        [this] { return !mTerminating && canOpenHandedOverFilesNow(); });
}

bool KXAppController::canOpenHandedOverFilesNow() const
{
    // Opening a project asks to save the one open in a sheet and replaces
    // the timeline: never inside a drag, an open menu, a running panel or
    // alert, or over a sheet the project window already shows.
    if (LMRunLoop::currentRunLoop().currentMode() != LMDefaultRunLoopMode)
        return false;
    if (LMMenu::isTrackingMenu() || LMApplication::sharedApplication().modalWindow())
        return false;
    // Without a project window there is no sheet to wait for, so the answer is yes.
    return !(mProjectWindow && mProjectWindow->attachedSheet());
}

void KXAppController::openHandedOverFiles(const std::vector<std::string>& paths)
{
    // A file that fails to open is logged, and the ones after it are still tried.
    for (const std::string& path : paths) {
        std::fprintf(stderr, "Torvel: another copy hands over %s\n", path.c_str());
        if (!openFileFromDesktop(LMString::string(path).get()))
            std::fprintf(stderr, "Torvel: %s handed over by another copy was not opened\n", path.c_str());
    }
}

void KXAppController::showAboutBox(LMObject*)
{
    KXAboutWindowController::runAboutWindow();
}

LMResponder::ActionHandler KXAppController::handlerForAction(LMSelector action)
{
    // The command handlers come first, so an action known there is not looked up below; an empty
    // handler falls through to the tests here.
    if (ActionHandler command = commandHandlerForAction(action))
        return command;
    if (action == &KXShowAboutBoxAction)
        return [this](LMObject* sender) { showAboutBox(sender); };
    if (action == &KXUpdateMasterVolumeAction)
        return [this](LMObject* sender) { updateMasterVolume(sender); };
    if (action == &KXNewDocumentAction)
        return [this](LMObject* sender) { newDocument(sender); };
    if (action == &KXOpenDocumentAction)
        return [this](LMObject* sender) { openDocument(sender); };
    if (action == &KXCloseDocumentAction)
        return [this](LMObject* sender) { closeDocument(sender); };
    if (action == &KXSaveDocumentAction)
        return [this](LMObject* sender) { saveDocument(sender); };
    // With no project open this does not match and the action passes to the base class, as Revert
    // does when there is nothing to revert to.
    if (action == &KXSaveDocumentAsAction && RKIsProjectOpen())
        return [this](LMObject* sender) { saveDocumentAs(sender); };
    if (action == &KXRevertDocumentAction && RKCanRevertProject())
        return [this](LMObject* sender) { revertDocumentToSaved(sender); };
    return LMResponder::handlerForAction(action);
}
