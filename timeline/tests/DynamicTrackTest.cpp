// The animated track without a window: a clock the test moves, a host that
// notes what it is asked to redraw, and queued mouse events.
#include "CoreFixture.h"
#include "ManualTrackClock.h"

#include "timeline/BlockList.h"
#include "timeline/DynamicTrack.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKShellServices.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using ManualClock = timelinetest::ManualTrackClock;

// Stands in for the view that owns a track. It counts whole redraws, keeps the rectangles of
// partial ones in call order, and hands out whatever mouse position the test stored. A drag runs
// to its end inside dragImage, so one call to mouseDownOnCell covers the whole gesture and the
// test can check the result right after it.
class TrackHost : public DynamicTrackHost {
public:
    int fullRedraws = 0;
    std::vector<LMRect> redrawn;
    bool flipped = false;
    LMPoint mouse;
    std::function<void(DynamicTrack*)> duringDrag;
    int drags = 0;

    // Reaches well past the 10000-point row that the drag image test lays out.
    LMRect visibleRect() const override { return LMMakeRect(0, 0, 100000, 1000); }
    bool isFlipped() const override { return flipped; }
    void setNeedsDisplay() override { ++fullRedraws; }
    void setNeedsDisplayInRect(LMRect rect) override { redrawn.push_back(rect); }
    LMPoint convertEventLocation(const LMEvent* event) const override { return event->locationInWindow(); }
    LMPoint currentMouseLocation() const override { return mouse; }
    void dragImage(const LMImage*, LMPoint, const LMEvent*, LMPasteboard*, DynamicTrack* source) override
    {
        // Counted before the callback runs, so a test can tell a drag that started from one that
        // was refused.
        ++drags;
        if (duringDrag)
            duringDrag(source);
        // The end must be reported before returning: the tests expect the track to have dropped
        // its dragged cells and put its layout back once mouseDownOnCell is done.
        source->draggedImageEnded(0);
    }
};

class TrackCell : public DynamicTrackCell {
public:
    LMRect drawnAt = LMZeroRect;
    void drawWithFrame(LMRect frame, DynamicTrackHost*) override { drawnAt = frame; }
};

class TrackNeighbours : public KXTimelineNeighbours {
public:
    int clipInfos = 0;
    int projectInfos = 0;
    // Every hold value in call order. Each gesture should add true and later false, so an even
    // count ending in false means that rendering was released again.
    std::vector<bool> holds;
    void showClipInfo(LMObject*) override { ++clipInfos; }
    void updateProjectInfo() override { ++projectInfos; }
    void setRenderingHold(bool hold) override { holds.push_back(hold); }
};

// A track whose selection the test sets and whose drops accept one type.
class Track : public DynamicTrack {
public:
    using DynamicTrack::DynamicTrack;
    // Answered by reference, so a test can replace the array between gestures and the next one
    // sees the new selection.
    LMRef<LMArray> selection = LMArray::array();
    std::vector<std::string> types{DynamicTrackCellPboardType};
    LMRef<LMArray> selectedCells() override { return selection; }
    std::vector<std::string> draggableTypesOfCell(DynamicTrackCell*) override { return types; }
};

// The neighbours are reached through one installed pointer, so the fixture installs its own member
// before each test and clears the pointer in TearDown, before that member is destroyed. Tracks are
// locals of the test bodies and are gone by then.
class timelineDynamicTrack : public ::testing::Test {
protected:
    void SetUp() override { KXInstallTimelineNeighbours(&neighbours); }
    void TearDown() override { KXInstallTimelineNeighbours(nullptr); }

    // Returns its own references in track order, so a test can still ask about a cell after the
    // track has removed it.
    std::vector<LMRef<TrackCell>> addCells(Track& track, int count)
    {
        std::vector<LMRef<TrackCell>> cells;
        for (int i = 0; i < count; ++i) {
            cells.push_back(LMMake<TrackCell>());
            track.addCell(cells.back().get());
        }
        return cells;
    }

    ManualClock clock;
    TrackHost host;
    TrackNeighbours neighbours;
};

