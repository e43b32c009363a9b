/*
 * Exercises the undo history of an open project: recording, undo, redo, trimming, low memory,
 * revert and cancelling. A step holds the project as it was before an edit, so the tests record
 * first and change the lists afterwards. Lists are compared by their records, and by address where
 * undo must hand back the same clips and not copies. The fixture opens a project for each test and
 * closes it again. The table near the end replays short scripts, then undoes and redoes everything
 * and checks the project and the stack each time.
 */
#include "CoreServiceDoubles.h"
#include "RandomEdits.h"
#include "UndoInvariants.h"

#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;

using coretest::ClipRecord;

// A picture of the project that can be compared after its lists have changed. The audio lists and
// the frame range are not part of it.
struct ProjectLists {
    std::vector<ClipRecord> timeline;
    std::vector<ClipRecord> shelf;
    std::vector<ClipRecord> trash;
    int32_t playHead;
    bool operator==(const ProjectLists&) const = default;
};

class coreUndo : public CoreTest {
protected:
    // Set once the project is open, and meant for use until TearDown closes it.
    _RKProject* project = nullptr;

    void SetUp() override
    {
        CoreTest::SetUp();
        RKSetProjectOpen(1);
        project = RKGetProject();
    }

    void TearDown() override
    {
        // The project closes first, while what the base fixture set up is still there.
        RKSetProjectOpen(0);
        CoreTest::TearDown();
    }

    ProjectLists lists() const
    {
        return {coretest::RecordsOf(project->timelineClips), coretest::RecordsOf(project->shelfClips),
                coretest::RecordsOf(project->videoTrashClips), project->playHead};
    }

    // The clip belongs to the list it was appended to; the returned pointer lets a test split,
    // move or nudge it.
    _RKClip* named(_RKClip** list, const char* name, int64_t length)
    {
        _RKClip* clip = appendClip(list, length);
        RKSetClipName(LMString::string(name).get(), clip);
        return clip;
    }
};

