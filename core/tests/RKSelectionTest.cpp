/*
 * Checks how the selection is derived, measured and cleared. The source of truth is the selected
 * flag on each timeline, shelf and audio item, joined by a separate frame range in the project's
 * selection record; RKGetCurrentSelection works out the record from them when asked. Tests
 * therefore set flags while appending clips, or set a frame range, and then query. Adopting a list
 * is the step that makes the lists exclusive, so until it is called several of them may hold
 * selected items at once.
 */
#include "CoreServiceDoubles.h"

#include "core/RKAudioClip.h"
#include "core/RKMemory.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"

#include <gtest/gtest.h>

namespace {

using coretest::CoreTest;
using coretest::failureOf;

class coreSelection : public CoreTest {
protected:
    _RKProject* project = nullptr;

    void SetUp() override
    {
        CoreTest::SetUp();
        RKSetProjectOpen(1);
        project = RKGetProject();
    }

    void TearDown() override
    {
        // Audio clips here are bare records: the audio list is freed by hand.
        while (project->audioClips != nullptr) {
            // Each record is unlinked before it is freed, and all are gone before the base class
            // tears the project down.
            _RKAudioClip* clip = project->audioClips;
            RKRemoveListItem(&project->audioClips, clip);
            RKDisposePtr(clip);
        }
        RKSetProjectOpen(0);
        CoreTest::TearDown();
    }

    // The clip covers the frames from start up to, but not including, start plus out minus in: 5,
    // 0, 20 covers 5 to 24.
    _RKAudioClip* appendAudio(int32_t start, int64_t in, int64_t out, bool selected)
    {
        auto* clip = reinterpret_cast<_RKAudioClip*>(RKNewPtrClear(sizeof(_RKAudioClip)));
        clip->itemType = kRKAudioClipItem;
        clip->startFrame = start;
        clip->inPoint = in;
        clip->outPoint = out;
        clip->selected = selected ? 1 : 0;
        RKAppendListItem(&project->audioClips, clip);
        return clip;
    }
};

TEST_F(coreSelection, RecomputationPrefersTimelineThenShelfThenAudio)
{
    _RKClip* shelfClip = appendClip(&project->shelfClips, 10, true);
    // Nothing announced the new clip; the query finds it by its flag.
    EXPECT_EQ(RKGetCurrentSelection()->selType, kRKShelfSelection);
    EXPECT_EQ(RKGetSelectedClipList(), &project->shelfClips);
    _RKClip* timelineClip = appendClip(&project->timelineClips, 10, true);
    appendClip(&project->timelineClips, 10, true);
    _RKSelection* selection = RKGetCurrentSelection();
    EXPECT_EQ(selection->selType, kRKTimelineSelection);
    EXPECT_EQ(selection->firstSelectedItem, timelineClip);
    EXPECT_EQ(selection->isMultiple, 1);
    // The shelf clip is still flagged at this point, but the count covers the timeline alone, the
    // list that won.
    EXPECT_EQ(RKCountSelectedItems(), 2);

    // Adopting the timeline is what makes the lists exclusive.
    RKAdoptListSelection(project->timelineClips, true, nullptr);
    EXPECT_EQ(shelfClip->selected, 0);
    RKDeselectTimelineClips(false);
    EXPECT_EQ(RKGetCurrentSelection(), nullptr);
    EXPECT_EQ(project->selection.selType, kRKNothingSelected);

    // Only a frame range: the record comes back with no item and the old type.
    project->selection.selType = kRKTimelineSelection;
    // Both ends belong to the range, so frames 3 to 8 make 8 - 3 + 1 = 6 frames.
    RKSetFrameSelection(&project->selection.frameSel, 3, 8);
    selection = RKGetCurrentSelection();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->firstSelectedItem, nullptr);
    EXPECT_TRUE(RKIsSelectionValid(selection));
    EXPECT_TRUE(RKSelectionHasFrameRange());
    EXPECT_EQ(RKGetSelectedFrameCount(), 6);
    RKClearFrameSelection(&project->selection.frameSel);

