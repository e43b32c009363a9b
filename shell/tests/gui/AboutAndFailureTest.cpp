// The about window, the failure-mode alerts and the low-memory warnings.
#include "ShellGuiSupport.h"

#include "core/RKMemory.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/KXAboutWindowController.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXLaunch.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro of its own and Clang through __has_feature. Both roads
// define the same name, which decides how the low-memory test limits its memory.
#define SHELL_GUI_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHELL_GUI_UNDER_ASAN 1
#endif
#endif

#ifdef SHELL_GUI_UNDER_ASAN
// Lets an allocation past a gigabyte fail as the toolbox reports it, so that
// the core's memory really runs low.
extern "C" const char* __asan_default_options()
{
    // The low-memory test asks for 2000000000 bytes, about 1907 MB, so the limit of 1024 MB
    // refuses it. Without allocator_may_return_null the sanitizer would end the process at that
    // request instead of returning null.
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#else
#include <sys/resource.h>
#endif

namespace {

using ShellGui::text;

class AboutAndFailureTest : public ::testing::Test {
protected:
    // The pool opens and closes in this one statement. TearDown runs before the fixture's members
    // are destroyed, so the services and the robot still exist while it does.
    void TearDown() override { LMLateReleasePool drain; }
    ShellGui::Services services;
    ShellGui::AlertRobot robot;
};

TEST_F(AboutAndFailureTest, TheVersionLineNamesTheBundleVersionAndTheBuild)
{
    const std::string name = text("AppName");
    // The build is passed as a number: a whole one must print without decimals, while 111.5 keeps
    // its fraction.
    EXPECT_EQ(KXAboutWindowController::versionLine(LMString::string("2.1").get(), 111)->utf8(), name + " 2.1 (111)");
    EXPECT_EQ(KXAboutWindowController::versionLine(LMString::string("2.1").get(), 111.5)->utf8(), name + " 2.1 (111.5)");
}

TEST_F(AboutAndFailureTest, TheAboutBoxEndsWhenTheApplicationIsLeftOrQuits)
{
    LMApplication& app = LMApplication::sharedApplication();
    for (std::string_view news : {LMApplicationWillResignActiveNotification, LMApplicationWillTerminateNotification}) {
        SCOPED_TRACE(std::string(news));
        bool wasModal = false;
        std::string shown;
        // runAboutWindow returns only when the box has ended, so the look inside it and the news
        // that ends it are scheduled beforehand. The locals taken by reference outlive that call;
        // the loop's news is copied.
        LMTestInput::later(0.1, [&, news] {
            LMWindow* modal = app.modalWindow();
            wasModal = modal != nullptr;
            // The text is copied out while the box is up and compared after it has closed.
            shown = KXAboutWindowController::sharedInstance().mVersionText->displayedString()->utf8();
            LMNotificationCenter::defaultCenter().postNotificationName(news, LMRef<LMObject>(&app));
        });
        const uint64_t beeps = LMBeepCount();
        KXAboutWindowController::runAboutWindow();
        EXPECT_TRUE(wasModal);
        EXPECT_GT(LMBeepCount(), beeps);
        EXPECT_FALSE(KXAboutWindowController::sharedInstance().window()->isVisible());
        // The entry stays in a reference of its own, because version is a plain pointer into it
        // and is still used in the comparison below.
        LMRef<LMObject> entry = LMBundle::mainBundle()->objectForInfoDictionaryKey("LCBundleVersion");
        auto* version = LMCast<LMString>(entry);
        EXPECT_EQ(shown, KXAboutWindowController::versionLine(version, 111)->utf8());
    }
    // A click in the box closes it.
    LMTestInput::later(0.1, [&] {
        // A failed ASSERT leaves this lambda only, not the test; it keeps the click from going
        // through a null window.
        LMWindow* about = app.modalWindow();
        ASSERT_NE(about, nullptr);
        LMTestInput::click(about->contentView(), LMMakePoint(5, 5));
    });
    KXAboutWindowController::runAboutWindow();
    EXPECT_EQ(app.modalWindow(), nullptr);
}

RKException failure(RKFailureMode mode, int32_t status, bool silent = false, bool systemProblem = false)
{
    // The braces zero the whole record first, so fields not set below have a known value.
    RKException record{};
    record.osStatus = status;
    record.failureMode = mode;
    record.silent = silent;
    record.systemProblem = systemProblem;
    return record;
}

TEST_F(AboutAndFailureTest, EachFailureModeShowsItsAlert)
{
    const std::string lockedDisk = text("kAlertCantRunFromLockedDisk");
    // A status failure on a locked volume shows two alerts, the locked-disk one and then this one
    // with the status in brackets. The file failure with -44 shows the first alone.
    const std::string statusAlert = text("kOSErrExceptionAlert") + " (-46)";
    struct Case {
        const char* what;
        RKException record;
        int32_t renders;
        // The first text of each alert in the order shown; an empty list means that no alert may
        // appear, as for the silent record and the dropped frames.
        std::vector<std::string> firstTexts;
    } cases[] = {
        {"silent", failure(kRKAllocationFailure, -108, true), 0, {}},
        {"memory while 2 render", failure(kRKAllocationFailure, -108), 2,
         {LMString::stringWithFormat(text("kAlertNotEnoughMemoryWaitRenderingPluralHCN").c_str(), 2)->utf8()}},
        {"memory while 1 renders", failure(kRKAllocationFailure, -108), 1,
         {LMString::stringWithFormat(text("kAlertNotEnoughMemoryWaitRenderingHCN").c_str(), 1)->utf8()}},
        {"memory, system problem", failure(kRKAllocationFailure, -108, false, true), 0,
         {StringUtil::localizedStringFromEnumeration("alertStrings", 12)->utf8()}},
        {"file, volume write-protected", failure(kRKFileIOFailure, -44), 0, {lockedDisk}},
        {"status, volume locked", failure(kRKOSStatusFailure, -46), 0, {lockedDisk, statusAlert}},
        {"disk too slow", failure(kRKDiskTooSlowFailure, -36), 0, {text("kAlertFileTooSlow")}},
        {"disk full", failure(kRKNotEnoughDiskFailure, -34), 0, {text("kAlertDiskFull")}},
        {"sound input", failure(kRKSoundInputFailure, -1), 0, {text("kAlertSoundRecordFailure")}},
        {"no camera", failure(kRKNoCameraFailure, -1), 0,
         {StringUtil::localizedStringFromEnumeration("alertStrings", 6)->utf8()}},
        {"camera failed", failure(kRKCameraOperationFailed, -1), 0,
         {StringUtil::localizedStringFromEnumeration("alertStrings", 6)->utf8()}},
        {"dropped frames", failure(kRKDroppedFrameFailure, -1), 0, {}},
        {"programmer", failure(kRKProgrammerFailure, -50), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        robot.clear();
        services.renders = c.renders;
        // The switch is shared state that the disk-full case turns off, so each case starts with
        // it on. Otherwise the cases after that one would fail the check at the end of the loop.
        KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
        KXShowExceptionAlert(c.record);
        std::vector<std::string> firsts;
        // An alert without texts is entered as an empty string, so it still counts and can't pass
        // for no alert.
        for (const auto& answered : robot.answered())
            firsts.push_back(answered.texts.empty() ? "" : answered.texts[0]);
        EXPECT_EQ(firsts, c.firstTexts);
        // Only the disk-full alert turns the low-disk warning off.
        const bool diskFull = c.record.failureMode == kRKNotEnoughDiskFailure;
        EXPECT_EQ(KXDiskSpaceController::lowDiskSpaceAlertEnabled(), !diskFull);
    }
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
}

TEST_F(AboutAndFailureTest, LowMemoryWarnsFiveTimesThenSavesInstead)
{
#ifndef SHELL_GUI_UNDER_ASAN
    // The sanitizer reserves far more address space than such a limit would allow, so this way is
    // kept for builds without it. Only the soft limit is lowered; the hard one stays, which lets
    // the saved value be put back after the request.
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit capped = saved;
    capped.rlim_cur = 64ul << 30;
    setrlimit(RLIMIT_AS, &capped);
#endif
    KXCheckLowMemory(true);
    EXPECT_EQ(KXLowMemoryState().warningCount, 0) << "no alert while memory is fine";
    // The reserve has to exist before memory runs short, so it is made ahead of the large request.
    ASSERT_TRUE(RKMakeEmergencyReserve());
    try {
        // The exception itself is of no interest here. What the rest of the test needs is the
        // low-memory flag, asserted once the limit is back.
        RKNewPtr(2000000000);
    } catch (const RKException&) {
    }
#ifndef SHELL_GUI_UNDER_ASAN
    setrlimit(RLIMIT_AS, &saved);
#endif
    ASSERT_TRUE(RKIsMemoryLowFlagSet());
    // Set by hand so that the flag has something to lose: it must survive the five warnings and be
    // cleared by the check after them.
    KXSetApplicationRunning(true);
    for (int warning = 0; warning < 5; ++warning) {
        SCOPED_TRACE(warning);
        robot.clear();
        // With true the check warns on each pass, though the passes follow at once. The same call
        // with false, after the loop, stays silent because a warning was shown so recently.
        KXCheckLowMemory(true);
        ASSERT_EQ(robot.answered().size(), 1u);
        EXPECT_EQ(robot.answered()[0].texts.at(0), text("kAlertVeryLowMemory"));
    }
    EXPECT_TRUE(KXApplicationRunningFlag());
    robot.clear();
    KXCheckLowMemory(false);
    EXPECT_TRUE(robot.answered().empty()) << "within 1200 ticks of a warning nothing is shown";
    // The number in the text is the count of warnings already given: 5 after the loop above, then
    // 6, so this alert is counted as well.
    for (int count : {5, 6}) {
        robot.clear();
        KXCheckLowMemory(true);
        ASSERT_EQ(robot.answered().size(), 1u);
        EXPECT_EQ(robot.answered()[0].texts.at(0),
                  LMString::stringWithFormat(text("kAlertIgnoredMemoryWarnings").c_str(), count)->utf8());
        EXPECT_FALSE(KXApplicationRunningFlag());
    }
    // The count goes back to 0 only in a check that finds memory fine, so the reserve is renewed
    // and the flag cleared before it. The state is shared, and later tests then start from 0 too.
    RKMakeEmergencyReserve();
    RKClearLowMemoryFlag();
    KXCheckLowMemory(false);
    EXPECT_EQ(KXLowMemoryState().warningCount, 0);
    RKReleaseEmergencyReserve();
}

} // namespace
