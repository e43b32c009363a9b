// The controls beside the timeline's tracks and the view's part in the
// clips' volume markers: the zoom slider, the clip-volume
// controls' value and state, and the marker operations handed on to the
// video, voice and music tracks' cells in that order.
#include "timeline/KXTimelineView.h"

#include "timeline/KXMarkerCell.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineVolumeControls.h"
#include "timeline/KXVolumeController.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "platform/loom/views/LMSlider.h"

#include <algorithm>
#include <initializer_list>

namespace {

_RKListBaseItem* listHead(_RKClip* first)
{
    // The list functions take the base item type. The cast relies on the base item lying at the
    // start of a clip; a null head stays null and stands for an empty list.
    return reinterpret_cast<_RKListBaseItem*>(first);
}

} // namespace

void KXTimelineView::setVolumeControls(KXTimelineVolumeControls* controls)
{
    mVolumeControls = controls;
    // Pushes the present state at once, so new controls do not wait for the next selection change.
    // Null controls are accepted and simply detach the old ones.
    adjustControlStates();
}

// The controller is also the volume controls: it is kept under its own type and then passed on in
// its other role, which refreshes it.
void KXTimelineView::setVolumeController(KXVolumeController* controller)
{
    mVolumeController = controller;
    setVolumeControls(controller);
}

KXMarker* KXTimelineView::firstSelectedMarker() const
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        if (KXMarker* marker = KXMarkerCell::firstSelectedMarkerInCellArray(track->cells().get()))
            return marker;
    return nullptr;
}

bool KXTimelineView::areDeleteableMarkersSelected() const
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        if (KXMarkerCell::areDeleteableMarkersSelectedInCellArray(track->cells().get()))
            return true;
    return false;
}

void KXTimelineView::deselectAllMarkers()
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        KXMarkerCell::deselectAllMarkersInCellArray(track->cells().get());
}

void KXTimelineView::deleteSelectedMarkers()
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        KXMarkerCell::deleteSelectedMarkersInCellArray(track->cells().get());
    // The deleted markers may have been what enabled the controls and set their volume, so both
    // are worked out again after the deletion.
    adjustControlStates();
    setNeedsDisplay(true);
}

float KXTimelineView::volumeOfSelection() const
{
    if (KXMarker* marker = firstSelectedMarker())
        return marker->volume();
    float volume = 0.0f;
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        volume = std::max(volume, KXMarkerCell::volumeOfSelectionInCellArray(track->cells().get()));
    return volume;
}

// One suitable selected item is enough. Among the timeline clips, those being rendered, black
// clips, stills, titles over black and pan-zoom clips do not count. In the audio list being
// selected is sufficient.
bool KXTimelineView::canSelectionInTimelineBeVolumeAdjusted() const
{
    _RKProject* project = RKGetProject();
    if (!project)
        return false;
    for (_RKClip* clip = project->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
        if (clip->selected && !(clip->runtimeState.flags & kRKClipRendering) && !RKIsBlackClip(clip) &&
            clip->kind != kRKStillClip && !RKIsTitleOverBlack(clip) && clip->kind != kRKPanZoomClip)
            return true;
    return RKCountSelectedListItems(reinterpret_cast<_RKListBaseItem*>(project->audioClips)) > 0;
}

// Derives the state of the zoom slider and volume controls afresh from the project, the mode and
// the selection. It keeps nothing between calls, so it can be called after any change to these.
void KXTimelineView::adjustControlStates()
{
    _RKProject* project = RKGetProject();
    const bool hasClips = project && (project->timelineClips || project->audioClips);
    const bool clipViewer = mViewerMode == KXClipViewerMode;
    const bool markerSelected = firstSelectedMarker() != nullptr;
    float volume = volumeOfSelection();
    // Zero may mean silence or just that nothing is selected. With no marker and no timeline clip
    // selected, the controls show full volume, 1; a selected timeline clip with volume 0 keeps its
    // 0.
    if (volume == 0.0f && !markerSelected && !(project && RKGetFirstSelectedListItem(listHead(project->timelineClips))))
        volume = 1.0f;
    if (mZoomSlider) {
        mZoomSlider->setHidden(clipViewer);
        mZoomSlider->setEnabled(hasClips);
    }
    // The zoom slider is handled before this return, so it stays current even when no volume
    // controls are set.
    if (!mVolumeControls)
        return;
    mVolumeControls->setControlsHidden(clipViewer);
    // A selected marker enables the controls even when no clip in the selection could take a
    // volume.
    mVolumeControls->setControlsEnabled(!clipViewer && (markerSelected || canSelectionInTimelineBeVolumeAdjusted()));
    mVolumeControls->setControlVolume(volume);
}

void KXTimelineView::didShowHideVolumeLevels(LMObject*)
{
    adjustControlStates();
    setNeedsDisplay(true);
}

// Only the markers change here; the controls are refreshed through
// markerOverlayDidChangeSelection.
void KXTimelineView::markerOverlayWantsDeselectAll(KXMarkerOverlay*)
{
    deselectAllMarkers();
}

void KXTimelineView::markerOverlayDidChangeSelection(KXMarkerOverlay*)
{
    adjustControlStates();
    setNeedsDisplay();
}

void KXTimelineView::markerOverlayDidDragMarker(KXMarker* marker, KXMarkerOverlay*)
{
    // A ramp start follows the marker it belongs to: the controls keep theirs.
    if (marker && !marker->isRampStart() && mVolumeControls)
        mVolumeControls->setControlVolume(marker->volume());
}
