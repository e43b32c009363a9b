// The timeline view and its video track without a window: the track layout
// of both modes and the animation between them, the scale and the zoom
// slider's end points, the frame's width, the video track's cells, backing
// choices and list following, clicks and the questions on the selection,
// the video clip cell's badges, backing and rename, the transition cell's
// placement, images and progress, and the scroll view's tiling.
#include "timeline/tests/TimelineViewFixture.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipRenderProgress.h"
#include "timeline/KXTimelineScrollView.h"
#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXTransitionTrackCell.h"
#include "timeline/KXVideoClipTrackCell.h"
#include "timeline/tests/CoreFixture.h"
#include "timeline/tests/ManualTrackClock.h"
#include "timeline/tests/ShellNeighboursDouble.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXShellServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using timelinetest::CoreFixture;
using timelinetest::ManualTrackClock;

using namespace timelinetest;

// The layout is pinned at its two ends: ratio 1 is the timeline, ratio 0 the clip viewer. The
// expected numbers follow from the fixture's 500 by 150 view, so a change of its size in SetUp
// changes them too.
TEST_F(TimelineView, TracksInBothLayouts)
{
    view->positionTracks(1.0f);
    // The bar takes the top 13 of the 150 pixels, from 137. The width of 2 to the 32nd does not
    // depend on the movie, so no frame width ever runs past a track's bounds here.
    EXPECT_EQ(view->timeBarRect(), LMMakeRect(0, 137, 4294967296.0f, 13));
    // The row spans 105 to 138 and so shares one pixel with the time bar at 137. The + 1 in the
    // next two sums is the same shared pixel: voice starts at 66 and music at 27.
    EXPECT_EQ(view->videoTrack()->bounds(), LMMakeRect(0, 105, 4294967296.0f, 33));
    EXPECT_EQ(view->voiceTrack()->bounds().origin.y, 105 - 40 + 1);
    EXPECT_EQ(view->musicTrack()->bounds().origin.y, 66 - 40 + 1);
    view->positionTracks(0.0f);
    // In the clip viewer the bar is not hidden but moved out: 157 lies beyond the view's height of
    // 150. The voice track leaves on the other side, at -1 - 10 - 40 + 1 = -50.
    EXPECT_EQ(view->timeBarRect().origin.y, 157);
    EXPECT_EQ(view->videoTrack()->bounds(), LMMakeRect(0, -1, 4294967296.0f, 150));
    EXPECT_EQ(view->voiceTrack()->bounds().origin.y, -1 - 10 - 40 + 1);
}

TEST_F(TimelineView, SwitchWithoutAnimationAndReversalsHalfWay)
{
    // Without animation the ratio has its end value as soon as setMode returns, so no tick is
    // needed before the checks. The slider is shown by the mode but enabled by the content, which
    // is why it is visible and still disabled here.
    view->setMode(KXTimelineMode, false);
    EXPECT_EQ(view->modeRatio(), 1.0f);
    EXPECT_FALSE(view->isAnimatingMode());
    EXPECT_FALSE(slider->isHidden());
    EXPECT_FALSE(slider->isEnabled()) << "no clips to zoom";
    EXPECT_EQ(view->videoTrack()->insertWidth(), 20.0f);
    EXPECT_TRUE(KXPreferences::shouldShowTimelineAtLaunch());

    // Towards the clip viewer: 0.75 s for the whole way; at 0.3 s the ratio
    // is 0.6 and the way back to the timeline takes 0.4 x 0.5 s.
    view->setMode(KXClipViewerMode, true);
    EXPECT_DOUBLE_EQ(view->modeTracker().duration, 0.75);
    // The ratio runs linearly with time: 0.3 of 0.75 s is 0.4 of the way, which leaves 1 - 0.4 =
    // 0.6.
    tickAt(0.3);
    EXPECT_NEAR(view->modeRatio(), 0.6f, 1e-6);
    // Reversing starts the tracker again from the ratio reached, and tickAt counts from the
    // tracker's new start, not from the first switch.
    view->setMode(KXTimelineMode, true);
    EXPECT_NEAR(view->modeTracker().duration, 0.2, 1e-6);
    EXPECT_TRUE(view->isAnimatingMode());

    // Towards the timeline: 0.5 s for the whole way; at 0.3 s the ratio is
    // 0.6 and the way back to the clip viewer takes 0.6 x 0.75 s.
    tickAt(1.0);
    // The tick at 1.0 s lies far past the 0.2 s left, so this also shows that a late tick stops at
    // the end value and finishes the animation instead of overshooting.
    EXPECT_EQ(view->modeRatio(), 1.0f);
    EXPECT_FALSE(view->isAnimatingMode());
    // Puts the ratio back to 0 at once, so that the next animation has the whole way to go and its
    // full 0.5 s.
    view->setMode(KXClipViewerMode, false);
    view->setMode(KXTimelineMode, true);
    EXPECT_DOUBLE_EQ(view->modeTracker().duration, 0.5);
    tickAt(0.3);
    EXPECT_NEAR(view->modeRatio(), 0.6f, 1e-6);
    view->setMode(KXClipViewerMode, true);
    EXPECT_NEAR(view->modeTracker().duration, 0.45, 1e-6);
    tickAt(0.0);
    // A zero-length animation ends on its first tick.
    tickAt(5.0);
    EXPECT_EQ(view->modeRatio(), 0.0f);
    // The ratio is already 0, so there is no way left and the duration is zero. The clock is not
    // moved before the tick, which means the animation must end with no time elapsed.
    view->animateToMode(KXClipViewerMode);
    view->animateMode();
    EXPECT_FALSE(view->isAnimatingMode());
}

