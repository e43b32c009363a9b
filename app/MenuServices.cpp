/*
 * Answers the menus' questions and carries out their commands through the timeline, the shelf, the
 * monitor and the importer. The first three come from getter functions handed over at construction
 * and called anew each time, so a view may appear or go away between two calls; a null view leads
 * to a plain fallback answer or to nothing being done. The object registers itself as the menu
 * services while it lives. Operations that change clips first make the clips' timeline cells let
 * go of their movies.
 */
#include "MenuServices.h"

#include "capture/view/KXSeqGrabberView.h"
#include "core/RKClip.h"
#include "core/RKClipImport.h"
#include "core/RKClipMedia.h"
#include "import/KXImporter.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieManager.h"
#include "platform/media/KSMovies.h"
#include "shell/KXAppController.h"
#include "timeline/KXClipCell.h"

#include "core/RKServiceRegistry.h"
#include "media/KXVideoFactory.h"
#include "timeline/KXScrubberView2.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXTimelineMovieServices.h"
#include "media/KXVideoBridge.h"
#include "media/RKTimecode.h"
#include "media/KXVideoUtils.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/media/KSMovieDrawing.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXPlayHeadMgr.h"

#include <cmath>
#include "timeline/DMClipShelf.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

// The getters may return null but must themselves be callable, since an empty std::function throws
// when called. Registration comes last, once all three members are in place.
MenuServices::MenuServices(std::function<KXTimelineView*()> timeline, std::function<DMClipShelf*()> shelf,
                           std::function<KXMovieView*()> monitor)
    : mTimeline(std::move(timeline)), mShelf(std::move(shelf)), mMonitor(std::move(monitor))
{
    KXInstallMenuServices(this);
}

MenuServices::~MenuServices()
{
    // Clears the registration whichever object holds it, so only one MenuServices should exist at
    // a time.
    KXInstallMenuServices(nullptr);
}

uint8_t MenuServices::timelineMode()
{
    KXTimelineView* timeline = mTimeline();
    return timeline ? timeline->mode() : 0;
}

bool MenuServices::areDeleteableMarkersSelected()
{
    KXTimelineView* timeline = mTimeline();
    return timeline && timeline->areDeleteableMarkersSelected();
}

bool MenuServices::deleteSelectedMarkers()
{
    KXTimelineView* timeline = mTimeline();
    // False tells the caller that no marker was selected and nothing was done.
    if (!timeline || !timeline->firstSelectedMarker())
        return false;
    timeline->deleteSelectedMarkers();
    return true;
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
        // Returns even when there is no shelf, so a request meant for the shelf never scrolls the
        // timeline instead.
        return;
    }
    if (KXTimelineView* timeline = mTimeline())
        timeline->scrollToSelection();
}

void MenuServices::zoomToSelection(LMObject* sender)
{
    if (KXTimelineView* timeline = mTimeline())
        timeline->zoomToSelection(sender);
}

bool MenuServices::timelineValidatesMenuItem(LMMenuItem* item)
{
    KXTimelineView* timeline = mTimeline();
    return timeline && timeline->validateMenuItem(item);
}

void MenuServices::selectSimilarClips(bool shelf)
{
    // The timeline has no similar-clip selection of its own yet.
    if (!shelf)
        RKThrowServiceMissing(__func__);
    if (DMClipShelf* view = mShelf())
        view->selectSimilarClips();
}

namespace {

// The movie still belongs to the view's KXKSMovie, so callers here use it without disposing of it.
Movie monitorMovie(KXMovieView* view)
{
    KXKSMovie* movie = view ? view->movie() : nullptr;
    return movie ? movie->KSMovie() : nullptr;
}

} // namespace

LMResponder* MenuServices::editingView()
{
    KXTimelineView* timeline = mTimeline();
    LMWindow* window = timeline ? timeline->window() : nullptr;
    // The timeline counts only while it is itself the first responder; if another view in the same
    // window has the keyboard, the answer is null.
    return window && window->firstResponder() == timeline ? timeline : nullptr;
}

bool MenuServices::scrubberIsCroppable()
{
    KXScrubberView2* scrubber = KXScrubberView2::instance();
    return scrubber && scrubber->croppable();
}

bool MenuServices::monitorHasMovie()
{
    return monitorMovie(mMonitor()) != nullptr;
}

bool MenuServices::monitorMovieBoundsEmpty()
{
    Movie movie = monitorMovie(mMonitor());
    // No movie counts as empty, so callers need not ask monitorHasMovie() first.
    if (!movie)
        return true;
    Rect bounds{};
    GetMovieNaturalBoundsRect(movie, &bounds);
    // A zero or negative extent in either direction is empty: 0 to 720 across but 0 to 0 down
    // gives true.
    return bounds.right <= bounds.left || bounds.bottom <= bounds.top;
}

