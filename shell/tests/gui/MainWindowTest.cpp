// The main window: its keys, sheet placement and background click; the pane
// switch with its hooks and notifications; the pane buttons' deferred switch
// and theme changes; the play controls' enabling and lock; the project name
// checks of the save panels; the plug-in and sound-effect lists' outline
// delegate (group rows, kind icons, fonts, keyboard selections).
#include "ShellGuiSupport.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKCoreState.h"
#include "core/RKProjectFile.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/gfx/TextLayout.h"
#include "platform/flint/FourCharCode.h"
#include "shell/FilePath.h"
#include "shell/ImageAndTextCell.h"
#include "shell/KXAppController.h"
#include "shell/KXListDataSource.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNotifications.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXPluginListLooks.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/KXTextUnits.h"
#include "shell/EtchedText.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/PlayControlView.h"
#include "shell/TabviewControlView.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using LMTestInput::spin;
using LMTestInput::waitFor;

// The monitor, timeline, camera and panes as the main window sees them; every
// call is logged.
class Neighbours final : public KXMainWindowServices {
public:
    // The shell reaches its neighbours through one installed object, so making this double
    // installs it and destroying it uninstalls it; two cannot serve at the same time. It has to
    // exist before the controller makes its window, which the order of the fixture's members
    // ensures.
    Neighbours() { KXInstallMainWindowServices(this); }
    ~Neighbours() override { KXInstallMainWindowServices(nullptr); }

    // Entries stand in the order of the calls, and several tests compare the whole list, so a new
    // entry in one of the overrides changes what they expect. Overrides with an empty body leave
    // no trace here.
    std::vector<std::string> log;
    bool playing = false;
    float rate = 1.0f;
    bool volumeWindowOpen = false;
    bool cameraMode = false;
    bool previewRunning = false;
    bool capturing = false;
    bool highDefinition = false;
    std::string formatName = "DV Widescreen (PAL)";
    int zoomSliderRecalculations = 0;
    int32_t cells = 0;
    int32_t selectedCells = 0;
    bool canApplyEffects = true;
    bool canApplyTransition = true;
    bool speedEffect = false;
    bool speededClips = false;
    // The kind reported for a plug-in that has no entry in kinds. In the tests 102 sits at the
    // start of a clip, 103 between two clips and 104 at the end of one.
    uint8_t kind = 103;
    bool before = false;
    bool after = false;
    // enabled keeps the last state given to a pane button and updates counts how often it was
    // given, so a test can tell one registration from two. Reading either with [] adds an entry
    // for an absent button, false or 0, which matters where a test asks whether the map is empty.
    std::map<KXPaneButton, bool> enabled;
    std::map<KXPaneButton, int> updates;
    std::map<KXPluginPane, LMOutlineView*> lists;
    std::map<_PluginRec*, uint8_t> kinds;
    // The defaulted comparison lets a test compare a whole vector of clicks in one expectation.
    struct Click {
        KXPluginPane pane;
        bool preview;
        bool activeClick;
        bool operator==(const Click&) const = default;
    };
    std::vector<Click> clicks;

    void note(std::string entry) { log.push_back(std::move(entry)); }
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

    bool monitorIsPlaying() override { return playing; }
    float monitorRate() override { return rate; }
    void setMonitorRate(float r) override
    {
        // The log shows the rate without its fraction, 2.0 as "rate 2"; a test that needs the
        // exact value reads rate itself.
        rate = r;
        note("rate " + std::to_string(static_cast<int>(r)));
    }
    void monitorStart(LMObject*) override
    {
        // Starting flips the flag at once but posts no began-playing notification. The play
        // controls take their lit look from that notification, so a test that wants it has to post
        // it.
        playing = true;
        note("start");
    }
    void monitorStop(LMObject*) override
    {
        playing = false;
        note("stop");
    }
    void showUpdatedTimelineMovieInMonitor() override { note("timeline movie"); }
    void updateMainMovie() override { note("main movie"); }
    void scrubberMoveInDirection(char16_t arrow, int32_t frames) override
    {
        // An arrow other than the left one is written as right.
        note(std::string(arrow == LMLeftArrowFunctionKey ? "left " : "right ") + std::to_string(frames));
    }
    void scrubberResetSelection() override { note("reset scrubber"); }
    bool isVolumeWindowOpen() override { return volumeWindowOpen; }
    void closeVolumeWindow() override
    {
        // Clearing the flag here is what lets a second click on the background take the other
        // path.
        volumeWindowOpen = false;
        note("close volume");
    }
    void clipViewerSelectAll(LMObject*) override { note("viewer select all"); }
    void redisplayClipViewer() override {}
    void redisplayShelf() override {}
    void shelfSplitClip(LMObject*) override { note("shelf split"); }
    void deselectTimelineMarkers() override {}
    void recalculateZoomSliderEndPoints() override { ++zoomSliderRecalculations; }
    int32_t videoTrackCellCount() override { return cells; }
    int32_t videoTrackSelectedCellCount() override { return selectedCells; }
    bool canApplyEffectsToSelection() override { return canApplyEffects; }
    bool canUpdateTitlesOfSelectedCells() override { return true; }
    bool transitionCellSelected() override { return false; }
    bool canApplyToSelectedCells(_PluginRec*) override { return canApplyTransition; }
    bool transitionBeforeSelection() override { return before; }
    bool transitionAfterSelection() override { return after; }
    void dvdTabWasSelected(bool selected) override { note(std::string("dvd ") + (selected ? "yes" : "no")); }
    bool isInCameraMode() override { return cameraMode; }
    void setCameraMode(bool on) override
    {
        cameraMode = on;
        note(on ? "camera mode" : "edit mode");
    }
    bool cameraPreviewIsRunning() override { return previewRunning; }
    bool cameraIsCapturing() override { return capturing; }
    void stopSequenceGrabber() override { note("stop preview"); }
    void startSequenceGrabber() override { note("start preview"); }
    void toggleCapture(LMObject*) override { note("toggle capture"); }
    void cameraViewDidBecomeVisible() override { note("camera visible"); }
    void cameraViewDidBecomeHidden() override { note("camera hidden"); }
    LMView* cameraRewindButton() override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override { note("plug-in panes"); }
    void insureItemSelected(KXPluginPane pane) override { note("insure " + std::to_string(static_cast<int>(pane))); }
    void loadTitleFonts() override { note("title fonts"); }
    void pluginsOutlineClicked(KXPluginPane pane, bool preview, bool activeClick) override
    {
        // One call leaves two records: the log line, which shows its place among the other hooks,
        // and the Click, which keeps its flags.
        note("outline " + std::to_string(static_cast<int>(pane)));
        clicks.push_back({pane, preview, activeClick});
    }
    // A pane without an outline adds a null entry to the map and gives back null.
    LMOutlineView* pluginOutlineView(KXPluginPane pane) override { return lists[pane]; }
    _PluginRec* selectedEffectPlugin() override { return nullptr; }
    // A non-null pointer that serves only as a token. The overrides of this class that receive a
    // plug-in ignore it or use it as a map key, so none of them reads through it.
    _PluginRec* selectedTransitionPlugin() override { return reinterpret_cast<_PluginRec*>(this); }
    bool isSpeedPlugin(_PluginRec*) override { return speedEffect; }
    // A kind set for this very record goes before the common one. The outline tests use that to
    // give a single row its own kind, while the button rules simply change kind.
    uint8_t transitionKind(_PluginRec* plugin) override { return kinds.count(plugin) ? kinds[plugin] : kind; }
    bool selectionContainsSpeededClips() override { return speededClips; }
    void setPaneButtonEnabled(KXPaneButton button, bool on) override
    {
        enabled[button] = on;
        ++updates[button];
    }
    void beginMicListener() override { note("mic on"); }
    void endMicListener() override { note("mic off"); }
    void stillPreviewClipChanged() override { note("still preview"); }
    bool photoBrowserHasSelection() override { return false; }
    void showFirstBrowserSelectionInStillPreview() override {}
    void photoBrowserSelectFirstImage() override
    {
        // The exception is raised after the entry is made. The switch to the photos pane has to
        // survive it: the pane test still expects the hook that follows, "dvd no".
        note("first photo");
        LMException::raise(LMGenericException, "no images");
    }
    bool isHighDefinitionFormat() override { return highDefinition; }
    LMRef<LMString> currentVideoFormatName() override { return LMString::string(formatName); }
};

class Timeline final : public RKTimelineServices {
public:
    Timeline() { RKInstallTimelineServices(this); }
    ~Timeline() override { RKInstallTimelineServices(nullptr); }
    // The play head lives in the shared project itself, so a test can set it and read it back
    // without going through this class.
    int32_t KXGetPlayHead() override { return RKGetProject()->playHead; }
    void KXSetPlayHead(int32_t frame) override { RKGetProject()->playHead = frame; }
};

class Services final : public ShellGui::Services {
public:
    bool panZooming = false;
    // Counts the rebuilds that a save asks for. The autosave test uses it to tell a real save from
    // a tick that did not get that far.
    int timelineRebuilds = 0;
    void updateMainMovie() override {}
    bool panZoomRendersInProgress() override { return panZooming; }
    // What a save asks of the media layer.
    uint8_t KXGetVideoFormatId() override { return 2; }
    void rebuildTimelineMovieFromProject(_RKProject*) override { ++timelineRebuilds; }
    void writeTimelineMovieToCache() override {}
    void makeCopyOfTimelineMovieForPlatterly() override {}
    void KXSaveThumbnailCache(_RKProject*) override {}
    void deleteUnusedMachineGeneratedFiles() override {}
    // Between the warning and the low figure: a yellow gauge.
    double RKGetVolumeFreeBytes(int16_t) override { return 500e6; }
    double sequenceGrabberRecordingRunTime() override { return 0; }
    // Plug-in records of the lists are named records.
    LMRef<LMString> RKGetPluginMenuName(_PluginRec* plugin) override;
};

// A plug-in record of a list, with its name.
struct Plugin : _RKListBaseItem {
    Plugin(RKItemType type, std::string pluginName) : _RKListBaseItem{nullptr, nullptr, type, 0}, name(std::move(pluginName)) {}
    std::string name;
    // The cast goes through the base first, because the record pointer has to be the address of
    // the _RKListBaseItem part. RKGetPluginMenuName takes the same way back, to the base and then
    // down to Plugin. Only pointers made by this method may be given to it, since another one
    // would be read as a Plugin it is not.
    _PluginRec* record() { return reinterpret_cast<_PluginRec*>(static_cast<_RKListBaseItem*>(this)); }
};

LMRef<LMString> Services::RKGetPluginMenuName(_PluginRec* plugin)
{
    return LMString::string(static_cast<Plugin*>(reinterpret_cast<_RKListBaseItem*>(plugin))->name);
}

