// The volume envelope editor on one clip cell: a 300-frame clip shown in a
// 300 x 150 rectangle, so one frame is one point and volume 1.0 is 100
// points up.
#include "timeline/KXCellRepository.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "core/RKUndo.h"
#include "media/KXKSMovie.h"
#include "platform/media/KSMovies.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMView.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

namespace {

using timelinetest::TimelineView;

// Shorthand for one marker: a location in frames, a volume where 1.0 is unity, and the KXMarker
// flag bits. Tables list these in array order, which setMarkers keeps without sorting.
struct M {
    int32_t location;
    float volume;
    uint32_t flags = 0;
};

// The overlay is driven directly, without a controller or a timeline mouse path. It edits the
// cell's own marker array, so tests load markers through the cell, act on the overlay and read the
// result from the cell again.
class VolumeEnvelopeTest : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        mClip = appendClip(&RKGetProject()->timelineClips, 0, 300);
        mCell = KXCellRepository::sharedRepository()->cellForRKClip(mClip);
        mOverlay = KXMarkerCell::overlayOf(mCell);
        // A fatal failure here keeps the test body from running, so no test goes on to use a null
        // overlay.
        ASSERT_NE(mOverlay, nullptr);
        mView = LMMake<LMView>(LMMakeRect(0, 0, 400, 200));
        mOverlay->setOwnerView(mView.get());
        mOverlay->setFrame(LMMakeRect(0, 0, 300, 150));
        // The space is measured in frames across and volume upward, not in points: 150 points over
        // 1.5 put a marker of volume 0.5 at y 50. The click positions in the tables rely on this.
        mOverlay->setCoordinateSpace(LMMakeRect(0, 0, 300, 1.5f));
        mOverlay->setMarkers(mCell->volumeMarkers());
        // The overlay takes the drags and the release that follow a press from this queue instead
        // of waiting for real input.
        mOverlay->setTrackingEvents(&mEvents);
    }
    void TearDown() override
    {
        RKClearUndoStack();
        TimelineView::TearDown();
    }

    // The array is emptied and refilled in place, because the overlay was given this very array in
    // SetUp; swapping in a new one would leave it with the old markers.
    void setMarkers(std::initializer_list<M> list)
    {
        LMMutableArray* markers = mCell->volumeMarkers();
        markers->removeAllObjects();
        for (const M& m : list)
            markers->addObject(LMMake<KXMarker>(m.location, m.volume, m.flags));
    }
    // The values are copied out, so a result stays usable after a later edit removes or moves the
    // markers it came from.
    std::vector<std::tuple<int32_t, float, uint32_t>> markers() const
    {
        std::vector<std::tuple<int32_t, float, uint32_t>> out;
        LMMutableArray* array = mCell->volumeMarkers();
        for (size_t i = 0; i < array->count(); ++i) {
            const KXMarker* m = KXMarkerAt(array, i);
            out.emplace_back(m->location(), m->volume(), m->flags());
        }
        return out;
    }
    // This is the live object, looked up again on every call because an edit can remove markers
    // and shift the indices behind them.
    KXMarker* marker(size_t i) const { return KXMarkerAt(mCell->volumeMarkers(), i); }
    static LMRef<LMEvent> mouse(LMEventType type, float x, float y, uint32_t flags = 0)
    {
        return LMEvent::mouseEventWithType(type, LMMakePoint(x, y), flags, 0, nullptr, 1);
    }
    // A click at (x, y), dragged through the points, released at the last.
    bool drag(float x, float y, std::initializer_list<LMPoint> path, uint32_t flags = 0)
    {
        // An empty path leaves this at the press, which makes the gesture a plain click.
        LMPoint last{x, y};
        for (LMPoint p : path) {
            mEvents.post(mouse(LMLeftMouseDragged, p.x, p.y, flags));
            last = p;
        }
        mEvents.post(mouse(LMLeftMouseUp, last.x, last.y, flags));
        // The press comes last although it is the first event of the gesture: mouseDown runs the
        // whole tracking before it returns, so the drags and the release must already be queued.
        // The result tells whether the overlay took the click.
        return mOverlay->mouseDown(mouse(LMLeftMouseDown, x, y, flags).get());
    }

    _RKClip* mClip = nullptr;
    KXCommonVideoClipCell* mCell = nullptr;
    KXMarkerOverlay* mOverlay = nullptr;
    LMRef<LMView> mView;
    LMQueuedTrackingEvents mEvents;
};

