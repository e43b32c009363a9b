// The clip shelf without a window: the matrix view's hit testing, drag
// routing, tool-tip debounce and paste; the shelf grid (stored positions,
// placing, columns, the spare row, a shelf narrower than a cell); clicks and
// rename; drops of clips, files, web addresses and file specifications,
// with forged pointer data refused; and the rubber band's selection and its
// batched notice.
#include "timeline/DMClipShelf.h"
#include "platform/loom/views/LMScrollView.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"
#include "timeline/tests/CoreFixture.h"
#include "timeline/tests/ShellNeighboursDouble.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioServices.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXNeighbourServices.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXNotifications.h"
#include "shell/KXShellServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <map>
#include <string>
#include <vector>

namespace {

using timelinetest::CoreFixture;

// A clock the test moves; its timers fire when the test says.
class ShelfStepClock : public DynamicTrackClock {
public:
    // Any starting value would do: timers are set relative to it and the test moves it only
    // through advance().
    double time = 100.0;
    double now() override { return time; }
    // The caller owns the returned timer, and destroying it is the way to stop it. The handle puts
    // itself on the clock's list in its constructor, so nothing has to be registered here. The
    // clock has to outlive its timers, because each one refers back to it.
    std::unique_ptr<Timer> startRepeatingTimer(double interval, std::function<void()> action) override
    {
        auto handle = std::make_unique<Handle>(*this, interval, std::move(action));
        return handle;
    }
    // Fires every timer whose time has come, once.
    void advance(double seconds)
    {
        time += seconds;
        // The due timers are gathered before the first action runs, because an action may start or
        // destroy timers and so change the list being walked.
        std::vector<Handle*> due;
        for (Handle* h : handles)
            if (h->next <= time)
                due.push_back(h);
        // An earlier action in the same pass may have destroyed a later timer. The pointer is
        // therefore looked up in the live list before it is used.
        for (Handle* h : due)
            if (std::find(handles.begin(), handles.end(), h) != handles.end()) {
                // The next time counts from the present and not from the missed one, so a long
                // step fires a timer once: with an interval of 0.3, advance(1.0) gives one call
                // and the next is due 0.3 later.
                h->next = time + h->interval;
                // The action is copied out because it may destroy its own timer, and with it the
                // function object that would still be running.
                std::function<void()> action = h->action;
                action();
            }
    }
    // Counts the timers that are alive, fired or not, so zero means every owner has let go of its
    // timer.
    size_t running() const { return handles.size(); }

private:
    // A timer that keeps its own place in the clock's list: the constructor adds it and the
    // destructor takes it out. The list therefore holds live timers only, which is what advance()
    // relies on when it looks a pointer up again.
    class Handle : public Timer {
    public:
        Handle(ShelfStepClock& clock, double interval, std::function<void()> action)
            : clock(clock), interval(interval), next(clock.time + interval), action(std::move(action))
        {
            clock.handles.push_back(this);
        }
        // The search always succeeds, since the constructor put this pointer in and nothing else
        // removes it.
        ~Handle() override { clock.handles.erase(std::find(clock.handles.begin(), clock.handles.end(), this)); }
        ShelfStepClock& clock;
        double interval;
        double next;
        std::function<void()> action;
    };
    std::vector<Handle*> handles;
};

// Stands in for the media layer. The shelf's column count follows the display aspect ratio, so a
// test sets `aspect` and then calls updateContents() to get another grid: three columns at 4:3,
// two at 16:9.
class ShelfAspectMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 25.0; }
    double getDisplayAspectRatio() override { return aspect; }
    void updateMainMovie() override { ++updates; }
    double aspect = 4.0 / 3.0;
    int updates = 0;
};

// Answers for the rest of the timeline with nothing to do: not launching, no application object,
// and every request ignored.
class ShelfTimelineNeighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    void deselectEverything() override {}
    void showClipInfo(LMObject*) override {}
    void setRenderingHold(bool) override {}
    void updateProjectInfo() override {}
    LMObject* applicationObject() override { return nullptr; }
};

// Plays the import and pasteboard side of the matrix. Tests put a clip list in, let the shelf
// paste or take a drop, and then read back which names, slot and delay the shelf asked for.
class ShelfMatrixNeighbours : public DynamicMatrixNeighbours {
public:
    bool monitorIsPlaying() override { return false; }
    void stopMonitor(LMObject*) override {}
    bool isInCameraMode() override { return false; }
    void setCameraMode(bool) override {}
    // Hands the prepared list over once and forgets it, so the same clips can't be given to two
    // pastes. A later paste finds no clips and goes on to the file names.
    _RKClip* videoListFromPasteboard(LMPasteboard*) override { return std::exchange(pasteVideo, nullptr); }
    _RKAudioClip* audioListFromPasteboard(LMPasteboard*) override { return nullptr; }
    bool didPasteboardComeFromCurrentProject(LMPasteboard*) override { return false; }
    bool audioFilesOnPasteboard(LMPasteboard*) override { return false; }
    std::vector<std::string> filesUsedByClips(const std::vector<_RKClip*>&) override { return {}; }
    // Records the request and, for an immediate import, adds one new clip per name to the caller's
    // list. With a delay the list is left alone, because the caller's list need not exist any more
    // when a late import runs.
    void importFiles(const std::vector<std::string>& names, _RKClip** video, _RKAudioClip**, LMPoint at,
                     bool afterDelay) override
    {
        // Names add up over several imports, so a test that checks a second drop clears the list
        // first.
        imported.insert(imported.end(), names.begin(), names.end());
        importedAt = at;
        delayed = afterDelay;
        // The import writes into the list it is given before it returns.
        if (!afterDelay && video)
            for (size_t i = 0; i < names.size(); ++i)
                RKAppendClip(video, RKCreateClip(1, true));
    }
    // Keeps only the length of each block that gets this far; refused blocks leave no entry.
    void importFileSpecification(const LMData* data, _RKClip**, LMPoint) override { specs.push_back(data->length()); }
    bool openPasteProgress() override { ++progressOpened; return true; }
    void closePasteProgress() override { ++progressClosed; }
    void updateEverything() override {}
    // Of the update requests this is the one with an effect: it clears the selection of the
    // shelf's clips. The others are ignored.
    void deselectAndUpdateEverything() override { RKDeselectAllListItems(RKGetProject()->shelfClips); }
    void disableUpdateButtons() override {}
    LMMenu* shelfClipMenu() override { return nullptr; }

