// The launch checks, quit preparation, the application object's routing
// of mouse-moved events, the box that does not grow and the tab view.
#include "ShellGuiSupport.h"

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/runloop/LMHelpBooks.h"
#include "platform/loom/views/LMHelpViewer.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXAppController.h"
#include "shell/KXApplication.h"
#include "shell/KXLaunch.h"
#include "shell/KXNonEnlargableBox.h"
#include "shell/KXTabView.h"
#include "shell/tests/ShellTestSupport.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace {

// Each test gets its own services and alert robot. Both still exist while TearDown runs, because
// gtest destroys a fixture's members only afterwards, and the pool made there as a local is gone
// again before they are.
class LaunchTest : public ::testing::Test {
protected:
    void TearDown() override { LMLateReleasePool drain; }
    ShellGui::Services services;
    ShellGui::AlertRobot robot;
};

TEST_F(LaunchTest, TheVersionGateAndItsAlert)
{
    // The version is compared as hexadecimal digits, 0x1034 for the 10.3.4 that the alert names.
    // The table has both sides of that limit: 0x1033 is refused, 0x1034 itself runs, 0x1040 is
    // above it because its third digit is larger, 0x1029 is below, and a version of zero counts as
    // too old.
    struct Case {
        int32_t version;
        bool runs;
    } cases[] = {{0x1033, false}, {0x1034, true}, {0x1040, true}, {0x1029, false}, {0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(KXHostVersionAllowsLaunch(c.version), c.runs) << std::hex << c.version;
    // The expected message is what stands before the %@, then 10.3.4, then the text from two
    // characters further on, past the placeholder, with the URL text joined to it. The first text
    // therefore has to contain %@.
    const std::string first = ShellGui::text("versionAlert-unableToLaunch");
    const std::string expected =
        first.substr(0, first.find("%@")) + "10.3.4" + first.substr(first.find("%@") + 2) + ShellGui::text("versionAlert-HCNURL");
    EXPECT_EQ(KXVersionAlertMessage()->utf8(), expected) << "no separator between the two texts";
    // The answer is queued first because the alert is answered while KXShowVersionAlert runs; the
    // record is read straight after the call. 0 picks the first button.
    robot.expect(0);
    KXShowVersionAlert();
    ASSERT_EQ(robot.answered().size(), 1u);
    EXPECT_EQ(robot.answered()[0].texts, std::vector<std::string>{expected}) << "an empty title and the message";
    EXPECT_EQ(robot.answered()[0].buttons, std::vector<std::string>{ShellGui::text("versionAlert-quitButton")});
}

TEST_F(LaunchTest, AnotherCopyOfThisSessionIsFoundButNeverTheProgramItself)
{
    // An empty folder of the test's own becomes the runtime directory before the first question,
    // replacing a value already set, and the forked children inherit it. Copies running in the
    // real session thus do not decide the answers.
    torvel::testsupport::TempFolder runtime("torvel-session");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_FALSE(KXIsAnotherCopyRunning());
    // Another copy started after this one. Before this process is listed,
    // every copy with the signature counts. Once it is, the copy started
    // later finds this one and ends, and this one (running first) never
    // counts it: two copies started at once never both end.
    struct Case {
        bool registered;
        OSType signature;
        bool weFindIt;
        bool itFindsUs;
    } cases[] = {
        {false, FourCC("Othr"), false, false},
        {false, FourCC("Qlmk"), true, false},
        {true, FourCC("Othr"), false, true},
        {true, FourCC("Qlmk"), false, true},
    };
    // The order of the rows matters: once the third row has listed this process it stays listed,
    // so the unlisted rows come first. The fourth row registers it a second time, which has to
    // succeed as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.registered ? "listed, " : "not listed, ") +
                     (c.signature == FourCC("Qlmk") ? "Qlmk" : "Othr"));
        if (c.registered) {
            ASSERT_EQ(FLRegisterProcess(FourCC("Qlmk"), "Torvel"), noErr);
            EXPECT_FALSE(KXIsAnotherCopyRunning());
        }
        // The pipe makes parent and child take turns. The child registers, asks its own question
        // and only then writes one byte: t or f for the answer, n when it could not register. The
        // parent's read waits for that byte, so its own question at the end of the row meets a
        // child already listed.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            // The alarm ends the child after 60 seconds if the parent never gets to kill it.
            alarm(60);
            char answer = 'n';
            if (FLRegisterProcess(c.signature, "Copy") == noErr)
                answer = KXIsAnotherCopyRunning() ? 't' : 'f';
            if (write(ready[1], &answer, 1) != 1)
                _exit(1);
            // The child has to stay alive here, because the parent's question is about a copy that
            // is still running. It leaves through _exit, which skips the exit handlers inherited
            // with the fork.
            pause();
            _exit(0);
        }
        char answer = 0;
        const bool started = read(ready[0], &answer, 1) == 1 && answer != 'n';
        close(ready[0]);
        close(ready[1]);
        EXPECT_TRUE(started);
        EXPECT_EQ(answer == 't', c.itFindsUs) << "the later copy finds the earlier one";
        EXPECT_EQ(KXIsAnotherCopyRunning(), c.weFindIt);
        // SIGKILL ends the paused child and waitpid collects it, so it is gone before the next row
        // begins. The fourth row depends on that, since it expects no other copy directly after
        // registering, and so does the last check of the test.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_FALSE(KXIsAnotherCopyRunning());
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(LaunchTest, HelpBooksRegisterFromTheirBundle)
{
    EXPECT_EQ(KXRegisterHelpBook(), noErr) << "the application's bundle has its help book";
    ASSERT_TRUE(LMHelpBookFrontPage("Torvel Help"));
    EXPECT_TRUE(LMHelpPageWithAnchor(LMHelpBookFrontPage("Torvel Help")->parent_path(), "camera-connection"))
        << "the camera help's anchor";
    // Info.plist gives the folder and the name of the book, and Resources/Help exists but is still
    // empty. Each ofstream is a temporary that closes at the end of its statement, so the file is
    // on disk before the next call reads it.
    torvel::testsupport::TempFolder bundle("torvel-help");
    std::filesystem::create_directories(bundle / "Resources/Help");
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>LCBundleHelpBookFolder</key><string>Help</string>"
                                            "<key>LCBundleHelpBookName</key><string>Test Help</string></dict></plist>\n";
    FLRef reference;
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(bundle.path().c_str()), &reference, nullptr), noErr);
    // The same reference first fails with fnfErr and succeeds once index.html is there, so a
    // failed registration does not stand in the way of a later one.
    EXPECT_EQ(AHRegisterHelpBook(&reference), fnfErr) << "a book without its front page";
    std::ofstream(bundle / "Resources/Help/index.html") << "<html></html>\n";
    EXPECT_EQ(AHRegisterHelpBook(&reference), noErr);
    ASSERT_TRUE(LMHelpBookFrontPage("Test Help"));
    EXPECT_EQ(*LMHelpBookFrontPage("Test Help"), std::filesystem::path(bundle / "Resources/Help/index.html"));
    EXPECT_EQ(AHRegisterHelpBook(nullptr), paramErr);
}

