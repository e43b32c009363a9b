// The widgets the panes are made of, in real windows: the disk-space gauge
// (thresholds, the recording estimate, the one-time critical warning, its
// timer under a modal panel), the timeline toggle (clicks, modes, themes),
// the list data source over a real outline view (rows, groups, drags, saved
// expansion), the small black preview (refitting, picked points, handing
// clicks on) with the large preview, and the direction picker (wedges,
// press and release, the panes it previews in). Each widget is also saved
// as a screenshot.
#include "ShellGuiSupport.h"

#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXAppController.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXListDataSource.h"
#include "shell/KXPluginDirectionView.h"
#include "shell/KXSmallPreviews.h"
#include "shell/KXTabView.h"
#include "shell/KXTimelineToggle.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// A core record of the lists: a plug-in (types 6, 7, 12) or a sound effect
// (type 5), with what the doubles answer for it.
struct TestRecord : _RKListBaseItem {
    // The base part is filled as a bare list item of the given type. Apart from the names, what
    // the doubles answer starts at no duration, no folder and no flags, and a test sets these
    // afterwards.
    TestRecord(RKItemType type, std::string recordName, std::string programmer = {})
        : _RKListBaseItem{nullptr, nullptr, type, 0}, name(std::move(recordName)), programmerName(std::move(programmer))
    {
    }
    std::string name;
    std::string programmerName;
    double seconds = 0;
    bool folder = false;
    uint32_t flags = 0;
};

// The void pointer holds the address of the base part, so it is first taken back as
// _RKListBaseItem and only then cast down to TestRecord. Casting straight to TestRecord would be
// right only if both addresses happened to be the same.
TestRecord* AsRecord(void* record) { return static_cast<TestRecord*>(static_cast<_RKListBaseItem*>(record)); }
// The result is only a disguised address: no _PluginRec stands behind it. The doubles turn it back
// with AsRecord before they read a field, so a new double that takes a _PluginRec must do the
// same.
_PluginRec* AsPlugin(TestRecord& record) { return reinterpret_cast<_PluginRec*>(static_cast<_RKListBaseItem*>(&record)); }

// Stands in for the media, capture, audio, effects and timeline layers at once. A test sets the
// plain fields to choose what a widget is told, then reads the counters and the calls log to see
// what the widget asked for and in which order.
class WidgetServices : public ShellGui::Services, public RKTimelineServices {
public:
    WidgetServices()
    {
        // Timeline calls go through an installed pointer, so the object registers itself here, and
        // the destructor puts null back before the members go. Otherwise the next test would reach
        // a dead object.
        RKInstallTimelineServices(this);
        // Views need the application first.
        LMApplication::sharedApplication();
        // The two previews have the same size and are told apart by address only: previewView
        // hands them out and previewPluginQuick compares the view it gets with them.
        titlePreview = LMMake<LMView>(LMMakeRect(0, 0, 160, 120));
        transitionPreview = LMMake<LMView>(LMMakeRect(0, 0, 160, 120));
    }
    ~WidgetServices() override { RKInstallTimelineServices(nullptr); }

    // Media layer.
    double freeBytes = 10e9;
    // When set, the next measurement throws instead of answering. It stays set until a test clears
    // it.
    bool diskFails = false;
    int diskAsks = 0;
    double aspect = 4.0 / 3.0;
    int32_t width = 720, height = 576;
    double RKGetVolumeFreeBytes(int16_t) override
    {
        // Counted before the failure is thrown, so a measurement that fails still counts as the
        // disk having been asked.
        ++diskAsks;
        if (diskFails)
            RKThrowFailure(kRKFileIOFailure, -36, "volume gone");
        return freeBytes;
    }
    LMRect bestVideoRectWithinRect(LMRect rect, bool) override
    {
        // Finds the largest centred rectangle of the current aspect. For 160 x 120 at 16:9 the
        // ratio 1.33 is below 1.78, so the width stays, the height becomes 90 and y moves up by
        // 15. At 1:1 the height stays, the width becomes 120 and x moves by 20. When the ratios
        // are equal, rounding makes both branches give the same rectangle.
        float w = rect.size.width, h = rect.size.height;
        if (w / h > aspect)
            w = std::round(h * static_cast<float>(aspect));
        else
            h = std::round(w / static_cast<float>(aspect));
        return LMMakeRect(rect.origin.x + (rect.size.width - w) / 2, rect.origin.y + (rect.size.height - h) / 2, w, h);
    }
    int32_t KXGetVideoWidth() override { return width; }
    int32_t KXGetVideoHeight() override { return height; }

    // Capture.
    double recordingSeconds = 0;
    double sequenceGrabberRecordingRunTime() override { return recordingSeconds; }

    // Audio: sound-effect records.
    LMRef<LMString> soundEffectName(_RKListBaseItem* record) override { return LMString::string(AsRecord(record)->name); }
    double soundEffectDuration(_RKListBaseItem* record) override { return AsRecord(record)->seconds; }
    bool soundEffectIsFolder(_RKListBaseItem* record) override { return AsRecord(record)->folder; }

    // Effects: plug-in records, the panes' previews.
    _PluginRec* selectedPlugin = nullptr;
    _PluginRec* selectedTransition = nullptr;
    float pointX = 0, pointY = 0;
    // One line for each effects call that matters to the panes, in the order made. Tests compare
    // the whole vector, so a new entry in a double changes what they expect.
    std::vector<std::string> calls;
    LMRef<LMView> titlePreview;
    LMRef<LMView> transitionPreview;
    _RKPluginTitleInfo titleSettings{};
    uint8_t transitionDirection = 0;
    LMRef<LMString> RKGetPluginMenuName(_PluginRec* plugin) override { return LMString::string(AsRecord(plugin)->name); }
    LMRef<LMString> RKGetPluginProgrammerName(_PluginRec* plugin) override
    {
        return LMString::string(AsRecord(plugin)->programmerName);
    }
    uint32_t RKGetPluginFlags(_PluginRec* plugin) override { return AsRecord(plugin)->flags; }
    _PluginRec* RKGetSelectedPluginOfCurrentTab() override { return selectedPlugin; }
    _PluginRec* RKGetSelectedTransitionPlugin() override { return selectedTransition; }
    void RKSetTransitionDirection(uint8_t direction) override { transitionDirection = direction; }
    void pluginPickedPoint(float* x, float* y) override
    {
        *x = pointX;
        *y = pointY;
    }
    // Shares pointX and pointY with pluginPickedPoint, so a point stored by a widget is the one it
    // reads back at its next drawing.
    void setPluginPickedPoint(float x, float y) override
    {
        pointX = x;
        pointY = y;
    }
    bool previewPluginQuick(_PluginRec* plugin, LMObject* view) override
    {
        // The text tells both which plug-in was previewed and where, for example "preview Push in
        // transition preview". A null plug-in is written as "none" and a view that is neither
        // preview as "elsewhere", so a wrong argument shows up as a readable difference.
        calls.push_back("preview " + (plugin ? AsRecord(plugin)->name : std::string("none")) +
                        (view == titlePreview.get() ? " in title preview" : view == transitionPreview.get() ? " in transition preview" : " elsewhere"));
        return true;
    }
    void addTitlePreview() override { calls.push_back("addTitlePreview"); }
    void removeTitlePreview() override { calls.push_back("removeTitlePreview"); }
    void removeTransitionBlackPreview() override { calls.push_back("removeTransitionBlackPreview"); }
    void addTransitionBlackPreview() override { calls.push_back("addTransitionBlackPreview"); }
    void displaySmallPreview(int32_t which) override { calls.push_back("displaySmallPreview " + std::to_string(which)); }
    LMObject* previewView(int32_t which) override
    {
        // The pointer handed out is not an extra reference: the services keep the view alive. Any
        // other number gets null.
        return which == kRKTitlePreview ? titlePreview.get() : which == kRKTransitionPreview ? transitionPreview.get() : nullptr;
    }
    _RKPluginTitleInfo* currentTitleSettings() override { return &titleSettings; }
    _PluginRec* titleStyleList() override { return titleList; }
    _PluginRec* titleList = nullptr;

