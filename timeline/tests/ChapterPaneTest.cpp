// The chapter pane and the marks in the time bar: adding within the limits
// (99 with a chapter at the start, 98 without, the move to the start, one
// second apart), the stored location on slowed and fast clips, titles cut
// to 30 bytes, deleting by rows and from the menu, the menu's items, the
// automatic movie maker's question, and the chapter and bookmark overlays'
// drawing rules and clicks; the kept chapter list the pane asks, against
// a fresh build after every step of seeded random edits.
#include "CoreFixture.h"

#include "timeline/KXBookmark.h"
#include "timeline/KXBookmarkOverlay.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXChapterMarkerOverlay.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "core/tests/CoreServiceDoubles.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXPreferences.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace chapterpanetest {

// Same fixed surroundings for every test here: nothing is launching, the monitor adds no offset
// and deselecting does nothing.
class Neighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    int32_t monitorOffsetFromFirstClip() override { return 0; }
    void deselectClipViewerAndShelfTracks() override {}
    LMObject* applicationObject() override { return nullptr; }
};

// Answers with an open project in the main window and nothing in the way, so an item is refused on
// account of the chapters or the play head.
class Menus : public KXMenuServices {
public:
    bool coreIsBusy() override { return false; }
    bool projectWindowDisabledByModalDialogOrSheet() override { return false; }
    bool monitorIsPlaying() override { return false; }
    bool isInCameraMode() override { return false; }
    bool projectWindowIsMain() override { return true; }
    bool isProjectOpen() override { return true; }
};

// 29.97 frames a second: the pane's second is 30 frames.
class NTSCMedia : public timelinetest::FrameRateMedia {
public:
    double KXGetVideoFrameRate() override { return 29.97; }
};

class ChapterPane : public timelinetest::CoreFixture {
protected:
    // The views and events made by the tests share one application object, set up once ahead of
    // the first test.
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void SetUp() override
    {
        CoreFixture::SetUp();
        RKInstallMediaLayerServices(&ntsc);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallAudioServices(&audio);
        RKInstallEffectsServices(&effects);
        KXInstallTimelineNeighbours(&neighbours);
        KXInstallMainWindowServices(&mainWindow);
        KXInstallMenuServices(&menus);
        KXInstallNeighbourServices(&shellNeighbours);
        RKSetProjectOpen(1);
        // The alert callback records just the title, which is what the tests compare, and lets the
        // command go on at once. The scale is read from the member on each call, so a change
        // reaches the controller.
        KXChapterMarkerController::installNeighbours(
            {nullptr, [this](std::string_view title, std::string_view) { alerts.emplace_back(title); },
             [this] { return framesPerPixel; }});
        // One clip at normal speed covers frames 0 to 8999, so frames in the movie and locations
        // in the clip are the same in most tests.
        clip = appendClip(&RKGetProject()->timelineClips, 0, 9000);
    }
    void TearDown() override
    {
        // The controller is released first, while the services and the project it works with are
        // still installed.
        controller = nullptr;
        KXChapterMarkerController::installNeighbours({});
        RKClearUndoStack();
        RKDropSavedStateSnapshot();
        RKSetProjectOpen(0);
        KXInstallMenuServices(nullptr);
        KXInstallNeighbourServices(nullptr);
        KXInstallMainWindowServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallAudioServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
        CoreFixture::TearDown();
    }

    // Builds the list from the project on each call, so it reports what the clips hold and not
    // what the pane remembers.
    std::vector<int32_t> chapters()
    {
        std::vector<int32_t> out;
        LMRef<LMMutableArray> all = KXChapterReference::createChapterReferenceArrayForProject();
        for (size_t i = 0; all && i < all->count(); ++i)
            out.push_back(KXChapterReferenceAt(all.get(), i)->globalLocation());
        return out;
    }
    // Uses the command behind the pane, with its limits and alerts; place() below goes round them.
    void addAt(int32_t frame)
    {
        KXPlayHeadMgr::setPlayHead(frame, nullptr, 0);
        controller->addChapterMarker(nullptr);
    }
    // Puts a chapter straight into the clip without limits, alerts or undo. Sorting afterwards
    // lets a test place frames in any order.
    void place(int32_t frame)
    {
        clip->chapterMarkers->addObject(KXChapterMarker::chapterMarkerAtLocation(frame, LMString::string("c").get()));
        KXChapterMarker::sortChapterMarkerArray(clip->chapterMarkers);
    }
    bool enabled(int32_t tag)
    {
        auto item = LMMake<LMMenuItem>("", nullptr, "");
        item->setTag(tag);
        return controller->validateMenuItem(item.get());
    }

