/*
 * Makes the random edits of a run: a table of small functions, each of which draws its clips and
 * amounts from an EditRun and then changes the project or runs one of the editor's commands. A
 * function returns false when the project offers nothing to work on, before it has recorded a step
 * or changed a clip. Where a function records the undo step itself, it does so after those checks
 * and before its first change, so that undo has the untouched state to go back to. The EditRun
 * members supply the draws and the new clips, and FollowListChanges brings selection, audio pins
 * and play head back in line with the lists. The two functions at the end make single edits on a
 * clip the caller chooses.
 */
#include "RandomEdits.h"

#include "EditTestSupport.h"
#include "UndoInvariants.h"

#include "core/RKAudioClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKEditCommands.h"
#include "core/RKEditSurgery.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace coretest {

namespace {

// Undo step kinds of the edits below.
constexpr uint8_t kMoveKind = 6;
constexpr uint8_t kDeleteKind = 8;
constexpr uint8_t kTrimKind = 11;
constexpr uint8_t kImportKind = 13;
constexpr uint8_t kEffectKind = 16;
constexpr uint8_t kTransitionKind = 22;
constexpr uint8_t kPiecesKind = 23;

// Keeps the project small enough that every step stays quick.
constexpr uint32_t kMostClips = 40;
// Compared with the count before an edit, not after it: a paste that starts at 15 audio clips and
// brings several ends above 16, and only then are further ones turned down.
constexpr uint32_t kMostAudioClips = 16;
constexpr uint8_t kCutKind = 7;
constexpr uint8_t kSplitKind = 10;

// The links of a list are of the base item type. The cast is unchecked, so the list must hold
// nothing but video clips.
_RKClip* nextClip(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// The cast to a reference throws std::bad_cast when the installed shell is not the edit tests'
// double, so a wrong set-up ends at once instead of reading another object's fields.
edittest::EditDesk& shell()
{
    return dynamic_cast<edittest::EditDesk&>(RKShell());
}

edittest::EditEffectsDesk& effects()
{
    return dynamic_cast<edittest::EditEffectsDesk&>(RKEffects());
}

// Counts timeline and shelf together, before the edit. The limit is a gate and not an exact
// ceiling: addTitle puts in two clips, so from 39 it may go to 41, after which this answers false.
bool roomForMore(EditRun& run)
{
    _RKProject* project = run.project();
    return RKCountListItems(project->timelineClips) + RKCountListItems(project->shelfClips) < kMostClips;
}

// Hands out the address of the list's head rather than the head, because the edits that use it may
// insert, append or remove, and the first clip can change.
_RKClip** anyVideoList(EditRun& run)
{
    _RKProject* project = run.project();
    return run.chance(75) ? &project->timelineClips : &project->shelfClips;
}

bool isFileClip(const _RKClip* clip)
{
    return clip->kind == kRKFileClip;
}

// A forward file clip at normal speed, as effects are laid over.
bool isPlainFileClip(const _RKClip* clip, int64_t shortest)
{
    // The out point is exclusive, so out minus in is the number of frames. A clip that already
    // keeps a filtered clip does not qualify, which stops addFilter from wrapping a clip twice.
    return isFileClip(clip) && !clip->reverseDirection && clip->clipSpeed == 0.0f && clip->filteredClips == nullptr &&
           clip->outPoint - clip->inPoint >= shortest;
}

// Where a clip goes in a list: after a random clip, or first.
_RKClip* anyPlaceIn(EditRun& run, _RKClip* head)
{
    return run.chance(20) ? nullptr : run.anyClip(head);
}

// The selected byte travels with the clip. Left set, it would make the clip count as selected in
// whatever list it goes to next.
void removeDeselected(_RKClip** list, _RKClip* clip)
{
    RKRemoveListItem(list, clip);
    clip->selected = 0;
}

// A copy with identifiers of its own, over in..out of the clip's media.
_RKClip* pieceOf(_RKClip* clip, int64_t in, int64_t out)
{
    // The copy gives up its kept pieces: the frames that the source clip replaced stay with the
    // source alone. The piece belongs to no list yet, so the caller has to put it in one.
    _RKClip* piece = RKDuplicateClip(clip);
    RKDisposeClipList(&piece->replacedClips);
    piece->inPoint = in;
    piece->outPoint = out;
    piece->selected = 0;
    return piece;
}

// Seven times in ten one of four fixed steps of 1 or 10 frames either way, otherwise anything from
// -30 to 30. Zero is among the latter, so an edit that changes nothing is also tried.
int32_t anyDelta(EditRun& run)
{
    static constexpr int32_t kKeys[] = {-10, -1, 1, 10};
    return run.chance(70) ? kKeys[run.between(0, 3)] : run.between(-30, 30);
}

// Clips of every kind, as import, the effects engine and the title and
// transition panes make them.

bool import(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    // Comes after the check that can turn the edit down and before the clip goes in. Recorded
    // after the append, the step would give back a project that already has the clip.
    RKRecordUndoStep(kImportKind);
    _RKClip* clip = run.newClip(run.between(5, 60));
    RKAppendClip(anyVideoList(run), clip);
    return true;
}

bool importStill(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    RKRecordUndoStep(kImportKind);
    _RKClip* clip = run.newClip(run.between(2, 150));
    clip->kind = kRKStillClip;
    RKAppendClip(anyVideoList(run), clip);
    return true;
}

bool importBlack(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    RKRecordUndoStep(kImportKind);
    _RKClip* clip = RKCreateBlackClip(run.between(2, 90));
    if (run.chance(50))
        RKMakeColorClip(clip);
    _RKProject* project = run.project();
    RKInsertListItemAfter(&project->timelineClips, clip, anyPlaceIn(run, project->timelineClips));
    return true;
}

// A transition between two clips keeps the frames it took from each.
bool addTransition(EditRun& run)
{
    _RKProject* project = run.project();
    // Both neighbours need 12 frames because up to 5 are taken from each, so at least 7 stay on
    // either side.
    _RKClip* before = run.anyClipWhere(project->timelineClips, [](_RKClip* each) {
        return isPlainFileClip(each, 12) && each->next != nullptr && isPlainFileClip(nextClip(each), 12);
    });
    if (before == nullptr || !roomForMore(run))
        return false;
    _RKClip* after = nextClip(before);
    RKRecordUndoStep(kTransitionKind);
    // The two draws stand in a braced list, which C++ evaluates from left to right, so the order
    // in which they use up random numbers is fixed.
    const int32_t taken[] = {run.between(0, 5), run.between(0, 5)};
    // Draws of 0 and 0 would make a transition without frames, so they become 3 and 0. Other draws
    // stay as they are: 0 and 4 takes frames only from the clip after.
    const int32_t fromBefore = taken[0] + taken[1] == 0 ? 3 : taken[0];
    const int32_t fromAfter = taken[1];
    _RKClip* transition = run.newClip(fromBefore + fromAfter);
    transition->kind = kRKTransitionClip;
    transition->framesTakenBefore = fromBefore;
    transition->framesTakenAfter = fromAfter;
    if (fromBefore > 0) {
        // The piece is copied before the out point moves, since both are worked out from it. With
        // before at 20..50, after at 0..40 and draws of 3 and 2, the pieces are 47..50 and 0..2
        // and the transition is 5 long. The timeline keeps its 70 frames: 27 + 5 + 38.
        RKAppendClip(&transition->replacedClips, pieceOf(before, before->outPoint - fromBefore, before->outPoint));
        RKChangeClipOutPoint(before, before->outPoint - fromBefore);
    }
    if (fromAfter > 0) {
        RKAppendClip(&transition->replacedClips, pieceOf(after, after->inPoint, after->inPoint + fromAfter));
        RKChangeClipInPoint(after, after->inPoint + fromAfter);
    }
    // The kind of effect follows the sides that gave frames: none from after means a transition at
    // the end, none from before one at the start. In three cases of ten the transition stays
    // without an effect.
    if (run.chance(70))
        transition->effect = effects().transitionEffect(fromAfter == 0    ? kRKPluginKindTransitionAtEnd
                                                        : fromBefore == 0 ? kRKPluginKindTransitionAtStart
                                                                          : kRKPluginKindTransitionBetween);
    RKInsertListItemAfter(&project->timelineClips, transition, before);
    return true;
}

// A title over the middle of a clip keeps the frames it covers; the two
// parts around it are marked as eaten.
bool addTitle(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClipWhere(project->timelineClips, [](_RKClip* each) { return isPlainFileClip(each, 20); });
    if (clip == nullptr || !roomForMore(run))
        return false;
    RKRecordUndoStep(kEffectKind);
    const int64_t length = clip->outPoint - clip->inPoint;
    // Leaves at least 3 frames on both sides of the title. For a clip of 20 frames the title
    // starts 3 to 10 frames in and is 2 to 7 long, so it ends at 17 at the latest. The minimum of
    // 20 also keeps the lower bound of the draw below the upper.
    const int64_t start = clip->inPoint + run.between(3, static_cast<int32_t>(length) - 10);
    const int64_t end = start + run.between(2, 7);
    _RKClip* title = run.newClip(end - start);
    title->kind = kRKTitleClip;
    title->effect = effects().titleEffect();
    RKAppendClip(&title->replacedClips, pieceOf(clip, start, end));
    // Must be made before the clip is shortened, because it reads the clip's old out point. The
    // two insertions below then give the order clip, title, rest.
    _RKClip* rest = pieceOf(clip, end, clip->outPoint);
    RKChangeClipOutPoint(clip, start);
    clip->clipFlags |= kRKClipEatenByFilter;
    rest->clipFlags |= kRKClipEatenByFilter;
    RKInsertListItemAfter(&project->timelineClips, title, clip);
    RKInsertListItemAfter(&project->timelineClips, rest, title);
    return true;
}

// A filtered clip keeps the clip it was made from.
bool addFilter(EditRun& run)
{
    _RKClip** list = anyVideoList(run);
    _RKClip* clip = run.anyClipWhere(*list, [](_RKClip* each) { return isPlainFileClip(each, 2); });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kEffectKind);
    // The filtered copy takes the clip's place in the list, and the clip itself, not a copy, moves
    // inside it. The number of clips in the list stays the same, so no room is asked for.
    _RKClip* filtered = pieceOf(clip, clip->inPoint, clip->outPoint);
    filtered->selected = clip->selected;
    // The copy goes in while the clip is still in the list, since the clip marks the place. Only
    // then is the clip taken out, and it must be out before it is appended to another list.
    RKInsertListItemAfter(list, filtered, clip);
    removeDeselected(list, clip);
    RKAppendClip(&filtered->filteredClips, clip);
    return true;
}

// The edit commands.

// What a cut of a range must do on its own: the pasteboard gets exactly the
// selected frames and the timeline loses exactly those. (A slowed clip
// plays only some lengths, and a transition at the range's edge may go
// with it: there the counts are not exact.)
bool cut(EditRun&)
{
    _RKProject* project = RKGetProject();
    bool exact = RKSelectionHasFrameRange() && project->selection.selType == kRKTimelineSelection;
    for (_RKClip* clip = project->timelineClips; exact && clip != nullptr; clip = nextClip(clip))
        exact = clip->clipSpeed >= 0.0f && clip->kind != kRKTransitionClip;
    const int64_t before = RKGetClipListDuration64(project->timelineClips);
    // Range and duration are copied before the cut, which changes the timeline they describe.
    const _RKFrameSelection range = project->selection.frameSel;
    // Both ends of the range are inclusive and are held to the movie here. In a movie of 100
    // frames, 5..14 gives 10 and 95..120 gives 99 - 95 + 1 = 5. A range wholly past the end gives
    // zero or less, and then nothing is compared.
    const int64_t selected =
        std::min<int64_t>(range.endFrame, before - 1) - std::max<int32_t>(range.startFrame, 0) + 1;
    // The number of writes tells whether this cut reached the pasteboard. Without it, a cut that
    // did nothing would be measured against what an earlier cut or copy left there.
    const int writes = shell().pasteboardWrites;
    RKCutSelection();
    if (exact && selected > 0 && shell().pasteboardWrites != writes && !shell().injectedFailure) {
        EXPECT_EQ(RKGetClipListDuration64(shell().pastedVideo), selected)
            << "the cut of " << range.startFrame << ".." << range.endFrame << " put on the pasteboard ["
            << DescribeList(shell().pastedVideo) << "]";
        EXPECT_EQ(before - RKGetClipListDuration64(project->timelineClips), selected)
            << "the cut of " << range.startFrame << ".." << range.endFrame << " left ["
            << DescribeList(project->timelineClips) << "]";
    }
    return true;
}

bool copy(EditRun&)
{
    RKCopySelection();
    return true;
}

bool clear(EditRun&)
{
    if (RKGetCurrentSelection() == nullptr)
        return false;
    RKClearSelectedClips();
    return true;
}

bool paste(EditRun& run)
{
    if (shell().pastedVideo == nullptr || !roomForMore(run))
        return false;
    RKPasteClips(shell().pastedVideo, nullptr, false);
    return true;
}

// Paste over takes a range from the play head and deselects the timeline
// before it records its step; the selection goes first here.
void deselectForPasteOver(EditRun&)
{
    if (!RKSelectionHasFrameRange() && !RKIsShelfSelection()) {
        RKDeselectTimelineClips(false);
        RKDeselectAudioClips();
    }
}

bool pasteWithAudio(EditRun& run)
{
    if (shell().pastedVideo == nullptr || shell().pastedAudio == nullptr || !roomForMore(run) ||
        RKCountProjectAudioClips() >= static_cast<int32_t>(kMostAudioClips))
        return false;
    RKPasteClips(shell().pastedVideo, shell().pastedAudio, false);
    return true;
}

bool pasteOver(EditRun& run)
{
    if (shell().pastedVideo == nullptr || !roomForMore(run))
        return false;
    RKPasteOverAtPlayhead(shell().pastedVideo);
    return true;
}

// Sets up the split. The draw includes frame 0 and the frame just past the last one, so a split is
// also tried at the very ends of the timeline.
void playHeadAnywhere(EditRun& run)
{
    const int32_t length = RKGetClipListDuration(run.project()->timelineClips);
    RKSetProjectPlayHead(run.project(), run.between(0, length));
}

bool split(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    RKSplitClipAtPlayhead();
    return true;
}

bool crop(EditRun&)
{
    RKCropToSelection();
    return true;
}

bool reverse(EditRun& run)
{
    // Draws the answer that the shell double holds ready for the command, so that reversing is
    // tried with both answers, 1 in seven cases of ten.
    shell().reRenderAnswer = run.chance(70) ? 1 : 0;
    RKReverseSelectedClips();
    return true;
}

bool speedUp(EditRun&)
{
    RKSpeedUpSelectedClips();
    return true;
}

bool slowDown(EditRun&)
{
    RKSlowDownSelectedClips();
    return true;
}

bool trimStart(EditRun& run)
{
    _RKClip* clip = run.anyClip(*anyVideoList(run));
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kTrimKind);
    RKTrimClipLeft(clip, anyDelta(run));
    return true;
}

