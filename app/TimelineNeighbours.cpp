#include "TimelineNeighbours.h"

#include "platform/loom/views/LMApplication.h"
#include "shell/KXAppController.h"
#include "timeline/KXTimelineView.h"

bool TimelineNeighbours::isLaunching()
{
    return KXAppController::isLaunching();
}

void TimelineNeighbours::deselectClipViewerAndShelfTracks()
{
    // The shelf has no cells of its own yet: only the timeline's tracks.
    if (KXTimelineView* view = KXTimelineView::instance())
        view->deselectAllTracks();
}

LMObject* TimelineNeighbours::applicationObject()
{
    return &LMApplication::sharedApplication();
}

void TimelineNeighbours::deselectEverything()
{
    deselectClipViewerAndShelfTracks();
}

void TimelineNeighbours::updateProjectInfo()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateProjectInfoGuts(true);
}
