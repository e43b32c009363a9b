// Screenshots of the shell's windows: the progress panel, an alert and the
// about window, saved as PNG files (TORVEL_SCREENSHOTS) and not blank.
#include "ShellGuiSupport.h"

#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "shell/KXAboutWindowController.h"
#include "shell/KXProgressPanelController.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

namespace {

// The two modal windows block the test while they are up, so their screenshots are taken by
// callbacks scheduled beforehand. The progress panel is not modal and is captured in line.
TEST(ShellScreenshots, ProgressPanelAlertAndAboutWindow)
{
    // Declared before the pool so that it is destroyed after it: what the pool releases late can
    // still reach the service doubles.
    ShellGui::Services services;
    LMLateReleasePool pool;
    auto panel = KXProgressPanelController::panel(LMString::string("Saving “Summer Holiday”").get(),
                                                  LMString::string("Writing the project file").get(),
                                                  LMString::string("About a minute remaining").get(), false, 100, true);
    panel->showWindow();
    panel->setValue(40);
    LMTestInput::spin(0.2);
    std::string progress = LMTestInput::saveScreenshot(panel->window(), "shell-progress-panel");
    panel->closeWindow();

    std::string alertShot;
    auto alert = LMMake<LMAlert>();
    alert->setMessageText(StringUtil::localizedString("quitSaveFailed-title")->utf8());
    alert->setInformativeText(StringUtil::localizedString("quitSaveFailed-msg")->utf8());
    alert->setAlertStyle(LMCriticalAlertStyle);
    alert->addButtonWithTitle("OK");
    // This must be queued before runModal, which returns only once the modal session is stopped.
    // The references it captures stay valid because the test is still inside runModal when it
    // fires.
    LMTestInput::later(0.2, [&] {
        alertShot = LMTestInput::saveScreenshot(alert->window(), "shell-alert");
        LMApplication::sharedApplication().stopModalWithCode(LMAlertFirstButtonReturn);
    });
    alert->runModal();

    std::string aboutShot;
    LMTestInput::later(0.2, [&] {
        // runAboutWindow hands back no window, so it is picked up as the current modal one.
        LMWindow* about = LMApplication::sharedApplication().modalWindow();
        aboutShot = LMTestInput::saveScreenshot(about, "shell-about-window");
        LMApplication::sharedApplication().abortModal();
    });
    KXAboutWindowController::runAboutWindow();

    for (const std::string& path : {progress, alertShot, aboutShot}) {
        SCOPED_TRACE(path);
        // A path stays empty if its callback never ran. Stopping here keeps nonBlankShare from
        // being given no file.
        ASSERT_FALSE(path.empty());
        EXPECT_GT(LMTestInput::nonBlankShare(path), 0.01);
    }
}

} // namespace