bool trimEnd(EditRun& run)
{
    _RKClip* clip = run.anyClip(*anyVideoList(run));
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kTrimKind);
    RKTrimClipRight(clip, anyDelta(run));
    return true;
}

// True for a clip that stands in for frames it keeps, such as the transitions and titles made
// above.
bool hasPieces(_RKClip* clip)
{
    return clip->replacedClips != nullptr;
}

bool restorePieces(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClipWhere(project->timelineClips, hasPieces);
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kPiecesKind);
    // The two flags are drawn separately, so all four combinations come up.
    RKRestoreReplacedClips(&project->timelineClips, clip, run.chance(50), run.chance(50));
    return true;
}

bool removeReplacing(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClipWhere(project->timelineClips, hasPieces);
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kPiecesKind);
    RKRemoveReplacingClip(&project->timelineClips, clip, true);
    return true;
}

bool revertFilter(EditRun& run)
{
    _RKClip** list = anyVideoList(run);
    _RKClip* clip = run.anyClipWhere(*list, [](_RKClip* each) { return each->filteredClips != nullptr; });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kEffectKind);
    RKRevertFilterClip(list, clip, true);
    return true;
}

bool deleteSelected(EditRun&)
{
    _RKClip** list = RKGetSelectedClipList();
    if (list == nullptr || RKGetFirstSelectedListItem(*list) == nullptr)
        return false;
    RKRecordUndoStep(kDeleteKind);
    RKDeleteSelectedClips(list);
    return true;
}