// Quitting step by step, as a table.
class Steps : public KXQuitSteps {
public:
    bool recording = false;
    int16_t renders = 1;
    Save saved = Save::Saved;
    bool throws = false;
    bool failureHasAlert = true;
    // Steps append to this list in the order in which KXPrepareToQuit calls them, so comparing the
    // whole list catches a missing, extra or misplaced step. The two questions about recordings
    // leave no entry.
    std::vector<std::string> done;
    bool isMicrophoneRecording() override { return recording; }
    void stopMicrophoneRecording() override { done.push_back("stop microphone"); }
    bool cameraRecording = false;
    bool isCameraRecording() override { return cameraRecording; }
    void stopCameraRecording() override { done.push_back("stop web camera"); }
    int16_t confirmQuitWhileRendering() override
    {
        done.push_back("renders");
        return renders;
    }
    Save saveProject() override
    {
        done.push_back("save");
        if (throws)
            RKThrowFailure(kRKFileIOFailure, -34, "disk full");
        return saved;
    }
    void stopActiveRecording() override { done.push_back("stop recording"); }
    void tryStopDeck() override { done.push_back("stop deck"); }
    void revertToSavedSnapshot() override { done.push_back("revert"); }
    bool showFailure(RKException) override
    {
        // False here means that the failure had no alert of its own; the table then expects the
        // general not saved alert as the next step.
        done.push_back("failure alert");
        return failureHasAlert;
    }
    void showSaveFailedAlert() override { done.push_back("not saved alert"); }
};