    // Timeline.
    int timelineSwitches = 0;
    int32_t playHead = 0;
    std::vector<std::pair<int32_t, _RKClip*>> renderedFrames;
    // Only animated switches are counted, so a widget that asked for the switch without animation
    // would leave the count at 0.
    void changeViewToTimelineModeAndAnimate(bool animate) override
    {
        if (animate)
            ++timelineSwitches;
    }
    int32_t KXGetPlayHead() override { return playHead; }
    void displayFrameFromRenderingClip(int32_t offset, _RKClip* clip, LMObject*) override
    {
        // Keeps the address of the clip, not a copy. The clip may be a local of the test, so the
        // entry is good for comparing only while that clip lives.
        renderedFrames.emplace_back(offset, clip);
    }
};

// A view that runs its probe inside its mouse down.
class ClickProbe : public LMView {
public:
    // The probe runs synchronously within the mouse down, while the click is still the
    // application's current event. That is what lets a test read modifier keys from it.
    ClickProbe(LMRect frame, std::function<void()> probe) : LMView(frame), mProbe(std::move(probe)) {}
    void mouseDown(LMEvent*) override { mProbe(); }

private:
    std::function<void()> mProbe;
};

// Gives each test a window, the doubles and a robot that answers alerts. Much of what the widgets
// read is process-wide: the project, capture and export states, the gauge's figures and warning
// flag, and the theme. TearDown therefore puts all of it back.
class PaneWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = LMMake<LMWindow>(LMMakeRect(100, 100, 420, 300), LMTitledWindowMask);
        // Picture names depend on the theme, and the tests expect the blue ones unless they choose
        // graphite themselves.
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
    }
    void TearDown() override
    {
        window->orderOut(nullptr);
        RKSetProjectOpen(0);
        RKSetCaptureState(0);
        RKSetExportingToCamera(false);
        KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
        // The figures belong to the class, not to one gauge. Left in place, they would make the
        // next test's first measurement look like a repeat when its figure happened to be the
        // same, and its text would not be written.
        KXDiskSpaceController::resetFigures();
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        LMLateReleasePool drain;
    }
    LMView* content() { return window->contentView(); }
    // Runs the loop until what the gauge queued has run: its warning comes
    // on a later pass, which a loaded machine may reach long after a fixed
    // spin would have ended. A perform queued now runs after it.
    void runQueuedPerforms()
    {
        bool ran = false;
        LMPerformAfterDelay([&ran] { ran = true; }, 0.01);
        ASSERT_TRUE(LMTestInput::waitFor([&] { return ran; }, 60));
    }
    // minimumShare: the part of the window the widget's pixels cover at least.
    void shoot(const char* name, double minimumShare = 0.01)
    {
        // A fatal assertion in a helper ends the helper only, not the test that called it. The
        // window must be on screen before its pixels are read, and the short spin gives the
        // widgets time to draw.
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
        LMTestInput::spin(0.2);
        const std::string shot = LMTestInput::saveScreenshot(window.get(), name);
        ASSERT_FALSE(shot.empty());
        EXPECT_GT(LMTestInput::nonBlankShare(shot), minimumShare) << shot;
    }

    // Declared first, so it is built before the window and destroyed after it. The window needs
    // the application that the services' constructor creates, and its widgets may call the doubles
    // until they are gone.
    WidgetServices services;
    ShellGui::AlertRobot robot;
    LMRef<LMWindow> window;
};

// ---- The disk-space gauge ----------------------------------------------------

TEST_F(PaneWidgets, TheGaugeColoursItsTextByTheFreeSpace)
{
    // The figures lie on both sides of each limit: 204799999 is red and 204800000 yellow,
    // 614399999 is still yellow and 614400000 black. Only black text is etched.
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    struct Case {
        double free;
        LMRef<LMColor> colour;
        bool etched;
    };
    const Case cases[] = {
        {204799999, LMColor::redColor(), false},    {204800000, LMColor::yellowColor(), false},
        {614399999, LMColor::yellowColor(), false}, {614400000, LMColor::blackColor(), true},
        {0, LMColor::redColor(), false},
    };
    // Neighbouring cases need different figures, because the gauge leaves its text alone when a
    // measurement repeats the last one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        services.freeBytes = c.free;
        gauge->updateDiskRemaining();
        EXPECT_TRUE(gauge->diskRemaining()->textColor()->isEqual(c.colour.get()));
        EXPECT_EQ(gauge->diskRemaining()->hasEtching(), c.etched);
        // The expected size comes from the same formatter the shell uses, so this checks that the
        // gauge passes the right figure and adds " free", not how sizes are written.
        const std::string size = StringUtil::fileSizeStringFromBytes(c.free)->utf8();
        EXPECT_EQ(gauge->diskRemaining()->stringValue()->utf8(), size + " free");
    }
    robot.clear(); // the last case was below the critical figure
}

TEST_F(PaneWidgets, TheSameFigureLeavesTheTextButStillTestsTheWarning)
{
    // The warning is switched off for the first measurement, so that one only writes the text. The
    // second finds the same 1023999 bytes with the warning on: the text must stay and the alert
    // must still come.
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    services.freeBytes = 1023999;
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(false);
    gauge->updateDiskRemaining();
    // A marker the gauge would overwrite if it set its text again.
    gauge->diskRemaining()->setStringValue("untouched");
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
    gauge->updateDiskRemaining();
    EXPECT_EQ(gauge->diskRemaining()->stringValue()->utf8(), "untouched");
    runQueuedPerforms();
    ASSERT_EQ(robot.answered().size(), 1u) << "the warning is tested on every measurement";
}

TEST_F(PaneWidgets, TheCriticalWarningComesOnceUntilAProjectIsOpenedAgain)
{
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    services.freeBytes = 1023999;
    // The queue is emptied after every tick, so a warning that was asked for again would be
    // answered and counted before the next measurement.
    for (int tick = 0; tick < 3; ++tick) {
        gauge->updateDiskRemaining();
        runQueuedPerforms();
    }
    ASSERT_EQ(robot.answered().size(), 1u);
    EXPECT_NE(robot.lastTexts().find(StringUtil::localizedString("diskSpaceCritical-title")->utf8()), std::string::npos);
    EXPECT_NE(robot.lastTexts().find(StringUtil::localizedString("diskSpaceCritical-msg")->utf8()), std::string::npos);
    EXPECT_EQ(robot.answered()[0].buttons.size(), 1u) << "the default button only";
    EXPECT_FALSE(KXDiskSpaceController::lowDiskSpaceAlertEnabled());

    // The warning switches its own flag off when it is shown. Setting the flag again is all it
    // takes to get a second one, even though the free space has not changed.
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true); // opening a project
    gauge->updateDiskRemaining();
    runQueuedPerforms();
    EXPECT_EQ(robot.answered().size(), 2u);

    // Not during a capture, and not at exactly the critical figure.
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
    // With the flag on and the space still too low, only the capture state holds the warning back.
    // The flag therefore stays on, and the next measurement tests the limit alone: a figure equal
    // to kCriticalDiskSpace is not below it.
    RKSetCaptureState(1);
    gauge->updateDiskRemaining();
    runQueuedPerforms();
    RKSetCaptureState(0);
    services.freeBytes = KXDiskSpaceController::kCriticalDiskSpace;
    gauge->updateDiskRemaining();
    runQueuedPerforms();
    EXPECT_EQ(robot.answered().size(), 2u);
}