// On success the caller owns the returned world and must dispose of it. Null means there is no
// movie or no video utilities; a failure to allocate or draw raises an exception.
GWorldPtr MenuServices::drawFrameForSaving()
{
    Movie movie = monitorMovie(mMonitor());
    KXVideoUtils* utils = KXVideoFactory::utils();
    if (!movie || !utils)
        return nullptr;
    const LMSize size = utils->getVideoSizeForFullResolutionDisplay(true, false);
    // A Rect lists top, left, bottom, right, so height comes before width: a size of 720 by 480
    // gives {0, 0, 480, 720}.
    Rect bounds{0, 0, static_cast<int16_t>(std::lround(size.height)), static_cast<int16_t>(std::lround(size.width))};
    GWorldPtr world = nullptr;
    if (const OSErr status = NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0); status != noErr || !world)
        LMException::raise(LMGenericException, "KSNewGWorld failed: %d", static_cast<int>(status));
    // The pixels stay locked while the frame is drawn, so that their memory cannot move or be
    // purged under the drawing code.
    LockPixels(GetGWorldPixMap(world));
    // With a shelf selection the frame is counted relative to the selection; otherwise it is the
    // play head's own position.
    const int32_t frame = RKIsShelfSelection() ? KXPlayHeadMgr::playHeadRelativeToSelection() : KXPlayHeadMgr::playHead();
    if (!utils->drawMovieFrameIntoPort(movie, frame, world, false)) {
        // The raise does not return, so the world has to go first or it would leak.
        DisposeGWorld(world);
        LMException::raise(LMGenericException, "drawMovieXXFrameIntoPort failed");
    }
    UnlockPixels(GetGWorldPixMap(world));
    return world;
}

void MenuServices::updateVideoPlayThrough()
{
    // With no monitor movie the update is still sent, with null as the movie.
    KXTimelineMovieNeighbours().updateDVOut(monitorMovie(mMonitor()), true);
}

int32_t MenuServices::framesFromTimecode(const std::string& text)
{
    // The format is needed because it sets the frame rate: one second is 25 frames in PAL but 30
    // in NTSC.
    return RKParseTimecodeString(text.c_str(), static_cast<uint8_t>(KXGetVideoFormatId()));
}

_RKClip* MenuServices::writeCurrentFrameAsStillClip()
{
    // Runs before the monitor's movie is read below, since the update may give the monitor a
    // different movie.
    if (KXMovieManager* manager = KXMovieManager::instance())
        manager->updateTimelineMovie();
    KXMovieView* view = mMonitor();
    KXKSMovie* movie = view ? view->movie() : nullptr;
    return movie ? movie->writeCurrentFrameAsStillClip() : nullptr;
}

void MenuServices::boxVideoClips(const std::vector<_RKClip*>& clips, bool letterbox)
{
    // All the cells drop their movies before the importer starts, so that none keeps showing a
    // movie opened before the change.
    for (_RKClip* clip : clips)
        clipCellDropMovie(clip);
    if (letterbox)
        KXImporter::letterboxVideoClips(clips);
    else
        KXImporter::pillarboxVideoClips(clips);
}

void MenuServices::updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips)
{
    for (_RKClip* clip : clips)
        clipCellDropMovie(clip);
    KXImporter::updateWidescreenBitForVideoClips(clips);
}

bool MenuServices::cameraWillTranscode()
{
    KXAppController* app = KXAppController::sharedInstance();
    // The cast yields null when the app's grabber view is missing or of another class, and the
    // answer is then false.
    auto* camera = app ? dynamic_cast<KXSeqGrabberView*>(app->sequenceGrabberView()) : nullptr;
    return camera && camera->willNeedTranscode();
}

void MenuServices::clipCellDropMovie(_RKClip* clip)
{
    // Does nothing for a null clip, a clip with no cell, or a cell that is not a KXClipCell.
    if (auto* cell = clip ? dynamic_cast<KXClipCell*>(clip->clipCell) : nullptr)
        cell->setMovie(nullptr);
}

// NoMedia covers everything that prevents a comparison: no clip, no file, no video utilities, or a
// file that will not open as a movie. Misfit is given only after the movie opened and was
// compared.
KXMenuServices::ClipFit MenuServices::capturedClipFit(_RKClip* clip)
{
    FLRef* file = clip ? RKGetClipFLRef(clip) : nullptr;
    KXVideoUtils* utils = KXVideoFactory::utils();
    if (!file || !utils)
        return ClipFit::NoMedia;
    Movie movie = nullptr;
    if (RKOpenMovieFromFLRef(file, &movie) != noErr || !movie)
        return ClipFit::NoMedia;
    bool fits = false;
    // The movie was opened here and must be closed here on both ways out. The handler closes it
    // and rethrows, so the caller still sees the original exception.
    try {
        fits = utils->getIsCompatible(movie, KXKSUtils::getDeskInfo(file).fileType, file);
    } catch (...) {
        DisposeMovie(movie);
        throw;
    }
    DisposeMovie(movie);
    return fits ? ClipFit::Fits : ClipFit::Misfit;
}