// The user clicks a title in the timeline.
void selectATitle(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* title =
        run.anyClipWhere(project->timelineClips, [](_RKClip* each) { return each->kind == kRKTitleClip; });
    if (title == nullptr)
        return;
    RKSelectNothing();
    RKSelectClipInList(title, project->timelineClips);
    RKAdoptListSelection(project->timelineClips, true, nullptr);
}

// The title pane's update: its plug-in puts a new title where the old one
// was taken out.
bool updateTitle(EditRun&)
{
    _RKListBaseItem* first = RKGetFirstSelectedItem();
    // The order of the tests matters: the item must be known to be a clip before it is cast and
    // its kind read. A title on the shelf is turned down by the last test.
    if (first == nullptr || !RKIsClipItem(first) || static_cast<_RKClip*>(first)->kind != kRKTitleClip ||
        !RKListContainsItem(RKGetProject()->timelineClips, first))
        return false;
    // Plays the part of the plug-in's new title. It starts without kept pieces, since the covered
    // frames are held by the title still in the timeline.
    _RKClip* title = RKDuplicateClip(static_cast<_RKClip*>(first));
    RKDisposeClipList(&title->replacedClips);
    title->selected = 1;
    effects().appliedTitle = title;
    // A title the update did not take goes, whether or not the update ended.
    struct Leftover {
        ~Leftover()
        {
            // The pointer is cleared as the title is disposed of, so the double is never left
            // pointing at a freed clip. A null pointer means there is nothing left over to dispose
            // of.
            if (effects().appliedTitle != nullptr)
                DisposeClip(std::exchange(effects().appliedTitle, nullptr));
        }
    } leftover;
    RKUpdateTitleClip();
    return true;
}

