// The timeline following the play head: the page jump and the centring
// lock while playing, the moderate scroll's margin, scrolling and zooming
// to the selection, the overlays over the time bar, and the video track's
// repaints of slides and varispeed trim steps as the play head moves.
#include "timeline/tests/TimelineViewFixture.h"

#include "timeline/KXBookmarkOverlay.h"
#include "timeline/KXChapterMarkerOverlay.h"

#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "timeline/DynamicMatrixGeometry.h"
#include "platform/loom/views/LMScrollView.h"
#include "shell/PlayControlView.h"

#include <algorithm>
#include <vector>

namespace {

using namespace timelinetest;

// The view counts the rectangles it is asked to redraw.
class CountingTimelineView final : public KXTimelineView {
public:
    using KXTimelineView::KXTimelineView;
    void setNeedsDisplayInRect(LMRect rect) override
    {
        repaints.push_back(rect);
        KXTimelineView::setNeedsDisplayInRect(rect);
    }
    std::vector<LMRect> repaints;
};

// The timeline 1000 points wide in a scroll view 400 points wide.
class TimelineScrolling : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        container->removeFromSuperview();
        view->removeFromSuperview();
        scroll = LMMake<LMScrollView>(LMMakeRect(0, 0, 400, 150));
        scroll->setHasHorizontalScroller(false);
        view = LMMake<CountingTimelineView>(LMMakeRect(0, 0, 400, 150), clock);
        view->setZoomSlider(slider.get());
        scroll->setDocumentView(view.get());
        view->awakeFromLayout();
        RKSetProjectOpen(1);
        KXPreferences::setCenterPlayHeadDuringPlayback(false);
        appendKind(kRKFileClip, 1000);
        listChanged();
        view->setMode(KXTimelineMode, false);
        // The scroll view widened until 400 points of the timeline show.
        LMRect frame = scroll->frame();
        frame.size.width += 400.0f - view->visibleRect().size.width;
        scroll->setFrame(frame);
        ASSERT_FLOAT_EQ(view->visibleRect().size.width, 400.0f);
        slider->setMaxValue(20.0);
        view->setZoom(2.5f, false, nullptr); // 1 point a frame
        ASSERT_FLOAT_EQ(view->pixelsPerFrame(), 1.0f);
        ASSERT_GE(view->frame().size.width, 1000.0f);
    }
    void TearDown() override
    {
        RKSetProjectOpen(0);
        view->removeFromSuperview();
        scroll = nullptr;
        TimelineView::TearDown();
    }
    void scrollTo(float x) { view->scrollPoint(LMMakePoint(x, view->visibleRect().origin.y)); }
    float left() { return view->visibleRect().origin.x; }
    CountingTimelineView* counting() { return static_cast<CountingTimelineView*>(view.get()); }

    LMRef<LMScrollView> scroll;
};