// Records the names of notifications posted.
class Posted {
public:
    explicit Posted(std::vector<std::string_view> names)
    {
        // The observer is registered under this and the callback writes through this, so the
        // object has to stay where it was made until its destructor removes it. Names are kept in
        // the order of posting, not in the order of the list given here.
        for (std::string_view name : names)
            LMNotificationCenter::defaultCenter().addObserver(
                this, [this](LMNotification* n) { seen.push_back(n->name()); }, name);
    }
    ~Posted() { LMNotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> seen;
};

// Members are destroyed from the last to the first, so the controller goes before the services,
// the timeline and the neighbours that it calls; keep it the last member. The project, the theme
// and other shared state outlive the fixture, which is why SetUp and TearDown put part of it back
// by hand.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme belongs to the process and one test switches to graphite, so each test begins
        // by setting blue.
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        // Each window's gauge starts from nothing shown.
        KXDiskSpaceController::resetFigures();
        controller.makeProjectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(window()));
        // Making and showing the window can call hooks of its own, some of them in later turns of
        // the event loop. The wait lets them pass before the log is emptied, so that a test's log
        // begins with the test's own calls.
        spin(0.1);
        neighbours.log.clear();
    }
    void TearDown() override
    {
        // The clips hang on the shared project and not on the window; left in place they would
        // still be there for the next test.
        RKDisposeClipList(&RKGetProject()->timelineClips);
        window()->orderOut(nullptr);
    }
    KXMainWindow* window() { return controller.projectWindow(); }
    LMTabView* panes() { return controller.pluginsTabView(); }
    std::string shownPane() { return panes()->selectedTabViewItem()->identifier(); }
    void selectPane(const char* identifier) { panes()->selectTabViewItemWithIdentifier(identifier); }

    Services services;
    Timeline timeline;
    Neighbours neighbours;
    ShellGui::AlertRobot robot;
    KXAppController controller;
};

TEST_F(MainWindowTest, HoldsTheTimelineToggleAndTheDiskSpaceGauge)
{
    KXTimelineToggle* toggle = controller.timelineToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->window(), window());
    // The static accessor has to lead to the toggle of this window, not to one that an earlier
    // test's window had.
    EXPECT_EQ(KXTimelineToggle::timelineToggleView(), toggle);
    EXPECT_EQ(toggle->mode(), KXTimelineToggle::kClipViewerMode);
    EXPECT_EQ(toggle->action(), &KXChangeViewAction);

    // The gauge measured when the window was made and ticks every 3 s.
    EtchedText* gauge = controller.diskSpaceGauge();
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->window(), window());
    // Both the unit and the colour checked next follow from the 500e6 free bytes that the services
    // report.
    EXPECT_NE(gauge->stringValue()->utf8().find("MB"), std::string::npos) << gauge->stringValue()->utf8();
    EXPECT_TRUE(gauge->textColor()->isEqual(LMColor::yellowColor().get()));
    ASSERT_NE(controller.diskSpaceController()->timer(), nullptr);
    EXPECT_TRUE(controller.diskSpaceController()->timer()->isValid());
    EXPECT_EQ(controller.diskSpaceController()->timer()->timeInterval(), 3.0);
}

