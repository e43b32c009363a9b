/*
 * Connects clip cells to the overlays that draw and edit their volume envelopes. Calls for one
 * cell first test whether the clip can show markers, then fetch its overlay, which is pointed at
 * the clip's current marker array on the way. A volume change runs as begin, set and end, and the
 * selection decides whether it reaches the markers, the whole clip or neither. The cell-array
 * versions unwrap each selected object to its clip cell and repeat the single-cell call. Drawing
 * sets up the overlay anew each time, including the mapping from frames and volume to its frame.
 */
#include "timeline/KXMarkerCell.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/DynamicTrack.h"
#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXCommonVideoClipCell.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/KXTimelineAudioClipCell.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXTransitionTrackCell.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "platform/media/KSMovies.h"
#include "platform/loom/views/LMColor.h"

#include <algorithm>

namespace {

// Reads the selection from the core record; a null cell or one without a record counts as not
// selected.
bool clipSelected(KXClipCell* cell)
{
    const _RKListBaseItem* record = cell ? cell->legacyClip() : nullptr;
    return record && record->selected;
}

// Valid, with a core record and an overlay.
KXMarkerOverlay* usableOverlay(KXClipCell* cell)
{
    if (!KXMarkerCell::isValidCell(cell) || !cell->legacyClip())
        return nullptr;
    return KXMarkerCell::overlayOf(cell);
}

// The clip cell a selected cell of the clip viewer or the timeline holds.
// A transition is a clip too: selecting everything and moving the volume
// control sets its volume with the clips around it, so its sound never
// stands out at full volume between clips that were drawn down.
KXClipCell* selectedCellOf(LMObject* object)
{
    // Transitions are unwrapped here because clipCellOf has no case for them.
    if (auto* transition = dynamic_cast<KXTransitionTrackCell*>(object))
        return transition->clipCell();
    return KXMarkerCell::clipCellOf(object);
}

template <class Operation>
void forEachClipCell(const LMArray* cells, Operation operation)
{
    // The null test in the loop condition makes a null array behave like an empty one. Objects
    // that hold no clip cell are passed over.
    for (size_t i = 0; cells && i < cells->count(); ++i)
        if (KXClipCell* cell = selectedCellOf(cells->objectAtIndex(i)))
            operation(cell);
}

} // namespace

// Accepts either a clip cell itself or a track cell that holds one. Null or any other object gives
// null, so callers can pass whatever a track or a selection contains.
KXClipCell* KXMarkerCell::clipCellOf(LMObject* object)
{
    if (auto* cell = dynamic_cast<KXClipCell*>(object))
        return cell;
    if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(object))
        return video->clipCell();
    if (auto* audio = dynamic_cast<KXAudioClipTrackCell*>(object))
        return audio->clipCell();
    return nullptr;
}

// Returns null when the cell has no marker overlay. Arrays are compared by identity, so the
// overlay is given a new one only when the clip's array object has been replaced.
KXMarkerOverlay* KXMarkerCell::overlayOf(KXClipCell* cell)
{
    auto* overlay = cell ? dynamic_cast<KXMarkerOverlay*>(cell->markerOverlay()) : nullptr;
    // An envelope that has not been drawn yet (a clip off the screen, or
    // the clip viewer showing) still edits the clip's own markers.
    if (overlay && overlay->markers() != cell->volumeMarkers())
        overlay->setMarkers(cell->volumeMarkers());
    return overlay;
}

// Decides which cells take part in volume editing; most calls here do nothing or answer 0, false
// or null for a refused cell. Audio cells, and video cells without an rkClip, need only a core
// record to pass.
bool KXMarkerCell::isValidCell(KXClipCell* cell)
{
    if (!cell || !cell->legacyClip())
        return false;
    if (auto* video = dynamic_cast<KXCommonVideoClipCell*>(cell))
        if (_RKClip* clip = video->rkClip()) {
            // Refused whatever the clip's kind, for as long as the rendering flag is set.
            if (clip->runtimeState.flags & kRKClipRendering)
                return false;
            // A black clip with the colour flag is not refused here but must still pass the next
            // test.
            if (RKIsBlackClip(clip) && !RKClipHasColorFlag(clip))
                return false;
            if (clip->kind == kRKStillClip || clip->kind == kRKPanZoomClip || RKIsTitleOverBlack(clip))
                return false;
        }
    return true;
}

