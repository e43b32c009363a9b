// Bookmarks: the searches with their ties and tolerances, the records of the
// project file, and the commands with their validation, the delete
// tolerance of 10 pixels and the delete-all question undone as one step.
#include "CoreFixture.h"

#include "timeline/KXBookmark.h"
#include "timeline/KXBookmarkController.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "core/tests/CoreServiceDoubles.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXMenuValidator.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMMenu.h"

#include <gtest/gtest.h>

#include <vector>

namespace bookmarktest {

// Fixed answers for the timeline's surroundings: not launching, no monitor offset, nothing to
// deselect and no application object, so the commands depend on the play head and the bookmarks
// alone.
class Neighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    int32_t monitorOffsetFromFirstClip() override { return 0; }
    void deselectClipViewerAndShelfTracks() override {}
    LMObject* applicationObject() override { return nullptr; }
};

// A window in edit mode, with no monitor playing.
using MainWindow = timelinetest::IdleMainWindow;

// The project window in front, a project open, nothing busy.
class Menus : public KXMenuServices {
public:
    bool coreIsBusy() override { return false; }
    bool projectWindowDisabledByModalDialogOrSheet() override { return false; }
    bool monitorIsPlaying() override { return false; }
    bool isInCameraMode() override { return false; }
    bool projectWindowIsMain() override { return true; }
    bool isProjectOpen() override { return true; }
};

// Keeps the order of the arguments and does not sort, so the searches can be tried on arrays whose
// order differs from the order of frames.
LMRef<LMMutableArray> marks(std::vector<int32_t> locations)
{
    auto array = LMMutableArray::array();
    for (int32_t at : locations)
        array->addObject(KXBookmark::createBookmarkAtLocation(at));
    return array;
}

// Gives -1 for no bookmark, so a search that finds nothing fails the comparison instead of
// dereferencing null.
int32_t at(const KXBookmark* bookmark) { return bookmark ? bookmark->location() : -1; }

TEST(timelineBookmark, SearchesAndTheirTies)
{
    // Out of order on purpose: a search that stopped at the first later entry would still have to
    // reach 200 and 300 in the right way.
    LMRef<LMMutableArray> array = marks({100, 300, 200});
    // Both searches are strict. From 200 the bookmark at 200 itself is passed over, giving 300 one
    // way and 100 the other.
    EXPECT_EQ(at(KXBookmark::findNextBookmarkInArray(array.get(), 200)), 300);
    EXPECT_EQ(at(KXBookmark::findPreviousBookmarkInArray(array.get(), 200)), 100);
    EXPECT_EQ(KXBookmark::findNextBookmarkInArray(array.get(), 300), nullptr);
    EXPECT_EQ(KXBookmark::findNextBookmarkInArray(nullptr, 0), nullptr);

    // Two at the same frame after the play head: the one added first.
    LMRef<LMMutableArray> twins = marks({50, 50});
    EXPECT_EQ(KXBookmark::findNextBookmarkInArray(twins.get(), 10), twins->objectAtIndex(0));

    // Nearest within a tolerance: inclusive, the later of equal distances,
    // the first exact match ends the search.
    LMRef<LMMutableArray> around = marks({90, 110, 100, 100});
    // Starts at a value no search can give here, so the checks below prove that the index was
    // written.
    uint32_t index = 99;
    // 90 and 110 are both 10 away, then index 2 matches exactly and ends the search, so the equal
    // bookmark at index 3 is never considered.
    EXPECT_EQ(KXBookmark::findBookmarkInArray(around.get(), 100, 10, &index), around->objectAtIndex(2));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(KXBookmark::findBookmarkInArray(around.get(), 120, 10, &index), around->objectAtIndex(1));
    // The nearest bookmark, 110, is 11 frames away and the tolerance is 10. A failed search also
    // sets the index back to 0, so callers must test the pointer and not the index.
    EXPECT_EQ(KXBookmark::findBookmarkInArray(around.get(), 121, 10, &index), nullptr);
    EXPECT_EQ(index, 0u);
    LMRef<LMMutableArray> sides = marks({90, 110});
    EXPECT_EQ(KXBookmark::findBookmarkInArray(sides.get(), 100, 10), sides->objectAtIndex(1));
}

TEST(timelineBookmark, PropertyListRecords)
{
    LMRef<KXBookmark> read = KXBookmark::bookmarkWithPropertyList(
        LMDictionary::dictionaryWithObjects({{"location", LMNumber::numberWithInt(450)}}).get());
    EXPECT_EQ(read->location(), 450);
    // A dictionary without a location is accepted and reads as frame 0; an object of another type,
    // or null, throws.
    EXPECT_EQ(KXBookmark::bookmarkWithPropertyList(LMDictionary::dictionary().get())->location(), 0);
    auto record = read->objectAsPropertyList();
    EXPECT_EQ(LMCast<LMNumber>(record->objectForKey("location"))->intValue(), 450);
    EXPECT_THROW(KXBookmark::bookmarkWithPropertyList(LMString::string("450").get()), LMException);
    EXPECT_THROW(KXBookmark::bookmarkWithPropertyList(nullptr), LMException);
    EXPECT_EQ(read->description(), "Bookmark:\n\tlocation = 450\n");
}

