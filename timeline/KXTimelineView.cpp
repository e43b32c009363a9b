/*
 * Keeps one view's layout, scale, drawing and mouse handling in step while it slides between a
 * clip viewer and a timeline. A single ratio, 0 for the clip viewer and 1 for the timeline, drives
 * the slide: a timer moves it, positionTracks turns it into track bounds, and drawing and hit
 * testing read it. The horizontal scale comes from the movie length, the visible width and the
 * zoom, so code that changes one of these goes through tracksDidChangeAdjustScale or
 * tracksDidChangeAdjustFrame. Both refit the frame and reflow the tracks. Code that alters the
 * scale notes the play head's place in the visible part first and scrolls back to it afterwards.
 */
#include "timeline/KXTimelineView.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXBookmarkOverlay.h"
#include "timeline/KXChapterMarkerOverlay.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXVideoClipTrackCell.h"
#include "timeline/KXVolumeController.h"

#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/ImprovedView.h"
#include "shell/KXAppController.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXTimelineToggle.h"
#include "shell/PlayControlView.h"
#include "shell/RectUtils.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>

namespace {

KXTimelineView* gInstance = nullptr;

LMPoint pixelCentered(float x, float y)
{
    // Both ends of a tick pass through the same pixel centring, which keeps one-point lines
    // aligned with the pixel grid.
    const KXPoint p = KXPixelCenteredPoint(KXPoint{x, y});
    return LMMakePoint(p.x, p.y);
}

} // namespace

// Builds the three tracks and hands them this view and the open project. The clock is kept by
// reference, so it must outlive the view. Notification observers are not registered here but in
// awakeFromLayout.
KXTimelineView::KXTimelineView(LMRect frame, DynamicTrackClock& clock) : LMView(frame), mClock(clock)
{
    KXDebugLog("initWithFrame", this, mDebugContext);
    mVideoTrack = LMMake<KXTimelineVideoTrack>(clock);
    mVoiceTrack = LMMake<KXTimelineAudioTrack>(kRKVoiceTrack, clock);
    mMusicTrack = LMMake<KXTimelineAudioTrack>(kRKMusicTrack, clock);
    voiceTrack()->setOtherTrack(musicTrack());
    musicTrack()->setOtherTrack(voiceTrack());
    // The video track needs the cast because the list must have a single element type, while the
    // audio tracks are already held as DynamicTrack.
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        track->setView(this);
    mVideoTrack->setProject(RKGetProject());
    updateDragSettings();
    voiceTrack()->setProject(RKGetProject());
    musicTrack()->setProject(RKGetProject());
    mChapterMarkerOverlay = KXChapterMarkerOverlay::chapterMarkerOverlay();
    mBookmarkOverlay = KXBookmarkOverlay::bookmarkOverlay();
    gInstance = this;
}

KXTimelineView::~KXTimelineView()
{
    KXDebugLog("dealloc", this, mDebugContext);
    // The timer's callback captures this, so it is dropped before anything else is torn down.
    mModeTransitionTimer.reset();
    if (mTrackingTag != 0)
        removeTrackingRect(mTrackingTag);
    // Observers exist only once awakeFromLayout has run, and mObserving records that.
    if (mObserving) {
        KXPlayHeadMgr::removeObserver(this);
        LMNotificationCenter::defaultCenter().removeObserver(this);
    }
    // The tracks are reference counted and were given a pointer to this view in the constructor,
    // so they must let go of it here in case another reference keeps them alive.
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        track->detachView();
    // A view made later has already replaced the pointer, and destroying an older view must not
    // clear it.
    if (gInstance == this)
        gInstance = nullptr;
}

KXTimelineView* KXTimelineView::instance()
{
    return gInstance;
}

void KXTimelineView::setZoomSlider(LMSlider* slider)
{
    mZoomSlider = slider;
    adjustControlStates();
}

// May run more than once: every call puts the mode back to the clip viewer, but the debug context
// and the observers are registered only the first time, since a second registration could deliver
// notifications twice.
void KXTimelineView::awakeFromLayout()
{
    if (!mObserving) {
        mDebugContext = KXDebugFactory::registerContext(LMString::string("timeline view").get());
        KXDebugLog("awakeFromLayout", this, mDebugContext);
    }
    // The mode is assigned directly and not through setMode, so the scroll view's width, the track
    // layout and the launch preference stay as they are.
    mViewerMode = KXClipViewerMode;
    if (mTimelineToggle)
        mTimelineToggle->setMode(KXClipViewerMode);
    if (mObserving)
        return;
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &KXTimelineView::trackChanged, KXNotifications::RKListChangedNotification,
                       KXNotifications::RKClipListKey());
    center.addObserver(this, &KXTimelineView::selectionChanged, KXNotifications::RKSelectionChangedNotification);
    center.addObserver(this, &KXTimelineView::redraw, KXNotifications::KXFrameSelectionChangedNotification);
    center.addObserver(this, &KXTimelineView::redraw, KXNotifications::KXSelectedMainTabViewItemDidChangeNotification);
    center.addObserver(this, &KXTimelineView::playingStopped, KXMovieViewStoppedPlayingNotification);
    KXPlayHeadMgr::addObserver(this);
    mObserving = true;
}