TEST_F(coreUndo, UndoAndRedoRestoreEveryListRecordByRecord)
{
    _RKClip* a = named(&project->timelineClips, "A", 30);
    _RKClip* b = named(&project->timelineClips, "B", 20);
    named(&project->shelfClips, "C", 10);
    // states[n] is the project after edit n and kinds[n - 1] is the kind of that edit, so undoing
    // step n must give states[n - 1] and redoing it states[n].
    std::vector<ProjectLists> states{lists()};
    std::vector<uint8_t> kinds;

    // Cut B to the trash.
    RKRecordUndoStep(7);
    kinds.push_back(7);
    // A clip is linked through its own next field, so it has to leave the timeline before the
    // trash can take it.
    RKRemoveListItem(&project->timelineClips, b);
    RKAppendClip(&project->videoTrashClips, b);
    // No other edit here moves the play head, which is why undoing step 1 alone must report that
    // it changed.
    project->playHead = 12;
    states.push_back(lists());

    // Split A; the piece follows it.
    RKRecordUndoStep(10);
    kinds.push_back(10);
    // The split hands back a piece that is in no list yet; the insertion below puts it behind A.
    _RKClip* piece = RKSplitClip(a, 12);
    RKInsertListItemAfter(&project->timelineClips, piece, a);
    states.push_back(lists());

    // Nudge the piece: a black clip appears before it; it records its own step.
    EXPECT_EQ(RKNudgeClip(5, piece, false, false), 0);
    // The test makes no recording call for this one: the nudge does it, under kind 6.
    kinds.push_back(6);
    states.push_back(lists());

    // Paste the shelf at the end, selected.
    RKRecordUndoStep(9);
    kinds.push_back(9);
    RKCopyClipListInto(project->shelfClips, &project->timelineClips);
    RKGetLastListItem(project->timelineClips)->selected = 1;
    states.push_back(lists());
    EXPECT_EQ(RKGetUndoLevel(), 4);

    // Taken before the first undo, to be compared once all four steps have been redone.
    const std::vector<const _RKClip*> liveBeforeUndo = coretest::AddressesOf(project->timelineClips);
    for (int step = 4; step >= 1; --step) {
        SCOPED_TRACE(step);
        // These start with values that the call must overwrite: a step is undone, no kind used
        // here is 0, and three of the four undos leave the play head alone.
        uint8_t undone = 0;
        uint8_t kind = 0;
        bool playHeadChanged = true;
        RKUndoStep(&undone, &playHeadChanged, &kind);
        EXPECT_EQ(undone, 1);
        EXPECT_EQ(kind, kinds[step - 1]);
        EXPECT_EQ(playHeadChanged, step == 1);
        EXPECT_EQ(lists(), states[step - 1]);
        EXPECT_EQ(RKGetRedoStepKind(), kinds[step - 1]);
    }
    // With no step left the kind reads 3, and a further undo answers with a beep.
    EXPECT_EQ(RKGetUndoStepKind(), 3);
    RKPerformUndo();
    EXPECT_EQ(shell.beeps, std::vector<int16_t>{3});

    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        RKPerformRedo();
        EXPECT_EQ(lists(), states[step]);
        EXPECT_EQ(RKGetUndoStepKind(), kinds[step - 1]);
    }
    // The redone state is the very records that were live, not copies.
    EXPECT_EQ(coretest::AddressesOf(project->timelineClips), liveBeforeUndo);
    // With nothing to redo the kind reads 4, and a further redo leaves the lists alone.
    EXPECT_EQ(RKGetRedoStepKind(), 4);
    RKPerformRedo();
    EXPECT_EQ(lists(), states[4]);

    // Undo, then a new edit: the redo state is gone.
    RKPerformUndo();
    RKPerformUndo();
    EXPECT_EQ(lists(), states[2]);
    // Recording at level 2 throws away the two steps that could be redone, so the level becomes 3
    // and not 5, and one undo leads back to states[2].
    RKRecordUndoStep(8);
    RKDisposeClipList(&project->shelfClips);
    EXPECT_EQ(RKGetRedoStepKind(), 4);
    EXPECT_EQ(RKGetUndoLevel(), 3);
    RKPerformUndo();
    EXPECT_EQ(lists(), states[2]);
    // One undo does not make the window count as unedited while earlier steps remain; clearing the
    // history does.
    EXPECT_EQ(shell.windowEdited.back(), true);
    RKClearUndoStack();
    EXPECT_EQ(shell.windowEdited.back(), false);
}

TEST_F(coreUndo, ThirtyEditsKeepTheNewestTwentyFive)
{
    for (int edit = 0; edit < 30; ++edit) {
        // The kind changes from edit to edit and the list grows each time, so no recording can
        // pass for a relabelling of the one before.
        RKRecordUndoStep(static_cast<uint8_t>(6 + edit % 3));
        appendClip(&project->timelineClips, 10 + edit);
    }
    EXPECT_EQ(RKGetUndoLevel(), 25);
    EXPECT_TRUE(RKUndoHistoryWasTrimmed());
    for (int undo = 0; undo < 25; ++undo)
        RKPerformUndo();
    EXPECT_TRUE(shell.beeps.empty());
    // Of 30 appended clips, 25 can be undone. The other 5 belong to the oldest steps, which the
    // stack gave up.
    EXPECT_EQ(RKCountClips(project->timelineClips, false), 5);
    // The 26th undo has no step to take: it beeps once and the five clips stay.
    RKPerformUndo();
    EXPECT_EQ(shell.beeps.size(), 1u);
    EXPECT_EQ(RKCountClips(project->timelineClips, false), 5);
    RKClearUndoStack();
    EXPECT_FALSE(RKUndoHistoryWasTrimmed());
}

