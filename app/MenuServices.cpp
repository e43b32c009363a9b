#include "MenuServices.h"

#include "core/RKServiceRegistry.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "timeline/DMClipShelf.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

MenuServices::MenuServices(std::function<KXTimelineView*()> timeline, std::function<DMClipShelf*()> shelf)
    : mTimeline(std::move(timeline)), mShelf(std::move(shelf))
{
    KXInstallMenuServices(this);
}

MenuServices::~MenuServices()
{
    KXInstallMenuServices(nullptr);
}

uint8_t MenuServices::timelineMode()
{
    KXTimelineView* timeline = mTimeline();
    return timeline ? timeline->mode() : 0;
}

LMSize MenuServices::fullResolutionVideoSize()
{
    KXVideoUtils* utils = KXVideoFactory::utils();
    return utils ? utils->getViewSizeForFullResolutionDisplay() : LMSize{0, 0};
}

void MenuServices::scrollToSelection(bool shelf)
{
    if (shelf) {
        if (DMClipShelf* view = mShelf())
            view->scrollToSelection();
        return;
    }
    KXTimelineView* timeline = mTimeline();
    KXTimelineVideoTrack* track = timeline ? timeline->videoTrack() : nullptr;
    if (!track)
        return;
    LMRef<LMArray> selected = track->selectedCells();
    if (selected->count() == 0)
        return;
    if (auto* cell = dynamic_cast<DynamicTrackCell*>(selected->objectAtIndex(0)))
        timeline->scrollRectToVisible(track->cellPresentRect(cell));
}

void MenuServices::selectSimilarClips(bool shelf)
{
    // The timeline has no similar-clip selection of its own yet.
    if (!shelf)
        RKThrowServiceMissing(__func__);
    if (DMClipShelf* view = mShelf())
        view->selectSimilarClips();
}