void KXTimelineView::viewDidMoveToSuperview()
{
    // Ratio 0 is the clip viewer's layout, which matches the mode and ratio a new view starts
    // with.
    positionTracks(0.0f);
}

// Modes.

void KXTimelineView::improveScrollViewWidth(float change)
{
    // The change is relative, so calls must come in pairs: setMode subtracts 18 points on entering
    // the timeline and adds them on leaving it. Without an enclosing scroll view nothing happens.
    LMScrollView* scroll = enclosingScrollView();
    if (!scroll)
        return;
    LMRect frame = scroll->frame();
    frame.size.width += change;
    improvedSetFrame(scroll, frame, true);
}

// The toggle, the menu title and the launch preference are brought up to date even when the mode
// stays the same. The layout work runs only on a real change, because repeating it would shift the
// scroll view's width again.
void KXTimelineView::setMode(uint8_t m, bool animate)
{
    KXDebugLog("setMode", this, mDebugContext);
    if (mTimelineToggle)
        mTimelineToggle->setMode(m == KXClipViewerMode ? KXClipViewerMode : KXTimelineMode);
    if (mTimelineToggleMenuItem)
        mTimelineToggleMenuItem->setTitle(
            StringUtil::localizedString(m == KXClipViewerMode ? "SwitchToTimelineViewer" : "SwitchToClipViewer")->utf8());
    if (m != mViewerMode) {
        KXDebugLog(m == KXTimelineMode ? "setMode timeline" : "setMode clip view", this, mDebugContext);
        mViewerMode = m;
        mVideoTrack->setMode(m);
        if (m == KXTimelineMode) {
            // The width changes before the scale is computed, since calculateFrameToPixelRatio
            // divides the visible width by the movie length.
            improveScrollViewWidth(-kScrollViewWidthChange);
            // Editing in the video clip cells is ended before the slides turn into bars. Cells of
            // another type fail the cast and are skipped.
            for (size_t i = 0; i < mVideoTrack->numberOfCells(); ++i)
                if (auto* cell = dynamic_cast<KXVideoClipTrackCell*>(mVideoTrack->cellAtIndex(i)))
                    cell->endEditMode();
            mPixelsPerFrame = calculateFrameToPixelRatio();
            if (animate) {
                animateToMode(KXTimelineMode);
            } else {
                // Without animation the ratio must be set by hand, because positionTracks only
                // takes it as an argument while drawing and hit testing read the member.
                mTimelineVsClipViewerRatio = 1.0f;
                positionTracks(1.0f);
                tracksDidChangeAdjustScale();
            }
            mVideoTrack->setInsertWidth(20.0f);
        } else {
            improveScrollViewWidth(kScrollViewWidthChange);
            if (animate) {
                animateToMode(KXClipViewerMode);
            } else {
                mTimelineVsClipViewerRatio = 0.0f;
                positionTracks(0.0f);
                tracksDidChangeAdjustScale();
            }
            mVideoTrack->setInsertWidth(100.0f);
        }
        adjustControlStates();
        setNeedsDisplay(true);
    }
    KXPreferences::setShowTimelineAtLaunch(m == KXTimelineMode);
}

void KXTimelineView::toggleTimelineMode()
{
    setMode(mViewerMode == KXTimelineMode ? KXClipViewerMode : KXTimelineMode, true);
}

void KXTimelineView::changeView(KXTimelineToggle* sender)
{
    if (!sender)
        return;
    setMode(sender->mode(), true);
    // The scale is adjusted even when the sender's mode was already current and setMode changed no
    // layout.
    tracksDidChangeAdjustScale();
}

void KXTimelineView::changeViewToClipViewerModeAndAnimate(bool animate)
{
    if (mViewerMode != KXClipViewerMode)
        setMode(KXClipViewerMode, animate);
}

void KXTimelineView::changeViewToTimelineModeAndAnimate(bool animate)
{
    if (mViewerMode != KXTimelineMode)
        setMode(KXTimelineMode, animate);
}

