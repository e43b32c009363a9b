#include "TimelineNeighbours.h"

#include "platform/loom/views/LMApplication.h"
#include "shell/KXAppController.h"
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

void TimelineNeighbours::deselectEverything()
{
    deselectClipViewerAndShelfTracks();
}

void TimelineNeighbours::updateProjectInfo()
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        controller->updateProjectInfoGuts(true);
}
