#include "ImportNeighbours.h"

#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "import/KXImportController.h"
#include "timeline/DMClipShelf.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineView.h"

LMPoint ImportNeighbours::shelfPushDisplaceAfterPoint(LMPoint point)
{
    DMClipShelf* shelf = DMClipShelf::instance();
    return shelf ? shelf->pushDisplaceAfterPoint(point) : point;
}

void ImportNeighbours::clipViewerTracksDidChange()
{
    if (KXTimelineView* timeline = KXTimelineView::instance())
        timeline->tracksDidChangeAdjustScale();
}

void ImportNeighbours::clipViewerToTimelineMode()
{
    if (KXTimelineView* timeline = KXTimelineView::instance())
        timeline->changeViewToTimelineModeAndAnimate(true);
}

void ImportNeighbours::playHeadToMovieBegin()
{
    KXPlayHeadMgr::setPlayHeadAtMovieBeginWithSender(nullptr);
}

void ImportNeighbours::updateTimelineMovie()
{
    RKMediaLayer().updateMainMovie();
}

std::map<std::string, _RKListBaseItem*> ImportNeighbours::importFilenames(const std::vector<std::string>& paths,
                                                                         _RKClip** videoList, _RKAudioClip** audioList)
{
    return KXImportController::sharedInstance()->importFilenames(paths, videoList, audioList);
}
