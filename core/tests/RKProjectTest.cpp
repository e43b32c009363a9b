/*
 * Checks the operations that work on a whole project: numbering clips, walking and replacing them
 * across the lists, finding lengths and frame ranges, and choosing where captures go. Tests append
 * clips to the lists of the one record RKGetProject returns, call the operation, then inspect the
 * lists or what the shell, effects and media doubles recorded. Whether a project is open and
 * whether an export to the camera runs are states shared between tests, so the fixture resets both
 * afterwards. Audio clips are bare records that a test must free before it ends.
 */
#include "CoreServiceDoubles.h"
#include "core/RKCoreState.h"
#include "core/RKAudioClip.h"
#include "core/RKMemory.h"
#include "core/RKProjectFile.h"

#include <gtest/gtest.h>

namespace {

using coretest::failureOf;

class coreProject : public coretest::CoreTest {
protected:
    void TearDown() override
    {
        RKSetProjectOpen(0);
        RKSetExportingToCamera(false);
        CoreTest::TearDown();
    }
};

// The two vectors run in parallel: entry i of each comes from the same call of logStep.
struct StepLog {
    std::vector<_RKListBaseItem*> items;
    std::vector<bool> moreThanOne;
};

void logStep(_RKListBaseItem* item, bool moreThanOne, void* reference)
{
    auto* log = static_cast<StepLog*>(reference);
    log->items.push_back(item);
    log->moreThanOne.push_back(moreThanOne);
}

// Frees the very item the walk is standing on, so the walk must fetch the next pointer before it
// calls a step. The reference is the address of the list head, because removing the first clip
// changes the head.
void removeAndDisposeStep(_RKListBaseItem* item, bool, void* reference)
{
    auto** list = static_cast<_RKClip**>(reference);
    auto* clip = static_cast<_RKClip*>(item);
    // Unlinking comes first; disposing first would leave the list pointing at freed memory.
    RKRemoveClipFromList(list, clip);
    DisposeClip(clip);
}

TEST_F(coreProject, UniqueIdentifierCarriesIntoTheHighWord)
{
    _RKProject* project = RKGetProject();
    // This is the largest 32-bit value. The next identifier is 4294967296, whereas a 32-bit
    // counter would wrap to 0 and repeat identifiers. The counter is raised first and the new
    // value is both stored and returned.
    project->lastClipUniqueID = 4294967295u;
    EXPECT_EQ(RKNextUniqueID(project), 4294967296u);
    EXPECT_EQ(project->lastClipUniqueID, 4294967296u);
    EXPECT_EQ(RKNextUniqueID(project), 4294967297u);
}

TEST_F(coreProject, EmptinessRules)
{
    _RKProject* project = RKGetProject();
    EXPECT_TRUE(RKIsProjectEmpty(nullptr));
    EXPECT_TRUE(RKIsTimelineEmpty(nullptr));
    // The same trash clip is judged twice: while the project is closed it does not count, and once
    // the project is open it does.
    appendClip(&project->videoTrashClips, 10);
    EXPECT_TRUE(RKIsProjectEmpty(project)) << "no project is open";
    RKSetProjectOpen(1);
    EXPECT_FALSE(RKIsProjectEmpty(project)) << "a clip in the trash counts";
    EXPECT_TRUE(RKIsTimelineEmpty(project));
    appendClip(&project->shelfClips, 10);
    EXPECT_TRUE(RKIsTimelineEmpty(project)) << "shelf clips are not on the timeline";
    appendClip(&project->timelineClips, 10);
    EXPECT_FALSE(RKIsTimelineEmpty(project));
}

TEST_F(coreProject, WalkSurvivesAStepThatFreesItsItem)
{
    _RKProject* project = RKGetProject();
    for (int i = 0; i < 4; ++i)
        appendClip(&project->timelineClips, 10, i % 2 == 0);
    // Passing false visits all four clips, although just the first and third are selected. The
    // head is null afterwards, so each step really removed its clip.
    EXPECT_EQ(RKForEachListItem(&project->timelineClips, removeAndDisposeStep, false, &project->timelineClips), 4);
    EXPECT_EQ(project->timelineClips, nullptr);
    // With the list now empty the step is not called; it would otherwise follow the null
    // reference. A null list address also yields 0 instead of a failure.
    EXPECT_EQ(RKForEachListItem(&project->timelineClips, removeAndDisposeStep, false, nullptr), 0);
    EXPECT_EQ(RKForEachListItem(static_cast<_RKClip**>(nullptr), logStep, false, nullptr), 0);
}

TEST_F(coreProject, WalkOverTheProjectListsCountsSelectedItems)
{
    _RKProject* project = RKGetProject();
    _RKClip* a = appendClip(&project->timelineClips, 10, true);
    appendClip(&project->timelineClips, 10, false);
    _RKClip* b = appendClip(&project->timelineClips, 10, true);
    appendClip(&project->shelfClips, 10, false);
    _RKClip* c = appendClip(&project->shelfClips, 10, true);

    StepLog log;
    EXPECT_EQ(RKForEachSelectedClip(nullptr, logStep, &log), 3);
    EXPECT_EQ(log.items, (std::vector<_RKListBaseItem*>{a, b, c}));
    // The flag is worked out for each list by itself: two selected clips on the timeline give true
    // for both, while the single one on the shelf gives false, even though three are selected in
    // all.
    EXPECT_EQ(log.moreThanOne, (std::vector<bool>{true, true, false}));
    // Without a step the walk merely counts, here three timeline clips and two shelf clips. The
    // null project stands for the current one.
    EXPECT_EQ(RKForEachProjectClip(nullptr, nullptr, false, nullptr), 5);

    // A walk checks the type of each item and fails on one that is no clip. The right type is put
    // back below so that the list can be torn down normally.
    a->itemType = static_cast<RKItemType>(14);
    EXPECT_EQ(failureOf([&] { RKForEachProjectClip(nullptr, logStep, false, &log); }).failureMode,
              kRKBadArgumentFailure);
    a->itemType = kRKVideoClipItem;
}

TEST_F(coreProject, SelectedFrameRange)
{
    _RKProject* project = RKGetProject();
    int32_t start = 0;
    int32_t end = 0;
    // Without a selection both ends become -1, and a null last argument is accepted.
    RKGetSelectedFrameRange(project, &start, &end, nullptr);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);