// Starts the slide from wherever the ratio stands, so a switch can be reversed halfway. The
// duration shrinks with the distance left: from 0.4 the way to the clip viewer takes 0.4 * 0.75 =
// 0.3 s, and the way to the timeline 0.6 * 0.5 = 0.3 s.
void KXTimelineView::animateToMode(uint8_t m)
{
    KXDebugLog("animateToMode", this, mDebugContext);
    // Measured before the layout moves, then restored by animateMode on each tick, so the play
    // head holds its place on screen during the slide.
    mRelativePlayHeadPosDuringAnimation = positionOfPlayHeadRelativeToVisRect(0.05f, 0.95f);
    const float ratio = mTimelineVsClipViewerRatio;
    mTimelineModeTracker.initial = ratio;
    if (m == KXClipViewerMode) {
        mTimelineModeTracker.target = 0.0f;
        mTimelineModeTracker.duration = std::fabs(ratio - 0.0f) * kToClipViewerSeconds;
    } else {
        mTimelineModeTracker.target = 1.0f;
        mTimelineModeTracker.duration = std::fabs(ratio - 1.0f) * kToTimelineSeconds;
    }
    // A timer that is still running is reused. Changing the tracker alone redirects it, and a
    // second timer would tick the same slide twice.
    if (!mModeTransitionTimer)
        mModeTransitionTimer = mClock.startRepeatingTimer(kModeTickSeconds, [this] { animateMode(); });
    mTimelineModeTracker.start = mClock.now();
}

// Progress is taken from the clock and not from a count of ticks, so late or lost ticks make the
// slide coarser but not longer.
void KXTimelineView::animateMode()
{
    const KXTimelineModeTracker& tracker = mTimelineModeTracker;
    double t = (mClock.now() - tracker.start) / tracker.duration;
    // A slide with no distance to cover has a duration of 0, and the division then gives NaN or
    // infinity. Both count as finished, so the timer still stops.
    if (std::isnan(t) || t > 1.0)
        t = 1.0;
    if (t < 0.0)
        t = 0.0;
    mTimelineVsClipViewerRatio =
        tracker.initial + static_cast<float>(t) * (tracker.target - tracker.initial);
    // The order matters: the tracks get their new bounds first, the frame and scale follow, and
    // only then can the play head's new x be used for scrolling.
    positionTracks(mTimelineVsClipViewerRatio);
    tracksDidChangeAdjustScale();
    scrollToPlayHeadProportion(mRelativePlayHeadPosDuringAnimation);
    setNeedsDisplay(true);
    // The exact comparison works because the clamp above assigns 1.0 itself once the time is up.
    if (t == 1.0) {
        mModeTransitionTimer.reset();
        tracksDidChangeAdjustScale();
    }
}

// Layout and frame.

void KXTimelineView::positionTracks(float r)
{
    // Lays the rows out downwards from the top of the visible part. With the top at 200 and r = 1,
    // the time bar starts at y 187, the video row at 155, the voice row at 116 and the music row
    // at 77. Neighbouring rows overlap by one point, so their frame lines coincide.
    const LMRect v = visibleRect();
    const float top = v.origin.y + v.size.height;
    // At r = 0 the bar sits 7 points above the visible top and is out of sight. At r = 1 it lies
    // 13 points below the top, which is its full height. Halfway it is at top - 3.
    const float timeBarY = top - (kTimeBarHeight * r - 7.0f * (1.0f - r));
    mTimeBarRect = LMMakeRect(0, timeBarY, kUnboundedWidth, kTimeBarHeight);
    const LMRect clipViewer = LMMakeRect(0, -1.0f, kUnboundedWidth, v.size.height);
    const LMRect timelineRow = LMMakeRect(0, timeBarY - kVideoRowHeight + 1.0f, kUnboundedWidth, kVideoRowHeight);
    const LMRect video = DynamicMatrixGeometry::interpolateRect(clipViewer, timelineRow, r);
    mVideoTrack->setBounds(video);
    // At r = 0 the video row starts at -1, so the voice row starts at -50 and ends at -10, below
    // the slides. The extra 10 points of distance vanish as r reaches 1.
    const float voiceY = video.origin.y - 10.0f * (1.0f - r) - kAudioRowHeight + 1.0f;
    mVoiceTrack->setBounds(LMMakeRect(0, voiceY, kUnboundedWidth, kAudioRowHeight));
    mMusicTrack->setBounds(LMMakeRect(0, voiceY - kAudioRowHeight + 1.0f, kUnboundedWidth, kAudioRowHeight));
    forEachTrack(&DynamicTrack::reflowWithAnimation, false);
}