    _RKClip* pasteVideo = nullptr;
    std::vector<std::string> imported;
    std::vector<size_t> specs;
    // Neither a slot nor the (-1, -1) that a paste passes, so a test can tell an import that never
    // happened from one without a slot.
    LMPoint importedAt = LMMakePoint(-9, -9);
    bool delayed = false;
    int progressOpened = 0;
    int progressClosed = 0;
};

class ShelfAudio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

// A program without a monitor, scrubber bar or microphone.
using ShelfMainWindow = timelinetest::IdleMainWindow;

// The shelf with the pointer where the test puts it, and a window system
// drag replaced by the test's own drop.
class TestShelf : public DMClipShelf {
public:
    using DMClipShelf::DMClipShelf;
    LMPoint currentMouseLocation() const override { return mouse; }
    // Runs the whole drag before returning: the test's callback makes its drops, and the operation
    // it reports goes back to the source track as the end of the drag. Without a callback the drag
    // ends as refused.
    void dragImage(const LMImage*, LMPoint, const LMEvent*, LMPasteboard* pasteboard, DynamicTrack* source) override
    {
        uint32_t operation = LMDragOperationNone;
        if (duringDrag)
            operation = duringDrag(pasteboard, source);
        source->draggedImageEnded(operation);
    }
    LMPoint mouse = LMZeroPoint;
    std::function<uint32_t(LMPasteboard*, DynamicTrack*)> duringDrag;
};

// A track whose cells' rectangles the test gives, cropped where it says.
class ShelfPlainTrack : public DynamicTrack {
public:
    using DynamicTrack::DynamicTrack;
    // True means the point can be hit. With the default limit that holds for the whole track; with
    // a limit of 80 a point at x = 75 is outside and the hit test has to look further down.
    bool pointInCroppedArea(LMPoint point, const DynamicTrackCell*) override { return point.x >= croppedBelowX; }
    uint32_t draggingEntered(const DynamicTrackDragInfo&) override { log->push_back(name + " entered"); return 1; }
    uint32_t draggingUpdated(const DynamicTrackDragInfo&) override { log->push_back(name + " updated"); return 1; }
    void draggingExited(const DynamicTrackDragInfo&) override { log->push_back(name + " exited"); }
    void mouseDownOnCell(const LMEvent*, DynamicTrackCell* cell) override { log->push_back(name + " down"); }
    void reflowWithAnimation(bool) override {}
    float croppedBelowX = -1e9f;
    std::string name;
    // Has to be set before the first drag or click, as the methods above write through it
    // unchecked. Two tracks share one log so that the order of calls between them can be checked.
    std::vector<std::string>* log = nullptr;
};

// Builds a 300 by 400 shelf inside a plain container, with every service it asks for replaced by a
// member of this fixture. Time comes from `clock`, mouse tracking from `events`, and the pointer
// from the shelf's own `mouse`, so a test controls all three.
class Shelf : public CoreFixture {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }

    void SetUp() override
    {
        CoreFixture::SetUp();
        // The services are installed before the shelf is built, so that creating the view and its
        // track already meets the test's doubles.
        RKInstallMediaLayerServices(&media);
        KXInstallTimelineNeighbours(&neighbours);
        KXInstallNeighbourServices(&shellNeighbours);
        RKInstallTimelineServices(&coreServices);
        RKInstallShellServices(&shellServices);
        DynamicMatrixInstallNeighbours(&matrix);
        KXInstallMainWindowServices(&mainWindow);
        RKInstallAudioServices(&audio);
        container = LMMake<LMView>(LMMakeRect(0, 0, 300, 400));
        shelf = LMMake<TestShelf>(LMMakeRect(0, 0, 300, 400), clock);
        container->addSubview(shelf.get());
        // The next lines need the track, so it is added here at once.
        shelf->addTrackNow();
        // Tracking loops take their mouse events from this queue. A test posts the drag and
        // release events first and then sends the mouse-down, which uses them up before it
        // returns.
        track()->setTrackingEvents(&events);
        shelf->marqueeOverlay()->setTrackingEvents(&events);
    }

    // The order matters: the views go first, while their services are still installed, then the
    // undo stack and the cells that belong to clips, and only then the services. The core and
    // shell services stay until the base fixture has finished its own teardown.
    void TearDown() override
    {
        shelf = nullptr;
        container = nullptr;
        RKClearUndoStack();
        KXCellRepository::freeCellsAndResetRepository();
        DynamicMatrixInstallNeighbours(nullptr);
        KXInstallMainWindowServices(nullptr);
        RKInstallAudioServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
        KXInstallNeighbourServices(nullptr);
        CoreFixture::TearDown();
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
    }

    KXClipShelfTrack* track() { return shelf->clipTrack(); }
    // One drawing pass of the whole shelf into an image.
    void drawOnce()
    {
        // The image gives the drawing somewhere to go without a window. Tests draw first when they
        // read what a pass leaves behind, such as a name label's rectangle or the last highlighted
        // slot.
        LMRef<LMImage> image = LMImage::imageWithSize(shelf->bounds().size);
        image->lockFocus();
        shelf->drawRect(shelf->bounds());
        image->unlockFocus();
    }
    // Appends a clip with the given stored position; (-1, -1) leaves the placing to the shelf. The
    // default list is looked up at each call. No cell is made here, so tests call updateContents()
    // after adding.
    _RKClip* add(int16_t x, int16_t y, _RKClip** list = &RKGetProject()->shelfClips)
    {
        _RKClip* clip = appendClip(list, 0, 50);
        clip->shelfX = x;
        clip->shelfY = y;
        return clip;
    }
    DynamicTrackCell* cellOf(_RKClip* clip) { return KXTimelineVideoTrack::cellForRKClip(clip); }
    // A point 40 in from the slot's origin on both axes, in shelf coordinates. It is a fixed
    // offset and doesn't follow the cell size.
    LMPoint slotCentre(int c, int r)
    {
        const LMPoint o = track()->cellPositionForGridLoc(LMMakePoint(c, r));
        return LMMakePoint(o.x + 40, o.y + 40);
    }
    // Lists the stored positions in list order, not grid order, so a clip keeps its place in the
    // string wherever it is put.
    std::string positions()
    {
        std::string s;
        for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
            s += "(" + std::to_string(c->shelfX) + "," + std::to_string(c->shelfY) + ")";
        return s;
    }
    // The location is stored in window coordinates, as a real drag would give it. A null source
    // stands for a drag from outside the shelf, and then no source view is given either. Calls
    // with the same sequence number belong to one drag.
    LMRef<LMDraggingInfo> dragInfo(LMPasteboard* board, LMPoint inView, uint32_t mask, DynamicTrackDragSource* source,
                                   int32_t sequence = 1)
    {
        return LMMake<LMDraggingInfo>(LMRef<LMPasteboard>(board), shelf->convertPointToView(inView, nullptr), mask,
                                      source, source ? shelf.get() : nullptr, nullptr, sequence);
    }
    // Enters, moves to the point and drops; the drop's answer.
    bool drop(LMPasteboard* board, LMPoint inView, uint32_t mask, DynamicTrackDragSource* source = nullptr)
    {
        // One info object serves all the steps, so they count as the same drag. A refusal on
        // entering ends the drop at once, and a refusal in the preparation keeps the drop itself
        // from being performed.
        LMRef<LMDraggingInfo> info = dragInfo(board, inView, mask, source);
        if (shelf->draggingEntered(info.get()) == LMDragOperationNone)
            return false;
        shelf->draggingUpdated(info.get());
        return shelf->prepareForDragOperation(info.get()) && shelf->performDragOperation(info.get());
    }

    ShelfAspectMedia media;
    ShelfTimelineNeighbours neighbours;
    ShelfMatrixNeighbours matrix;
    ShelfMainWindow mainWindow;
    ShelfAudio audio;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    KXTimelineCoreServices coreServices;
    KXShellServices shellServices;
    // Members are destroyed in reverse order, so the views declared below go before the clock and
    // the event queue they use.
    ShelfStepClock clock;
    LMQueuedTrackingEvents events;
    LMRef<LMView> container;
    LMRef<TestShelf> shelf;
};