// Runs the commands against an open project with doubles for the services around it. TearDown
// takes everything out again, because the services and the controller outlive the fixture that
// they point into.
class timelineBookmarkCommands : public timelinetest::CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        RKInstallAudioServices(&audio);
        RKInstallEffectsServices(&effects);
        KXInstallTimelineNeighbours(&neighbours);
        KXInstallMainWindowServices(&mainWindow);
        KXInstallMenuServices(&menus);
        RKSetProjectOpen(1);
        // The project holds a plain pointer, so detach hands it the reference, and TearDown
        // releases that reference before clearing the pointer.
        RKGetProject()->bookmarks = LMMutableArray::array().detach();
        // Both callbacks capture the fixture: a test may change framesPerPixel later and the
        // controller sees it. They must be replaced before the fixture is destroyed.
        KXBookmarkController::installNeighbours({[this] { return framesPerPixel; }, [this] { ++redraws; }});
    }
    void TearDown() override
    {
        KXBookmarkController::setDeleteAllQuestion(nullptr);
        KXBookmarkController::installNeighbours({});
        RKClearUndoStack();
        RKDropSavedStateSnapshot();
        KXReleaseObject(RKGetProject()->bookmarks);
        RKGetProject()->bookmarks = nullptr;
        RKSetProjectOpen(0);
        KXInstallMenuServices(nullptr);
        KXInstallMainWindowServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallAudioServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
        CoreFixture::TearDown();
    }

    // The item carries nothing but its tag, so the answer comes from the tag and the present state
    // of project and play head.
    bool enabled(int32_t tag)
    {
        auto item = LMMake<LMMenuItem>("", nullptr, "");
        item->setTag(tag);
        return controller->validateMenuItem(item.get());
    }
    std::vector<int32_t> locations()
    {
        std::vector<int32_t> out;
        for (const LMRef<LMObject>& object : *RKGetProject()->bookmarks)
            out.push_back(static_cast<KXBookmark*>(object.get())->location());
        return out;
    }
    // Goes through the real command, which adds at the play head, so validation, undo and redraw
    // take part as they do for a user.
    void addAt(int32_t frame)
    {
        KXPlayHeadMgr::setPlayHead(frame, nullptr, 0);
        controller->addBookmark(nullptr);
    }

    coretest::TestShell shell;
    KXTimelineCoreServices timeline;
    coretest::TestAudio audio;
    coretest::TestEffects effects;
    Neighbours neighbours;
    MainWindow mainWindow;
    Menus menus;
    // Shared by all tests of the process, so a question or callback left installed would reach the
    // next test.
    KXBookmarkController* controller = KXBookmarkController::sharedInstance();
    float framesPerPixel = 2.5f;
    int redraws = 0;
};

TEST_F(timelineBookmarkCommands, NextPreviousAndTheirItems)
{
    addAt(100);
    addAt(300);
    addAt(200);
    EXPECT_EQ(redraws, 3);
    EXPECT_FALSE(enabled(KXBookmarkTag::kAdd)); // on a bookmark
    // One frame beside the bookmark at 200 is enough to allow another; the add command has no
    // tolerance.
    KXPlayHeadMgr::setPlayHead(201, nullptr, 0);
    EXPECT_TRUE(enabled(KXBookmarkTag::kAdd));
    KXPlayHeadMgr::setPlayHead(200, nullptr, 0);
    controller->moveToNextBookmark(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 300);
    EXPECT_EQ(KXPlayHeadMgr::flags(), KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollModerate);
    EXPECT_FALSE(enabled(KXBookmarkTag::kNext));
    EXPECT_TRUE(enabled(KXBookmarkTag::kPrevious));
    // Already on the last bookmark: the command leaves the play head at 300 and does not wrap
    // round to 100.
    controller->moveToNextBookmark(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 300);
    // Two steps back from 300, through 200 to 100, although 200 was added last.
    controller->moveToPreviousBookmark(nullptr);
    controller->moveToPreviousBookmark(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 100);
}

TEST_F(timelineBookmarkCommands, DeleteWithinTenPixels)
{
    // 2.5 frames a pixel: 25 frames.
    EXPECT_EQ(KXBookmarkController::deleteTolerance(), 25);
    // With the play head at 100, 126 is 26 frames away and just out of reach, while 75 is 25 away
    // and just within it.
    RKGetProject()->bookmarks->addObject(KXBookmark::createBookmarkAtLocation(126));
    RKGetProject()->bookmarks->addObject(KXBookmark::createBookmarkAtLocation(75));
    KXPlayHeadMgr::setPlayHead(100, nullptr, 0);
    EXPECT_TRUE(enabled(KXBookmarkTag::kDelete));
    controller->deleteBookmark(nullptr);
    EXPECT_EQ(locations(), (std::vector<int32_t>{126}));
    EXPECT_FALSE(enabled(KXBookmarkTag::kDelete));
    // The command checks the tolerance itself, so calling it while its item is disabled leaves the
    // bookmark at 126 alone.
    controller->deleteBookmark(nullptr);
    EXPECT_EQ(locations(), (std::vector<int32_t>{126}));
}

TEST_F(timelineBookmarkCommands, DeleteAllAsksAndUndoesAsOneStep)
{
    addAt(10);
    addAt(20);
    // Captured by reference below, so changing it alters the answer of the question already
    // installed.
    bool answer = false;
    int asked = 0;
    KXBookmarkController::setDeleteAllQuestion([&] {
        ++asked;
        return answer;
    });
    controller->deleteAllBookmarks(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(locations(), (std::vector<int32_t>{10, 20}));
    answer = true;
    controller->deleteAllBookmarks(nullptr);
    EXPECT_TRUE(locations().empty());
    EXPECT_FALSE(enabled(KXBookmarkTag::kDeleteAll));
    // A single undo must bring back both bookmarks in their old order, not one of them.
    RKPerformUndo();
    EXPECT_EQ(locations(), (std::vector<int32_t>{10, 20}));
    // Nothing to delete: no question.
    RKGetProject()->bookmarks->removeAllObjects();
    // The count stays at 2: the empty array is noticed before the question is put.
    controller->deleteAllBookmarks(nullptr);
    EXPECT_EQ(asked, 2);
}

} // namespace bookmarktest