// Distances of 90 to 150 points map onto 0.2 to 0.4 seconds. 50 lies below the range and takes
// 0.2, 200 lies above it and takes 0.4, and 120 is the middle and takes 0.3.
TEST_F(timelineDynamicTrack, DurationsGrowWithTheDistanceAndTheEaseIsSymmetric)
{
    Track track(clock);
    auto cell = LMMake<TrackCell>();
    track.addCell(cell.get());
    struct Case {
        float distance;
        double duration;
    };
    for (Case c : {Case{50, 0.2}, Case{200, 0.4}, Case{120, 0.3}}) {
        SCOPED_TRACE(c.distance);
        track.setRectOfCell(cell.get(), LMMakeRect(0, 0, 40, 40), false);
        // Read anew in each round, because the clock keeps the time at which the previous case
        // left it.
        const double start = clock.time;
        track.setRectOfCell(cell.get(), LMMakeRect(c.distance, 0, 40, 40), true);
        clock.time = start + c.duration * 0.999;
        // At 99.9% of the duration the cell still counts as animating, although 93.7% is enough
        // further down. The difference is cellPresentRect: asking for the present rectangle is
        // what settles a cell early, and nobody has asked yet. Keep these two checks ahead of the
        // first such call.
        EXPECT_TRUE(track.cellAnimating(cell.get()));
        clock.time = start + c.duration * 1.001;
        EXPECT_FALSE(track.cellAnimating(cell.get()));
        // The clock may step back here because asking cellAnimating past the end did not finish
        // the movement. Halfway in time is halfway in distance, for example 25 of 50 points.
        clock.time = start + c.duration * 0.5;
        EXPECT_NEAR(track.cellPresentRect(cell.get()).origin.x, c.distance * 0.5, 1e-3 * c.distance);
        // Progress reaches 0.99 at t = 0.936: the cell comes to rest there.
        clock.time = start + c.duration * 0.935;
        EXPECT_LT(track.cellPresentRect(cell.get()).origin.x, c.distance * 0.99f);
        EXPECT_TRUE(track.cellAnimating(cell.get()));
        clock.time = start + c.duration * 0.937;
        EXPECT_GE(track.cellPresentRect(cell.get()).origin.x, c.distance * 0.99f);
        EXPECT_FALSE(track.cellAnimating(cell.get()));
        // The cell rests on the exact target, not at 99% of the way.
        EXPECT_EQ(track.cellPresentRect(cell.get()), LMMakeRect(c.distance, 0, 40, 40));
    }
}

TEST_F(timelineDynamicTrack, RetargetingStartsFromWhereTheCellIsNow)
{
    Track track(clock);
    auto cell = LMMake<TrackCell>();
    track.addCell(cell.get());
    track.setRectOfCell(cell.get(), LMMakeRect(0, 0, 40, 40), false);
    const double start = clock.time;
    track.setRectOfCell(cell.get(), LMMakeRect(200, 0, 40, 40), true);
    clock.time = start + 0.2; // halfway through 0.4 s
    // Kept as the place from which the next movement must start; a restart from either end would
    // show as a jump to 0 or 200.
    const LMRect halfway = track.cellPresentRect(cell.get());
    EXPECT_NEAR(halfway.origin.x, 100, 1e-3);
    // The same target again changes nothing.
    track.setRectOfCell(cell.get(), LMMakeRect(200, 0, 40, 40), true);
    EXPECT_NEAR(track.cellPresentRect(cell.get()).origin.x, 100, 1e-3);
    track.setRectOfCell(cell.get(), LMMakeRect(0, 0, 40, 40), true); // 100 points back: 0.2 + a little
    // No time has passed since the new target was set, so the cell must still be at 100.
    EXPECT_NEAR(track.cellPresentRect(cell.get()).origin.x, 100, 1e-3);
    // A quarter of the roughly 0.2 second trip: the cell has left 100 but has not yet reached the
    // midpoint at 50.
    clock.time += 0.05;
    EXPECT_LT(track.cellPresentRect(cell.get()).origin.x, 100);
    EXPECT_GT(track.cellPresentRect(cell.get()).origin.x, 50);
    // A cell the track never laid out has no rectangle.
    TrackCell stranger;
    EXPECT_EQ(track.cellPresentRect(&stranger), LMZeroRect);
    EXPECT_FALSE(track.cellAnimating(&stranger));
}