TEST_F(LaunchTest, PrepareToQuitNeverDropsAFailedSave)
{
    using Save = KXQuitSteps::Save;
    // The answers: 1 goes on after a save, 2 keeps the program, 3 goes on without a save and
    // reverts. The running flag falls only with 1. For example, Cancelled gives renders, save and
    // then 2 with nothing stopped, while DontSave runs through both stops and the revert to 3.
    struct Case {
        const char* what;
        bool recording;
        int16_t renders;
        Save saved;
        bool throws;
        bool failureHasAlert;
        int16_t answer;
        std::vector<std::string> steps;
        bool running;
    } cases[] = {
        {"saved", false, 1, Save::Saved, false, true, 1, {"renders", "save", "stop recording", "stop deck"}, false},
        {"recording stops first", true, 1, Save::Saved, false, true, 1,
         {"stop microphone", "renders", "save", "stop recording", "stop deck"}, false},
        {"renders kept", false, 2, Save::Saved, false, true, 2, {"renders"}, true},
        {"save cancelled", false, 1, Save::Cancelled, false, true, 2, {"renders", "save"}, true},
        {"don't save", false, 1, Save::DontSave, false, true, 3,
         {"renders", "save", "stop recording", "stop deck", "revert"}, true},
        {"no project", false, 1, Save::NoProject, false, true, 3,
         {"renders", "save", "stop recording", "stop deck", "revert"}, true},
        // The mends: a failure keeps the program and the changes.
        {"save throws", false, 1, Save::Saved, true, true, 2, {"renders", "save", "failure alert"}, true},
        {"save throws a failure of no alert", false, 1, Save::Saved, true, false, 2,
         {"renders", "save", "failure alert", "not saved alert"}, true},
        {"save reports failure", false, 1, Save::Failed, false, true, 2, {"renders", "save", "not saved alert"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is shared by the whole process and the first row leaves it false. Without
        // raising it again, the rows that expect it unchanged would read the value of an earlier
        // row.
        KXSetApplicationRunning(true);
        Steps steps;
        steps.recording = c.recording;
        steps.renders = c.renders;
        steps.saved = c.saved;
        steps.throws = c.throws;
        steps.failureHasAlert = c.failureHasAlert;
        EXPECT_EQ(KXPrepareToQuit(steps), c.answer);
        EXPECT_EQ(steps.done, c.steps);
        EXPECT_EQ(KXApplicationRunningFlag(), c.running);
    }
}

// A web camera recording when the user quits: the recording ends before
// the save, so the saved project holds its clip.
TEST_F(LaunchTest, QuittingEndsAWebCameraRecordingBeforeTheSave)
{
    KXSetApplicationRunning(true);
    Steps steps;
    steps.recording = true;
    steps.cameraRecording = true;
    EXPECT_EQ(KXPrepareToQuit(steps), 1);
    EXPECT_EQ(steps.done, (std::vector<std::string>{"stop microphone", "stop web camera", "renders", "save",
                                                    "stop recording", "stop deck"}));
}

class Follower : public LMView, public KXMouseMovedReceiver {
public:
    using LMView::LMView;
    std::vector<LMPoint> heard;
    void kxMouseMoved(LMPoint point) override { heard.push_back(point); }
};

TEST_F(LaunchTest, MouseMovesOfAnyWindowReachTheViewUnderThePointerInTheMainWindow)
{
    ASSERT_NE(dynamic_cast<KXApplication*>(&LMApplication::sharedApplication()), nullptr);
    auto main = LMMake<LMWindow>(LMMakeRect(100, 300, 400, 300), LMTitledWindowMask);
    auto follower = LMMake<Follower>(LMMakeRect(50, 50, 200, 100));
    main->contentView()->addSubview(follower.get());
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(main.get()));
    ASSERT_EQ(LMApplication::sharedApplication().mainWindow(), main.get());
    // By the requested frames the palette is shifted by 20 points in both directions from the main
    // window. Its point (60, 40) is therefore (80, 60) in the main window, which falls inside the
    // follower's frame at (50, 50), 200 by 100, and is heard as (30, 10).
    auto palette = LMMake<LMPanel>(LMMakeRect(120, 320, 200, 100), LMTitledWindowMask);
    palette->orderFront(nullptr);
    LMTestInput::spin(0.05);
    // A point of the palette's over the follower: the follower hears it in
    // its own coordinates.
    LMPoint inPalette = LMMakePoint(60, 40);
    LMPoint screen = palette->convertBaseToScreen(inPalette);
    LMPoint inMain = main->convertScreenToBase(screen);
    LMTestInput::move(palette->contentView(), inPalette);
    ASSERT_FALSE(follower->heard.empty());
    EXPECT_EQ(follower->heard.back(), follower->convertPointFromView(inMain, nullptr));
    palette->orderOut(nullptr);
    main->orderOut(nullptr);
}

TEST_F(LaunchTest, TheBoxKeepsItsDesignedSizeWhileTheWindowIsLarger)
{
    auto window = LMMake<LMWindow>(LMMakeRect(100, 100, 400, 300), LMTitledWindowMask | LMResizableWindowMask);
    auto box = LMMake<KXNonEnlargableBox>(LMMakeRect(10, 10, 200, 100));
    box->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    window->contentView()->addSubview(box.get());
    struct Step {
        float windowWidth;
        LMSize requested;
        LMSize kept;
    } steps[] = {
        {400, {250, 100}, {200, 100}}, // wider than designed: back to 200, the window's width noted
        {450, {180, 100}, {200, 100}}, // the window is still wider than then: full size
        {350, {180, 100}, {180, 100}}, // the window is smaller now: the box follows
    };
    // The window is resized before the box gets its request, because the box weighs the request
    // against the window's current width. The rows build on each other: the 400 noted in the first
    // decides that 450 is still wide and 350 is not.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.windowWidth);
        LMRect frame = window->frame();
        frame.size.width = s.windowWidth;
        window->setFrame(frame, false);
        box->setFrame(LMRect{box->frame().origin, s.requested});
        EXPECT_EQ(box->frame().size, s.kept);
    }
    // Still the 400 from the first row: neither the refused 180 nor the accepted one notes a new
    // width.
    EXPECT_FLOAT_EQ(box->constrWinSize().width, 400);
    box->setFrame(LMMakeRect(10, 10, 100, 300));
    EXPECT_EQ(box->frame().size, LMMakeSize(100, 100)) << "one dimension per call: the height";
}