void KXTimelineView::forEachTrack(void (DynamicTrack::*operation)(bool), bool flag)
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        (track->*operation)(flag);
}

LMRect KXTimelineView::occupiedRectOfTrack(DynamicTrack* track)
{
    return track ? track->occupiedRect() : LMZeroRect;
}

// Makes the view wide enough for its cells and at least as wide as the visible part. The height
// can only stay or grow, and it is applied only together with a change of width.
void KXTimelineView::fitFrameToTrackBounds()
{
    const LMRect visible = visibleRect();
    // Starting from a small rectangle at the origin makes the union measure from x 0, so space to
    // the left of the first cell counts towards the width.
    LMRect r = LMMakeRect(0, 0, 1, 1);
    if (mViewerMode == KXClipViewerMode) {
        r = LMUnionRect(r, mVideoTrack->occupiedRect());
        // Slides that overflow the visible part get 40 points of room after the last one.
        if (r.size.width > visible.size.width)
            r.size.width += 40.0f;
    } else {
        for (DynamicTrack* track :
             {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
            r = LMUnionRect(r, track->occupiedRect());
    }
    const LMSize size =
        LMMakeSize(std::max(r.size.width, visible.size.width), std::max(frame().size.height, visible.size.height));
    if (size.width != frame().size.width)
        improvedSetFrameSize(this, size, true);
}

void KXTimelineView::viewDidEndLiveResize()
{
    // The visible width has changed and the scale depends on it. drawRect also leaves out the time
    // bar during the resize, so the final layout is settled here.
    tracksDidChangeAdjustScale();
    mVideoTrack->animate();
}

// Scale.

float KXTimelineView::calculateFrameToPixelRatio() const
{
    // Zoom 1 fits the whole movie into the visible width. With 800 points and 1600 frames the
    // ratio is 0.5 points per frame, and zoom 2 doubles it to 1. An empty movie gives 1, which
    // avoids a division by zero, and a zoom of 0 counts as 1.
    const int32_t n = RKGetMovieLength(true);
    if (n <= 0)
        return 1.0f;
    const float ratio = visibleRect().size.width / static_cast<float>(n);
    return mZoom == 0.0f ? ratio : ratio * mZoom;
}

// The inverse of calculateFrameToPixelRatio: 1 point per frame over 1600 frames in 800 points is
// zoom 2. Results below 1 are raised to 1, the zoom at which the movie just fills the visible
// width.
float KXTimelineView::calculateZoom() const
{
    const float width = visibleRect().size.width;
    if (width == 0.0f)
        return 1.0f;
    const float zoom = mPixelsPerFrame * static_cast<float>(RKGetMovieLength(true)) / width;
    return zoom < 1.0f ? 1.0f : zoom;
}

// Changes the zoom around the play head. With quickly set, an unchanged zoom costs nothing;
// without it the layout is redone even for the same value, which loading a project relies on.
void KXTimelineView::setZoom(float z, bool quickly, LMObject* sender)
{
    if (quickly && z == mZoom)
        return;
    if (z < 1.0f)
        z = 1.0f;
    // Taken while the old scale still applies, because after the change the play head's old place
    // can no longer be worked out. A play head outside the visible part is clamped to 5% or 95%,
    // so zooming brings it into view.
    const float p = positionOfPlayHeadRelativeToVisRect(0.05f, 0.95f);
    mZoom = z;
    tracksDidChangeAdjustScale();
    mVideoTrack->animate();
    scrollToPlayHeadProportion(p);
    // The slider is not written to when it is the sender, since it already holds the value the
    // user chose.
    if (mZoomSlider && sender != mZoomSlider && mZoomSlider->doubleValue() != z)
        mZoomSlider->setDoubleValue(z);
}

void KXTimelineView::recalculateZoomSliderEndPoints()
{
    const float width = visibleRect().size.width;
    const int32_t n = RKGetMovieLength(true);
    if (!mZoomSlider || static_cast<float>(n) <= width || width <= 0.0f)
        return;
    // At this zoom a frame is 4 points wide: 8000 frames in 800 points give a maximum of 40, and
    // 800 / 8000 * 40 = 4. A shorter movie of 900 frames would give 4.5, which is raised to 5.
    const float m = static_cast<float>(n) / width * 4.0f;
    if (m != static_cast<float>(mZoomSlider->maxValue()))
        mZoomSlider->setMaxValue(m < 5.0f ? 5.0f : m);
}

// For changes that keep the zoom and let the points per frame follow. The frame is fitted before
// the ratio is computed because a new frame can alter the visible width, and the reflow comes
// after the ratio so that it runs with the new scale.
void KXTimelineView::tracksDidChangeAdjustScale()
{
    mVideoTrack->animate();
    fitFrameToTrackBounds();
    mPixelsPerFrame = calculateFrameToPixelRatio();
    forEachTrack(&DynamicTrack::reflowWithAnimation, false);
    mVideoTrack->animate();
}

// For changes in the movie's length, where the points per frame should hold and the zoom gives
// way. At 0.5 points per frame in 800 points, growing from 1600 to 3200 frames moves the zoom from
// 1 to 2, and the scale stays 800 / 3200 * 2 = 0.5.
void KXTimelineView::tracksDidChangeAdjustFrame()
{
    mVideoTrack->animate();
    fitFrameToTrackBounds();
    setZoom(calculateZoom(), true, this);
    forEachTrack(&DynamicTrack::reflowWithAnimation, false);
    mVideoTrack->animate();
}

// Anywhere short of the full timeline the x comes from the clip's cell, because slides are not as
// wide as their clips are long. A slide at x 100, 80 points wide, with the play head 30 frames
// into 120, gives 100 + 80 * 30 / 120 = 120.
float KXTimelineView::positionOfPlayHead()
{
    const int32_t frame = KXPlayHeadMgr::playHead();
    if (mTimelineVsClipViewerRatio < 1.0f) {
        int32_t offset = -1;
        _RKClip* clip = RKFindClipAtFrame(RKGetProject()->timelineClips, frame, &offset);
        if (clip) {
            DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip);
            const int64_t length = RKGetClipDuration(clip);
            if (cell && length > 0) {
                const LMRect r = mVideoTrack->cellPresentRect(cell);
                return r.origin.x + r.size.width * static_cast<float>(offset) / static_cast<float>(length);
            }
        }
        // Without a clip at the frame, a cell for it or a positive length, the left end of the
        // view stands in.
        return bounds().origin.x;
    }
    return static_cast<float>(frame) * mPixelsPerFrame;
}

// With 400 to 1200 visible, a play head at 600 gives 0.25, and one at 1400 gives 1.25, which
// becomes the upper limit. A view with no width answers the lower limit instead of dividing by
// zero.
float KXTimelineView::positionOfPlayHeadRelativeToVisRect(float lowerLimit, float upperLimit)
{
    const LMRect v = visibleRect();
    if (v.size.width <= 0.0f)
        return lowerLimit;
    const float p = (positionOfPlayHead() - v.origin.x) / v.size.width;
    return p < lowerLimit ? lowerLimit : p > upperLimit ? upperLimit : p;
}

void KXTimelineView::scrollToPlayHeadProportion(float proportion)
{
    const LMRect v = visibleRect();
    if (v.size.width <= 0.0f)
        return;
    // Solves the fraction above for the scroll origin: a play head at 1000 wanted at 0.25 of 800
    // points needs the visible part to start at 800. The vertical position is kept.
    scrollPoint(LMMakePoint(positionOfPlayHead() - proportion * v.size.width, v.origin.y));
}

// Model changes.

void KXTimelineView::updateForEdit()
{
    mVideoTrack->updateContents();
}

void KXTimelineView::trackChanged(LMNotification*)
{
    // The frame and zoom are left alone while the capture state is not 0, but the controls are
    // updated either way.
    if (RKGetCaptureState() == 0)
        tracksDidChangeAdjustFrame();
    adjustControlStates();
}

void KXTimelineView::selectionChanged(LMNotification* notification)
{
    KXDebugLog("selectionChanged", notification, mDebugContext);
    adjustControlStates();
    setNeedsDisplay(true);
}

void KXTimelineView::redraw(LMNotification*)
{
    setNeedsDisplay(true);
}

void KXTimelineView::didBeginLoadingProject()
{
    mLoadingProject = true;
}

// Restores the saved zoom and play head position, in the timeline only; the clip viewer starts at
// zoom 1 with the play head centred. The zoom must come first, since the scroll position depends
// on the scale it sets.
void KXTimelineView::didFinishLoadingProject()
{
    _RKProject* project = RKGetProject();
    if (mViewerMode == KXTimelineMode) {
        setZoom(project->timelineZoom, false, this);
        const float p = project->relativePlayHeadPosition;
        // A saved fraction outside 0 up to but not including 1 falls back to the centre, and so
        // does NaN, which fails both comparisons.
        scrollToPlayHeadProportion(p >= 0.0f && p < 1.0f ? p : 0.5f);
    } else {
        setZoom(1.0f, false, this);
        scrollToPlayHeadProportion(0.5f);
    }
    // While this flag is set drawRect paints only the background, so it is cleared after the
    // layout is ready and before the redraw is requested.
    mLoadingProject = false;
    setNeedsDisplay(true);
}

void KXTimelineView::deselectAllTracks()
{
    mVideoTrack->deselectAllCells();
    deselectAudioTracks();
    deselectAllMarkers();
}

void KXTimelineView::deselectAudioTracks()
{
    mVoiceTrack->deselectAllCells();
    mMusicTrack->deselectAllCells();
}

bool KXTimelineView::shouldDisplayClipVolumeMarkers() const
{
    return mViewerMode == KXTimelineMode && KXPreferences::shouldEditVolumeLevels();
}

int32_t KXTimelineView::frameAtX(float x) const
{
    // Written as a negated comparison so that a NaN scale is caught along with zero and negative
    // ones.
    if (!(mPixelsPerFrame > 0.0f) || visibleRect().size.width == 0.0f)
        return 0;
    // Rounding down gives negative frames left of the start, where a plain cast would pull values
    // just below 0 up to frame 0. At 0.5 points per frame, x 101 is frame 202 and x -0.2 is frame
    // -1. The result is not limited to the movie's length.
    return static_cast<int32_t>(std::floor(x / mPixelsPerFrame));
}

// Drawing.

float KXTimelineView::timeBarTickSpacing() const
{
    // Ticks spread with the zoom until they are more than 100 points apart, then a finer step
    // takes over: zoom 3 gives 30, zoom 10 gives 100, and zoom 12 gives 120 and so 12. The result
    // must stay above 0, because the tick loop advances by it; setZoom's minimum of 1 provides
    // that.
    float s = mZoom * 10.0f;
    if (s > 100.0f)
        s /= 10.0f;
    return s;
}

// Paints from back to front: background, time bar, row frames, audio cells, video cells, volume
// markers, snap lines, hint texts and last the play head, which must stay visible over the rest.
void KXTimelineView::drawRect(LMRect r)
{
    LMColor::colorWithCalibratedWhite(194.0f / 255.0f, 1.0f)->setFill();
    LMRectFill(r);
    if (mLoadingProject)
        return;
    const bool live = inLiveResize();
    if (!live) {
        drawTimeBarInRect(r);
        drawTimeBarMarks(r);
    }
    if (mTimelineVsClipViewerRatio > 0.0f) {
        LMColor::colorWithCalibratedWhite(0.47f, 1.0f)->set();
        for (DynamicTrack* track :
             {static_cast<DynamicTrack*>(mVideoTrack.get()), mMusicTrack.get(), mVoiceTrack.get()})
        {
            // The frames are 2^32 points wide: only their top and bottom
            // edges can show, so they are drawn across the dirty part alone
            // (their sides fall outside it).
            LMRect frame = LMIntegralRect(LMInsetRect(track->bounds(), -5.0f, 0.0f));
            const float left = std::max(LMMinX(frame), LMMinX(r) - 1.0f);
            const float right = std::min(LMMaxX(frame), LMMaxX(r) + 1.0f);
            frame.origin.x = left;
            frame.size.width = right - left;
            if (frame.size.width > 0.0f)
                LMFrameRect(frame);
        }
    }
    mVoiceTrack->drawInRect(r);
    mMusicTrack->drawInRect(r);
    mVideoTrack->drawInRect(r);
    drawVolumeMarkersInRect(r);
    drawSnapLines(r);
    drawHelpfulTimelineText();
    // The overlay is fitted to the present scale and mode before its visibility is asked for, so
    // the answer is not left over from an earlier layout.
    configurePlayHeadOverlay();
    if (mPlayHeadOverlay->isVisible())
        mPlayHeadOverlay->drawInRect(r);
}

void KXTimelineView::drawTimeBarInRect(LMRect r)
{
    // The mode changes as soon as a slide starts, so the ratio is tested as well to keep ticks
    // away until the timeline is fully in place.
    if (mViewerMode != KXTimelineMode || mTimelineVsClipViewerRatio < 1.0f)
        return;
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    const LMRect bar = LMMakeRect(r.origin.x, mTimeBarRect.origin.y, r.size.width, mTimeBarRect.size.height);
    const float s = timeBarTickSpacing();
    const LMRect visible = visibleRect();
    const bool everywhere = LMIsEmptyRect(visible);
    context->saveState();
    // The dark lines go first and the light ones follow one point to the right, which gives the
    // ticks an engraved look.
    for (int pass = 0; pass < 2; ++pass) {
        (pass == 0 ? LMColor::colorWithDeviceWhite(0.4f, 1.0f) : LMColor::colorWithDeviceWhite(0.94f, 1.0f))->set();
        const float shift = pass == 0 ? 0.0f : 1.0f;
        // Counting from x 0 and not from the dirty part's edge keeps the ticks at the same places
        // whichever part is redrawn.
        for (float x = 0.0f; x <= bar.origin.x + bar.size.width + s / 2.0f; x += s) {
            if (!everywhere && (x < LMMinX(visible) || x > LMMaxX(visible)))
                continue;
            context->strokeLine(pixelCentered(x + shift, bar.origin.y), pixelCentered(x + shift, bar.origin.y + 5.0f),
                                1.0f);
        }
    }
    context->restoreState();
}

// Hints show only while the video track is empty. The audio hint appears here just in the full
// clip viewer, where the voice row that otherwise carries it is out of sight.
std::string_view KXTimelineView::videoHintKey(std::string_view pane) const
{
    if (mVideoTrack->numberOfCells() != 0)
        return "";
    if (pane == "clips")
        return "TimelineMessage_DragClipsHere";
    if (pane == "photos")
        return "TimelineMessage_DragPhotosHere";
    if (pane == "titles")
        return "TimelineMessage_DragTitlesHere";
    if (pane == "audio" && mTimelineVsClipViewerRatio == 0.0f)
        return "TimelineMessage_DragAudioHere";
    return "";
}

std::string_view KXTimelineView::voiceHintKey(std::string_view pane) const
{
    if (pane == "audio" && mVideoTrack->numberOfCells() == 0 && mVoiceTrack->numberOfCells() == 0 &&
        mMusicTrack->numberOfCells() == 0)
        return "TimelineMessage_DragAudioHere";
    return "";
}

// Each step to the tab item may be null, and the stored pane answers then. While a tab item is
// selected it wins over the value given to setSelectedPane.
std::string KXTimelineView::selectedPane() const
{
    if (KXAppController* controller = KXAppController::sharedInstance())
        if (LMTabView* panes = controller->pluginsTabView())
            if (LMTabViewItem* item = panes->selectedTabViewItem())
                return item->identifier();
    return mSelectedPane;
}

void KXTimelineView::drawHelpfulTimelineText()
{
    if (!RKIsProjectOpen())
        return;
    const LMRect v = visibleRect();
    const std::string pane = selectedPane();
    LMRef<LMFont> font = LMFont::fontWithName("SystemSans", 10.0f);
    LMRef<LMColor> black = LMColor::blackColor();
    const std::string_view video = videoHintKey(pane);
    // Hints are centred on the visible part horizontally, because the track bounds are 2^32 points
    // wide and their middle would lie far off screen.
    if (!video.empty())
        UserInterfaceUtil::drawStringCenteredOverPoint(StringUtil::localizedString(video).get(),
                                                       LMMakePoint(LMMidX(v), LMMidY(mVideoTrack->bounds())),
                                                       font.get(), black.get(), nullptr);
    const std::string_view voice = voiceHintKey(pane);
    if (!voice.empty())
        UserInterfaceUtil::drawStringCenteredOverPoint(StringUtil::localizedString(voice).get(),
                                                       LMMakePoint(LMMidX(v), LMMidY(mVoiceTrack->bounds())),
                                                       font.get(), black.get(), nullptr);
}

void KXTimelineView::setSelectedPane(std::string_view pane)
{
    mSelectedPane = pane;
    setNeedsDisplay(true);
}

// The host of the tracks.

LMPoint KXTimelineView::convertEventLocation(const LMEvent* event) const
{
    return event ? convertPointFromView(event->locationInWindow(), nullptr) : LMZeroPoint;
}

LMPoint KXTimelineView::currentMouseLocation() const
{
    LMWindow* w = window();
    return w ? convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr) : LMZeroPoint;
}