bool nudge(EditRun& run)
{
    _RKClip* clip = run.anyClip(run.project()->timelineClips);
    if (clip == nullptr)
        return false;
    RKNudgeClip(anyDelta(run), clip, false, run.chance(50));
    return true;
}

bool nudgeSelection(EditRun& run)
{
    _RKProject* project = run.project();
    if (project->selection.selType != kRKTimelineSelection || project->selection.firstSelectedItem == nullptr)
        return false;
    RKNudgeSelectedClip(run.chance(50) ? -1 : 10, &project->selection, false);
    return true;
}

bool moveToTimeline(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClip(project->shelfClips);
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kMoveKind);
    // Taken off the shelf before it goes into the timeline: a clip has a single next link and can
    // stand in only one list at a time.
    removeDeselected(&project->shelfClips, clip);
    RKInsertListItemAfter(&project->timelineClips, clip, anyPlaceIn(run, project->timelineClips));
    return true;
}

bool moveToShelf(EditRun& run)
{
    _RKProject* project = run.project();
    // Black clips and transitions are passed over, so this edit puts neither of them on the shelf.
    _RKClip* clip = run.anyClipWhere(project->timelineClips, [](_RKClip* each) {
        return !RKIsBlackClip(each) && each->kind != kRKTransitionClip;
    });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kMoveKind);
    removeDeselected(&project->timelineClips, clip);
    RKAppendClip(&project->shelfClips, clip);
    return true;
}