    NTSCMedia ntsc;
    coretest::TestShell shell;
    KXTimelineCoreServices timeline;
    coretest::TestAudio audio;
    coretest::TestEffects effects;
    Neighbours neighbours;
    timelinetest::IdleMainWindow mainWindow;
    Menus menus;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    // Made anew for each test, unlike the shared bookmark controller, so a pane or timer does not
    // carry over.
    LMRef<KXChapterMarkerController> controller = LMMake<KXChapterMarkerController>();
    std::vector<std::string> alerts;
    float framesPerPixel = 2.5f;
    _RKClip* clip = nullptr;
};

TEST_F(ChapterPane, LimitsWithAndWithoutAChapterAtTheStart)
{
    // A chapter at 0 and 97 others: the 99th is allowed, the 100th refused.
    place(0);
    // 60 frames apart is twice the least distance of 30, so the limit on the number is what the
    // adds below meet.
    for (int32_t i = 1; i <= 97; ++i)
        place(i * 60);
    addAt(98 * 60);
    EXPECT_EQ(chapters().size(), 99u);
    EXPECT_TRUE(alerts.empty());
    // Frame 5940 is inside the clip and 60 frames after the last chapter, so nothing but the count
    // can refuse it.
    addAt(99 * 60);
    EXPECT_EQ(alerts, std::vector<std::string>{"PlatterlyChapterLimit-title"});
    EXPECT_EQ(chapters().size(), 99u);

    // Without one at the start 98 is the limit at 5 seconds; at half a
    // second the chapter goes to the start after an alert, as the 99th.
    clip->chapterMarkers->removeObjectAtIndex(0);
    // 99 less the one at the start.
    EXPECT_EQ(chapters().size(), 98u);
    alerts.clear();
    // Frame 150 lies 30 frames from the chapters at 120 and 180, which is just far enough, so the
    // refusal comes from the count alone.
    addAt(150);
    EXPECT_EQ(alerts, std::vector<std::string>{"PlatterlyChapterLimit-title"});
    alerts.clear();
    alerts.clear();
    // Frame 15 is within the first second and no chapter is at the start: the command alerts,
    // moves the play head to 0 and adds there, which the limit of 99 still allows.
    addAt(15);
    EXPECT_EQ(alerts, std::vector<std::string>{"PlatterlyChapterAtStart-title"});
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
    EXPECT_EQ(chapters().size(), 99u);
    EXPECT_EQ(chapters().front(), 0);
    EXPECT_TRUE(KXChapterMarkerController::doesProjectHaveBeginningChapterMarker());
}

TEST_F(ChapterPane, OneSecondApartAndNotNearTheStartMarker)
{
    place(300);
    // 29 frames from 300 is refused, while 330 is exactly 30 away and passes, so the distance is
    // inclusive.
    addAt(329);
    EXPECT_EQ(alerts, std::vector<std::string>{"PlatterlyChapterNearby-title"});
    addAt(330);
    EXPECT_EQ(chapters(), (std::vector<int32_t>{300, 330}));
    alerts.clear();
    place(0);
    // 40 frames after the chapter at the start is far enough.
    addAt(40);
    EXPECT_EQ(chapters(), (std::vector<int32_t>{0, 40, 300, 330}));
    // Half a second in, with a chapter at the start already.
    addAt(15);
    EXPECT_EQ(alerts, std::vector<std::string>{"PlatterlyChapterNearby-title"});
    // The move to the start does not happen when it is taken: the play head stays at 15 and no
    // chapter is added.
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 15);
}