TEST_F(PaneWidgets, ARecordingIsEstimatedWithoutAskingTheDisk)
{
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    services.freeBytes = 10000000000.0;
    gauge->updateDiskRemaining();
    // Taken after the first real measurement. From here on, an unchanged count proves that the
    // figure was calculated and not asked for.
    const int asked = services.diskAsks;
    services.recordingSeconds = 60;
    gauge->updateDiskRemaining();
    EXPECT_EQ(services.diskAsks, asked);
    // 60 seconds at 5939200 bytes a second are 356352000 bytes, which leaves 9643648000 of the
    // 10000000000 that were free at the start.
    EXPECT_EQ(KXDiskSpaceController::lastDiskRemaining(), 9643648000.0);
    EXPECT_EQ(KXDiskSpaceController::recordingStartDiskRemaining(), 10000000000.0);
    // The estimate counts from the start, not from the last figure.
    services.recordingSeconds = 120;
    gauge->updateDiskRemaining();
    // This gives 9287296000. Had the 120 seconds been taken off the last figure, the 60 seconds
    // already counted would have been counted twice, giving 8930944000.
    EXPECT_EQ(KXDiskSpaceController::lastDiskRemaining(), 10000000000.0 - 120 * 5939200.0);
    // Far past what was free: 0 bytes, not a negative figure.
    services.recordingSeconds = 1e6;
    gauge->updateDiskRemaining();
    EXPECT_EQ(KXDiskSpaceController::lastDiskRemaining(), 0.0);
    robot.clear();
    // The recording ends: the disk is asked again and the start forgotten.
    services.recordingSeconds = 0;
    // A run time of 0 is how the gauge learns that the recording is over. The start figure has to
    // go back to 0 with it, or the next recording would be estimated from an old start.
    gauge->updateDiskRemaining();
    EXPECT_EQ(services.diskAsks, asked + 1);
    EXPECT_EQ(KXDiskSpaceController::recordingStartDiskRemaining(), 0.0);
    // Whatever the measurements above have queued runs here, while the gauge, the robot and the
    // doubles still exist.
    runQueuedPerforms();
}

// A volume that cannot be measured: the gauge keeps its figure and says
// so once, however many ticks fail, and again after a good measure.
TEST_F(PaneWidgets, AFailedMeasureKeepsTheFigureAndIsToldOncePerStretch)
{
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    services.freeBytes = 10e9;
    gauge->updateDiskRemaining();
    const double shown = KXDiskSpaceController::lastDiskRemaining();
    services.diskFails = true;
    // Each stretch is three failing ticks followed by one good measurement. The good one arms the
    // message again, so the second stretch must also write exactly one line.
    for (int stretch = 0; stretch < 2; ++stretch) {
        testing::internal::CaptureStderr();
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_NO_THROW(gauge->updateDiskRemaining());
        const std::string told = testing::internal::GetCapturedStderr();
        // The end of the line, "volume gone", is the text the double threw, so the reason for the
        // failure must reach the message. An exact match also rules out a second copy of the line.
        EXPECT_EQ(told, "Torvel: the free disk space could not be measured: volume gone\n");
        // The last good figure stays through the failures, so neither 0 nor a made-up amount is
        // shown or tested against the warning limit.
        EXPECT_EQ(KXDiskSpaceController::lastDiskRemaining(), shown);
        services.diskFails = false;
        gauge->updateDiskRemaining();
        services.diskFails = true;
    }
    runQueuedPerforms();
}

TEST_F(PaneWidgets, TheTimerMeasuresOnlyWhenTheEditorCanBeAsked)
{
    // The gauge measures only with a project open and no export to a camera running. A capture
    // does not stop it, and since the recording time is 0 here, the capturing case still asks the
    // disk.
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    struct Case {
        const char* what;
        bool open;
        uint8_t capture;
        bool exporting;
        bool measured;
    };
    const Case cases[] = {
        {"no project", false, 0, false, false},
        {"idle", true, 0, false, true},
        {"exporting to a camera", true, 0, true, false},
        {"capturing", true, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RKSetProjectOpen(c.open ? 1 : 0);
        RKSetCaptureState(c.capture);
        RKSetExportingToCamera(c.exporting);
        // The count runs on through all the cases, so each one compares it with its own starting
        // value.
        const int before = services.diskAsks;
        // The overload with an argument is the one that looks at the editor's state first. The
        // cases therefore go through it and not through the plain call used by the other tests.
        gauge->updateDiskRemaining(nullptr);
        EXPECT_EQ(services.diskAsks - before, c.measured ? 1 : 0);
    }
}

TEST_F(PaneWidgets, TheGaugeTimerRunsUnderAModalPanel)
{
    RKSetProjectOpen(1);
    auto gauge = LMMake<KXDiskSpaceController>(LMMakeRect(20, 20, 240, 20));
    // Makes the timer and takes the first measurement itself, so the gauge has a figure before the
    // first three seconds have passed.
    gauge->awakeFromLayout();
    ASSERT_TRUE(gauge->timer() && gauge->timer()->isValid());
    EXPECT_EQ(gauge->timer()->timeInterval(), 3.0);
    const int after = services.diskAsks;
    EXPECT_EQ(after, 1) << "awakeFromLayout measures at once";
    // Due now, the timer fires once within the 0.2 seconds below, and its interval of 3 seconds
    // keeps a second firing out. Running the loop in the modal mode alone shows that the timer is
    // scheduled there too.
    gauge->timer()->setFireDate(LMDate::date().get());
    LMRunLoop::currentRunLoop().runMode(LMModalPanelRunLoopMode, LMDate::dateWithTimeIntervalSinceNow(0.2).get());
    EXPECT_EQ(services.diskAsks, after + 1);
    // Our own reference keeps the timer alive after the gauge has gone, so it can still be asked
    // whether it is valid. The check also shows that the running timer does not keep the gauge
    // alive.
    LMRef<LMTimer> timer = gauge->timer();
    gauge = nullptr;
    EXPECT_FALSE(timer->isValid()) << "a freed gauge takes its timer with it";
}

TEST_F(PaneWidgets, TheGaugeIsDrawn)
{
    RKSetProjectOpen(1);
    services.freeBytes = 150e6;
    // The written size is set by hand beside the byte count, and the two have to agree for the
    // picture to make sense: the count chooses the colour, this pair gives the text.
    services.neighbours().byteSize = {"150", "MB"};
    auto red = LMMake<KXDiskSpaceController>(LMMakeRect(20, 220, 300, 22));
    red->updateDiskRemaining();
    // The three gauges share the class's figures, so each one starts from a clean state and has to
    // write its own text and colour.
    KXDiskSpaceController::resetFigures();
    services.freeBytes = 500e6;
    services.neighbours().byteSize = {"500", "MB"};
    auto yellow = LMMake<KXDiskSpaceController>(LMMakeRect(20, 180, 300, 22));
    yellow->updateDiskRemaining();
    KXDiskSpaceController::resetFigures();
    services.freeBytes = 42e9;
    services.neighbours().byteSize = {"42.0", "GB"};
    auto black = LMMake<KXDiskSpaceController>(LMMakeRect(20, 140, 300, 22));
    black->updateDiskRemaining();
    for (auto* gauge : {red.get(), yellow.get(), black.get()})
        content()->addSubview(gauge->diskRemaining());
    shoot("shell-disk-space-gauge", 0.003); // three lines of text
}

// ---- The timeline toggle -----------------------------------------------------

TEST_F(PaneWidgets, TheToggleStartsOnTheClipViewerAndIsFoundAsTheLatest)
{
    // Two toggles exist so that "the latest" means something. When the second is freed the answer
    // is null: it does not fall back to the first, which is still alive.
    auto first = LMMake<KXTimelineToggle>(LMMakeRect(10, 10, 64, 22));
    auto toggle = LMMake<KXTimelineToggle>(LMMakeRect(10, 10, 64, 22));
    EXPECT_EQ(toggle->mode(), KXTimelineToggle::kClipViewerMode);
    EXPECT_EQ(KXTimelineToggle::timelineToggleView(), toggle.get());
    // The current mode's picture carries the digit 1 and the theme's name. The other has the digit
    // 0 and no theme, so it looks the same under blue and graphite.
    EXPECT_EQ(toggle->clipImageView()->image(), KXImageUtil::imageNamed("TimelineSwitch-Clip-1N-Blue").get());
    EXPECT_EQ(toggle->timelineImageView()->image(), KXImageUtil::imageNamed("TimelineSwitch-Timeline-0N").get());
    toggle = nullptr;
    EXPECT_EQ(KXTimelineToggle::timelineToggleView(), nullptr);
}

TEST_F(PaneWidgets, TheTogglePicturesFollowTheTable)
{
    // The digit tells whether the picture's own mode is the current one, H or N whether it is
    // pressed, and the theme is added only after a 1. The clip picture in mode 1, pressed, under
    // graphite gives Clip-1H-Graphite; in mode 0 the same arguments give Clip-0H.
    struct Case {
        bool clip;
        uint8_t mode;
        bool pressed, graphite;
        const char* name;
    };
    const Case cases[] = {
        {true, 1, true, true, "TimelineSwitch-Clip-1H-Graphite"},
        {true, 1, false, false, "TimelineSwitch-Clip-1N-Blue"},
        {true, 0, true, true, "TimelineSwitch-Clip-0H"},
        {true, 0, false, false, "TimelineSwitch-Clip-0N"},
        {false, 0, true, false, "TimelineSwitch-Timeline-1H-Blue"},
        {false, 0, false, true, "TimelineSwitch-Timeline-1N-Graphite"},
        {false, 1, true, false, "TimelineSwitch-Timeline-0H"},
        {false, 1, false, true, "TimelineSwitch-Timeline-0N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXTimelineToggle::imageNameFor(c.clip, c.mode, c.pressed, c.graphite), c.name);
        EXPECT_TRUE(KXImageUtil::imageNamed(c.name)) << "the artwork exists";
    }
}

TEST_F(PaneWidgets, ClicksOnTheToggleAskForTheOtherModeOnlyWhenItChanges)
{
    auto toggle = LMMake<KXTimelineToggle>(LMMakeRect(40, 40, 64, 22));
    content()->addSubview(toggle.get());
    int actions = 0;
    static const LMSelectorName kToggled{"toggleChanged:"};
    auto target = LMMake<LMView>(LMMakeRect(0, 0, 1, 1));
    // The action goes out only while a target is set, as the end of this test shows. The view
    // serves no other purpose than to be that target.
    toggle->setTarget(target.get());
    toggle->setAction(&kToggled);
    toggle->setActionHandler([&](LMObject* sender) {
        EXPECT_EQ(sender, toggle.get());
        ++actions;
    });
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    // The toggle is 64 wide with the clip picture on the left and the timeline picture on the
    // right, so x = 16 and x = 48 are the middles of the two halves.
    const LMPoint onTimeline = LMMakePoint(48, 11), onClip = LMMakePoint(16, 11);

    LMTestInput::click(toggle.get(), onTimeline);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return actions == 1; }, 60));
    EXPECT_EQ(toggle->mode(), KXTimelineToggle::kTimelineMode);
    EXPECT_EQ(toggle->timelineImageView()->image(), KXImageUtil::imageNamed("TimelineSwitch-Timeline-1N-Blue").get());
    LMTestInput::click(toggle.get(), onTimeline);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // before the count is checked.
    LMTestInput::spin(0.2);
    EXPECT_EQ(actions, 1) << "the mode did not change";

    // Pressed on the timeline picture, released outside the toggle.
    // (The toggle follows the mouse inside its press: the rest comes later.)
    LMTestInput::later(0.05, [&] {
        LMTestInput::drag(toggle.get(), LMMakePoint(200, 100));
        LMTestInput::release(toggle.get(), LMMakePoint(200, 100));
    });
    LMTestInput::press(toggle.get(), onTimeline);
    // The release at (200, 100) is off the timeline picture, so the toggle ends in clip mode
    // although the press was on the timeline. The mode changed, and so the second action is sent.
    ASSERT_TRUE(LMTestInput::waitFor([&] { return actions == 2; }, 60));
    EXPECT_EQ(toggle->mode(), KXTimelineToggle::kClipViewerMode);

    // A click on the clip picture in clip mode changes nothing; without a
    // target the mode still changes, silently.
    LMTestInput::click(toggle.get(), onClip);
    // From here a changed mode has nobody to tell. The count of 2 below covers both clicks: the
    // first changes no mode, the second changes it without a target.
    toggle->setTarget(nullptr);
    LMTestInput::click(toggle.get(), onTimeline);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return toggle->mode() == KXTimelineToggle::kTimelineMode; }, 60));
    EXPECT_EQ(actions, 2);

    // The timeline view switching by itself sends nothing.
    toggle->setTarget(target.get());
    // The target is back before this call, so the silence is due to setMode itself and not to a
    // missing target.
    toggle->setMode(KXTimelineToggle::kClipViewerMode);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(toggle->clipImageView()->image(), KXImageUtil::imageNamed("TimelineSwitch-Clip-1N-Blue").get());
}

