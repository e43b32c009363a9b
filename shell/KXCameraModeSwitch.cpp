// The camera/edit mode switch of the main window.
#include "shell/KXAppController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/StringUtil.h"

#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTabView.h"

namespace {

// The switch's state: "Camera" or "Edit"; the program starts editing.
bool sSwitchShowsCamera = false;

} // namespace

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