TEST_F(ChapterPane, StoredLocationFollowsTheClipsRateAndTitlesAreUnique)
{
    RKDisposeClipList(&RKGetProject()->timelineClips);
    _RKClip** list = &RKGetProject()->timelineClips;
    appendClip(list, 0, 100);
    _RKClip* slow = appendClip(list, 0, 100, -1.0f); // rate 0.5: plays 200 from 100
    _RKClip* fast = appendClip(list, 0, 400, 1.0f);  // rate 2: plays 200 from 300
    // The name of the clip becomes the title of the chapters added to it.
    RKSetClipName(LMString::string("Beach").get(), slow);
    // Each add falls 11 frames into its clip: 111 - 100 in the slow one and 311 - 300 in the fast
    // one.
    addAt(111);
    addAt(311);
    ASSERT_EQ(slow->chapterMarkers->count(), 1u);
    ASSERT_EQ(fast->chapterMarkers->count(), 1u);
    EXPECT_EQ(KXChapterMarkerAt(slow->chapterMarkers, 0)->location(), 6);  // 11 x 0.5 rounded up
    EXPECT_EQ(KXChapterMarkerAt(fast->chapterMarkers, 0)->location(), 22); // 11 x 2
    EXPECT_EQ(KXChapterMarkerAt(slow->chapterMarkers, 0)->title()->utf8(), "Beach");
    addAt(160);
    // "Beach" is taken by the first chapter, so the second gets a number. It is at index 1, since
    // frame 160 is 60 frames in and comes after the first.
    EXPECT_EQ(KXChapterMarkerAt(slow->chapterMarkers, 1)->title()->utf8(), "Beach 2");
    // One undo step takes the last chapter back.
    RKPerformUndo();
    // Fetched again from the project's list instead of through slow, so the check does not rely on
    // undo keeping the same clip structures.
    EXPECT_EQ(static_cast<_RKClip*>(RKGetProject()->timelineClips->next)->chapterMarkers->count(), 1u);
}

TEST_F(ChapterPane, AudioClipsTakeChaptersWhereNoVideoPlays)
{
    RKDisposeClipList(&RKGetProject()->timelineClips);
    // The first played frame is 100 + 50 = 150, so a chapter at 160 is stored as 10.
    _RKAudioClip* song = appendAudioClip(100, 50, 400, 0, 2000);
    addAt(160);
    ASSERT_EQ(song->chapterMarkers->count(), 1u);
    EXPECT_EQ(KXChapterMarkerAt(song->chapterMarkers, 0)->location(), 10);
    EXPECT_EQ(chapters(), (std::vector<int32_t>{160}));
    addAt(1000); // nothing plays there
    EXPECT_EQ(chapters(), (std::vector<int32_t>{160}));
}

TEST_F(ChapterPane, TitlesAreCutToThirtyBytesAndNeverEmptied)
{
    addAt(300);
    auto column = LMMake<LMTableColumn>("title");
    // The beep count runs on from earlier tests, so the checks compare with this starting value.
    const uint64_t beeps = LMBeepCount();
    // 40 bytes are cut to 30 and stored with one beep; the edit is not refused.
    controller->setObjectValue(nullptr, LMString::string(std::string(40, 'x')).get(), column.get(), 0);
    EXPECT_EQ(LMBeepCount(), beeps + 1);
    EXPECT_EQ(KXChapterMarkerAt(clip->chapterMarkers, 0)->title()->utf8(), std::string(30, 'x'));
    // An empty title beeps as well, but here the old title stays.
    controller->setObjectValue(nullptr, LMString::string("").get(), column.get(), 0);
    EXPECT_EQ(LMBeepCount(), beeps + 2);
    EXPECT_EQ(KXChapterMarkerAt(clip->chapterMarkers, 0)->title()->utf8(), std::string(30, 'x'));
    controller->setObjectValue(nullptr, LMString::string("Opening").get(), column.get(), 0);
    EXPECT_EQ(LMBeepCount(), beeps + 2);
    EXPECT_EQ(LMCast<LMString>(controller->objectValueForTableColumn(nullptr, column.get(), 0))->utf8(), "Opening");
    auto number = LMMake<LMTableColumn>("number");
    // The text is the row plus one with a space in front. Row 1 lies past the single chapter, and
    // it gives null, as does an unknown column.
    EXPECT_EQ(LMCast<LMString>(controller->objectValueForTableColumn(nullptr, number.get(), 0))->utf8(), " 1");
    EXPECT_EQ(controller->objectValueForTableColumn(nullptr, number.get(), 1), nullptr);
    auto unknown = LMMake<LMTableColumn>("colour");
    EXPECT_EQ(controller->objectValueForTableColumn(nullptr, unknown.get(), 0), nullptr);
}