TEST_F(PaneWidgets, TheToggleRemakesItsPicturesWhenTheThemeChanges)
{
    auto toggle = LMMake<KXTimelineToggle>(LMMakeRect(40, 40, 64, 22));
    content()->addSubview(toggle.get());
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    // Changing the theme does not touch the pictures at once. The toggle notices the change when
    // it draws, so the test asks for a drawing and waits for the graphite picture.
    LMSetThemeIdentifier(LMAppearanceGraphiteThemeIdentifier);
    toggle->setNeedsDisplay(true);
    EXPECT_TRUE(LMTestInput::waitFor(
        [&] { return toggle->clipImageView()->image() == KXImageUtil::imageNamed("TimelineSwitch-Clip-1N-Graphite").get(); },
        60));
    // An emptied picture serves as a marker: if the toggle loaded its pictures at every drawing,
    // this one would come back.
    toggle->clipImageView()->setImage(nullptr);
    toggle->setNeedsDisplay(true);
    LMTestInput::spin(0.2);
    EXPECT_EQ(toggle->clipImageView()->image(), nullptr) << "the same theme loads nothing";
    // A change of mode sets the pictures again, which also fills the one emptied above before the
    // screenshot is taken.
    toggle->setMode(KXTimelineToggle::kTimelineMode);
    shoot("shell-timeline-toggle");
}

TEST_F(PaneWidgets, ModifierTestsReadTheCurrentEvent)
{
    EXPECT_FALSE(KXKeyboardUtil::isCommandKeyDown()) << "no current event";
    // Each flag starts at the opposite of what is expected, so a probe that never ran could not
    // pass. Shift starts true because the click is sent without it.
    bool command = false, option = false, shift = true;
    auto view = LMMake<ClickProbe>(LMMakeRect(10, 10, 50, 50), [&] {
        command = KXKeyboardUtil::isCommandKeyDown();
        option = KXKeyboardUtil::isOptionKeyDown();
        shift = KXKeyboardUtil::isShiftKeyDown();
    });
    content()->addSubview(view.get());
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    LMTestInput::click(view.get(), LMMakePoint(5, 5), LMCommandKeyMask | LMAlternateKeyMask);
    // The probe sets all three flags in one call, so once the first has arrived the other two can
    // be read without waiting.
    ASSERT_TRUE(LMTestInput::waitFor([&] { return command; }, 60));
    EXPECT_TRUE(option);
    EXPECT_FALSE(shift);
}

// ---- The list data source ---------------------------------------------------