TEST_F(TimelineScrolling, PlaybackPagesOnlyNearTheRightEdge)
{
    scrollTo(100);
    ASSERT_FLOAT_EQ(left(), 100.0f);
    KXPlayHeadMgr::setPlayHead(100 + 400 - 60, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FLOAT_EQ(left(), 100.0f);
    KXPlayHeadMgr::setPlayHead(100 + 400 - 10, nullptr, KXPlayHeadFlagIncremental);
    EXPECT_FLOAT_EQ(left(), 100.0f); // playback's own moves ask for no scrolling
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FLOAT_EQ(left(), 490.0f - 40.0f); // a tenth from the left edge
    EXPECT_FALSE(view->isPlayHeadLockedAtCenter());
    // A play head left of the visible part pages back.
    KXPlayHeadMgr::setPlayHead(200, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FLOAT_EQ(left(), 160.0f);
    // Nothing in the clip viewer.
    view->setMode(KXClipViewerMode, false);
    const float before = left();
    KXPlayHeadMgr::setPlayHead(900, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FLOAT_EQ(left(), before);
}

TEST_F(TimelineScrolling, CentringLocksNearTheEdgeUntilPlaybackStops)
{
    KXPreferences::setCenterPlayHeadDuringPlayback(true);
    scrollTo(0);
    KXPlayHeadMgr::setPlayHead(340, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FALSE(view->isPlayHeadLockedAtCenter());
    EXPECT_FLOAT_EQ(left(), 0.0f);
    KXPlayHeadMgr::setPlayHead(360, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_TRUE(view->isPlayHeadLockedAtCenter());
    // Without a play button in the window the play head is kept centred.
    EXPECT_FLOAT_EQ(left(), 160.0f);
    for (int32_t frame : {361, 362, 380}) {
        KXPlayHeadMgr::setPlayHead(frame, nullptr, KXPlayHeadFlagIncremental);
        view->scrollToPlayHeadDuringPlayback();
        EXPECT_FLOAT_EQ(left(), static_cast<float>(frame) - 200.0f);
    }
    LMNotificationCenter::defaultCenter().postNotificationName(KXMovieViewStoppedPlayingNotification);
    EXPECT_FALSE(view->isPlayHeadLockedAtCenter());
    // Centring off on a later tick lets go of the lock too.
    KXPlayHeadMgr::setPlayHead(570, nullptr, KXPlayHeadFlagIncremental);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_TRUE(view->isPlayHeadLockedAtCenter());
    KXPreferences::setCenterPlayHeadDuringPlayback(false);
    view->scrollToPlayHeadDuringPlayback();
    EXPECT_FALSE(view->isPlayHeadLockedAtCenter());
}

TEST_F(TimelineScrolling, MoveFlagsScrollByTheirPolicy)
{
    struct Case {
        uint32_t flags;
        int32_t frame;
        float left;
    };
    const Case cases[] = {
        {KXPlayHeadFlagScrollModerate, 100 + 400 - 20, 100},        // 20 inside: left alone
        {KXPlayHeadFlagScrollModerate, 100 + 400 - 10, 290},        // within the margin: centred
        {KXPlayHeadFlagScrollModerate, 700, 500},                   // beyond the edge: centred
        {0, 900, 100},                                              // no flag: no scroll
        {KXPlayHeadFlagScrollMinimal, 600, 215},                    // the play head and 15 points shown
        {KXPlayHeadFlagScrollAggressive, 300, 100},                 // centred
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        scrollTo(100);
        KXPlayHeadMgr::setPlayHead(c.frame, nullptr, c.flags);
        EXPECT_FLOAT_EQ(left(), c.left);
    }
}

TEST_F(TimelineScrolling, ZoomAndScrollToTheSelection)
{
    // 100 of the movie's 1000 frames: nine tenths of the width, centred.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    appendKind(kRKFileClip, 450);
    _RKClip* clip = appendKind(kRKFileClip, 100);
    appendKind(kRKFileClip, 450);
    listChanged();
    RKSelectClipInList(clip, RKGetProject()->timelineClips);
    int32_t start = 0, end = 0;
    ASSERT_TRUE(RKGetSelectionExtent(&start, &end));
    ASSERT_EQ(start, 450);
    ASSERT_EQ(end, 550);
    // Narrower than the visible part with its margins: centred.
    scrollTo(0);
    view->scrollToSelection();
    EXPECT_NEAR(left(), 500.0f - 200.0f, 1.0f);
    view->zoomToSelection(nullptr);
    EXPECT_FLOAT_EQ(view->zoom(), 9.0f);
    const float x0 = 450.0f * view->pixelsPerFrame();
    const float x1 = 550.0f * view->pixelsPerFrame();
    EXPECT_NEAR(left() + 200.0f, (x0 + x1) / 2.0f, 1.0f);
}

TEST_F(TimelineScrolling, OverlaysSpanTheTracksOverTheTimeBar)
{
    RKDisposeClipList(&RKGetProject()->timelineClips);
    appendKind(kRKFileClip, 800);
    listChanged();
    view->setZoom(2.0f, false, nullptr); // 400 / 800 x 2: one point a frame
    ASSERT_FLOAT_EQ(view->pixelsPerFrame(), 1.0f);
    view->fitOverlaysToTimeline();
    for (ViewOverlay* overlay :
         {static_cast<ViewOverlay*>(view->chapterMarkerOverlay()), static_cast<ViewOverlay*>(view->bookmarkOverlay())}) {
        EXPECT_EQ(overlay->frame(), LMMakeRect(0, view->timeBarRect().origin.y, 800, view->timeBarRect().size.height));
        EXPECT_EQ(overlay->coordinateSpace(), LMMakeRect(0, 0, 800, 1));
        EXPECT_TRUE(overlay->isVisible());
    }
    // The play head and the snap lines: from the bottom of the view to 2
    // points above the time bar, as wide as the tracks' clips.
    const LMRect b = view->bounds();
    const LMRect t = view->timeBarRect();
    const LMRect tracks = LMMakeRect(0, b.origin.y, 800, t.origin.y + t.size.height - b.origin.y + 2);
    EXPECT_EQ(view->playHeadOverlay()->frame(), tracks);
    EXPECT_EQ(view->playHeadOverlay()->coordinateSpace(), LMMakeRect(0, 0, 800, 1));
    EXPECT_EQ(view->snapOverlay()->frame(), tracks);
    EXPECT_EQ(view->snapOverlay()->coordinateSpace(), LMMakeRect(0, b.origin.y, 800, b.origin.y + b.size.height));
    // The play head at frame 400 is drawn half-way along the clips.
    KXPlayHeadMgr::setPlayHead(400, nullptr, 0);
    EXPECT_FLOAT_EQ(view->playHeadOverlay()->playHeadXCoordinate(), 400.5f);
    view->setMode(KXClipViewerMode, false);
    view->fitOverlaysToTimeline();
    EXPECT_FALSE(view->chapterMarkerOverlay()->isVisible());
}

TEST_F(TimelineScrolling, ClipViewerRepaintsTheSlidesThePlayHeadLeavesAndEnters)
{
    RKDisposeClipList(&RKGetProject()->timelineClips);
    appendKind(kRKFileClip, 100);
    appendKind(kRKFileClip, 100);
    listChanged();
    view->setMode(KXClipViewerMode, false);
    KXTimelineVideoTrack* track = view->videoTrack();
    const LMRect first = DynamicMatrixGeometry::originIntegralRect(track->cellPresentRect(track->cellAtIndex(0)));
    const LMRect second = DynamicMatrixGeometry::originIntegralRect(track->cellPresentRect(track->cellAtIndex(1)));
    auto times = [this](LMRect slide) {
        return std::count(counting()->repaints.begin(), counting()->repaints.end(), slide);
    };
    KXPlayHeadMgr::setPlayHead(10, nullptr, 0);
    counting()->repaints.clear();
    KXPlayHeadMgr::setPlayHead(20, nullptr, 0);
    EXPECT_EQ(times(first), 1);
    EXPECT_EQ(times(second), 0);
    counting()->repaints.clear();
    KXPlayHeadMgr::setPlayHead(150, nullptr, 0);
    EXPECT_EQ(times(first), 1);
    EXPECT_EQ(times(second), 1);
    // A shelf selection leaves the track alone.
    _RKClip* shelf = appendClip(&RKGetProject()->shelfClips, 0, 50);
    RKSelectClipInList(shelf, RKGetProject()->shelfClips);
    ASSERT_TRUE(RKIsShelfSelection());
    counting()->repaints.clear();
    KXPlayHeadMgr::setPlayHead(20, nullptr, 0);
    EXPECT_EQ(times(first) + times(second), 0);
}

TEST_F(TimelineScrolling, VarispeedStepsCountFromTheClipsEdgeAndNeedAChange)
{
    RKDisposeClipList(&RKGetProject()->timelineClips);
    appendKind(kRKFileClip, 100);
    _RKClip* clip = appendKind(kRKStillClip, 100); // frames 100 to 199
    listChanged();
    KXTimelineVideoTrack* track = view->videoTrack();
    DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip);
    ASSERT_NE(cell, nullptr);
    // The trim starts with the play head on the clip's last frame, wherever
    // it stood.
    KXPlayHeadMgr::setPlayHead(250, nullptr, 0);
    track->prepareForVarispeedTrim(2, cell);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 199);
    KXPlayHeadMgr::setPlayHead(190, nullptr, 0);
    EXPECT_EQ(clip->outPoint, 91);
    // No change, no step.
    KXPlayHeadMgr::setPlayHead(190, nullptr, 0);
    EXPECT_EQ(clip->outPoint, 91);
    KXPlayHeadMgr::setPlayHead(185, nullptr, 0);
    EXPECT_EQ(clip->outPoint, 86);
    track->cleanupAfterVarispeedTrim();
    EXPECT_FALSE(track->trimming());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 185); // the clip's new last frame
    KXPlayHeadMgr::setPlayHead(150, nullptr, 0);
    EXPECT_EQ(clip->outPoint, 86);
}

} // namespace
