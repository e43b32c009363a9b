// Copy, cut, clear, paste and paste over as the menus call them, with their
// undo steps, refusals and questions.
#include "EditTestSupport.h"

#include "core/RKEditCommands.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

namespace {

using edittest::EditTest;

// The pasted list stands in for the pasteboard's clips: commands copy from it and leave it as it
// was, so the fixture keeps ownership. Results are read as text, where a star marks a selected
// clip and a tilde a reversed one. A part split off a clip gets "/1" added to its name, so
// A/140-100 means clip A/1 from 40 to 100, not a clip starting at 140.
class coreEditCommands : public EditTest {
protected:
    _RKClip* pasted = nullptr;

    void TearDown() override
    {
        // Some tests have already emptied the list by now. Disposing sets the pointer to null, and
        // an empty list may be disposed of again.
        RKDisposeClipList(&pasted);
        EditTest::TearDown();
    }

    // Both ends belong to the range: 10 to 59 selects 50 played frames.
    void selectRange(int32_t start, int32_t end)
    {
        RKSetFrameSelection(&project->selection.frameSel, start, end);
    }
};

TEST_F(coreEditCommands, PasteWithNothingSelectedGoesWhereThePlayHeadIs)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t playHead;
        const char* expected;
    };
    // On the first or last frame of a clip the paste goes to the nearest cut and splits nothing,
    // so 99 and 100 give the same list. Inside a reversed clip the part played first holds the
    // media's last frames: at play head 10, A/1 with 90-100 comes first and A keeps 0-90. A play
    // head beyond the end appends.
    const Case cases[] = {
        {"on a clip's first frame", false, 100, "A0-100 P0-30* B0-100"},
        {"on a clip's last frame", false, 99, "A0-100 P0-30* B0-100"},
        {"inside a clip", false, 40, "A0-40 P0-30* A/140-100 B0-100"},
        {"inside a reversed clip", true, 10, "A/190-100~ P0-30* A0-90~ B0-100"},
        {"past the end", false, 500, "A0-100 B0-100 P0-30*"},
        {"at the start", false, 0, "P0-30* A0-100 B0-100"},
    };
    add(&pasted, "P", 0, 30, 100);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200)->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 100, 200);
        setPlayHead(each.playHead);
        RKPasteClips(pasted, nullptr, false);
        EXPECT_EQ(timelineText(), each.expected);
        // 9 is the step kind a paste records.
        EXPECT_EQ(RKGetUndoStepKind(), 9);
        // Undo has to rejoin a split clip as well as take the copies out, so the list must read as
        // it did before the paste. Redo must then give the same split and the same selection.
        RKUndoLastEdit();
        EXPECT_EQ(describe(project->timelineClips), each.reversed ? "A0-100~ B0-100" : "A0-100 B0-100");
        RKRedoLastEdit();
        EXPECT_EQ(timelineText(), each.expected);
        // The source is neither moved, selected nor changed by pasting, undoing and redoing, so
        // the next row can use it again.
        EXPECT_EQ(describe(pasted), "P0-30");
        // Dropping the steps keeps one row's lists from being brought back in the next.
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
    }
    // On an empty timeline the copies become the whole list.
    RKPasteClips(pasted, nullptr, false);
    EXPECT_EQ(timelineText(), "P0-30*");
}

TEST_F(coreEditCommands, PasteAfterTheSelectedRunAndItsRefusals)
{
    add(&pasted, "P", 0, 30, 100);
    add(&project->timelineClips, "A", 0, 100, 0, true);
    add(&project->timelineClips, "B", 0, 100, 0, true);
    add(&project->timelineClips, "C", 0, 100);
    // With clips selected their run decides the place, not the play head: the copies follow B, the
    // last selected clip, and take over the selection.
    RKPasteClips(pasted, nullptr, false);
    EXPECT_EQ(timelineText(), "A0-100 B0-100 P0-30* C0-100");
    RKDisposeClipList(&project->timelineClips);

    add(&project->timelineClips, "A", 0, 100, 0, true);
    // X takes ten frames from the clip in front of it, so A and X must stay neighbours. A paste
    // after the selected A would come between them and is refused with an alert, leaving A
    // selected.
    addTransition(&project->timelineClips, "X", 0, 10, 0);
    add(&project->timelineClips, "C", 0, 100);
    RKPasteClips(pasted, nullptr, false);
    EXPECT_EQ(timelineText(), "A0-100* X0-10 C0-100");
    EXPECT_EQ(editShell.alertKeys.back(), "kAlertPasteWouldWreckTransition");
    // Still the step of the paste that succeeded above.
    EXPECT_EQ(RKGetUndoStepKind(), 9);

    _RKClip* withTransition = nullptr;
    add(&withTransition, "Q", 0, 30, 0, true);
    addTransition(&withTransition, "Y", kRKPluginKindTransitionBetween, 5, 5, true);
    add(&withTransition, "R", 0, 30, 0, true);
    RKDisposeClipList(&project->timelineClips);
    // The selected shelf clip makes the shelf the target. Since the list to paste holds a
    // transition, the whole paste is refused, not just the transition left out.
    add(&project->shelfClips, "S", 0, 100, 0, true);
    RKPasteClips(withTransition, nullptr, false);
    EXPECT_EQ(editShell.alertKeys.back(), "kAlertCantPasteTransitionsToShelf");
    EXPECT_EQ(describe(project->shelfClips), "S0-100*");
    EXPECT_EQ(describe(withTransition), "Q0-30* Y0-10* R0-30*");
    RKDisposeClipList(&withTransition);
}

