#pragma once
// The bridge between the timeline's tracks and the volume envelopes of the
// clips they show: whether a clip may carry volume markers at all, drawing
// the envelopes of the visible cells, handing a click to a cell's envelope,
// selecting, deselecting and deleting markers, and the volume-setting
// sequence of the volume pop-up. Each operation exists for one clip cell and
// for an array (whose elements may be clip cells or the tracks' cells of
// clip cells; anything else is skipped). Cells that may not carry markers
// are passed over: their operations answer NO, nil or 0.0.
#include "timeline/KXMarker.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>

class DynamicTrack;
class KXClipCell;
class KXMarkerOverlay;
class KXTimelineView;
class LMEvent;
class LMObject;

class KXMarkerCell {
public:
    KXMarkerCell() = delete;

    // A clip cell, or the clip cell a track's cell shows; null for others.
    static KXClipCell* clipCellOf(LMObject* object);
    static KXMarkerOverlay* overlayOf(KXClipCell* cell);

    // Not a clip still rendering, a black clip without the colour flag, a
    // still, a title over black or a pan-and-zoom clip.
    static bool isValidCell(KXClipCell* cell);
    static LMMutableArray* markerArrayFromCell(KXClipCell* cell);
    static int32_t frameCountForCell(KXClipCell* cell);
    static bool areDeleteableMarkersSelectedInCell(KXClipCell* cell);
    static KXMarker* firstSelectedMarkerInCell(KXClipCell* cell);
    static void deleteSelectedMarkersInCell(KXClipCell* cell);
    static void deselectAllMarkersInCell(KXClipCell* cell);
    static float volumeOfSelectionInCell(KXClipCell* cell);
    static float maxVolumeInCell(KXClipCell* cell);
    // The first sound track of the cell's movie, enabled or not, plays
    // exactly when the cell's envelope is not silent throughout (a cell
    // that may carry no envelope is silent). Nothing without a movie or a
    // sound track.
    static void disableSoundTracksWithNoVolumeInCell(KXClipCell* cell);
    static void beginSettingVolume(float volume, KXClipCell* cell);
    static void setVolume(float volume, KXClipCell* cell, bool onlySelectedMarkers);
    static void endSettingVolumeInCell(KXClipCell* cell);
    // A cell leaving the tracks ends any volume sequence on its overlay.
    static void cellDidLeaveTracks(KXClipCell* cell);
    static bool mouseDown(LMEvent* event, KXClipCell* cell);
    static void drawVolumeMarkersInCell(KXClipCell* cell, LMRect cellRect, KXTimelineView* view);

    static bool areDeleteableMarkersSelectedInCellArray(const LMArray* cells);
    static KXMarker* firstSelectedMarkerInCellArray(const LMArray* cells);
    static void deleteSelectedMarkersInCellArray(const LMArray* cells);
    static void deselectAllMarkersInCellArray(const LMArray* cells);
    static float volumeOfSelectionInCellArray(const LMArray* cells);
    static void beginSettingVolume(float volume, const LMArray* cells);
    static void setVolume(float volume, const LMArray* cells, bool onlySelectedMarkers);
    // Every cell, then the viewer movie is rebuilt once.
    static void endSettingVolumeInCellArray(const LMArray* cells);
    // The envelopes of the track's cells that meet the rectangle and are not
    // being dragged.
    static void drawVolumeMarkersInTrack(DynamicTrack* track, KXTimelineView* view, LMRect drawRect);
};