TEST_F(timelineDynamicTrack, BaseLayoutAndTheTimer)
{
    Track track(clock);
    // The row starts at the origin of the bounds, so with cells 40 wide the left edges fall at 10,
    // 50 and 90.
    track.setBounds(LMMakeRect(10, 20, 1000, 100));
    auto cells = addCells(track, 3); // no host yet: not laid out
    EXPECT_EQ(track.cellTargetRect(cells[0].get()), LMZeroRect);
    track.setView(&host); // laid out in place, without animation
    EXPECT_EQ(track.cellPresentRect(cells[0].get()), LMMakeRect(10, 20, 40, 40));
    EXPECT_EQ(track.cellPresentRect(cells[1].get()), LMMakeRect(50, 20, 40, 40));
    EXPECT_EQ(track.cellPresentRect(cells[2].get()), LMMakeRect(90, 20, 40, 40));
    EXPECT_FALSE(track.isAnimating());

    // All at rest and given their own targets: no timer, one full redraw.
    host.fullRedraws = 0;
    track.reflowWithAnimation(true);
    EXPECT_FALSE(track.isAnimating());
    EXPECT_EQ(clock.timersStarted, 0);
    EXPECT_EQ(host.fullRedraws, 1);

    // A removal reflows with animation; ticks redraw old and new places only.
    track.removeCell(cells[0].get());
    // The two remaining cells each have 40 points to go, from 50 to 10 and from 90 to 50, which
    // takes the shortest duration of 0.2 seconds.
    EXPECT_TRUE(track.isAnimating());
    EXPECT_TRUE(clock.running);
    host.fullRedraws = 0;
    track.animate(); // the first tick does not know what is on screen
    EXPECT_EQ(host.fullRedraws, 2);
    host.fullRedraws = 0;
    // Half of the 0.2 seconds, so both cells are in motion at this tick.
    clock.time += 0.1;
    host.redrawn.clear();
    track.animate();
    // Two moving cells with two rectangles each, the place left and the place taken.
    EXPECT_EQ(host.redrawn.size(), 4u);
    EXPECT_EQ(host.fullRedraws, 0);
    clock.time += 1.0;
    // The clock is far past the end, but this tick still has the final step to draw. The timer
    // stops on the following tick, which finds nothing moving, so stopping takes one tick more
    // than the movement.
    track.animate(); // the last movement
    EXPECT_TRUE(track.isAnimating());
    host.fullRedraws = 0;
    track.animate(); // idle: the timer stops and the host is redrawn whole
    EXPECT_FALSE(track.isAnimating());
    EXPECT_FALSE(clock.running);
    EXPECT_EQ(host.fullRedraws, 1);
    EXPECT_EQ(track.cellPresentRect(cells[1].get()), LMMakeRect(10, 20, 40, 40));
    // Two cells of 40 side by side, from x 10 to 90.
    EXPECT_EQ(track.cellUnionRect(), LMMakeRect(10, 20, 80, 40));

    // Removing everything neither reflows nor redraws.
    host.fullRedraws = 0;
    host.redrawn.clear();
    track.removeAllCells();
    EXPECT_EQ(track.numberOfCells(), 0u);
    EXPECT_EQ(host.fullRedraws, 0);
    EXPECT_TRUE(host.redrawn.empty());
    EXPECT_FALSE(track.isAnimating());
    // Removal also drops the stored rectangle, so a removed cell answers like one that was never
    // laid out.
    EXPECT_EQ(track.cellTargetRect(cells[1].get()), LMZeroRect);
}

