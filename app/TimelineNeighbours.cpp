/*
 * Connects the timeline's requests to the app controller, the two clip views, the core's selection
 * and the menu controller. Views and controller are looked up on each call and skipped when
 * absent, so calls made before they exist do nothing.
 */
#include "TimelineNeighbours.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXAppController.h"
#include "shell/KXContextualMenuController.h"
#include "shell/KXMonitorPlayback.h"
#include "timeline/DMClipShelf.h"
#include "timeline/KXTimelineView.h"

bool TimelineNeighbours::isLaunching()
{
    return KXAppController::isLaunching();
}

void TimelineNeighbours::deselectClipViewerAndShelfTracks()
{
    if (KXTimelineView* view = KXTimelineView::instance())
        view->deselectAllTracks();
    if (DMClipShelf* shelf = DMClipShelf::instance())
        shelf->deselectAllTracks();
}

LMObject* TimelineNeighbours::applicationObject()
{
    return &LMApplication::sharedApplication();
}

// Does the same as the narrower call above; a selection kept elsewhere is not touched by this
// code.
void TimelineNeighbours::deselectEverything()
{
    deselectClipViewerAndShelfTracks();
}

void TimelineNeighbours::updateProjectInfo()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateProjectInfoGuts(true);
}

int32_t TimelineNeighbours::monitorOffsetFromFirstClip()
{
    // The order matters: the project is fetched only after one is known to be open and something
    // is selected. The selection's type then picks the list to measure, and a type other than
    // shelf or timeline gives 0.
    if (!RKIsProjectOpen())
        return 0;
    const _RKSelection* selection = RKGetCurrentSelection();
    if (!selection || !selection->firstSelectedItem)
        return 0;
    _RKProject* project = RKGetProject();
    if (selection->selType == kRKShelfSelection)
        return KXOffsetOfFirstSelectedClip(project->shelfClips);
    if (selection->selType == kRKTimelineSelection)
        return KXOffsetOfFirstSelectedClip(project->timelineClips);
    return 0;
}

LMMenu* TimelineNeighbours::contextualMenuNamed(std::string_view name)
{
    return KXContextualMenuController::sharedInstance().menuNamed(name);
}
