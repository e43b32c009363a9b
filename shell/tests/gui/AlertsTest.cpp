// Every alert function and button with its answer, its beep and its
// preference writes, answered by clicks on the real buttons.
#include "ShellGuiSupport.h"

#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using ShellGui::S;

using ShellGui::text;

class AlertsTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the services and the robot are still
    // there when this pool closes.
    void TearDown() override { LMLateReleasePool drain; }
    ShellGui::Services services;
    ShellGui::AlertRobot robot;
};

struct Question {
    const char* what;
    // The call is wrapped, so one table can hold functions with different arguments and results;
    // int() brings their answers to one type.
    std::function<int()> ask;
    // The place of the button to click, counted from 0 in the order the alert shows them.
    int button;
    // The answer goes by meaning, not by place. In the save question button 1 is Cancel and gives
    // 2, while in the explode question button 1 is the refusal and gives 3, with Cancel on button
    // 2 giving 2. The question about a file that can't be opened answers 0 or 1 instead.
    int answer;
    const char* titleKey; // the first text shown; nil: none shown
    bool beeps;
};

TEST_F(AlertsTest, QuestionsMapTheirButtonsToTheirAnswers)
{
    const Question questions[] = {
        {"save", [] { return KXRunConfirmSaveAlert(); }, 0, 1, nullptr, true},
        {"cancel save", [] { return KXRunConfirmSaveAlert(); }, 1, 2, nullptr, true},
        {"don't save", [] { return KXRunConfirmSaveAlert(); }, 2, 3, nullptr, true},
        {"explode convert", [] { return KXRunExplodeClipAlert(); }, 0, 1, "explodeClip-title", true},
        {"explode don't", [] { return KXRunExplodeClipAlert(); }, 1, 3, "explodeClip-title", true},
        {"explode cancel", [] { return KXRunExplodeClipAlert(); }, 2, 2, "explodeClip-title", true},
        {"slow motion render", [] { return KXRunSlowMotionRenderAlert(); }, 0, 1, "sloMoRenderDialog-Title", true},
        {"slow motion don't", [] { return KXRunSlowMotionRenderAlert(); }, 1, 3, "sloMoRenderDialog-Title", true},
        {"slow motion cancel", [] { return KXRunSlowMotionRenderAlert(); }, 2, 2, "sloMoRenderDialog-Title", true},
        {"no tape export", [] { return KXRunNoTapeAlert(); }, 0, 1, "exportNoTape-title", true},
        {"no tape cancel", [] { return KXRunNoTapeAlert(); }, 1, 2, "exportNoTape-title", true},
        {"quit while rendering", [] { return int(KXRunQuitWhileRenderingAlert(3)); }, 0, 1, "quitWhileRenderingMsg-title", true},
        {"keep rendering", [] { return int(KXRunQuitWhileRenderingAlert(1)); }, 1, 2, "quitWhileRenderingMsg-title", true},
        {"nothing rendering", [] { return int(KXRunQuitWhileRenderingAlert(0)); }, 0, 1, nullptr, true},
        {"can't open: OK", [] { return int(KXRunCantOpenFileOnLoadAlert("clip 01.dv")); }, 0, 0, "cantOpenFileOnLoad-title", false},
        {"can't open: continue", [] { return int(KXRunCantOpenFileOnLoadAlert("clip 01.dv")); }, 1, 1, "cantOpenFileOnLoad-title", false},
        {"panel OK", [] { return int(KXRunAlertPanel(1, S("Title").get(), S("Message").get(), true)); }, 0, 1, nullptr, true},
        {"panel cancel", [] { return int(KXRunAlertPanel(2, S("Title").get(), nullptr, true)); }, 1, 2, nullptr, true},
        {"text", [] { return int(KXAlertWithText(0, S("Just text").get(), false)); }, 0, 1, nullptr, true},
    };
    for (const auto& q : questions) {
        SCOPED_TRACE(q.what);
        // A planned click may go unused, as when nothing is rendering, so each case clears the
        // robot and plans its own button.
        robot.clear();
        robot.expect(q.button);
        const uint64_t beeps = LMBeepCount();
        EXPECT_EQ(q.ask(), q.answer);
        // Only whether it beeped is compared, not how often. The check stands before the early
        // continue because the quit question with nothing rendering beeps and answers 1 although
        // it shows no alert.
        EXPECT_EQ(LMBeepCount() > beeps, q.beeps);
        if (std::string(q.what) == "nothing rendering") {
            EXPECT_TRUE(robot.answered().empty()) << "nothing shown";
            continue;
        }
        ASSERT_EQ(robot.answered().size(), 1u);
        // A null key skips just this comparison. The save question's title is filled in with the
        // project's name, which the next test checks, and the panel and text cases pass literal
        // strings that belong to no key.
        if (q.titleKey) {
            EXPECT_EQ(robot.answered()[0].texts.at(0), text(q.titleKey));
        }
    }
}