TEST_F(MainWindowTest, TransportKeysFastPlayAndPlayControls)
{
    // Keys fall into three groups. Handled keys leave entries in the log: space starts or stops, a
    // bare arrow moves one frame and Shift makes it ten. Swallowed keys leave neither an entry nor
    // a beep, such as arrows during playback or space with play disabled. The up arrow and a
    // repeated space go on to the standard handling, which shows as one beep.
    struct Case {
        const char* what;
        char16_t key;
        uint32_t flags;
        bool repeat;
        bool playing;
        bool camera;
        bool playEnabled;
        bool standard; // handed to the window's standard handling (which beeps here)
        std::vector<std::string> expected;
    } cases[] = {
        {"space plays", u' ', 0, false, false, false, true, false, {"rate 1", "start"}},
        {"space stops", u' ', 0, false, true, false, true, false, {"stop"}},
        {"space with play disabled", u' ', 0, false, false, false, false, false, {}},
        {"a repeated space", u' ', 0, true, false, false, true, true, {}},
        {"space in camera mode", u' ', 0, false, false, true, true, false, {"toggle capture"}},
        {"right arrow while playing", LMRightArrowFunctionKey, 0, false, true, false, true, false, {}},
        {"left arrow while playing", LMLeftArrowFunctionKey, 0, false, true, false, true, false, {}},
        {"right arrow", LMRightArrowFunctionKey, 0, false, false, false, true, false, {"right 1"}},
        {"shift right arrow", LMRightArrowFunctionKey, LMShiftKeyMask, false, false, false, true, false, {"right 10"}},
        {"shift left arrow", LMLeftArrowFunctionKey, LMShiftKeyMask, false, false, false, true, false, {"left 10"}},
        {"up arrow", LMUpArrowFunctionKey, 0, false, false, false, true, true, {}},
        {"home", LMHomeFunctionKey, 0, false, true, false, true, false, {"stop"}},
        {"end", LMEndFunctionKey, 0, false, true, false, true, false, {"stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pane comes first: switching it makes entries of its own, so the log is emptied only
        // after the state is set. The play head then starts at 7, which makes the return to 0 by
        // the home key visible.
        controller.getTabView()->selectTabViewItemWithIdentifier(c.camera ? "camera" : "kestrel");
        controller.playControls()->setControlsEnabled(c.playEnabled);
        neighbours.playing = c.playing;
        neighbours.log.clear();
        RKGetProject()->playHead = 7;
        const uint64_t beeps = LMBeepCount();
        LMTestInput::key(window(), c.key, c.flags, c.repeat);
        spin(0.05);
        EXPECT_EQ(LMBeepCount() - beeps, c.standard ? 1u : 0u);
        std::vector<std::string> transport;
        // Hooks of the pane switch can still arrive during the wait, so their entries, and that of
        // the timeline movie, are left out and the rest is compared as transport calls. A new hook
        // that logs during the switch would have to be added to this filter.
        for (const std::string& entry : neighbours.log)
            if (entry != "mic off" && entry != "camera visible" && entry != "camera hidden" && entry != "timeline movie")
                transport.push_back(entry);
        EXPECT_EQ(transport, c.expected);
        if (c.key == LMHomeFunctionKey) {
            EXPECT_EQ(RKGetProject()->playHead, 0);
        }
    }
    controller.getTabView()->selectTabViewItemWithIdentifier("kestrel");

    // "[" and "]" play fast, Command leaves them alone.
    {
        // Direction and speed are one number, the rate. From 1 the ] key goes to 2; pressed at 2
        // it stops and the rate stays 2. The [ key goes to -2 whether the monitor stood still or
        // ran forward at 2. With Command both fields keep the values set before the key.
        struct Case {
            const char* what;
            char16_t key;
            uint32_t flags;
            bool playing;
            float rate;
            bool playingAfter;
            float rateAfter;
        } cases[] = {
            {"] while playing at 2 stops", u']', 0, true, 2, false, 2},
            {"] while playing at 1 goes to 2", u']', 0, true, 1, true, 2},
            {"[ while stopped plays backwards at 2", u'[', 0, false, 1, true, -2},
            {"[ after ] reverses", u'[', 0, true, 2, true, -2},
            {"command-] is not fast play", u']', LMCommandKeyMask, false, 1, false, 1},
            {"command-[ is not fast play", u'[', LMCommandKeyMask, true, 1, true, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            neighbours.playing = c.playing;
            neighbours.rate = c.rate;
            LMTestInput::key(window(), c.key, c.flags);
            spin(0.05);
            EXPECT_EQ(neighbours.playing, c.playingAfter);
            EXPECT_EQ(neighbours.rate, c.rateAfter);
        }
    }

    // The play controls: enabled when there is something to play, and the lock.
    {
        // The last row above leaves the monitor playing, and the controls are now to be judged for
        // a stopped one.
        neighbours.playing = false;
        PlayControlView* controls = PlayControlView::sharedInstance();
        ASSERT_EQ(controls, controller.playControls());
        controls->enableDisableMoviePlaybackControls();
        EXPECT_FALSE(controls->playButtonIsEnabled()) << "an empty project";
        EXPECT_FALSE(controls->homeButton()->isEnabled());
        _RKClip* clip = RKCreateClip(2, false);
        RKAppendClip(&RKGetProject()->timelineClips, clip);
        // Appending changes only the list; the controls look at it again when the change is
        // announced.
        KXNotifications::notifyListChanged(&RKGetProject()->timelineClips);
        EXPECT_TRUE(controls->playButtonIsEnabled());
        EXPECT_TRUE(controls->playFullScreenButton()->isEnabled());

        LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
        center.postNotificationName(KXMovieViewBeganPlayingNotification);
        EXPECT_EQ(controls->playButton()->state(), 1);
        // The first argument is the look, the second the lock. Locked with the off look, the play
        // button stays at 0 when the same notification arrives that set it to 1 before, while the
        // home button's pressed state is cleared all the same.
        controls->setPlayButtonLockState(false, true);
        controls->homeButton()->setState(1);
        center.postNotificationName(KXMovieViewBeganPlayingNotification);
        EXPECT_EQ(controls->playButton()->state(), 0) << "locked";
        EXPECT_EQ(controls->homeButton()->state(), 0);
        controls->setPlayButtonLockState(false, false);

        // Play shows the off look until the monitor says it began.
        controls->ksPlay(nullptr);
        // The double's monitorStart posts nothing, so the button still shows 0 although the
        // monitor already counts as playing.
        EXPECT_EQ(controls->playButton()->state(), 0);
        EXPECT_TRUE(neighbours.playing);
    }
}


// A sheet's delegate that chooses its place.
class SheetOwner final : public LMWindowDelegate, public KXSheetPlacement {
public:
    bool underScrubber = false;
    bool overShelf = false;
    bool wantsSheetUnderScrubber() override { return underScrubber; }
    bool wantsSheetOverShelf() override { return overShelf; }
};

TEST_F(MainWindowTest, SheetsBackgroundClickZoomAndEditCommands)
{
    auto sheet = LMMake<LMPanel>(LMMakeRect(0, 0, 300, 200), LMTitledWindowMask);
    const LMRect proposed = LMMakeRect(0, 600, 1016, 0);
    EXPECT_EQ(window()->windowWillPositionSheet(window(), nullptr, proposed), proposed) << "no sheet";
    EXPECT_EQ(window()->windowWillPositionSheet(window(), sheet.get(), proposed), proposed) << "no delegate";
    SheetOwner owner;
    sheet->setDelegate(&owner);
    EXPECT_EQ(window()->windowWillPositionSheet(window(), sheet.get(), proposed), proposed) << "neither placement";

    // The rectangle keeps the proposed size, and only its origin moves. For a rectangle as wide as
    // the window, origin.x is the centre of the view the sheet belongs to less half of the
    // window's width.
    const float halfWidth = window()->frame().size.width / 2;
    owner.underScrubber = true;
    LMView* bar = controller.scrubberBar();
    const LMRect barFrame = bar->convertRectToView(bar->bounds(), nullptr);
    const LMRect under = window()->windowWillPositionSheet(window(), sheet.get(), proposed);
    EXPECT_FLOAT_EQ(under.origin.x, barFrame.origin.x + barFrame.size.width / 2 - halfWidth);
    EXPECT_FLOAT_EQ(under.origin.y, barFrame.origin.y);
    EXPECT_EQ(under.size, proposed.size);

    owner.underScrubber = false;
    owner.overShelf = true;
    LMView* paneView = controller.pluginsTabView();
    const LMRect paneFrame = paneView->convertRectToView(paneView->bounds(), nullptr);
    const LMRect over = window()->windowWillPositionSheet(window(), sheet.get(), proposed);
    // Over the panes the sheet starts at their upper edge, and its centre is shifted another 6
    // points to the right.
    EXPECT_FLOAT_EQ(over.origin.x, paneFrame.origin.x + paneFrame.size.width / 2 - halfWidth + 6);
    EXPECT_FLOAT_EQ(over.origin.y, paneFrame.origin.y + paneFrame.size.height);
    EXPECT_EQ(over.size, proposed.size);
    // A sheet wider than the panes keeps its right end inside the window.
    auto wide = LMMake<LMPanel>(LMMakeRect(0, 0, 700, 200), LMTitledWindowMask);
    wide->setDelegate(&owner);
    const LMRect inside = window()->windowWillPositionSheet(window(), wide.get(), proposed);
    // Centred over the panes, a sheet of 700 points would reach past the window, so its centre
    // moves left until the right end, 350 points from the centre, meets the edge. In a window 1016
    // wide the centre would be at 1016 - 350 = 666.
    const float wideCentre = inside.origin.x + inside.size.width / 2;
    EXPECT_FLOAT_EQ(wideCentre + 350, window()->frame().size.width) << "the sheet's right end on the window's edge";

    // A click on the background closes the volume pop-up or deselects everything.
    {
        Posted posted({KXNotifications::KXAboutToProcessMetalClick});
        LMView* background = window()->contentView();
        neighbours.volumeWindowOpen = true;
        // The same click is done twice and takes each path once, because closeVolumeWindow in the
        // double clears the flag: with the pop-up open the click closes it and does no more, with
        // none open it posts the notification.
        LMTestInput::click(background, LMMakePoint(5, 5));
        spin(0.05);
        EXPECT_TRUE(neighbours.logged("close volume"));
        EXPECT_TRUE(posted.seen.empty()) << "closing the pop-up posts nothing";
        neighbours.log.clear();
        LMTestInput::click(background, LMMakePoint(5, 5));
        spin(0.05);
        EXPECT_FALSE(neighbours.logged("close volume"));
        EXPECT_EQ(posted.seen, std::vector<std::string>{std::string(KXNotifications::KXAboutToProcessMetalClick)});
    }

    // Zooming is refused while capturing and pauses the preview.
    {
        neighbours.capturing = true;
        EXPECT_FALSE(window()->windowShouldZoom(window(), window()->frame()));
        neighbours.capturing = false;
        EXPECT_TRUE(window()->windowShouldZoom(window(), window()->frame()));
        neighbours.previewRunning = true;
        neighbours.log.clear();
        window()->zoom(nullptr);
        // Order and number both count: one stop and then one start for the whole zoom, and nothing
        // else in the log.
        EXPECT_EQ(neighbours.log, (std::vector<std::string>{"stop preview", "start preview"}));
        window()->zoom(nullptr);
    }

    // The edit commands reach the window through the responder chain.
    {
        _RKProject* project = RKGetProject();
        // The project counts as open for this block only. The flag is shared by the process and
        // goes back to 0 at the end.
        RKSetProjectOpen(1);
        for (int i = 0; i < 2; ++i)
            RKAppendClip(&project->timelineClips, RKCreateClip(2, false));
        LMApplication& app = LMApplication::sharedApplication();
        neighbours.log.clear();
        EXPECT_TRUE(app.sendAction(&LMSelectAllAction, nullptr, nullptr));
        EXPECT_EQ(RKCountSelectedListItems(project->timelineClips), 2u);
        EXPECT_TRUE(neighbours.logged("viewer select all"));
        EXPECT_TRUE(app.sendAction(&KXSelectNoneAction, nullptr, nullptr));
        EXPECT_EQ(RKCountSelectedListItems(project->timelineClips), 0u);
        EXPECT_TRUE(neighbours.logged("reset scrubber"));

        // Split goes to the shelf view when the selection is on the shelf.
        _RKClip* shelved = RKCreateClip(2, false);
        // Select none has just emptied the timeline's selection, so the shelved clip is the only
        // one selected. The shelf list is disposed of again right after the check, since TearDown
        // clears only the timeline's clips.
        RKAppendClip(&project->shelfClips, shelved);
        RKSelectListItem(shelved);
        neighbours.log.clear();
        EXPECT_TRUE(app.sendAction(&KXSplitClipAction, nullptr, nullptr));
        EXPECT_TRUE(neighbours.logged("shelf split"));
        RKDisposeClipList(&project->shelfClips);
        // With nothing under the play head nothing is split or announced.
        neighbours.log.clear();
        // The two timeline clips are still there, and a play head at 1000 lies past them, so the
        // count has to stay at 2.
        project->playHead = 1000;
        EXPECT_TRUE(app.sendAction(&KXSplitClipAction, nullptr, nullptr));
        EXPECT_FALSE(neighbours.logged("shelf split"));
        EXPECT_EQ(RKCountListItems(project->timelineClips), 2u);
        RKSetProjectOpen(0);
    }
}

TEST_F(MainWindowTest, PaneSwitchHooksObserversAndButtonRules)
{
    {
        Posted posted({KXNotifications::KXStopRecordingNotification, KXStopSongbankPlaybackNotification,
                       KXNotifications::KXSelectedMainTabViewItemDidChangeNotification});
        // A row is the full, ordered record of one switch. The recording stop is posted for the
        // dvd pane alone, the songbank stop comes with each switch here but the one to audio, and
        // the change notification is last. Among the hooks, the microphone goes on for audio and
        // off for the others, and the plug-in panes are prepared first for audio and effects.
        struct Step {
            const char* pane;
            std::vector<std::string> notifications;
            std::vector<std::string> hooks;
        } steps[] = {
            {"photos",
             {"KXStopSongbankPlaybackNotification", "KXSelectedMainTabViewItemDidChangeNotification"},
             {"mic off", "first photo", "dvd no"}},
            {"clips",
             {"KXStopSongbankPlaybackNotification", "KXSelectedMainTabViewItemDidChangeNotification"},
             {"mic off", "dvd no"}},
            {"audio", {"KXSelectedMainTabViewItemDidChangeNotification"}, {"plug-in panes", "mic on", "dvd no"}},
            {"dvd",
             {"KXStopRecordingNotification", "KXStopSongbankPlaybackNotification",
              "KXSelectedMainTabViewItemDidChangeNotification"},
             {"mic off", "dvd yes"}},
            {"effects",
             {"KXStopSongbankPlaybackNotification", "KXSelectedMainTabViewItemDidChangeNotification"},
             {"plug-in panes", "mic off", "dvd no", "insure 2", "outline 2"}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.pane);
            // Both records are emptied right before the switch and read right after it without a
            // wait, so everything in the row has to happen inside the call.
            posted.seen.clear();
            neighbours.log.clear();
            selectPane(step.pane);
            EXPECT_EQ(shownPane(), step.pane);
            EXPECT_EQ(posted.seen, step.notifications);
            EXPECT_EQ(neighbours.log, step.hooks);
        }
    }

    // The plug-in panes observe the selection once, also after hops.
    {
        neighbours.cells = 2;
        // These hops leave and enter plug-in panes several times. If leaving a pane did not end
        // its observation, the post below would update a button twice or reach the effects button,
        // whose pane no longer shows.
        selectPane("effects");
        selectPane("titles");
        selectPane("effects");
        selectPane("transitions");
        neighbours.updates.clear();
        KXPostVideoClipCellSelectionChanged();
        EXPECT_EQ(neighbours.updates[KXPaneButton::TransitionApply], 1) << "one registration, for the transitions";
        // Asking with [] puts a zero entry for the effects button into the map. The clear() before
        // the empty() check further down is therefore needed even if nothing was updated in
        // between.
        EXPECT_EQ(neighbours.updates[KXPaneButton::EffectsApply], 0);
        neighbours.updates.clear();
        // The list notification carries the changed list as its object; this key is the object for
        // the clip list.
        LMRef<LMObject> clipList(KXNotifications::RKClipListKey());
        LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification, clipList);
        EXPECT_EQ(neighbours.updates[KXPaneButton::TransitionApply], 1) << "the clip list too";
        selectPane("clips");
        neighbours.updates.clear();
        KXPostVideoClipCellSelectionChanged();
        EXPECT_TRUE(neighbours.updates.empty()) << "no updates while another pane shows";
    }

    // The plug-in panes' button rules.
    {
        // The kind sets the rule. 103 needs two selected cells; 102 is refused when there is a
        // transition before the selection, 104 when there is one after it. The other side does not
        // count: 102 with after set is still allowed. An empty selection or a refusal by
        // canApplyToSelectedCells disables the button too.
        struct Case {
            const char* what;
            uint8_t kind;
            int32_t selected;
            bool canApply;
            bool before, after;
            bool apply;
        } transitions[] = {
            {"between clips, one cell", 103, 1, true, false, false, false},
            {"between clips, two cells", 103, 2, true, false, false, true},
            {"between clips, two cells, refused", 103, 2, false, false, false, false},
            {"at the start with one before", 102, 1, true, true, false, false},
            {"at the start", 102, 1, true, false, true, true},
            {"at the end with one after", 104, 1, true, false, true, false},
            {"nothing selected", 104, 0, true, false, false, false},
        };
        KXMainAppDelegate* delegate = controller.mainAppDelegate();
        for (const Case& c : transitions) {
            SCOPED_TRACE(c.what);
            neighbours.kind = c.kind;
            neighbours.selectedCells = c.selected;
            neighbours.canApplyTransition = c.canApply;
            neighbours.before = c.before;
            neighbours.after = c.after;
            delegate->updateTransitionsTabButtons();
            EXPECT_EQ(neighbours.enabled[KXPaneButton::TransitionApply], c.apply);
        }
        // Only the pair disables the button: a speed effect and a selection that already holds
        // speeded clips. Taking away the second is enough to enable it again.
        neighbours.speedEffect = true;
        neighbours.speededClips = true;
        neighbours.canApplyEffects = true;
        delegate->updateEffectsTabButtons();
        EXPECT_FALSE(neighbours.enabled[KXPaneButton::EffectsApply]) << "speed over speeded clips";
        neighbours.speededClips = false;
        delegate->updateEffectsTabButtons();
        EXPECT_TRUE(neighbours.enabled[KXPaneButton::EffectsApply]);
        EXPECT_TRUE(neighbours.enabled[KXPaneButton::StillPreviewApply]);
    }
}

TEST_F(MainWindowTest, PaneButtonsSwitchOnTheNextTurnAndFollowTheTint)
{
    TabviewControlView* row = controller.paneButtons();
    RolloverButton* titles = row->buttonForIdentifier("titles");
    Posted posted({KXNotifications::KXSelectedMainTabViewItemDidChangeNotification});
    LMTestInput::click(titles, LMMakePoint(23, 20));
    // Generous waits: a loaded machine may take its time to deliver the click.
    EXPECT_TRUE(waitFor([&] { return row->elementForButton(titles)->state() == "Selected"; }, 10.0));
    EXPECT_TRUE(waitFor([&] { return shownPane() == "titles"; }, 10.0));
    // This wait is for something that should not happen: a second switch, set off by the row's own
    // notification, gets the time to show up in the counts that follow.
    spin(0.1);
    // The switch's own announcement does not come back to the row: the
    // titles list was clicked once, by the button.
    EXPECT_EQ(std::count(neighbours.log.begin(), neighbours.log.end(), "outline 0"), 1);
    EXPECT_EQ(posted.seen.size(), 1u);
    // Exactly one button may look selected, so the others are checked as well.
    for (RolloverButton* button : row->buttons())
        EXPECT_EQ(row->elementForButton(button)->state(), button == titles ? "Selected" : "Normal");

    // Two clicks on one button in one turn switch once; two buttons switch
    // in the order of the clicks.
    posted.seen.clear();
    // Each call only asks for a switch in a later turn of the event loop, and a repeated request
    // for the pane already waiting adds nothing. That is why the pane is still titles after two
    // calls, and why the notification is counted once.
    row->selectAudioTab();
    row->selectAudioTab();
    EXPECT_EQ(shownPane(), "titles") << "nothing switches before the next turn";
    EXPECT_TRUE(waitFor([&] { return shownPane() == "audio"; }, 10.0));
    spin(0.1);
    EXPECT_EQ(posted.seen.size(), 1u);
    posted.seen.clear();
    neighbours.log.clear();
    row->selectEffectsTab();
    row->selectDVDTab();
    // Waiting for the count and not for the pane makes sure that both switches have passed. The
    // check for exactly 2 after a further wait would also catch a third.
    EXPECT_TRUE(waitFor([&] { return posted.seen.size() >= 2; }, 10.0));
    spin(0.1);
    EXPECT_EQ(posted.seen.size(), 2u);
    EXPECT_EQ(shownPane(), "dvd");
    // "insure 2" comes from showing the effects pane and "dvd yes" from showing the dvd pane. If
    // the first were missing, find would give end(), which lies before no entry, so the check
    // fails then as it does for the wrong order.
    const auto effectsShown = std::find(neighbours.log.begin(), neighbours.log.end(), "insure 2");
    const auto dvdShown = std::find(neighbours.log.begin(), neighbours.log.end(), "dvd yes");
    EXPECT_TRUE(effectsShown < dvdShown && dvdShown != neighbours.log.end()) << "in the order of the clicks";

    // A switch made without the buttons moves the selected look.
    selectPane("photos");
    EXPECT_EQ(row->elementForButton(row->buttonForIdentifier("photos"))->state(), "Selected");
    EXPECT_EQ(row->elementForButton(row->buttonForIdentifier("dvd"))->state(), "Normal");
    spin(0.1);
    EXPECT_EQ(shownPane(), "photos");

    // After a change of the tint the buttons take the new artwork a second later.
    {
        selectPane("effects");
        spin(0.1);
        RolloverButton* effects = row->buttonForIdentifier("effects");
        // The reference keeps the blue image alive. Without it the image could be freed and a new
        // one made at the same address, and comparing the pointers below would prove nothing.
        LMRef<LMImage> blue(effects->image());
        const auto changed = std::chrono::steady_clock::now();
        LMSetThemeIdentifier(LMAppearanceGraphiteThemeIdentifier);
        spin(0.5);
        // Checked only when the machine kept the half second short of one.
        if (std::chrono::steady_clock::now() - changed < std::chrono::milliseconds(900)) {
            EXPECT_EQ(effects->image(), blue.get()) << "not yet";
        }
        EXPECT_TRUE(waitFor([&] { return effects->image() != blue.get(); }, 10.0));
        EXPECT_EQ(row->lastTheme()->utf8(), LMAppearanceGraphiteThemeIdentifier);
        EXPECT_EQ(row->elementForButton(effects)->state(), "Selected") << "the current pane keeps its look";
        LMTestInput::saveScreenshot(window(), "main-window-graphite");
    }
}

TEST_F(MainWindowTest, ProjectNamesAndPackages)
{
    KXMainAppDelegate* delegate = controller.mainAppDelegate();
    auto repeated = [](const std::string& text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };
    // U+1F600: one character, two UTF-16 units.
    const std::string face = "\xF0\x9F\x98\x80";
    // The limit is 240 UTF-16 units of the last path component, not bytes or characters. The 240
    // two-byte letters are 480 bytes but 240 units and pass; 120 faces are 240 units and pass; 239
    // letters and one face are 241 units and fail. In the name with a slash only the four letters
    // of Trip count. A name of nothing but blanks, the no-break space included, is invalid.
    struct Case {
        const char* what;
        std::string name;
        bool accepted;
        const char* message;
    } cases[] = {
        {"240 characters", std::string(240, 'a'), true, nullptr},
        {"241 characters", std::string(241, 'a'), false, "projectNameTooLong-msg"},
        {"240 two-byte characters", repeated("\xC3\xA4", 240), true, nullptr},
        {"120 characters of two units each", repeated(face, 120), true, nullptr},
        {"239 letters and one character of two units", std::string(239, 'a') + face, false, "projectNameTooLong-msg"},
        {"only the last path component counts", std::string(300, 'a') + "/Trip", true, nullptr},
        {"three spaces", "   ", false, "projectNameInvalid-msg"},
        {"empty", "", false, "projectNameInvalid-msg"},
        {"tab and no-break space", "\t\xC2\xA0", false, "projectNameInvalid-msg"},
        {"a letter after a space", " a", true, nullptr},
        {"a letter before a space", "a ", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The robot is emptied for each row so that the alert count belongs to that row: one alert
        // with a refusal, which is a null answer, and none with an accepted name.
        robot.clear();
        LMRef<LMString> name = LMString::string(c.name);
        LMRef<LMString> answer = delegate->userEnteredFilename(nullptr, name.get(), true);
        EXPECT_EQ(answer != nullptr, c.accepted);
        if (answer) {
            EXPECT_EQ(answer->utf8(), c.name) << "kept as entered";
        }
        ASSERT_EQ(robot.answered().size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_NE(robot.lastTexts().find(ShellGui::text(c.message)), std::string::npos);
        }
    }
    robot.clear();
    LMRef<LMString> blank = LMString::string("   ");
    EXPECT_EQ(delegate->userEnteredFilename(nullptr, blank.get(), false), blank) << "unconfirmed names pass";

    // The browsing filter keeps the panel out of project packages.
    {
        namespace fs = std::filesystem;
        KXMainAppDelegate* delegate = controller.mainAppDelegate();
        // The package's name reaches the alert as text, whatever it holds.
        for (const char* title : {"Holiday", "50% %@ %n %s \"Trip\""}) {
            SCOPED_TRACE(title);
            torvel::testsupport::TempFolder folder("torvel-panel");
            // The second title holds %@, %n, %s and quotes. If the alert took the name as a
            // format, these would be replaced or would ask for arguments that are not there, and
            // the later search for the whole name in the alert's text would fail.
            const std::string packageName = std::string(title) + ".TorvelProject";
            const fs::path package = fs::path(folder.path()) / packageName;
            fs::create_directories(package / "Media");
            // A package holds a "Media" folder and a project file named after it.
            const fs::path projectFile = package / packageName;
            std::ofstream(projectFile) << "x";
            // The project file also gets its type and creator codes, TeXT and Qlmk, before the
            // panel is first asked about the package.
            ASSERT_TRUE(FilePath::setAttributesForPath(LMString::string(projectFile.string()).get(), FourCC("TeXT"),
                                                       FourCC("Qlmk"), false));
            fs::create_directories(fs::path(folder.path()) / "Plain");
            auto panel = LMSavePanel::savePanel();

            robot.clear();
            // A plain folder and a path that does not exist are both let through; what belongs to
            // a package is held back.
            EXPECT_TRUE(delegate->shouldShowFilename(panel.get(), (fs::path(folder.path()) / "Plain").string()));
            EXPECT_TRUE(delegate->shouldShowFilename(panel.get(), (fs::path(folder.path()) / "missing").string()));
            EXPECT_FALSE(delegate->shouldShowFilename(panel.get(), package.string())) << "the package is hidden";
            EXPECT_FALSE(delegate->shouldShowFilename(panel.get(), package.string())) << "also when asked again";
            EXPECT_TRUE(robot.answered().empty());
            // Asked about the package itself, the delegate just hides it. A question about its
            // Media folder means that the panel already stands inside, so this one raises the
            // alert, once for the two questions.
            EXPECT_FALSE(delegate->shouldShowFilename(panel.get(), (package / "Media").string()));
            EXPECT_FALSE(delegate->shouldShowFilename(panel.get(), (package / "Media").string()));
            ASSERT_EQ(robot.answered().size(), 1u) << "the Media folder is announced once";
            EXPECT_NE(robot.lastTexts().find(packageName), std::string::npos) << robot.lastTexts();

            robot.clear();
            // The panel now stands two levels down, in the package's Media folder. Confirming a
            // name there is refused with an alert, and the panel is sent up to the folder that
            // holds the package, not just one level to the package itself.
            panel->setDirectory((package / "Media").string());
            LMRef<LMString> name = LMString::string("Trip");
            EXPECT_EQ(delegate->userEnteredFilename(panel.get(), name.get(), true), nullptr);
            ASSERT_EQ(robot.answered().size(), 1u);
            EXPECT_EQ(fs::path(panel->directory()), fs::path(folder.path())) << "moved out of the package";
        }
    }
}

TEST_F(MainWindowTest, TheHighDefinitionBadge)
{
    auto* background = dynamic_cast<KXMainWindowView*>(window()->contentView());
    ASSERT_NE(background, nullptr);
    neighbours.highDefinition = false;
    // A width of 0 is how the view says that it shows no badge.
    EXPECT_EQ(background->highDefinitionBadgeRect().size.width, 0.0f);
    neighbours.highDefinition = true;
    const LMRect badge = background->highDefinitionBadgeRect();
    ASSERT_GT(badge.size.width, 0.0f);
    LMView* edit = controller.editModeButton();
    const LMRect left = background->convertRectFromView(edit->bounds(), edit);
    LMView* home = controller.playControls()->homeButton();
    const LMRect right = background->convertRectFromView(home->bounds(), home);
    // The badge is centred in the gap: its middle lies halfway between the right edge of the
    // edit-mode button and the left edge of the home button, both converted to the background's
    // coordinates.
    EXPECT_FLOAT_EQ(badge.origin.x + badge.size.width / 2, (left.origin.x + left.size.width + right.origin.x) / 2);
    background->setNeedsDisplay(true);
    spin(0.1);
    const std::string shot = LMTestInput::saveScreenshot(window(), "main-window-hd");
    // A picture that is almost blank would mean that the window did not draw, so more than a
    // twentieth of it has to be filled.
    EXPECT_GT(LMTestInput::nonBlankShare(shot), 0.05);
    // The smallest window the user can make, one as large as the screen, and
    // sizes below the minimum asked for by a program: the panel behind the
    // monitor stays beside the panes and the badge between its neighbours.
    struct Size {
        LMSize size;
        bool usable;
    } sizes[] = {{LMMakeSize(740, 520), true}, {LMMakeSize(1280, 760), true}, {LMMakeSize(100, 60), false},
                 {LMMakeSize(1, 1), false}};
    for (const Size& each : sizes) {
        SCOPED_TRACE(testing::Message() << each.size.width << " x " << each.size.height);
        window()->setContentSize(each.size);
        // Drawing at once runs the drawing code for the two tiny sizes as well. Nothing more than
        // getting through it is asked of them, since they leave no room in which the geometry
        // below could hold.
        background->display();
        const LMRect panel = background->panelBehindMovieView();
        const LMRect paneFrame = background->convertRectFromView(panes()->bounds(), panes());
        if (!each.usable)
            continue;
        EXPECT_GT(panel.size.width, 0.0f);
        EXPECT_LE(panel.origin.x + panel.size.width, paneFrame.origin.x);
        const LMRect shown = background->highDefinitionBadgeRect();
        const LMRect editNow = background->convertRectFromView(edit->bounds(), edit);
        const LMRect homeNow = background->convertRectFromView(home->bounds(), home);
        // At a small size the badge may be absent, and then its rectangle has no place to compare.
        if (shown.size.width > 0) {
            EXPECT_GE(shown.origin.x, editNow.origin.x + editNow.size.width);
            EXPECT_LE(shown.origin.x + shown.size.width, homeNow.origin.x);
        }
        if (each.size.width == 740)
            LMTestInput::saveScreenshot(window(), "main-window-smallest");
    }
    window()->setContentSize(LMMakeSize(1016, 702));
    background->display();

    // Too little room between the edit-mode button and the transport row.
    edit->setFrameSize(LMMakeSize(right.origin.x - left.origin.x - 40, left.size.height));
    EXPECT_EQ(background->highDefinitionBadgeRect().size.width, 0.0f);
}


// The project window's title follows the project's name and format, and
// the represented package is set with it; a capture or no named project
// leaves everything alone.
TEST_F(MainWindowTest, TheTitleNamesTheProjectAndItsFormat)
{
    torvel::testsupport::TempFolder folder("torvel-title");
    const std::string package = folder / "Holiday.TorvelProject";
    ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get()));
    const std::string untitled = window()->title()->utf8();
    const std::string expected = "Holiday \u2014 DV Widescreen (PAL)";
    // Capture state, open flag, project name and package path are shared by the process. The
    // destructor puts them back even when an ASSERT leaves the test early, and it runs before the
    // folder is deleted, because folder was made first. Zeroing the first byte of the name empties
    // it.
    struct Restore {
        ~Restore()
        {
            RKSetCaptureState(0);
            RKSetProjectOpen(0);
            RKGetProject()->projectFile.name[0] = 0;
            KXProject::projectFolderPath(nullptr);
        }
    } restore;

    EXPECT_FALSE(controller.getViewTestMode());
    controller.setViewTestMode(true);
    EXPECT_TRUE(controller.getViewTestMode());
    controller.setViewTestMode(false);

    // The update is tried first in the two states in which it must do nothing, with no project
    // open and during a capture. The slider count of 0 shows that the whole update is skipped, not
    // only the title.
    controller.updateProjectInfo();
    EXPECT_EQ(window()->title()->utf8(), untitled) << "no project open";
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 0);

    RKSetProjectOpen(1);
    RKSetCaptureState(1);
    controller.updateProjectInfo();
    controller.updateProjectInfoGuts(false);
    EXPECT_EQ(window()->title()->utf8(), untitled) << "during a capture";
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 0);
    RKSetCaptureState(0);

    controller.updateProjectInfo();
    EXPECT_EQ(window()->title()->utf8(), expected);
    EXPECT_EQ(window()->representedFilename()->utf8(), package);
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 1);

    // The same title again is not set again; only the slider follows.
    window()->setRepresentedFilename(LMString::string("/elsewhere").get());
    controller.updateProjectInfo();
    EXPECT_EQ(window()->representedFilename()->utf8(), "/elsewhere");
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 2);

    // Without the title only the slider; through the core's bridge, both.
    neighbours.formatName = "HDV 1080i";
    // The new format would change the title, but with false the title is not touched and only the
    // slider count goes from 2 to 3. KXUpdateProjectInfo then does both and takes the count to 4.
    controller.updateProjectInfoGuts(false);
    EXPECT_EQ(window()->title()->utf8(), expected);
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 3);
    KXUpdateProjectInfo();
    EXPECT_EQ(window()->title()->utf8(), "Holiday \u2014 HDV 1080i");
    EXPECT_EQ(window()->representedFilename()->utf8(), package);
    EXPECT_EQ(neighbours.zoomSliderRecalculations, 4);
}

