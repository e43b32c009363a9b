/*
 * Drives the core with a random but repeatable mix of edits, undos, redos and saves, and checks it
 * against a simple model. The model, History, keeps a full copy of the project state for each undo
 * level. It captures the state before an edit and expects exactly that state back from undo. After
 * each step the project, the undo stack and the black clips are checked as well. The run stops at
 * the first failure and prints the seed with the latest steps, so that it can be repeated.
 */
#include "RandomEditRun.h"

#include "EditTestSupport.h"
#include "UndoInvariants.h"
#include "BlackClipAgreement.h"

#include "core/RKClipCopies.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace coretest {

namespace {

// The failure report keeps this many of the latest steps; older ones are dropped as the run goes
// on.
constexpr size_t kActionsShown = 40;

// Works on its own copy, so the caller's state keeps its selection. Field 4 of the record is the
// selected flag.
std::vector<ClipRecord> withoutSelection(std::vector<ClipRecord> records)
{
    for (ClipRecord& record : records)
        std::get<4>(record) = 0;
    return records;
}

std::vector<AudioRecord> withoutSelection(std::vector<AudioRecord> records)
{
    for (AudioRecord& record : records)
        record.selected = 0;
    return records;
}

// Compares the five clip lists without regard to which clips are selected. The play head and the
// frame range play no part, because moving them is not an edit of the clips.
bool sameClips(const ProjectState& a, const ProjectState& b)
{
    return withoutSelection(a.timeline) == withoutSelection(b.timeline) &&
           withoutSelection(a.shelf) == withoutSelection(b.shelf) &&
           withoutSelection(a.trash) == withoutSelection(b.trash) &&
           withoutSelection(a.audio) == withoutSelection(b.audio) &&
           withoutSelection(a.audioTrash) == withoutSelection(b.audioTrash);
}

// The model: the states that undo and redo must give back, by level.
class History {
public:
    // The start state is captured here, so the lists must be filled before the model is made.
    explicit History(EditRun& run) : mRun(run) { restart(); }

    // Belongs right after the undo stack was emptied: the states are found by undo level, and an
    // empty model matches level 0.
    void restart()
    {
        mStates.clear();
        mStart = CaptureProjectState();
    }

    void edit(const RandomEdit& edit)
    {
        // What the preparation changes belongs to the state before the edit, so it has to be done
        // before that state is captured.
        if (edit.prepare != nullptr) {
            edit.prepare(mRun);
            FollowListChanges();
        }
        const ProjectState before = CaptureProjectState();
        const int16_t level = RKGetUndoLevel();
        const RKUndoSnapshot* top = RKGetTopUndoSnapshot();
        const uint8_t topKind = top != nullptr ? top->kind : 0;
        const bool redoOffered = RKGetRedoStepKind() != kRKNothingToRedo;
        // Now and then an edit command runs out of memory part-way.
        edittest::EditDesk& shell = dynamic_cast<edittest::EditDesk&>(RKShell());
        shell.injectedFailure = false;
        // A value of -1 turns the injected failure off. Edits that do not promise to be whole or
        // nothing are not made to fail, since the check that they left no trace would not hold for
        // them.
        shell.failAfterCalls = edit.wholeOrNothing && mRun.chance(25) ? mRun.between(0, 4) : -1;
        bool applied = false;
        try {
            applied = edit.apply(mRun);
        } catch (const RKException& failure) {
            // Injection ends before the state is looked at, so that it cannot disturb the checks.
            shell.failAfterCalls = -1;
            // A service the run left out is the run's fault, not the edit's.
            EXPECT_NE(failure.failureMode, kRKProgrammerFailure)
                << edit.name << ": " << (failure.errorMessage ? failure.errorMessage : "?");
            // A command that fails leaves the project as it found it and no
            // step of its own (or its relabelling undone).
            const std::string what = std::string(edit.name) + " failed (mode " +
                                      std::to_string(failure.failureMode) + (failure.errorMessage ? std::string(": ") + failure.errorMessage : "") + ")";
            expectFailedEditLeftNoTrace(before, level, top, topKind, what);
            return;
        }
        shell.failAfterCalls = -1;
        if (shell.injectedFailure) {
            // Paste and split end quietly when they fail: still whole or nothing.
            expectFailedEditLeftNoTrace(before, level, top, topKind, std::string(edit.name) + " failed quietly");
            return;
        }
        if (!applied)
            return;
        FollowListChanges();
        // Must come before the test for a recorded step: a level one lower would otherwise count
        // as a new step and put the model out of line.
        if (oldestStepDropped(level)) {
            // A full stack gave up its oldest step, then the edit withdrew
            // its own: it changed no clip.
            EXPECT_TRUE(sameClips(CaptureProjectState(), before)) << edit.name << " withdrew its step";
            return;
        }
        // Both comparisons are needed. On a full stack a new step leaves the level as it was, and
        // then a different top snapshot is the one sign of it.
        const bool recorded = RKGetUndoLevel() != level || RKGetTopUndoSnapshot() != top;
        if (recorded) {
            // A new step makes the states kept for redo worthless. At level 2, after two undos
            // from level 4, five states are cut to two and the one before the edit makes three,
            // matching the new level 3. On a full stack the first state goes too, so the size
            // stays the same.
            mStates.resize(static_cast<size_t>(level));
            if (RKGetUndoLevel() == level && !mStates.empty())
                mStates.erase(mStates.begin()); // the oldest step made room
            mStates.push_back(before);
            // The model has one state per step right after a recording; undo and redo find their
            // states by that rule.
            EXPECT_EQ(RKGetUndoLevel(), static_cast<int16_t>(mStates.size()));
        } else if (redoOffered) {
            // Selecting is no step; anything else that changes the lists is.
            EXPECT_TRUE(sameClips(CaptureProjectState(), before))
                << edit.name << " changed the lists without a step of its own while redo was offered";
        }
    }