    // The fields come in the order valid, end, start, so this is the range from 100 to 250.
    project->selection.frameSel = {1, 250, 100};
    RKGetSelectedFrameRange(project, &start, &end, nullptr);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 250);

    project->selection.frameSel = {};
    _RKClip* first = appendClip(&project->timelineClips, 50, true);
    appendClip(&project->timelineClips, 50, true);
    appendClip(&project->timelineClips, 50, false);
    // Type and first item are set by hand, since the range is read from the selection record and
    // the clips' flags are not enough to fill it.
    project->selection.selType = kRKTimelineSelection;
    project->selection.firstSelectedItem = first;
    // Preset to a value that is neither 0 nor 1, so the 0 below must have been written. The two
    // selected clips cover frames 0 to 49 and 50 to 99, so the inclusive end is 99 and the range
    // does not stay within one clip.
    uint8_t sameClip = 9;
    RKGetSelectedFrameRange(project, &start, &end, &sameClip);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 99);
    EXPECT_EQ(sameClip, 0);
}

TEST_F(coreProject, PlayHeadForSound)
{
    _RKProject* project = RKGetProject();
    project->playHead = 77;
    project->playListStartFlag = 1;
    // The export flag matters only together with a play list: without one the real play head, 77,
    // is returned. With one, and the start flag set, the result is -9999 until the export flag is
    // cleared.
    RKSetExportingToCamera(true);
    EXPECT_EQ(RKGetPlayHeadForSound(project), 77) << "no play list";
    project->playList = RKNewPlayList();
    EXPECT_EQ(project->playList->third, -1);
    EXPECT_EQ(RKGetPlayHeadForSound(project), -9999);
    RKSetExportingToCamera(false);
    EXPECT_EQ(RKGetPlayHeadForSound(project), 77);
}

