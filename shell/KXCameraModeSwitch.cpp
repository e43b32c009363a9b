// The camera/edit mode switch of the main window.
#include "shell/KXAppController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"

#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMTimer.h"

#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTabView.h"

namespace {

// The switch's state: "Camera" or "Edit"; the program starts editing.
bool sSwitchShowsCamera = false;

// The first camera's switch to camera mode: whether it has happened, and
// a look one second later is due.
bool sAutomaticSwitchDone = false;
bool sWatchingCameras = false;
bool sFirstCameraRetryDue = false;

bool ProgramIsFree()
{
    KXAppController* app = KXAppController::sharedInstance();
    if (app == nullptr || KXAppController::isLaunching() || !RKIsProjectOpen() || RKIsAppBusy() ||
        RKGetCaptureState() != 0)
        return false;
    if (KXMainWindowNeighbours().monitorIsPlaying())
        return false;
    return app->visibleProjectWindow() != nullptr;
}

bool CameraConnected()
{
    try {
        return RKCapture().currentDeck() != nullptr;
    } catch (const RKException&) {
        return false;
    }
}

struct FirstCameraWatch {
    void cameraListDidChange(LMNotification*)
    {
        if (sAutomaticSwitchDone)
            return;
        if (!ProgramIsFree()) {
            if (!sFirstCameraRetryDue) {
                sFirstCameraRetryDue = true;
                LMTimer::scheduledTimerWithTimeInterval(1.0, [this](LMTimer*) {
                    sFirstCameraRetryDue = false;
                    cameraListDidChange(nullptr);
                }, false);
            }
            return;
        }
        if (!CameraConnected() || KXAppController::isInCameraMode())
            return;
        sAutomaticSwitchDone = true;
        LMNotificationCenter::defaultCenter().removeObserver(this);
        KXAppController::setCameraMode(true);
    }
};
FirstCameraWatch sFirstCameraWatch;

} // namespace

void KXAppController::switchToCameraModeOnFirstCamera()
{
    if (sWatchingCameras || sAutomaticSwitchDone)
        return;
    sWatchingCameras = true;
    LMNotificationCenter::defaultCenter().addObserver(&sFirstCameraWatch, &FirstCameraWatch::cameraListDidChange,
                                                      KXNotifications::JXCameraListDidChangeNotification);
}

bool KXAppController::isInCameraMode()
{
    return sSwitchShowsCamera;
}

void KXAppController::setCameraMode(bool on)
{
    KXAppController* app = sharedInstance();
    if (on && app && app->pluginsTabView())
        app->pluginsTabView()->selectTabViewItemWithIdentifier("clips");
    sSwitchShowsCamera = on;
    if (app)
        app->setCameraModeFromSource(nullptr);
}

void KXAppController::setCameraModeFromSource(LMObject* sender)
{
    if (KXMainWindow* window = projectWindow()) {
        if (LMView* content = window->contentView())
            content->setNeedsDisplay(true);
    }
    const bool camera = isInCameraMode();
    if (sender != nullptr) {
        setCameraMode(!camera);
        return;
    }
    // The switch shows the mode the window is in.
    if (LMButton* button = dynamic_cast<LMButton*>(editModeButton()))
        button->setTitle(StringUtil::localizedString(camera ? "CameraMode" : "EditMode")->utf8());
    if (camera) {
        if (LMTabView* monitorArea = getTabView())
            monitorArea->selectTabViewItemWithIdentifier("camera");
        return;
    }
    mNeedToSwitchToEditModeWhenDoneProcessingClips = true;
    delayedSwitchBackToEditMode();
}

void KXAppController::delayedSwitchBackToEditMode()
{
    if (!mNeedToSwitchToEditModeWhenDoneProcessingClips)
        return;
    if (!isLaunching())
        KXMainWindowNeighbours().showUpdatedTimelineMovieInMonitor();
    if (LMTabView* monitorArea = getTabView())
        monitorArea->selectTabViewItemWithIdentifier("kestrel");
    mNeedToSwitchToEditModeWhenDoneProcessingClips = false;
}