class ListDataSource : public PaneWidgets {
protected:
    void SetUp() override
    {
        PaneWidgets::SetUp();
        outline = LMMake<LMOutlineView>(LMMakeRect(10, 10, 300, 260));
        for (const char* identifier : {"name", "duration"}) {
            auto column = LMMake<LMTableColumn>(identifier);
            // The comparison goes through std::string because comparing two character pointers
            // would compare addresses, not text.
            column->setWidth(identifier == std::string("name") ? 200 : 90);
            outline->addTableColumn(column.get());
        }
        content()->addSubview(outline.get());
    }
    void TearDown() override
    {
        // The outline is told to forget the source while both exist. Members are destroyed in
        // reverse order, so the source would go before the outline that points at it.
        outline->setOutlineDataSource(nullptr);
        PaneWidgets::TearDown();
    }
    // Each call makes a new item, so two items of the same record are different objects. A test
    // that needs the very entry shown takes it from the list instead.
    LMRef<LMObject> item(TestRecord& record) { return LMMake<KXListItem>(&record); }
    // A group is a dictionary with a single key, its name, whose value is the array of its
    // children. That shape is how the data source tells a group from a record.
    static LMRef<LMObject> group(const std::string& name, std::vector<LMRef<LMObject>> children)
    {
        auto dictionary = LMMutableDictionary::dictionary();
        auto array = LMMutableArray::array();
        for (auto& child : children)
            array->addObject(child);
        dictionary->setObject(array, name);
        return dictionary;
    }
    // The members keep the list and its source alive for the rest of the test. The outline is
    // reloaded last, when the source it will ask is in place.
    void show(std::vector<LMRef<LMObject>> entries)
    {
        list = LMMutableArray::array();
        for (auto& entry : entries)
            list->addObject(entry);
        source = LMMake<KXListDataSource>(list.get());
        outline->setOutlineDataSource(source.get());
        outline->reloadData();
    }
    // Returns null for an identifier the outline does not have. The tests use "other" this way, to
    // ask the source for a value without a known column.
    LMTableColumn* column(const char* identifier)
    {
        for (const auto& c : outline->tableColumns())
            if (c->identifier() == identifier)
                return c.get();
        return nullptr;
    }
    // Asks the source directly, without the outline in between. A missing value becomes "(none)",
    // which keeps it apart from an empty text such as a folder's duration.
    std::string shown(LMObject* entry, const char* identifier)
    {
        LMRef<LMObject> value = source->objectValueForTableColumn(outline.get(), column(identifier), entry);
        if (!value)
            return "(none)";
        auto* text = LMCast<LMString>(value.get());
        return text ? text->utf8() : "(not a text)";
    }

    LMRef<LMOutlineView> outline;
    LMRef<LMMutableArray> list;
    LMRef<KXListDataSource> source;
    // Only the first circle has a programmer's name, "Circle". When that record is passed as a
    // parent, this name is the one that matches the group's key.
    TestRecord fade{kRKTransitionPluginItem, "Cross Dissolve"}, push{kRKTransitionPluginItem, "Push"},
        wipe{kRKTransitionPluginItem, "Wipe"}, scroll{kRKTitlePluginItem, "Scrolling Credits"},
        sepia{kRKPluginItem, "Sepia"}, circle{kRKTransitionPluginItem, "Circle Closing", "Circle"},
        circleOpen{kRKTransitionPluginItem, "Circle Opening"}, circleShut{kRKTransitionPluginItem, "Circle Shut"};
};

TEST_F(ListDataSource, RowsCountTheChildrenOfExpandedGroupsOnly)
{
    LMRef<LMObject> circles = group("Circle", {item(circle), item(circleOpen), item(circleShut)});
    show({circles, item(fade), item(push), item(wipe)});
    EXPECT_TRUE(source->isItemExpandable(outline.get(), circles.get()));
    EXPECT_EQ(source->numberOfChildrenOfItem(outline.get(), nullptr), 4);
    EXPECT_EQ(source->numberOfChildrenOfItem(outline.get(), circles.get()), 3);
    // Only null and a group have children of their own to count. A plain record gets the count of
    // the top level, which is 4 here, not 0.
    EXPECT_EQ(source->numberOfChildrenOfItem(outline.get(), list->objectAtIndex(1)), 4) << "any other entry: the top";
    EXPECT_EQ(source->childOfItem(outline.get(), 2, circles.get()), KXListDataSource::groupChildren(circles.get())->objectAtIndex(2));

    const auto name = [](const char* text) { return LMString::string(text); };
    // Rows are counted as the outline shows them. Folded, the group is one row and Push is row 2.
    // Opened, its three children take rows 1 to 3, so Cross Dissolve moves to 4, Push to 5 and
    // Wipe to 6.
    EXPECT_EQ(KXListDataSource::indexOfCellNamedInArray(name("Push").get(), list.get(), outline.get()), 2);
    outline->expandItem(circles.get());
    EXPECT_EQ(KXListDataSource::indexOfCellNamedInArray(name("Push").get(), list.get(), outline.get()), 5);
    EXPECT_EQ(KXListDataSource::indexOfCellNamedInArray(name("Cross Dissolve").get(), list.get(), outline.get()), 4);
    EXPECT_EQ(outline->rowForItem(list->objectAtIndex(1)), 4) << "the row the outline shows";
    EXPECT_EQ(KXListDataSource::indexOfCellNamedInArray(name("push").get(), list.get(), outline.get()), -1)
        << "names are compared exactly";
    EXPECT_EQ(KXListDataSource::indexOfCellNamedInArray(name("Iris").get(), list.get(), outline.get()), -1);

    // Something has to be selected first, or a search that wrongly cleared the selection could not
    // be seen.
    outline->selectRow(1, false);
    KXListDataSource::selectCellNamedInOutlineView(name("Iris").get(), outline.get(), nullptr);
    EXPECT_EQ(outline->selectedRows(), std::vector<int32_t>{1}) << "a missing name selects nothing";
    KXListDataSource::selectCellNamedInOutlineView(name("Wipe").get(), outline.get(), nullptr);
    EXPECT_EQ(outline->selectedRows(), std::vector<int32_t>{6});
}

TEST_F(ListDataSource, SelectingUnderAParentOpensItsGroup)
{
    // The Push group is opened before the search so that the rows ahead of the Circle group
    // include a child. The row found inside Circle has to count it.
    LMRef<LMObject> pushes = group("Push", {item(push)});
    LMRef<LMObject> circles = group("Circle", {item(circleOpen), item(circleShut)});
    show({item(fade), pushes, circles, item(wipe)});
    outline->expandItem(pushes.get());
    // The parent record is not in the group itself. It only leads there through its programmer's
    // name, and a folded group must be opened before one of its children has a row to select.
    KXListDataSource::selectCellNamedInOutlineView(LMString::string("Circle Shut").get(), outline.get(), AsPlugin(circle));
    EXPECT_TRUE(outline->isItemExpanded(circles.get()));
    ASSERT_EQ(outline->selectedRows().size(), 1u);
    EXPECT_EQ(outline->itemAtRow(outline->selectedRows()[0]), KXListDataSource::groupChildren(circles.get())->objectAtIndex(1));

    KXListDataSource::selectCellNamedInOutlineView(LMString::string("Circle Wide").get(), outline.get(), AsPlugin(circle));
    EXPECT_EQ(outline->selectedRows(), std::vector<int32_t>{outline->rowForItem(circles.get())})
        << "a name missing from the group selects the group";

    TestRecord nobody{kRKTransitionPluginItem, "Nobody", "No Such Group"};
    // Wipe does exist at the top level, but the parent names a group that does not. The search
    // does not fall back to the top, and the earlier selection stays.
    KXListDataSource::selectCellNamedInOutlineView(LMString::string("Wipe").get(), outline.get(), AsPlugin(nobody));
    EXPECT_EQ(outline->selectedRows(), std::vector<int32_t>{outline->rowForItem(circles.get())}) << "no such group";
}