// Whatever a project is called, the title shows the name as it stands and a
// second update leaves the title and the represented package alone.
TEST_F(MainWindowTest, TheTitleShowsAnyProjectNameAsItStands)
{
    torvel::testsupport::TempFolder folder("torvel-title-names");
    // One cleanup serves all three rounds: each round makes a new project in place of the last
    // one, and the flag, the name and the path are reset once at the end.
    struct Restore {
        ~Restore()
        {
            RKSetProjectOpen(0);
            RKGetProject()->projectFile.name[0] = 0;
            KXProject::projectFolderPath(nullptr);
        }
    } restore;
    // Brackets with a star, percent signs and %@ are things that a title setter or a format could
    // take for placeholders; the title has to show them as plain characters.
    for (const char* name : {"Sale [*]", "[*][*]", "50% off %@ [*"}) {
        SCOPED_TRACE(name);
        const std::string package = folder / (std::string(name) + ".TorvelProject");
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get()));
        RKSetProjectOpen(1);
        // The window is marked as edited during both updates, so a mark for unsaved changes must
        // neither show up in the title that is compared nor make the second update see a
        // difference.
        window()->setDocumentEdited(true);
        controller.updateProjectInfo();
        const std::string expected = std::string(name) + " \u2014 DV Widescreen (PAL)";
        EXPECT_EQ(window()->title()->utf8(), expected);
        EXPECT_EQ(window()->representedFilename()->utf8(), package);
        window()->setRepresentedFilename(LMString::string("/elsewhere").get());
        controller.updateProjectInfo();
        EXPECT_EQ(window()->representedFilename()->utf8(), "/elsewhere") << "the title was set again";
        window()->setDocumentEdited(false);
    }
}