TEST_F(Shelf, StoredPositionsGapsUnplacedRecordsAndColumns)
{
    add(2, 1);
    add(-1, -1);
    add(0, 3);
    add(-1, -1);
    add(2, 0);
    add(-1, 4); // only (-1, -1) counts as unplaced: no grid position
    track()->updateContents();
    // Stored positions stay as they are and the two unplaced clips take the first free slots, row
    // by row: the second clip gets (0,0) and the fourth (1,0). The last keeps (-1,4), as only the
    // pair (-1,-1) asks for a place.
    EXPECT_EQ(positions(), "(2,1)(0,0)(0,3)(1,0)(2,0)(-1,4)");
    // The clip at (-1, 4) still has a cell in the track; it is only missing from the grid.
    EXPECT_EQ(track()->numberOfCells(), 6u);
    EXPECT_EQ(track()->cellMatrix().size(), LMMakeSize(3, KXClipShelfTrack::kRows));
    // Reflow: x = 1 + s + c (cw + s), y = s + r (ch + s).
    const float s = track()->intercellSpacing();
    const LMSize cell = KXClipShelfTrack::cellSize();
    EXPECT_EQ(s, 10.0f);
    // The first clip is at column 2, row 1. With s = 10 its x is 1 + 10 + 2 (w + 10) = 31 + 2w and
    // its y is 10 + (h + 10) = 20 + h.
    EXPECT_EQ(track()->cellTargetRect(cellOf(RKGetProject()->shelfClips)),
              LMMakeRect(1 + s + 2 * (cell.width + s), s + 1 * (cell.height + s), cell.width, cell.height));
    // A row beyond the grid grows it; a 16:9 project has two columns and
    // a clip in the third stays out of the grid.
    _RKClip* far = add(1, 25);
    media.aspect = 16.0 / 9.0;
    track()->updateContents();
    EXPECT_EQ(track()->cellMatrix().size().width, 2.0f);
    // Rows count from 0, so a clip in row 25 needs at least 26 of them.
    EXPECT_GE(track()->cellMatrix().size().height, 26.0f);
    EXPECT_EQ(track()->cellMatrix().valueAtPoint(LMMakePoint(1, 25)), cellOf(far));
    // With two columns, 0 and 1 are the valid ones. The clip keeps its stored column 2 and its
    // cell stays in the track, but no slot of the grid may point to it.
    DynamicTrackCell* third = cellOf(RKGetProject()->shelfClips); // at (2, 1)
    EXPECT_NE(track()->indexOfCell(third), LMNotFound);
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 2; ++c)
            EXPECT_NE(track()->cellMatrix().valueAtPoint(LMMakePoint(c, r)), third);
}

TEST_F(Shelf, FullGridGrowsAndSpareRowAndNarrowShelf)
{
    // Three columns times kRows fill the grid exactly; the one clip more forces a new row.
    for (int i = 0; i < 3 * KXClipShelfTrack::kRows + 1; ++i)
        add(-1, -1);
    track()->updateContents();
    _RKClip* last = RKGetProject()->shelfClips;
    while (last->next)
        last = static_cast<_RKClip*>(last->next);
    // The extra clip starts row kRows, the first one below the original grid, whose rows run from
    // 0 to kRows - 1.
    EXPECT_EQ(last->shelfX, 0);
    EXPECT_EQ(last->shelfY, KXClipShelfTrack::kRows);
    // The used rows exceed the visible ones: one spare row below them.
    const int rowHeight = static_cast<int>(KXClipShelfTrack::cellSize().height + track()->intercellSpacing());
    // Rows 0 to kRows are in use, which makes kRows + 1, and the spare one brings the height to
    // kRows + 2 rows. The width is that of the shelf.
    EXPECT_EQ(track()->occupiedRect(), LMMakeRect(0, 0, 300, static_cast<float>((KXClipShelfTrack::kRows + 2) * rowHeight)));

    // A shelf narrower than one cell: one column, finite holes, and every
    // point maps to a grid position.
    container->setFrameSize(LMMakeSize(20, 400));
    shelf->setFrameSize(LMMakeSize(20, 400));
    // The metrics are worked out again by hand after each change of size, so the checks don't
    // depend on a layout pass.
    track()->recalculateMetrics();
    EXPECT_EQ(track()->columnsThatFit(), 1);
    // A hole is the unit that points are divided into, so it must not shrink to zero: a division
    // by it would give infinity or not-a-number in place of a grid position.
    EXPECT_GE(track()->cellHoleSize().width, 1.0f);
    EXPECT_GE(track()->cellHoleSize().height, 1.0f);
    const LMPoint g = track()->gridPointFromViewPoint(LMMakePoint(15, 300));
    EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
    // The extreme case, a view with no area, has to keep the same lower limit.
    container->setFrameSize(LMMakeSize(0, 0));
    shelf->setFrameSize(LMMakeSize(0, 0));
    track()->recalculateMetrics();
    EXPECT_GE(track()->cellHoleSize().width, 1.0f);
}