TEST_F(AlertsTest, TextsAreFilledAndShownAsGiven)
{
    robot.expect(0);
    KXRunConfirmSaveAlert();
    ASSERT_EQ(robot.answered().size(), 1u);
    // This refers into the robot's own list, so it is read completely before the clear below
    // empties that list.
    const auto& save = robot.answered()[0];
    EXPECT_NE(save.texts[0].find("Summer Holiday"), std::string::npos) << "the title names the project";
    // This order gives the button numbers of the table above: 0 saves, 1 cancels, 2 doesn't save.
    EXPECT_EQ(save.buttons, (std::vector<std::string>{text("confirmSave-saveBtn"), text("Cancel"),
                                                      text("confirmSave-dontSaveBtn")}));
    // The click on button 0 must also be remembered as answer 1, for code that asks after the
    // alert has gone.
    EXPECT_EQ(KXLastConfirmSaveAnswer(), 1);

    robot.clear();
    KXRunQuitWhileRenderingAlert(1);
    KXRunQuitWhileRenderingAlert(3);
    ASSERT_EQ(robot.answered().size(), 2u);
    // The first two characters of the localized text are where the number goes, so the expected
    // string is the number followed by the rest. One file and several files take their text from
    // different keys.
    EXPECT_EQ(robot.answered()[0].texts[1], "1" + text("quitWhileRenderingMsg-oneFile").substr(2));
    EXPECT_EQ(robot.answered()[1].texts[1], "3" + text("quitWhileRenderingMsg-manyFiles").substr(2));
    EXPECT_EQ(robot.answered()[0].buttons.size(), 2u) << "the quit question has no alternate button";

    robot.clear();
    KXRunCantOpenFileOnLoadAlert("clip 01.dv");
    const std::string& message = robot.answered().at(0).texts.at(1);
    EXPECT_NE(message.find("clip 01.dv"), std::string::npos);
    // The explanation quotes the title of the button as well as the file's name, so both must have
    // been filled in.
    EXPECT_NE(message.find(text("cantOpenFileOnLoad-button")), std::string::npos);

    robot.clear();
    // Given texts must not be used as formats: the %d, %@ and %s here have no arguments behind
    // them, and formatting would read values that were never passed.
    KXAlertWithTextAndExplanation(0, S("100% done").get(), S("%d %@ %s stay as they are").get(), false);
    EXPECT_EQ(robot.lastTexts(), "100% done|%d %@ %s stay as they are");

    robot.clear();
    KXAlertWithMessageKey(0, "no-such-key-anywhere", false);
    EXPECT_EQ(robot.answered().at(0).texts.at(0), " ") << "a missing key shows as one space";

    robot.clear();
    KXAlertWithEnumeratedMessage(2, "alertStrings", 6, false);
    EXPECT_EQ(robot.lastTexts(), StringUtil::localizedStringFromEnumeration("alertStrings", 6)->utf8());
    robot.clear();
    KXAlertWithTitleAndMessageKeys(1, "kAlertSoundRecordFailure", "kAlertSoundRecordFailureExplain", true);
    EXPECT_EQ(robot.lastTexts(), text("kAlertSoundRecordFailure") + "|" + text("kAlertSoundRecordFailureExplain"));
    // The first argument picks the set of buttons; 1 gives OK and Cancel in that order.
    EXPECT_EQ(robot.answered().at(0).buttons, (std::vector<std::string>{text("OK"), text("Cancel")}));
}

TEST_F(AlertsTest, TheRunnerSkipsEmptyTitlesAndRunsAsASheetWhereItCan)
{
    // The second title below is empty and gets no button, so "Third" moves up to place 1. The
    // return value counts the buttons shown, not the titles passed, and is therefore the second
    // button's.
    robot.expect(1);
    EXPECT_EQ(KXLoomDialogs::runAlertWithMessageText(S("Message").get(), nullptr, S("First").get(), S("").get(),
                                                     S("Third").get(), 0, false, nullptr),
              LMAlertSecondButtonReturn)
        << "the third title became the second button";
    auto window = LMMake<LMWindow>(LMMakeRect(100, 100, 500, 300), LMTitledWindowMask);
    // The window is brought up before the next alert, which is to hang on it as a sheet.
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    robot.expect(2);
    EXPECT_EQ(KXLoomDialogs::runAlertWithMessageText(S("As a sheet").get(), S("informative").get(), S("One").get(),
                                                     S("Two").get(), S("Three").get(), 2, true, window.get()),
              LMAlertThirdButtonReturn);
    // The robot wasn't cleared in between, so both alerts are counted and back() is the sheet.
    ASSERT_EQ(robot.answered().size(), 2u);
    EXPECT_EQ(robot.answered().back().sheetOf, window.get());
    // The sheet must be detached by the time the call returns, or the window would stay blocked.
    EXPECT_EQ(window->attachedSheet(), nullptr);
    window->orderOut(nullptr);
}

