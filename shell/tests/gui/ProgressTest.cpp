// The progress panel and the main progress facade on real windows.
#include "ShellGuiSupport.h"

#include "platform/flint/FLTime.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "shell/KXAppController.h"
#include "shell/KXMainProgress.h"
#include "shell/KXProgressPanelController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using ShellGui::S;

// The full-bar waits asked for since the fixture began, held by none.
std::vector<double> gFullBarWaits;

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is global and outlives each test, so waits recorded by an earlier test would
        // otherwise be counted here.
        gFullBarWaits.clear();
        // The replacement only notes the seconds asked for. Closing a full bar therefore costs no
        // real time, and the tests can check whether a wait was requested and how long it was.
        KXMainProgress::setFullBarWait([](double seconds) { gFullBarWaits.push_back(seconds); });
    }
    void TearDown() override
    {
        // The facade's state is static and would carry an open panel into the next test. The
        // recorder is removed only after this loop, so a close made here is still noted instead of
        // waited for.
        while (KXMainProgress::isOpen())
            KXMainProgress::close();
        KXMainProgress::setFullBarWait(nullptr);
        LMLateReleasePool drain;
    }
    ShellGui::Services services;
};

// Sends an update the way panels receive it, by notification and with no sender. No panel is
// named, so whether one reacts depends on whether it is following the notification at that moment.
void post(LMRef<LMDictionary> info)
{
    LMNotificationCenter::defaultCenter().postNotificationName(KXProgressPanelUpdateRequestNotification, nullptr, info);
}