void KXTimelineView::drawVolumeMarkersInRect(LMRect rect)
{
    if (mViewerMode != KXTimelineMode || mTimelineVsClipViewerRatio < 1.0f)
        return;
    for (DynamicTrack* track : {mVoiceTrack.get(), mMusicTrack.get(), static_cast<DynamicTrack*>(mVideoTrack.get())})
        KXMarkerCell::drawVolumeMarkersInTrack(track, this, rect);
}

// Looks for the cell in the video row first, then voice, then music, and stops at the first found.
// That settles the one-point strips where rows overlap.
bool KXTimelineView::mouseDownOnVolumeMarkers(LMEvent* event, LMPoint point)
{
    if (!shouldDisplayClipVolumeMarkers() || mTimelineVsClipViewerRatio < 1.0f)
        return false;
    DynamicTrackCell* cell = nullptr;
    if (LMPointInRect(point, mVideoTrack->bounds()))
        cell = mVideoTrack->cellBeneathPoint(point);
    for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()})
        if (!cell && LMPointInRect(point, track->bounds()))
            cell = track->audibleCellAtPoint(point);
    KXClipCell* clipCell = KXMarkerCell::clipCellOf(cell);
    return clipCell && KXMarkerCell::mouseDown(event, clipCell);
}

void KXTimelineView::configurePlayHeadOverlay()
{
    fitOverlaysToTimeline();
}

