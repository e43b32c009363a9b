/*
 * Answers service calls from the rest of the program by passing them to the monitor, timeline,
 * camera and photo views. Most methods look up the view's shared instance on each call and forward
 * to it, or give a neutral answer while there is none. The playing state and the rate are
 * different: IdleMainWindow keeps its own copies for the time before a movie view exists. One
 * IdleSubsystems object owns the services, installs them in its constructor before the movie
 * toolbox and DV layer start, and takes them out in its destructor.
 */
#include "IdleSubsystems.h"

#include "audio/KXMicrophoneController.h"
#include "capture/RKCaptureSession.h"
#include "capture/view/KXSeqGrabberView.h"
#include "shell/KXAppController.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXScrubberView2.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVolumeController.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKServiceRegistry.h"
#include "shell/KXMainWindowServices.h"
#include "core/RKProject.h"
#include "effects/KXPanZoomRenderer.h"
#include "photos/KXPickwellView.h"
#include "photos/KXStillPreview.h"
#include "effects/RKEffectRender.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "media/RKDigitalVideo.h"
#include "media/RKMovieFrames.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/PlayControlView.h"

#include <algorithm>

namespace {

// The view is looked up on every call and not stored, so callers follow the monitor as it comes
// and goes. Null means either no monitor or a monitor with no view.
KXMovieView* monitor()
{
    KXMonitor* m = KXMonitor::instance();
    return m ? m->movieView() : nullptr;
}

// Null covers both a missing view and a view with no movie loaded, so callers need only one test.
Movie monitorMovie()
{
    KXMovieView* view = monitor();
    return view && view->movie() ? view->movie()->KSMovie() : nullptr;
}

} // namespace

void IdleMediaLayer::updateMainMovie()
{
    if (KXMonitor* m = KXMonitor::instance())
        m->update();
}

// Once a movie view exists, its own state is the answer and mPlaying no longer counts. The render
// gates set in the IdleSubsystems constructor reach this method through KXMainWindowNeighbours().
bool IdleMainWindow::monitorIsPlaying()
{
    KXMovieView* view = monitor();
    return view ? view->isPlaying() : mPlaying;
}

float IdleMainWindow::monitorRate()
{
    KXMovieView* view = monitor();
    return view ? view->rate() : mRate;
}

void IdleMainWindow::setMonitorRate(float rate)
{
    if (KXMovieView* view = monitor())
        view->setRate(rate);
    // Kept even when a view took the rate, so monitorRate() still gives the last value set here if
    // it is asked while there is no view.
    mRate = rate;
}

void IdleMainWindow::monitorStart(LMObject* sender)
{
    if (KXMovieView* view = monitor()) {
        // Set before the start, so playback does not begin in a loop mode left over from an
        // earlier play.
        view->setLoopMode(0);
        view->start(sender);
        // With a view, mPlaying stays untouched and no notification is posted from here; both
        // belong to the case without one.
        return;
    }
    // A second start in a row posts nothing, so observers get one began notification for each
    // stop.
    if (mPlaying)
        return;
    // Changed before the post, so an observer that asks monitorIsPlaying() while handling the
    // notification already gets true.
    mPlaying = true;
    LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewBeganPlayingNotification);
}

void IdleMainWindow::monitorStop(LMObject* sender)
{
    if (KXMovieView* view = monitor()) {
        view->stop(sender);
        return;
    }
    // A stop with no start before it is silent, the mirror of the test in monitorStart().
    if (!mPlaying)
        return;
    mPlaying = false;
    LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewStoppedPlayingNotification);
}

// The duration is in the movie's own time scale. -1 means there is no movie, which keeps that case
// apart from an empty movie of duration 0.
int64_t IdleMainWindow::monitorMovieDuration()
{
    Movie movie = monitorMovie();
    return movie ? GetMovieDuration(movie) : -1;
}

void IdleMainWindow::setMonitorMovieTime(int64_t time)
{
    if (Movie movie = monitorMovie()) {
        KXSetMovieTimeClamped(movie, static_cast<TimeValue>(time));
        // monitor() needs no null test here, because the movie was found through that same view
        // just above.
        monitor()->showCurrentFrame();
    }
}

void IdleMainWindow::setMonitorMovieVolume(int16_t volume)
{
    // The volume is fixed point with 256 as 1.0, so 128 becomes 0.5 and 64 becomes 0.25. The cast
    // comes before the division; in integers, 128 / 256 would be 0.
    if (KXMovieView* view = monitor())
        view->setVolume(static_cast<float>(volume) / 256.0f);
}

int32_t IdleMainWindow::monitorPlayStartFrame()
{
    KXMonitor* m = KXMonitor::instance();
    // The base class answers while there is no monitor. Its name must be spelled out: an
    // unqualified call would reach this override again and recurse without end.
    return m ? m->playStartFrame() : KXMainWindowServices::monitorPlayStartFrame();
}