// Checks the scale at which the whole movie fits the visible width, the slider maximum derived
// from it, and the fallbacks when there is no movie or no width to divide by.
TEST_F(TimelineView, ScaleAndSliderEndPoints)
{
    struct Case {
        int64_t frames;
        double maximum;
    };
    // With 6000 frames the fitting scale is 500 / 6000, and a zoom of 48 brings it to 4 pixels per
    // frame. For 600 frames the same 4 pixels would need only 4.8, and the maximum is 5. The 400
    // frames fit at 1.25 pixels each, and there the slider keeps the maximum it had.
    for (const Case c : {Case{600, 5.0}, Case{6000, 48.0}, Case{400, 7.0}}) {
        SCOPED_TRACE(c.frames);
        // Each pass must measure its own clip alone; clips left from the pass before would add to
        // the length and lower the ratio.
        RKDisposeClipList(&RKGetProject()->timelineClips);
        // A value that neither of the other two cases yields, so that finding it again after the
        // 400 frame case proves the maximum was left untouched.
        slider->setMaxValue(7.0);
        appendKind(kRKFileClip, c.frames);
        EXPECT_NEAR(view->calculateFrameToPixelRatio(), 500.0 / c.frames, 1e-6);
        view->recalculateZoomSliderEndPoints();
        EXPECT_NEAR(slider->maxValue(), c.maximum, 1e-4);
    }
    // Zoom 1 is the scale at which the movie just fits, and smaller requests are raised to it.
    view->setZoom(0.5f, false, nullptr);
    EXPECT_EQ(view->zoom(), 1.0f);
    // An empty movie: 1 pixel per frame, and the fitting scale stays.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    EXPECT_EQ(view->calculateFrameToPixelRatio(), 1.0f);
    view->tracksDidChangeAdjustScale();
    EXPECT_EQ(view->videoTrack()->scaleThatFits(), view->pixelsPerFrame());
    // No visible width: zoom 1 and frame 0 for every x.
    container->setFrameSize(LMMakeSize(0, 150));
    // With a width of 0 the fitting scale would be 0, and both the zoom and the frame at an x
    // would need a division by it. The fixed answers stand in for that.
    EXPECT_EQ(view->calculateZoom(), 1.0f);
    EXPECT_EQ(view->frameAtX(250.0f), 0);
}

// When the movie grows, the pixels per frame are held and the zoom is worked out again, so the
// clips already on screen do not shrink under the user.
TEST_F(TimelineView, AddingAClipKeepsTheScaleAndRaisesTheZoom)
{
    for (int i = 0; i < 3; ++i)
        appendKind(kRKFileClip, 100);
    view->setMode(KXTimelineMode, false);
    listChanged();
    view->setZoom(1.2f, false, nullptr);
    // 300 frames fit 500 pixels at 1.667 per frame, and the zoom of 1.2 makes that 2. The second
    // clip therefore starts at 100 x 2 = 200.
    EXPECT_NEAR(view->pixelsPerFrame(), 2.0f, 1e-5);
    EXPECT_NEAR(rectOf(1).origin.x, 200.0f, 1e-3);
    appendKind(kRKFileClip, 100);
    // The view is told by its own change call here, not by listChanged, because the rescaling is
    // what is tested. 400 frames fit at 1.25, so keeping 2 pixels per frame takes a zoom of 2 /
    // 1.25 = 1.6, and the slider must follow it.
    view->trackChanged(nullptr);
    EXPECT_NEAR(view->pixelsPerFrame(), 2.0f, 1e-5);
    EXPECT_NEAR(view->zoom(), 1.6f, 1e-5);
    EXPECT_NEAR(slider->doubleValue(), 1.6, 1e-5);
}

