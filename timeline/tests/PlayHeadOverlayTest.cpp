// The play head over the timeline: the varispeed speed law, where a drag
// puts the play head, the ghost and the handle's hit test.
#include "timeline/KXPlayHeadOverlay.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <gtest/gtest.h>

namespace {

using timelinetest::TimelineView;

TEST(PlayHeadSpeed, TheWorkedExampleRampsUpAndReachesTheForcedStop)
{
    // 30 frames a second, 2 pixels a frame, the mouse 150 pixels ahead.
    float speed = 0.0f;
    // From rest the speed starts at half of the wanted 5, then grows by half: 2.5, 2.5 * 1.5 =
    // 3.75, and 5.625 held to 5. Each result is fed back as the old speed, so the order matters.
    const float expected[] = {2.5f, 3.75f, 5.0f};
    for (float e : expected) {
        speed = KXPlayHeadOverlay::determineNewSpeed(150.0f, speed, 2.0f, 30.0f);
        EXPECT_FLOAT_EQ(speed, e);
    }
    EXPECT_GE(speed, KXPlayHeadOverlay::kForcedStopSpeed);
}

TEST(PlayHeadSpeed, QuantisingClampingAndChangingDirection)
{
    struct Case {
        float pixels, old, expected;
    };
    // At this scale s is the distance divided by 30: 33 pixels give 1.1. A change of direction
    // returns 0, so the next call starts from rest. In the last row s is above 3, but growth from
    // 1.0 stops at 1.5.
    const Case cases[] = {
        {0.0f, 2.0f, 0.0f},     // on the play head
        {15.0f, 0.0f, 0.25f},   // s 0.5 kept, halved from rest
        {33.0f, 0.0f, 0.5f},    // s 1.1 truncated to 1.0
        {-33.0f, 0.0f, -0.5f},  // and backwards
        {-150.0f, 2.0f, 0.0f},  // the other way: through a stop first
        {150.0f, -1.0f, 0.0f},
        {900.0f, 4.0f, 5.0f},   // clamped to 5
        {-900.0f, -4.0f, -5.0f},
        {100.0f, 1.0f, 1.5f},   // at most half again
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(KXPlayHeadOverlay::determineNewSpeed(c.pixels, c.old, 2.0f, 30.0f), c.expected)
            << c.pixels << " from " << c.old;
}

class PlayHeadOverlayTest : public TimelineView {
protected:
    // The base fixture goes first because the container used below comes from it. The frame and
    // the coordinate space are both 300 wide, so x in points equals the frame number in these
    // tests.
    void SetUp() override
    {
        TimelineView::SetUp();
        KXInstallMainWindowServices(&mainWindow);
        // Three clips of 100 frames; the overlay over 300 frames at one
        // point a frame, 100 points high.
        for (int i = 0; i < 3; ++i)
            clips[i] = appendClip(&RKGetProject()->timelineClips, 0, 100);
        overlay = KXPlayHeadOverlay::playHeadOverlay();
        overlay->setOwnerView(container.get());
        overlay->setFrame(LMMakeRect(0, 0, 300, 100));
        overlay->setCoordinateSpace(LMMakeRect(0, 0, 300, 1));
        overlay->setTrackingEvents(&events);
    }
    // Undoes SetUp in reverse. The installed services point at a member of this fixture, so they
    // must be taken out before it is destroyed.
    void TearDown() override
    {
        overlay = nullptr;
        KXInstallMainWindowServices(nullptr);
        TimelineView::TearDown();
    }
    static LMRef<LMEvent> mouse(LMEventType type, float x, float y)
    {
        return LMEvent::mouseEventWithType(type, LMMakePoint(x, y), 0, 0, nullptr, 1);
    }
    // A press on the handle row at x, dragged to to, released there.
    bool drag(float x, float to)
    {
        const float row = overlay->imageRectForLocation(0).origin.y + 1.0f;
        // The drag and the release are queued before the press, because mouseDown follows the
        // mouse itself and returns only when the drag is over. Without a queued release it would
        // have nothing to end on.
        events.post(mouse(LMLeftMouseDragged, to, row));
        events.post(mouse(LMLeftMouseUp, to, row));
        return overlay->mouseDown(mouse(LMLeftMouseDown, x, row).get());
    }

    _RKClip* clips[3] = {};
    LMRef<KXPlayHeadOverlay> overlay;
    LMQueuedTrackingEvents events;
    timelinetest::IdleMainWindow mainWindow;
};

TEST_F(PlayHeadOverlayTest, ADragKeepsThePlayHeadInsideTheMovie)
{
    struct Case {
        float to;
        int32_t frame;
    };
    // 120.4 falls in frame 120. The movie has 300 frames, so 300 and anything beyond stop at 299,
    // the last frame, and a position left of the start gives 0.
    for (Case c : {Case{120.4f, 120}, Case{400.0f, 299}, Case{300.0f, 299}, Case{-50.0f, 0}}) {
        ASSERT_TRUE(drag(10, c.to));
        EXPECT_EQ(KXPlayHeadMgr::playHead(), c.frame) << c.to;
        // The pressed state must be cleared once mouseDown returns, or the overlay would still
        // count as being dragged.
        EXPECT_FALSE(overlay->isMouseDown());
    }
    // An empty movie maps every position to frame 0.
    overlay->setCoordinateSpace(LMMakeRect(0, 0, 0, 1));
    EXPECT_EQ(overlay->dragFrameForLocalX(0.0f), 0);
}

TEST_F(PlayHeadOverlayTest, AClickBelowTheHandleRowIsNotTaken)
{
    // One point under the lower edge of the handle image. The press is refused at once, so no drag
    // or release has to be queued.
    const float below = overlay->imageRectForLocation(0).origin.y - 1.0f;
    EXPECT_FALSE(overlay->mouseDown(mouse(LMLeftMouseDown, 50, below).get()));
}

TEST_F(PlayHeadOverlayTest, EndingTheDragBackOnASelectedClipSelectsTheClipsAgain)
{
    clips[0]->selected = 1;
    clips[1]->selected = 1;
    KXPlayHeadMgr::setPlayHead(50, nullptr);
    // Onto the unselected third clip and back onto the first.
    const float row = overlay->imageRectForLocation(0).origin.y + 1.0f;
    // At 250 the play head is over the third clip, which is not selected; at 60 it is back in the
    // first, which covers 0 to 99. The second clip must be selected again too, though the drag did
    // not end on it.
    events.post(mouse(LMLeftMouseDragged, 250, row));
    events.post(mouse(LMLeftMouseDragged, 60, row));
    events.post(mouse(LMLeftMouseUp, 60, row));
    ASSERT_TRUE(overlay->mouseDown(mouse(LMLeftMouseDown, 50, row).get()));
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 60);
    EXPECT_TRUE(clips[0]->selected && clips[1]->selected);
    EXPECT_FALSE(clips[2]->selected);
}

TEST_F(PlayHeadOverlayTest, TheGhost)
{
    EXPECT_FALSE(overlay->isGhostPlayHeadOn());
    // Turning off a ghost that was never on is allowed and leaves the frame at kNoGhost.
    overlay->turnOffGhostPlayHead();
    EXPECT_EQ(overlay->ghostPlayHeadFrame(), KXPlayHeadOverlay::kNoGhost);
    overlay->turnOnGhostPlayHeadAtFrame(40);
    EXPECT_TRUE(overlay->isGhostPlayHeadOn());
    EXPECT_EQ(overlay->ghostPlayHeadFrame(), 40);
    overlay->turnOffGhostPlayHead();
    EXPECT_FALSE(overlay->isGhostPlayHeadOn());
}

TEST_F(PlayHeadOverlayTest, TheHandleIsHitWhereItIsDrawn)
{
    // The hit test takes no frame number and uses the current play head, so that has to stand
    // where the handle rectangle is computed.
    KXPlayHeadMgr::setPlayHead(100, nullptr);
    const LMRect handle = overlay->imageRectForLocation(100);
    ASSERT_GT(handle.size.width, 0.0f);
    // The play head is drawn through the middle of its frame: 100 + 0.5 at one point a frame. The
    // handle starts 10 points to the left of that, at 90.5.
    EXPECT_FLOAT_EQ(overlay->frameXCoordinate(100), 100.5f);
    EXPECT_FLOAT_EQ(handle.origin.x, 90.5f);
    EXPECT_TRUE(overlay->didMouseEventHitPlayHead(mouse(LMLeftMouseDown, 100, LMMidY(handle)).get()));
    EXPECT_FALSE(overlay->didMouseEventHitPlayHead(mouse(LMLeftMouseDown, 130, LMMidY(handle)).get()));
    // The same press that hit before now misses, because an overlay without an area has no handle
    // to hit.
    overlay->setFrame(LMZeroRect);
    EXPECT_FALSE(overlay->didMouseEventHitPlayHead(mouse(LMLeftMouseDown, 100, LMMidY(handle)).get()));
}

} // namespace

namespace {

TEST_F(PlayHeadOverlayTest, TheGhostIsASnapLocationWhileItIsOn)
{
    // Collects, searches and disposes in one go, so the second call starts from a fresh list and
    // cannot find the ghost left over from the first.
    auto hasFrame = [this](int32_t frame) {
        view->collectSnapLocations(false, false, false, false, true, nullptr);
        bool found = false;
        for (const KXSnapLocation& location : view->snapLocations())
            found = found || location.frame == frame;
        view->disposeSnapLocations();
        return found;
    };
    // Uses the view's own overlay and not the fixture's, since the view does the collecting. The
    // clips meet at multiples of 100, so frame 77 cannot come from a clip edge.
    view->playHeadOverlay()->turnOnGhostPlayHeadAtFrame(77);
    EXPECT_TRUE(hasFrame(77));
    view->playHeadOverlay()->turnOffGhostPlayHead();
    EXPECT_FALSE(hasFrame(77));
}

} // namespace