LMMutableArray* KXMarkerCell::markerArrayFromCell(KXClipCell* cell)
{
    return isValidCell(cell) ? cell->volumeMarkers() : nullptr;
}

// The out point is exclusive: a video clip from 10 to 40 has 30 frames. An audio clip is measured
// over its trimmed range instead of its in and out points, so trimmed frames 100 to 400 give 300.
// Refused cells and cells without a clip give 0.
int32_t KXMarkerCell::frameCountForCell(KXClipCell* cell)
{
    if (!isValidCell(cell))
        return 0;
    if (auto* video = dynamic_cast<KXCommonVideoClipCell*>(cell))
        if (_RKClip* clip = video->rkClip())
            return static_cast<int32_t>(clip->outPoint - clip->inPoint);
    if (auto* audio = dynamic_cast<KXTimelineAudioClipCell*>(cell))
        if (_RKAudioClip* clip = audio->audioClip())
            return clip->trimmedEndFrame - clip->trimmedStartFrame;
    return 0;
}

bool KXMarkerCell::areDeleteableMarkersSelectedInCell(KXClipCell* cell)
{
    LMMutableArray* markers = markerArrayFromCell(cell);
    return markers && KXMarker::areDeleteableMarkersSelectedInArray(markers);
}

KXMarker* KXMarkerCell::firstSelectedMarkerInCell(KXClipCell* cell)
{
    LMMutableArray* markers = markerArrayFromCell(cell);
    return markers ? KXMarker::firstSelectedMarkerInArray(markers) : nullptr;
}

void KXMarkerCell::deleteSelectedMarkersInCell(KXClipCell* cell)
{
    if (KXMarkerOverlay* overlay = isValidCell(cell) ? overlayOf(cell) : nullptr)
        overlay->deleteSelectedMarkers();
}

void KXMarkerCell::deselectAllMarkersInCell(KXClipCell* cell)
{
    if (KXMarkerOverlay* overlay = isValidCell(cell) ? overlayOf(cell) : nullptr)
        overlay->deselectAllMarkers();
}

// Selected markers take precedence over a selected clip. A selected ramp start alone does not
// count as a marker, because firstSelectedMarkerInCell skips it. With nothing selected the answer
// is 0, the same as for a silent selection.
float KXMarkerCell::volumeOfSelectionInCell(KXClipCell* cell)
{
    KXMarkerOverlay* overlay = usableOverlay(cell);
    if (!overlay)
        return 0.0f;
    if (firstSelectedMarkerInCell(cell))
        return overlay->volumeOfSelection();
    return clipSelected(cell) ? overlay->volumeOfLoudestMarkerIncludingRampStart(true) : 0.0f;
}

float KXMarkerCell::maxVolumeInCell(KXClipCell* cell)
{
    KXMarkerOverlay* overlay = usableOverlay(cell);
    return overlay ? overlay->volumeOfLoudestMarkerIncludingRampStart(true) : 0.0f;
}

// Switches the first sound track off when the loudest marker is exactly 0 and on again otherwise,
// so it has to run after each change that may cross zero. A cell with no movie or no sound track
// is left alone.
void KXMarkerCell::disableSoundTracksWithNoVolumeInCell(KXClipCell* cell)
{
    auto* movie = cell ? dynamic_cast<KXKSMovie*>(cell->movie()) : nullptr;
    Movie media = movie ? movie->KSMovie() : nullptr;
    // A track this turned off must be found again to be turned back on: the
    // movie's own sound-track accessor answers enabled tracks only.
    Track sound = media ? GetMovieIndTrackType(media, 1, SoundMediaType, movieTrackMediaType) : nullptr;
    if (sound)
        SetTrackEnabled(sound, maxVolumeInCell(cell) != 0.0f);
}

void KXMarkerCell::beginSettingVolume(float volume, KXClipCell* cell)
{
    KXMarkerOverlay* overlay = usableOverlay(cell);
    // Starts a change only if the clip or one of its markers is selected, the same condition
    // setVolume uses when it is not limited to markers.
    if (overlay && (clipSelected(cell) || firstSelectedMarkerInCell(cell)))
        overlay->beginSettingVolume(volume);
}