TEST_F(Shelf, EmptyGridAtZeroHeightHasOneSpareRow)
{
    container->setFrameSize(LMMakeSize(0, 0));
    shelf->setFrameSize(LMMakeSize(0, 0));
    track()->updateContents();
    const int rowHeight = static_cast<int>(KXClipShelfTrack::cellSize().height + track()->intercellSpacing());
    // Without clips no row is in use, and the spare row alone gives the height. The width stays at
    // 329 and doesn't follow the frame down to zero.
    EXPECT_EQ(track()->occupiedRect(), LMMakeRect(0, 0, 329, static_cast<float>(rowHeight)));
}

TEST_F(Shelf, HitTestsOverlapCroppedFallThroughAndDragRouting)
{
    std::vector<std::string> log;
    auto lower = LMMake<ShelfPlainTrack>(clock);
    auto upper = LMMake<ShelfPlainTrack>(clock);
    lower->name = "lower";
    upper->name = "upper";
    // Both tracks write to one list, which shows the exit from one before the entry into the
    // other.
    lower->log = upper->log = &log;
    lower->setBounds(LMMakeRect(0, 0, 300, 100));
    upper->setBounds(LMMakeRect(0, 100, 300, 100));
    auto a = LMMake<DynamicTrackCell>();
    auto b = LMMake<DynamicTrackCell>();
    lower->addCell(a.get());
    upper->addCell(b.get());
    auto matrix = LMMake<DynamicMatrix>(LMMakeRect(0, 0, 300, 200), clock);
    matrix->addTrack(lower.get());
    matrix->addTrack(upper.get());
    lower->setRectOfCell(a.get(), LMMakeRect(0, 0, 100, 100), false);
    // This cell reaches up into the lower track's area: both cells cover 50 to 100 on each axis.
    // The point (75, 75) lies in both cells although it is outside the upper track's own bounds.
    upper->setRectOfCell(b.get(), LMMakeRect(50, 50, 100, 100), false);
    // The rectangles were set after the tracks joined the matrix, so the hit areas are brought up
    // to date before the first test.
    matrix->updateHitDetectionInAllTracks();
    ASSERT_NE(matrix->cellHitTest(LMMakePoint(75, 75)), nullptr);
    EXPECT_EQ(matrix->cellHitTest(LMMakePoint(75, 75))->cell, b.get()); // the later track wins
    upper->croppedBelowX = 80;
    EXPECT_EQ(matrix->cellHitTest(LMMakePoint(75, 75))->cell, a.get()); // cropped: falls through
    // Inside the lower track's bounds but on no cell, so there is no hit.
    EXPECT_EQ(matrix->cellHitTest(LMMakePoint(250, 20)), nullptr);
    // A track moved to another matrix leaves the first.
    auto other = LMMake<DynamicMatrix>(LMMakeRect(0, 0, 10, 10), clock);
    other->addTrack(upper.get());
    EXPECT_FALSE(matrix->containsTrack(upper.get()));
    EXPECT_EQ(upper->view(), other.get());
    // Back into the first matrix, because the drags below need both tracks there.
    matrix->addTrack(upper.get());

    // One drag over both tracks, then out of the view, then a new drag.
    auto board = LMPasteboard::pasteboardWithUniqueName();
    auto at = [&](float x, float y, int32_t sequence) {
        return LMMake<LMDraggingInfo>(board, matrix->convertPointToView(LMMakePoint(x, y), nullptr), 1u, nullptr,
                                      nullptr, nullptr, sequence);
    };
    // Entering gives the track an enter and an update at once, so with the next call the log has
    // two lower updates. Moving to y = 150 adds the lower exit, then the upper enter and update.
    // At y = 500 the point is below the 200 high view, so the upper track is left and nothing is
    // accepted.
    matrix->draggingEntered(at(10, 10, 7).get());
    matrix->draggingUpdated(at(12, 10, 7).get());
    matrix->draggingUpdated(at(12, 150, 7).get());
    EXPECT_EQ(matrix->draggingUpdated(at(12, 500, 7).get()), LMDragOperationNone);
    // A new sequence number without a draggingEntered call: the matrix has to take it as a fresh
    // drag and enter the track itself.
    matrix->draggingUpdated(at(12, 150, 8).get());
    EXPECT_EQ(log, (std::vector<std::string>{"lower entered", "lower updated", "lower updated", "lower exited",
                                             "upper entered", "upper updated", "upper exited", "upper entered",
                                             "upper updated"}));

    // The matrix keeps the drag it is in alive, and lets go of it once the
    // drag has left, was refused or was concluded.
    matrix->draggingUpdated(at(12, 150, 9).get());
    // Drag 8 was never ended, yet the update with number 9 replaces it as the drag being held.
    ASSERT_NE(matrix->draggingInfo(), nullptr);
    EXPECT_EQ(matrix->draggingInfo()->draggingSequenceNumber(), 9);
    matrix->draggingExited(at(12, 500, 9).get());
    EXPECT_EQ(matrix->draggingInfo(), nullptr);
    matrix->draggingEntered(at(12, 150, 10).get());
    // The plain track doesn't override the drop, so the drop is refused, and the refusal alone
    // must release the drag.
    EXPECT_FALSE(matrix->performDragOperation(at(12, 150, 10).get()));
    EXPECT_EQ(matrix->draggingInfo(), nullptr);
    matrix->draggingEntered(at(12, 150, 11).get());
    matrix->concludeDragOperation(at(12, 150, 11).get());
    EXPECT_EQ(matrix->draggingInfo(), nullptr);
}