TEST_F(ChapterPane, MenuItemsAndTheMenuDeleteTolerance)
{
    // 2.5 frames a pixel: 25 frames.
    ASSERT_EQ(KXChapterMarkerController::menuTolerance(), 25);
    const int32_t tolerance = 25;
    KXPlayHeadMgr::setPlayHead(500, nullptr, 0);
    EXPECT_TRUE(enabled(KXChapterTag::kAdd));
    EXPECT_FALSE(enabled(KXChapterTag::kDelete));
    // 475 and 525 are each exactly 25 frames from the play head, so this tests the inclusive limit
    // and the tie together.
    place(500 - tolerance);
    place(500 + tolerance);
    EXPECT_TRUE(enabled(KXChapterTag::kDelete));
    // Two at equal distances: the later one goes.
    controller->deleteChapterMarkerViaMenu(nullptr);
    EXPECT_EQ(chapters(), (std::vector<int32_t>{500 - tolerance}));
    // Now a chapter is on the play head itself, which is enough to disable adding.
    place(500);
    EXPECT_FALSE(enabled(KXChapterTag::kAdd));
    // The clip ends at 9000, and the chapter at 500 is far beyond the tolerance, so neither
    // command has anything to work on.
    KXPlayHeadMgr::setPlayHead(9500, nullptr, 0); // past the movie: no clip there
    EXPECT_FALSE(enabled(KXChapterTag::kAdd));
    EXPECT_FALSE(enabled(KXChapterTag::kDelete));
}

TEST_F(ChapterPane, RowsSelectedAreDeletedAndKeysAct)
{
    // The table and the buttons used below come from this view, so it has to be made first.
    controller->makePaneView(LMMakeRect(0, 0, 500, 300));
    controller->dvdTabWasSelected(true);
    for (int32_t at : {300, 600, 900})
        place(at);
    // place() does not go through the controller, so the table learns of the three chapters from
    // this call.
    controller->adjustControls(true);
    LMTableView* table = controller->markerTableView();
    ASSERT_EQ(table->numberOfRows(), 3);
    EXPECT_FALSE(controller->deleteMarkerButton()->isEnabled());
    // Return with no row selected is left to the table; delete does nothing.
    EXPECT_FALSE(controller->tableViewKeyDown(table, 13));
    // The key counts as handled even though nothing is selected and nothing is deleted.
    EXPECT_TRUE(controller->tableViewKeyDown(table, 127));
    EXPECT_EQ(chapters().size(), 3u);
    // Rows 0 and 2 are the chapters at 300 and 900. With several rows selected the play head goes
    // to the last of them.
    table->selectRows({0, 2}, false);
    EXPECT_TRUE(controller->deleteMarkerButton()->isEnabled());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 900); // the selection moved the play head
    // One key press removes both selected rows; the rows must not shift under the deletion, or 600
    // would go in place of 900.
    EXPECT_TRUE(controller->tableViewKeyDown(table, 0xF728));
    EXPECT_EQ(chapters(), (std::vector<int32_t>{600}));
    EXPECT_EQ(table->numberOfRows(), 1);
    // A play-head move refreshes the buttons once, a second later.
    KXPlayHeadMgr::setPlayHead(9500, nullptr, 0);
    EXPECT_TRUE(controller->playHeadTimerPending());
    // Called by hand, so the test does not wait for the second to pass.
    controller->servicePlayHeadChangedTimer();
    EXPECT_FALSE(controller->addMarkerButton()->isEnabled());
    // Matches the selection at the top of the test, before the controller goes away.
    controller->dvdTabWasSelected(false);
}