// The idle timer lets the full-screen player go only once it has finished,
// and only when the controller's own idle timer fires.
TEST_F(MainWindowTest, TheIdleTimerReleasesAFinishedFullScreenPlayer)
{
    controller.createIdleTimer();
    LMRef<LMTimer> idle(controller.idleTimer());
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->isValid());
    EXPECT_EQ(idle->timeInterval(), 1.0);

    // The controller takes any object as its player, so a string is enough; only its identity is
    // compared.
    LMRef<LMString> player = LMString::string("full-screen player");
    controller.setFullScreenMovieController(player.get());
    // Two conditions guard the release, and each is missing once: here the timer is the right one
    // but the finished flag is not set, further down the flag is set but the timer is another one.
    controller.processIdleTimer(idle.get());
    EXPECT_EQ(controller.fullScreenMovieController(), player.get()) << "still playing";

    // The flag stays set after the call with the other timer, so the scheduled timer finds it on
    // its next tick. With an interval of one second, a wait of 3 seconds leaves room for a slow
    // machine.
    controller.setFullScreenNeedsCleanup(true);
    LMRef<LMTimer> stranger = LMTimer::timerWithTimeInterval(1.0, [](LMTimer*) {}, false);
    controller.processIdleTimer(stranger.get());
    EXPECT_EQ(controller.fullScreenMovieController(), player.get()) << "not the idle timer";

    // The scheduled timer itself does the release within a second or so.
    EXPECT_TRUE(LMTestInput::waitFor([&] { return controller.fullScreenMovieController() == nullptr; }, 3.0));
    // The release also uses up the flag. A second player set without it survives a tick; if the
    // flag stayed up, the next tick would drop each new player at once.
    controller.setFullScreenMovieController(player.get());
    controller.processIdleTimer(idle.get());
    EXPECT_EQ(controller.fullScreenMovieController(), player.get()) << "the finished flag was cleared";
    controller.setFullScreenMovieController(nullptr);
}

// A change of the project's format reaches the monitor views and lets the
// effect renderer's scratch data go; a project made or opened gives the
// window its full-resolution frame when the preference asks for it, and
// leaves the frame alone otherwise.
TEST_F(MainWindowTest, TheMonitorFollowsTheFormatAndTheWindowTakesItsFullResolutionFrame)
{
    class Controller final : public KXAppController {
    public:
        int refits = 0;
        void monitorViewsFollowVideoStandard() override { ++refits; }
    };
    {
        // The scope ends this second controller before the last post. If it left its observer
        // behind, that post would call into a destroyed object.
        Controller other;
        other.makeProjectWindow();
        other.observeVideoStandard();
        // The count belongs to the fixture's services and may already have moved, so the test
        // compares with the value before the post. One more, not two, is expected for one change.
        const int disposed = services.disposedRenderGlobals;
        KXPostVideoStandardDidChange();
        EXPECT_EQ(other.refits, 1);
        EXPECT_EQ(services.disposedRenderGlobals, disposed + 1);
        other.projectWindow()->orderOut(nullptr);
    }
    KXPostVideoStandardDidChange(); // no observer is left behind

    // Gives the menu a video size of 640 by 480, from which the full-resolution frame is worked
    // out. It is declared before restore, so it is uninstalled before it is destroyed.
    struct Menu final : KXMenuServices {
        LMSize fullResolutionVideoSize() override { return {640, 480}; }
    } menu;
    KXInstallMenuServices(&menu);
    struct Restore {
        ~Restore()
        {
            KXInstallMenuServices(nullptr);
            KXPreferences::setResizeWindowToMatchProjectFormat(true);
        }
    } restore;
    LMRect wanted;
    ASSERT_TRUE(KXMenu().fullResolutionFrame(&wanted));
    // Away from that frame first, so that the resize shows.
    window()->setFrame(LMMakeRect(wanted.origin.x, wanted.origin.y + 40, wanted.size.width - 60, wanted.size.height - 40),
                       true);
    spin(0.1);
    const LMRect before = window()->frame();
    // Without this the rest would prove nothing, because a window already at the full-resolution
    // frame would not show whether it was resized. The frame set above is 60 points narrower and
    // 40 less high than the wanted one.
    ASSERT_FALSE(KXMenu().inFullVideoResolution());

    KXPreferences::setResizeWindowToMatchProjectFormat(false);
    controller.resizeWindowToProjectFormatIfWanted();
    spin(0.1);
    EXPECT_EQ(window()->frame().size.width, before.size.width);
    EXPECT_EQ(window()->frame().size.height, before.size.height);

    KXPreferences::setResizeWindowToMatchProjectFormat(true);
    controller.resizeWindowToProjectFormatIfWanted();
    spin(0.1);
    // The wanted frame is asked for again, as it may depend on where the window now stands. The
    // sizes are compared with a tolerance of one point.
    ASSERT_TRUE(KXMenu().fullResolutionFrame(&wanted));
    EXPECT_NEAR(window()->frame().size.width, wanted.size.width, 1);
    EXPECT_NEAR(window()->frame().size.height, wanted.size.height, 1);
}

// Back in edit mode the monitor draws at once, before the window's next
// drawing pass, so that the camera's last picture does not linger.
TEST_F(MainWindowTest, BackInEditModeTheMonitorDrawsAtOnce)
{
    class Monitor final : public LMView {
    public:
        using LMView::LMView;
        // Counts the drawing passes of the view that the window uses as its monitor.
        int draws = 0;
        void drawRect(LMRect) override { ++draws; }
    };
    class Controller final : public KXAppController {
    public:
        LMRef<Monitor> monitor;
        LMRef<LMView> makeMovieView(LMRect frame) override
        {
            // The controller asks this method for its monitor view, so the override puts the
            // counting view into the real window and keeps a reference to it for the test.
            monitor = LMMake<Monitor>(frame);
            return LMRef<LMView>(monitor.get());
        }
    };
    Controller other;
    other.makeProjectWindow();
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(other.projectWindow()));
    // The first drawing passes have to be over before the count is read, or one of them could be
    // taken for the drawing that the switch causes.
    spin(0.2);
    ASSERT_TRUE(other.monitor);
    const int before = other.monitor->draws;
    other.setNeedToSwitchToEditMode(true);
    // Nothing turns the event loop between this call and the comparison, so a higher count has to
    // come from drawing done inside the call. The request to switch is used up by it.
    other.captureStateChangedGuts(true);
    EXPECT_FALSE(other.needToSwitchToEditMode());
    EXPECT_GT(other.monitor->draws, before);
    other.projectWindow()->orderOut(nullptr);
    // The fixture's window has the keyboard again, as the next tests expect.
    EXPECT_TRUE(LMTestInput::showAndWaitForKey(window()));
}