TEST_F(TimelineView, FrameFitsTheSlidesOrTheLongestTrack)
{
    const float slide = KXVideoClipTrackCell::standardCellSize().width;
    // The width is used in the sums below, so a size of zero would make them meaningless; the test
    // stops here instead.
    ASSERT_GT(slide, 0);
    for (int i = 0; i < 3; ++i)
        appendKind(kRKFileClip, 100);
    listChanged();
    EXPECT_EQ(view->frame().size.width, 500.0f); // the slides fit
    for (int i = 0; i < 5; ++i)
        appendKind(kRKFileClip, 100);
    listChanged();
    // Eight slides in a row share one pixel at each of their seven joints, hence the - 7. The 40
    // is extra room behind the last slide, added once the slides no longer fit the visible width.
    EXPECT_EQ(view->frame().size.width, std::ceil(8 * slide - 7) + 40.0f);
    view->setMode(KXTimelineMode, false);
    view->setZoom(3.0f, false, nullptr);
    // In the timeline the width is the visible 500 times the zoom, without the 40 pixels the
    // slides get.
    EXPECT_EQ(view->frame().size.width, 1500.0f);
}

// Places the same three items in both layouts. In the clip viewer the positions come from fixed
// cell sizes, in the timeline from lengths in frames.
TEST_F(TimelineView, ClipViewerSlidesOverlapAndTransitionsAreCentred)
{
    appendKind(kRKFileClip, 50);
    _RKClip* transition = appendKind(kRKTransitionClip, 10);
    transition->framesTakenBefore = transition->framesTakenAfter = 5;
    appendKind(kRKFileClip, 50);
    listChanged();
    const LMSize slide = KXVideoClipTrackCell::standardCellSize();
    EXPECT_EQ(rectOf(0), LMIntegralRect(LMMakeRect(0, -1, slide.width, slide.height)));
    const LMRect t = rectOf(1);
    // The transition overlaps the slide before it by one pixel, but the slide after it starts
    // exactly at its right edge, 26 pixels on, with no further overlap.
    EXPECT_EQ(t.origin.x, slide.width - 1);
    EXPECT_EQ(t.size.width, 26.0f);
    // Centred in the clip viewer's video row, which starts at -1 and is 150 high.
    EXPECT_EQ(t.origin.y, -1 + (150 - t.size.height) * 0.5f);
    EXPECT_EQ(rectOf(2).origin.x, slide.width - 1 + 26.0f);
    // The timeline: widths follow the played lengths, transitions sit on
    // the row like the clips.
    view->setMode(KXTimelineMode, false);
    const float ppf = view->pixelsPerFrame();
    EXPECT_EQ(rectOf(0).size.width, std::ceil(50 * ppf));
    EXPECT_EQ(rectOf(1).origin.y, view->videoTrack()->bounds().origin.y);
    EXPECT_EQ(rectOf(1).size.height, 33.0f);
}

TEST_F(TimelineView, MidAnimationNoCellReachesPastTheVisibleArea)
{
    appendKind(kRKFileClip, 50);
    listChanged();
    view->setMode(KXTimelineMode, true);
    // Half of the 0.5 s way. The two strict checks on the ratio make sure that the rect is taken
    // between the layouts, since either end layout would pass the height check without showing
    // anything about the animation.
    tickAt(0.25);
    const LMRect r = rectOf(0);
    EXPECT_GT(view->modeRatio(), 0.0f);
    EXPECT_LT(view->modeRatio(), 1.0f);
    EXPECT_LE(LMMaxY(r), 150.0f + 1.0f);
}