TEST_F(ChapterPane, AutomaticMovieMakerLimits)
{
    RKInstallMediaLayerServices(&media()); // 30 frames a second
    struct Case {
        std::vector<int32_t> chapters;
        int32_t frame;
        bool allowed;
    };
    std::vector<int32_t> many(98), fewer(97);
    // 40 frames apart, beginning at 0, so the last lies at 3880 at most and frame 8000 is judged
    // by the count alone.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<int32_t>(i) * 40;
    for (size_t i = 0; i < fewer.size(); ++i)
        fewer[i] = static_cast<int32_t>(i) * 40;
    // Without chapters the first second is closed: 29 is refused and 30 allowed. Beside a chapter
    // the distance must exceed 30, so 100 to 130 is refused and 99 to 130 allowed, stricter than
    // the pane's own add. 98 chapters are too many, 97 are not.
    const Case cases[] = {
        {{}, 29, false}, {{}, 30, true}, {{100}, 130, false}, {{99}, 130, true}, {many, 8000, false}, {fewer, 8000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // The cases share one clip, so what the last case placed is removed first.
        clip->chapterMarkers->removeAllObjects();
        for (int32_t at : c.chapters)
            place(at);
        EXPECT_EQ(KXChapterMarkerController::canAutoreelAddChapterAtFrame(c.frame), c.allowed);
    }
}

// The overlays over a view 10 points a frame wide... at one frame a point.
class TimeBarMarks : public ChapterPane {
protected:
    void SetUp() override
    {
        ChapterPane::SetUp();
        owner = LMMake<LMView>(LMMakeRect(0, 0, 1000, 100));
        KXTimeBarMarkOverlay* const overlays[] = {chapterOverlay.get(), bookmarkOverlay.get()};
        for (KXTimeBarMarkOverlay* overlay : overlays) {
            overlay->setOwnerView(owner.get());
            overlay->setFrame(LMMakeRect(0, 80, 1000, 13));
            // 1000 frames over a width of 1000 points, so an x in these tests is also a frame and
            // a point of distance is one frame.
            overlay->setCoordinateSpace(LMMakeRect(0, 0, 1000, 1));
            overlay->setTrackingEvents(&events);
        }
        // With snapping on the overlays leave presses to the view, so it is off unless a test
        // turns it on.
        KXPreferences::setEnableTimelineSnapping(false);
    }
    LMRef<LMEvent> mouse(LMEventType type, float x)
    {
        // The y of 85 lies within the strip, which runs from 80 to 93.
        return LMEvent::mouseEventWithType(type, LMMakePoint(x, 85), 0, 0, nullptr, 1);
    }
    LMRef<LMView> owner;
    LMRef<KXChapterMarkerOverlay> chapterOverlay = KXChapterMarkerOverlay::chapterMarkerOverlay();
    LMRef<KXBookmarkOverlay> bookmarkOverlay = KXBookmarkOverlay::bookmarkOverlay();
    LMQueuedTrackingEvents events;
};

TEST_F(TimeBarMarks, APressNearAMarkMovesThePlayHeadAndADragGivesItBack)
{
    place(300);
    struct Case {
        float pressX, releaseX;
        bool taken;
        int32_t playHead;
    };
    const Case cases[] = {
        {304, 304, true, 300},  // 4 pixels beside it
        {300, 305, true, 300},  // released after 5 pixels
        {300, 306, false, 300}, // dragged 6 pixels: the view takes over
        {306, 306, false, 50},  // too far to hit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressX * 1000 + c.releaseX);
        // A place away from the mark, so the checks can tell a play head that was moved to 300
        // from one left alone.
        KXPlayHeadMgr::setPlayHead(50, nullptr, 0);
        // The drag and the release are queued before the press, because mouseDown follows the
        // mouse by taking events from this queue before it returns.
        if (c.releaseX != c.pressX)
            events.post(mouse(LMLeftMouseDragged, c.releaseX));
        events.post(mouse(LMLeftMouseUp, c.releaseX));
        // A drag of 6 pixels returns false although the play head has already moved to 300, so
        // false does not mean that nothing happened.
        EXPECT_EQ(chapterOverlay->mouseDown(mouse(LMLeftMouseDown, c.pressX).get()), c.taken);
        EXPECT_EQ(KXPlayHeadMgr::playHead(), c.playHead);
        // When the press misses the mark the queued release may remain, and the next case would
        // read it as its own.
        while (events.pending() > 0)
            events.nextEventMatchingMask(~0ull, 0);
    }
    // Snapping on: the view handles the press.
    KXPreferences::setEnableTimelineSnapping(true);
    // The same spot was a hit before, so snapping alone makes the difference.
    EXPECT_FALSE(chapterOverlay->mouseDown(mouse(LMLeftMouseDown, 300).get()));
    KXPreferences::setEnableTimelineSnapping(false);
    // Too low a strip neither draws nor takes presses.
    chapterOverlay->setFrame(LMMakeRect(0, 80, 1000, 9));
    // At a height of 9 the overlay is off, while the 13 used above is enough.
    EXPECT_FALSE(chapterOverlay->isDrawable());
    EXPECT_FALSE(chapterOverlay->mouseDown(mouse(LMLeftMouseDown, 300).get()));
}

TEST_F(TimeBarMarks, BookmarksNeedAnArrayToDrawAndTakePresses)
{
    EXPECT_FALSE(bookmarkOverlay->isDrawable());
    auto marks = LMMutableArray::array();
    // An array without bookmarks counts the same as none: nothing is drawn and no press is taken.
    bookmarkOverlay->setBookmarks(marks.get());
    EXPECT_FALSE(bookmarkOverlay->isDrawable());
    EXPECT_FALSE(bookmarkOverlay->mouseDown(mouse(LMLeftMouseDown, 450).get()));
    // Added after the array was handed over, and the overlay sees it at once, so it works on the
    // given array and not on a copy of its content.
    marks->addObject(KXBookmark::createBookmarkAtLocation(450));
    EXPECT_TRUE(bookmarkOverlay->isDrawable());
    // The distance of 5 is inclusive, as for chapters: 455 finds the bookmark at 450 and 456 does
    // not.
    EXPECT_EQ(bookmarkOverlay->findBookmarkNearPoint(LMMakePoint(455, 85), 5), marks->objectAtIndex(0));
    EXPECT_EQ(bookmarkOverlay->findBookmarkNearPoint(LMMakePoint(456, 85), 5), nullptr);
    events.post(mouse(LMLeftMouseUp, 452));
    EXPECT_TRUE(bookmarkOverlay->mouseDown(mouse(LMLeftMouseDown, 452).get()));
    // The play head goes to the frame of the bookmark, not to 452 where the press was.
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 450);
    EXPECT_EQ(KXPlayHeadMgr::flags(), KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate);
}

} // namespace chapterpanetest