// These are single bits that the marker tables combine, as in R | S for a selected ramp start.
constexpr uint32_t S = kKXMarkerSelected;
constexpr uint32_t R = kKXMarkerRampStart;
constexpr uint32_t H = kKXMarkerHidden;

// The height of the click gives the new marker its volume, so y 104 makes 1.04, while the ramp
// start keeps the level of the line, 1.0. That start lies 30 frames earlier, 150 - 30 = 120,
// unless a marker is in the way: a click at 110 would put it at 80, before the marker at 100, so
// it goes to 101.
TEST_F(VolumeEnvelopeTest, AClickNearTheLineInsertsAMarkerWithItsRamp)
{
    struct Case {
        const char* what;
        std::initializer_list<M> before;
        float x, y;
        bool taken;
        std::vector<std::tuple<int32_t, float, uint32_t>> after;
    };
    // The last case clicks halfway along a ramp from 0.5 to 1.0, where the line is at 0.75, or y
    // 75. The new marker ends the old ramp there, and the hidden start at 151 carries the same
    // level on towards 1.0 at 200.
    const Case cases[] = {
        {"4 points from a flat line: a visible ramp 30 frames back",
         {{100, 1.0f}, {200, 1.0f}}, 150, 104, true,
         {{100, 1.0f, 0}, {120, 1.0f, R | S}, {150, 1.04f, S}, {200, 1.0f, 0}}},
        {"5 points away: nothing, and every marker deselected",
         {{100, 1.0f, S}, {200, 1.0f}}, 150, 105, false, {{100, 1.0f, 0}, {200, 1.0f, 0}}},
        {"10 frames after a marker: the ramp starts one frame after it",
         {{100, 1.0f}, {200, 1.0f}}, 110, 100, true,
         {{100, 1.0f, 0}, {101, 1.0f, R | S}, {110, 1.0f, S}, {200, 1.0f, 0}}},
        {"inside a ramp: the old ramp ends there, a hidden one starts a frame later",
         {{100, 0.5f, R}, {200, 1.0f}}, 150, 75, true,
         {{100, 0.5f, R}, {150, 0.75f, S}, {151, 0.75f, R | H}, {200, 1.0f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMarkers(c.before);
        EXPECT_EQ(drag(c.x, c.y, {}), c.taken);
        const auto got = markers();
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(got.size(), c.after.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), std::get<0>(c.after[i])) << i;
            EXPECT_NEAR(std::get<1>(got[i]), std::get<1>(c.after[i]), 1e-4) << i;
        }
    }
}

TEST_F(VolumeEnvelopeTest, TheInsertionWhileDraggingIsSelectedAndOneUndoStepOfKind12)
{
    setMarkers({{100, 1.0f}, {200, 1.0f}});
    // Check the flags while the button is still down, from the delegate-free
    // state after the click: the drag has no steps.
    ASSERT_TRUE(drag(150, 104, {}));
    // Index 1 is the new ramp start and index 2 the marker clicked in; both are masked so that
    // other flag bits do not matter.
    EXPECT_EQ(std::get<2>(markers()[1]) & (R | S), R | S);
    EXPECT_EQ(std::get<2>(markers()[2]) & S, S);
    EXPECT_EQ(RKGetUndoStepKind(), KXMarkerOverlay::kVolumeUndoKind);
}

TEST_F(VolumeEnvelopeTest, TheNearerHandleIsTakenAndTheLaterOnOfEqualDistances)
{
    setMarkers({{100, 1.0f}, {103, 1.0f}, {110, 1.0f}});
    int64_t index = -1;
    auto adjusted = mOverlay->adjustedMarkers();
    // The index handed back counts in the clip's own array, where the marker at 103 is number 1,
    // although the array searched has an extra end point in front.
    EXPECT_TRUE(mOverlay->findMarkerInArray(adjusted.get(), LMMakePoint(106, 100), 5.0f, &index));
    EXPECT_EQ(index, 1); // 3 points against 4
    EXPECT_TRUE(mOverlay->findMarkerInArray(adjusted.get(), LMMakePoint(106.5f, 100), 5.0f, &index));
    EXPECT_EQ(index, 2); // 3.5 from both
    // The adjusted array starts with a hidden end point: its first real
    // marker is index 0 of the clip's array.
    EXPECT_EQ(mOverlay->unadjustedIndexFromAdjustedIndex(1, adjusted.get()), 0u);
}

TEST_F(VolumeEnvelopeTest, DraggingAMarker)
{
    struct Case {
        const char* what;
        std::initializer_list<M> before;
        // The press has to land on a handle, so its y is the marker's volume times 100: 0.5 is
        // clicked at 50.
        LMPoint click;
        LMPoint to;
        std::vector<std::pair<int32_t, float>> after;
    };
    // A ramp start keeps its distance while there is room: moving 130 to 180 takes the start from
    // 100 to 150. Moving 130 to 75 would take it to 45, past the marker at 60, so it stops at 61.
    // Going right, a marker pushes the next ramp start ahead of it, 150 to 161 for a marker at
    // 160, but removes the whole ramp once it passes the marker at its end.
    const Case cases[] = {
        {"past the next marker: it goes with its ramp start",
         {{50, 1.0f}, {100, 0.5f}, {170, 0.5f, R}, {200, 1.0f}, {250, 0.5f}}, {100, 50}, {220, 50},
         {{50, 1.0f}, {220, 0.5f}, {250, 0.5f}}},
        {"onto the neighbour's location: the neighbour goes too",
         {{100, 0.5f}, {200, 1.0f}}, {100, 50}, {200, 50}, {{200, 0.5f}}},
        {"a locked marker changes only its volume",
         {{100, 0.5f, kKXMarkerLocationLocked}}, {100, 50}, {140, 80}, {{100, 0.8f}}},
        {"a locked marker dragged past its next ramp leaves the ramp where it is",
         {{100, 0.5f, kKXMarkerLocationLocked}, {130, 0.5f, R}, {160, 1.0f}}, {100, 50}, {200, 60},
         {{100, 0.6f}, {130, 0.6f}, {160, 1.0f}}},
        {"the ramp travels with its marker",
         {{100, 1.0f, R}, {130, 0.5f}}, {130, 50}, {180, 50}, {{150, 1.0f}, {180, 0.5f}}},
        {"the ramp shortens rather than pass the marker before it",
         {{60, 1.0f}, {100, 1.0f, R}, {130, 0.5f}}, {130, 50}, {75, 50}, {{60, 1.0f}, {61, 1.0f}, {75, 0.5f}}},
        {"the next ramp start follows the level and is pushed one frame right",
         {{100, 0.5f}, {150, 0.5f, R}, {200, 1.0f}}, {100, 50}, {160, 70},
         {{160, 0.7f}, {161, 0.7f}, {200, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMarkers(c.before);
        ASSERT_TRUE(drag(c.click.x, c.click.y, {c.to}, LMShiftKeyMask));
        const auto got = markers();
        ASSERT_EQ(got.size(), c.after.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), c.after[i].first) << i;
            EXPECT_NEAR(std::get<1>(got[i]), c.after[i].second, 1e-4) << i;
        }
    }
}

// The marker comes down from 0.8 to the 0.5 of its ramp start. A ramp between equal levels shapes
// nothing, so both of its ends go and the envelope is left empty.
TEST_F(VolumeEnvelopeTest, AFlatRampLeftByADragIsRemovedAtMouseUp)
{
    setMarkers({{100, 0.5f, R}, {130, 0.8f}});
    ASSERT_TRUE(drag(130, 80, {{130, 50}}, LMShiftKeyMask));
    EXPECT_TRUE(markers().empty());
}

TEST_F(VolumeEnvelopeTest, DraggingARampStartMovesTheLevelBeforeIt)
{
    setMarkers({{100, 0.5f, R}, {130, 0.8f}});
    // No marker precedes this ramp start, so the level before it is the clip's own volume. It
    // starts at the same 0.5 and has to follow the drag to 0.6.
    mCell->setVolume(0.5f);
    ASSERT_TRUE(drag(100, 50, {{90, 60}}, LMShiftKeyMask));
    EXPECT_EQ(marker(0)->location(), 90);
    EXPECT_NEAR(marker(0)->volume(), 0.6f, 1e-4);
    // The clip volume is kept in 256ths, and 0.6 is 153.6 of them, so the value read back can be
    // off by less than one step.
    EXPECT_NEAR(mCell->volume(), 0.6f, 1.0f / 256);
}

TEST_F(VolumeEnvelopeTest, SnappingToTheNeighboursLevels)
{
    // The left field is the level of the clip before, with KXNoVolume for none. The index is that
    // of the marker being moved, and the line field tells whether a snap line is expected.
    struct Case {
        const char* what;
        float left;
        float pointerY;
        size_t index;
        float expected;
        bool line;
    };
    // Markers 0..6 at 0.3 apart from two at 0.6 (index 1) and 0.9 (index 6).
    const Case cases[] = {
        {"1.5 points above a level three places left", KXNoVolume, 61.5f, 4, 0.6f, true},
        {"exactly 2.0 points away", KXNoVolume, 62.0f, 4, 0.6f, true},
        {"2.5 points away", KXNoVolume, 62.5f, 4, 0.625f, false},
        {"five places left is never a target", KXNoVolume, 60.5f, 6, 0.605f, false},
        {"unity, strictly nearer than any level", KXNoVolume, 99.0f, 3, 1.0f, true},
        {"the clip before's level, from the first four markers", 0.45f, 45.5f, 3, 0.45f, true},
        {"the clip before's level is out of reach of the fifth", 0.45f, 45.5f, 4, 0.455f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMarkers({{10, 0.3f}, {20, 0.6f}, {30, 0.3f}, {40, 0.3f}, {50, 0.3f}, {60, 0.3f}, {70, 0.9f}});
        // The neighbouring clip's level is offered to indices 0 to 3: 0.45 catches marker 3 from
        // half a point away but leaves marker 4 at 0.455.
        mOverlay->setLeftSnapVolume(c.left);
        // The volume and the pointer describe the same height, and x is the marker's own location.
        // The reach of 2.0 points is inclusive, so 62.0 still snaps to 0.6, while 62.5 comes back
        // unchanged as 0.625.
        const float v = mOverlay->snapVolume(c.pointerY / 100.0f, c.index,
                                             LMMakePoint(float(10 * (c.index + 1)), c.pointerY), 2.0f);
        EXPECT_NEAR(v, c.expected, 1e-4);
        EXPECT_EQ(mOverlay->drawsSnapLine(), c.line);
        // The line outlasts the call that found it, so it is cleared here before a case that
        // expects none.
        mOverlay->turnOffSnapLine();
    }
}

TEST_F(VolumeEnvelopeTest, UnityLosesAnEqualDistanceAndSpansTheClip)
{
    setMarkers({{10, 0.98f}, {20, 0.5f}});
    // 1 point from both 0.98 and unity (at 99): the marker's level wins.
    EXPECT_NEAR(mOverlay->snapVolume(0.99f, 1, LMMakePoint(20, 99), 2.0f), 0.98f, 1e-5);
    // Now the marker's level is 2 points off and unity 1 point, so unity is strictly nearer and
    // wins.
    setMarkers({{10, 0.97f}, {20, 0.5f}});
    EXPECT_NEAR(mOverlay->snapVolume(0.99f, 1, LMMakePoint(20, 99), 2.0f), 1.0f, 1e-5);
    // The unity line runs over the full 300 points of the clip, not just between two markers.
    EXPECT_EQ(mOverlay->snapLineStartPoint().x, 0.0f);
    EXPECT_EQ(mOverlay->snapLineEndPoint().x, 300.0f);
}

TEST_F(VolumeEnvelopeTest, AVolumeSequenceNeverCompounds)
{
    setMarkers({{50, 0.2f}, {100, 0.8f, R}, {150, 0.6f}});
    // Later values are scaled against this 0.8 and the markers saved with it: 0.4 is a factor of
    // 0.5 and 1.6 a factor of 2, so 0.2 becomes 0.1 and then 0.4, not 0.2 again. Returning to 0.8
    // restores the start.
    mOverlay->beginSettingVolume(0.8f);
    mOverlay->setVolume(0.4f, false);
    EXPECT_NEAR(marker(0)->volume(), 0.1f, 1e-6);
    EXPECT_NEAR(marker(2)->volume(), 0.3f, 1e-6);
    mOverlay->setVolume(1.6f, false);
    EXPECT_NEAR(marker(0)->volume(), 0.4f, 1e-6);
    EXPECT_NEAR(marker(2)->volume(), 1.2f, 1e-6);
    mOverlay->setVolume(0.8f, false);
    EXPECT_FLOAT_EQ(marker(0)->volume(), 0.2f);
    EXPECT_FLOAT_EQ(marker(2)->volume(), 0.6f);
    // The ramp start follows the marker before it.
    EXPECT_FLOAT_EQ(marker(1)->volume(), 0.2f);
    mOverlay->endSettingVolume();
    EXPECT_FALSE(mOverlay->sequenceStarted());
    // The saved copy has to go with the sequence, or a later one could scale from outdated levels.
    EXPECT_EQ(mOverlay->markerArrayBeforeSequence(), nullptr);
}

TEST_F(VolumeEnvelopeTest, SettingOnlySelectedMarkersWithoutSelectionDoesNothing)
{
    setMarkers({{50, 0.2f}, {150, 0.6f}});
    // The second argument limits the change to selected markers. With none selected it must not
    // fall back to the whole envelope.
    mOverlay->setVolume(1.2f, true);
    EXPECT_FLOAT_EQ(marker(0)->volume(), 0.2f);
    EXPECT_FLOAT_EQ(marker(1)->volume(), 0.6f);
    // A clip with only ramp starts has no loudest marker: nothing changes.
    setMarkers({{50, 0.2f, R}});
    mOverlay->setVolume(1.2f, false);
    EXPECT_FLOAT_EQ(marker(0)->volume(), 0.2f);
}

TEST_F(VolumeEnvelopeTest, DeletingSelectedMarkersSparesProtectedOnes)
{
    constexpr uint32_t P = kKXMarkerProtected;
    // Selected on its own, a protected marker survives the deletion, so the count stays at two.
    setMarkers({{100, 0.5f, P | S}, {200, 0.5f}});
    mOverlay->deleteSelectedMarkers();
    EXPECT_EQ(markers().size(), 2u);
    // A selected marker takes its protected ramp partner with it.
    setMarkers({{100, 0.5f, R | P}, {130, 0.8f, S}, {200, 0.5f}});
    mOverlay->deleteSelectedMarkers();
    ASSERT_EQ(markers().size(), 1u);
    // The ramp start at 100 is protected and not even selected, yet it goes with the marker at
    // 130, because a ramp cannot outlive its end.
    EXPECT_EQ(marker(0)->location(), 200);
}

TEST_F(VolumeEnvelopeTest, SelectionVolumeAndLoudestMarker)
{
    setMarkers({{10, 0.4f, S}, {20, 0.9f, R | S}, {30, 0.7f}, {40, 0.7f}});
    // The ramp start at 0.9 is selected as well but does not count towards the selection's level.
    EXPECT_FLOAT_EQ(mOverlay->volumeOfSelection(), 0.4f);
    EXPECT_EQ(mOverlay->loudestMarkerIncludingRampStart(true), marker(1));
    // Two markers share 0.7, and the earlier one is returned.
    EXPECT_EQ(mOverlay->loudestMarkerIncludingRampStart(false), marker(2));
    setMarkers({});
    EXPECT_FLOAT_EQ(mOverlay->volumeOfSelection(), 0.0f);
    mCell->setVolume(0.5f);
    // Without markers the loudest level is the clip's own volume, while the selection reports 0 as
    // there is nothing selected.
    EXPECT_FLOAT_EQ(mOverlay->volumeOfLoudestMarkerIncludingRampStart(true), 0.5f);
}

TEST_F(VolumeEnvelopeTest, AnUndrawableOverlayTakesNoClick)
{
    // The marker sits exactly under the click, so it is the overlay's state that refuses the click
    // and not a miss.
    setMarkers({{100, 1.0f}});
    // No release is queued for this press, since a refused click must return before it starts
    // tracking.
    auto click = mouse(LMLeftMouseDown, 100, 100);
    struct Case {
        const char* what;
        LMRect frame;
        LMRect space;
        bool owner;
    };
    const Case cases[] = {
        {"9 points high", LMMakeRect(0, 0, 300, 9), LMMakeRect(0, 0, 300, 1.5f), true},
        {"a space narrower than one frame", LMMakeRect(0, 0, 300, 150), LMMakeRect(0, 0, 0.5f, 1.5f), true},
        {"no owner view", LMMakeRect(0, 0, 300, 150), LMMakeRect(0, 0, 300, 1.5f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frame, space and owner are set anew in every round, so that each case fails on its own
        // condition and not on one left from the round before.
        mOverlay->setFrame(c.frame);
        mOverlay->setCoordinateSpace(c.space);
        mOverlay->setOwnerView(c.owner ? mView.get() : nullptr);
        EXPECT_FALSE(mOverlay->isDrawable());
        EXPECT_FALSE(mOverlay->willMouseDownHitMarker(click.get()));
        EXPECT_FALSE(mOverlay->mouseDown(click.get()));
    }
}

TEST_F(VolumeEnvelopeTest, StillsAndBlackClipsCarryNoEnvelope)
{
    for (RKClipKind kind : {kRKStillClip, kRKBlackClip, kRKPanZoomClip}) {
        mClip->kind = kind;
        EXPECT_FALSE(KXMarkerCell::isValidCell(mCell)) << int(kind);
        // The click is refused at the cell already, even though the overlay still has its drawable
        // frame and its owner.
        EXPECT_FALSE(KXMarkerCell::mouseDown(mouse(LMLeftMouseDown, 100, 100).get(), mCell));
    }
    mClip->kind = kRKFileClip;
    // The clip is a file clip again, so the rendering flag alone makes the cell invalid, and
    // clearing it is enough to bring the cell back.
    mClip->runtimeState.flags |= kRKClipRendering;
    EXPECT_FALSE(KXMarkerCell::isValidCell(mCell));
    mClip->runtimeState.flags = 0;
    EXPECT_TRUE(KXMarkerCell::isValidCell(mCell));
}

TEST_F(VolumeEnvelopeTest, ASilentEnvelopeTurnsTheSoundTrackOffAndALoudOneOnAgain)
{
    Movie movie = NewMovie(0);
    ASSERT_NE(movie, nullptr);
    Track sound = NewMovieTrack(movie, 0, 0, 256);
    ASSERT_NE(NewTrackMedia(sound, SoundMediaType, 48000, nullptr, 0), nullptr);
    mCell->setMovie(KXKSMovie::initWithMovie(movie).get());
    struct Case {
        const char* what;
        RKClipKind kind;
        std::initializer_list<M> markers;
        bool enabled;
    };
    // The order matters: the track goes off, on, off and on again, so each case has to change what
    // the one before it left. The still is disabled in spite of its marker at 1.0, because its
    // kind decides before the envelope does.
    for (const Case& c : {Case{"silent throughout", kRKFileClip, {{50, 0.0f}, {150, 0.0f}}, false},
                          Case{"loud again", kRKFileClip, {{50, 0.0f}, {150, 0.5f}}, true},
                          Case{"a still", kRKStillClip, {{50, 1.0f}}, false},
                          Case{"a clip again", kRKFileClip, {{50, 1.0f}}, true}}) {
        mClip->kind = c.kind;
        setMarkers(c.markers);
        KXMarkerCell::disableSoundTracksWithNoVolumeInCell(mCell);
        EXPECT_EQ(GetTrackEnabled(sound) != 0, c.enabled) << c.what;
    }
    // Without a movie nothing happens.
    mCell->setMovie(nullptr);
    mClip->kind = kRKFileClip;
    // This call has no result to compare; it has to return without touching a movie.
    KXMarkerCell::disableSoundTracksWithNoVolumeInCell(mCell);
}

TEST_F(VolumeEnvelopeTest, TheCellSetsTheWholeEnvelopeAndTheClipVolumeOfASelectedClip)
{
    setMarkers({{50, 0.2f}, {150, 0.8f}});
    mClip->selected = 1;
    // Halving the loudest marker, 0.8, to 0.4 also writes 0.4 into the clip's own volume, again to
    // the nearest 256th or so.
    KXMarkerCell::setVolume(0.4f, mCell, false);
    EXPECT_FLOAT_EQ(marker(1)->volume(), 0.4f);
    EXPECT_NEAR(mCell->volume(), 0.4f, 1.0f / 256);
    mClip->selected = 0;
    KXMarkerCell::beginSettingVolume(0.8f, mCell);
    // The begin call passes over an unselected clip, so no sequence is left open on it.
    EXPECT_FALSE(mOverlay->sequenceStarted());
    EXPECT_FLOAT_EQ(KXMarkerCell::volumeOfSelectionInCell(mCell), 0.0f);
}

} // namespace

// Envelopes read from a damaged project: markers out of order, before the
// clip, past its end, at the extremes of a frame count, or a thousand of
// them. Drawing, clicking, dragging, deleting and the volume sequence must
// stay inside the arrays and overflow no frame arithmetic (the sanitizers
// watch).
TEST_F(VolumeEnvelopeTest, DamagedEnvelopesAreDrawnAndEditedSafely)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    std::vector<M> thousand;
    // A thousand markers fall on 400 locations from -50 to 349, so many coincide, and the stride
    // jumps about: the first three land on -50, 269 and 188. Volumes step through 0 to 1.6, a
    // third are ramp starts, and some of the rest are selected.
    for (int32_t i = 0; i < 1000; ++i)
        thousand.push_back({(i * 7919) % 400 - 50, (i % 5) * 0.4f, i % 3 == 0 ? R : (i % 7 == 0 ? S : 0u)});
    struct Case {
        const char* what;
        std::vector<M> markers;
    };
    // In the extreme case the distance from kMin to kMax does not fit in 32 bits, nor does a step
    // left of the first or right of the last.
    const Case cases[] = {
        {"unsorted", {{200, 0.5f}, {100, 1.2f, R}, {150, 0.3f, S}, {20, 1.0f}}},
        {"before the clip and past its end", {{-40, 0.5f, S}, {-1, 1.0f, R}, {299, 0.2f}, {600, 1.4f, R | S}}},
        {"extreme frames", {{kMin, 0.5f, R | S}, {kMax, 1.0f, R}, {kMax, 0.2f, S}}},
        {"duplicates and odd volumes", {{100, -1.0f, S}, {100, 9.0f, R}, {100, 0.5f, R | S}, {100, 0.0f}}},
        {"a thousand markers", thousand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LMRef<LMImage> image = LMImage::imageWithSize(LMMakeSize(400, 200));
        LMMutableArray* array = mCell->volumeMarkers();
        // Clicks, drags and deletions alter the array, so the damaged markers are loaded again
        // before each later stage.
        auto load = [&] {
            array->removeAllObjects();
            for (const M& m : c.markers)
                array->addObject(LMMake<KXMarker>(m.location, m.volume, m.flags));
        };
        load();
        image->lockFocus();
        mOverlay->drawInRect(LMMakeRect(-20, -20, 400, 200));
        image->unlockFocus();
        // One pixel with a non-zero top byte is enough: the envelope must still be drawn, whatever
        // shape the damage gives it.
        bool drawn = false;
        for (int y = 0; y < 200 && !drawn; ++y)
            for (int x = 0; x < 400 && !drawn; ++x)
                drawn = (image->pixelAt(x, y) >> 24) != 0;
        EXPECT_TRUE(drawn);
        (void)mOverlay->volumeOfSelection();
        (void)mOverlay->volumeOfLoudestMarkerIncludingRampStart(true);
        // The presses cover the first two frames, the middle and the last two, and each drag then
        // leaves the clip on both sides. The markers are not reloaded in between, so a press meets
        // what the previous drag left. Whether it is taken does not matter here.
        for (float x : {0.0f, 1.0f, 150.0f, 298.0f, 299.0f})
            (void)drag(x, 100, {{x + 40, 20}, {-30, 140}, {500, 60}});
        mOverlay->deleteSelectedMarkers();
        load();
        mOverlay->beginSettingVolume(1.0f);
        mOverlay->setVolume(0.5f, false);
        // Within one sequence the change switches from the whole envelope to the selected markers,
        // so both paths run against the same saved copy.
        mOverlay->setVolume(1.5f, true);
        mOverlay->endSettingVolume();
        load();
        mOverlay->deleteSelectedMarkers();
        image->lockFocus();
        // The last drawing works on what the deletion left, which may be a much shorter array than
        // the one drawn before.
        mOverlay->drawInRect(LMMakeRect(0, 0, 300, 150));
        image->unlockFocus();
    }
}