void IdleMainWindow::setPlayHead(int32_t frame, LMObject* sender, uint32_t flags)
{
    KXPlayHeadMgr::setPlayHead(frame, sender, flags);
}

void IdleMainWindow::showUpdatedTimelineMovieInMonitor()
{
    // The monitor first brings its timeline movie up to date and is then given the result to show,
    // unlike updateMovieToPlayInMonitor(), which shows the movie its caller chose.
    if (KXMonitor* m = KXMonitor::instance())
        m->setMonitorMovie(m->updatedTimelineMovie());
}

void IdleMainWindow::updateMovieToPlayInMonitor(KXKSMovie* movie)
{
    if (KXMonitor* m = KXMonitor::instance())
        m->setMonitorMovie(movie);
}

void IdleMainWindow::updateMainMovie()
{
    if (KXMonitor* m = KXMonitor::instance())
        m->update();
}

void IdleMainWindow::scrubberMoveInDirection(char16_t arrow, int32_t frames)
{
    if (KXScrubberView2* scrubber = KXScrubberView2::instance())
        scrubber->moveInDirection(arrow, frames);
}

void IdleMainWindow::scrubberResetSelection()
{
    if (KXScrubberView2* scrubber = KXScrubberView2::instance())
        scrubber->resetSelection();
}

bool IdleMainWindow::isHighDefinitionFormat()
{
    KXVideoFormat* format = KXVideoFactory::format();
    return format && format->isHighDefinition();
}

LMRef<LMString> IdleMainWindow::currentVideoFormatName()
{
    KXVideoFormat* format = KXVideoFactory::format();
    // With no current format the name is an empty string, not a null reference, so callers can use
    // it untested.
    return format ? format->getName() : LMString::string("");
}

bool IdleMediaLayer::panZoomRendersInProgress() { return KXPanZoomRenderer::rendersInProgress() > 0; }

IdleSubsystems::IdleSubsystems()
{
    // The install calls take pointers to members, which are all constructed before this body runs.
    // The object must stay where it is while they are installed, which is why the header deletes
    // copying.
    KXInstallClipCellServices(&mClipCells);
    KXInstallThumbnailCells(&mThumbnailCells);
    KXInstallMainWindowServices(&mMainWindow);
    RKInstallAudioServices(&mAudio);
    RKInstallCaptureServices(&mCapture);
    RKInstallEffectsServices(&mEffects);
    RKInstallMediaLayerServices(&mMedia);
    RKInitMovieToolbox();
    RKInitDigitalVideo();
    // Renders wait while the monitor plays; the timer itself runs only
    // while renders are queued.
    RKSetRenderTickGate([] { return KXMainWindowNeighbours().monitorIsPlaying(); });
    // Pan and zoom renders get the same test as the render timer. Neither lambda captures this
    // object; each asks whichever main window services are installed at that moment.
    KXPanZoomRenderer::setBusyTest([] { return KXMainWindowNeighbours().monitorIsPlaying(); });
    KXInstallPluginPanes();
}

IdleSubsystems::~IdleSubsystems()
{
    // The pointers are cleared in the body because the members are destroyed right after it; a
    // service left installed would then point to a dead object.
    KXInstallClipCellServices(nullptr);
    KXInstallThumbnailCells(nullptr);
    KXInstallMainWindowServices(nullptr);
    RKInstallAudioServices(nullptr);
    RKInstallCaptureServices(nullptr);
    RKSetRenderTickGate(nullptr);
    KXPanZoomRenderer::setBusyTest(nullptr);
    // This hook and the render-finished hook below are not set in the constructor. They are
    // cleared here all the same, so that neither outlasts the services.
    KXPanZoomRenderer::setSelectedClipReplacedHook(nullptr);
    RKSetRenderFinishedHook(nullptr);
    RKInstallEffectsServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
}

void IdleMainWindow::beginMicListener()
{
    KXMicrophoneController::beginMicListener();
}

void IdleMainWindow::endMicListener()
{
    KXMicrophoneController::endMicListener();
}

namespace {

// Null while there is no timeline view. The track questions below treat that like an empty track:
// counts are 0 and yes-or-no answers are false.
KXTimelineVideoTrack* videoTrack()
{
    KXTimelineView* view = KXTimelineView::instance();
    return view ? view->videoTrack() : nullptr;
}

} // namespace

void IdleMainWindow::clipViewerSelectAll(LMObject*)
{
    if (KXTimelineVideoTrack* track = videoTrack())
        track->selectAllCells();
}

void IdleMainWindow::redisplayClipViewer()
{
    if (KXTimelineView* view = KXTimelineView::instance())
        view->setNeedsDisplay(true);
}

bool IdleMainWindow::isVolumeWindowOpen()
{
    KXTimelineView* view = KXTimelineView::instance();
    return view && view->volumeController() && view->volumeController()->isVolumeWindowOpen();
}