TEST_F(timelineDynamicTrack, BoundariesAnchorsAndNearestCells)
{
    Track track(clock);
    auto cells = addCells(track, 3);
    track.setView(&host); // (0,0) (40,0) (80,0), 40 x 40
    // Every boundary in a row is the vertical line through the centre.
    EXPECT_FLOAT_EQ(track.medianBoundaryForCell(cells[1].get()).angle, 1.5707963705062866f);
    // The middle cell covers x 40 to 80, which puts its centre at (60, 20).
    EXPECT_EQ(track.medianBoundaryForCell(cells[1].get()).point, LMMakePoint(60, 20));

    // An empty drag: no types, no operations, location zero. The anchor calls below get their
    // point as an argument, so the answers have to come from that point and the mode.
    struct DragInfo : DynamicTrackDragInfo {
        std::vector<std::string> pasteboardTypes() const override { return {}; }
        uint32_t sourceOperationMask() const override { return 0; }
        LMPoint locationInView() const override { return {}; }
    } info;
    // The mode goes in as a request and comes out as the result, so it is set again before each
    // call. A miss in onto mode, for instance, leaves it at kInsertModeNone.
    uint32_t mode = kInsertModeBefore;
    // The centres are at 20, 60 and 100. Both 75 and 45 are nearest to 60; being right of that
    // centre means inserting before the following cell, being left of it means before the cell
    // itself.
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(75, 25), &mode, info), cells[2].get()); // 15 right
    mode = kInsertModeBefore;
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(45, 25), &mode, info), cells[1].get()); // 15 left
    mode = kInsertModeBefore;
    // Nothing follows the last cell, so a null anchor with the mode still at kInsertModeBefore
    // stands for the end of the row. Callers have to read anchor and mode together.
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(115, 20), &mode, info), nullptr); // after the last
    EXPECT_EQ(mode, kInsertModeBefore);
    // 1.7 x 40 = 68 from the nearest centre (biased): no anchor, still mode 2.
    mode = kInsertModeBefore;
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(100 + 68, 20), &mode, info), nullptr);
    EXPECT_EQ(mode, kInsertModeBefore);
    mode = kInsertModeBefore;
    // Distance across the row counts six times: 11.3 x 6 = 67.8 is within the limit of 68, while
    // 11.4 x 6 = 68.4 is beyond it. The one point along the row hardly changes either sum.
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(59, 20 + 11.3f), &mode, info), cells[1].get()); // 67.8 biased
    mode = kInsertModeBefore;
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(59, 20 + 11.4f), &mode, info), nullptr); // 68.4
    mode = kInsertModeOnto;
    // x = 40 is the edge shared by the first two cells. A left edge belongs to its cell and a
    // right edge does not, so the second cell is hit.
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(40, 0), &mode, info), cells[1].get());
    mode = kInsertModeOnto;
    EXPECT_EQ(track.insertAnchorAtPoint(LMMakePoint(120, 0), &mode, info), nullptr); // right edge is outside
    EXPECT_EQ(mode, kInsertModeNone);

    // 10 points along the row beats 3 points across it (biased 18).
    Track sparse(clock);
    auto two = addCells(sparse, 2);
    sparse.setView(&host);
    sparse.setRectOfCell(two[0].get(), LMMakeRect(-20, 3 - 20, 40, 40), false); // centre (0, 3)
    sparse.setRectOfCell(two[1].get(), LMMakeRect(10 - 20, -20, 40, 40), false); // centre (10, 0)
    float distance = 0;
    EXPECT_EQ(sparse.nearestCellToPoint(LMZeroPoint, true, &distance), two[1].get());
    EXPECT_FLOAT_EQ(distance, 10);
    // Without the bias the plain distances 3 and 10 are compared, and the other cell wins.
    EXPECT_EQ(sparse.nearestCellToPoint(LMZeroPoint, false, &distance), two[0].get());
    EXPECT_FLOAT_EQ(distance, 3);

    // Centres decide, not edges. 55 is inside the second cell but short of its centre at 60, so
    // that cell is still to the right; 61 has passed it and finds the next one.
    EXPECT_EQ(track.cellToRightOfPoint(LMMakePoint(55, 0)), cells[1].get());
    EXPECT_EQ(track.cellToRightOfPoint(LMMakePoint(61, 0)), cells[2].get());
    EXPECT_EQ(track.cellToLeftOfPoint(LMMakePoint(85, 0)), cells[1].get());
    // No centre lies left of 5, and the answer falls back to the first cell instead of null.
    EXPECT_EQ(track.cellToLeftOfPoint(LMMakePoint(5, 0)), cells[0].get());
    // A point that hits nothing gives null, not an empty array, so callers must check before
    // counting.
    EXPECT_EQ(track.allCellsBeneathPoint(LMMakePoint(500, 0)), nullptr);
    BlockList spots(sizeof(HotSpot));
    track.appendHotSpotsToBlockList(spots);
    ASSERT_EQ(spots.count(), 3u);
    // The list hands out untyped pointers to its blocks. The cast holds because the list was
    // created with the size of a HotSpot, and the blocks follow the order of the cells.
    EXPECT_EQ(static_cast<HotSpot*>(spots.blockRefAtIndex(2))->cell, cells[2].get());
    EXPECT_EQ(static_cast<HotSpot*>(spots.blockRefAtIndex(2))->rect, LMMakeRect(80, 0, 40, 40));
}