TEST_F(coreProject, PlayListOwnsItsClips)
{
    _RKPlayList* playList = RKNewPlayList();
    appendClip(&playList->clips, 10);
    appendClip(&playList->clips, 20);
    // The test does not free the two clips itself; disposing the play list takes them along.
    RKDisposePlayList(playList);
    EXPECT_EQ(failureOf([] { RKDisposePlayList(nullptr); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreProject, CaptureDestination)
{
    _RKProject* project = RKGetProject();
    _RKClip** list = nullptr;
    int16_t first = 0;
    EXPECT_FALSE(RKGetCaptureDestinationList(&list, &first, nullptr));
    EXPECT_EQ(list, &project->shelfClips);
    // The shelf is the default destination, reported by a false result and a first index of -1.
    // The index pointer may be null, but the list pointer may not.
    EXPECT_EQ(first, -1);
    shell.importToTimeline = true;
    EXPECT_TRUE(RKGetCaptureDestinationList(&list, nullptr, nullptr));
    EXPECT_EQ(list, &project->timelineClips);
    EXPECT_EQ(failureOf([] { RKGetCaptureDestinationList(nullptr, nullptr, nullptr); }).failureMode,
              kRKBadArgumentFailure);
}

TEST_F(coreProject, QuitWhileRendering)
{
    EXPECT_EQ(RKConfirmQuitWhileRendering(), 1);
    EXPECT_TRUE(shell.quitAlertCounts.empty()) << "nothing rendering: no question";

    // The question counts both kinds of work: two queued renders and one running pan and zoom
    // render make 3.
    effects.queuedRenders = 2;
    media.panZoomRendering = true;
    shell.quitAlertAnswer = 2;
    EXPECT_EQ(RKConfirmQuitWhileRendering(), 2);
    EXPECT_EQ(shell.quitAlertCounts, (std::vector<int16_t>{3}));
    EXPECT_EQ(effects.cancelAllCount, 0);

    // Answer 2 left the renders alone; answer 3 cancels them before it is returned.
    shell.quitAlertAnswer = 3;
    EXPECT_EQ(RKConfirmQuitWhileRendering(), 3);
    EXPECT_EQ(effects.cancelAllCount, 1);
}

TEST_F(coreProject, LastShortClip)
{
    _RKProject* project = RKGetProject();
    _RKClip* first = appendClip(&project->timelineClips, 1);
    _RKClip* last = appendClip(&project->timelineClips, 1);
    // The first clip is one frame long but has a successor, so it fails the test. The last clip
    // passes until its out point moves to 2 and it becomes two frames long.
    RKLastShortClipContext context{0, first};
    EXPECT_FALSE(RKIsLastShortClip(&context));
    context.clip = last;
    EXPECT_TRUE(RKIsLastShortClip(&context));
    last->outPoint = 2;
    EXPECT_FALSE(RKIsLastShortClip(&context));
    context.clip = nullptr;
    EXPECT_EQ(failureOf([&] { RKIsLastShortClip(&context); }).failureMode, kRKProgrammerFailure);
}

// Audio clips are made by hand here: only their lengths are read.
_RKAudioClip* appendAudioClip(_RKAudioClip** list, double seconds, int32_t startFrame, int32_t trimmedStart)
{
    // The record is zeroed memory with no constructor run, so it must go back through RKDisposePtr
    // and never through DisposeClip.
    auto* clip = reinterpret_cast<_RKAudioClip*>(RKNewPtrClear(sizeof(_RKAudioClip)));
    clip->itemType = kRKAudioClipItem;
    clip->durationSeconds = seconds;
    clip->startFrame = startFrame;
    clip->trimmedStartFrame = trimmedStart;
    RKAppendListItem(list, clip);
    return clip;
}

void freeAudioClips(_RKAudioClip** list)
{
    // Reads the head afresh each round, since removing an item moves it; the loop ends with the
    // list empty.
    while (*list != nullptr) {
        _RKAudioClip* clip = *list;
        RKRemoveListItem(list, clip);
        RKDisposePtr(clip);
    }
}

TEST_F(coreProject, ShortestItemOfTimelineAndAudio)
{
    _RKProject* project = RKGetProject();
    int64_t length = 0;
    EXPECT_EQ(RKFindShortestItem(project, &length), nullptr);

    appendClip(&project->timelineClips, 90);
    _RKClip* short1 = appendClip(&project->timelineClips, 40);
    appendClip(&project->timelineClips, 40);
    EXPECT_EQ(RKFindShortestItem(project, &length), short1) << "a tie keeps the earlier item";
    EXPECT_EQ(length, 40);

    // 2 seconds at 25 frames are 50 frames, less the 20 frames before the
    // timeline's start.
    media.frameRate = 25.0;
    // Start frame -30 plus 10 trimmed frames is -20, so 20 of the 50 frames lie before zero. The
    // remaining 30 beat the shortest video clip at 40.
    _RKAudioClip* audio = appendAudioClip(&project->audioClips, 2.0, -30, 10);
    EXPECT_EQ(RKFindShortestItem(project, &length), audio);
    EXPECT_EQ(length, 30);
    freeAudioClips(&project->audioClips);
}

TEST_F(coreProject, WalkEverywhereAndReplaceEverywhere)
{
    _RKProject* project = RKGetProject();
    _RKClip* a = appendClip(&project->timelineClips, 10);
    _RKClip* b = appendClip(&project->timelineClips, 20);
    _RKClip* onShelf = appendClip(&project->shelfClips, 20);
    // The same identifier in two lists makes one replacement call change both.
    onShelf->uniqueID = b->uniqueID;
    // The shelf position belongs to the place, not the content, and has to survive the
    // replacement.
    onShelf->shelfX = 3;
    onShelf->shelfY = 4;
    b->chapterMarkers->addObject(LMMake<coretest::TestMarker>(7));
    EXPECT_EQ(RKForEachClipEverywhere(nullptr, false, nullptr), 3);

    _RKClip* replacement = RKCreateClip(1, false);
    replacement->outPoint = 55;
    replacement->uniqueID = b->uniqueID;
    RKReplaceClipInAllLists(b->uniqueID, replacement);
    // The lists received copies, so the replacement still belongs to the caller and can be
    // disposed at once.
    DisposeClip(replacement);
    EXPECT_EQ(shell.changedLists,
              (std::vector<void*>{&project->timelineClips, &project->shelfClips}));

    // The first clip has another identifier and stays the same object; the new copy takes the old
    // one's place right behind it.
    ASSERT_EQ(project->timelineClips, a);
    auto* timelineCopy = static_cast<_RKClip*>(a->next);
    ASSERT_NE(timelineCopy, nullptr);
    EXPECT_EQ(timelineCopy->outPoint, 55);
    EXPECT_EQ(timelineCopy->chapterMarkers->count(), 1u) << "the replaced clip's chapter markers stay";
    auto* shelfCopy = project->shelfClips;
    ASSERT_NE(shelfCopy, nullptr);
    EXPECT_NE(shelfCopy, timelineCopy) << "each list gets its own copy";
    EXPECT_EQ(shelfCopy->outPoint, 55);
    EXPECT_EQ(shelfCopy->shelfX, 3);
    EXPECT_EQ(shelfCopy->shelfY, 4);
    EXPECT_EQ(failureOf([] { RKReplaceClipInAllLists(0, nullptr); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreProject, AudioFilesSizeCountsEachClip)
{
    _RKProject* project = RKGetProject();
    EXPECT_EQ(RKGetAudioFilesSize(project), 0.0);
    // A zeroed record refers to no file, so it adds nothing to the size.
    _RKAudioClip* withoutFile = appendAudioClip(&project->audioClips, 1.0, 0, 0);
    (void)withoutFile;
    EXPECT_EQ(RKGetAudioFilesSize(project), 0.0);
    freeAudioClips(&project->audioClips);
}

} // namespace
