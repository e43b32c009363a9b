// The scrubber bar: frames and pixels for short and long movies, the clip
// boundaries it keeps apart, which layers a drawing pass draws (and when
// they come from the cached bitmap), marker presses and drags with queued
// events, the arrow nudges and their limits, croppable, and how the range
// follows a new clip selection and an edit.
#include "CoreFixture.h"
#include "ShellNeighboursDouble.h"

#include "timeline/KXScrubberView2.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKAudioServices.h"
#include "core/RKException.h"
#include "core/tests/CoreServiceDoubles.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXNeighbourServices.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrubbertest {

class Neighbours : public KXTimelineNeighbours {
public:
    int32_t offset = 0;
    int holds = 0;
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    int32_t monitorOffsetFromFirstClip() override { return offset; }
    void setRenderingHold(bool hold) override { holds += hold ? 1 : -1; }
    LMObject* applicationObject() override { return nullptr; }
};

class MainWindow : public KXIdleMainWindowServices {
public:
    bool playing = false;
    std::vector<std::string> calls;
    bool monitorIsPlaying() override { return playing; }
    float monitorRate() override { return 1.0f; }
    void setMonitorRate(float) override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    bool isHighDefinitionFormat() override { return false; }
    LMRef<LMString> currentVideoFormatName() override { return nullptr; }
    void monitorStart(LMObject*) override { calls.push_back("start"); }
    void monitorStop(LMObject*) override { calls.push_back("stop"); }
    void updateMainMovie() override { calls.push_back("update movie"); }
};

// The core's shell answers of its own tests, with thumbnails always there.
class Shell : public coretest::TestShell {
public:
    bool KXRestoreClipThumbnail(_RKClip*, int32_t) override { return true; }
    bool KXClipHasThumbnail(_RKClip*) override { return true; }
    void KXMakeClipThumbnailFromPoster(_RKClip*) override {}
};

class Audio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

// Records the layers a pass draws.
class RecordingScrubber : public KXScrubberView2 {
public:
    using KXScrubberView2::KXScrubberView2;
    std::vector<std::string> layers;
    void drawScrubberBarInRect(LMRect r) override { layers.push_back("bar"); KXScrubberView2::drawScrubberBarInRect(r); }
    void drawSelectionInRect(LMRect r, bool live) override
    {
        if (!live)
            layers.push_back("band");
        KXScrubberView2::drawSelectionInRect(r, live);
    }
    void drawClipBoundaries(LMRect r) override { layers.push_back("boundaries"); KXScrubberView2::drawClipBoundaries(r); }
    void drawSelectionMarkersInRect(LMRect r) override { layers.push_back("markers"); }
    void drawPlayHeadInRect(LMRect r) override { layers.push_back("head"); KXScrubberView2::drawPlayHeadInRect(r); }
    void drawTimeCodeInRect(LMRect r) override { layers.push_back("code"); }
};

class timelineScrubber : public timelinetest::CoreFixture {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void SetUp() override
    {
        CoreFixture::SetUp();
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallAudioServices(&audio);
        KXInstallTimelineNeighbours(&neighbours);
        KXInstallMainWindowServices(&mainWindow);
        KXInstallNeighbourServices(&shellNeighbours);
        KXInstallScrubberNeighbours({[this] { calls.push_back("deselect audio"); },
                                     [this](bool on) { calls.push_back(on ? "apply on" : "apply off"); },
                                     [](bool) -> LMResponder* { return nullptr; },
                                     [this](bool shelf) { calls.push_back(shelf ? "shelf refresh" : "viewer refresh"); }});
        RKSetProjectOpen(1);
    }
    void TearDown() override
    {
        scrubber = nullptr;
        window = nullptr;
        RKSetProjectOpen(0);
        KXInstallScrubberNeighbours({});
        KXInstallNeighbourServices(nullptr);
        KXInstallMainWindowServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
        RKInstallAudioServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
        CoreFixture::TearDown();
    }

    // Clips of the given played lengths on the timeline, and a scrubber
    // whose bar is barWidth pixels wide.
    void make(std::vector<int64_t> lengths, float barWidth)
    {
        for (int64_t length : lengths)
            clips.push_back(appendClip(&RKGetProject()->timelineClips, 0, length));
        const float margin = KXScrubberView2::sideMarginWidth();
        ASSERT_GT(margin, 0.0f) << "the scrubber's images are not found";
        scrubber = LMMake<RecordingScrubber>(
            LMMakeRect(0, 0, barWidth + 2 * margin, KXScrubberView2::preferredHeight()));
        scrubber->setTrackingEvents(&events);
        scrubber->setTrackingTimeout(0);
    }

