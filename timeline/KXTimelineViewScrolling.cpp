// The timeline view's scrolling: the policies that bring the play head
// into view (minimal, moderate, a proportion, centred, and following it
// while the monitor plays, with the lock that keeps it under the play
// button), scrolling and zooming to the selection, the zoom slider's
// action, and the frames and coordinate spaces of the overlays in the
// time bar so that they line up with the tracks (the play head's and the
// snap lines' own overlays are placed where they are drawn).
#include "timeline/KXTimelineView.h"

#include "timeline/KXBookmarkOverlay.h"
#include "timeline/KXChapterMarkerOverlay.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXTimelineVideoTrack.h"

#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXPreferences.h"
#include "shell/PlayControlView.h"

#include "platform/loom/views/LMSlider.h"

#include <algorithm>

namespace {

constexpr float kPlayHeadScrollMargin = 15.0f;
constexpr float kPlaybackEdge = 50.0f;
constexpr float kPageJumpProportion = 0.1f;

} // namespace

void KXTimelineView::scrollToPlayHeadMinimal()
{
    // Asks for a strip 30 points wide, 15 on each side of the play head. Its y and height are
    // those of the visible rect, so the request adds no vertical movement.
    const LMRect v = visibleRect();
    scrollRectToVisible(LMMakeRect(positionOfPlayHead() - kPlayHeadScrollMargin, v.origin.y,
                                   2.0f * kPlayHeadScrollMargin, v.size.height));
}

void KXTimelineView::scrollToPlayHeadModerate()
{
    // The test point sits at the middle height of the inset rect, so only x decides. With 0 to 600
    // visible the inner range is 15 to 585: a play head at 300 leaves the view alone, one at 590
    // is brought to the middle.
    const LMRect inner = LMInsetRect(visibleRect(), kPlayHeadScrollMargin, 0.0f);
    if (!LMPointInRect(LMMakePoint(positionOfPlayHead(), LMMidY(inner)), inner))
        scrollToPlayHeadProportion(0.5f);
}

void KXTimelineView::scrollToPlayHeadAggressive()
{
    scrollToPlayHeadProportion(0.5f);
}

void KXTimelineView::scrollToPlayhead(LMObject*)
{
    scrollToPlayHeadAggressive();
}

// Works in one of two ways. With centring preferred and a fast machine, the play head runs freely
// until it nears the right edge and is then locked in place while the view moves under it.
// Otherwise the view turns like a page whenever the play head leaves the usable part.
void KXTimelineView::scrollToPlayHeadDuringPlayback()
{
    if (mViewerMode == KXClipViewerMode || RKIsShelfSelection())
        return;
    const LMRect v = visibleRect();
    // The visible width is a divisor further down, so an empty view has to leave here.
    if (v.size.width <= 0.0f)
        return;
    const float x = positionOfPlayHead();
    if (KXPreferences::shouldCenterPlayHeadDuringPlayback() && KXNeighbours().KXIsFastMachine()) {
        // The lock sets in once the play head is within 50 points of the right edge: with 1000 to
        // 1800 visible, past 1750. From then on each call repositions the view, until
        // playingStopped or the paging branch below clears the lock.
        if (!mLockPlayHeadAtCenter && x > v.origin.x + v.size.width - kPlaybackEdge)
            mLockPlayHeadAtCenter = true;
        if (mLockPlayHeadAtCenter) {
            float proportion = 0.5f;
            if (PlayControlView* controls = PlayControlView::sharedInstance())
                if (window() && controls->window() == window()) {
                    // Turns the play button's centre into a share of the visible width, so that
                    // the play head stays under the button. A button at 1200 in a view showing
                    // 1000 to 1800 gives 0.25. The windows must match, because the point is given
                    // in window coordinates; otherwise the middle, 0.5, is used.
                    const LMPoint q = convertPointFromView(controls->centerOfPlayButtonInWindowCoordinates(), nullptr);
                    proportion = (q.x - v.origin.x) / v.size.width;
                }
            scrollToPlayHeadProportion(proportion);
        } else if (x < v.origin.x) {
            // Not locked yet, but the play head lies left of the view, as after a jump back: show
            // it a tenth of the width from the left edge.
            scrollToPlayHeadProportion(kPageJumpProportion);
        }
        return;
    }
    // Dropping the lock here keeps an old one from taking hold at once if centring becomes
    // available again during the same playback.
    mLockPlayHeadAtCenter = false;
    if (x < v.origin.x || x > v.origin.x + v.size.width - kPlaybackEdge)
        scrollToPlayHeadProportion(kPageJumpProportion);
}

