// The project window's title and represented package, and the view test
// flag of the monitor.
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "shell/KXAppController.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXProject.h"
#include "shell/KXShellServices.h"
#include "shell/StringUtil.h"

// Asks for the full refresh: with true the title is rebuilt as well as the slider.
void KXAppController::updateProjectInfo()
{
    updateProjectInfoGuts(true);
}

void KXAppController::updateProjectInfoGuts(bool setTitle)
{
    // Checked before the project is fetched: a nonzero capture state or no open project leaves the
    // window and the slider as they are.
    if (RKGetCaptureState() != 0 || !RKIsProjectOpen())
        return;
    _RKProject* project = RKGetProject();
    LMRef<LMString> name = KXProject::projectName(project);
    if (!name)
        return;
    KXMainWindowServices& neighbours = KXMainWindowNeighbours();
    // Passing false skips the title only; the zoom slider below is still brought up to date.
    if (setTitle && mProjectWindow) {
        LMRef<LMString> formatName = neighbours.currentVideoFormatName();
        LMRef<LMString> title = LMString::stringWithFormat(
            StringUtil::localizedString("ProjectWindowTitleFormat")->UTF8String(), name.get(), formatName.get());
        // The texts are compared, so an unchanged title leaves the window alone. The represented
        // folder is set only together with a new title.
        if (mProjectWindow->title()->utf8() != title->utf8()) {
            mProjectWindow->setRepresentedFilename(KXProject::projectFolderPath(project).get());
            mProjectWindow->setTitle(title.get());
        }
    }
    neighbours.recalculateZoomSliderEndPoints();
}

void KXShellServices::updateProjectInfoGuts(bool all)
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateProjectInfoGuts(all);
}