// With onlySelectedMarkers the change goes to the overlay alone, and only if a marker is selected.
// Otherwise a selected clip or a selected marker is enough for the overlay, and a selected clip
// also gets the volume stored on its cell.
void KXMarkerCell::setVolume(float volume, KXClipCell* cell, bool onlySelectedMarkers)
{
    KXMarkerOverlay* overlay = usableOverlay(cell);
    if (!overlay)
        return;
    const bool hasSelectedMarker = firstSelectedMarkerInCell(cell) != nullptr;
    if (onlySelectedMarkers) {
        if (hasSelectedMarker)
            overlay->setVolume(volume, true);
        return;
    }
    if (clipSelected(cell) || hasSelectedMarker)
        overlay->setVolume(volume, false);
    if (clipSelected(cell)) {
        // Keeps the cell's own volume in step with its markers. A clip that merely has a selected
        // marker does not get here, so its cell volume stays as it was.
        cell->setVolume(volume);
        overlay->setNeedsDisplay();
    }
}

// Does not look at the selection, so a change that was begun can still be ended after the clip or
// its markers have been deselected.
void KXMarkerCell::endSettingVolumeInCell(KXClipCell* cell)
{
    if (KXMarkerOverlay* overlay = isValidCell(cell) ? overlayOf(cell) : nullptr)
        overlay->endSettingVolume();
}

void KXMarkerCell::cellDidLeaveTracks(KXClipCell* cell)
{
    // The cell's clip may be gone already: the overlay is taken as it is,
    // never pointed at the clip's markers again.
    if (auto* overlay = cell ? dynamic_cast<KXMarkerOverlay*>(cell->markerOverlay()) : nullptr)
        overlay->abandonSettingVolume();
}

// Prepares the overlay, then hands it the event and returns its answer. Selection and snap volumes
// must be settled first, because the overlay starts handling the press in that last call.
bool KXMarkerCell::mouseDown(LMEvent* event, KXClipCell* cell)
{
    KXMarkerOverlay* overlay = usableOverlay(cell);
    if (!overlay)
        return false;
    // Pressing a marker of an unselected clip drops the selection held elsewhere. A press that
    // misses the markers leaves that selection alone.
    if (RKGetCurrentSelection() && !clipSelected(cell) && overlay->willMouseDownHitMarker(event)) {
        KXTimelineNeighbour().deselectClipViewerAndShelfTracks();
        KXResetScrubberSelection();
        KXUpdateMovieViewAtPlayHead();
    }
    if (auto* video = dynamic_cast<KXCommonVideoClipCell*>(cell))
        if (_RKClip* clip = video->rkClip()) {
            // Taken afresh on each press, so the snap volumes follow the clips that are neighbours
            // now. Cells without an rkClip skip this.
            overlay->setLeftSnapVolume(KXMarkerController::endingVolumeOfClipBeforeRKClip(clip));
            overlay->setRightSnapVolume(KXMarkerController::startingVolumeOfClipAfterRKClip(clip));
        }
    return overlay->mouseDown(event);
}

// Every setting is renewed on each draw because the cell may have moved, been trimmed or been
// given another marker array. When the view hides markers, the overlay is still set up but marked
// invisible and disabled.
void KXMarkerCell::drawVolumeMarkersInCell(KXClipCell* cell, LMRect cellRect, KXTimelineView* view)
{
    KXMarkerOverlay* overlay = isValidCell(cell) && view ? overlayOf(cell) : nullptr;
    if (!overlay)
        return;
    const bool show = view->shouldDisplayClipVolumeMarkers();
    overlay->setIsVisible(show);
    overlay->setIsEnabled(show);
    overlay->setOwnerView(view);
    overlay->setDelegate(view);
    overlay->setFrame(cell->markerRectFromCellRect(cellRect));
    overlay->setMarkers(markerArrayFromCell(cell));
    if (auto* video = dynamic_cast<KXCommonVideoClipCell*>(cell); video && video->rkClip()) {
        const _RKClip* clip = video->rkClip();
        // One unit across is a frame and the height is the 1.5 ceiling, so a marker's location and
        // volume serve directly as its coordinates.
        overlay->setCoordinateSpace(
            LMMakeRect(0.0f, 0.0f, static_cast<float>(clip->outPoint - clip->inPoint), KXMaxMarkerVolume));
    } else if (auto* audio = dynamic_cast<KXTimelineAudioClipCell*>(cell); audio && audio->audioClip()) {
        const _RKAudioClip* clip = audio->audioClip();
        // Marker locations count from the trimmed start, while the cell shows only the in to out
        // range. With a trimmed start of 100, in at 150 and out at 250, the space begins at 50 and
        // is 100 wide.
        overlay->setCoordinateSpace(LMMakeRect(static_cast<float>(clip->inPoint - clip->trimmedStartFrame), 0.0f,
                                               static_cast<float>(clip->outPoint - clip->inPoint),
                                               KXMaxMarkerVolume));
    }
    overlay->setClipCell(cell);
    overlay->setLineColor(LMColor::colorWithCalibratedRed(65.0f / 255.0f, 22.0f / 255.0f, 97.0f / 255.0f, 1.0f).get());
    overlay->setNormalMarkerImageName(LMString::string("VolumeMarker-Normal").get());
    overlay->setSelectedMarkerImageName(LMString::string("VolumeMarker-Selected").get());
    overlay->setRampStartImageName(LMString::string("VolumeMarker-RampStart").get());
    overlay->drawInRect(cellRect);
}