TEST_F(ListDataSource, ColumnsShowNamesAndDurations)
{
    TestRecord rain{kRKSoundEffectItem, "Rain.aiff"}, thunder{kRKSoundEffectItem, "Thunder.Clap.aif"},
        animals{kRKSoundEffectItem, "Animals"}, odd{kRKFrameRunItem, "odd"};
    rain.seconds = 1.5;
    animals.folder = true;
    LMRef<LMObject> effects = group("Nature", {item(rain)});
    show({effects, item(thunder), item(animals), item(scroll), item(sepia), item(odd)});
    // A plain pointer into the group's array, good as long as the group above is kept.
    LMObject* rainItem = KXListDataSource::groupChildren(effects.get())->objectAtIndex(0);

    services.frameRate = 25;
    EXPECT_EQ(shown(rainItem, "name"), "Rain");
    EXPECT_EQ(shown(list->objectAtIndex(1), "name"), "Thunder.Clap") << "only the last extension goes";
    // Earlier calls may have left entries, and the checks below count the calls and read the first
    // one.
    services.neighbours().timecodeCalls.clear();
    shown(rainItem, "duration");
    ASSERT_EQ(services.neighbours().timecodeCalls.size(), 1u);
    // 1.5 x 25 is 37.5 frames, and the half is dropped. At 29.97 the product is 44.955, which
    // gives 44 and not 45.
    EXPECT_EQ(services.neighbours().timecodeCalls[0], std::make_pair(37, 8)) << "1.5 s at 25 fps, cut toward zero";
    services.frameRate = 29.97;
    shown(rainItem, "duration");
    EXPECT_EQ(services.neighbours().timecodeCalls.back(), std::make_pair(44, 8));
    // Durations read from damaged sound files stay within what a frame count
    // can hold: nothing below none, nothing past the largest count.
    struct Odd {
        double seconds, rate;
        int32_t frames;
    };
    // An hour at 30000/1001 frames a second is 107892.1 frames, so 107892. A negative length or
    // one that is not a number gives 0. A length of 1e12 seconds would be 25e12 frames, far more
    // than 32 bits hold, so it stops at INT32_MAX, as infinity does.
    const Odd odds[] = {
        {1.5, 30000.0 / 1001.0, 44},
        {3600.0, 30000.0 / 1001.0, 107892},
        {-2.0, 25, 0},
        {std::nan(""), 25, 0},
        {1e12, 25, INT32_MAX},
        {-1e12, 25, 0},
        {std::numeric_limits<double>::infinity(), 25, INT32_MAX},
    };
    for (const Odd& o : odds) {
        SCOPED_TRACE(testing::Message() << o.seconds << " s at " << o.rate);
        // The item refers to the record and does not copy it, so changing the field is enough and
        // the list need not be built again.
        rain.seconds = o.seconds;
        services.frameRate = o.rate;
        shown(rainItem, "duration");
        EXPECT_EQ(services.neighbours().timecodeCalls.back(), std::make_pair(o.frames, 8));
    }
    EXPECT_EQ(shown(rainItem, "other"), "(none)");
    EXPECT_EQ(shown(list->objectAtIndex(2), "duration"), "") << "a folder has no duration";

    // Titles and plug-ins answer with their name whatever the column, even for one that does not
    // exist. Sound effects are the ones that tell the columns apart, and a group answers for
    // "name" alone.
    for (const char* identifier : {"name", "duration", "other"}) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(shown(list->objectAtIndex(3), identifier), "Scrolling Credits");
        EXPECT_EQ(shown(list->objectAtIndex(4), identifier), "Sepia");
        EXPECT_EQ(shown(list->objectAtIndex(5), identifier), "(none)") << "a record of another type";
    }
    EXPECT_EQ(shown(effects.get(), "name"), "Nature");
    EXPECT_EQ(shown(effects.get(), "duration"), "(none)");
    EXPECT_EQ(shown(nullptr, "name"), "(none)");

    outline->expandItem(effects.get());
    shoot("shell-list-data-source");
}

TEST_F(ListDataSource, OnlyTitlesTransitionsAndSoundEffectsAreDragged)
{
    TestRecord rain{kRKSoundEffectItem, "Rain.aiff"}, animals{kRKSoundEffectItem, "Animals"};
    animals.folder = true;
    LMRef<LMObject> circles = group("Circle", {item(circle)});
    // The effect, the folder and the group are there to be refused. They are mixed with entries
    // that can be dragged, so the cases show that the first entry decides.
    show({item(fade), item(scroll), item(sepia), item(rain), item(animals), circles});
    struct Case {
        const char* what;
        std::vector<LMRef<LMObject>> dragged;
        bool starts;
        std::string_view type;
        // Compared with the address on the pasteboard, which is that of the record's base part.
        // The two agree while the base lies at the start of TestRecord; adding a virtual function
        // to TestRecord could move it.
        const void* record;
        int timelineSwitches;
    };
    const std::vector<Case> cases = {
        {"transition", {item(fade), item(sepia)}, true, KXPluginPboardType, &fade, 0},
        {"title", {item(scroll)}, true, KXPluginPboardType, &scroll, 0},
        {"sound effect", {item(rain)}, true, KXSoundFXPboardType, &rain, 1},
        {"effect first", {item(sepia), item(fade)}, false, {}, nullptr, 0},
        {"folder first", {item(animals), item(rain)}, false, {}, nullptr, 0},
        {"group first", {circles, item(fade)}, false, {}, nullptr, 0},
        {"nothing", {}, false, {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets its own pasteboard, so types written by an earlier drag cannot hide that
        // a refused one wrote nothing.
        LMRef<LMPasteboard> pasteboard = LMPasteboard::pasteboardWithUniqueName();
        auto dragged = LMMutableArray::array();
        for (const auto& entry : c.dragged)
            dragged->addObject(entry);
        services.timelineSwitches = 0;
        // For the transition case two entries are dragged but only the first one's address is
        // written. If the first entry cannot be dragged, nothing is, even when a later one could
        // be.
        EXPECT_EQ(source->writeItemsToPasteboard(outline.get(), dragged.get(), pasteboard.get()), c.starts);
        EXPECT_EQ(services.timelineSwitches, c.timelineSwitches);
        if (!c.starts) {
            EXPECT_TRUE(pasteboard->types().empty());
            continue;
        }
        EXPECT_EQ(pasteboard->types(), std::vector<std::string>{std::string(c.type)});
        // The pasteboard carries the record's address, not its contents, so the value has meaning
        // only in this process and while the record exists.
        EXPECT_EQ(pasteboard->recordAddressesForType(c.type),
                  std::vector<uint64_t>{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c.record))});
    }
}

TEST_F(ListDataSource, ExpandedGroupsAreSavedByName)
{
    // The name is all that is saved, and it is looked up again in the current list. A plain record
    // gives null when saving and is not found when loading, even if its name matches, because only
    // groups can be open.
    LMRef<LMObject> circles = group("Circle", {item(circle)});
    LMRef<LMObject> pushes = group("Push", {item(push)});
    show({item(fade), circles, pushes});
    LMRef<LMObject> saved = source->persistentObjectForItem(outline.get(), pushes.get());
    ASSERT_TRUE(LMCast<LMString>(saved.get()));
    EXPECT_EQ(LMCast<LMString>(saved.get())->utf8(), "Push");
    EXPECT_EQ(source->persistentObjectForItem(outline.get(), list->objectAtIndex(0)), nullptr);
    EXPECT_EQ(source->itemForPersistentObject(outline.get(), saved.get()), pushes.get());
    EXPECT_EQ(source->itemForPersistentObject(outline.get(), LMString::string("Cross Dissolve").get()), nullptr)
        << "only groups are found";
    EXPECT_EQ(source->itemForPersistentObject(outline.get(), LMString::string("Iris").get()), nullptr);
}

// ---- The small previews --------------------------------------------------------