TEST_F(ProgressTest, UpdatesTakeThePercentOverTheValueAndFitTheLines)
{
    // A value or percent of 0 counts as not given, and so does a null text. With all four absent
    // there is nothing to send and no dictionary is made.
    EXPECT_FALSE(KXProgressPanelController::progressDictionaryWithValue(0.0, 0.0, nullptr, nullptr));
    LMRef<LMDictionary> only = KXProgressPanelController::progressDictionaryWithValue(0.0, 10.0, nullptr, S("x").get());
    ASSERT_TRUE(only);
    EXPECT_EQ(only->allKeys(), (std::vector<std::string>{"KXProgressPanelLowerText", "KXProgressPanelPercent"}));

    // The maximum of 200 keeps percent and value apart: 50 percent has to show as 100, which a
    // panel taking the percent for a value would miss.
    auto panel = KXProgressPanelController::panel(S("Saving").get(), nullptr, nullptr, false, 200, true);
    ASSERT_TRUE(panel);
    panel->showWindow();
    EXPECT_TRUE(panel->window()->isVisible());
    EXPECT_EQ(LMApplication::sharedApplication().modalWindow(), panel->window());
    post(KXProgressPanelController::progressDictionaryWithValue(0.0, 50.0, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(panel->value(), 100.0);
    // Both are given here. 25 percent of 200 is 50, while the plain value would have set 30.
    post(KXProgressPanelController::progressDictionaryWithValue(30.0, 25.0, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(panel->value(), 50.0) << "the percent takes precedence over the value";
    // The percent of 0 counts as absent, so the value 30 is used as it is.
    post(KXProgressPanelController::progressDictionaryWithValue(30.0, 0.0, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(panel->value(), 30.0);
    // A long line is shortened in its middle with the localized ellipsis.
    std::string longText(400, 'a');
    longText += "-the-end";
    post(KXProgressPanelController::progressDictionaryWithValue(0.0, 0.0, S(longText.c_str()).get(), nullptr));
    std::string shown = panel->upperText()->utf8();
    EXPECT_LT(shown.size(), longText.size());
    EXPECT_NE(shown.find(ShellGui::text("progressElipisString")), std::string::npos);
    // The text is 408 characters long and its last seven have to survive, which a cut at the end
    // would lose.
    EXPECT_EQ(shown.substr(shown.size() - 7), "the-end");
    panel->setUpperText(S("kept").get());
    post(KXProgressPanelController::progressDictionaryWithValue(0.0, 0.0, S("kept").get(), nullptr));
    EXPECT_EQ(panel->upperText()->utf8(), "kept");
    panel->closeWindow();
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_EQ(LMApplication::sharedApplication().modalWindow(), nullptr);
    // A closed panel no longer follows the notification.
    post(KXProgressPanelController::progressDictionaryWithValue(5.0, 0.0, nullptr, nullptr));
    // 30 is the last value set before the close. The text updates in between carried 0 for value
    // and percent and so left it alone; a panel still listening would now show 5.
    EXPECT_DOUBLE_EQ(panel->value(), 30.0);
}

TEST_F(ProgressTest, ADelayedPanelShowsAfterASecondOrNeverWhenDoneBefore)
{
    auto panel = KXProgressPanelController::panel(S("Importing").get(), nullptr, nullptr, true, 0, false);
    // This only arms the panel. It appears when a later beResponsive finds that it is due, so work
    // that never calls beResponsive would not bring it up this way.
    panel->showWindowWithDelay();
    panel->beResponsive();
    EXPECT_FALSE(panel->isShown());
    // Moving the start 1.5 seconds into the past makes the panel overdue without sleeping through
    // the delay.
    panel->setStartDate(LMDate::dateWithTimeIntervalSinceNow(-1.5).get());
    panel->beResponsive();
    EXPECT_TRUE(panel->isShown());
    EXPECT_EQ(panel->timeStringForPercent(0.5f), nullptr) << "an indeterminate bar has no estimate";
    panel->closeWindow();

    auto quick = KXProgressPanelController::panel(S("Quick").get(), nullptr, nullptr, false, 10, true);
    quick->showWindowWithDelay();
    // Closing a panel that is still waiting to appear makes it swallow the next showWindow, so a
    // late show after finished work does not flash an empty panel. The skip is used up by that one
    // call.
    quick->closeWindow();
    quick->showWindow();
    EXPECT_FALSE(quick->isShown()) << "work done before the panel was due never shows it";
    quick->showWindow();
    EXPECT_TRUE(quick->isShown()) << "only the first later show is skipped";
    quick->closeWindow();
}

// Waits on the tick clock itself until it is past `tick`.
void WaitPastTick(uint32_t tick)
{
    // The comparison lets the wait end only when the clock is strictly past the tick, and it
    // returns at once if that is already so. The short sleep keeps the loop from spinning.
    while (TickCount() <= tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ProgressTest, BeResponsivePumpsTheSessionAtMostEveryFifteenTicks)
{
    auto panel = KXProgressPanelController::panel(S("Pumping").get(), nullptr, nullptr, false, 10, false);
    panel->showWindow();
    bool ran = false;
    // The second call is judged only when it came within 15 ticks of the
    // pump; a busy machine may let them pass between the calls, and then the
    // pair is tried again.
    bool judged = false;
    uint32_t pumped = 0;
    for (int attempt = 0; attempt < 50 && !judged; ++attempt) {
        // Brings the clock more than 15 ticks past the recorded pump, so that the first call below
        // is due to pump. On the first pass the record is 0 and the wait normally ends at once.
        WaitPastTick(pumped + 15);
        ran = false;
        // Queued without waiting, so the block stays pending until something runs the session.
        // That makes the flag a sign of whether beResponsive pumped.
        LMPerformOnMainThread([&] { ran = true; }, false);
        // Read before the first call, so the span measured below is at least as long as the time
        // from the pump to the second call. A span of 14 ticks therefore proves the second call
        // came within the limit; at 15 the pair is tried again.
        const uint32_t start = TickCount();
        panel->beResponsive();
        ASSERT_TRUE(ran) << "more than 15 ticks after the last pump";
        pumped = TickCount();
        ran = false;
        LMPerformOnMainThread([&] { ran = true; }, false);
        panel->beResponsive();
        if (TickCount() - start < 15) {
            EXPECT_FALSE(ran) << "a second call within 15 ticks only tests the tick";
            judged = true;
        }
    }
    EXPECT_TRUE(judged);
    // The block queued before the judged second call is still pending, and one call after the
    // limit has to run it. It also refers to a local variable, so it must not be left in the queue
    // when the test returns.
    WaitPastTick(TickCount() + 15);
    panel->beResponsive();
    EXPECT_TRUE(ran);
    panel->closeWindow();
}

TEST_F(ProgressTest, StopIsHeardAndAPanelWithoutItIsShorter)
{
    auto stoppable = KXProgressPanelController::panel(S("Rendering").get(), nullptr, nullptr, false, 10, true);
    auto fixed = KXProgressPanelController::panel(S("Rendering").get(), nullptr, nullptr, false, 10, false);
    EXPECT_EQ(fixed->cancelButton(), nullptr);
    ASSERT_NE(stoppable->cancelButton(), nullptr);
    const LMRect button = stoppable->cancelButton()->frame();
    // The two panels differ only in offering Stop, so the difference in height is the button's
    // row: its bottom margin plus its height, less 3. A button at y 10 and 30 high would make it
    // 37.
    EXPECT_FLOAT_EQ(stoppable->window()->frame().size.height - fixed->window()->frame().size.height,
                    button.origin.y + button.size.height - 3);
    stoppable->showWindow();
    int heard = 0;
    LMNotificationCenter::defaultCenter().addObserver(
        &heard, [&](LMNotification* n) { heard += n->object() == stoppable.get(); }, KXProgressPanelCanceledNotification);
    LMTestInput::click(stoppable->cancelButton(), LMMakePoint(10, 10));
    LMNotificationCenter::defaultCenter().removeObserver(&heard);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(stoppable->cancelHasBeenRequested());
    stoppable->closeWindow();
}

TEST_F(ProgressTest, APanelIsASheetOnlyOnTheOneVisibleProjectWindow)
{
    KXAppController controller;
    controller.makeProjectWindow();
    LMWindow* project = controller.projectWindow();
    // The project window has to be on screen before the panel is shown, because the panel chooses
    // between sheet and free window by what is visible at that time.
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(project));
    auto panel = KXProgressPanelController::panel(S("Saving").get(), nullptr, nullptr, false, 10, false);
    panel->showWindow();
    EXPECT_TRUE(panel->isSheet());
    EXPECT_EQ(project->attachedSheet(), panel->window());
    EXPECT_FALSE(KXMainProgress::canOpen()) << "the project window is covered";
    panel->closeWindow();
    EXPECT_EQ(project->attachedSheet(), nullptr);
    EXPECT_TRUE(KXMainProgress::canOpen());

    // The project window stays visible and unobstructed, so the second window is the only change
    // from the case above, and it alone has to turn the sheet into a free panel.
    auto other = LMMake<LMWindow>(LMMakeRect(50, 50, 200, 100), LMTitledWindowMask);
    other->orderFront(nullptr);
    auto free = KXProgressPanelController::panel(S("Saving").get(), nullptr, nullptr, false, 10, false);
    free->showWindow();
    EXPECT_FALSE(free->isSheet()) << "with a second window visible the panel stands free";
    free->closeWindow();
    // Both windows are taken off the screen, since a visible one left behind could change how
    // later panels are shown.
    other->orderOut(nullptr);
    project->orderOut(nullptr);
}

TEST_F(ProgressTest, TheFacadeKeepsOnePanelAndSpreadsSubtasksOverOneStep)
{
    EXPECT_TRUE(KXMainProgress::canOpen());
    // With no panel open the getters still answer: 0 for the value, an empty title and no cancel.
    // Callers need not ask isOpen first.
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 0.0);
    EXPECT_EQ(KXMainProgress::titleText()->utf8(), "");
    EXPECT_FALSE(KXMainProgress::didUserCancel());
    KXMainProgress::openWithTitle(S("Outer").get(), nullptr, nullptr, false, 10, true, false);
    EXPECT_TRUE(KXMainProgress::isOpen());
    EXPECT_FALSE(KXMainProgress::canOpen());
    // An open while a panel is up changes nothing, so nested work reports into the outer panel.
    // Both the title and the maximum of 10, not 99, show that.
    KXMainProgress::openWithTitle(S("Inner").get(), nullptr, nullptr, false, 99, true, false);
    EXPECT_EQ(KXMainProgress::titleText()->utf8(), "Outer");
    EXPECT_DOUBLE_EQ(KXMainProgress::maxValue(), 10.0);

    // The fraction is there to be dropped. The subtask starts from the whole step 2, and 20 of 40
    // is half a step, giving 2.5; counting from 2.7 would give 3.2.
    KXMainProgress::setValue(2.7);
    KXMainProgress::beginSubtaskWithMaxValue(40);
    KXMainProgress::setSubtaskValue(20);
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 2.5);
    KXMainProgress::beginSubtaskWithMaxValue(5);
    // The subtask value goes from 20 to 30, still measured against 40, so the bar stands at 2 plus
    // 30/40. A maximum of 5 taken from the inner call would have changed the result.
    KXMainProgress::incrementSubtaskValueBy(10);
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 2.75) << "a second subtask keeps the first one's maximum and base";
    // Ending the subtask completes its step whatever it had reached, from base 2 to 3. The second
    // end below finds no subtask open and must not add another step.
    KXMainProgress::endSubtask();
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 3.0);
    EXPECT_FALSE(KXMainProgress::inSubtask());
    KXMainProgress::endSubtask();
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 3.0);

    // The panel was opened without a lower text, so any text found here comes from the estimate,
    // made at 3 of 10.
    KXMainProgress::updateTimeEstimate();
    EXPECT_FALSE(KXMainProgress::lowerText()->empty());
    KXMainProgress::currentController()->cancel(nullptr);
    EXPECT_TRUE(KXMainProgress::didUserCancel());
    // Asked twice on purpose: reading the answer must not clear the request.
    EXPECT_TRUE(KXMainProgress::didUserCancel());

    // A shown determinate panel closes after half a second of a full bar.
    ASSERT_TRUE(KXMainProgress::currentController()->isShown());
    // The bar stands at 3 of 10 here, so the half second is asked for even when the work ended
    // early.
    KXMainProgress::close();
    EXPECT_EQ(gFullBarWaits, std::vector<double>{0.5});
    EXPECT_FALSE(KXMainProgress::isOpen());
    // Closing with nothing open is harmless and asks for no wait; the count of 1 at the end of the
    // test covers this call too.
    KXMainProgress::close();

    KXMainProgress::openWithTitle(S("Spinning").get(), nullptr, S("lower").get(), true, 0, false, false);
    // An indeterminate bar has no estimate, so the caller's own lower text has to stay.
    KXMainProgress::updateTimeEstimate();
    EXPECT_EQ(KXMainProgress::lowerText()->utf8(), "lower");
    KXMainProgress::currentController()->cancel(nullptr);
    EXPECT_FALSE(KXMainProgress::didUserCancel()) << "a panel that does not offer Stop is never cancelled";
    KXMainProgress::closeForException();
    EXPECT_EQ(LMApplication::sharedApplication().modalWindow(), nullptr)
        << "a panel closed after a failure leaves no window blocked";
    EXPECT_EQ(gFullBarWaits.size(), 1u) << "an indeterminate panel closes without the wait";
}

TEST_F(ProgressTest, AnInstalledControllerIsBorrowedAndTheCoreReachesTheFacade)
{
    auto own = KXProgressPanelController::panel(S("Import").get(), nullptr, nullptr, false, 4, true);
    KXMainProgress::setProgressController(own.get());
    EXPECT_TRUE(KXMainProgress::isOpen());
    // Counted after the panel is installed and compared after the close. If the facade released a
    // reference it had not taken, the count would fall and the owner would be left with a panel
    // freed too early.
    const uint32_t references = own->retainCount();
    KXMainProgress::close();
    EXPECT_FALSE(KXMainProgress::isOpen());
    EXPECT_EQ(own->retainCount(), references);

    // The calls go through the base interface, as the core makes them, while the results are read
    // from the facade. That shows both sides work on the same panel.
    RKShellServices& core = services;
    EXPECT_TRUE(core.KXMainProgressCanOpen());
    core.KXMainProgressOpen(S("Extracting audio").get(), S("clip").get(), nullptr, 0, 100, 1, 1);
    EXPECT_TRUE(core.KXMainProgressIsOpen());
    core.KXMainProgressSetValue(40);
    core.KXMainProgressSetUpperText(S("next clip").get());
    core.KXMainProgressUpdateTimeEstimate();
    EXPECT_FALSE(core.KXMainProgressDidUserCancel());
    EXPECT_DOUBLE_EQ(KXMainProgress::value(), 40.0);
    EXPECT_EQ(KXMainProgress::upperText()->utf8(), "next clip");
    EXPECT_FALSE(KXMainProgress::currentController()->isShown()) << "opened with a delay";
    core.KXMainProgressClose();
    EXPECT_FALSE(core.KXMainProgressIsOpen());
    EXPECT_TRUE(gFullBarWaits.empty()) << "a panel never shown closes without the wait";
}

} // namespace