    void expectFailedEditLeftNoTrace(const ProjectState& before, int16_t level, const RKUndoSnapshot* top,
                                     uint8_t topKind, const std::string& what)
    {
        expectState(before, what.c_str());
        // If the failed edit pushed the oldest step off a full stack, the level and perhaps the
        // top have rightly changed, so the checks below do not apply.
        if (oldestStepDropped(level))
            return;
        EXPECT_EQ(RKGetUndoLevel(), level) << what;
        EXPECT_EQ(RKGetTopUndoSnapshot(), top) << what;
        if (top != nullptr && RKGetTopUndoSnapshot() == top) {
            EXPECT_EQ(top->kind, topKind) << what << ": the step it relabelled keeps its label";
        }
    }

    // Recording on a full stack drops its oldest step; an edit that then
    // withdraws its own step leaves one step fewer. The model follows.
    bool oldestStepDropped(int16_t levelBefore)
    {
        if (RKGetUndoLevel() != levelBefore - 1)
            return false;
        EXPECT_EQ(levelBefore, kRKUndoCapacity - 1) << "a step went that was not the oldest of a full stack";
        // First the states for redo go, then the oldest one, which leaves one state for each
        // remaining step.
        mStates.resize(static_cast<size_t>(levelBefore));
        mStates.erase(mStates.begin());
        return true;
    }

    void undo()
    {
        const ProjectState current = CaptureProjectState();
        const int16_t level = RKGetUndoLevel();
        RKPerformUndo();
        if (level == 0) {
            // The whole state counts here, selection and play head included.
            EXPECT_EQ(CaptureProjectState(), current) << "an undo with nothing to undo changed the project";
            return;
        }
        ASSERT_EQ(RKGetUndoLevel(), level - 1);
        // The state at index level - 1 was captured before the step now undone. From level 3, undo
        // must give back state 2, and the current state is then stored at index 3 for redo to
        // find.
        expectState(mStates.at(static_cast<size_t>(level - 1)), "undo");
        // The vector only grows here. States above this level belong to steps undone earlier and
        // are still needed by redo.
        if (mStates.size() < static_cast<size_t>(level) + 1)
            mStates.resize(static_cast<size_t>(level) + 1);
        mStates[static_cast<size_t>(level)] = current;
    }

    void redo()
    {
        const ProjectState current = CaptureProjectState();
        const int16_t level = RKGetUndoLevel();
        const bool offered = RKGetRedoStepKind() != kRKNothingToRedo;
        RKPerformRedo();
        if (!offered) {
            EXPECT_EQ(RKGetUndoLevel(), level);
            EXPECT_EQ(CaptureProjectState(), current) << "a redo with nothing to redo changed the project";
            return;
        }
        ASSERT_EQ(RKGetUndoLevel(), level + 1);
        expectState(mStates.at(static_cast<size_t>(level + 1)), "redo");
        // Stored anew and not taken from before, because the selection or the play head may have
        // changed since without a step, and the next undo must bring back what was there now.
        mStates[static_cast<size_t>(level)] = current;
    }

    // Undo then redo gives back the very records, not copies.
    void undoThenRedo()
    {
        // With nothing to undo, the redo below could still bring back a step undone earlier, and
        // the project would rightly differ.
        if (RKGetUndoLevel() == 0)
            return;
        _RKProject* project = RKGetProject();
        const auto timeline = AddressesOf(project->timelineClips);
        const auto shelf = AddressesOf(project->shelfClips);
        const auto trash = AddressesOf(project->videoTrashClips);
        const auto audio = AudioAddressesOf(project->audioClips);
        const ProjectState current = CaptureProjectState();
        undo();
        redo();
        EXPECT_EQ(AudioAddressesOf(project->audioClips), audio);
        EXPECT_EQ(AddressesOf(project->timelineClips), timeline);
        EXPECT_EQ(AddressesOf(project->shelfClips), shelf);
        EXPECT_EQ(AddressesOf(project->videoTrashClips), trash);
        expectState(current, "undo then redo");
    }