TEST_F(coreUndo, RecordingWithoutAChangeOnlyRelabels)
{
    appendClip(&project->timelineClips, 10);
    RKUndoSnapshot* first = RKRecordUndoStep(7);
    // Nothing changed since the first recording, so a second snapshot would equal it. The same one
    // comes back with the new kind and the level stays at 1.
    EXPECT_EQ(RKRecordUndoStep(9), first);
    EXPECT_EQ(RKGetUndoLevel(), 1);
    EXPECT_EQ(RKGetUndoStepKind(), 9);
    // Recording on open reuses that snapshot as well and marks it, which is why the next real step
    // below brings the level to 2.
    EXPECT_EQ(RKRecordUndoStepOnOpen(12)->openMark, 1);

    // Cancelling withdraws the step just recorded, but not once an undo came between.
    project->playHead = 4;
    appendClip(&project->timelineClips, 10);
    RKRecordUndoStep(10);
    EXPECT_EQ(RKGetUndoLevel(), 2);
    RKCancelUndoStep();
    EXPECT_EQ(RKGetUndoLevel(), 1);
    RKRecordUndoStep(10);
    appendClip(&project->timelineClips, 5);
    RKPerformUndo();
    // The undo has already taken the step back. Cancelling now must not take another, so the level
    // is read here and compared after the call.
    const int16_t level = RKGetUndoLevel();
    RKCancelUndoStep();
    EXPECT_EQ(RKGetUndoLevel(), level);
}

