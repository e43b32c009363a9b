#include "ImportNeighbours.h"

#include "core/RKClip.h"
#include "core/RKMediaLayerServices.h"
#include "effects/KXPanZoomRenderer.h"
#include "photos/KXStillPreview.h"
#include "platform/loom/runloop/LMPerform.h"
#include "shell/KXPreferences.h"
#include "core/RKServiceRegistry.h"
#include "import/KXImportController.h"
#include "timeline/DMClipShelf.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXTimelineView.h"

#include <cmath>

LMPoint ImportNeighbours::shelfPushDisplaceAtPoint(LMPoint point, int32_t offset)
{
    DMClipShelf* shelf = DMClipShelf::instance();
    return shelf ? shelf->pushDisplaceAtPoint(point, offset) : point;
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

// The frame of a drop on the voice or music track while its import runs.
int64_t ImportNeighbours::audioTrackDropStartFrame()
{
    return KXTimelineAudioTrack::dropStartFrame();
}

void ImportNeighbours::playHeadToMovieBegin()
{
    KXPlayHeadMgr::setPlayHeadAtMovieBeginWithSender(nullptr);
}

// The still preview writes its move into each still, scaled to the frame,
// on the main thread while the import waits. Without one (a window with no
// photos pane) the preferences' move: a render is wanted when pan and zoom
// is on and the move is not a standstill.
bool ImportNeighbours::applyStillMove(_RKClip* clip, uint8_t panZoomSettings)
{
    if (KXStillPreview::sharedInstance() && clip) {
        bool render = false;
        LMPerformOnMainThread([clip, panZoomSettings, &render] {
            if (KXStillPreview* preview = KXStillPreview::sharedInstance())
                render = preview->importerApplyMove(clip, panZoomSettings);
        }, true);
        return render;
    }
    if (!clip || !KXPreferences::shouldEnablePansweep())
        return false;
    clip->stillStartZoom = KXPreferences::panZoomStartZoom();
    clip->stillEndZoom = KXPreferences::panZoomEndZoom();
    clip->stillStartX = KXPreferences::panZoomOffsetStartX();
    clip->stillStartY = KXPreferences::panZoomOffsetStartY();
    clip->stillEndX = KXPreferences::panZoomOffsetEndX();
    clip->stillEndY = KXPreferences::panZoomOffsetEndY();
    return std::fabs(clip->stillStartZoom - clip->stillEndZoom) >= 0.001f ||
           std::fabs(clip->stillStartX - clip->stillEndX) >= 2.0f || std::fabs(clip->stillStartY - clip->stillEndY) >= 2.0f;
}

// The import runs in the background: the render is asked for on the main
// thread while the import waits, and its steps find the clip once the
// import has placed it.
void ImportNeighbours::renderStillInBackground(_RKClip* clip, const std::string& imagePath, bool fromPhotoLibrary)
{
    LMPerformOnMainThread([clip, imagePath, fromPhotoLibrary] {
        if (KXPanZoomRenderer::applyPanZoomInBackground(clip, 0, imagePath, fromPhotoLibrary))
            return;
        // Told once the import has gone on, so its wait does not hang on the
        // alert; the name is kept, the clip may be gone by then.
        LMRef<LMString> name(RKGetClipName(clip));
        LMPerformOnMainThread([name] {
            if (KXStillPreview* preview = KXStillPreview::sharedInstance())
                preview->renderFailedNamed(name.get());
        }, false);
    }, true);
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