    // In a window with the keyboard focus, so that a marker can be selected.
    void focus()
    {
        window = LMMake<LMWindow>(LMMakeRect(0, 0, 400, 100), LMBorderlessWindowMask);
        window->contentView()->addSubview(scrubber.get());
        ASSERT_TRUE(window->makeFirstResponder(scrubber.get()));
    }

    float barLeft() const { return scrubber->scrubberBarRect().origin.x; }
    float markerY() const { return scrubber->selectionMarkerRect().origin.y + 2; }

    // A mouse event in the view (which stands at the window's origin).
    LMRef<LMEvent> mouse(LMEventType type, float x, float y, uint32_t flags = 0)
    {
        LMPoint p = scrubber->convertPointToView(LMPoint{x, y}, nullptr);
        return LMEvent::mouseEventWithType(type, p, flags, 0, nullptr, 1);
    }

    void setRange(int32_t left, int32_t right)
    {
        scrubber->changeLeftFrame(left);
        scrubber->changeRightFrame(right);
    }

    Neighbours neighbours;
    MainWindow mainWindow;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    Shell shell;
    KXTimelineCoreServices timeline;
    Audio audio;
    std::vector<std::string> calls;
    std::vector<_RKClip*> clips;
    LMQueuedTrackingEvents events;
    LMRef<LMWindow> window;
    LMRef<RecordingScrubber> scrubber;
};

TEST_F(timelineScrubber, FramesAndPixelsOnATenPixelBar)
{
    // Durations 0, 1, 3 and 100 frames on a bar 10 pixels wide.
    make({}, 10);
    const float left = barLeft();
    const float right = left + 10;
    EXPECT_EQ(scrubber->movieDuration(), 0);
    EXPECT_EQ(scrubber->lastFrame(), 0);
    for (float x : {left - 3, left, left + 5, right, right + 3})
        EXPECT_EQ(scrubber->frameFromPixel(x), 0) << x;
    EXPECT_EQ(scrubber->pixelFromFrame(0), left);
    EXPECT_EQ(scrubber->pixelFromFrame(7), left);

    appendClip(&RKGetProject()->timelineClips, 0, 1);
    EXPECT_EQ(scrubber->movieDuration(), 1);
    EXPECT_EQ(scrubber->lastFrame(), 0);
    for (int32_t f : {-2, 0, 1, 50})
        EXPECT_EQ(scrubber->pixelFromFrame(f), left) << f;

    appendClip(&RKGetProject()->timelineClips, 0, 2);
    EXPECT_EQ(scrubber->movieDuration(), 3);
    EXPECT_EQ(scrubber->frameFromPixel(left + 2.5f), 0); // 0.5 rounds to 0
    EXPECT_EQ(scrubber->frameFromPixel(left + 7.5f), 2); // 1.5 rounds to 2
    EXPECT_EQ(scrubber->frameFromPixel(left - 4), 0);
    EXPECT_EQ(scrubber->frameFromPixel(right + 4), 2);
    EXPECT_EQ(scrubber->lastFrame(), 2);
    EXPECT_EQ(scrubber->pixelFromFrame(-1), left);
    EXPECT_EQ(scrubber->pixelFromFrame(9), right);
    EXPECT_EQ(scrubber->pixelFromFrame(1), left + 5);

    appendClip(&RKGetProject()->timelineClips, 0, 97);
    EXPECT_EQ(scrubber->movieDuration(), 100);
    EXPECT_FLOAT_EQ(scrubber->framesPerPixel(), 10.0f);
    EXPECT_EQ(scrubber->lastFrame(), 99);

    // The first frame shifts both directions.
    neighbours.offset = 40;
    EXPECT_EQ(scrubber->frameFromPixel(left), 40);
    EXPECT_EQ(scrubber->pixelFromFrame(40), left);
    EXPECT_EQ(scrubber->lastFrame(), 139);
}