void KXTimelineView::playingStopped(LMNotification*)
{
    mLockPlayHeadAtCenter = false;
}

void KXTimelineView::playHeadWasChangedBySender(LMObject*)
{
    // The redraw is requested even for a shelf selection; only the scrolling is skipped then.
    setNeedsDisplay(true);
    if (RKIsShelfSelection())
        return;
    // If several scroll flags are set, the gentlest wins: minimal, then moderate, then aggressive.
    // With none set the view stays where it is.
    const uint32_t flags = KXPlayHeadMgr::flags();
    if (flags & KXPlayHeadFlagScrollMinimal)
        scrollToPlayHeadMinimal();
    else if (flags & KXPlayHeadFlagScrollModerate)
        scrollToPlayHeadModerate();
    else if (flags & KXPlayHeadFlagScrollAggressive)
        scrollToPlayHeadAggressive();
}

// Finds the selection's horizontal extent, from the selected cells' rects in the clip viewer and
// from frames times pixels per frame in the timeline, then widens it and scrolls there. With
// nothing selected the view does not move.
void KXTimelineView::scrollToSelection()
{
    const LMRect v = visibleRect();
    const LMRect b = bounds();
    float left = 0.0f;
    float right = 0.0f;
    if (mViewerMode == KXClipViewerMode) {
        LMRef<LMArray> selected = mVideoTrack->selectedCells();
        bool any = false;
        LMRect u = LMZeroRect;
        for (const LMRef<LMObject>& element : selected->objects())
            if (auto* cell = dynamic_cast<DynamicTrackCell*>(element.get())) {
                const LMRect r = mVideoTrack->cellPresentRect(cell);
                // The first rect is taken as it is, so the zero rect that u starts with never
                // takes part in the union.
                u = any ? LMUnionRect(u, r) : r;
                any = true;
            }
        if (!any)
            return;
        left = LMMinX(u);
        right = LMMaxX(u);
    } else {
        int32_t start = 0;
        int32_t end = 0;
        if (!RKGetSelectionExtent(&start, &end))
            return;
        left = static_cast<float>(start) * mPixelsPerFrame;
        right = static_cast<float>(end) * mPixelsPerFrame;
    }
    // A tenth of the visible width is added on each side, and a span still narrower than the view
    // is grown around its middle. With 800 visible, a selection from 1000 to 1200 becomes 920 to
    // 1280, then 700 to 1500, which keeps it centred on 1100.
    const float margin = v.size.width / 10.0f;
    left -= margin;
    right += margin;
    float width = right - left;
    if (width < v.size.width) {
        left -= (v.size.width - width) / 2.0f;
        width = v.size.width;
    }
    scrollRectToVisible(LMMakeRect(left, b.origin.y, width, b.size.height));
}

void KXTimelineView::zoomToSelection(LMObject* sender)
{
    int32_t start = 0;
    int32_t end = 0;
    // The selection's length is a divisor below, so an empty extent must end here.
    if (!RKGetSelectionExtent(&start, &end) || end - start == 0)
        return;
    const int32_t length = RKGetMovieLength(true);
    if (length == 0)
        return;
    changeViewToTimelineModeAndAnimate(false);
    // The shorter the selection is against the movie, the larger the zoom; the factor 0.9 leaves
    // room beside it. 300 frames of a 3000-frame movie give 9, which is then held to the slider's
    // range if there is a slider.
    float zoom = static_cast<float>(length) / static_cast<float>(end - start) * 0.9f;
    if (mZoomSlider)
        zoom = std::clamp(zoom, static_cast<float>(mZoomSlider->minValue()), static_cast<float>(mZoomSlider->maxValue()));
    setZoom(zoom, false, sender);
    // Everything below is measured after setZoom, so that it uses the scale now in force. The
    // margins make the requested rect exactly as wide as the view: a selection from 1000 to 1720
    // in 800 points gets 40 on each side, 960 to 1760. A selection wider than the view gives a
    // negative margin and shows its middle.
    const LMRect v = visibleRect();
    const LMRect b = bounds();
    const float x0 = static_cast<float>(start) * mPixelsPerFrame;
    const float x1 = static_cast<float>(end) * mPixelsPerFrame;
    const float margin = (v.size.width - (x1 - x0)) / 2.0f;
    scrollRectToVisible(LMMakeRect(x0 - margin, b.origin.y, (x1 + margin) - (x0 - margin), b.size.height));
}

