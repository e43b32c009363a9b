/*
 * Makes the cells of ordinary clips and of timeline transitions, each by the same two routes. A
 * cell made for an existing record is only bound to it and starts without a movie. A cell read
 * from a property list is entered in the shared repository too, but only after the reading
 * succeeded, so a failed one returns null and leaves no entry.
 */
#include "timeline/KXVideoClipCell.h"

#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineTransitionCell.h"

LMRef<KXVideoClipCell> KXVideoClipCell::cellWithRKClip(_RKClip* clip)
{
    auto cell = LMMake<KXVideoClipCell>();
    cell->setRKClip(clip);
    cell->setMovie(nullptr);
    return cell;
}

LMRef<KXVideoClipCell> KXVideoClipCell::cellWithPropertyList(const LMObject* plist, _RKProject* project)
{
    auto cell = LMMake<KXVideoClipCell>();
    if (!cell->readVideoPropertyList(plist, project))
        return nullptr;
    KXCellRepository::sharedRepository()->setCellForClip(cell.get(), cell->rkClip());
    return cell;
}

LMRef<KXTimelineTransitionCell> KXTimelineTransitionCell::cellWithRKClip(_RKClip* clip)
{
    auto cell = LMMake<KXTimelineTransitionCell>();
    cell->setRKClip(clip);
    cell->setMovie(nullptr);
    return cell;
}

LMRef<KXTimelineTransitionCell> KXTimelineTransitionCell::cellWithPropertyList(const LMObject* plist,
                                                                               _RKProject* project)
{
    auto cell = LMMake<KXTimelineTransitionCell>();
    if (!cell->readVideoPropertyList(plist, project))
        return nullptr;
    // Entered under the record that the reading has just bound to the cell.
    KXCellRepository::sharedRepository()->setCellForClip(cell.get(), cell->rkClip());
    return cell;
}