// A list starts with room for 5 blocks and adds half its capacity, rounded down, when full: 5 + 2
// = 7, 7 + 3 = 10, 10 + 5 = 15, and so on to 49, which holds the 40 values.
TEST(timelineBlockList, GrowsByHalfAndStoresOnlyUpToTheCount)
{
    BlockList list(sizeof(int64_t));
    std::vector<uint32_t> capacities{list.capacity()};
    for (int64_t i = 0; i < 40; ++i) {
        list.appendBlockByRef(&i);
        if (list.capacity() != capacities.back())
            capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{5, 7, 10, 15, 22, 33, 49}));
    EXPECT_EQ(*static_cast<int64_t*>(list.blockRefAtIndex(39)), 39);
    // Index 40 is within the capacity of 49 but not below the count, and the count is the limit.
    EXPECT_EQ(list.blockRefAtIndex(40), nullptr);
    list.clearList();
    // Clearing resets the count and keeps the storage for reuse.
    EXPECT_EQ(list.capacity(), 49u);
    EXPECT_EQ(list.blockRefAtIndex(0), nullptr);

    BlockList empty(8);
    const int64_t value = 7;
    // Writing at index 7 makes room for exactly 8 blocks, since growing 5 by half would give 7 and
    // fall one short. The count stays 0: only appending is seen to raise it here.
    empty.writeBlockByRef(&value, 7);
    EXPECT_EQ(empty.capacity(), 8u);
    EXPECT_EQ(empty.count(), 0u);
}