TEST_F(coreUndo, TrimmingKeepsTheNewestSnapshots)
{
    std::vector<RKUndoSnapshot*> recorded;
    for (int edit = 0; edit < 5; ++edit) {
        recorded.push_back(RKRecordUndoStep(7));
        appendClip(&project->timelineClips, 10);
    }
    // Four of five snapshots go. The newest moves down to slot 0, and the slots above it must be
    // empty.
    RKTrimUndoStack(1);
    EXPECT_EQ(RKGetUndoLevel(), 1);
    EXPECT_EQ(RKGetUndoSnapshotInSlot(0), recorded[4]);
    for (int16_t slot = 1; slot < 5; ++slot)
        EXPECT_EQ(RKGetUndoSnapshotInSlot(slot), nullptr);
    EXPECT_EQ(RKFindUndoSnapshotIndex(recorded[4]), 0);
    // Asking for a snapshot that has left the stack is a bad argument, reported as a failure and
    // not as an index.
    EXPECT_EQ(failureOf([&] { RKFindUndoSnapshotIndex(recorded[0]); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([] { RKTrimUndoStack(0); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([] { RKTrimUndoStack(27); }).failureMode, kRKBadArgumentFailure);
    RKClearUndoStack();
    // Trimming an empty stack is allowed and leaves it empty, unlike a count of 0 or 27, which is
    // refused.
    RKTrimUndoStack(1);
    EXPECT_EQ(RKGetUndoLevel(), 0);
}

TEST_F(coreUndo, LowMemoryTrimsTheStackAndNeverPushesAnEmptySnapshot)
{
    appendClip(&project->timelineClips, 10);
    // Three steps are on the stack after this loop, and the timeline holds 1 + 3 = 4 clips.
    for (int edit = 0; edit < 3; ++edit) {
        RKRecordUndoStep(7);
        appendClip(&project->timelineClips, 10);
    }
    // The second attempt succeeds: one older snapshot and the new one stay.
    timeline.failDeepCopies = 1;
    ASSERT_NE(RKRecordUndoStep(9), nullptr);
    EXPECT_EQ(shell.alertKeys, std::vector<std::string>{"kAlertLowMemoryAndReduceUndoStackHCN"});
    EXPECT_EQ(RKGetUndoLevel(), 2);
    appendClip(&project->timelineClips, 10);

    // Both attempts fail: the step is dropped and the edit goes on.
    const ProjectLists before = lists();
    // Now the retry fails too, so the call returns nullptr. Callers must expect that and carry on
    // without a step. The step left is the one of kind 9, taken with 4 clips, which is why undoing
    // from 5 leads back to 4.
    timeline.failDeepCopies = 2;
    EXPECT_EQ(RKRecordUndoStep(10), nullptr);
    EXPECT_EQ(RKGetUndoLevel(), 1);
    EXPECT_TRUE(RKUndoHistoryWasTrimmed());
    EXPECT_EQ(lists(), before);
    // Undo goes back to the newest snapshot kept, taken before the fourth clip's edit.
    RKPerformUndo();
    EXPECT_EQ(RKCountClips(project->timelineClips, false), 4);

    // Cancel: the edit ends before it changes anything.
    shell.alertAnswer = 2;
    timeline.failDeepCopies = 1;
    // The failure leaves the recording call itself. A caller that records before it edits has
    // therefore changed nothing yet.
    const RKException failure = failureOf([] { RKRecordUndoStep(11); });
    EXPECT_EQ(failure.failureMode, kRKUserCancelledFailure);
    EXPECT_STREQ(failure.errorMessage, "canceled");
}

TEST_F(coreUndo, RevertGivesTheSavedListsAndKeepsARevertableCopy)
{
    named(&project->timelineClips, "A", 30);
    // The saved state is a snapshot apart from the undo steps: the revert empties the history, yet
    // the snapshot is still there to be read at the end.
    RKTakeSavedStateSnapshot();
    const ProjectLists saved = lists();
    RKRecordUndoStep(7);
    named(&project->timelineClips, "B", 10);
    RKRevertToSavedSnapshot(true);
    EXPECT_EQ(lists(), saved);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    // The edited lists went with the revert (the leak checker sees any
    // record left behind).

    // Edits, undo and redo after a revert leave the saved state alone.
    RKRecordUndoStep(7);
    named(&project->timelineClips, "C", 10);
    RKPerformUndo();
    RKPerformRedo();
    RKRecordUndoStep(8);
    RKPerformUndo();
    RKRecordUndoStep(9);
    RKClearUndoStack();
    // The next line reads through this pointer, so the test has to stop here if it is null.
    ASSERT_NE(RKGetSavedStateSnapshot(), nullptr);
    EXPECT_EQ(coretest::RecordsOf(RKGetSavedStateSnapshot()->timeline), saved.timeline);
    RKDropSavedStateSnapshot();
    EXPECT_EQ(RKGetSavedStateSnapshot(), nullptr);
}

TEST_F(coreUndo, UndoReadoptsOnlyASelectionThatDiffers)
{
    appendClip(&project->timelineClips, 10, true);
    // The selection type is set by hand and firstSelectedItem stays null, which makes that field
    // the sign of whether an undo adopted the selection again.
    project->selection.selType = kRKTimelineSelection;
    RKRecordUndoStep(7);
    appendClip(&project->timelineClips, 10);
    RKPerformUndo();
    // Equal records: the restored selection is taken as it stands.
    EXPECT_EQ(project->selection.firstSelectedItem, nullptr);

    // A frame range that differs: the restored timeline selection is adopted again.
    RKSetFrameSelection(&project->selection.frameSel, 0, 5);
    RKRecordUndoStep(7);
    appendClip(&project->timelineClips, 10);
    // Clearing the range makes the live selection differ from the recorded one. The undo then has
    // to find the first selected clip again as well as bring the range back.
    RKClearFrameSelection(&project->selection.frameSel);
    RKPerformUndo();
    EXPECT_EQ(project->selection.firstSelectedItem, project->timelineClips);
    EXPECT_EQ(project->selection.frameSel.isValid, 1);
}

TEST_F(coreUndo, ListedKindsAndReferences)
{
    const uint8_t listed[] = {6, 13, 16, 20, 22, 24, 28, 32, 35, 37, 40, 42, 44, 45};
    const uint8_t unlisted[] = {0, 3, 5, 14, 15, 21, 25, 27, 33, 34, 38, 39, 41, 43, 46};
    // The kind is printed as an int, because a uint8_t would go into the message as a character.
    for (uint8_t kind : listed)
        EXPECT_TRUE(RKIsListedUndoKind(kind)) << int(kind);
    for (uint8_t kind : unlisted)
        EXPECT_FALSE(RKIsListedUndoKind(kind)) << int(kind);

    const RKException failure = failureOf([] { RKAddUndoReference(nullptr, nullptr); });
    EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
    // The failure reports a fixed line number, and this check holds it to 43.
    EXPECT_EQ(failure.lineNumber, 43);
}

// Sequences that once left a slot naming lists the project had changed
// since: each ends in a whole project, with what the user expects.
struct Script {
    _RKProject* project;

    // Looks through the timeline first and then the shelf, not the trash, and passes over clips
    // without a name. An unknown name fails the test and gives nullptr.
    _RKClip* clip(const char* name) const
    {
        for (_RKClip* head : {project->timelineClips, project->shelfClips})
            for (_RKClip* each = head; each != nullptr; each = static_cast<_RKClip*>(each->next))
                if (each->name != nullptr && each->name->utf8() == name)
                    return each;
        ADD_FAILURE() << "no clip " << name;
        return nullptr;
    }
    void nudge(const char* name, int32_t delta) const { RKNudgeClip(delta, clip(name), false, false); }
    // Reaches the first clip without asking for its name, as a script needs once a black clip
    // stands at the front.
    void nudgeFirst(int32_t delta) const { RKNudgeClip(delta, project->timelineClips, false, false); }
    void import(const char* name, int64_t length) const
    {
        // The step is recorded before the clip joins the shelf, so undoing the import takes the
        // clip out again.
        RKRecordUndoStep(13);
        _RKClip* added = RKCreateClip(1, true);
        added->outPoint = length;
        RKSetClipName(LMString::string(name).get(), added);
        RKAppendClip(&project->shelfClips, added);
    }
    static void undo() { RKPerformUndo(); }
    static void redo() { RKPerformRedo(); }
};

// The timeline, the shelf and the trash, the range and the play head.
std::string summary(_RKProject* project)
{
    // An empty list adds no text, so "A:30 B:40 / C:20 /  / 5-20 / 12" reads as timeline, shelf,
    // an empty trash, the range and the play head.
    const _RKFrameSelection& range = project->selection.frameSel;
    return coretest::DescribeList(project->timelineClips) + " / " + coretest::DescribeList(project->shelfClips) +
           " / " + coretest::DescribeList(project->videoTrashClips) + " / " +
           (range.isValid ? std::to_string(range.startFrame) + "-" + std::to_string(range.endFrame) : "no range") +
           " / " + std::to_string(project->playHead);
}

// The scripts capture nothing, so each lambda converts to the plain function pointer.
struct Reproduction {
    const char* name;
    void (*run)(Script&);
    const char* expected;
    const char* undoneTimeline = "A:30 B:40"; // after undoing every step
};

// In the first row the nudges by 1 and -1 form one step, so a single undo passes both. In the
// third, the opening nudge leaves a black clip that undoing everything does not remove, hence its
// own undoneTimeline. In the last, 20 black frames are split into 10 and 10; a nudge by -15 can
// use up no more than the 10 of the piece next to A, so "#:10" remains.
const Reproduction kReproductions[] = {
    {"a nudge back after undo and redo joins the nudge before it",
     [](Script& s) {
         s.nudge("A", 1);
         s.undo();
         s.redo();
         s.nudge("A", -1);
         s.undo();
     },
     "A:30 B:40 /  /  / no range / 0"},
    {"a nudge while redo is offered records its own step",
     [](Script& s) {
         s.nudge("B", 5);
         coretest::SpeedStep(s.clip("A"), 1.0f);
         s.undo();
         s.nudge("A", 3);
         s.redo();
         s.undo();
         s.redo();
     },
     "#:3 A:30 #:5 B:40 /  /  / no range / 0"},
    {"cutting the first clip after a nudge that moved nothing, undone and redone",
     [](Script& s) {
         RKNudgeClip(10, s.project->timelineClips, true, false); // a black clip before A
         s.nudgeFirst(1);                                          // black clips do not move
         s.undo();
         s.redo();
         coretest::CutToTrash(&s.project->timelineClips, s.project->timelineClips);
         s.undo();
         s.redo();
     },
     "A:30 B:40 /  / #:10 / no range / 0", "#:10 A:30 B:40"},
    {"a range and a play head set after a redo come back after undo and redo",
     [](Script& s) {
         s.import("C", 20);
         s.undo();
         s.redo();
         RKSetFrameSelection(&s.project->selection.frameSel, 5, 20);
         RKSetProjectPlayHead(s.project, 12);
         s.undo();
         s.redo();
     },
     "A:30 B:40 / C:20 /  / 5-20 / 12"},
    {"a nudge left that cannot move keeps what can be redone",
     [](Script& s) {
         s.import("C", 20);
         s.undo();
         s.nudge("A", -1);
         s.redo();
     },
     "A:30 B:40 / C:20 /  / no range / 0"},
    {"a black piece of a split shrinks to nothing, never below",
     [](Script& s) {
         s.nudge("A", 20);
         _RKClip* piece = RKSplitClip(s.project->timelineClips, 10);
         RKInsertListItemAfter(&s.project->timelineClips, piece, s.project->timelineClips);
         s.nudge("A", -15);
     },
     "#:10 A:30 B:40 /  /  / no range / 0"},
};

TEST_F(coreUndo, SequencesThatOnceLeftStaleSlotsEndInWholeProjects)
{
    for (const Reproduction& row : kReproductions) {
        SCOPED_TRACE(row.name);
        // Rows must not see one another's clips or steps, so each starts from a reset project with
        // A and B alone.
        resetProject();
        RKSetProjectOpen(1);
        named(&project->timelineClips, "A", 30);
        named(&project->timelineClips, "B", 40);
        Script script{project};
        row.run(script);
        EXPECT_EQ(summary(project), row.expected);
        EXPECT_TRUE(coretest::CheckProjectAndUndoStack(row.name));
        // Without a callback the walk just counts. Its count must match the number of distinct
        // clips, so a clip met twice or missed shows up here.
        EXPECT_EQ(RKForEachClipEverywhere(nullptr, false, nullptr), coretest::CountDistinctClipsEverywhere());
        // Undoing everything gives back the clips the sequence started
        // from, and redoing everything the state it ended in.
        const std::string ended = summary(project);
        // Both loops run to the end of the history, past the point where the script stopped. The
        // first row ends with an undo, and it still compares equal because its two nudges cancel
        // out.
        while (RKGetUndoStepKind() != kRKNothingToUndo)
            RKPerformUndo();
        EXPECT_EQ(coretest::DescribeList(project->timelineClips), row.undoneTimeline);
        while (RKGetRedoStepKind() != kRKNothingToRedo)
            RKPerformRedo();
        EXPECT_EQ(summary(project), ended);
        EXPECT_TRUE(coretest::CheckProjectAndUndoStack(std::string(row.name) + ", undone and redone"));
    }
}

TEST_F(coreUndo, AWalkOverEveryClipAfterAnUndoVisitsEachOnce)
{
    named(&project->timelineClips, "A", 30);
    named(&project->shelfClips, "B", 40);
    RKRecordUndoStep(13);
    named(&project->timelineClips, "C", 20);
    RKPerformUndo();
    // The live lists, the snapshot that redo restores; the current slot
    // stands for the live lists.
    EXPECT_EQ(RKForEachClipEverywhere(nullptr, false, nullptr), 2 + 3);
    RKPerformRedo();
    EXPECT_EQ(RKForEachClipEverywhere(nullptr, false, nullptr), 3 + 2);
}

} // namespace