TEST_F(timelineScrubber, BoundariesKeepThreePixelsFromTheLastOneDrawn)
{
    // 10 frames a pixel: boundaries closer than 30 frames to the last one
    // drawn are skipped; the range's ends take the selected image.
    make({20, 20, 15, 20, 10, 15}, 10);
    ASSERT_EQ(scrubber->movieDuration(), 100);
    setRange(40, 75);
    std::vector<std::pair<int32_t, bool>> drawn;
    for (const KXScrubberView2::Boundary& b : scrubber->clipBoundaries())
        drawn.emplace_back(b.frame, b.inRange);
    // 20 skipped (< 30 from 0), 40 drawn, 55 skipped, 75 drawn (35 from 40),
    // 85 skipped, 100 is the movie's end.
    EXPECT_EQ(drawn, (std::vector<std::pair<int32_t, bool>>{{40, true}, {75, true}}));
}

TEST_F(timelineScrubber, PassesDrawFromTheCacheOnlyForIncrementalMoves)
{
    make({50, 50}, 100);
    const LMRect all = scrubber->bounds();
    LMRef<LMImage> canvas = LMImage::imageWithSize(all.size);
    canvas->lockFocus();

    KXPlayHeadMgr::setPlayHead(10, nullptr, 0);
    scrubber->drawPass(all, false);
    EXPECT_EQ(scrubber->layers, (std::vector<std::string>{"bar", "band", "boundaries", "markers", "head", "code"}));
    EXPECT_EQ(scrubber->cachedImage(), nullptr);

    // Playback steps: the static layers are drawn once into the bitmap and
    // then only composited.
    KXPlayHeadMgr::setPlayHead(11, nullptr, KXPlayHeadFlagIncremental);
    scrubber->layers.clear();
    scrubber->drawPass(all, false);
    EXPECT_EQ(scrubber->layers, (std::vector<std::string>{"bar", "band", "boundaries", "markers", "head", "code"}));
    ASSERT_NE(scrubber->cachedImage(), nullptr);
    EXPECT_TRUE(scrubber->doesCachedImageContainRect(scrubber->scrubberBarRect()));
    KXPlayHeadMgr::setPlayHead(12, nullptr, KXPlayHeadFlagIncremental);
    scrubber->layers.clear();
    scrubber->drawPass(all, false);
    EXPECT_EQ(scrubber->layers, (std::vector<std::string>{"markers", "head", "code"}));

    // A live resize draws the bar alone and drops the bitmap.
    scrubber->layers.clear();
    scrubber->drawPass(all, true);
    EXPECT_EQ(scrubber->layers, (std::vector<std::string>{"bar"}));
    EXPECT_EQ(scrubber->cachedImage(), nullptr);
    canvas->unlockFocus();
}

TEST_F(timelineScrubber, MarkerPressesMakeAndDragTheRange)
{
    make({100}, 99); // one pixel a frame
    const float x0 = barLeft();
    const float y = markerY();
    KXPlayHeadMgr::setPlayHead(5, nullptr, 0);

    // A click with no range moves the play head only.
    events.post(mouse(LMLeftMouseUp, x0 + 30, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 30, y).get());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 30);
    EXPECT_EQ(scrubber->leftFrame(), scrubber->rightFrame());
    EXPECT_EQ(neighbours.holds, 0);

    // A drag draws out a range from the pressed frame.
    events.post(mouse(LMLeftMouseDragged, x0 + 50, y));
    events.post(mouse(LMLeftMouseDragged, x0 + 60, y));
    events.post(mouse(LMLeftMouseUp, x0 + 90, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 30, y).get());
    EXPECT_EQ(scrubber->leftFrame(), 30);
    EXPECT_EQ(scrubber->rightFrame(), 60); // the mouse-up's place is not applied
    const _RKFrameSelection& project = RKGetProject()->selection.frameSel;
    EXPECT_TRUE(project.isValid);
    EXPECT_EQ(project.startFrame, 30);
    EXPECT_EQ(project.endFrame, 60);

    // The left marker dragged past the right one hands over at its frame.
    events.post(mouse(LMLeftMouseDragged, x0 + 80, y));
    events.post(mouse(LMLeftMouseUp, x0 + 80, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 32, y).get());
    EXPECT_EQ(scrubber->leftFrame(), 60);
    EXPECT_EQ(scrubber->rightFrame(), 80);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 80);

    // And the right one dragged below the left.
    events.post(mouse(LMLeftMouseDragged, x0 + 10, y));
    events.post(mouse(LMLeftMouseUp, x0 + 10, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 78, y).get());
    EXPECT_EQ(scrubber->leftFrame(), 10);
    EXPECT_EQ(scrubber->rightFrame(), 60);

    // At equal distance the right marker moves.
    events.post(mouse(LMLeftMouseUp, x0 + 35, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 35, y).get());
    EXPECT_EQ(scrubber->leftFrame(), 10);
    EXPECT_EQ(scrubber->rightFrame(), 35);
    EXPECT_EQ(neighbours.holds, 0);
    EXPECT_EQ(events.pending(), 0u);
}