    // Down to the start of the history, then back up.
    void undoEverything()
    {
        const int16_t level = RKGetUndoLevel();
        // An undo that does not lower the level is a failure, and the second condition then keeps
        // the loop from running forever.
        while (RKGetUndoLevel() > 0 && !::testing::Test::HasFailure())
            undo();
        // The clips as they were when the history began; the selection and
        // the play head are those of the first step's snapshot.
        if (RKGetUndoLevel() == 0 && !RKUndoHistoryWasTrimmed()) {
            const ProjectState actual = CaptureProjectState();
            EXPECT_TRUE(sameClips(actual, mStart)) << "undoing every step gave\n  " << DescribeState(actual)
                                                   << "\ninstead of\n  " << DescribeState(mStart);
        }
        // Goes back to the level it came from, not to the end of what can be redone.
        while (RKGetUndoLevel() < level && !::testing::Test::HasFailure())
            redo();
    }

private:
    void expectState(const ProjectState& expected, const char* what)
    {
        const ProjectState actual = CaptureProjectState();
        EXPECT_EQ(actual, expected) << what << " gave\n  " << DescribeState(actual) << "\ninstead of\n  "
                                    << DescribeState(expected);
    }

    EditRun& mRun;
    // Indexed by undo level: below the current level lie the states that undo gives back, above it
    // those for redo.
    std::vector<ProjectState> mStates;
    ProjectState mStart;
};

} // namespace

uint64_t NumberFromEnvironment(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0)
        return fallback;
    // Base 0 lets the variable hold decimal, 0x hexadecimal or octal with a leading 0. Text that
    // does not start with a number gives 0, not the fallback.
    return std::strtoull(text, nullptr, 0);
}

void RunRandomEdits(uint64_t seed, long steps, const std::function<void(EditRun&)>& save)
{
    using ::testing::Test;
    SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed));
    EditRun run(seed);
    _RKProject* project = RKGetProject();
    for (int64_t length : {30, 40, 25})
        RKAppendClip(&project->timelineClips, run.newClip(length));
    for (int64_t length : {50, 12})
        RKAppendClip(&project->shelfClips, run.newClip(length));
    for (int32_t start : {0, 20, 60})
        RKInsertAudioClipSorted(&project->audioClips, run.newAudioClip(start, 40));

    size_t editCount = 0;
    const RandomEdit* edits = RandomEditTable(&editCount);
    int totalWeight = 0;
    for (size_t i = 0; i < editCount; ++i)
        totalWeight += edits[i].weight;

    History history(run);
    std::deque<std::string> actions;
    BlackClipAgreement blackClips;
    for (long step = 0; step < steps && !Test::HasFailure(); ++step) {
        std::string action;
        // Of 100 rolls, 78 are edits, 9 undo, 6 redo and 4 undo then redo. Undoing everything,
        // saving and emptying the trash get one each.
        const int roll = run.between(0, 99);
        if (roll < 78) {
            // Picks an edit in proportion to its weight. With weights 5, 3 and 2, a pick of 6
            // passes the first (6 - 5 = 1) and stops at the second, as 1 is below 3. The pick is
            // below the total, so the loop ends inside the table.
            int pick = run.between(0, totalWeight - 1);
            size_t i = 0;
            while (pick >= edits[i].weight)
                pick -= edits[i++].weight;
            action = edits[i].name;
            history.edit(edits[i]);
        } else if (roll < 87) {
            action = "undo";
            history.undo();
        } else if (roll < 93) {
            action = "redo";
            history.redo();
        } else if (roll < 97) {
            action = "undo then redo";
            history.undoThenRedo();
        } else if (roll < 98) {
            action = "undo everything";
            history.undoEverything();
        } else if (roll < 99) {
            action = "save";
            // The save step has to leave the undo stack empty, since the model forgets its states
            // right after it.
            save(run);
            history.restart();
        } else {
            action = "empty the trash";
            // The history goes first, so that no undo step is left to bring back clips of the
            // trash being disposed.
            RKClearUndoStack();
            RKDisposeClipList(&project->videoTrashClips);
            RKDisposeAudioClipLIst(&project->audioTrashClips);
            history.restart();
        }
        // The step is noted before the checks run, so a failing step is itself the last line of
        // the report.
        actions.push_back(std::to_string(step) + " " + action + ": " +
                          DescribeList(project->timelineClips) + " | " +
                          DescribeAudioList(project->audioClips) + " | level " +
                          std::to_string(RKGetUndoLevel()));
        if (actions.size() > kActionsShown)
            actions.pop_front();
        CheckProjectAndUndoStack("after step " + std::to_string(step) + " (" + action + ")");
        blackClips.check(project->timelineClips, "after step " + std::to_string(step));
    }
    if (Test::HasFailure()) {
        std::ostringstream shown;
        for (const std::string& each : actions)
            shown << "\n  " << each;
        ADD_FAILURE() << "TORVEL_SEED=" << seed << "; the last steps:" << shown.str();
    }
}

} // namespace coretest