// A paste that fails half-way leaves the lists and the undo stack as they
// were and tells the user with the alert of the failure's kind.
TEST_F(coreEditCommands, AFailedPasteIsWithdrawnAndReported)
{
    add(&project->timelineClips, "A", 0, 100);
    add(&project->timelineClips, "B", 0, 100);
    const auto kindBefore = RKGetUndoStepKind();
    add(&pasted, "P", 0, 30, 100);
    // P has no effect and can be copied, while Q's copy also needs a copy of its effect, which is
    // where the failure set below strikes. One clip has then been copied already.
    add(&pasted, "Q", 0, 30, 100)->effect = editEffects.RKNewEffect();
    for (const RKFailureMode mode : {kRKAllocationFailure, kRKMissingMediaFileFailure}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Alerts pile up in the list, and each round expects exactly one, of its own kind.
        editShell.exceptionAlerts.clear();
        editEffects.failCopies = mode;
        setPlayHead(100);
        // The failure does not reach the caller: the command catches it, withdraws the paste and
        // shows the alert.
        RKPasteClips(pasted, nullptr, false);
        EXPECT_EQ(describe(project->timelineClips), "A0-100 B0-100");
        EXPECT_EQ(RKGetUndoStepKind(), kindBefore);
        EXPECT_EQ(editShell.exceptionAlerts, std::vector<RKFailureMode>{mode});
    }
    editShell.exceptionAlerts.clear();
    editEffects.failCopies = kRKNoFailureClass;
    // The same list now pastes at the same play head, which shows that the two failed rounds left
    // nothing behind.
    RKPasteClips(pasted, nullptr, false);
    EXPECT_EQ(timelineText(), "A0-100 P0-30* Q0-30* B0-100");
    EXPECT_TRUE(editShell.exceptionAlerts.empty());
}

TEST_F(coreEditCommands, PasteOverReplacesTheRangeWithTheCopies)
{
    struct Case {
        const char* what;
        int64_t pastedLength;
        RKClipKind pastedKind;
        int32_t rangeStart; // -1: from the play head
        int32_t rangeEnd;
        const char* expected;
    };
    // The range 10-59 has 50 frames. A 30-frame list is followed by 20 frames of black, while a
    // single still is stretched to 50; one with its in point at 30 becomes 30-80, so only its out
    // point moves. A list longer than the range is cut to it: 50 frames over 10-39 leave 30.
    // Without a range the list's own length counts from the play head, so 30 frames at 10 replace
    // 10 to 39.
    const Case cases[] = {
        {"a shorter list gets black after it", 30, kRKFileClip, 10, 59, "A0-10 P0-30* kInterfaceBlack0-20* A/160-100"},
        {"a single still is stretched", 30, kRKStillClip, 10, 59, "A0-10 P0-50* A/160-100"},
        {"a still split off another is stretched from its start", -30, kRKStillClip, 10, 59,
         "A0-10 P30-80* A/160-100"},
        {"a longer list is cut", 50, kRKFileClip, 10, 39, "A0-10 P0-30* A/140-100"},
        {"from the play head", 30, kRKFileClip, -1, -1, "A0-10 P0-30* A/140-100"},
        {"a range at the end", 30, kRKFileClip, 90, 99, "A0-90 P0-10*"},
        // The one frame left before the range stays before the copies.
        {"a range from the second frame", 30, kRKFileClip, 1, 30, "A0-1 P0-30* A/131-100"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200);
        // A negative length: a still whose in point is that far from 0.
        const int64_t length = each.pastedLength < 0 ? -each.pastedLength : each.pastedLength;
        const int64_t in = each.pastedLength < 0 ? length : 0;
        _RKClip* source = add(&pasted, "P", in, in + length, each.pastedKind == kRKFileClip ? 200 : 0);
        source->kind = each.pastedKind;
        // The play head is at 10 in every row, so the check below can tell a play head moved to
        // the range's start from one left alone.
        setPlayHead(10);
        if (each.rangeStart >= 0)
            selectRange(each.rangeStart, each.rangeEnd);
        RKPasteOverAtPlayhead(pasted);
        EXPECT_EQ(timelineText(), each.expected);
        EXPECT_EQ(project->playHead, each.rangeStart >= 0 ? each.rangeStart : 10);
        // Pasting over has its own step kind, 35, apart from the 9 of a plain paste.
        EXPECT_EQ(RKGetUndoStepKind(), 35);
        // One undo must take back the split, the copies and any black filler together.
        RKUndoLastEdit();
        EXPECT_EQ(timelineText(), "A0-100");
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
        RKDisposeClipList(&pasted);
    }
}