// Static answers on how a cell is drawn: its opacity by clip and ratio, whether a very thin cell
// gets an outline, and which of its end caps are cut.
TEST_F(TimelineView, BlackClipAlphaThinOutlinesAndCaps)
{
    _RKClip* black = appendKind(kRKBlackClip, 30);
    _RKClip* colour = appendKind(kRKBlackClip, 30);
    colour->clipFlags |= kRKClipIsFullColorClip;
    struct Case {
        _RKClip* clip;
        bool selected;
        float ratio;
        float alpha;
    };
    // A plain black clip fades out towards the timeline: 0.7, or 1.0 when selected, times 1 -
    // ratio, so 0.7 x 0.5 = 0.35 half way. A clip flagged as full colour keeps 1.0 at both ends.
    for (const Case c : {Case{black, false, 0.0f, 0.7f}, Case{black, true, 0.0f, 1.0f}, Case{black, true, 1.0f, 0.0f},
                         Case{black, false, 0.5f, 0.35f}, Case{colour, false, 0.0f, 1.0f}, Case{colour, false, 1.0f, 1.0f}}) {
        c.clip->selected = c.selected;
        EXPECT_NEAR(KXTimelineVideoTrack::cellAlpha(c.clip, c.ratio), c.alpha, 1e-6);
    }
    // Both rects are 2 pixels wide and differ only in x, so the outline depends on where a thin
    // cell lies and not on its width alone.
    EXPECT_TRUE(KXTimelineVideoTrack::thinCellIsOutlined(LMMakeRect(30, 0, 2, 33)));
    EXPECT_FALSE(KXTimelineVideoTrack::thinCellIsOutlined(LMMakeRect(31, 0, 2, 33)));

    _RKClip* trimmed = appendKind(kRKFileClip, 100);
    trimmed->inPoint = 10;
    trimmed->outPoint = 110;
    _RKClip* transition = appendKind(kRKTransitionClip, 10);
    _RKClip* after = appendKind(kRKFileClip, 100);
    KXTimelineVideoTrack* track = view->videoTrack();
    const LMRect wide = LMMakeRect(0, 0, 40, 33);
    // The left cap is cut because the clip starts at frame 10 of its source, not at 0.
    EXPECT_TRUE(track->leftCapIsCut(trimmed, wide));
    EXPECT_FALSE(track->leftCapIsCut(after, wide));
    // Frames taken from the following clip cut that clip's left cap, although its own in point is
    // unchanged. Before this line the transition took none, and the cap was whole.
    transition->framesTakenAfter = 5;
    EXPECT_TRUE(track->leftCapIsCut(after, wide));
    EXPECT_FALSE(track->rightCapIsCut(after, wide));
    // The same clip with the same uncut end: only the width went from 40 to 10, so a cell that is
    // too narrow loses its right cap as well.
    EXPECT_TRUE(track->rightCapIsCut(after, LMMakeRect(0, 0, 10, 33)));
}

TEST_F(TimelineView, AddedItemIsLaidOutThenPutInListOrder)
{
    appendKind(kRKFileClip, 50);
    _RKClip* second = appendKind(kRKFileClip, 50);
    listChanged();
    _RKClip* added = appendClip(&RKGetProject()->timelineClips, 0, 20);
    // The new clip is unlinked from the end and linked in again at index 1, so that the order of
    // the list differs from the order in which the clips were made. Both steps must come before
    // the notice, which reports a list already changed.
    RKRemoveListItem(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->timelineClips),
                     reinterpret_cast<_RKListBaseItem*>(added));
    RKInsertListItemAt(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->timelineClips),
                       reinterpret_cast<_RKListBaseItem*>(added), 1);
    // The notice carries the added clip as a raw pointer under this key; that is how the track
    // learns which item is new.
    auto info = LMMutableDictionary::dictionary();
    info->setObject(LMValue::valueWithPointer(added), KXNotifications::RKListAddedItemKey);
    view->videoTrack()->trackDidChange(
        LMMake<LMNotification>(KXNotifications::RKListChangedNotification, nullptr, info).get());
    KXTimelineVideoTrack* track = view->videoTrack();
    ASSERT_EQ(track->numberOfCells(), 3u);
    // The cells must follow the list and not the order of arrival: the added clip comes between
    // the two old ones, and the former second moves to index 2.
    EXPECT_EQ(track->cellAtIndex(1)->rkClip(), added);
    EXPECT_EQ(track->cellAtIndex(2)->rkClip(), second);
    EXPECT_TRUE(track->isAnimating());
}

TEST_F(TimelineView, ClickTable)
{
    for (int i = 0; i < 6; ++i)
        appendKind(kRKFileClip, 50);
    listChanged();
    KXTimelineVideoTrack* track = view->videoTrack();
    auto click = [&](int index, uint32_t modifiers) {
        // The location is the zero point for every click. The cell is handed to clickCell
        // directly, so no hit testing takes part.
        auto down = LMEvent::mouseEventWithType(LMLeftMouseDown, LMZeroPoint, modifiers, 0, nullptr, 1);
        auto up = LMEvent::mouseEventWithType(LMLeftMouseUp, LMZeroPoint, modifiers, 0, nullptr, 1);
        track->clickCell(track->cellAtIndex(static_cast<size_t>(index)), down.get(), up.get());
    };
    auto selected = [&] {
        std::string s;
        for (size_t i = 0; i < track->numberOfCells(); ++i)
            s += track->cellAtIndex(i)->rkClip()->selected ? '1' : '0';
        return s;
    };
    struct Step {
        int index;
        uint32_t modifiers;
        const char* after;
    };
    // Each row starts from the selection the row before it left, so rows cannot be moved or
    // removed on their own. For example, the Shift click on 2 toggles only because 0 to 4 are
    // selected by then.
    const Step steps[] = {
        {2, 0, "001000"},
        {4, LMShiftKeyMask, "001110"},                   // right of the selection
        {0, LMShiftKeyMask, "111110"},                   // left: from the click to the last
        {2, LMShiftKeyMask, "110110"},                   // inside: toggles
        {1, LMCommandKeyMask, "100110"},                 // Command toggles off
        {5, LMCommandKeyMask | LMShiftKeyMask, "100111"}, // Command wins over Shift
        {3, 0, "000100"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after);
        click(s.index, s.modifiers);
        EXPECT_EQ(selected(), s.after);
    }
    RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
    click(4, LMCommandKeyMask); // nothing selected: the clip alone
    EXPECT_EQ(selected(), "000010");
    // The notice is still waiting when the click returns. TearDown turns the run loop until none
    // is left.
    EXPECT_GT(track->pendingSelectionNotices(), 0);
}