TEST_F(timelineScrubber, MarkerPressEdgeCases)
{
    make({100}, 99);
    const float x0 = barLeft();
    const float y = markerY();

    // A drag whose first place lies within the marker's reach of the bar's
    // left end keeps the range starting at the first frame.
    events.post(mouse(LMLeftMouseDragged, x0 + 8, y));
    events.post(mouse(LMLeftMouseDragged, x0 + 40, y));
    events.post(mouse(LMLeftMouseUp, x0 + 40, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 3, y).get());
    EXPECT_EQ(scrubber->leftFrame(), 0);
    EXPECT_EQ(scrubber->rightFrame(), 40);

    // A Shift-click with no range marks from the play head in either order.
    scrubber->resetSelection();
    KXPlayHeadMgr::setPlayHead(70, nullptr, 0);
    events.post(mouse(LMLeftMouseUp, x0 + 20, 1));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 20, 1, LMShiftKeyMask).get());
    EXPECT_EQ(scrubber->leftFrame(), 20);
    EXPECT_EQ(scrubber->rightFrame(), 70);

    // A press in the bar scrubs with incremental moves and leaves the range.
    events.post(mouse(LMLeftMouseDragged, x0 + 55, scrubber->scrubberBarRect().origin.y + 2));
    events.post(mouse(LMLeftMouseUp, x0 + 90, scrubber->scrubberBarRect().origin.y + 2));
    mainWindow.playing = true;
    mainWindow.calls.clear();
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 50, scrubber->scrubberBarRect().origin.y + 2).get());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 55);
    EXPECT_EQ(KXPlayHeadMgr::flags(), KXPlayHeadFlagIncremental);
    EXPECT_FALSE(scrubber->isMouseDownInScrubber());
    EXPECT_EQ(mainWindow.calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(scrubber->leftFrame(), 20);

    // With only audio (no timeline clips, nothing selected) a Shift-press
    // does nothing and a press in the strip scrubs.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    KXPlayHeadMgr::setPlayHead(0, nullptr, 0);
    scrubber->resetSelection();
    events.post(mouse(LMLeftMouseUp, x0 + 30, y));
    scrubber->mouseDown(mouse(LMLeftMouseDown, x0 + 30, y, LMShiftKeyMask).get());
    EXPECT_EQ(events.pending(), 1u);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
}

TEST_F(timelineScrubber, ArrowsNudgeTheSelectedMarkerWithinItsLimits)
{
    make({100}, 99);
    focus();
    struct Case {
        int32_t left, right, head;
        char16_t key;
        int32_t frames;
        int32_t wantLeft, wantRight, wantHead;
    };
    constexpr char16_t L = LMLeftArrowFunctionKey;
    constexpr char16_t R = LMRightArrowFunctionKey;
    const Case cases[] = {
        {20, 60, 20, L, 1, 19, 60, 19},    // left marker and play head by 1
        {5, 60, 5, L, 10, 0, 60, 0},       // the marker stops at frame 0
        {50, 55, 50, R, 10, 55, 55, 60},   // not past the right marker
        {20, 60, 60, L, 10, 20, 50, 50},   // right marker
        {20, 58, 58, L, 50, 20, 20, 8},    // not below the left marker
        {20, 95, 95, R, 10, 20, 100, 99},  // not past the video; head at the last frame
        {20, 60, 30, R, 10, 20, 60, 40},   // no marker selected: the play head alone
    };
    for (const Case& c : cases) {
        setRange(c.left, c.right);
        KXPlayHeadMgr::setPlayHead(c.head, nullptr, 0);
        scrubber->moveInDirection(c.key, c.frames);
        EXPECT_EQ(scrubber->leftFrame(), c.wantLeft) << c.left << ".." << c.right << " at " << c.head;
        EXPECT_EQ(scrubber->rightFrame(), c.wantRight) << c.left << ".." << c.right << " at " << c.head;
        EXPECT_EQ(KXPlayHeadMgr::playHead(), c.wantHead) << c.left << ".." << c.right << " at " << c.head;
    }
    // The play head stops at the first frame.
    neighbours.offset = 10;
    setRange(15, 40);
    KXPlayHeadMgr::setPlayHead(15, nullptr, 0);
    scrubber->moveInDirection(L, 10);
    EXPECT_EQ(scrubber->leftFrame(), 5);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 10);
}

