#include "RandomEdits.h"

#include "UndoInvariants.h"

#include "core/RKAudioClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/LMString.h"

#include <gtest/gtest.h>

namespace coretest {

namespace {

// Undo step kinds of the edits below.
constexpr uint8_t kMoveKind = 6;
constexpr uint8_t kCutKind = 7;
constexpr uint8_t kPasteKind = 9;
constexpr uint8_t kSplitKind = 10;
constexpr uint8_t kCropKind = 11;
constexpr uint8_t kImportKind = 13;
constexpr uint8_t kReverseKind = 29;
constexpr uint8_t kSpeedKind = 30;

// Keeps the project small enough that every step stays quick.
constexpr uint32_t kMostClips = 40;
constexpr uint32_t kMostAudioClips = 16;
constexpr uint8_t kDeleteKind = 7;

_RKClip* nextClip(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

bool roomForMore(EditRun& run)
{
    _RKProject* project = run.project();
    return RKCountListItems(project->timelineClips) + RKCountListItems(project->shelfClips) < kMostClips;
}

_RKClip** anyVideoList(EditRun& run)
{
    _RKProject* project = run.project();
    return run.chance(75) ? &project->timelineClips : &project->shelfClips;
}

bool isFileClip(const _RKClip* clip)
{
    return clip->kind == kRKFileClip;
}

// Where a clip goes in a list: after a random clip, or first.
_RKClip* anyPlaceIn(EditRun& run, _RKClip* head)
{
    return run.chance(20) ? nullptr : run.anyClip(head);
}

void removeDeselected(_RKClip** list, _RKClip* clip)
{
    RKRemoveListItem(list, clip);
    clip->selected = 0;
}

bool split(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    _RKClip** list = anyVideoList(run);
    _RKClip* clip = run.anyClipWhere(*list, [](_RKClip* each) {
        return (each->kind == kRKFileClip || each->kind == kRKBlackClip) && RKGetClipPlaybackDuration(each) >= 2;
    });
    if (clip == nullptr)
        return false;
    SplitAt(list, clip, run.between(1, static_cast<int32_t>(RKGetClipPlaybackDuration(clip)) - 1));
    return true;
}

int32_t anyDelta(EditRun& run)
{
    static constexpr int32_t kKeys[] = {-10, -1, 1, 10};
    return run.chance(70) ? kKeys[run.between(0, 3)] : run.between(-30, 30);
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

bool speed(EditRun& run)
{
    _RKClip* clip = run.anyClipWhere(run.project()->timelineClips, isFileClip);
    if (clip == nullptr)
        return false;
    SpeedStep(clip, static_cast<float>(run.between(-4, 4)));
    return true;
}

bool reverse(EditRun& run)
{
    _RKClip* clip = run.anyClipWhere(*anyVideoList(run), isFileClip);
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kReverseKind);
    clip->reverseDirection = clip->reverseDirection ? 0 : 1;
    return true;
}

bool trim(EditRun& run)
{
    _RKClip* clip = run.anyClipWhere(*anyVideoList(run), [](_RKClip* each) {
        return isFileClip(each) && each->outPoint - each->inPoint >= 3;
    });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kCropKind);
    const int64_t cut = run.between(1, static_cast<int32_t>(clip->outPoint - clip->inPoint) - 1);
    if (run.chance(50))
        RKChangeClipInPoint(clip, clip->inPoint + cut);
    else
        RKChangeClipOutPoint(clip, clip->outPoint - cut);
    return true;
}

bool cut(EditRun& run)
{
    _RKClip** list = anyVideoList(run);
    _RKClip* clip = run.anyClip(*list);
    if (clip == nullptr)
        return false;
    RKDisposeClipList(&run.pasteboard);
    _RKClip* copy = RKCopyClip(clip);
    copy->selected = 0;
    RKAppendClip(&run.pasteboard, copy);
    CutToTrash(list, clip);
    return true;
}

bool paste(EditRun& run)
{
    if (run.pasteboard == nullptr || !roomForMore(run))
        return false;
    _RKProject* project = run.project();
    RKRecordUndoStep(kPasteKind);
    _RKClip* after = anyPlaceIn(run, project->timelineClips);
    for (_RKClip* each = run.pasteboard; each != nullptr; each = nextClip(each)) {
        _RKClip* copy = RKCopyClip(each);
        RKRenumberClip(copy);
        RKInsertListItemAfter(&project->timelineClips, copy, after);
        after = copy;
    }
    return true;
}

bool moveToTimeline(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClip(project->shelfClips);
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kMoveKind);
    removeDeselected(&project->shelfClips, clip);
    RKInsertListItemAfter(&project->timelineClips, clip, anyPlaceIn(run, project->timelineClips));
    return true;
}

bool moveToShelf(EditRun& run)
{
    _RKProject* project = run.project();
    _RKClip* clip = run.anyClipWhere(project->timelineClips, [](_RKClip* each) { return !RKIsBlackClip(each); });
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
    if (clip == nullptr)
        return true;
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
    RKSetFrameSelection(range, start, run.between(start, length + 1));
    return true;
}

bool movePlayHead(EditRun& run)
{
    const int32_t length = RKGetClipListDuration(run.project()->timelineClips);
    RKSetProjectPlayHead(run.project(), run.between(-5, length + 5));
    return true;
}

bool import(EditRun& run)
{
    if (!roomForMore(run))
        return false;
    RKRecordUndoStep(kImportKind);
    _RKClip* clip = run.newClip(run.between(5, 60));
    RKAppendClip(anyVideoList(run), clip);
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
    _RKAudioClip* clip = run.anyAudioClipWhere(project->audioClips, [](_RKAudioClip* each) {
        return each->selected && each->outPoint - each->inPoint >= 3 && each->startFrame + each->inPoint >= 0;
    });
    if (clip == nullptr)
        return false;
    // The play head goes inside the clip (past its first frame, before its
    // last two) as part of the edit, after its step: the clip splits.
    RKRecordUndoStep(kSplitKind);
    project->playHead = clip->startFrame + static_cast<int32_t>(clip->inPoint) +
                        run.between(1, static_cast<int32_t>(clip->outPoint - clip->inPoint) - 2);
    int16_t split = 0;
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

bool deleteAudio(EditRun& run)
{
    _RKAudioClip* clip = run.anyAudioClipWhere(run.project()->audioClips, [](_RKAudioClip*) { return true; });
    if (clip == nullptr)
        return false;
    RKRecordUndoStep(kDeleteKind);
    RKDeleteAudioClip(clip, false);
    return true;
}

const RandomEdit kRandomEdits[] = {
    {"split", 10, split},
    {"nudge", 14, nudge},
    {"nudge the selection", 4, nudgeSelection},
    {"speed", 6, speed},
    {"reverse", 5, reverse},
    {"trim", 6, trim},
    {"cut", 6, cut},
    {"paste", 6, paste},
    {"move to the timeline", 5, moveToTimeline},
    {"move to the shelf", 4, moveToShelf},
    {"select", 8, select},
    {"select a range", 3, selectRange},
    {"move the play head", 3, movePlayHead},
    {"import", 4, import},
    {"walk everywhere", 2, walkEverywhere},
    {"import audio", 4, importAudio},
    {"select audio", 5, selectAudio},
    {"drag audio", 5, dragAudio},
    {"split audio", 4, splitAudio},
    {"audio to the other track", 2, audioToOtherTrack},
    {"lock or unlock audio", 5, lockOrUnlockAudio},
    {"delete audio", 2, deleteAudio},
};

} // namespace

EditRun::EditRun(uint64_t seed) : random(seed) {}

EditRun::~EditRun()
{
    RKDisposeClipList(&pasteboard);
}

_RKProject* EditRun::project() const
{
    return RKGetProject();
}

int32_t EditRun::between(int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

bool EditRun::chance(int percent)
{
    return between(0, 99) < percent;
}

_RKClip* EditRun::anyClip(_RKClip* head)
{
    return anyClipWhere(head, [](_RKClip*) { return true; });
}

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
    clip->inPoint = between(0, span / 3);
    clip->outPoint = between(static_cast<int32_t>(clip->inPoint) + 1, span);
    clip->durationSeconds = span / 29.97;
    clip->track = chance(50) ? kRKMusicTrack : kRKVoiceTrack;
    return clip;
}

void FollowListChanges()
{
    _RKProject* project = RKGetProject();
    if (project->selection.selType == kRKAudioSelection)
        RKGetCurrentSelection();
    RKRefreshAudioPins();
    const bool shelf = project->selection.selType == kRKShelfSelection;
    if (shelf || project->selection.selType == kRKTimelineSelection) {
        _RKClip* list = shelf ? project->shelfClips : project->timelineClips;
        project->selection.firstSelectedItem = list != nullptr ? RKGetFirstSelectedListItem(list) : nullptr;
        if (project->selection.firstSelectedItem == nullptr)
            RKSelectNothing();
    }
    RKSetProjectPlayHead(project, project->playHead);
}

const RandomEdit* RandomEditTable(size_t* count)
{
    *count = std::size(kRandomEdits);
    return kRandomEdits;
}

void SpeedStep(_RKClip* clip, float speed)
{
    RKRecordUndoStep(kSpeedKind);
    clip->clipSpeed = speed;
}

void CutToTrash(_RKClip** list, _RKClip* clip)
{
    RKRecordUndoStep(kCutKind);
    removeDeselected(list, clip);
    RKAppendClip(&RKGetProject()->videoTrashClips, clip);
}

void SplitAt(_RKClip** list, _RKClip* clip, int32_t frame)
{
    RKRecordUndoStep(kSplitKind);
    // The cut before clip frame f of a reversed clip is at f - 1, and its
    // first part to play is the piece split off.
    if (clip->reverseDirection) {
        _RKClip* piece = RKSplitClip(clip, frame - 1);
        RKInsertListItemAfter(list, piece, clip->prev);
    } else {
        _RKClip* piece = RKSplitClip(clip, frame);
        RKInsertListItemAfter(list, piece, clip);
    }
}

} // namespace coretest