// The list is a, gap, b, t, c throughout, and the answers below depend on these neighbours as much
// as on the selected clips.
TEST_F(TimelineView, SelectAllAndTheSelectionQuestions)
{
    _RKClip* a = appendKind(kRKFileClip, 50);
    _RKClip* gap = appendKind(kRKBlackClip, 20);
    _RKClip* b = appendKind(kRKFileClip, 50);
    _RKClip* t = appendKind(kRKTransitionClip, 10);
    _RKClip* c = appendKind(kRKFileClip, 50);
    listChanged();
    KXTimelineVideoTrack* track = view->videoTrack();
    view->setMode(KXTimelineMode, false);
    track->selectAllCells();
    // In the timeline a black clip counts as empty space and is passed over; in the clip viewer it
    // is a slide like the others and is selected with them.
    EXPECT_FALSE(gap->selected);
    EXPECT_TRUE(a->selected && b->selected && t->selected && c->selected);
    view->setMode(KXClipViewerMode, false);
    track->selectAllCells();
    EXPECT_TRUE(gap->selected);

    // Sets the flags on the clips themselves, with no click and no notice, so the questions must
    // read the current state of the list each time.
    auto only = [&](std::initializer_list<_RKClip*> clips) {
        RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
        for (_RKClip* clip : clips)
            clip->selected = 1;
    };
    only({t});
    EXPECT_TRUE(track->onlyTransitionCellsSelected());
    EXPECT_FALSE(track->canApplyEffectsToSelection());
    only({t, c});
    // One clip that is not a transition is enough to allow effects, even with a transition
    // selected beside it.
    EXPECT_TRUE(track->canApplyEffectsToSelection());
    EXPECT_TRUE(track->selectionIsContinuous());
    only({b});
    EXPECT_TRUE(track->transitionAfterSelection());
    EXPECT_FALSE(track->transitionBeforeSelection());
    // A single clip has no selected neighbour to share a transition with. Its start is free, as
    // only the gap lies before it, while its end is already taken by t.
    EXPECT_FALSE(track->canApplyKindToSelectedCells(KXTransitionKindBetweenClips));
    EXPECT_TRUE(track->canApplyKindToSelectedCells(KXTransitionKindClipStart));
    EXPECT_FALSE(track->canApplyKindToSelectedCells(KXTransitionKindClipEnd));
    only({a, gap});
    // Two selected neighbours without a transition between them can take one.
    EXPECT_TRUE(track->canApplyKindToSelectedCells(KXTransitionKindBetweenClips));
    only({a, b});
    // The gap lies between a and b and is not selected, which breaks the run.
    EXPECT_FALSE(track->selectionIsContinuous());
    EXPECT_EQ(KXTimelineVideoTrack::contextualMenuName(), "timelineVideoClipMenu");
    only({});
    EXPECT_EQ(KXTimelineVideoTrack::contextualMenuName(), "");
}