// A quit the user cancels at the save question leaves the program running:
// its idle timer runs again and the autosave timer is left as it was.
TEST_F(MainWindowTest, ACancelledQuitLeavesTheTimersRunning)
{
    torvel::testsupport::TempFolder folder("torvel-cancelled-quit");
    struct Restore {
        // The undo step, the open flag, the name, the path and the preference all outlive the
        // test. Clearing the undo stack also keeps the unsaved change from reaching the next one.
        ~Restore()
        {
            RKClearUndoStack();
            RKSetProjectOpen(0);
            RKGetProject()->projectFile.name[0] = 0;
            KXProject::projectFolderPath(nullptr);
            KXPreferences::setEnableAutoSave(false);
        }
    } restore;
    const std::string package = folder.path() + "/Edited.TorvelProject";
    ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get()));
    RKSetProjectOpen(1);
    // The recorded step makes the project count as changed. Without a change there would be
    // nothing to save and the quit would not stop at the question.
    RKRecordUndoStepOnOpen(8);
    KXPreferences::setEnableAutoSave(true);
    controller.updateAutosaveTimer();
    // Holding the timer keeps its address from being used again, so equality further down means
    // the very same timer and not a new one in its place.
    LMRef<LMTimer> autosave(controller.autosaveTimer());
    controller.createIdleTimer();

    robot.expect(1); // Cancel in the save question
    EXPECT_EQ(controller.applicationShouldTerminate(), LMTerminateReply::Cancel);
    ASSERT_EQ(robot.answered().size(), 1u) << "the save question was asked";
    EXPECT_FALSE(controller.applicationIsTerminating());
    // The two timers are held to different rules: the idle timer has to be there and valid again
    // but may be a new one, while the autosave timer must be the same object as before the quit.
    ASSERT_TRUE(controller.idleTimer()) << "the idle timer was not made again";
    EXPECT_TRUE(controller.idleTimer()->isValid());
    ASSERT_TRUE(autosave);
    EXPECT_EQ(controller.autosaveTimer(), autosave.get());
    EXPECT_TRUE(autosave->isValid());

    // The timer itself works: a finished player goes within a tick or so.
    LMRef<LMString> player = LMString::string("full-screen player");
    controller.setFullScreenMovieController(player.get());
    controller.setFullScreenNeedsCleanup(true);
    EXPECT_TRUE(LMTestInput::waitFor([&] { return controller.fullScreenMovieController() == nullptr; }, 5.0));
    EXPECT_TRUE(RKIsProjectOpen()) << "the project stays open with its edits";
}

// Autosave waits 600 seconds when enabled; a tick that cannot save tries
// again in 15 seconds, whatever the preference says by then.
TEST_F(MainWindowTest, AutosaveWaitsTenMinutesAndRetriesEveryFifteenSecondsWhileBusy)
{
    struct Restore {
        ~Restore()
        {
            RKSetCaptureState(0);
            RKSetProjectOpen(0);
            KXPreferences::setEnableAutoSave(false);
        }
    } restore;
    KXPreferences::setEnableAutoSave(false);
    controller.updateAutosaveTimer();
    EXPECT_FALSE(controller.autosaveTimer()) << "autosave off";

    KXPreferences::setEnableAutoSave(true);
    controller.updateAutosaveTimer();
    // The reference outlives the replacement, so the old timer can still be asked whether it is
    // valid after the next call has armed a new one.
    LMRef<LMTimer> first(controller.autosaveTimer());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timeInterval(), 600.0);
    controller.updateAutosaveTimer();
    EXPECT_FALSE(first->isValid()) << "re-arming replaces the pending timer";

    // The first five rows each have one reason to be busy, and each reason alone is enough for the
    // 15 seconds. The preference decides only after a free tick: busy with autosave off still
    // tries again in 15, free with autosave off leaves no timer.
    struct Case {
        const char* what;
        bool open, capturing, playing, panZooming;
        int32_t renders;
        bool autosaveOn;
        double next; // 0: no timer follows
    } cases[] = {
        {"no project open", false, false, false, false, 0, true, 15},
        {"capturing", true, true, false, false, 0, true, 15},
        {"the monitor plays", true, false, true, false, 0, true, 15},
        {"an effect render is queued", true, false, false, false, 2, true, 15},
        {"a pan-and-zoom render runs", true, false, false, true, 0, true, 15},
        {"busy, autosave switched off meanwhile", true, true, false, false, 0, false, 15},
        {"free: saved, next period", true, false, false, false, 0, true, 600},
        {"free, autosave switched off meanwhile", true, false, false, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The timer is armed with autosave on in each row, and the row's own preference is set
        // only afterwards; that is how "switched off meanwhile" comes about. In the other order
        // those rows would have no timer to fire.
        KXPreferences::setEnableAutoSave(true);
        controller.updateAutosaveTimer();
        RKSetProjectOpen(c.open ? 1 : 0);
        RKSetCaptureState(c.capturing ? 1 : 0);
        neighbours.playing = c.playing;
        services.panZooming = c.panZooming;
        services.renders = c.renders;
        KXPreferences::setEnableAutoSave(c.autosaveOn);
        // Held while it fires, because the controller replaces its timer during the tick. It also
        // keeps the old address in use, so the next timer is bound to have another one.
        LMRef<LMTimer> fired(controller.autosaveTimer());
        ASSERT_TRUE(fired);
        // Firing by hand avoids the wait of 600 seconds. The tick deals with the row's state and
        // arms the next timer inside the call, so the result can be read at once.
        fired->fire();
        EXPECT_FALSE(fired->isValid());
        LMTimer* next = controller.autosaveTimer();
        if (c.next == 0) {
            EXPECT_FALSE(next);
        } else {
            ASSERT_TRUE(next);
            EXPECT_NE(next, fired.get());
            EXPECT_TRUE(next->isValid());
            EXPECT_EQ(next->timeInterval(), c.next);
        }
    }
    neighbours.playing = false;
    services.panZooming = false;
    services.renders = 0;

    // A free tick saves the named project, asking nothing.
    ShellTest::ClipCellDouble cells;
    torvel::testsupport::TempFolder folder("torvel-autosave");
    ASSERT_TRUE(KXProject::createProjectInDirectory(
        LMURL::fileURLWithPath(std::string(folder / "Trip.TorvelProject")).get()));
    struct Forget {
        ~Forget()
        {
            RKGetProject()->projectFile.name[0] = 0;
            KXProject::projectFolderPath(nullptr);
        }
    } forget;
    const std::string file = KXProject::projectFilePath(RKGetProject())->utf8();
    // The size of the freshly made project file is the measure: a save has to leave a larger one.
    const auto before = std::filesystem::file_size(file);
    RKSetProjectOpen(1);
    RKSetCaptureState(0);
    KXPreferences::setEnableAutoSave(true);
    controller.updateAutosaveTimer();
    // The temporary reference lives to the end of the statement and so holds the timer while its
    // own tick replaces it in the controller.
    LMRef<LMTimer>(controller.autosaveTimer())->fire();
    EXPECT_GT(std::filesystem::file_size(file), before) << "not saved";
    // Counted from the start of the test, so the free ticks of the table, which ran before the
    // project was made on disk, rebuilt nothing.
    EXPECT_EQ(services.timelineRebuilds, 1);
    ASSERT_TRUE(controller.autosaveTimer());
    EXPECT_EQ(controller.autosaveTimer()->timeInterval(), 600.0);
}

// The selection line's texts, row by row.
TEST_F(MainWindowTest, SelectionLineTexts)
{
    _RKSelection record{};
    const _RKSelection* some = &record;
    // Without a selection the line gives the movie's total, or stays empty when there is no total
    // either. A frame range goes before clips. Exactly one clip is named, while other counts, 0
    // included, take the plural form. The total is added for the timeline and left off for the
    // shelf. S, F and M in the expected texts show which argument was used.
    struct Case {
        const char* what;
        const _RKSelection* selection;
        bool timeline, frames;
        int32_t count;
        const char* movie;
        const char* expected;
    } cases[] = {
        {"nothing, a movie", nullptr, true, false, 0, "1:00:00", "Nothing selected (total 1:00:00)"},
        {"nothing, no movie", nullptr, true, false, 0, "", ""},
        {"timeline frames beat clips", some, true, true, 3, "M", "F selected (total M)"},
        {"timeline one clip", some, true, false, 1, "M", "\u201cBeach\u201d selected: S (total M)"},
        {"timeline no clip", some, true, false, 0, "M", "0 clips selected: S (total M)"},
        {"timeline clips", some, true, false, 4, "M", "4 clips selected: S (total M)"},
        {"shelf frames", some, false, true, 1, "M", "F selected"},
        {"shelf one clip", some, false, false, 1, "M", "\u201cBeach\u201d selected: S"},
        {"shelf clips", some, false, false, 2, "M", "2 clips selected: S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LMRef<LMString> text = KXAppController::stringForSelection(
            c.selection, c.timeline, c.frames, c.count, LMString::string("S").get(), LMString::string("F").get(),
            LMString::string(c.movie).get(), LMString::string("Beach").get(), nullptr);
        EXPECT_EQ(text->utf8(), c.expected);
    }
}