namespace chapterpanetest {

// The kept list answers as a fresh build does, after every step of seeded
// random edits: clips added, moved, trimmed, sped up or slowed and deleted,
// chapters added, moved and deleted on video and audio clips, undo, redo,
// and the project's lists replaced as by closing and opening a project.
TEST_F(ChapterPane, KeptChapterListFollowsEveryEdit)
{
    _RKProject* project = RKGetProject();
    // The messages name seed, step and row, which is enough to run up to the same state again. A
    // failed assertion leaves just this lambda, so the loop has to look for the failure itself.
    auto compare = [&](int seed, int step) {
        LMRef<LMArray> kept = KXChapterReference::chapterReferencesForProject();
        LMRef<LMMutableArray> fresh = KXChapterReference::createChapterReferenceArrayForProject();
        ASSERT_TRUE(kept);
        ASSERT_EQ(kept->count(), fresh->count()) << "seed " << seed << " step " << step;
        for (size_t i = 0; i < fresh->count(); ++i) {
            KXChapterReference* a = KXChapterReferenceAt(kept.get(), i);
            KXChapterReference* b = KXChapterReferenceAt(fresh.get(), i);
            ASSERT_EQ(a->globalLocation(), b->globalLocation()) << "seed " << seed << " step " << step << " row " << i;
            // Markers and owners are compared as objects: a kept list with the right frames but
            // pointing to replaced clips or markers must fail.
            ASSERT_EQ(a->chapterMarker(), b->chapterMarker()) << "seed " << seed << " step " << step << " row " << i;
            ASSERT_EQ(a->ownerClip(), b->ownerClip()) << "seed " << seed << " step " << step << " row " << i;
        }
        // The pane's own answers come from the same list.
        ASSERT_EQ(controller->numberOfRowsInTableView(nullptr), static_cast<int32_t>(fresh->count()));
    };
    // Collected anew at each step, because the last edit, an undo or a project change may have
    // freed the clips that older pointers name.
    auto videoClips = [&] {
        std::vector<_RKClip*> all;
        for (_RKClip* each = project->timelineClips; each; each = static_cast<_RKClip*>(each->next))
            all.push_back(each);
        return all;
    };
    auto audioClips = [&] {
        std::vector<_RKAudioClip*> all;
        for (_RKAudioClip* each = project->audioClips; each; each = static_cast<_RKAudioClip*>(each->next))
            all.push_back(each);
        return all;
    };
    // On this scale 0 is normal speed, 1 and 2 give rates 2 and 3, and -1 gives rate 0.5, so the
    // mix has fast and slow clips.
    const float speeds[] = {0.0f, -1.0f, 1.0f, 2.0f, -3.0f, 0.5f};
    const double rates[] = {0.5, 1.0, 2.0, 0.25, 3.0};
    for (int seed : {1, 2, 3, 4}) {
        std::mt19937 random(static_cast<uint32_t>(seed));
        // Gives 0 to count - 1. The count must not be 0, as it is the divisor, which is why the
        // cases below check for empty arrays first.
        auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
        for (int step = 0; step < 250; ++step) {
            // Stands ahead of the edit, so it checks what the step before left behind; the first
            // step of a later seed starts from the project as the seed before left it.
            compare(seed, step);
            if (::testing::Test::HasFatalFailure())
                return;
            std::vector<_RKClip*> video = videoClips();
            std::vector<_RKAudioClip*> audio = audioClips();
            const size_t edit = pick(14);
            // Undo and redo move through the recorded steps, so no new step is recorded in front
            // of them.
            if (edit != 10 && edit != 11)
                RKRecordUndoStep(40);
            switch (edit) {
            case 0: { // a clip added
                _RKClip* added = appendClip(&project->timelineClips, 0, 20 + pick(200), speeds[pick(6)]);
                // The array was collected before the clip was added, so its size is the number of
                // the other clips. About half of the new clips are moved from the end to another
                // place.
                if (pick(2) == 0 && video.size() > 1) {
                    RKRemoveClipFromList(&project->timelineClips, added);
                    // The removed clip's links are cleared, so it goes back in without pointing at
                    // its former neighbours.
                    added->next = added->prev = nullptr;
                    RKInsertListItemAt(&project->timelineClips, added, static_cast<int16_t>(pick(video.size())));
                }
                break;
            }
            case 1: { // a clip moved
                if (video.size() < 2)
                    break;
                _RKClip* moved = video[pick(video.size())];
                RKRemoveClipFromList(&project->timelineClips, moved);
                moved->next = moved->prev = nullptr;
                // One clip fewer is in the list now, so the highest index is the end: with three
                // clips two are left, and 0 to 2 are all valid places.
                RKInsertListItemAt(&project->timelineClips, moved, static_cast<int16_t>(pick(video.size())));
                break;
            }
            case 2: { // a clip deleted
                // The last clip is never deleted, because the other cases pick from the video
                // clips without checking for none.
                if (video.size() < 2)
                    break;
                _RKClip* doomed = video[pick(video.size())];
                RKRemoveClipFromList(&project->timelineClips, doomed);
                // Disposing works on a whole list, so the clip must be cut off first, or the clips
                // after it would go as well.
                doomed->next = doomed->prev = nullptr;
                RKDisposeClipList(&doomed);
                break;
            }
            case 3: { // a chapter added on a video clip
                _RKClip* owner = video[pick(video.size())];
                // At least 1, since the random number is taken modulo the span.
                const auto span = static_cast<uint32_t>(std::max<int64_t>(owner->outPoint - owner->inPoint, 1));
                KXChapterMarker::addMarkerToSortedArray(
                    KXChapterMarker::chapterMarkerAtLocation(static_cast<int32_t>(random() % span),
                                                             LMString::string("c").get()).get(),
                    owner->chapterMarkers);
                break;
            }
            case 4: { // a chapter moved
                _RKClip* owner = video[pick(video.size())];
                if (owner->chapterMarkers->count() == 0)
                    break;
                // The location is changed on the marker itself, without the array being touched,
                // and may lie past the end of a short clip. The kept list has to notice both.
                KXChapterMarkerAt(owner->chapterMarkers, pick(owner->chapterMarkers->count()))
                    ->setLocation(static_cast<int32_t>(pick(300)));
                // Setting a location does not move the marker within the array, so the order has
                // to be restored here.
                KXChapterMarker::sortChapterMarkerArray(owner->chapterMarkers);
                break;
            }
            case 5: { // a chapter deleted
                _RKClip* owner = video[pick(video.size())];
                if (owner->chapterMarkers->count() > 0)
                    owner->chapterMarkers->removeObjectAtIndex(pick(owner->chapterMarkers->count()));
                break;
            }
            case 6: // the speed changed
                RKSetClipSpeedFactor(video[pick(video.size())], rates[pick(5)]);
                break;
            case 7: { // trimmed
                _RKClip* trimmed = video[pick(video.size())];
                // The in point is 0 to 9 and the out point 20 to 319, so the clip keeps at least
                // 11 frames.
                RKChangeClipInOutPoints(trimmed, static_cast<int64_t>(pick(10)), static_cast<int64_t>(20 + pick(300)));
                break;
            }
            case 8: { // an audio clip added with a chapter
                _RKAudioClip* song =
                    appendAudioClip(static_cast<int32_t>(pick(2000)), static_cast<int64_t>(pick(50)), 400, 0, 2000);
                // An audio clip may come without an array for its chapters, so one is made before
                // adding.
                if (!song->chapterMarkers)
                    song->chapterMarkers = KXNewMutableArray();
                KXChapterMarker::addMarkerToSortedArray(
                    KXChapterMarker::chapterMarkerAtLocation(static_cast<int32_t>(pick(300)), LMString::string("a").get())
                        .get(),
                    song->chapterMarkers);
                break;
            }
            case 9: { // an audio clip moved or deleted
                if (audio.empty())
                    break;
                _RKAudioClip* song = audio[pick(audio.size())];
                if (pick(2) == 0) {
                    // A plain write to the field, with no call that could announce it, so the kept
                    // list must find the change by looking at the clips.
                    song->startFrame = static_cast<int32_t>(pick(3000));
                } else {
                    RKRemoveAudioClipFromList(&project->audioClips, song);
                    song->next = song->prev = nullptr;
                    RKDisposeAudioClipLIst(&song);
                }
                break;
            }
            case 10:
                // May come when no step is recorded, such as right after the lists were replaced;
                // the two lists must agree then too.
                RKPerformUndo();
                break;
            case 11:
                RKPerformRedo();
                break;
            case 12: // the lists replaced, as by closing one project and opening another
                // Carried out one time in four, as each replacement reduces the project to a
                // single clip and takes the variety out of the following steps.
                if (pick(4) != 0)
                    break;
                // The recorded steps belong to the old lists, so they go before the clips are
                // disposed, and the project counts as closed while its lists are replaced.
                RKClearUndoStack();
                RKSetProjectOpen(0);
                RKDisposeClipList(&project->timelineClips);
                RKDisposeAudioClipLIst(&project->audioClips);
                // Added before the project opens again, so the cases that pick a video clip still
                // find one.
                appendClip(&project->timelineClips, 0, 100 + pick(500));
                RKSetProjectOpen(1);
                break;
            default: // a title changed: the list is unchanged and still shows it
                // The references share the marker objects with the clips, so a new title shows in
                // the kept list without rebuilding it.
                if (video[0]->chapterMarkers->count() > 0)
                    KXChapterMarkerAt(video[0]->chapterMarkers, 0)->setTitle(LMString::string("t").get());
                break;
            }
        }
    }
}

} // namespace chapterpanetest