TEST_F(coreEditCommands, CutAndCopyRefuseClipsBeingRendered)
{
    _RKClip* still = addKind(&project->timelineClips, "S", kRKStillClip, 50, true);
    // One selected clip with this flag is enough to stop the whole command.
    still->runtimeState.flags |= kRKClipRendering;
    const int16_t level = RKGetUndoLevel();
    RKCutSelection();
    RKCopySelection();
    // One alert for each command. Both refuse before they write to the pasteboard, record a step
    // or touch the list.
    EXPECT_EQ(editShell.alertKeys,
              (std::vector<std::string>{"kAlertCantOperateOnRenderingClips", "kAlertCantOperateOnRenderingClips"}));
    EXPECT_EQ(timelineText(), "S0-50*");
    EXPECT_EQ(RKGetUndoLevel(), level);
    EXPECT_EQ(editShell.pasteboardWrites, 0);
}

TEST_F(coreEditCommands, CutPutsTheSelectionOnThePasteboardAndUndoBringsItBack)
{
    add(&project->timelineClips, "A", 0, 100);
    add(&project->timelineClips, "B", 0, 50, 0, true);
    add(&project->timelineClips, "C", 0, 70);
    RKCutSelection();
    EXPECT_EQ(timelineText(), "A0-100 C0-70");
    // The cut clip ends up in two places: as a copy on the pasteboard and in the trash. Undo
    // empties the trash again, so the clip does not exist twice in the project.
    EXPECT_EQ(describe(editShell.pastedVideo), "B0-50*");
    EXPECT_EQ(describe(project->videoTrashClips), "B0-50*");
    EXPECT_EQ(RKGetUndoStepKind(), 7);
    RKUndoLastEdit();
    EXPECT_EQ(timelineText(), "A0-100 B0-50* C0-70");
    EXPECT_EQ(project->videoTrashClips, nullptr);
    RKRedoLastEdit();
    EXPECT_EQ(timelineText(), "A0-100 C0-70");

    // A frame range works without any selected clip. Of these 100 frames, 20 to 99 are A's last 80
    // and 100 to 119 are C's first 20.
    selectRange(20, 119);
    RKCopySelection();
    EXPECT_EQ(describe(editShell.pastedVideo), "A20-100 C0-20");
    RKCutSelection();
    EXPECT_EQ(timelineText(), "A0-20 C20-70");
    // The play head goes to the frame where the cut range began.
    EXPECT_EQ(project->playHead, 20);

    // Cutting the end leaves the play head on the new last frame.
    selectRange(40, 69);
    RKCutSelection();
    EXPECT_EQ(timelineText(), "A0-20 C20-40");
    EXPECT_EQ(project->playHead, 39);
}