// The line as shown: from the core's selection, a long name shortened in
// its middle to fit, a name with no room left out, frame ranges first.
TEST_F(MainWindowTest, TheSelectionLineFollowsTheSelectionAndFits)
{
    EtchedText* line = controller.selectionInfoText();
    ASSERT_TRUE(line);
    const LMRect frame = line->frame();
    // Puts back the line's frame and the shared project's frame selection; 0, -1, -1 is the state
    // without a range.
    struct Restore {
        EtchedText* line;
        LMRect frame;
        ~Restore()
        {
            line->setFrame(frame);
            RKGetProject()->selection.frameSel = _RKFrameSelection{0, -1, -1};
        }
    } restore{line, frame};
    auto shown = [&] { return line->stringValue()->utf8(); };
    // Time codes that show the frame counts and flags they were made of.
    struct FrameCounts final : ShellTest::NeighbourDouble {
        std::string framesToTimecode(int32_t frames, int32_t flags) override
        {
            // 300 frames come out as 300f. Flags other than 0 would add a question mark and fail
            // the comparisons, which expect none.
            return std::to_string(frames) + "f" + (flags ? "?" : "");
        }
    };
    // Taken before the double is made. Reinstall later ends the double first and installs the
    // previous services last, so they are the ones in place when the fixture is torn down.
    KXNeighbourServices* previous = &KXNeighbours();
    std::optional<FrameCounts> counts(std::in_place);
    struct Reinstall {
        std::optional<FrameCounts>& counts;
        KXNeighbourServices* previous;
        ~Reinstall()
        {
            counts.reset();
            KXInstallNeighbourServices(previous);
        }
    } reinstall{counts, previous};
    auto tc = [](int32_t frames) { return std::to_string(frames) + "f"; };

    controller.updateSelectionInfo(nullptr);
    EXPECT_EQ(shown(), "") << "an empty project";

    _RKClip* clip = ShellTest::makeClip("Beach", 1, kRKFileClip, 0, 300);
    RKAppendClip(&RKGetProject()->timelineClips, clip);
    controller.updateSelectionInfo(nullptr);
    EXPECT_EQ(shown(), "Nothing selected (total " + tc(300) + ")");

    clip->selected = 1;
    controller.observeSelection();
    // There is no direct update here: once observeSelection has run, the notification alone has to
    // refresh the line.
    LMNotificationCenter::defaultCenter().postNotificationName(RKSelectionChangedNotification);
    EXPECT_EQ(shown(), "\u201cBeach\u201d selected: " + tc(300) + " (total " + tc(300) + ")");

    // A long name is cut in its middle until the line fits.
    const std::string longName = "Grandmother's ninetieth birthday party in the garden behind the old farmhouse";
    RKSetClipName(LMString::string(longName).get(), clip);
    line->setFrame(LMMakeRect(frame.origin.x, frame.origin.y, 360, frame.size.height));
    controller.updateSelectionInfo(nullptr);
    const std::string cut = shown();
    EXPECT_NE(cut.find("\u2026"), std::string::npos) << cut;
    // Both ends of the name survive the cut, Grand at the front and farmhouse at the back, with
    // the ellipsis somewhere between them.
    EXPECT_EQ(cut.rfind("\u201cGrand", 0), 0u) << cut;
    EXPECT_NE(cut.find("farmhouse\u201d selected: "), std::string::npos) << cut;
    // The text is measured with the line's own font and size, so the width is the one it is shown
    // with. The two bounds together say that the line fits and that less than 20 points are left
    // over.
    TextAttributes attributes;
    attributes.fontName = line->fontFamily();
    attributes.pointSize = line->fontSize();
    EXPECT_LE(TextWidthOfLine(KXTextUnits::toUTF16(cut), attributes), line->bounds().size.width);
    EXPECT_GT(TextWidthOfLine(KXTextUnits::toUTF16(cut), attributes), line->bounds().size.width - 20)
        << "cut no more than needed";

    // With no room for any of the name it is left out; the rest stands.
    line->setFrame(LMMakeRect(frame.origin.x, frame.origin.y, 60, frame.size.height));
    // 60 points cannot hold even the fixed part of the line, so shortening goes down to an empty
    // name between its quotes, and the times are not cut.
    controller.updateSelectionInfo(nullptr);
    EXPECT_EQ(shown(), "\u201c\u201d selected: " + tc(300) + " (total " + tc(300) + ")");
    line->setFrame(frame);

    // A frame range comes before the selected clip.
    RKGetProject()->selection.frameSel = _RKFrameSelection{1, 100, 250};
    controller.updateSelectionInfo(nullptr);
    // The range from 100 to 250 is shown as 250 - 100 = 150 frames, so the end is not counted in.
    // The clip is still selected and would give 300 if it went first.
    EXPECT_EQ(shown(), tc(150) + " selected (total " + tc(300) + ")");
    LMTestInput::saveScreenshot(window(), "shell-selection-line");
}

// ---- The lists' outline delegate -------------------------------------------------

// A view that asks its question inside one kind of event: the press, the
// drag or the release of a click, or a key.
class Asker final : public LMView {
public:
    explicit Asker(LMRect frame) : LMView(frame) {}
    std::function<void()> ask;
    // All four handlers lead to answer, which lets only an event of this type through. A click
    // brings a press and a release, perhaps a drag between them, and the question is put in just
    // one of these.
    LMEventType when = LMLeftMouseUp;
    // Needed for the key case: key events go to the first responder, and a view has to accept that
    // role.
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(LMEvent* event) override { answer(event); }
    void mouseDragged(LMEvent* event) override { answer(event); }
    void mouseUp(LMEvent* event) override { answer(event); }
    void keyDown(LMEvent* event) override { answer(event); }

private:
    void answer(LMEvent* event)
    {
        // ask runs while the event is still being handled, so the delegate meets the question
        // inside that kind of event, as it does when a real list asks.
        if (ask && event->type() == when)
            ask();
    }
};

// The transitions list in a window of its own: a group of two circles, then
// three transitions; the outline's delegate is the window's delegate.
class OutlineLists : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        listWindow = LMMake<LMWindow>(LMMakeRect(700, 120, 440, 240), LMTitledWindowMask);
        outline = LMMake<LMOutlineView>(LMMakeRect(10, 10, 280, 220));
        // The identifiers matter, because the delegate treats the name column apart from the other
        // one.
        for (const char* identifier : {"name", "duration"}) {
            auto column = LMMake<LMTableColumn>(identifier);
            column->setWidth(identifier == std::string("name") ? 190 : 80);
            auto cell = LMMake<ImageAndTextCell>();
            column->setDataCell(cell.get());
            outline->addTableColumn(column.get());
        }
        outline->setHeaderHidden(true);
        circles = group("Circle", {&circleOpen, &circleShut});
        list = LMMutableArray::array();
        // The group stands at index 0, then fade, push and wipe at 1 to 3; the tests pick their
        // rows by these numbers.
        for (const LMRef<LMObject>& entry : {circles, item(fade), item(push), item(wipe)})
            list->addObject(entry);
        source = LMMake<KXListDataSource>(list.get());
        outline->setOutlineDataSource(source.get());
        outline->setOutlineDelegate(delegate());
        // The asker stands beside the outline, from x 300 on where the outline ends at 290, so
        // clicks on it do not land in the list and raise no question there.
        asker = LMMake<Asker>(LMMakeRect(300, 10, 130, 220));
        listWindow->contentView()->addSubview(outline.get());
        listWindow->contentView()->addSubview(asker.get());
        neighbours.lists[KXPluginPane::Transitions] = outline.get();
        // Each record gets an entry of its own, so a test can change the kind of one row without
        // touching the others.
        for (Plugin* plugin : {&circleOpen, &circleShut, &fade, &push, &wipe})
            neighbours.kinds[plugin->record()] = 103;
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(listWindow.get()));
        // The click count is static and outlives the controller, so it is reset at both ends of
        // the test.
        KXMainAppDelegate::setGroupRowClickCount(0);
    }
    void TearDown() override
    {
        // The map holds plain pointers, and the outline is tied to a delegate and a data source.
        // These ties are cut before the references are let go and before the base class takes down
        // the main window.
        neighbours.lists.clear();
        controller.setAudioFXBrowser(nullptr);
        outline->setOutlineDelegate(nullptr);
        outline->setOutlineDataSource(nullptr);
        listWindow->orderOut(nullptr);
        KXMainAppDelegate::setGroupRowClickCount(0);
        MainWindowTest::TearDown();
    }
    KXMainAppDelegate* delegate() { return controller.mainAppDelegate(); }
    // The item is made from the plug-in's address, so the plug-in has to live longer. For the
    // fixture's own plug-ins that holds because they are declared before the references to the
    // items and are destroyed after them.
    LMRef<LMObject> item(Plugin& plugin) { return LMMake<KXListItem>(&plugin); }
    LMRef<LMObject> group(const std::string& name, std::vector<Plugin*> children)
    {
        auto array = LMMutableArray::array();
        for (Plugin* child : children)
            array->addObject(item(*child));
        // A group is a dictionary with one key, its name, whose value is the array of its items.
        auto dictionary = LMMutableDictionary::dictionary();
        dictionary->setObject(array, name);
        return dictionary;
    }
    // The middle of the row's text, in the outline's coordinates.
    LMPoint rowPoint(int32_t row)
    {
        // The rectangle is asked for anew each time, because opening a group moves the rows below
        // it.
        const LMRect r = outline->rectOfRow(row);
        return LMMakePoint(60, LMMidY(r));
    }

    Plugin circleOpen{kRKTransitionPluginItem, "Circle Opening"}, circleShut{kRKTransitionPluginItem, "Circle Shut"},
        fade{kRKTransitionPluginItem, "Cross Dissolve"}, push{kRKTransitionPluginItem, "Push"},
        wipe{kRKTransitionPluginItem, "Wipe"};
    LMRef<LMWindow> listWindow;
    LMRef<LMOutlineView> outline;
    LMRef<LMObject> circles;
    LMRef<LMMutableArray> list;
    LMRef<KXListDataSource> source;
    LMRef<Asker> asker;
};

TEST_F(OutlineLists, GroupRowsToggleOnEverySecondQuestionOfAButtonRelease)
{
    enum class Row { Plugin, Group, Other };
    // Only questions about such a row put during a button release count. The first takes the count
    // from 0 to 1, the second to 2, which toggles the group and sets the count back to 0. From 5
    // it goes to 6 and nothing opens, since 2 is the trigger, and INT32_MAX goes on to INT32_MIN.
    // The answer for a group is false in each row, so it is not selected even when it toggles.
    struct Case {
        const char* what;
        LMEventType event; // 0: asked outside any event
        Row row;
        int32_t before;
        bool answer;
        int32_t after;
        bool toggles;
    } cases[] = {
        {"a list item during a release", LMLeftMouseUp, Row::Plugin, 1, true, 1, false},
        {"a list item outside events", LMEventType(0), Row::Plugin, 0, true, 0, false},
        {"first question of a release", LMLeftMouseUp, Row::Group, 0, false, 1, false},
        {"second question of a release", LMLeftMouseUp, Row::Group, 1, false, 0, true},
        {"a press does not count", LMLeftMouseDown, Row::Group, 1, false, 1, false},
        {"a drag does not count", LMLeftMouseDragged, Row::Group, 1, false, 1, false},
        {"a key does not count", LMKeyDown, Row::Group, 1, false, 1, false},
        {"outside events nothing counts", LMEventType(0), Row::Group, 1, false, 1, false},
        {"a row that cannot open completes the pair", LMLeftMouseUp, Row::Other, 1, false, 0, false},
        {"a count past two waits for the wrap", LMLeftMouseUp, Row::Group, 5, false, 6, false},
        {"the count wraps as 32 bits do", LMLeftMouseUp, Row::Group, INT32_MAX, false, INT32_MIN, false},
    };
    LMRef<LMObject> other = LMString::string("not a list entry");
    listWindow->makeFirstResponder(asker.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LMObject* row = c.row == Row::Plugin ? list->objectAtIndex(1) : c.row == Row::Group ? circles.get() : other.get();
        // An ordinary row is selected before each question, looked up by its item because an
        // opened group shifts the row numbers. Only a toggle may clear it, hence the 0 or 1
        // expected at the end of the round.
        outline->selectRow(outline->rowForItem(list->objectAtIndex(2)), false);
        // The group keeps its state from row to row, so a toggle is seen as a difference and not
        // as open or closed.
        const bool wasExpanded = outline->isItemExpanded(circles.get());
        KXMainAppDelegate::setGroupRowClickCount(c.before);
        // An empty optional tells a question that was never asked from one that was answered with
        // false.
        std::optional<bool> answer;
        asker->ask = [&] { answer = delegate()->shouldSelectItem(outline.get(), row); };
        asker->when = c.event;
        if (c.event == LMKeyDown) {
            LMTestInput::key(listWindow.get(), u'x');
        } else if (c.event != 0) {
            // All three parts of the gesture are sent for each mouse case; the asker's when picks
            // the one that asks.
            LMTestInput::press(asker.get(), LMMakePoint(20, 20));
            LMTestInput::drag(asker.get(), LMMakePoint(24, 24));
            LMTestInput::release(asker.get(), LMMakePoint(24, 24));
        } else {
            answer = delegate()->shouldSelectItem(outline.get(), row);
        }
        // The lambda refers to locals of this round, so it must not stay behind when the round
        // ends.
        asker->ask = nullptr;
        ASSERT_TRUE(answer.has_value()) << "the question was not asked in that event";
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(KXMainAppDelegate::groupRowClickCount(), c.after);
        EXPECT_EQ(outline->isItemExpanded(circles.get()) != wasExpanded, c.toggles);
        EXPECT_EQ(outline->numberOfSelectedRows(), c.toggles ? 0 : 1) << "a toggle clears the selection";
    }
    // The next pair closes what the last one opened.
    outline->expandItem(circles.get());
    // The group has just been opened by hand and the count is set to 1, so the single question in
    // this click is the second of a pair and has to close it.
    KXMainAppDelegate::setGroupRowClickCount(1);
    asker->when = LMLeftMouseUp;
    asker->ask = [&] { delegate()->shouldSelectItem(outline.get(), circles.get()); };
    LMTestInput::click(asker.get(), LMMakePoint(20, 20));
    asker->ask = nullptr;
    EXPECT_FALSE(outline->isItemExpanded(circles.get()));
    EXPECT_FALSE(delegate()->shouldEditTableColumn(outline.get(), outline->outlineTableColumn(), list->objectAtIndex(1)));
}

