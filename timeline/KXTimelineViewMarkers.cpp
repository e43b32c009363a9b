// The timeline view's volume markers as one selection over its three
// tracks (video, voice, music, asked in that order).
#include "timeline/KXTimelineView.h"

#include "timeline/KXMarkerCell.h"
#include "timeline/KXTimelineVideoTrack.h"

#include <algorithm>

namespace {

// The operation returns true to go on to the next track and false to end the walk, which lets a
// search stop at its first hit. A track that is null is passed over, so the operation can count on
// a real track's cells.
template <typename Operation>
void forEachTrackCells(KXTimelineView* view, Operation operation)
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(view->videoTrack()),
                                static_cast<DynamicTrack*>(view->voiceTrack()),
                                static_cast<DynamicTrack*>(view->musicTrack())})
        if (track && !operation(track->cells().get()))
            return;
}

} // namespace

KXMarker* KXTimelineView::firstSelectedMarker()
{
    KXMarker* found = nullptr;
    // Because the walk stops on the first non-null result, found is never overwritten by a later
    // track's null.
    forEachTrackCells(this, [&](const LMArray* cells) {
        found = KXMarkerCell::firstSelectedMarkerInCellArray(cells);
        return found == nullptr;
    });
    return found;
}

bool KXTimelineView::areDeleteableMarkersSelected()
{
    bool any = false;
    forEachTrackCells(this, [&](const LMArray* cells) {
        any = KXMarkerCell::areDeleteableMarkersSelectedInCellArray(cells);
        return !any;
    });
    return any;
}

void KXTimelineView::deleteSelectedMarkers()
{
    // Returning true every time carries the deletion through all the tracks instead of ending at
    // the first.
    forEachTrackCells(this, [](const LMArray* cells) {
        KXMarkerCell::deleteSelectedMarkersInCellArray(cells);
        return true;
    });
    setNeedsDisplay(true);
}

float KXTimelineView::volumeOfSelection()
{
    if (const KXMarker* marker = firstSelectedMarker())
        return marker->volume();
    float volume = 0.0f;
    forEachTrackCells(this, [&](const LMArray* cells) {
        // Without a selected marker the loudest track decides: values of 0.4, 0.9 and 0 give 0.9.
        volume = std::max(volume, KXMarkerCell::volumeOfSelectionInCellArray(cells));
        return true;
    });
    return volume;
}