bool KXMarkerCell::areDeleteableMarkersSelectedInCellArray(const LMArray* cells)
{
    bool any = false;
    // Once one cell has answered true, the remaining cells are visited but no longer examined.
    forEachClipCell(cells, [&](KXClipCell* cell) { any = any || areDeleteableMarkersSelectedInCell(cell); });
    return any;
}

KXMarker* KXMarkerCell::firstSelectedMarkerInCellArray(const LMArray* cells)
{
    KXMarker* first = nullptr;
    // Cells are searched in array order, and the first marker found is kept through the rest of
    // the walk.
    forEachClipCell(cells, [&](KXClipCell* cell) {
        if (!first)
            first = firstSelectedMarkerInCell(cell);
    });
    return first;
}

void KXMarkerCell::deleteSelectedMarkersInCellArray(const LMArray* cells)
{
    forEachClipCell(cells, [](KXClipCell* cell) { deleteSelectedMarkersInCell(cell); });
}

void KXMarkerCell::deselectAllMarkersInCellArray(const LMArray* cells)
{
    forEachClipCell(cells, [](KXClipCell* cell) { deselectAllMarkersInCell(cell); });
}

// Gives the loudest answer among the cells: 0.4 and 0.9 give 0.9. Starting from 0 makes an empty
// or null array answer 0.
float KXMarkerCell::volumeOfSelectionInCellArray(const LMArray* cells)
{
    float volume = 0.0f;
    forEachClipCell(cells, [&](KXClipCell* cell) { volume = std::max(volume, volumeOfSelectionInCell(cell)); });
    return volume;
}

void KXMarkerCell::beginSettingVolume(float volume, const LMArray* cells)
{
    forEachClipCell(cells, [volume](KXClipCell* cell) { beginSettingVolume(volume, cell); });
}

void KXMarkerCell::setVolume(float volume, const LMArray* cells, bool onlySelectedMarkers)
{
    forEachClipCell(cells, [&](KXClipCell* cell) { setVolume(volume, cell, onlySelectedMarkers); });
}

// The movie is updated once, after every cell has ended its change, rather than once for each
// cell. That happens even when no cell took part.
void KXMarkerCell::endSettingVolumeInCellArray(const LMArray* cells)
{
    forEachClipCell(cells, [](KXClipCell* cell) { endSettingVolumeInCell(cell); });
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
}

// Draws the markers of the cells that intersect drawRect. Overlays of skipped cells are not set up
// here, which is why overlayOf checks the marker array itself.
void KXMarkerCell::drawVolumeMarkersInTrack(DynamicTrack* track, KXTimelineView* view, LMRect drawRect)
{
    if (!track || track->numberOfCells() == 0)
        return;
    for (size_t i = 0; i < track->numberOfCells(); ++i) {
        DynamicTrackCell* trackCell = track->cellAtIndex(i);
        KXClipCell* cell = clipCellOf(trackCell);
        if (!cell)
            continue;
        // The same integral rectangle is used for the visibility test and for drawing, so the two
        // cannot disagree.
        const LMRect rect = DynamicMatrixGeometry::originIntegralRect(track->cellPresentRect(trackCell));
        if (LMIsEmptyRect(LMIntersectionRect(rect, drawRect)))
            continue;
        // Cells being dragged are left out. They are matched by identity, so an equal but
        // different cell would still be drawn.
        LMArray* dragged = track->draggedCells();
        if (dragged && dragged->indexOfObjectIdenticalTo(trackCell) != LMNotFound)
            continue;
        drawVolumeMarkersInCell(cell, rect, view);
    }
}