TEST_F(OutlineLists, TransitionRowsShowTheirKindAndSoundEffectGroupsAreBold)
{
    LMImage* before = KXPluginListLooks::transitionBeforeIcon();
    LMImage* between = KXPluginListLooks::transitionBetweenIcon();
    LMImage* after = KXPluginListLooks::transitionAfterIcon();
    ASSERT_TRUE(before && between && after) << "the icons are among the named images";
    EXPECT_TRUE(before != between && between != after && before != after);
    for (LMImage* icon : {before, between, after})
        EXPECT_EQ(icon->size(), LMMakeSize(14, 14));

    // A second list, registered for another pane and with a column of the same identifier, shows
    // that the icon depends on the list and not on the column alone.
    auto effects = LMMake<LMOutlineView>(LMMakeRect(0, 0, 100, 100));
    effects->addTableColumn(LMMake<LMTableColumn>("name").get());
    neighbours.lists[KXPluginPane::Effects] = effects.get();
    // A record of another type, wrapped in a list item like the others but no plug-in.
    Plugin sound{kRKSoundEffectItem, "Rain.aiff"};
    LMRef<LMObject> soundItem = item(sound);
    LMTableColumn* name = outline->tableColumnWithIdentifier("name");
    LMTableColumn* duration = outline->tableColumnWithIdentifier("duration");
    ASSERT_EQ(outline->outlineTableColumn(), name);
    // An image of 3 by 3 points that is none of the icons. If the delegate leaves the cell alone,
    // exactly this pointer is still there afterwards.
    auto unchanged = LMMake<LMImage>(LMMakeSize(3, 3));
    // An icon needs all of these at once: the transitions list, the name column, a plug-in row and
    // a kind from 102 to 104. The last six rows take away one condition each; 101 and 105 lie just
    // outside the range.
    struct Case {
        const char* what;
        LMOutlineView* list;
        LMObject* row;
        LMTableColumn* column;
        uint8_t kind;
        LMImage* icon; // nil: the cell keeps its image
    } cases[] = {
        {"at the start of a clip", outline.get(), list->objectAtIndex(1), name, 102, before},
        {"between two clips", outline.get(), list->objectAtIndex(1), name, 103, between},
        {"at the end of a clip", outline.get(), list->objectAtIndex(1), name, 104, after},
        {"a title's kind", outline.get(), list->objectAtIndex(1), name, 101, nullptr},
        {"an effect's kind", outline.get(), list->objectAtIndex(1), name, 105, nullptr},
        {"another column", outline.get(), list->objectAtIndex(1), duration, 102, nullptr},
        {"a group row", outline.get(), circles.get(), name, 102, nullptr},
        {"a record that is no plug-in", outline.get(), soundItem.get(), name, 102, nullptr},
        {"the effects list", effects.get(), list->objectAtIndex(1), effects->tableColumns()[0].get(), 102, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // fade is the record behind index 1 of the list, the row that most cases show, so this one
        // entry sets the kind for them.
        neighbours.kinds[fade.record()] = c.kind;
        auto cell = LMMake<ImageAndTextCell>();
        cell->setImage(unchanged.get());
        delegate()->willDisplayCell(c.list, cell.get(), c.column, c.row);
        EXPECT_EQ(cell->image(), c.icon ? c.icon : unchanged.get());
    }

    // The sound-effects list: group names bold, everything else regular, at
    // 10 points; other lists keep their fonts.
    auto sounds = LMMake<LMOutlineView>(LMMakeRect(0, 0, 100, 100));
    auto soundName = LMMake<LMTableColumn>("name");
    auto soundDuration = LMMake<LMTableColumn>("duration");
    // From here on this outline is the sound-effects list. Its two columns are handed to the
    // delegate directly and were never added to the outline; they differ in their identifiers,
    // which is what makes a group's name bold and its duration regular.
    controller.setAudioFXBrowser(sounds.get());
    EXPECT_TRUE(KXPluginListLooks::soundFXBoldFont()->isBold());
    EXPECT_FALSE(KXPluginListLooks::soundFXRegularFont()->isBold());
    struct FontCase {
        const char* what;
        LMOutlineView* list;
        LMObject* row;
        LMTableColumn* column;
        const char* family;
        float size;
        bool bold;
    } fontCases[] = {
        {"a group's name", sounds.get(), circles.get(), soundName.get(), "", 10, true},
        {"a group's other column", sounds.get(), circles.get(), soundDuration.get(), "", 10, false},
        {"a sound's name", sounds.get(), soundItem.get(), soundName.get(), "", 10, false},
        {"a sound's duration", sounds.get(), soundItem.get(), soundDuration.get(), "", 10, false},
        {"another list", outline.get(), circles.get(), name, "Serif", 20, false},
    };
    for (const FontCase& c : fontCases) {
        SCOPED_TRACE(c.what);
        auto cell = LMMake<LMTextFieldCell>();
        // Serif at 20 points differs from what the sound-effects list sets, so a cell left alone
        // can be told from one that was set, as the last row needs.
        cell->setFont("Serif", 20);
        delegate()->willDisplayCell(c.list, cell.get(), c.column, c.row);
        EXPECT_EQ(cell->fontFamily(), c.family);
        EXPECT_EQ(cell->fontSize(), c.size);
        EXPECT_EQ(cell->isBold(), c.bold);
    }
}

TEST_F(OutlineLists, KeyboardSelectionsPreviewAndClicksAreLeftToTheListsAction)
{
    listWindow->makeFirstResponder(outline.get());
    const int32_t fadeRow = outline->rowForItem(list->objectAtIndex(1));
    // The two flags of a click are preview and activeClick. A selection by key is passed on with
    // activeClick false, and with preview true only while the monitor stands still. When the same
    // outline is the sound-effects list, nothing is passed on.
    struct Case {
        const char* what;
        bool playing;
        bool soundEffects;
        std::vector<Neighbours::Click> clicks;
    } cases[] = {
        {"stopped: previewed", false, false, {{KXPluginPane::Transitions, true, false}}},
        {"playing: not previewed", true, false, {{KXPluginPane::Transitions, false, false}}},
        {"the sound-effects list is left alone", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.setAudioFXBrowser(c.soundEffects ? outline.get() : nullptr);
        // The row is selected anew because the last round moved the selection one down. The clicks
        // are emptied after it, so an entry made by this selection would not be counted with those
        // of the key.
        outline->selectRow(fadeRow, false);
        neighbours.playing = c.playing;
        neighbours.clicks.clear();
        LMTestInput::key(listWindow.get(), LMDownArrowFunctionKey);
        EXPECT_EQ(outline->selectedRow(), fadeRow + 1);
        EXPECT_EQ(neighbours.clicks, c.clicks);
    }
    controller.setAudioFXBrowser(nullptr);
    neighbours.playing = false;

    // A click selects the row; its announcement comes with the release and
    // is left to the list's own action.
    neighbours.clicks.clear();
    LMTestInput::clickInside(outline.get(), rowPoint(fadeRow));
    EXPECT_EQ(outline->selectedRow(), fadeRow);
    EXPECT_TRUE(neighbours.clicks.empty());
}

TEST_F(OutlineLists, OneClickOnAGroupRowOpensItAndTheNextClosesIt)
{
    const int32_t groupRow = outline->rowForItem(circles.get());
    const int32_t fadeRow = outline->rowForItem(list->objectAtIndex(1));
    outline->selectRow(fadeRow, false);
    // The closed group and the three transitions make 4 rows; opened, its two circles bring the
    // number to 6.
    ASSERT_EQ(outline->numberOfRows(), 4);

    // One click has to put the delegate's question twice during the release. The count then runs
    // from 0 over 1 to 2, toggles the group and is back at 0, ready for the next click. A single
    // question would leave a 1 behind and the group would still be closed.
    LMTestInput::clickInside(outline.get(), rowPoint(groupRow));
    EXPECT_TRUE(outline->isItemExpanded(circles.get()));
    EXPECT_EQ(outline->numberOfRows(), 6);
    EXPECT_EQ(outline->numberOfSelectedRows(), 0) << "the group is never selected; the list's selection goes";
    EXPECT_EQ(KXMainAppDelegate::groupRowClickCount(), 0);
    // The wait lets the opened rows be drawn, both for the picture and for the check of the
    // column's cell after it.
    spin(0.2);
    const std::string open = LMTestInput::saveScreenshot(listWindow.get(), "shell-outline-group-open");
    ASSERT_FALSE(open.empty());
    EXPECT_GT(LMTestInput::nonBlankShare(open), 0.02) << open;
    // Rows draw copies of the column's cell: the kind icon a transition row
    // gets is not left on the shared cell for the group row drawn after it.
    EXPECT_EQ(outline->tableColumnWithIdentifier("name")->dataCell()->image(), nullptr);

    // A child row is selected by a click as usual.
    LMTestInput::clickInside(outline.get(), rowPoint(groupRow + 2));
    // groupRow + 2 is the second child, Circle Shut, because the children of an opened group
    // follow it directly. Selecting a child is not a question about the group, so the group stays
    // open.
    EXPECT_EQ(outline->selectedRow(), groupRow + 2);
    EXPECT_TRUE(outline->isItemExpanded(circles.get()));

    LMTestInput::clickInside(outline.get(), rowPoint(groupRow));
    EXPECT_FALSE(outline->isItemExpanded(circles.get()));
    EXPECT_EQ(outline->numberOfRows(), 4);
    // The click on the child did not disturb the count, so the last click was again a full pair:
    // it closed the group, took the rows back from 6 to 4 and left 0.
    EXPECT_EQ(KXMainAppDelegate::groupRowClickCount(), 0);
    spin(0.2);
    const std::string closed = LMTestInput::saveScreenshot(listWindow.get(), "shell-outline-group-closed");
    ASSERT_FALSE(closed.empty());
    EXPECT_GT(LMTestInput::nonBlankShare(closed), 0.02) << closed;
}

} // namespace
