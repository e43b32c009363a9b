// The application controller and the screen: the screen-size rule at launch
// and at every change of the screens, the monitor's shape following the
// project's video format, the window frame of full resolution, and the
// timeline view's mode at launch.
#include "core/KXNotificationsBridge.h"
#include "core/RKEffectsServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMScreen.h"
#include "shell/KXAppController.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <cstdio>

namespace {

// Set while the rule answers a change of the screens (its alert is modal).
bool gEnforcingScreen = false;

} // namespace

bool KXAppController::screenSizeIsValid(LMSize size)
{
    // Whole points only: a screen of 1023.9 points is 1023 wide.
    const auto width = static_cast<long>(std::trunc(size.width));
    const auto height = static_cast<long>(std::trunc(size.height));
    return height > 719 && width > 1023;
}

LMSize KXAppController::mainScreenSize() const
{
    LMScreen* screen = LMScreen::mainScreen();
    return screen ? screen->frame().size : LMSize{0, 0};
}

bool KXAppController::validScreenSize() const
{
    // Run without a display (a server's session, the tests' no-display
    // launch) there is no screen to be too small.
    if (LMApplication::runsWithoutDisplay())
        return true;
    return screenSizeIsValid(mainScreenSize());
}

void KXAppController::terminateApplication()
{
    LMApplication::sharedApplication().terminate(this);
}

void KXAppController::enforceMinimumScreenReqs(bool atLaunch)
{
    if (validScreenSize())
        return;
    const LMSize size = mainScreenSize();
    std::fprintf(stderr, "Torvel: the screen (%.0f x %.0f) is smaller than 1024 x 720; the program quits\n",
                 size.width, size.height);
    LMBeep();
    LMRunAlertPanel(StringUtil::localizedString("BadScreenRez").get(),
                    StringUtil::localizedString(atLaunch ? "SetScreenRezRelaunch" : "SetScreenRezAlreadyRunning").get(),
                    StringUtil::localizedString("OK").get(), nullptr, nullptr);
    terminateApplication();
}

void KXAppController::applicationDidChangeScreenParameters()
{
    // A change while the alert is up is answered by the loop below.
    if (gEnforcingScreen)
        return;
    gEnforcingScreen = true;
    // A quit the user cancels (at the save question) leaves the screen too
    // small: the alert comes back until the program quits.
    while (!applicationIsTerminating() && !validScreenSize())
        enforceMinimumScreenReqs(false);
    gEnforcingScreen = false;
}

void KXAppController::observeVideoStandard()
{
    LMNotificationCenter::defaultCenter().addObserver(
        this, [this](LMNotification*) { videoStandardChanged(); }, KXVideoStandardDidChangeNotification);
}

void KXAppController::videoStandardChanged()
{
    updateProjectInfoGuts(true);
    monitorViewsFollowVideoStandard();
    RKEffects().RKDisposeRenderGlobals();
    if (mProjectWindow) {
        mProjectWindow->setViewsNeedDisplay(true);
        mProjectWindow->display();
    }
}

void KXAppController::showFullVideoResolution(LMObject*)
{
    LMRect frame;
    if (mProjectWindow && KXMenu().fullResolutionFrame(&frame)) {
        mProjectWindow->setFrame(frame, true);
        mProjectWindow->display();
    }
}

void KXAppController::resizeWindowToProjectFormatIfWanted()
{
    if (KXPreferences::shouldResizeWindowToMatchProjectFormat())
        showFullVideoResolution(this);
}

void KXAppController::setClipViewerModeFromPrefs()
{
    setClipViewerMode(KXPreferences::shouldShowTimelineAtLaunch() ? 0 : 1, false);
}