// Offers the press to one taker after another, and the first that accepts ends the search: time
// bar marks, play head, volume markers, video cells, audio cells. A press that nobody takes clears
// the selection.
void KXTimelineView::mouseDown(LMEvent* event)
{
    const LMPoint point = convertEventLocation(event);
    // Done before the first test because the overlay's visibility decides about the ghost and the
    // play head press below.
    configurePlayHeadOverlay();
    // The ghost marks where the play head stood while the click lasts.
    if (mPlayHeadOverlay->isVisible())
        mPlayHeadOverlay->turnOnGhostPlayHeadAtFrame(KXPlayHeadMgr::playHead());
    // The destructor turns the ghost off on every way out of the function, including the early
    // returns.
    struct GhostOff {
        KXPlayHeadOverlay* overlay;
        ~GhostOff() { overlay->turnOffGhostPlayHead(); }
    } ghostOff{mPlayHeadOverlay.get()};
    // A press on a chapter marker or a bookmark in the time bar moves the
    // play head to it; a drag from there drags the play head.
    if (mouseDownOnTimeBarMarks(event))
        return;
    // With Option the play head's overlay plays under the mouse wherever
    // the press is, except on a clip: there Option belongs to the clip's
    // own gestures (varispeed trims, copies left behind).
    const auto audioCellAt = [&](LMPoint p) -> DynamicTrackCell* {
        for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()})
            if (LMPointInRect(p, track->bounds()) && mTimelineVsClipViewerRatio >= 1.0f)
                if (DynamicTrackCell* cell = track->audibleCellAtPoint(p))
                    return cell;
        return nullptr;
    };
    const bool optionOnClip =
        KXKeyboardUtil::isOptionKeyDown() &&
        ((LMPointInRect(point, mVideoTrack->bounds()) && mVideoTrack->cellBeneathPoint(point)) || audioCellAt(point));
    if (!optionOnClip && mPlayHeadOverlay->isVisible() && mPlayHeadOverlay->mouseDown(event))
        return;
    if (mouseDownOnVolumeMarkers(event, point))
        return;
    if (LMPointInRect(point, mVideoTrack->bounds()))
        if (DynamicTrackCell* cell = mVideoTrack->cellBeneathPoint(point)) {
            mVideoTrack->mouseDownOnCell(event, cell);
            return;
        }
    // The audio rows take presses only once the timeline is fully in place, since they are still
    // moving during the slide.
    for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()})
        if (LMPointInRect(point, track->bounds()) && mTimelineVsClipViewerRatio >= 1.0f)
            if (DynamicTrackCell* cell = track->audibleCellAtPoint(point)) {
                track->mouseDownOnCell(event, cell);
                return;
            }
    deselectAllTracks();
}