TEST_F(timelineDynamicTrack, MouseLoopClicksDragsAndTheDragImage)
{
    LMQueuedTrackingEvents events;
    Track track(clock);
    track.setTrackingEvents(&events);
    auto cells = addCells(track, 3);
    track.setView(&host);
    auto mouse = [](LMEventType type, float x, int clicks) {
        return LMEvent::mouseEventWithType(type, LMMakePoint(x, 10), 0, 0, nullptr, clicks);
    };

    // Moves shorter than 2.3 points stay a click; only a double click asks for information.
    for (int clicks : {1, 2, 3}) {
        SCOPED_TRACE(clicks);
        auto down = mouse(LMLeftMouseDown, 0, clicks);
        host.mouse = LMMakePoint(2.2f, 10);
        events.post(mouse(LMLeftMouseDragged, 2.2f, clicks));
        events.post(mouse(LMLeftMouseUp, 2.2f, clicks));
        // The call runs its own event loop until the gesture ends, so the whole gesture has to be
        // queued beforehand.
        track.mouseDownOnCell(down.get(), cells[1].get());
        EXPECT_EQ(host.drags, 0);
    }
    EXPECT_EQ(neighbours.clipInfos, 0); // a drag event came: no click at all
    // This time the mouse goes up with no drag event in between, which makes it a real click.
    auto down = mouse(LMLeftMouseDown, 50, 2);
    events.post(mouse(LMLeftMouseUp, 50, 2));
    track.mouseDownOnCell(down.get(), cells[1].get());
    EXPECT_EQ(neighbours.clipInfos, 1);
    down = mouse(LMLeftMouseDown, 50, 3);
    events.post(mouse(LMLeftMouseUp, 50, 3));
    track.mouseDownOnCell(down.get(), cells[1].get());
    EXPECT_EQ(neighbours.clipInfos, 1);
    // Clicks must release the rendering hold as well, whether or not they did anything.
    EXPECT_EQ(neighbours.holds.size() % 2, 0u);
    EXPECT_EQ(neighbours.holds.back(), false);

    // 2.3 points starts the drag of the cell alone (it is not among the
    // selected ones); the cells after it close the gap while it is out.
    track.selection = LMArray::arrayWithObjects({cells[0]});
    LMRect duringDrag = LMZeroRect;
    // Runs while the drag is under way, the one moment when the dragged cells and the closed gap
    // can be seen. With no anchor set, the third cell moves from 80 to 40.
    host.duringDrag = [&](DynamicTrack* source) {
        EXPECT_EQ(source->draggedCells()->count(), 1u);
        EXPECT_EQ(source->draggedCells()->objectAtIndex(0), cells[1].get());
        source->setInsertAnchor(nullptr, kInsertModeNone);
        duringDrag = source->cellTargetRect(cells[2].get());
    };
    // The tracked position moves together with the queued event, so both tell of the same 2.3
    // points.
    host.mouse = LMMakePoint(2.3f, 10);
    events.post(mouse(LMLeftMouseDragged, 2.3f, 1));
    events.post(mouse(LMLeftMouseUp, 2.3f, 1)); // left for the next gesture
    track.mouseDownOnCell(mouse(LMLeftMouseDown, 0, 1).get(), cells[1].get());
    EXPECT_EQ(host.drags, 1);
    EXPECT_EQ(duringDrag, LMMakeRect(40, 0, 40, 40));
    // Ending the drag clears the dragged cells and returns the third cell to 80, as nothing was
    // dropped elsewhere.
    EXPECT_EQ(track.draggedCells(), nullptr);
    EXPECT_EQ(track.cellTargetRect(cells[2].get()), LMMakeRect(80, 0, 40, 40));
    // The loop returns as soon as the drag is over and leaves the mouse-up in the queue.
    EXPECT_EQ(events.pending(), 1u);

    // No draggable type: no drag, and the gesture goes on.
    track.types.clear();
    // Takes out that left-over mouse-up, which would otherwise end the next gesture at once.
    events.nextEventMatchingMask(LMAnyEventMask, 0);
    host.mouse = LMMakePoint(80, 10);
    events.post(mouse(LMLeftMouseDragged, 80, 1));
    events.post(mouse(LMLeftMouseDragged, 90, 1));
    events.post(mouse(LMLeftMouseUp, 90, 1));
    track.mouseDownOnCell(mouse(LMLeftMouseDown, 50, 1).get(), cells[1].get());
    EXPECT_EQ(host.drags, 1);
    // All three events were consumed: a refused drag does not leave the loop, which goes on to the
    // mouse-up.
    EXPECT_EQ(events.pending(), 0u);
}

// The drag pasteboard does not retain its owner: a track that goes after
// its drag leaves the pasteboard empty and ownerless, and the next drag's
// declaration calls nothing of it.
TEST_F(timelineDynamicTrack, ATrackGoneAfterItsDragLeavesTheDragPasteboard)
{
    LMQueuedTrackingEvents events;
    // Made on the heap so that the test can let go of it while the pasteboard lives on.
    auto track = LMMake<Track>(clock);
    track->setTrackingEvents(&events);
    auto cells = addCells(*track, 2);
    track->setView(&host);
    host.mouse = LMMakePoint(20, 10);
    events.post(LMEvent::mouseEventWithType(LMLeftMouseDragged, LMMakePoint(20, 10), 0, 0, nullptr, 1));
    events.post(LMEvent::mouseEventWithType(LMLeftMouseUp, LMMakePoint(20, 10), 0, 0, nullptr, 1));
    track->mouseDownOnCell(LMEvent::mouseEventWithType(LMLeftMouseDown, LMMakePoint(0, 10), 0, 0, nullptr, 1).get(),
                           cells[0].get());
    ASSERT_EQ(host.drags, 1);
    LMPasteboard* board = LMPasteboard::pasteboardWithName(LMDragPboard);
    // Shows that the drag did declare its types, without which the empty board further down would
    // prove nothing.
    EXPECT_FALSE(board->types().empty());
    track->setView(nullptr);
    track = nullptr;
    EXPECT_TRUE(board->types().empty());
    // Declaring new types is the point at which a pasteboard may turn to its previous owner, here
    // a track that no longer exists.
    board->declareTypes({std::string(DynamicTrackCellPboardType)}, nullptr);
}