bool select(EditRun& run)
{
    RKSelectNothing();
    _RKClip** list = anyVideoList(run);
    _RKClip* clip = run.anyClip(*list);
    // Still counts as done when the list is empty, because the old selection has already been
    // cleared.
    if (clip == nullptr)
        return true;
    // Selects neighbours in a row, from the drawn clip onward, and fewer than drawn when the list
    // ends first.
    for (int32_t count = run.between(1, 3); clip != nullptr && count > 0; clip = nextClip(clip), --count)
        RKSelectClipInList(clip, *list);
    RKAdoptListSelection(*list, true, nullptr);
    return true;
}

// A range is selected on the timeline: a shelf selection goes.
bool selectRange(EditRun& run)
{
    if (run.project()->selection.selType == kRKShelfSelection)
        RKSelectNothing();
    _RKFrameSelection* range = &run.project()->selection.frameSel;
    if (run.chance(25)) {
        RKClearFrameSelection(range);
        return true;
    }
    const int32_t length = RKGetClipListDuration(run.project()->timelineClips);
    const int32_t start = run.between(0, length);
    // The range may reach past the movie on purpose. With 100 frames it can be 100..101, although
    // the last frame is 99; FollowListChanges has the range validated afterwards.
    RKSetFrameSelection(range, start, run.between(start, length + 1));
    return true;
}

bool movePlayHead(EditRun& run)
{
    const int32_t length = RKGetClipListDuration(run.project()->timelineClips);
    // Goes up to 5 frames beyond either end, so the setter is also given positions outside the
    // timeline.
    RKSetProjectPlayHead(run.project(), run.between(-5, length + 5));
    return true;
}

// A walk over every clip visits each clip once.
bool walkEverywhere(EditRun&)
{
    EXPECT_EQ(RKForEachClipEverywhere(nullptr, false, nullptr), CountDistinctClipsEverywhere());
    return true;
}