TEST_F(AlertsTest, TheDiskFullTitleTurnsTheLowDiskWarningOff)
{
    // Switched on first, since a switch that was already off would prove nothing.
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
    KXAlertWithKeysOrEnumerations(1, "kAlertDiskFullExplain", -1, "kAlertDiskFull", -1, false);
    EXPECT_TRUE(KXDiskSpaceController::lowDiskSpaceAlertEnabled())
        << "a longer key that begins with the same letters does not";
    // The keys have changed places: the first one is now exactly the disk-full key, and only then
    // is the warning switched off. In the call above that key stood second and had no effect.
    KXAlertWithKeysOrEnumerations(1, "kAlertDiskFull", -1, "kAlertDiskFullExplain", -1, false);
    EXPECT_FALSE(KXDiskSpaceController::lowDiskSpaceAlertEnabled());
    KXDiskSpaceController::setLowDiskSpaceAlertEnabled(true);
}

TEST_F(AlertsTest, RememberedQuestionsStoreTheirAnswer)
{
    KXPreferences::setShowManualCameraAlert(true);
    // The plan is the button to click and whether to tick the box that stops the question from
    // being asked again.
    robot.expect(ShellGui::Plan{0, true});
    KXRunManualCameraAlert();
    ASSERT_EQ(robot.answered().size(), 1u);
    EXPECT_EQ(robot.answered()[0].buttons.size(), 1u) << "the big variant has no Cancel";
    EXPECT_FALSE(KXPreferences::shouldShowManualCameraAlert());
    robot.clear();
    // With the preference now off the call returns without an alert, and it must not write the
    // preference back to on.
    KXRunManualCameraAlert();
    EXPECT_TRUE(robot.answered().empty());
    EXPECT_FALSE(KXPreferences::shouldShowManualCameraAlert());

    // Each row carries its own getter and setter, so one loop can check questions that store
    // different preferences.
    struct Case {
        const char* what;
        std::function<int()> ask;
        std::function<bool()> preference;
        std::function<void(bool)> set;
        int button;
        bool tick;
        int answer;
        // The tick counts only together with the default button. Ticked with the other button, the
        // answer is 0 and the preference stays on; ticked with the default, it goes off; the
        // default without a tick answers 1 and leaves it on.
        bool preferenceAfter;
    } cases[] = {
        {"re-render: other button, ticked", [] { return int(KXRunReRenderInvalidTransitionsAlert()); },
         [] { return KXPreferences::shouldConfirmReRenderInvalidTransitions(); },
         [](bool v) { KXPreferences::setConfirmReRenderInvalidTransitions(v); }, 1, true, 0, true},
        {"re-render: default, ticked", [] { return int(KXRunReRenderInvalidTransitionsAlert()); },
         [] { return KXPreferences::shouldConfirmReRenderInvalidTransitions(); },
         [](bool v) { KXPreferences::setConfirmReRenderInvalidTransitions(v); }, 0, true, 1, false},
        {"delete: default, not ticked", [] { return int(KXRunDeleteInvalidTransitionsAlert(2)); },
         [] { return KXPreferences::shouldConfirmDeleteInvalidTransitions(); },
         [](bool v) { KXPreferences::setConfirmDeleteInvalidTransitions(v); }, 0, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With the preference off the question would answer 1 unasked, and the robot would have
        // nothing to click.
        c.set(true);
        robot.clear();
        robot.expect(ShellGui::Plan{c.button, c.tick});
        EXPECT_EQ(c.ask(), c.answer);
        EXPECT_EQ(c.preference(), c.preferenceAfter);
        EXPECT_EQ(robot.answered().size(), 1u);
    }
    // This looks at the alert of the last case, the delete question, so that row has to stay at
    // the end of the table.
    EXPECT_NE(robot.lastTexts().find(text("transitionMustBeDeleted-pasteMsg")), std::string::npos);
    // On the project window the question is a sheet; it ends with its button
    // and leaves the window free.
    {
        // The controller lives only in this block, so its project window is gone before the last
        // check below.
        KXAppController controller;
        controller.makeProjectWindow();
        LMWindow* project = controller.projectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(project));
        KXPreferences::setConfirmDeleteInvalidTransitions(true);
        robot.clear();
        robot.expect(ShellGui::Plan{0, true});
        EXPECT_EQ(KXRunDeleteInvalidTransitionsAlert(1), 1);
        ASSERT_EQ(robot.answered().size(), 1u);
        EXPECT_EQ(robot.answered().back().sheetOf, project);
        EXPECT_FALSE(KXPreferences::shouldConfirmDeleteInvalidTransitions());
        EXPECT_EQ(project->attachedSheet(), nullptr);
        EXPECT_EQ(LMApplication::sharedApplication().modalWindow(), nullptr);
        robot.clear();
        // Button 2 gives answer 3 just as it does without a window: the mapping doesn't depend on
        // how the question is shown.
        robot.expect(2);
        EXPECT_EQ(KXRunConfirmSaveAlert(), 3) << "the save question as a sheet";
        EXPECT_EQ(project->attachedSheet(), nullptr);
        project->orderOut(nullptr);
    }

    // Not asked while the preference is off: yes at once.
    KXPreferences::setConfirmReRenderInvalidTransitions(false);
    robot.clear();
    EXPECT_EQ(KXRunReRenderInvalidTransitionsAlert(), 1);
    EXPECT_TRUE(robot.answered().empty());
}

} // namespace