TEST_F(timelineDynamicTrack, ACellRemovedDuringItsMouseLoopLivesToTheLoopsEnd)
{
    // The host hands the loop a cell it does not retain; a list change
    // during the loop can take the track's reference away.
    struct RemovingEvents : LMTrackingEventSource {
        std::function<void()> before;
        LMQueuedTrackingEvents queued;
        LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, double timeout) override
        {
            // The action is cleared before it runs, so it happens once, on the first event the
            // loop asks for.
            if (auto action = std::exchange(before, nullptr))
                action();
            return queued.nextEventMatchingMask(mask, timeout);
        }
        void startPeriodicEvents(double, double) override {}
        void stopPeriodicEvents() override {}
    } events;
    Track track(clock);
    track.setTrackingEvents(&events);
    track.setView(&host);
    DynamicTrackCell* cell = nullptr;
    {
        // This reference ends with the block, leaving the track as the sole holder of the cell.
        auto made = LMMake<TrackCell>();
        cell = made.get();
        track.addCell(cell);
    }
    // Drops the track's reference in the middle of the loop; from then on the cell lives only if
    // the loop holds it. The raw pointer must not be used once mouseDownOnCell has returned.
    events.before = [&] { track.removeCell(cell); };
    host.mouse = LMMakePoint(1, 10);
    events.queued.post(LMEvent::mouseEventWithType(LMLeftMouseDragged, LMMakePoint(1, 10), 0, 0, nullptr, 1));
    events.queued.post(LMEvent::mouseEventWithType(LMLeftMouseUp, LMMakePoint(1, 10), 0, 0, nullptr, 1));
    track.mouseDownOnCell(LMEvent::mouseEventWithType(LMLeftMouseDown, LMMakePoint(0, 10), 0, 0, nullptr, 1).get(), cell);
    EXPECT_EQ(track.numberOfCells(), 0u);
    // One hold and one release, in that order, even though the cell left the track in between.
    EXPECT_EQ(neighbours.holds, (std::vector<bool>{true, false}));
}

TEST_F(timelineDynamicTrack, DragImagesAreAtMost4096Wide)
{
    Track track(clock);
    auto cells = addCells(track, 2);
    track.setView(&host);
    track.setRectOfCell(cells[0].get(), LMMakeRect(0, 0, 5000, 40), false);
    track.setRectOfCell(cells[1].get(), LMMakeRect(5000, 0, 5000, 40), false);
    auto both = track.cells();
    struct Case {
        float mouseX;
        float left;
    };
    // The 4096-wide window is centred on the mouse and kept inside the 10000-point row: 5000 -
    // 2048 = 2952; 1000 - 2048 is negative and becomes 0; 9500 - 2048 = 7452 would run past the
    // end and becomes 5904.
    for (Case c : {Case{5000, 2952}, Case{1000, 0}, Case{9500, 10000 - 4096}}) {
        SCOPED_TRACE(c.mouseX);
        LMPoint origin;
        const LMRect u = track.dragImageRect(both.get(), LMMakePoint(c.mouseX, 10), &origin);
        EXPECT_EQ(u, LMMakeRect(c.left, 0, 4096, 40));
        EXPECT_EQ(origin, LMMakePoint(c.left, -40)); // y-up view: the origin is lowered
    }
    host.flipped = true;
    LMPoint origin;
    // One cell of 5000 points is cut as well. In a flipped view the origin is the rectangle's own
    // corner, with no lowering by its height.
    const LMRect small = track.dragImageRect(LMArray::arrayWithObjects({cells[0]}).get(), LMZeroPoint, &origin);
    EXPECT_EQ(small.size.width, 4096);
    EXPECT_EQ(origin, LMMakePoint(0, 0));
}

} // namespace