TEST_F(TimelineView, HintTextPerPaneAndTickSpacing)
{
    struct Case {
        const char* pane;
        float ratio;
        const char* video;
        const char* voice;
    };
    for (const Case c : {Case{"clips", 0, "TimelineMessage_DragClipsHere", ""},
                         Case{"clips", 1, "TimelineMessage_DragClipsHere", ""},
                         Case{"photos", 0, "TimelineMessage_DragPhotosHere", ""},
                         Case{"titles", 1, "TimelineMessage_DragTitlesHere", ""},
                         Case{"audio", 0, "TimelineMessage_DragAudioHere", "TimelineMessage_DragAudioHere"},
                         Case{"audio", 1, "", "TimelineMessage_DragAudioHere"},
                         Case{"effects", 0, "", ""}}) {
        SCOPED_TRACE(std::string(c.pane) + " " + std::to_string(c.ratio));
        // Switching without animation makes the ratio exactly 0 or 1, so the hint is never asked
        // for in between. Only the audio pane's video hint depends on the mode: it is there in the
        // clip viewer and gone in the timeline.
        view->setMode(c.ratio == 1 ? KXTimelineMode : KXClipViewerMode, false);
        EXPECT_EQ(view->videoHintKey(c.pane), c.video);
        EXPECT_EQ(view->voiceHintKey(c.pane), c.voice);
    }
    appendKind(kRKFileClip, 10);
    listChanged();
    // A single clip is enough to remove the hints, including the voice track's, although that clip
    // is on the video track.
    EXPECT_EQ(view->videoHintKey("clips"), "");
    EXPECT_EQ(view->voiceHintKey("audio"), "");
    // Up to zoom 10 the spacing is ten times the zoom; above it, the zoom itself. It therefore
    // falls from 100 at 10 to 10.5 at 10.5, and the two neighbouring values pin the change.
    for (const auto& [zoom, spacing] : {std::pair{1.0f, 10.0f}, {10.0f, 100.0f}, {10.5f, 10.5f}, {48.0f, 48.0f}}) {
        view->setZoom(zoom, false, nullptr);
        EXPECT_NEAR(view->timeBarTickSpacing(), spacing, 1e-4) << zoom;
    }
}

TEST_F(TimelineView, VideoClipCellBadgesBackingAndTrimming)
{
    _RKClip* clip = appendKind(kRKFileClip, 50);
    listChanged();
    auto* cell = dynamic_cast<KXVideoClipTrackCell*>(view->videoTrack()->cellAtIndex(0));
    ASSERT_NE(cell, nullptr);
    struct Case {
        uint8_t reverse;
        float speed;
        RKClipKind kind;
        std::vector<std::string> badges;
    };
    // The sign of the speed picks slow or fast: -1 is slow, 1 and 2 are fast. A speed of 0 shows
    // no speed badge going forward but the slow one in reverse. The badge for the kind of clip
    // comes before the one for speed.
    for (const Case& c : {Case{0, 0.0f, kRKFileClip, {}}, Case{1, 0.0f, kRKFileClip, {"clip_badge-slowreverse"}},
                          Case{1, 1.0f, kRKFileClip, {"clip_badge-fastreverse"}},
                          Case{0, -1.0f, kRKStillClip, {"clip_badge-photo", "clip_badge-slowforward"}},
                          Case{0, 2.0f, kRKTitleClip, {"clip_badge-title", "clip_badge-fastforward"}}}) {
        clip->reverseDirection = c.reverse;
        clip->clipSpeed = c.speed;
        clip->kind = c.kind;
        EXPECT_EQ(cell->badgeImageNames(), c.badges);
    }
    // Back to a plain file clip, so that the effect badge below is the only one in the list.
    clip->kind = kRKFileClip;
    clip->reverseDirection = 0;
    clip->clipSpeed = 0;
    // Two stacked filter layers: the depth 2 and one effect badge.
    auto* outer = reinterpret_cast<RKEffectRecord*>(0x10);
    // The records are made-up addresses. The effects double uses them only as map keys and never
    // reads through them.
    auto* inner = reinterpret_cast<RKEffectRecord*>(0x20);
    _RKClip source{}, original{};
    clip->filterEffect = outer;
    source.filterEffect = inner;
    // The chain runs clip, outer, source, inner, original. The walk ends at original, whose
    // filterEffect is null, after two layers.
    effects.sources[outer] = &source;
    effects.sources[inner] = &original;
    EXPECT_EQ(cell->effectDepth(), 2);
    EXPECT_EQ(cell->badgeImageNames(), std::vector<std::string>{"clip_badge-effect"});
    // Removes the made-up record from the clip, which stays in the project while the rest of the
    // test goes on using its cell.
    clip->filterEffect = nullptr;

    EXPECT_EQ(KXVideoClipTrackCell::backingImageName(false, true, true), "clip_16x9-N");
    EXPECT_EQ(KXVideoClipTrackCell::backingImageName(true, false, false), "clip_4x3-H-graphite");
    media.aspect = 16.0 / 9.0;
    EXPECT_TRUE(KXVideoClipTrackCell::isWidePicture());
    const LMSize wide = KXVideoClipTrackCell::standardCellSize();
    // 16 / 9 is about 1.778, so 1.7 falls short of wide, and the standard cell becomes narrower
    // with it. The size is worked out from the current aspect on each call.
    media.aspect = 1.7;
    EXPECT_FALSE(KXVideoClipTrackCell::isWidePicture());
    EXPECT_LT(KXVideoClipTrackCell::standardCellSize().width, wide.width);

    // Trimming only with the timeline fully shown.
    view->setMode(KXTimelineMode, true);
    // 0.1 of 0.5 s gives a ratio of 0.2. The tick at 1.0 s then ends the animation, and only at
    // the full ratio can the cell be trimmed.
    tickAt(0.1);
    EXPECT_FALSE(cell->trimWorthy());
    tickAt(1.0);
    EXPECT_TRUE(cell->trimWorthy());
    // Editing volume levels rules out trimming even with the timeline fully shown.
    KXPreferences::setEditVolumeLevels(true);
    EXPECT_FALSE(cell->trimWorthy());
    KXPreferences::setEditVolumeLevels(false);
}