TEST_F(coreEditCommands, ClearLeavesTransitionsAndRenderingClipsWhole)
{
    add(&project->timelineClips, "A", 0, 100);
    addTransition(&project->timelineClips, "X", 0, 10, 10);
    add(&project->timelineClips, "B", 0, 100);
    // X plays frames 100 to 119, so this range starts inside it. A transition cannot be cut in
    // two, and the command gives up without a step.
    selectRange(105, 130);
    const int16_t level = RKGetUndoLevel();
    RKClearSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100 X0-20 B0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);

    // Declining to lose the transition withdraws the step.
    selectRange(120, 130);
    editShell.deleteTransitionsAnswer = 0;
    RKClearSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100 X0-20 B0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);
    // Just one question so far, so the range that began inside the transition was refused without
    // asking.
    EXPECT_EQ(editShell.deleteTransitionQuestions, std::vector<int16_t>{1});

    editShell.deleteTransitionsAnswer = 1;
    RKClearSelectedClips();
    // Frames 120 to 130 are 11 frames, both ends counted, so B now starts at 11.
    EXPECT_EQ(timelineText(), "A0-100 B11-100");
    EXPECT_EQ(RKGetUndoStepKind(), 8);
    // With neither a frame range nor a selected clip there is nothing to clear, and that is a
    // failure, not a quiet return.
    RKClearFrameSelection(&project->selection.frameSel);
    EXPECT_EQ(coretest::failureOf([] { RKClearSelectedClips(); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreEditCommands, ClearingTheClipUnderThePlayHeadMovesItToTheNextClip)
{
    add(&project->timelineClips, "A", 0, 100);
    add(&project->timelineClips, "B", 0, 100, 0, true);
    add(&project->timelineClips, "C", 0, 100);
    setPlayHead(150);
    RKClearSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100 C0-100");
    // The play head stood in the middle of B. It goes to 100, the first frame of C, which has
    // moved up into B's place.
    EXPECT_EQ(project->playHead, 100);
    EXPECT_EQ(editShell.pasteboardWrites, 0);

    // C is now the second and last clip. No clip follows it, so the play head falls back to A's
    // last frame, 99.
    project->timelineClips->next->selected = 1;
    setPlayHead(150);
    RKClearSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100");
    EXPECT_EQ(project->playHead, 99);
}

TEST_F(coreEditCommands, AFailedEditPutsTheListsBackAndLeavesNoStep)
{
    add(&project->timelineClips, "A", 0, 100, 0, true);
    add(&project->timelineClips, "B", 0, 100, 0, true);
    add(&project->timelineClips, "C", 0, 100);
    // The list is changed after this step, so it no longer matches the snapshot on top and the
    // clear has to record a step of its own. That step is the one to be withdrawn.
    RKRecordUndoStep(6);
    project->timelineClips->outPoint = 90; // an edit whose step is on top
    const int16_t level = RKGetUndoLevel();
    // Makes the move to the trash fail, which comes after the clear has begun its step.
    editShell.failTrash = true;
    // Unlike a failed paste, a failed clear passes its failure on to the caller once lists and
    // steps are back.
    EXPECT_EQ(coretest::failureOf([] { RKClearSelectedClips(); }).failureMode, kRKAllocationFailure);
    EXPECT_EQ(timelineText(), "A0-90* B0-100* C0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);
    EXPECT_EQ(RKGetUndoStepKind(), 6);

    // A step that only relabelled the snapshot on top gets its label back.
    RKClearUndoStack();
    // No edit follows this step, so the clear can reuse its snapshot and change only its kind. The
    // level alone would not show a wrong label, so the kind is checked too.
    RKRecordUndoStep(6);
    const int16_t relabelLevel = RKGetUndoLevel();
    EXPECT_EQ(coretest::failureOf([] { RKClearSelectedClips(); }).failureMode, kRKAllocationFailure);
    EXPECT_EQ(RKGetUndoLevel(), relabelLevel);
    EXPECT_EQ(RKGetUndoStepKind(), 6);
    EXPECT_EQ(timelineText(), "A0-90* B0-100* C0-100");
    editShell.failTrash = false;
}

TEST_F(coreEditCommands, APasteThatFailsPartWayPastesNothing)
{
    add(&pasted, "P", 0, 30);
    add(&pasted, "Q", 0, 30);
    add(&pasted, "R", 0, 30);
    add(&project->shelfClips, "S", 0, 100, 0, true);
    const int16_t level = RKGetUndoLevel();
    // Room for one copy only, so the paste fails at the second of three.
    editTimeline.shelfCellsLeft = 1;
    RKPasteClips(pasted, nullptr, false);
    // S is selected again as well, so the selection is part of what gets put back.
    EXPECT_EQ(describe(project->shelfClips), "S0-100*");
    EXPECT_EQ(describe(pasted), "P0-30 Q0-30 R0-30");
    EXPECT_EQ(RKGetUndoLevel(), level);
    // -1 lifts the limit. The same paste now succeeds and moves the selection from S to the
    // copies.
    editTimeline.shelfCellsLeft = -1;
    RKPasteClips(pasted, nullptr, false);
    EXPECT_EQ(describe(project->shelfClips), "S0-100 P0-30* Q0-30* R0-30*");
}

TEST_F(coreEditCommands, PastedAudioStartsAtThePlayHead)
{
    _RKAudioClip* audio = nullptr;
    // The later clip is added first, so the earliest start has to be searched for and is not
    // simply the first in the list.
    for (int32_t start : {40, 10}) {
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->startFrame = start;
        clip->outPoint = 30;
        clip->trimmedEndFrame = 30;
        RKAddAudioClipToList(&audio, clip);
    }
    setPlayHead(100);
    RKPasteClips(nullptr, audio, true);
    std::vector<int32_t> starts;
    for (_RKListBaseItem* item = project->audioClips; item != nullptr; item = item->next)
        starts.push_back(static_cast<_RKAudioClip*>(item)->startFrame);
    // The clip starting at 10 lands on the play head at 100, a shift of 90 that also takes 40 to
    // 130. Distances between the clips and their order in the list are kept.
    EXPECT_EQ(starts, (std::vector<int32_t>{130, 100}));
    EXPECT_EQ(RKGetUndoStepKind(), 9);
    // The paste made copies, so this list still belongs to the test.
    RKDisposeAudioClipLIst(&audio);
}

} // namespace