// A cell that offers no menu does not end the search: the event falls through to the audio rows,
// then the play head, then the view's own menu, and last the named timeline menu.
LMMenu* KXTimelineView::menuForEvent(LMEvent* event)
{
    const LMPoint point = convertEventLocation(event);
    if (DynamicTrackCell* cell = mVideoTrack->cellBeneathPoint(point))
        if (LMMenu* menu = mVideoTrack->menuForEventOnCell(event, cell))
            return menu;
    for (KXTimelineAudioTrack* track : {voiceTrack(), musicTrack()})
        if (LMPointInRect(point, track->bounds()))
            if (DynamicTrackCell* cell = track->audibleCellAtPoint(point))
                if (LMMenu* menu = track->menuForEventOnCell(event, cell))
                    return menu;
    // No selected clip under the pointer: the play head's menu over the
    // play head, the timeline's own elsewhere.
    configurePlayHeadOverlay();
    if (mPlayHeadOverlay->isVisible() && mPlayHeadOverlay->didMouseEventHitPlayHead(event))
        if (LMMenu* menu = KXTimelineNeighbour().contextualMenuNamed("timelinePlayHeadMenu"))
            return menu;
    if (LMMenu* own = menu())
        return own;
    return KXTimelineNeighbour().contextualMenuNamed("timelineMenu");
}