// Audio clips: imported, selected, dragged, split at the play head, moved
// to the other track, locked and unlocked, deleted.
bool selectedAudio(EditRun& run)
{
    // Called for its effect and not its result: it brings the selection record up to date with the
    // clips' selected bytes, and only then is the type read.
    RKGetCurrentSelection();
    return run.project()->selection.selType == kRKAudioSelection;
}

bool importAudio(EditRun& run)
{
    if (RKCountProjectAudioClips() >= static_cast<int32_t>(kMostAudioClips))
        return false;
    RKRecordUndoStep(kImportKind);
    _RKAudioClip* clip = run.newAudioClip(run.between(0, 150), run.between(4, 90));
    RKInsertAudioClipSorted(&run.project()->audioClips, clip);
    return true;
}

bool selectAudio(EditRun& run)
{
    _RKProject* project = run.project();
    if (project->audioClips == nullptr)
        return false;
    RKSelectNothing();
    // The draws are independent, so two of them can hit the same clip and leave just one selected.
    for (int32_t count = run.between(1, 2); count > 0; --count)
        RKSelectListItem(run.anyAudioClipWhere(project->audioClips, [](_RKAudioClip*) { return true; }));
    RKGetCurrentSelection();
    return true;
}

bool dragAudio(EditRun& run)
{
    if (!selectedAudio(run))
        return false;
    RKRecordUndoStep(kMoveKind);
    // Unpin, move and repin belong together in this order, and all three fall under the one step
    // recorded above, so a single undo takes back the whole drag.
    RKUnpinSelectedAudioForDrag();
    RKNudgeSelectedAudioClips(anyDelta(run), run.chance(30));
    RKRepinMarkedAudioAfterMove();
    return true;
}

bool splitAudio(EditRun& run)
{
    if (!selectedAudio(run) || RKCountProjectAudioClips() >= static_cast<int32_t>(kMostAudioClips))
        return false;
    _RKProject* project = run.project();
    // Three frames are the least that can be split here, and the first frame heard must not lie
    // before frame 0, which keeps the play head from going negative.
    _RKAudioClip* clip = run.anyAudioClipWhere(project->audioClips, [](_RKAudioClip* each) {
        return each->selected && each->outPoint - each->inPoint >= 3 && each->startFrame + each->inPoint >= 0;
    });
    if (clip == nullptr)
        return false;
    // The play head goes inside the clip (past its first frame, before its
    // last two) as part of the edit, after its step: the clip splits.
    RKRecordUndoStep(kSplitKind);
    // The in point counts from the clip's start frame. A clip at start frame 10 with 4..7 in use
    // is heard at 14..16; its length of 3 allows only the draw 1, so the play head goes to 15.
    project->playHead = clip->startFrame + static_cast<int32_t>(clip->inPoint) +
                        run.between(1, static_cast<int32_t>(clip->outPoint - clip->inPoint) - 2);
    int16_t split = 0;
    // The step is run over the audio clips and adds up its splits. Several selected clips may lie
    // under the play head, so the test asks for at least one split and not exactly one.
    RKForEachAudioClip(nullptr, RKSplitAudioClipStep, true, &split);
    EXPECT_GT(split, 0);
    return true;
}

bool audioToOtherTrack(EditRun& run)
{
    if (!selectedAudio(run))
        return false;
    RKRecordUndoStep(kMoveKind);
    RKSetSelectedAudioClipsTrack(run.chance(50) ? kRKMusicTrack : kRKVoiceTrack);
    return true;
}

bool lockOrUnlockAudio(EditRun& run)
{
    if (!selectedAudio(run))
        return false;
    // A lock that finds no video withdraws its step: the model of the test
    // follows only steps that stay.
    _RKProject* project = run.project();
    // Only a toggle that would lock needs these checks; unlocking goes straight on. There must be
    // video under the play head, and for a multiple selection also at least one selected clip
    // whose first trimmed frame lies over a timeline clip.
    if (RKSelectionHasUnlockedAudio(&project->selection)) {
        if (RKFindClipAtFrame(project->timelineClips, project->playHead, nullptr) == nullptr)
            return false;
        if (project->selection.isMultiple) {
            _RKAudioClip* lockable = run.anyAudioClipWhere(project->audioClips, [&](_RKAudioClip* each) {
                const int32_t start = each->startFrame + each->trimmedStartFrame;
                return each->selected && start >= 0 &&
                       RKFindClipAtFrame(project->timelineClips, start, nullptr) != nullptr;
            });
            if (lockable == nullptr)
                return false;
        }
    }
    RKToggleLockSelectedAudio();
    return true;
}