void KXTimelineView::zoomTimeLine(LMObject* sender)
{
    auto* slider = dynamic_cast<LMSlider*>(sender);
    if (!slider)
        return;
    // Read before the mode changes, so the zoom applied is the value the slider had when the
    // action arrived.
    const float value = slider->floatValue();
    if (mViewerMode != KXTimelineMode)
        setMode(KXTimelineMode, true);
    setZoom(value, true, slider);
    mVideoTrack->animate();
}

// Recomputes the overlays' frames from the tracks' present extent. Drawing and mouse handling call
// it first, so that marks are drawn and hit at the same places.
void KXTimelineView::fitOverlaysToTimeline()
{
    LMRect u = LMZeroRect;
    bool any = false;
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()}) {
        const LMRect r = track->occupiedRect();
        if (LMIsEmptyRect(r))
            continue;
        u = any ? LMUnionRect(u, r) : r;
        any = true;
    }
    // The frame has to start at x 0 and still end at the tracks' right edge. An origin of -10 with
    // width 500 leaves 490, and an origin of 20 with width 500 gives 520.
    if (u.origin.x < 0.0f) {
        u.size.width = std::max(0.0f, u.size.width + u.origin.x);
    } else {
        u.size.width += u.origin.x;
    }
    u.origin.x = 0.0f;
    // The movie's length becomes the width of the overlays' coordinate space, so their local x
    // counts frames. Without an open project it is 0.
    const float n = static_cast<float>(RKIsProjectOpen() ? RKGetMovieLength(true) : 0);
    const LMRect b = bounds();
    const LMRect t = mTimeBarRect;
    const float timeBarTop = t.origin.y + t.size.height;
    // The marks stay hidden until the change from clip viewer to timeline has fully arrived, and
    // while a project is loading.
    const bool shown = mViewerMode == KXTimelineMode && mTimelineVsClipViewerRatio >= 1.0f && !mLoadingProject;
    KXTimeBarMarkOverlay* const overlays[] = {mBookmarkOverlay.get(), mChapterMarkerOverlay.get()};
    for (KXTimeBarMarkOverlay* overlay : overlays) {
        overlay->setOwnerView(this);
        overlay->setIsVisible(shown);
        overlay->setFrame(LMMakeRect(0.0f, t.origin.y, u.size.width, t.size.height));
        overlay->setCoordinateSpace(LMMakeRect(0.0f, 0.0f, n, 1.0f));
    }
    // The play head runs from the bottom of the view to 2 points above the
    // time bar; the snap lines cover the same strip, their heights given in
    // the view's own y.
    const LMRect tracks = LMMakeRect(0.0f, b.origin.y, u.size.width, timeBarTop - b.origin.y + 2.0f);
    mPlayHeadOverlay->setOwnerView(this);
    mPlayHeadOverlay->setIsVisible(shown);
    mPlayHeadOverlay->setFrame(tracks);
    mPlayHeadOverlay->setCoordinateSpace(LMMakeRect(0.0f, 0.0f, n, 1.0f));
    // Visibility is not set for this overlay here; drawSnapLines decides it by its own test.
    mSnapOverlay->setOwnerView(this);
    mSnapOverlay->setFrame(tracks);
    mSnapOverlay->setCoordinateSpace(LMMakeRect(0.0f, b.origin.y, n, b.origin.y + b.size.height));
}

void KXTimelineView::drawTimeBarMarks(LMRect rect)
{
    fitOverlaysToTimeline();
    if (!RKIsProjectOpen())
        return;
    mBookmarkOverlay->setBookmarks(RKGetProject()->bookmarks);
    mBookmarkOverlay->drawInRect(rect);
    LMRef<LMArray> chapters = KXChapterReference::chapterReferencesForProject();
    mChapterMarkerOverlay->drawInRect(rect, chapters.get());
}

bool KXTimelineView::mouseDownOnTimeBarMarks(LMEvent* event)
{
    fitOverlaysToTimeline();
    if (RKIsProjectOpen())
        mBookmarkOverlay->setBookmarks(RKGetProject()->bookmarks);
    // Chapter markers have the first claim on a click; the bookmarks are asked only when no
    // chapter marker takes it.
    return mChapterMarkerOverlay->mouseDown(event) || mBookmarkOverlay->mouseDown(event);
}