TEST_F(Shelf, ToolTipsWaitUntilCellsStopMoving)
{
    auto matrix = LMMake<DynamicMatrix>(LMMakeRect(0, 0, 300, 200), clock);
    // Twenty changes 0.1 s apart add up to 2 s, far more than the waiting time, yet the rebuild
    // stays pending because each change puts it off again.
    for (int i = 0; i < 20; ++i) {
        matrix->invalidateMouseRects();
        clock.advance(0.1);
        EXPECT_TRUE(matrix->toolTipRebuildPending());
    }
    // The two steps can't be joined into one: the clock fires a timer at most once per advance(),
    // however long the step is.
    clock.advance(0.25);
    EXPECT_TRUE(matrix->toolTipRebuildPending()); // 0.35 s after the last change, not yet 0.3 after a tick
    clock.advance(0.3);
    EXPECT_FALSE(matrix->toolTipRebuildPending());
    // The clock is shared with the fixture's shelf, so this also shows that the shelf itself keeps
    // no timer going while idle.
    EXPECT_EQ(clock.running(), 0u);
}

TEST_F(Shelf, PasteShowsProgressOnlyForMoreThanFiveClipsAndImportsFilesOnce)
{
    // Five is the largest count without a progress window and six the smallest with one.
    for (int count : {5, 6}) {
        _RKClip* list = nullptr;
        for (int i = 0; i < count; ++i)
            RKAppendClip(&list, RKCreateClip(1, true));
        matrix.pasteVideo = list;
        matrix.progressOpened = 0;
        shelf->paste(nullptr);
        EXPECT_EQ(matrix.progressOpened, count > 5 ? 1 : 0) << count;
        // Each opened window is closed again by the time the paste returns. The closed count runs
        // on from zero, and only the last count in the loop opens a window, so the two agree at
        // both steps.
        EXPECT_EQ(matrix.progressClosed, matrix.progressOpened);
    }
    // File names only: imported at once (into lists that live until the
    // paste is done), then the pasteboard is emptied.
    LMPasteboard* general = LMPasteboard::generalPasteboard();
    // Both clip lists have been taken by now, so the paste finds no clips and turns to the file
    // names.
    general->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
    LMRef<LMMutableArray> names = LMMutableArray::array();
    names->addObject(LMString::string("/tmp/a.dv").get());
    general->setPropertyList(names.get(), LMFilenamesPboardType);
    shelf->paste(nullptr);
    EXPECT_EQ(matrix.imported, std::vector<std::string>{"/tmp/a.dv"});
    EXPECT_FALSE(matrix.delayed);
    // A paste has no slot to aim at, so it passes the pair that also marks a clip as unplaced.
    EXPECT_EQ(matrix.importedAt, LMMakePoint(-1, -1));
    // The first paste emptied the pasteboard, so a second one must not import the file again.
    shelf->paste(nullptr);
    EXPECT_EQ(matrix.imported.size(), 1u);
}

TEST_F(Shelf, ClickRulesAndRenameOnASecondSingleClick)
{
    for (int i = 0; i < 4; ++i)
        add(-1, -1);
    track()->updateContents();
    // Sends the press and the release straight to the track, past hit testing. The default point
    // at the window's origin is for clicks where only the modifiers matter.
    auto click = [&](int index, uint32_t modifiers, LMPoint at = LMZeroPoint, int count = 1) {
        auto down = LMEvent::mouseEventWithType(LMLeftMouseDown, at, modifiers, 0, nullptr, count);
        auto up = LMEvent::mouseEventWithType(LMLeftMouseUp, at, modifiers, 0, nullptr, count);
        track()->clickCell(track()->cellAtIndex(static_cast<size_t>(index)), down.get(), up.get());
    };
    // One digit per cell in track order, so "0101" means that the second and fourth clips are
    // selected.
    auto selected = [&] {
        std::string s;
        for (size_t i = 0; i < track()->numberOfCells(); ++i)
            s += track()->cellAtIndex(i)->rkClip()->selected ? '1' : '0';
        return s;
    };
    struct Step {
        int index;
        uint32_t modifiers;
        const char* after;
    };
    // Each step starts from the result of the one before. A plain click selects one clip alone.
    // Shift and Command both switch the clicked clip: Shift on clip 3 gives "0101", without clip 2
    // in between, and a second Shift click on it turns "1101" into "1100".
    for (const Step& s : {Step{1, 0, "0100"}, Step{3, LMShiftKeyMask, "0101"}, Step{0, LMCommandKeyMask, "1101"},
                          Step{3, LMShiftKeyMask, "1100"}, Step{0, 0, "1000"}, Step{0, LMCommandKeyMask, "0000"}}) {
        SCOPED_TRACE(s.after);
        click(s.index, s.modifiers);
        EXPECT_EQ(selected(), s.after);
    }
    EXPECT_FALSE(RKIsAnythingSelected()); // nothing selected: the project's selection cleared
    // Leaves clip 2 as the only one selected, which both the notice check and the rename below
    // start from.
    click(2, 0);
    EXPECT_EQ(RKGetProject()->selection.selType, kRKShelfSelection);
    // Selecting what is already selected posts nothing.
    int notices = 0;
    LMNotificationCenter::defaultCenter().addObserver(
        this, [&](LMNotification*) { ++notices; }, KXVideoClipCellSelectionStateDidChangeNotification, nullptr);
    track()->setSelectedOfCells(true, 2, 2, true);
    EXPECT_EQ(notices, 0);
    // The observer refers to the local counter, so it has to go before the test returns.
    LMNotificationCenter::defaultCenter().removeObserver(this);

    // The name label of the clip that was already the only selected one.
    drawOnce();
    auto* cell = static_cast<KXVideoClipTrackCell*>(track()->cellAtIndex(2));
    const LMRect label = cell->labelRect();
    ASSERT_FALSE(LMIsEmptyRect(label));
    const LMPoint inLabel = shelf->convertPointToView(LMMakePoint(LMMidX(label), LMMidY(label)), nullptr);
    click(2, 0, inLabel, 2);
    EXPECT_FALSE(cell->isInEditMode()); // a double click
    // Renaming takes three things together: a single click, inside the label, on a clip that was
    // already the only one selected.
    click(2, 0, inLabel);
    EXPECT_TRUE(cell->isInEditMode());
    cell->endEditMode();
    click(1, 0, inLabel);
    EXPECT_FALSE(static_cast<KXVideoClipTrackCell*>(track()->cellAtIndex(1))->isInEditMode()); // was not selected
}