TEST_F(PaneWidgets, TheBlackBoxRefitsFromItsLaidOutSize)
{
    auto box = LMMake<KXSmallBlackPreview>(LMMakeRect(100, 100, 160, 120));
    // The size is noted when the box is made and kept for the class, apart from the frame that
    // later changes. Every refit starts from it.
    EXPECT_EQ(KXSmallBlackPreview::layedOutBounds(), LMMakeRect(0, 0, 160, 120));
    EXPECT_EQ(box->tag(), 100);
    EXPECT_TRUE(box->acceptsFirstMouse(nullptr));
    EXPECT_FALSE(box->mouseDownCanMoveWindow());
    struct Case {
        double aspect;
        LMRect frame;
    };
    // The order matters. After the 1:1 case the box is 120 x 120; a refit from that frame would
    // give a height of about 68 for 16:9, while one from the laid-out size gives 90 again. The
    // repeated last case shows that nothing drifts.
    const Case cases[] = {
        {16.0 / 9.0, LMMakeRect(100, 115, 160, 90)},
        {4.0 / 3.0, LMMakeRect(100, 100, 160, 120)},
        {1.0, LMMakeRect(120, 100, 120, 120)},
        {16.0 / 9.0, LMMakeRect(100, 115, 160, 90)},
        {16.0 / 9.0, LMMakeRect(100, 115, 160, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        services.aspect = c.aspect;
        box->resizeForCurrentVideoFormat();
        EXPECT_EQ(box->frame(), c.frame);
    }
}

TEST_F(PaneWidgets, TheBlackBoxStoresPointsInFormatPixelsAndHandsClicksOn)
{
    auto box = LMMake<KXSmallBlackTransitionsPreview>(LMMakeRect(40, 40, 160, 120));
    content()->addSubview(box.get());
    // The panes hand back a plug-in's point as its record keeps it, on a
    // 640 x 480 picture, whatever the box's size.
    struct Case {
        float x, y, formatX, formatY;
    };
    for (const Case& c : {Case{320, 240, 360, 288}, Case{0, 0, 0, 0}, Case{640, 480, 720, 576}, Case{160, 120, 180, 144}}) {
        // The format here is 720 x 576, so x grows by 720/640 = 1.125 and y by 576/480 = 1.2. The
        // point (160, 120) is stored as (180, 144).
        box->setXAndY(c.x, c.y);
        EXPECT_EQ(services.pointX, c.formatX);
        EXPECT_EQ(services.pointY, c.formatY);
    }

    int previewClicks = 0;
    auto live = LMMake<ClickProbe>(LMMakeRect(0, 0, 160, 120), [&] { ++previewClicks; });
    // Replaces the plain preview, so that a click handed on by the box ends in a view that can
    // count it.
    services.transitionPreview = live;
    TestRecord plain{kRKTransitionPluginItem, "Push"}, pointed{kRKTransitionPluginItem, "Circle Closing"};
    // The two records differ in this flag alone as far as the box can see. The click is handed on
    // for the one that has it and dropped for the other.
    pointed.flags = 0x400;
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));

    services.selectedPlugin = AsPlugin(plain);
    LMTestInput::click(box.get(), LMMakePoint(20, 20));
    LMTestInput::spin(0.2);
    EXPECT_EQ(previewClicks, 0);
    EXPECT_TRUE(services.calls.empty());

    services.selectedPlugin = AsPlugin(pointed);
    LMTestInput::click(box.get(), LMMakePoint(20, 20));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return previewClicks == 1; }, 60));
    // The box brings up the live preview first and then passes the same click to it. Exactly one
    // call shows that the earlier click on the other plug-in left nothing behind.
    EXPECT_EQ(services.calls, std::vector<std::string>{"displaySmallPreview 4"});

    // The middle of the 720 x 576 picture, so the screenshot does not depend on where the clicks
    // above left the point.
    services.pointX = 360;
    services.pointY = 288;
    shoot("shell-small-black-preview");
}

TEST_F(PaneWidgets, TheLargePreviewDrawsTheRenderingClipUnderThePlayHead)
{
    _RKProject* project = RKGetProject();
    ASSERT_TRUE(project);
    struct Case {
        RKClipKind kind;
        bool rendering;
        bool drawn;
    };
    // A frame is drawn only for a clip that carries the rendering flag and is neither a still nor
    // a pan-and-zoom clip. The last case is the first one without the flag.
    const Case cases[] = {
        {kRKTitleClip, true, true},
        {kRKStillClip, true, false},
        {kRKPanZoomClip, true, false},
        {kRKTitleClip, false, false},
    };
    auto view = LMMake<KXInkwellView>(LMMakeRect(0, 0, 160, 120));
    content()->addSubview(view.get());
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    LMTestInput::spin(0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        _RKClip record{};
        record.itemType = kRKVideoClipItem;
        record.kind = c.kind;
        record.runtimeState.flags = c.rendering ? uint32_t(kRKClipRendering) : 0u;
        // The clip runs from frame 0, as its other fields are zero, to 50, so the play head at 20
        // falls inside it.
        record.outPoint = 50;
        _RKClip* clip = &record;
        _RKClip* saved = project->timelineClips;
        // The project is made to point at a local record for the length of one case, so that this
        // clip is the whole timeline.
        project->timelineClips = clip;
        services.playHead = 20;
        services.renderedFrames.clear();
        view->setNeedsDisplay(true);
        if (c.drawn)
            LMTestInput::waitFor([&] { return !services.renderedFrames.empty(); }, 60);
        else
            LMTestInput::spin(0.1);
        // Put back before the assertions: a fatal one leaves the test at once, and the project
        // would be left pointing at a record that no longer exists.
        project->timelineClips = saved;
        ASSERT_EQ(services.renderedFrames.empty(), !c.drawn);
        if (c.drawn) {
            // The clip is the first on the timeline and starts at 0, so its own frame number is
            // the same as the play head, 20.
            EXPECT_EQ(services.renderedFrames[0], std::make_pair(20, clip));
        }
    }
}

// ---- The direction picker --------------------------------------------------------

class DirectionPicker : public PaneWidgets {
protected:
    void SetUp() override
    {
        PaneWidgets::SetUp();
        panes = LMMake<KXTabView>(LMMakeRect(10, 10, 400, 280));
        for (const char* identifier : {"titles", "transitions"}) {
            auto pane = LMMake<LMTabViewItem>(identifier);
            pane->setView(LMMake<LMView>(LMMakeRect(0, 0, 380, 240)).get());
            panes->addTabViewItem(pane.get());
        }
        content()->addSubview(panes.get());
        controller = LMMake<KXAppController>();
        // The picker serves both panes, and which one is in front decides where a chosen direction
        // is stored and previewed. The controller has to know the tabs before any click is sent.
        controller->setPluginsTabView(panes.get());
        picker = LMMake<KXPluginDirectionView>(LMMakeRect(41, 41, 38, 38));
    }
    void TearDown() override
    {
        // The picker and the controller are let go before the base class undoes the shared state,
        // while the window and the doubles are still there.
        picker = nullptr;
        controller = nullptr;
        PaneWidgets::TearDown();
    }
    void place(const char* pane)
    {
        // The pane is brought to the front before the picker is put in it, because clicks reach
        // only a view that is showing.
        panes->selectTabViewItemWithIdentifier(pane);
        panes->tabViewItemAtIndex(panes->indexOfTabViewItemWithIdentifier(pane))->view()->addSubview(picker.get());
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    }
    // A point at the distance and angle (degrees) from the picker's centre,
    // in its own coordinates.
    LMPoint polar(float distance, float degrees) const
    {
        const float radians = degrees * static_cast<float>(M_PI) / 180.0f;
        // The picker is 40 x 40 after its frame has grown, so its centre is (20, 20). Angles run
        // anticlockwise from the right: 90 degrees at distance 10 is (20, 30), above the centre.
        return LMMakePoint(20 + distance * std::cos(radians), 20 + distance * std::sin(radians));
    }
    LMRef<KXTabView> panes;
    LMRef<KXAppController> controller;
    LMRef<KXPluginDirectionView> picker;
};

TEST_F(DirectionPicker, AStartsDisabledInAFrameOneLargerOnEverySide)
{
    // The frame given was (41, 41, 38, 38). One point more on every side moves the corner to 40
    // and makes both sides 40.
    EXPECT_EQ(picker->frame(), LMMakeRect(40, 40, 40, 40));
    EXPECT_EQ(picker->direction(), KXPluginDirectionView::kNone);
    EXPECT_FALSE(picker->verticalSupported());
    EXPECT_FALSE(picker->horizontalSupported());
    EXPECT_FALSE(picker->mouseDownCanMoveWindow());
}