// Moves an audio clip's in or out point inside its trimmed span.
bool trimAudio(EditRun& run)
{
    // A span of 2 is the least that leaves a choice. With 0..2 the in point is 0 or 1 and the out
    // point is above it and at most 2, so at least one frame stays.
    _RKAudioClip* clip = run.anyAudioClipWhere(run.project()->audioClips, [](_RKAudioClip* each) {
        return each->trimmedEndFrame - each->trimmedStartFrame >= 2;
    });
    if (clip == nullptr)
        return false;
    const int32_t low = clip->trimmedStartFrame;
    const int32_t high = clip->trimmedEndFrame;
    const int32_t in = run.between(low, high - 1);
    RKRecordUndoStep(kTrimKind);
    RKSetAudioClipInOutPoints(clip, in, run.between(in + 1, high));
    return true;
}

bool cropAudio(EditRun& run)
{
    if (!selectedAudio(run))
        return false;
    RKRecordUndoStep(kTrimKind);
    RKCropAudioClipList(run.project()->audioClips);
    return true;
}

bool audioVolume(EditRun& run)
{
    _RKAudioClip* clip = run.anyAudioClipWhere(run.project()->audioClips, [](_RKAudioClip*) { return true; });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kEffectKind);
    RKSetAudioClipVolume(clip, static_cast<int16_t>(run.between(0, 256)));
    return true;
}

bool muteSelected(EditRun&)
{
    if (RKGetCurrentSelection() == nullptr)
        return false;
    RKRecordUndoStep(kEffectKind);
    RKMuteSelectedClips();
    return true;
}

bool deleteAudio(EditRun& run)
{
    // Any audio clip will do, selected or not, so a deletion can also take away part of the
    // current selection.
    _RKAudioClip* clip = run.anyAudioClipWhere(run.project()->audioClips, [](_RKAudioClip*) { return true; });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kCutKind);
    RKDeleteAudioClip(clip, false);
    return true;
}

// The function in the fourth place sets up what its edit depends on: a play head for the split, a
// selected title for the title update, no timeline selection for paste over. "Undo a filter" is
// itself an edit with a recorded step and does not go through the undo history.
const RandomEdit kRandomEdits[] = {
    {"import", 4, import},
    {"import a still", 2, importStill},
    {"import black or colour", 2, importBlack},
    {"add a transition", 4, addTransition},
    {"add a title", 3, addTitle},
    {"add a filter", 2, addFilter},
    {"cut", 4, cut, nullptr, true},
    {"copy", 3, copy},
    {"clear", 4, clear, nullptr, true},
    {"paste", 4, paste, nullptr, true},
    {"paste over", 3, pasteOver, deselectForPasteOver, true},
    {"split", 6, split, playHeadAnywhere, true},
    {"crop", 3, crop, nullptr, true},
    {"reverse", 4, reverse, nullptr, true},
    {"speed up", 2, speedUp},
    {"slow down", 2, slowDown},
    {"trim the start", 3, trimStart},
    {"trim the end", 3, trimEnd},
    {"put kept pieces back", 2, restorePieces},
    {"remove a replacing clip", 2, removeReplacing},
    {"undo a filter", 2, revertFilter},
    {"delete the selected clips", 2, deleteSelected},
    {"update a title", 2, updateTitle, selectATitle},
    {"nudge", 8, nudge},
    {"nudge the selection", 3, nudgeSelection},
    {"move to the timeline", 3, moveToTimeline},
    {"move to the shelf", 3, moveToShelf},
    {"select", 10, select},
    {"select a range", 5, selectRange},
    {"move the play head", 3, movePlayHead},
    {"walk everywhere", 2, walkEverywhere},
    {"import audio", 4, importAudio},
    {"select audio", 5, selectAudio},
    {"drag audio", 5, dragAudio},
    {"split audio", 4, splitAudio},
    {"audio to the other track", 2, audioToOtherTrack},
    {"lock or unlock audio", 5, lockOrUnlockAudio},
    {"delete audio", 2, deleteAudio},
    {"paste with its audio", 2, pasteWithAudio, nullptr, true},
    {"trim audio", 3, trimAudio},
    {"crop audio", 1, cropAudio},
    {"audio volume", 2, audioVolume},
    {"mute the selection", 2, muteSelected},
};

} // namespace