class Behind : public LMView {
public:
    using LMView::LMView;
    int clicks = 0;
    void mouseDown(LMEvent*) override { ++clicks; }
};

TEST_F(LaunchTest, TheTabViewPassesClicksOnOnlyWithFiveItemsOrFewer)
{
    auto window = LMMake<LMWindow>(LMMakeRect(100, 100, 500, 300), LMTitledWindowMask);
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    // Five and six are the two sides of the limit. Behind is the tab view's superview, so a click
    // that is passed on raises its count to 1. The pair is taken out of the window at the end of
    // each round and cannot catch the next round's click.
    for (int count : {5, 6}) {
        SCOPED_TRACE(count);
        auto behind = LMMake<Behind>(LMMakeRect(0, 0, 500, 300));
        auto tabs = LMMake<KXTabView>(LMMakeRect(10, 10, 480, 280));
        for (int i = 0; i < count; ++i)
            tabs->addTabViewItem(LMMake<LMTabViewItem>(std::string(1, char('a' + i))).get());
        behind->addSubview(tabs.get());
        window->contentView()->addSubview(behind.get());
        LMTestInput::click(tabs.get(), LMMakePoint(400, 200));
        EXPECT_EQ(behind->clicks, count <= 5 ? 1 : 0);
        behind->removeFromSuperview();
    }
    auto tabs = LMMake<KXTabView>(LMMakeRect(10, 10, 480, 280));
    LMObject* told = nullptr;
    auto controller = LMMake<LMView>(LMZeroRect);
    tabs->setDraggingEnteredSelector(controller.get(), [&](LMObject* object, LMDraggingInfo*) { told = object; });
    auto info = LMMake<LMDraggingInfo>(LMPasteboard::pasteboardWithUniqueName(), LMZeroPoint, LMDragOperationCopy,
                                       nullptr, nullptr, window.get(), 1);
    EXPECT_EQ(tabs->draggingEntered(info.get()), LMDragOperationNone);
    EXPECT_EQ(told, controller.get());
    window->orderOut(nullptr);
}