TEST_F(Shelf, DropOfClipsMovesCopiesPushesAndRefusesOwnSlot)
{
    _RKClip* a = add(0, 0);
    _RKClip* b = add(1, 0);
    _RKClip* c = add(2, 0);
    _RKClip* timelineClip = add(-1, -1, &RKGetProject()->timelineClips);
    _RKClip* transition = add(-1, -1, &RKGetProject()->timelineClips);
    // The kind is set before the first update, so the track never sees this record as an ordinary
    // clip.
    transition->kind = kRKTransitionClip;
    track()->updateContents();
    shelf->display();

    // Drag clip a out of its slot: its own slot refuses it; the slot of c
    // takes it and c is pushed on.
    DynamicTrackDragSource source(track());
    bool ownSlot = true, moved = false;
    // Both drops happen within one drag. The first must be refused without spoiling the second,
    // and the result of the second is reported as the outcome of the drag.
    shelf->duringDrag = [&](LMPasteboard* board, DynamicTrack*) -> uint32_t {
        ownSlot = drop(board, slotCentre(0, 0), LMDragOperationCopy | LMDragOperationMove, &source);
        moved = drop(board, slotCentre(2, 0), LMDragOperationCopy | LMDragOperationMove, &source);
        return moved ? LMDragOperationMove : LMDragOperationNone;
    };
    // The pointer is given in shelf coordinates, while the mouse events need window coordinates.
    // It starts 10 to the right of the press.
    shelf->mouse = LMMakePoint(slotCentre(0, 0).x + 10, slotCentre(0, 0).y);
    const LMPoint down = shelf->convertPointToView(slotCentre(0, 0), nullptr);
    events.post(LMEvent::mouseEventWithType(LMLeftMouseDragged, down, 0, 0, nullptr, 1));
    // The queued drag event must be there before this call, since the call tracks the mouse, runs
    // the drag and takes the drop before it returns. The checks can therefore follow directly.
    track()->mouseDownOnCell(LMEvent::mouseEventWithType(LMLeftMouseDown, down, 0, 0, nullptr, 1).get(), cellOf(a));
    EXPECT_FALSE(ownSlot);
    EXPECT_TRUE(moved);
    EXPECT_EQ(RKGetUndoStepKind(), KXClipShelfTrack::kMoveClipsUndoKind);
    // Still three: a move within the shelf places the same record anew and makes no copy.
    EXPECT_EQ(RKCountListItems(RKGetProject()->shelfClips), 3u);
    EXPECT_EQ(a->shelfX, 2);
    // Column 2 is the last one, so the slot after (2,0) is (0,1). The slot that the dragged clip
    // left at (0,0) isn't used for it, and b at (1,0) doesn't move.
    EXPECT_EQ(c->shelfX, 0); // pushed on into the next row
    EXPECT_EQ(c->shelfY, 1);
    EXPECT_EQ(b->shelfX, 1);
    EXPECT_EQ(track()->draggedCells(), nullptr);

    // The shelf writes clip pointers in the one checked format every
    // other track reads.
    auto written = LMPasteboard::pasteboardWithUniqueName();
    written->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
    auto cells = LMMutableArray::array();
    cells->addObject(cellOf(b));
    track()->putCellsOntoPasteboardAsType(cells.get(), written.get(), std::string(KXVideoClipPointerPboardType));
    LMRef<LMArray> pointers;
    std::vector<_RKClip*> named;
    // Reading back takes two steps: the raw pointers come off the pasteboard first and are then
    // matched to clips. The result must be the very same record, not a copy.
    ASSERT_TRUE(KXPasteboardUtil::getClipArray(&pointers, nullptr, written.get(), KXVideoClipPointerPboardType));
    ASSERT_TRUE(KXPasteboardUtil::videoClipsForPointers(pointers.get(), &named));
    EXPECT_EQ(named, std::vector<_RKClip*>{b});

    // A copy from elsewhere (no source track) duplicates; a drag from the
    // timeline, written by the pasteboard's own writer, that moves a clip
    // still in the timeline unlinks it there first; the transition is left
    // out.
    auto board = LMPasteboard::pasteboardWithUniqueName();
    board->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
    ASSERT_TRUE(board->setData(KXPasteboardUtil::dataForVideoClips({b}).get(), KXVideoClipPointerPboardType));
    // The mask allows only a copy, so the shelf gains a fourth clip and the original b stays in
    // the list.
    EXPECT_TRUE(drop(board.get(), slotCentre(1, 2), LMDragOperationCopy));
    EXPECT_EQ(RKCountListItems(RKGetProject()->shelfClips), 4u);
    EXPECT_TRUE(RKListContainsItem(RKGetProject()->shelfClips, b));
    board->setData(KXPasteboardUtil::dataForVideoClips({timelineClip, transition}).get(), KXVideoClipPointerPboardType);
    // The mask allows only a move and there is no source track, so the shelf has to find out for
    // itself that the clip is in the timeline's list. Without the unlinking one record would be in
    // two lists, which share its one `next` pointer.
    EXPECT_TRUE(drop(board.get(), slotCentre(2, 2), LMDragOperationMove));
    EXPECT_FALSE(RKListContainsItem(RKGetProject()->timelineClips, timelineClip));
    EXPECT_TRUE(RKListContainsItem(RKGetProject()->timelineClips, transition));
    EXPECT_TRUE(RKListContainsItem(RKGetProject()->shelfClips, timelineClip));
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 1u);
    EXPECT_EQ(timelineClip->shelfX, 2);
    EXPECT_EQ(timelineClip->shelfY, 2);
}