namespace {

// Ties a cell to a clip record without owning it; the record stays in the project's list, which
// the fixture frees in TearDown. A null tip gives a cell without a tool tip.
class ClipCell : public TrackCell {
public:
    explicit ClipCell(_RKClip* clip, const char* tip = nullptr) : clip(clip), tip(tip) {}
    _RKClip* clip;
    const char* tip;
    _RKClip* rkClip() const override { return clip; }
    LMRef<LMString> toolTipString() const override { return tip ? LMString::string(tip) : nullptr; }
};

class TipHost : public TrackHost {
public:
    std::vector<LMRect> tips;
    void addToolTipRect(LMRect rect, DynamicTrack*) override { tips.push_back(rect); }
};

class ScrubberShell : public RKShellServices {
public:
    int resets = 0;
    void resetScrubberSelection() override { ++resets; }
};

class EverythingNeighbours : public TrackNeighbours {
public:
    int deselections = 0;
    bool isLaunching() override { return false; }
    // Really clears the selection of the timeline clips, so the test can see the first clip lose
    // its mark and not just count the call.
    void deselectEverything() override
    {
        ++deselections;
        RKDeselectAllListItems(RKGetProject()->timelineClips);
    }
};

class timelineTrackSelection : public timelinetest::CoreFixture {};

TEST_F(timelineTrackSelection, ExclusiveSelectionMovesThePlayHeadAndToolTipsFollowTheCells)
{
    ScrubberShell shell;
    EverythingNeighbours neighbours;
    RKInstallShellServices(&shell);
    KXInstallTimelineNeighbours(&neighbours);
    _RKClip** list = &RKGetProject()->timelineClips;
    appendClip(list, 0, 30)->selected = 1;
    _RKClip* second = appendClip(list, 0, 50);
    timelinetest::ManualTrackClock clock;
    TipHost host;
    auto owned = LMMake<Track>(clock); // posted as a notification's object
    Track& track = *owned;
    auto first = LMMake<ClipCell>(*list, "First");
    auto other = LMMake<ClipCell>(second);
    track.addCell(first.get());
    track.addCell(other.get());
    track.setView(&host);
    track.selection = LMArray::arrayWithObjects({other});

    // Selecting resets the scrubber, deselects the rest, marks this clip and moves the play head
    // to its start. The first clip spans 0 to 30, so the second starts at 30.
    track.exclusivelySelectVideoCell(other.get());
    EXPECT_EQ(shell.resets, 1);
    EXPECT_EQ(neighbours.deselections, 1);
    EXPECT_FALSE((*list)->selected);
    EXPECT_TRUE(second->selected);
    EXPECT_EQ(RKGetProject()->playHead, 30);
    EXPECT_EQ(media().mainMovieUpdates, 1);
    track.exclusivelySelectVideoCell(LMMake<TrackCell>().get()); // no record: nothing
    EXPECT_EQ(shell.resets, 1);

    track.createToolTips();
    // One rectangle for two cells, because the second has no tip. It is the cell's own rectangle
    // drawn in by one point on the left and right: x 1, width 38.
    EXPECT_EQ(host.tips, (std::vector<LMRect>{LMMakeRect(1, 0, 38, 40)}));
    EXPECT_EQ(track.stringForToolTipAtPoint(LMMakePoint(10, 10))->utf8(), "First");
    EXPECT_EQ(track.stringForToolTipAtPoint(LMMakePoint(50, 10)), nullptr);
    // Both installed objects are locals of this test, so the global pointers must be cleared
    // before they go out of scope.
    KXInstallTimelineNeighbours(nullptr);
    RKInstallShellServices(nullptr);
}

} // namespace