TEST_F(DirectionPicker, WedgesOfRadiusTwentyAroundTheCentre)
{
    struct Case {
        float distance, degrees;
        uint8_t direction;
    };
    // The wedges meet on the diagonals, so 134 and 136 degrees lie on either side of the border
    // between up and left. The right wedge spans 0, which is why both 350 and 10 belong to it. A
    // distance of 19.9 is still inside and 21 is not.
    const Case cases[] = {
        {10, 90, KXPluginDirectionView::kUp},     {10, 270, KXPluginDirectionView::kDown},
        {10, 180, KXPluginDirectionView::kLeft},  {10, 0, KXPluginDirectionView::kRight},
        {19.9f, 350, KXPluginDirectionView::kRight}, {19.9f, 10, KXPluginDirectionView::kRight},
        {15, 134, KXPluginDirectionView::kUp},    {15, 136, KXPluginDirectionView::kLeft},
        {15, 226, KXPluginDirectionView::kDown},  {15, 314, KXPluginDirectionView::kDown},
        {21, 90, KXPluginDirectionView::kNone},   {21, 0, KXPluginDirectionView::kNone},
        {25, 200, KXPluginDirectionView::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " at " << c.degrees);
        const LMPoint at = polar(c.distance, c.degrees);
        // Stays at none when no path holds the point. No case lies exactly on a border, so the
        // order in which the paths are asked does not affect the result.
        uint8_t hit = KXPluginDirectionView::kNone;
        if (picker->upPath().containsPoint(at))
            hit = KXPluginDirectionView::kUp;
        else if (picker->downPath().containsPoint(at))
            hit = KXPluginDirectionView::kDown;
        else if (picker->rightPath().containsPoint(at))
            hit = KXPluginDirectionView::kRight;
        else if (picker->leftPath().containsPoint(at))
            hit = KXPluginDirectionView::kLeft;
        EXPECT_EQ(hit, c.direction);
    }
}

TEST_F(DirectionPicker, DisabledDirectionsIgnoreClicks)
{
    place("titles");
    // One click for each pair, up for the vertical and right for the horizontal, while neither has
    // been enabled.
    LMTestInput::click(picker.get(), polar(10, 90));
    LMTestInput::click(picker.get(), polar(10, 0));
    LMTestInput::spin(0.2);
    EXPECT_EQ(picker->direction(), KXPluginDirectionView::kNone);
    EXPECT_TRUE(services.calls.empty());
    // Only the enabled pair answers.
    picker->enableHorizontal();
    LMTestInput::click(picker.get(), polar(10, 90));
    LMTestInput::click(picker.get(), polar(10, 180));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return picker->direction() == KXPluginDirectionView::kLeft; }, 60));
}

TEST_F(DirectionPicker, APressShowsTheHeldLookAndTheReleaseStoresAndPreviews)
{
    TestRecord style{kRKTitlePluginItem, "Scrolling Credits"};
    // Marks the style as the chosen one in the list the title pane looks through. The preview
    // after the release takes its name from here.
    style.selected = 1;
    services.titleList = AsPlugin(style);
    picker->enableVertical();
    picker->enableHorizontal();
    picker->setDirection(KXPluginDirectionView::kUp);
    place("titles");

    // Pressing the selected arrow: its held look for the theme.
    LMTestInput::press(picker.get(), polar(10, 90));
    ASSERT_TRUE(LMTestInput::waitFor([] { return KXPluginDirectionView::heldArrow() == KXPluginDirectionView::kUp; }, 60));
    // The arrow was already the current direction, so the press changes only the look. This flag
    // keeps an arrow held again apart from one just chosen, and the two have different pictures.
    EXPECT_FALSE(KXPluginDirectionView::changedByPress());
    EXPECT_EQ(picker->upSelected().get(), KXImageUtil::imageNamed("DirUpSelectedBlue.tiff").get());
    LMTestInput::release(picker.get(), polar(10, 90));
    ASSERT_TRUE(LMTestInput::waitFor([] { return KXPluginDirectionView::heldArrow() == KXPluginDirectionView::kNone; }, 60));

    // Pressing another arrow selects it at once with the just-selected look.
    services.calls.clear();
    LMTestInput::press(picker.get(), polar(10, 180));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return picker->direction() == KXPluginDirectionView::kLeft; }, 60));
    EXPECT_TRUE(KXPluginDirectionView::changedByPress());
    EXPECT_EQ(KXPluginDirectionView::selectedImageName(KXPluginDirectionView::kLeft, KXPluginDirectionView::heldArrow(),
                                                       KXPluginDirectionView::changedByPress(), false),
              "dctrl_left0H.tiff");
    EXPECT_EQ(picker->leftSelected().get(), KXImageUtil::imageNamed("dctrl_left0H.tiff").get());
    EXPECT_TRUE(services.calls.empty()) << "a press stores nothing and previews nothing";
    LMTestInput::release(picker.get(), polar(10, 180));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !services.calls.empty(); }, 60));
    EXPECT_EQ(KXPluginDirectionView::heldArrow(), KXPluginDirectionView::kNone);
    // The direction goes to two places, the settings in use and the interface state's record, and
    // both must agree after the release.
    EXPECT_EQ(services.titleSettings.dir, KXPluginDirectionView::kLeft);
    EXPECT_EQ(RKGetInterfaceStateRecord()->titleSettings.dir, KXPluginDirectionView::kLeft);
    // The preview view is added for the preview and taken away after it, so the three calls must
    // come in this order.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"addTitlePreview", "preview Scrolling Credits in title preview",
                                                        "removeTitlePreview"}));
    EXPECT_EQ(services.transitionDirection, 0);

    // Under graphite the held look of a selected arrow changes.
    LMSetThemeIdentifier(LMAppearanceGraphiteThemeIdentifier);
    // The arguments are the arrow, the one being held, whether the press changed the direction,
    // and whether the theme is graphite. Here the up arrow is held and was already selected.
    EXPECT_EQ(KXPluginDirectionView::selectedImageName(KXPluginDirectionView::kUp, KXPluginDirectionView::kUp, false, true),
              "dctrl_up1Hgraphite.tiff");
    EXPECT_EQ(picker->leftSelected().get(), KXImageUtil::imageNamed("DirLeftSelected.tiff").get());
    shoot("shell-direction-picker");
}

TEST_F(DirectionPicker, TheTransitionsPanesPickerStoresTheTransitionDirection)
{
    TestRecord transition{kRKTransitionPluginItem, "Push"};
    services.selectedTransition = AsPlugin(transition);
    picker->enableHorizontal();
    place("transitions");
    LMTestInput::click(picker.get(), polar(12, 0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return services.transitionDirection == KXPluginDirectionView::kRight; }, 60));
    // The black box is taken away so that the live preview can be seen, and comes back once the
    // preview has run.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"removeTransitionBlackPreview",
                                                        "preview Push in transition preview", "addTransitionBlackPreview"}));

    // Released outside every wedge: the press already chose, nothing is stored.
    services.calls.clear();
    services.transitionDirection = 0;
    // The picker does not follow the mouse inside its press as the toggle does, so the drag and
    // the release can be sent one after the other. At distance 30 the release is outside the
    // radius of 20: the arrow chosen by the press stays, but storing and previewing belong to a
    // release on a wedge.
    LMTestInput::press(picker.get(), polar(12, 180));
    LMTestInput::drag(picker.get(), polar(30, 180));
    LMTestInput::release(picker.get(), polar(30, 180));
    ASSERT_TRUE(LMTestInput::waitFor([] { return KXPluginDirectionView::heldArrow() == KXPluginDirectionView::kNone; }, 60));
    LMTestInput::spin(0.1);
    EXPECT_EQ(picker->direction(), KXPluginDirectionView::kLeft);
    EXPECT_EQ(services.transitionDirection, 0);
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(DirectionPicker, SetDirectionWaitsForTheNextDrawing)
{
    place("titles");
    picker->enableVertical();
    LMTestInput::spin(0.1);
    // Draws at once, so that no request for drawing is pending and a new one would show.
    picker->display();
    ASSERT_FALSE(picker->needsDisplay());
    picker->setDirection(KXPluginDirectionView::kDown);
    // The value changes straight away but no drawing is asked for. A caller that wants the new
    // arrow to be seen has to request that itself.
    EXPECT_FALSE(picker->needsDisplay());
    EXPECT_EQ(picker->direction(), KXPluginDirectionView::kDown);
}

} // namespace