TEST_F(Shelf, ForgedPointersAndShortFileSpecificationsAreRefused)
{
    _RKClip* a = add(0, 0);
    track()->updateContents();
    // Compared after each refusal: a refused drop must not leave an undo step behind.
    const int16_t undoLevel = RKGetUndoLevel();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // One entry is sixteen bytes here: eight for the token of the writing process, then eight for
    // the record. This one fails on the token.
    std::vector<uint8_t> foreignToken(16, 0x5A);
    std::vector<uint8_t> ourTokenUnknownRecord(16, 0);
    const uint64_t token = LMPasteboard::processToken(), unknown = 0x1234567890ull;
    // The token is right and the record is not, so the refusal has to come from looking the record
    // up and not from the token check. The value must never be followed as a pointer.
    std::memcpy(ourTokenUnknownRecord.data(), &token, 8);
    std::memcpy(ourTokenUnknownRecord.data() + 8, &unknown, 8);
    for (const Case& c : {Case{"another process's token", foreignToken}, Case{"no live record", ourTokenUnknownRecord},
                          Case{"a torn block", std::vector<uint8_t>(11, 1)}}) {
        SCOPED_TRACE(c.name);
        auto board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
        // The bytes are copied because the cases in a braced list are constant and can't be moved
        // from.
        board->setData(LMMake<LMData>(std::vector<uint8_t>(c.bytes)).get(), std::string(KXVideoClipPointerPboardType));
        EXPECT_FALSE(drop(board.get(), slotCentre(1, 1), LMDragOperationMove | LMDragOperationCopy));
        EXPECT_EQ(RKGetUndoLevel(), undoLevel);
        // The refused drag must not leave an insert mark on the shelf either.
        EXPECT_EQ(track()->insertMode(), kInsertModeNone);
    }
    EXPECT_EQ(RKCountListItems(RKGetProject()->shelfClips), 1u);
    EXPECT_EQ(a->shelfX, 0);

    // File specifications: short blocks and names longer than 63 bytes are
    // refused; a whole one goes to the importer at the slot.
    for (auto [length, nameLength, accepted] :
         {std::tuple{69u, 5, false}, std::tuple{70u, 64, false}, std::tuple{70u, 63, true}}) {
        auto board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(LMURLPboardType), KXFileSpecificationFlavorType}, nullptr);
        std::vector<uint8_t> block(length, 'a');
        block[6] = static_cast<uint8_t>(nameLength);
        board->setData(LMMake<LMData>(std::move(block)).get(), KXFileSpecificationFlavorType);
        // Without a URL list the drop is read from the file-specification block.
        auto info = dragInfo(board.get(), slotCentre(1, 1), LMDragOperationCopy, nullptr);
        shelf->draggingEntered(info.get());
        auto* shelfTrack = track();
        // The method is called directly, between an enter that sets the slot and an exit that
        // clears the drag, so that only the check of the block decides the result.
        EXPECT_EQ(shelfTrack->performHPFLDragOperation(DynamicMatrixDragInfo(shelf.get(), info.get())), accepted)
            << length << " " << nameLength;
        shelf->draggingExited(info.get());
    }
    // Only the third block reached the importer; the two refused ones left no trace.
    EXPECT_EQ(matrix.specs, std::vector<size_t>{70u});
}

TEST_F(Shelf, DropOfFilesAndWebAddressesImportsAtTheSlot)
{
    add(0, 0);
    track()->updateContents();
    auto files = LMPasteboard::pasteboardWithUniqueName();
    files->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
    LMRef<LMMutableArray> names = LMMutableArray::array();
    names->addObject(LMString::string("/media/b.mov").get());
    files->setPropertyList(names.get(), LMFilenamesPboardType);
    EXPECT_TRUE(drop(files.get(), slotCentre(1, 1), LMDragOperationCopy));
    EXPECT_EQ(matrix.imported, std::vector<std::string>{"/media/b.mov"});
    // The importer is given the slot in grid coordinates, not the point of the drop.
    EXPECT_EQ(matrix.importedAt, LMMakePoint(1, 1));
    EXPECT_TRUE(matrix.delayed); // from another program: 0.1 s later

    matrix.imported.clear();
    auto urls = LMPasteboard::pasteboardWithUniqueName();
    urls->declareTypes({std::string(LMURLPboardType)}, nullptr);
    LMRef<LMMutableArray> list = LMMutableArray::array();
    // The empty string and the text without a scheme are left out and the other two keep their
    // order. With no file names on the pasteboard, the file address is passed on unchanged as an
    // address.
    for (const char* u : {"http://example.invalid/a.dv", "", "no scheme here", "file:///tmp/c.dv"})
        list->addObject(LMString::string(u).get());
    urls->setPropertyList(list.get(), LMURLPboardType);
    EXPECT_TRUE(drop(urls.get(), slotCentre(2, 0), LMDragOperationCopy));
    EXPECT_EQ(matrix.imported, (std::vector<std::string>{"http://example.invalid/a.dv", "file:///tmp/c.dv"}));
    EXPECT_EQ(matrix.importedAt, LMMakePoint(2, 0));

    // Files and web addresses dropped together (the window system gives
    // both lists): every item is imported, in the drop's order.
    matrix.imported.clear();
    auto mixed = LMPasteboard::pasteboardWithUniqueName();
    mixed->declareTypes({std::string(LMFilenamesPboardType), std::string(LMURLPboardType)}, nullptr);
    LMRef<LMMutableArray> mixedNames = LMMutableArray::array();
    for (const char* n : {"/media/b.mov", "/media/c d.mov"})
        mixedNames->addObject(LMString::string(n).get());
    mixed->setPropertyList(mixedNames.get(), LMFilenamesPboardType);
    LMRef<LMMutableArray> mixedAddresses = LMMutableArray::array();
    // The first and last addresses name the same files as the list of names. To match them, the
    // scheme must be compared without regard to case and "%20" read as a space.
    for (const char* u : {"file:///media/b.mov", "https://example.invalid/a.mp4", "FILE:///media/c%20d.mov"})
        mixedAddresses->addObject(LMString::string(u).get());
    mixed->setPropertyList(mixedAddresses.get(), LMURLPboardType);
    EXPECT_TRUE(drop(mixed.get(), slotCentre(1, 1), LMDragOperationCopy));
    // Three items and not five: a file given in both lists is imported once, by its path. The web
    // address stands between the two files, so the order comes from the address list.
    EXPECT_EQ(matrix.imported,
              (std::vector<std::string>{"/media/b.mov", "https://example.invalid/a.mp4", "/media/c d.mov"}));
}