TEST_F(timelineScrubber, CroppableTruthTable)
{
    make({100}, 99);
    struct Case {
        int32_t left, right;
        bool croppable;
    };
    const Case cases[] = {
        {0, 0, false}, {30, 30, false}, {-1, 10, false}, {0, 100, false}, {0, 99, true},
        {1, 100, true}, {0, 1, true},   {40, 20, false},
    };
    for (const Case& c : cases) {
        scrubber->setLeftFrame(c.left);
        scrubber->setRightFrame(c.right);
        EXPECT_EQ(scrubber->croppable(), c.croppable) << c.left << ".." << c.right;
    }
}

TEST_F(timelineScrubber, ClipChangedClipsOrResetsTheRange)
{
    make({30, 30, 30}, 90);
    clips[1]->selected = 1; // frames 30 to 60
    neighbours.offset = 30;
    struct Case {
        int32_t start, end, wantLeft, wantRight;
    };
    const Case cases[] = {
        {5, 20, 30, 30},  // wholly before: reset to the first frame
        {5, 30, 30, 30},  // ends at the clips' start
        {20, 45, 30, 45}, // overlapping: clipped
        {35, 80, 35, 60},
        {60, 70, 30, 30}, // wholly after
    };
    for (const Case& c : cases) {
        RKSetFrameSelection(&RKGetProject()->selection.frameSel, c.start, c.end);
        scrubber->clipChanged();
        EXPECT_EQ(scrubber->leftFrame(), c.wantLeft) << c.start << ".." << c.end;
        EXPECT_EQ(scrubber->rightFrame(), c.wantRight) << c.start << ".." << c.end;
    }
    // No frame range at all: reset.
    RKClearFrameSelection(&RKGetProject()->selection.frameSel);
    scrubber->setLeftFrame(40);
    scrubber->clipChanged();
    EXPECT_EQ(scrubber->leftFrame(), 30);
    EXPECT_EQ(scrubber->rightFrame(), 30);
}

TEST_F(timelineScrubber, ClearLeavesAnEmptyRangeAndRefreshes)
{
    make({30, 30, 30}, 90);
    setRange(10, 50);
    scrubber->clear(nullptr);
    EXPECT_EQ(scrubber->leftFrame(), 0);
    EXPECT_EQ(scrubber->rightFrame(), 0);
    EXPECT_FALSE(RKGetProject()->selection.frameSel.isValid);
    EXPECT_EQ(calls, (std::vector<std::string>{"viewer refresh"}));
    EXPECT_EQ(mainWindow.calls, (std::vector<std::string>{"update movie"}));
}

} // namespace scrubbertest

namespace scrubbertest {

// A paste target whose paste the core refuses halfway.
class RefusingPasteTarget : public LMResponder {
public:
    ActionHandler handlerForAction(LMSelector action) override
    {
        if (action == &LMPasteAction)
            return [](LMObject*) { RKThrowFailure(kRKBadArgumentFailure, 0, nullptr); };
        return LMResponder::handlerForAction(action);
    }
};

TEST_F(timelineScrubber, AnEditTheCoreRefusesStillRefreshesTheViewsAndReportsTheFailure)
{
    make({30, 30, 30}, 90);
    auto target = LMMake<RefusingPasteTarget>();
    KXInstallScrubberNeighbours({[] {}, [](bool) {}, [&target](bool) -> LMResponder* { return target.get(); },
                                 [this](bool shelf) { calls.push_back(shelf ? "shelf refresh" : "viewer refresh"); }});
    EXPECT_THROW(scrubber->paste(nullptr), RKException);
    EXPECT_EQ(calls, (std::vector<std::string>{"viewer refresh"}));
    EXPECT_EQ(mainWindow.calls, (std::vector<std::string>{"update movie"}));
}

} // namespace scrubbertest