// The one generator behind the run's draws. Each draw moves it on, so adding, dropping or
// reordering a draw in any edit changes everything that follows for the same seed.
EditRun::EditRun(uint64_t seed) : random(seed) {}

EditRun::~EditRun() = default;

// Asks for the project on each call and keeps no pointer between edits.
_RKProject* EditRun::project() const
{
    return RKGetProject();
}

// Both ends are included, and low must not be above high. The standard leaves the distribution's
// method to the library, so a seed need not give the same run with another standard library.
int32_t EditRun::between(int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

// Compares a draw from 0..99: 75 is met by 0 to 74. Zero percent is never met, 100 always.
bool EditRun::chance(int percent)
{
    return between(0, 99) < percent;
}

_RKClip* EditRun::anyClip(_RKClip* head)
{
    return anyClipWhere(head, [](_RKClip*) { return true; });
}

// The name counter is shared with newAudioClip, so the numbers do not repeat within a run: C1, A2,
// C3. The clip is in no list yet; the caller places it.
_RKClip* EditRun::newClip(int64_t length)
{
    _RKClip* clip = RKCreateClip(1, true);
    clip->outPoint = length;
    RKSetClipName(LMString::string("C" + std::to_string(++mNextName)).get(), clip);
    return clip;
}

_RKAudioClip* EditRun::newAudioClip(int32_t startFrame, int32_t span)
{
    _RKAudioClip* clip = RKCreateAudioClip();
    RKSetAudioClipName(LMString::string("A" + std::to_string(++mNextName)).get(), clip);
    clip->startFrame = startFrame;
    clip->trimmedEndFrame = span;
    // The in point lies in the first third of the span and the out point after it. A span of 4
    // gives an in point of 0 or 1 and an out point of at most 4. The span must be at least 1, or
    // the second draw has no valid range.
    clip->inPoint = between(0, span / 3);
    clip->outPoint = between(static_cast<int32_t>(clip->inPoint) + 1, span);
    // Frames to seconds at 29.97 frames a second: 90 frames are about 3.003 seconds.
    clip->durationSeconds = span / 29.97;
    clip->track = chance(50) ? kRKMusicTrack : kRKVoiceTrack;
    return clip;
}

// To be called after the lists have changed. The selection record comes first, because the steps
// after it choose by its type; the play head comes last.
void FollowListChanges()
{
    // The views ask for the selection again when the lists change (the
    // record is a cache of what the clips' selected bytes say) and keep a frame range inside the movie.
    RKGetCurrentSelection();
    RKValidateProjectFrameSelection();
    _RKProject* project = RKGetProject();
    if (project->selection.selType == kRKAudioSelection)
        RKGetCurrentSelection();
    RKRefreshAudioPins();
    const bool shelf = project->selection.selType == kRKShelfSelection;
    if (shelf || project->selection.selType == kRKTimelineSelection) {
        _RKClip* list = shelf ? project->shelfClips : project->timelineClips;
        // Looked up again from the list, so the record does not go on pointing at a clip that has
        // left it. When no selected clip remains, the whole selection is dropped.
        project->selection.firstSelectedItem = list != nullptr ? RKGetFirstSelectedListItem(list) : nullptr;
        if (project->selection.firstSelectedItem == nullptr)
            RKSelectNothing();
    }
    // Setting the play head to its own value is not idle: it passes the old position through the
    // setter again, now that the timeline may have another length.
    RKSetProjectPlayHead(project, project->playHead);
}

// The table is static, so the pointer stays valid for the whole program and is not the caller's to
// free. The count must not be null.
const RandomEdit* RandomEditTable(size_t* count)
{
    *count = std::size(kRandomEdits);
    return kRandomEdits;
}

// Writes the speed straight into the clip, without the speed commands, so the caller can give a
// value of its own choosing.
void SpeedStep(_RKClip* clip, float speed)
{
    RKRecordUndoStep(30);
    clip->clipSpeed = speed;
}

// The list must be the one that holds the clip. The clip is not disposed of: it moves to the end
// of the project's video trash, deselected. The step is recorded with the same number as kCutKind.
void CutToTrash(_RKClip** list, _RKClip* clip)
{
    RKRecordUndoStep(7);
    removeDeselected(list, clip);
    RKAppendClip(&RKGetProject()->videoTrashClips, clip);
}

} // namespace coretest