    // Audio alone is no valid selection, and its list is not the selected one.
    appendAudio(5, 0, 20, true);
    appendAudio(9, 0, 20, true);
    selection = RKGetCurrentSelection();
    EXPECT_EQ(selection->selType, kRKAudioSelection);
    EXPECT_EQ(selection->isMultiple, 1);
    EXPECT_FALSE(RKIsSelectionValid(selection));
    EXPECT_TRUE(RKIsAudioSelection(selection));
    // With audio selected the function still answers with a clip list, falling back to the
    // timeline.
    EXPECT_EQ(RKGetSelectedClipList(), &project->timelineClips);
    int32_t start = 0, end = 0;
    EXPECT_TRUE(RKGetSelectedAudioExtent(&start, &end));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 29);
    EXPECT_EQ(RKGetSelectedAudioOnlySpan(), 24);
}

TEST_F(coreSelection, AdoptingTheShelfClearsTheFrameRangeAndTheTimelineKeepsIt)
{
    _RKClip* timelineClip = appendClip(&project->timelineClips, 30, true);
    appendClip(&project->shelfClips, 10, true);
    appendClip(&project->shelfClips, 10, true);
    RKSetFrameSelection(&project->selection.frameSel, 0, 10);
    // Adopting the timeline clears the shelf's flags but leaves the frame range, which refers to
    // timeline frames.
    RKAdoptListSelection(project->timelineClips, false, nullptr);
    EXPECT_EQ(project->selection.frameSel.isValid, 1);
    EXPECT_EQ(RKCountSelectedInList(project->shelfClips), 0);

    // The adoption above deselected the shelf clips, so both are selected again before the shelf
    // is adopted in turn.
    RKSelectListRange(project->shelfClips, project->shelfClips, project->shelfClips->next);
    RKAdoptListSelection(project->shelfClips, true, nullptr);
    EXPECT_EQ(project->selection.frameSel.isValid, 0);
    EXPECT_EQ(timelineClip->selected, 0);
    EXPECT_EQ(RKGetCurrentSelection()->selType, kRKShelfSelection);
    EXPECT_TRUE(RKIsShelfSelection());

    // A shelf without selected clips selects nothing and clamps the play head to it.
    RKDeselectAllListItems(project->shelfClips);
    project->playHead = 15;
    // Earlier adoptions may have moved the play head; emptying the record makes sure the entry
    // found below comes from the next call.
    timeline.playHeadsSet.clear();
    RKAdoptListSelection(project->shelfClips, true, nullptr);
    EXPECT_EQ(RKGetCurrentSelection(), nullptr);
    ASSERT_FALSE(timeline.playHeadsSet.empty());

    // A lone item is enough here, because the type of the item passed in is checked and 0 is not
    // the type of any list.
    _RKListBaseItem bad{};
    bad.itemType = static_cast<RKItemType>(0);
    EXPECT_EQ(failureOf([&] { RKAdoptListSelection(&bad, true, nullptr); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreSelection, FrameRangesAreClearedValidatedAndCompared)
{
    struct Case {
        uint8_t valid;
        int32_t start;
        int32_t end;
        bool held;
    };
    // Clearing reports whether a usable range was there: it needs the valid flag, a start that is
    // not negative, and a start different from the end. The range is reset in all four cases,
    // whatever the answer.
    const Case cases[] = {{1, 5, 5, false}, {1, 0, 10, true}, {0, 0, 10, false}, {1, -1, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        // The initialiser takes the end before the start.
        _RKFrameSelection range{c.valid, c.end, c.start};
        EXPECT_EQ(RKClearFrameSelection(&range), c.held);
        EXPECT_EQ(range.isValid, 0);
        EXPECT_EQ(range.startFrame, -1);
    }
    appendClip(&project->timelineClips, 50);
    appendClip(&project->timelineClips, 50);
    _RKFrameSelection range{};
    // Set backwards, the range reads 10 to 90 after validation.
    RKSetFrameSelection(&range, 90, 10);
    EXPECT_TRUE(RKValidateFrameSelection(&project->timelineClips, &range));
    EXPECT_EQ(range.startFrame, 10);
    EXPECT_EQ(range.endFrame, 90);
    // Two clips of 50 frames hold frames 0 to 99, so an end of 100 is one too far. The range is
    // then marked invalid, not trimmed.
    RKSetFrameSelection(&range, 10, 100);
    EXPECT_FALSE(RKValidateFrameSelection(&project->timelineClips, &range));
    EXPECT_EQ(range.isValid, 0);
    EXPECT_EQ(failureOf([&] { RKValidateFrameSelection(nullptr, &range); }).failureMode, kRKBadArgumentFailure);

    _RKSelection a{kRKTimelineSelection, nullptr, {1, 9, 2}, 0};
    _RKSelection b = a;
    // isMultiple takes no part in the comparison, while a changed end frame does.
    b.isMultiple = 1;
    EXPECT_TRUE(RKSelectionsEqual(&a, &b));
    b.frameSel.endFrame = 8;
    EXPECT_FALSE(RKSelectionsEqual(&a, &b));
    // The duplicate belongs to the caller, who frees it.
    _RKSelection* copy = RKDuplicateSelection(&a);
    EXPECT_TRUE(RKSelectionsEqual(copy, &a));
    RKDisposePtr(copy);
}

TEST_F(coreSelection, SpansCountGapsBetweenSelectedClipsOnly)
{
    appendClip(&project->timelineClips, 10, true);
    _RKClip* gap = appendClip(&project->timelineClips, 5, false);
    _RKClip* last = appendClip(&project->timelineClips, 20, true);
    appendClip(&project->timelineClips, 7, false);
    // The span runs from the first selected clip to the last, so the gap between them counts and
    // the 7 frames behind them do not: 10 + 5 + 20 = 35.
    EXPECT_EQ(RKMeasureSelectionSpan(true), 35);
    // At this speed the last clip's 20 frames count as 10, giving 10 + 5 + 10 = 25. Passing false
    // measures without the speed and still gives 35.
    last->clipSpeed = 1.0f;
    EXPECT_EQ(RKMeasureSelectionSpan(true), 25);
    EXPECT_EQ(RKMeasureSelectionSpan(false), 35);
    EXPECT_EQ(RKGetFirstSelectedFrame(), 0);
    // The last frame is inclusive and the bounds below are exclusive, hence 24 here and 25 there
    // for the same end.
    EXPECT_EQ(RKGetLastSelectedFrame(), 24);
    int32_t start = 0, end = 0;
    RKGetSelectedVideoBounds(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 25);
    EXPECT_FALSE(RKAreSelectedClipsContiguous());
    // Selecting the clip in the middle closes the gap, so the selected clips now form one run that
    // ends at the last of them.
    gap->selected = 1;
    EXPECT_TRUE(RKAreSelectedClipsContiguous());
    _RKClip* first = nullptr;
    _RKClip* runEnd = nullptr;
    RKGetSelectedClipRun(&first, &runEnd);
    EXPECT_EQ(runEnd, last);
}

TEST_F(coreSelection, KindTestsOverTheSelectedClips)
{
    _RKClip* title = appendClip(&project->timelineClips, 10, true);
    // A title counts as a source clip and a transition does not, so adding the transition below
    // turns the answer to false.
    title->kind = kRKTitleClip;
    EXPECT_TRUE(RKSelectionIsAllSourceClips());
    _RKClip* transition = appendClip(&project->timelineClips, 10, true);
    transition->kind = kRKTransitionClip;
    EXPECT_FALSE(RKSelectionIsAllSourceClips());
    EXPECT_FALSE(RKSelectionHasRenderingClip());
    // One rendering clip of two is enough for the first test, but the second needs all of them.
    transition->runtimeState.flags |= kRKClipRendering;
    EXPECT_TRUE(RKSelectionHasRenderingClip());
    EXPECT_FALSE(RKSelectionIsAllRendering());
    transition->reverseDirection = 1;
    EXPECT_TRUE(RKSelectionHasReversedClip(RKGetCurrentSelection()));
    // Two clips are selected, which already rules out a single still or black clip.
    EXPECT_FALSE(RKIsSingleStillOrBlackSelected(RKGetCurrentSelection()));
    // Whether a clip is filtered is asked of the effects double, not read from the clip.
    effects.filteredClips.push_back(title);
    EXPECT_TRUE(RKSelectionHasFilteredClip());
}

TEST_F(coreSelection, ReversedClipsUnderAFrameRange)
{
    appendClip(&project->timelineClips, 10);
    appendClip(&project->timelineClips, 10)->reverseDirection = 1;
    appendClip(&project->timelineClips, 10);
    struct Case {
        int32_t start;
        int32_t end;
        bool reversed;
    };
    // The reversed clip covers frames 10 to 19. The range 0 to 25 reaches over it with neither end
    // inside, 15 to 5 runs backwards and finds nothing, and 5 to 40 passes the end of the 30-frame
    // timeline yet still meets it.
    const Case cases[] = {{0, 5, false}, {12, 15, true}, {0, 25, true}, {25, 28, false},
                          {15, 5, false}, {22, 40, false}, {5, 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        _RKSelection selection{kRKTimelineSelection, nullptr, {1, c.end, c.start}, 0};
        EXPECT_EQ(RKSelectionHasReversedClip(&selection), c.reversed);
    }
    _RKSelection none{};
    EXPECT_FALSE(RKSelectionHasReversedClip(&none));
}

TEST_F(coreSelection, ExtentsJoinClipsAndTheFrameRange)
{
    appendClip(&project->timelineClips, 10);
    appendClip(&project->timelineClips, 20, true);
    // Impossible starting values, so the results must have been written by the call.
    int32_t start = -5, end = -5;
    EXPECT_TRUE(RKGetSelectedVideoExtent(&start, &end));
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 30);
    // The range starts before the selected clip at 10 to 30 and ends inside it, so joining them
    // moves only the start, to 2.
    RKSetFrameSelection(&project->selection.frameSel, 2, 12);
    EXPECT_TRUE(RKGetSelectedVideoExtent(&start, &end));
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 30);
    // This clip covers 40 to 50. The extent is the outer bounds of everything selected, so the
    // empty stretch from 30 to 40 is included.
    appendAudio(40, 0, 10, true);
    EXPECT_TRUE(RKGetSelectionExtent(&start, &end));
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 50);
    // The clips, the frame range and the audio each keep an extent alive by themselves, so all
    // three have to go before the result is false.
    RKDeselectAllListItems(project->timelineClips);
    RKClearFrameSelection(&project->selection.frameSel);
    RKDeselectAllListItems(project->audioClips);
    EXPECT_FALSE(RKGetSelectionExtent(&start, &end));
}

TEST_F(coreSelection, SelectingNothingClearsEveryListAndTheRange)
{
    appendClip(&project->timelineClips, 10, true);
    appendClip(&project->shelfClips, 10, true);
    appendAudio(0, 0, 10, true);
    RKSetFrameSelection(&project->selection.frameSel, 0, 5);
    // Created after the selection is set up, so it logs just what clearing posts.
    coretest::NotificationLog log;
    // One item from each list makes 3; the frame range is cleared too but not counted. The shell
    // hears of it three times, whereas a single notification is posted.
    EXPECT_EQ(RKSelectNothing(), 3);
    EXPECT_EQ(shell.selectionNotices, 3);
    EXPECT_EQ(RKCountSelectedItems(), 0);
    EXPECT_EQ(project->selection.frameSel.isValid, 0);
    EXPECT_EQ(log.names(), std::vector<std::string>{KXVideoClipCellSelectionStateDidChangeNotification});
    EXPECT_FALSE(RKIsAnythingSelected());
}

} // namespace