TEST_F(TimelineView, NothingIsDrawnAtAlphaZero)
{
    appendKind(kRKFileClip, 50);
    listChanged();
    auto* cell = dynamic_cast<KXVideoClipTrackCell*>(view->videoTrack()->cellAtIndex(0));
    LMRef<LMImage> image = LMImage::imageWithSize(LMMakeSize(120, 100));
    image->lockFocus();
    cell->drawWithFrame(LMMakeRect(0, 0, 120, 100), view.get(), 0.0f, 0.0f);
    image->unlockFocus();
    // Looks at the alpha byte of every seventh pixel each way, 270 in all. This relies on a new
    // image starting out transparent, and the first opaque pixel ends the test.
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 120; x += 7)
            ASSERT_EQ(image->pixelAt(x, y) >> 24, 0u) << x << "," << y;
}

TEST_F(TimelineView, RenameCutsLongNamesAndKeepsTheNameWhenEmptied)
{
    _RKClip* clip = appendKind(kRKFileClip, 50);
    RKSetClipName(LMString::string("Beach").get(), clip);
    listChanged();
    auto* cell = dynamic_cast<KXVideoClipTrackCell*>(view->videoTrack()->cellAtIndex(0));
    auto begin = [&] {
        // Setting the mode only asks for editing; the text field exists once the second call has
        // found the request and been given the view.
        cell->setEditMode(true);
        cell->beginEditModeIfRequested(view.get());
        ASSERT_NE(cell->textField(), nullptr);
    };
    begin();
    // The count runs on across the program, so the test compares with the value before and not
    // with 1.
    const uint64_t beeps = LMBeepCount();
    cell->textField()->setStringValue(std::string(128, 'x'));
    cell->controlTextDidChange();
    EXPECT_EQ(cell->textField()->stringValue()->length(), 127u);
    EXPECT_EQ(LMBeepCount(), beeps + 1);
    cell->textField()->setStringValue("Harbour");
    const int16_t level = RKGetUndoLevel();
    cell->endEditMode();
    EXPECT_EQ(clip->name->utf8(), "Harbour");
    // One rename makes exactly one undo step, however the text changed in the field.
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
    EXPECT_EQ(RKGetUndoStepKind(), 40);
    EXPECT_FALSE(cell->isInEditMode());

    begin();
    cell->textField()->setStringValue("");
    cell->endEditMode();
    // An emptied field counts as no rename: the name stays, and the undo level is the one the
    // first rename left.
    EXPECT_EQ(clip->name->utf8(), "Harbour");
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
}