void IdleMainWindow::closeVolumeWindow()
{
    // The controller is tested as well as the view, since a timeline view may have none yet.
    if (KXTimelineView* view = KXTimelineView::instance(); view && view->volumeController())
        view->volumeController()->closeVolumeWindow();
}

void IdleMainWindow::recalculateZoomSliderEndPoints()
{
    if (KXTimelineView* view = KXTimelineView::instance())
        view->recalculateZoomSliderEndPoints();
}

int32_t IdleMainWindow::videoTrackCellCount()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track ? static_cast<int32_t>(track->numberOfCells()) : 0;
}

int32_t IdleMainWindow::videoTrackSelectedCellCount()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track ? static_cast<int32_t>(track->selectedCells()->count()) : 0;
}

bool IdleMainWindow::canApplyEffectsToSelection()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track && track->canApplyEffectsToSelection();
}

bool IdleMainWindow::canUpdateTitlesOfSelectedCells()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track && track->canUpdateTitlesOfSelectedCells();
}

bool IdleMainWindow::transitionCellSelected()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track && track->transitionCellSelected();
}

bool IdleMainWindow::transitionBeforeSelection()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track && track->transitionBeforeSelection();
}

bool IdleMainWindow::transitionAfterSelection()
{
    KXTimelineVideoTrack* track = videoTrack();
    return track && track->transitionAfterSelection();
}

void IdleCapture::setCameraMode(bool on)
{
    // Goes through the installed main window services, whose setCameraMode() below hands the
    // switch to KXAppController, so the capture side and the window side share one path.
    KXMainWindowNeighbours().setCameraMode(on);
}

void IdleCapture::endWebCameraRecording()
{
    if (KXSeqGrabberView* camera = KXSeqGrabberView::shared())
        camera->finishWebCameraRecording();
}

bool IdleMainWindow::isInCameraMode()
{
    return KXAppController::isInCameraMode();
}

void IdleMainWindow::setCameraMode(bool on)
{
    KXAppController::setCameraMode(on);
}

bool IdleMainWindow::cameraIsCapturing()
{
    // Read from the capture code's global and not from the camera view, so the answer does not
    // depend on that view existing.
    return gCaptureRecording != 0;
}

void IdleMainWindow::toggleCapture(LMObject* sender)
{
    if (KXSeqGrabberView* camera = KXSeqGrabberView::shared())
        camera->toggleCapture(sender);
}

void IdleMainWindow::cameraViewDidBecomeVisible()
{
    if (KXSeqGrabberView* camera = KXSeqGrabberView::shared())
        camera->viewDidBecomeVisible();
}

void IdleMainWindow::cameraViewDidBecomeHidden()
{
    if (KXSeqGrabberView* camera = KXSeqGrabberView::shared())
        camera->viewDidBecomeHidden();
}

void IdleMainWindow::turnDVOutOffForCameraMode()
{
    // The hold set here is released by restoreDVOutAfterCameraMode(), so the two calls belong in
    // pairs around camera mode.
    if (KXMonitor* m = KXMonitor::instance())
        m->holdDVOut(true);
}

void IdleMainWindow::restoreDVOutAfterCameraMode()
{
    if (KXMonitor* m = KXMonitor::instance())
        m->holdDVOut(false);
    // Comes after the hold is released, so the refresh happens with DV output free again. It runs
    // even when there is no monitor.
    KXUpdateMovieViewAtPlayHead();
}

LMView* IdleMainWindow::cameraRewindButton()
{
    KXSeqGrabberView* camera = KXSeqGrabberView::shared();
    return camera && camera->cameraControlView() ? camera->cameraControlView()->rewindButton() : nullptr;
}

void IdleMainWindow::dvdTabWasSelected(bool selected)
{
    KXChapterMarkerController::sharedInstance()->dvdTabWasSelected(selected);
}

void IdleMainWindow::stillPreviewClipChanged()
{
    if (KXStillPreview* preview = KXStillPreview::sharedInstance())
        preview->clipChanged(nullptr);
}

bool IdleMainWindow::photoBrowserHasSelection()
{
    KXPickwellView* browser = KXPickwellView::sharedInstance();
    return browser && !browser->selectedObjects().empty();
}

void IdleMainWindow::showFirstBrowserSelectionInStillPreview()
{
    KXPickwellView* browser = KXPickwellView::sharedInstance();
    KXStillPreview* preview = KXStillPreview::sharedInstance();
    // The empty test guards front() below, which is undefined on an empty list.
    if (!browser || !preview || browser->selectedObjects().empty())
        return;
    // Holding a reference keeps the picture alive through the call below, even if the browser's
    // selection changes meanwhile.
    LMRef<PWSnapvaultPicture> first = browser->selectedObjects().front();
    preview->setBrowserStillImagePreview(first.get());
}

void IdleMainWindow::photoBrowserSelectFirstImage()
{
    if (KXPickwellView* browser = KXPickwellView::sharedInstance())
        browser->selectImageAtIndex(0);
}