// The screen rule: at least 1024 by 720 whole points. A screen too small
// beeps, says so in the "BadScreenRez" alert (relaunch at launch, the
// program quits later) and asks to quit; after a change of the screens the
// alert comes back as long as the quit is cancelled and the screen is
// still too small.
TEST(ScreenRuleTest, TheSizeLimitCountsWholePoints)
{
    // The fraction is cut off, not rounded: 1023.9 counts as 1023 and is refused, while 1024.5 by
    // 720.5 counts as 1024 by 720 and passes. Both dimensions have to reach their limit, so 1280
    // by 719 fails on the height alone.
    struct Case {
        LMSize size;
        bool valid;
    } cases[] = {{{1024, 720}, true},    {{1023, 768}, false},   {{1280, 719}, false}, {{1023.9f, 800}, false},
                 {{1280, 719.9f}, false}, {{1024.5f, 720.5f}, true}, {{800, 600}, false},  {{0, 0}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(KXAppController::screenSizeIsValid(c.size), c.valid) << c.size.width << " x " << c.size.height;
}

TEST_F(LaunchTest, AScreenTooSmallShowsTheAlertAndQuitsAtLaunchAndAtEveryChange)
{
    // The two overrides replace the real display and the real end of the program.
    // terminateApplication returns to its caller, as a quit the user cancels does, and onQuit lets
    // the test change the screen in that moment.
    class Controller final : public KXAppController {
    public:
        LMSize screen{800, 600};
        std::vector<std::string> quits;
        std::function<void()> onQuit;
        LMSize mainScreenSize() const override { return screen; }
        void terminateApplication() override
        {
            quits.push_back("quit");
            if (onQuit)
                onQuit();
        }
    } controller;
    const std::vector<std::string> ok{ShellGui::text("OK")};
    auto texts = [](const char* message) {
        return std::vector<std::string>{ShellGui::text("BadScreenRez"), ShellGui::text(message)};
    };

    // Large enough: nothing at all.
    controller.screen = {1024, 720};
    const uint64_t beeps = LMBeepCount();
    controller.enforceMinimumScreenReqs(true);
    controller.applicationDidChangeScreenParameters();
    EXPECT_TRUE(robot.answered().empty());
    EXPECT_TRUE(controller.quits.empty());
    EXPECT_EQ(LMBeepCount(), beeps);

    // At launch: the relaunch text, one quit.
    controller.screen = {800, 600};
    robot.expect(0);
    controller.enforceMinimumScreenReqs(true);
    ASSERT_EQ(robot.answered().size(), 1u);
    EXPECT_EQ(robot.answered()[0].texts, texts("SetScreenRezRelaunch"));
    EXPECT_EQ(robot.answered()[0].buttons, ok);
    EXPECT_EQ(controller.quits.size(), 1u);
    EXPECT_EQ(LMBeepCount(), beeps + 1);

    // A later change: the running text. The user cancels the first quit
    // (the program goes on and the screen is still small): the alert comes
    // again; during the second the screen grows back and no third comes.
    robot.clear();
    controller.quits.clear();
    // quits was emptied above, so its size numbers the quits of this change. The first leaves 800
    // by 600 and brings a second alert; the second sets 1280 by 800, which passes the rule and
    // ends the loop.
    controller.onQuit = [&] {
        if (controller.quits.size() == 2)
            controller.screen = {1280, 800};
    };
    robot.expect(0);
    robot.expect(0);
    controller.applicationDidChangeScreenParameters();
    ASSERT_EQ(robot.answered().size(), 2u);
    for (const auto& answered : robot.answered()) {
        EXPECT_EQ(answered.texts, texts("SetScreenRezAlreadyRunning"));
        EXPECT_EQ(answered.buttons, ok);
    }
    EXPECT_EQ(controller.quits.size(), 2u);
}

} // namespace