TEST_F(TimelineView, TransitionCellPlacementImagesAndProgress)
{
    appendKind(kRKFileClip, 50);
    _RKClip* clip = appendKind(kRKTransitionClip, 60);
    appendKind(kRKFileClip, 50);
    listChanged();
    auto* cell = dynamic_cast<KXTransitionTrackCell*>(view->videoTrack()->cellAtIndex(1));
    ASSERT_NE(cell, nullptr);
    const LMRect r = LMMakeRect(100, 10, 26, 40);
    struct Case {
        int32_t before, after;
        int32_t placement;
        float viewerLeft, viewerWidth, timeLeft, timeWidth;
    };
    // The rect spans 100 to 126. Placement 103 reaches out on both sides, to 89 and 138 in the
    // clip viewer and to 92 and 135 in the timeline. With frames taken only before, 104, the right
    // side shrinks to 127 or 128; only after, 102, the left side shrinks to 100 or 99. Taking none
    // on either side counts as taking on both.
    for (const Case c : {Case{5, 5, 103, 89, 49, 92, 43}, Case{0, 0, 103, 89, 49, 92, 43},
                         Case{5, 0, 104, 89, 38, 92, 36}, Case{0, 5, 102, 100, 38, 99, 36}}) {
        SCOPED_TRACE(c.placement);
        clip->framesTakenBefore = c.before;
        clip->framesTakenAfter = c.after;
        EXPECT_EQ(cell->placement(), c.placement);
        EXPECT_EQ(cell->totalEnclosingRect(r, true), LMMakeRect(c.viewerLeft, 10, c.viewerWidth, 40));
        EXPECT_EQ(cell->totalEnclosingRect(r, false), LMMakeRect(c.timeLeft, 10, c.timeWidth, 40));
    }
    const LMRect narrow = LMMakeRect(100, 10, 14, 40);
    // At 14 pixels there is no room for tabs: the clip viewer adds nothing and the timeline one
    // pixel on each side.
    EXPECT_EQ(cell->totalEnclosingRect(narrow, true), narrow);
    EXPECT_EQ(cell->totalEnclosingRect(narrow, false), LMMakeRect(99, 10, 16, 40));
    EXPECT_EQ(cell->imageNames(true, false, narrow, true).left, "transTime-tinyCap");

    clip->framesTakenBefore = 5;
    clip->framesTakenAfter = 0;
    const auto timeline = cell->imageNames(false, true, r, false);
    EXPECT_EQ(timeline.left, "transTime-leftTab-H-blue");
    EXPECT_EQ(timeline.right, "transTime-rightCap-H-blue");
    EXPECT_EQ(timeline.symbol, "trans-arrow-right");
    // Only the first argument differs from the call above, and both the image set and the colour
    // change with it.
    EXPECT_EQ(cell->imageNames(true, true, r, false).center, "transClip-fill-H-graphite");

    clip->inPoint = 0;
    clip->outPoint = 60;
    // Of the 60 frames between the in and out points, 30 are reported as rendered, which makes
    // 0.5.
    KXSetRenderedFramesSource([](const _RKClip*) { return 30; });
    EXPECT_FLOAT_EQ(cell->renderFraction(), 0.5f);
    // With no source the fraction is 0, not an error. This also takes the test's function out
    // again, so that no later test sees its 30 frames.
    KXSetRenderedFramesSource(nullptr);
    EXPECT_FLOAT_EQ(cell->renderFraction(), 0.0f);
}

// Slider and scroller share the bar without a gap: the slider covers 1 to 81, and the scroller
// takes the remaining 700 - 81 = 619 from there. The functions are static, so no view is built.
TEST(TimelineScrollView, TilingArithmetic)
{
    const LMRect bar = LMMakeRect(0, 0, 700, 15);
    EXPECT_EQ(KXTimelineScrollView::scrollerFrameBesideSlider(bar, 80), LMMakeRect(81, 0, 619, 15));
    EXPECT_EQ(KXTimelineScrollView::sliderFrameBesideScroller(bar, 80), LMMakeRect(1, 0, 80, 15));
}

} // namespace

namespace timelinetest {

// The transition's arrow is drawn at half strength while the timeline shows
// the clips' volume markers; nothing else of the cell changes.
TEST_F(TimelineView, TransitionArrowIsHalfStrengthWithVolumeMarkers)
{
    appendKind(kRKFileClip, 50);
    appendKind(kRKTransitionClip, 10);
    appendKind(kRKFileClip, 50);
    listChanged();
    view->setMode(KXTimelineMode, false);
    auto* cell = dynamic_cast<KXTransitionTrackCell*>(view->videoTrack()->cellAtIndex(1));
    ASSERT_NE(cell, nullptr);
    const LMRect frame = LMMakeRect(0, 0, 40, 33);
    const auto draw = [&](bool markers) {
        KXPreferences::setEditVolumeLevels(markers);
        EXPECT_EQ(view->shouldDisplayClipVolumeMarkers(), markers);
        LMRef<LMImage> image = LMImage::imageWithSize(frame.size);
        image->lockFocus();
        // Both pictures get the same white ground, so any difference between them comes from the
        // cell's drawing.
        LMColor::colorWithDeviceWhite(1.0f, 1.0f)->set();
        LMRectFill(frame);
        cell->drawWithFrame(frame, view.get());
        image->unlockFocus();
        return image;
    };
    LMRef<LMImage> full = draw(false);
    LMRef<LMImage> half = draw(true);
    KXPreferences::setEditVolumeLevels(false);
    int differing = 0;
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 40; ++x) {
            // The pictures are compared pixel by pixel, and each difference must lie in columns 6
            // to 34. A change in the caps at either end fails the test.
            const uint32_t a = full->pixelAt(x, y), b = half->pixelAt(x, y);
            if (a == b)
                continue;
            ++differing;
            // Only the symbol changes: it sits in the middle of the widget.
            EXPECT_TRUE(x > 5 && x < 35) << x << "," << y;
        }
    // Without this, two identical pictures would pass, because the loop checks only pixels that
    // differ.
    EXPECT_GT(differing, 4);
}

} // namespace timelinetest