TEST_F(Shelf, InsertHighlightAndDraggedCellsInDrawing)
{
    add(0, 0);
    track()->updateContents();
    auto files = LMPasteboard::pasteboardWithUniqueName();
    files->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
    // An empty list is enough here, as the drag only enters and leaves and nothing is dropped.
    files->setPropertyList(LMMutableArray::array().get(), LMFilenamesPboardType);
    auto info = dragInfo(files.get(), slotCentre(0, 0), LMDragOperationCopy, nullptr);
    shelf->draggingEntered(info.get());
    EXPECT_EQ(track()->currentInsertPoint(), LMMakePoint(0, 0)); // an occupied slot is highlighted too
    drawOnce();
    // The highlight is recorded while drawing, so it is checked after a pass, whereas the insert
    // point above is set as soon as the drag enters.
    EXPECT_EQ(track()->lastHighlightedGridPoint(), LMMakePoint(0, 0));
    // Leaving puts the insert point back to (-1, -1), which stands for no slot.
    shelf->draggingExited(info.get());
    EXPECT_EQ(track()->currentInsertPoint(), LMMakePoint(-1, -1));
}

TEST_F(Shelf, MarqueeSelectsLiveKeepsShiftSelectionAndBatchesNotices)
{
    for (int i = 0; i < 6; ++i)
        add(-1, -1);
    track()->updateContents();
    auto selected = [&] {
        std::string s;
        for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
            s += c->selected ? '1' : '0';
        return s;
    };
    int notices = 0;
    // Only notices sent by the overlay are counted, so one sent by any other object doesn't
    // disturb the count.
    LMNotificationCenter::defaultCenter().addObserver(
        this, [&](LMNotification*) { ++notices; }, KXVideoClipCellSelectionStateDidChangeNotification,
        shelf->marqueeOverlay());
    auto windowAt = [&](LMPoint p) { return shelf->convertPointToView(p, nullptr); };
    KXMarqueeOverlay* marquee = shelf->marqueeOverlay();
    // The overlay needs an area before it will track at all; the empty frame further down shows
    // the other case.
    marquee->setFrame(shelf->bounds());
    const LMPoint start = LMMakePoint(3, 3); // empty space above the first row
    // Across the first row, then back to the first clip only.
    events.post(LMEvent::mouseEventWithType(LMLeftMouseDragged, windowAt(slotCentre(2, 0)), 0, 0, nullptr, 1));
    events.post(LMEvent::mouseEventWithType(LMLeftMouseDragged, windowAt(slotCentre(0, 0)), 0, 0, nullptr, 1));
    events.post(LMEvent::mouseEventWithType(LMLeftMouseUp, windowAt(slotCentre(0, 0)), 0, 0, nullptr, 1));
    // Runs through the three queued events and returns at the release. The first drag point covers
    // clips 0 to 2 and the second only clip 0, so clips 1 and 2 must be deselected again as the
    // band shrinks.
    EXPECT_TRUE(marquee->mouseDown(LMEvent::mouseEventWithType(LMLeftMouseDown, windowAt(start), 0, 0, nullptr, 1).get()));
    EXPECT_EQ(selected(), "100000");
    EXPECT_EQ(notices, 1); // one notice for the whole drag
    EXPECT_FALSE(marquee->idleTimerRunning());
    // This speaks of the band, which is gone after the release; clip 0 stays selected.
    EXPECT_FALSE(marquee->hasSelection());

    // A horizontal band one point high selects along it.
    EXPECT_EQ(KXMarqueeOverlay::marqueeRect(LMMakePoint(10, 50), LMMakePoint(200, 50)), LMMakeRect(10, 50, 190, 1));
    // The corners may come in any order: the smaller values give the origin (10, 50), and the
    // differences give 190 by 40.
    EXPECT_EQ(KXMarqueeOverlay::marqueeRect(LMMakePoint(200, 90), LMMakePoint(10, 50)), LMMakeRect(10, 50, 190, 40));
    // An empty frame runs nothing.
    marquee->setFrame(LMZeroRect);
    EXPECT_FALSE(marquee->mouseDown(LMEvent::mouseEventWithType(LMLeftMouseDown, windowAt(start), 0, 0, nullptr, 1).get()));
    EXPECT_FALSE(marquee->idleTimerRunning());
    // The observer holds a reference to the local counter and must not outlive it.
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

} // namespace

TEST_F(Shelf, ALineOfScrollingIsTheStandardCellHeightOver2Point1)
{
    auto scroll = LMMake<LMScrollView>(LMMakeRect(0, 0, 300, 200));
    EXPECT_EQ(scroll->lineScroll(), 16.0f);
    // A length that is not positive and finite is not taken.
    for (float bad : {0.0f, -3.0f, std::nanf(""), INFINITY}) {
        scroll->setLineScroll(bad);
        EXPECT_EQ(scroll->lineScroll(), 16.0f) << bad;
    }
    // The shelf still sits in the fixture's container and is taken out before it gets a new
    // parent; the fixture's own reference keeps it alive in between.
    shelf->removeFromSuperview();
    scroll->setDocumentView(shelf.get());
    // Called once the shelf is the document view, so that there is a scroll view around it to take
    // the line height.
    shelf->awakeFromLayout();
    const float cell = KXClipShelfTrack::cellSize().height;
    // A height of zero would give a line of zero, which the scroll view refuses, and the check
    // below would then fail without pointing to the cause.
    ASSERT_GT(cell, 0.0f) << "the clip cell artwork";
    // A cell 84 high, for example, would give a line of 40. The division isn't exact in general,
    // so the comparison allows for float rounding.
    EXPECT_FLOAT_EQ(scroll->lineScroll(), cell / 2.1f);
    EXPECT_FLOAT_EQ(DMClipShelf::shelfLineScroll(), cell / 2.1f);
}
