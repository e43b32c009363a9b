// Undo by whole-project snapshots. Recording copies the project's lists;
// undo and redo only trade list pointers between the project and the
// snapshots, so exactly one set of lists is live at any time.
#include "core/RKUndo.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProjectFile.h"
#include "core/RKRecordFields.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMArray.h"

namespace {

// Where the undo module's failures say they come from.
constexpr const char* kUndoModulePath = "LegacySources/Sources/AppSources/RKUndo";
constexpr int32_t kAddReferenceLine = 43;
constexpr int32_t kDisposeReferenceLine = 194;
constexpr uint8_t kSavedStateKind = 5;
constexpr uint8_t kStashedFirstKind = 1;
constexpr int16_t kCancelAnswer = 2;
constexpr int16_t kUndoBeep = 3;

RKUndoSnapshot* gUndoStack[kRKUndoCapacity];
const int16_t gUndoCapacity = kRKUndoCapacity;
int16_t gUndoLevel;
int16_t gUndoTop;
RKUndoSnapshot* gLastRecorded;
uint8_t gHistoryTrimmed;
RKUndoSnapshot* gSavedState;

RKUndoSnapshot* newSnapshot()
{
    return reinterpret_cast<RKUndoSnapshot*>(RKNewPtrClear(sizeof(RKUndoSnapshot)));
}

// The audio list operations are asked only when there is a list to copy,
// compare or free.
void copyAudioList(_RKAudioClip* first, _RKAudioClip** destination)
{
    if (first != nullptr)
        RKCopyAudioClipList(first, destination);
}

bool audioListsEqual(_RKAudioClip* a, _RKAudioClip* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return RKEqualAudioClipLists(a, b);
}

void disposeAudioList(_RKAudioClip** list)
{
    if (*list != nullptr)
        RKDisposeAudioClipLIst(list);
}


// Frees the lists and bookmarks a snapshot holds, leaving it empty.
void freeSnapshotContents(RKUndoSnapshot* snapshot)
{
    RKDisposeClipList(&snapshot->timeline);
    RKDisposeClipList(&snapshot->shelf);
    RKDisposeClipList(&snapshot->trashVideo);
    disposeAudioList(&snapshot->audio);
    disposeAudioList(&snapshot->trashAudio);
    KXReleaseObject(snapshot->bookmarks);
    snapshot->bookmarks = nullptr;
}

// A NULL list is no list: an empty list in the project does not make a
// snapshot's other lists live.
template <class Record>
bool sameLiveList(Record* held, Record* live)
{
    return held != nullptr && held == live;
}

bool holdsProjectLists(const RKUndoSnapshot* snapshot, const _RKProject* project)
{
    return sameLiveList(snapshot->timeline, project->timelineClips) ||
           sameLiveList(snapshot->shelf, project->shelfClips) || sameLiveList(snapshot->audio, project->audioClips) ||
           sameLiveList(snapshot->trashVideo, project->videoTrashClips) ||
           sameLiveList(snapshot->trashAudio, project->audioTrashClips) ||
           sameLiveList(snapshot->bookmarks, project->bookmarks);
}

void copySelectionWithoutItem(_RKSelection* destination, const _RKSelection& source)
{
    *destination = source;
    destination->firstSelectedItem = nullptr;
}

// Undo and redo re-adopt the restored selection only when it differs.
void readoptIfChanged(bool selectionChanged)
{
    const _RKSelection& selection = RKGetProject()->selection;
    if (selectionChanged && RKIsSelectionValid(&selection))
        RKReadoptSelection(&selection);
}

// The state an undo leaves keeps its clips, but not their drawing caches:
// those are rebuilt on demand.
void dropClipCaches(_RKClip* first)
{
    for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
        if (clip->thumbnailWorld != nullptr) {
            RKMediaLayer().DisposeGWorld(clip->thumbnailWorld);
            clip->thumbnailWorld = nullptr;
        }
        if (clip->formatSequence != nullptr)
            RKMediaLayer().RKEndAndDisposeFormatSequence(&clip->formatSequence);
        clip->formatSequence = nullptr;
    }
}

// The project's live state, by pointer: lists, selection (first item NULL),
// bookmarks, play head and mute bytes. The snapshot's kind and marks stay.
void takeLiveState(_RKProject* project, RKUndoSnapshot* snapshot)
{
    copySelectionWithoutItem(&snapshot->selection, project->selection);
    snapshot->timeline = project->timelineClips;
    snapshot->shelf = project->shelfClips;
    snapshot->audio = project->audioClips;
    snapshot->trashVideo = project->videoTrashClips;
    snapshot->trashAudio = project->audioTrashClips;
    snapshot->bookmarks = project->bookmarks;
    snapshot->playHead = project->playHead;
    snapshot->trackMutes[0] = project->videoTrackMuted;
    snapshot->trackMutes[1] = project->audioTrack1Muted;
    snapshot->trackMutes[2] = project->audioTrack2Muted;
}

// After an undo, and after a redo that leaves more to redo, the snapshot in
// the current slot stands for the live state and its lists are the
// project's. Whatever changed since without a step of its own (the play
// head, the selection, an edit made without undo) is taken into it before
// undo or redo leave it, so that coming back returns what was left.
void refreshCurrentSlot(_RKProject* project)
{
    if (gUndoLevel < gUndoCapacity && gUndoStack[gUndoLevel] != nullptr)
        takeLiveState(project, gUndoStack[gUndoLevel]);
}

// Empties the current slot without freeing the lists it shares with the
// project.
void releaseCurrentSlot()
{
    if (gUndoLevel >= gUndoCapacity || gUndoStack[gUndoLevel] == nullptr)
        return;
    RKUndoSnapshot* current = gUndoStack[gUndoLevel];
    gUndoStack[gUndoLevel] = nullptr;
    current->timeline = nullptr;
    current->shelf = nullptr;
    current->audio = nullptr;
    current->trashVideo = nullptr;
    current->trashAudio = nullptr;
    current->bookmarks = nullptr;
    RKDisposeUndoSnapshot(current, true);
}

void dropOldestSnapshot()
{
    RKDisposeUndoSnapshot(gUndoStack[0], false);
    for (int16_t slot = 1; slot < gUndoCapacity; ++slot)
        gUndoStack[slot - 1] = gUndoStack[slot];
    gUndoStack[gUndoCapacity - 1] = nullptr;
    gHistoryTrimmed = 1;
    --gUndoLevel;
    --gUndoTop;
}

[[noreturn]] void throwCanceled()
{
    RKThrowFailure(kRKUserCancelledFailure, 0, "canceled", "UNKNOWN MODULE");
}

} // namespace

RKUndoSnapshot* RKGetUndoSnapshotInSlot(int16_t slot)
{
    if (slot < 0 || slot >= gUndoCapacity)
        return nullptr;
    return gUndoStack[slot];
}

int16_t RKGetUndoLevel()
{
    return gUndoLevel;
}

RKUndoSnapshot* RKRecordUndoStep(uint8_t kind)
{
    _RKProject* project = RKGetProject();
    if (gUndoLevel == gUndoTop && gUndoLevel > 0 && gUndoStack[gUndoLevel] == nullptr &&
        !RKProjectDiffersFromSnapshot(project, gUndoStack[gUndoLevel - 1])) {
        // Nothing changed since that snapshot: it only takes the new label.
        RKUndoSnapshot* top = gUndoStack[gUndoLevel - 1];
        top->kind = kind;
        gLastRecorded = top;
        RKUpdateDocumentEditedState();
        return top;
    }
    RKUndoSnapshot* snapshot = newSnapshot();
    RKDiscardRedoSteps();
    if (gUndoLevel + 1 >= gUndoCapacity)
        dropOldestSnapshot();
    snapshot->kind = kind;
    gLastRecorded = snapshot;
    try {
        RKTakeProjectSnapshot(project, snapshot);
    } catch (const RKException&) {
        const int16_t answer =
            RKShell().KXAlertWithMessageKey(0, "kAlertLowMemoryAndReduceUndoStackHCN", true);
        RKTrimUndoStack(1);
        bool taken = true;
        try {
            RKTakeProjectSnapshot(project, snapshot);
        } catch (const RKException&) {
            taken = false;
        }
        if (answer == kCancelAnswer || !taken) {
            freeSnapshotContents(snapshot);
            RKDisposePtr(snapshot);
            gLastRecorded = nullptr;
            if (answer == kCancelAnswer)
                throwCanceled();
            // A snapshot without clip lists would empty the project when
            // undone: it is dropped, and the history no longer reaches back
            // to the saved state. The edit goes on.
            gHistoryTrimmed = 1;
            RKUpdateDocumentEditedState();
            return nullptr;
        }
    } catch (...) {
        RKDisposePtr(snapshot);
        gLastRecorded = nullptr;
        throw;
    }
    gUndoStack[gUndoLevel] = snapshot;
    ++gUndoLevel;
    gUndoTop = gUndoLevel;
    RKUpdateDocumentEditedState();
    return snapshot;
}

RKUndoSnapshot* RKRecordUndoStepOnOpen(uint8_t kind)
{
    RKUndoSnapshot* snapshot = RKRecordUndoStep(kind);
    if (snapshot != nullptr)
        snapshot->openMark = 1;
    return snapshot;
}

void RKCancelUndoStep()
{
    if (gUndoLevel < 1 || gLastRecorded == nullptr || gUndoStack[gUndoLevel - 1] != gLastRecorded)
        return;
    RKDisposeUndoSnapshot(gLastRecorded, false);
    gLastRecorded = nullptr;
    --gUndoLevel;
    --gUndoTop;
    gUndoStack[gUndoLevel] = nullptr;
    RKUpdateDocumentEditedState();
}

void RKAddUndoReference(RKUndoSnapshot* snapshot, RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kUndoModulePath, kAddReferenceLine);
    if (snapshot == nullptr)
        return;
    auto* node = reinterpret_cast<RKUndoReference*>(RKNewPtrClear(sizeof(RKUndoReference)));
    // A list item of its own kind, so a step can refer to several renders.
    node->itemType = kRKEffectItem;
    node->effect = effect;
    RKAppendListItem(&snapshot->references, node);
}

void RKRemoveListReference(RKUndoSnapshot* owner, RKEffectRecord* effect)
{
    if (owner == nullptr || effect == nullptr)
        return;
    for (_RKListBaseItem* item = owner->references; item != nullptr; item = item->next) {
        auto* node = static_cast<RKUndoReference*>(item);
        if (node->effect == effect) {
            RKRemoveListItem(&owner->references, node);
            RKDisposePtr(node);
            return;
        }
    }
}

void RKUndoStep(uint8_t* undone, bool* playHeadChanged, uint8_t* kind)
{
    RKStopActiveRecording();
    if (playHeadChanged != nullptr)
        *playHeadChanged = false;
    if (gUndoLevel == 0)
        return;
    _RKProject* project = RKGetProject();
    if (gUndoStack[gUndoLevel] == nullptr) {
        // The first undo after an edit keeps the current state for redo.
        RKUndoSnapshot* stash = newSnapshot();
        RKStashProjectInSnapshot(project, stash);
        RKUndoSnapshot* below = gUndoStack[gUndoLevel - 1];
        stash->kind = below != nullptr ? below->kind : kStashedFirstKind;
        gUndoStack[gUndoLevel] = stash;
        gLastRecorded = stash;
    } else {
        refreshCurrentSlot(project);
    }
    RKUndoSnapshot* leaving = gUndoStack[gUndoLevel];
    dropClipCaches(leaving->timeline);
    dropClipCaches(leaving->shelf);
    --gUndoLevel;
    RKUndoSnapshot* previous = gUndoStack[gUndoLevel];
    if (previous == nullptr) {
        ++gUndoLevel;
        RKThrowArgumentFailure();
    }
    const bool playHeadDiffers = previous->playHead != project->playHead;
    const bool selectionDiffers = !RKSelectionsEqual(&previous->selection, &project->selection);
    RKRestoreProjectFromSnapshot(previous, project);
    readoptIfChanged(selectionDiffers);
    if (kind != nullptr)
        *kind = previous->kind;
    if (undone != nullptr)
        *undone = 1;
    if (playHeadChanged != nullptr)
        *playHeadChanged = playHeadDiffers;
}

void RKPerformUndo()
{
    uint8_t undone = 0;
    RKUndoStep(&undone, nullptr, nullptr);
    if (!undone)
        RKShell().SysBeep(kUndoBeep);
    else
        RKShell().KXTrashUpdateSize(1, 1);
    RKUpdateDocumentEditedState();
}

void RKPerformRedo()
{
    RKStopActiveRecording();
    if (gUndoLevel + 1 < gUndoCapacity && gUndoLevel < gUndoTop && gUndoStack[gUndoLevel + 1] != nullptr) {
        _RKProject* project = RKGetProject();
        refreshCurrentSlot(project);
        ++gUndoLevel;
        RKUndoSnapshot* next = gUndoStack[gUndoLevel];
        if (next == nullptr)
            RKThrowArgumentFailure();
        const bool selectionDiffers = !RKSelectionsEqual(&next->selection, &project->selection);
        RKRestoreProjectFromSnapshot(next, project);
        // With nothing left to redo, the state stashed by the first undo is
        // only the live state again: the slot is emptied, as after an edit,
        // so that no later edit, joined step or relabelling leaves a slot
        // behind that names lists the project has since changed.
        if (gUndoLevel == gUndoTop)
            releaseCurrentSlot();
        readoptIfChanged(selectionDiffers);
        RKShell().KXTrashUpdateSize(1, 1);
    }
    RKUpdateDocumentEditedState();
}

void RKUndoLastEdit()
{
    RKPerformUndo();
}

void RKRedoLastEdit()
{
    RKPerformRedo();
}

uint8_t RKGetUndoStepKind()
{
    if (gUndoLevel < 1 || gUndoStack[gUndoLevel - 1] == nullptr)
        return kRKNothingToUndo;
    return gUndoStack[gUndoLevel - 1]->kind;
}

uint8_t RKGetRedoStepKind()
{
    if (gUndoTop <= gUndoLevel || gUndoStack[gUndoLevel] == nullptr)
        return kRKNothingToRedo;
    return gUndoStack[gUndoLevel]->kind;
}

RKUndoSnapshot* RKGetTopUndoSnapshot()
{
    return gUndoLevel > 0 ? gUndoStack[gUndoLevel - 1] : nullptr;
}

bool RKReadoptSelection(const _RKSelection* selection)
{
    if (!RKIsSelectionValid(selection))
        return false;
    // A frame range standing alone names no list: adopting the timeline's
    // (empty) selection would select nothing and clear the range that undo
    // or redo has just given back.
    if (selection->selType != kRKTimelineSelection && selection->selType != kRKShelfSelection)
        return false;
    _RKProject* project = RKGetProject();
    _RKClip* list = selection->selType == kRKShelfSelection ? project->shelfClips : project->timelineClips;
    return RKAdoptListSelection(list, true, nullptr);
}

bool RKUndoStepJoins(uint8_t kind)
{
    return RKGetUndoStepKind() == kind && RKGetRedoStepKind() == kRKNothingToRedo;
}

void RKDiscardRedoSteps()
{
    // The current slot shares the project's lists; the slots above it hold
    // the states that redo would have restored.
    releaseCurrentSlot();
    if (gUndoLevel + 1 < gUndoCapacity)
        RKDisposeUndoSnapshotsFrom(static_cast<int16_t>(gUndoLevel + 1), true);
    gUndoTop = gUndoLevel;
}

void RKClearUndoStack()
{
    RKDiscardRedoSteps();
    gUndoLevel = 0;
    gUndoTop = 0;
    RKDisposeUndoSnapshotsFrom(0, true);
    gLastRecorded = nullptr;
    RKUpdateDocumentEditedState();
    gHistoryTrimmed = 0;
}

void RKResetUndoStack()
{
    for (RKUndoSnapshot*& slot : gUndoStack)
        slot = nullptr;
    gUndoLevel = 0;
    gUndoTop = 0;
    gLastRecorded = nullptr;
    RKUpdateDocumentEditedState();
}

void RKDisposeUndoSnapshotsFrom(int16_t firstSlot, bool force)
{
    if (firstSlot < 0)
        RKThrowArgumentFailure();
    for (int16_t slot = firstSlot; slot < gUndoCapacity && gUndoStack[slot] != nullptr; ++slot) {
        RKUndoSnapshot* snapshot = gUndoStack[slot];
        gUndoStack[slot] = nullptr;
        if (snapshot == gLastRecorded)
            gLastRecorded = nullptr;
        RKDisposeUndoSnapshot(snapshot, force);
    }
}

void RKMakeRoomForUndoStep()
{
    if (gUndoLevel + 1 >= gUndoCapacity)
        dropOldestSnapshot();
}

void RKTrimUndoStack(int16_t keep)
{
    if (keep < 1 || keep > gUndoCapacity)
        RKThrowArgumentFailure();
    // Redo snapshots above the level would be lost track of: free them first.
    RKDiscardRedoSteps();
    const int16_t kept = gUndoLevel < keep ? gUndoLevel : keep;
    const int16_t firstKept = static_cast<int16_t>(gUndoLevel - kept);
    for (int16_t slot = 0; slot < firstKept; ++slot) {
        if (gUndoStack[slot] == gLastRecorded)
            gLastRecorded = nullptr;
        RKDisposeUndoSnapshot(gUndoStack[slot], false);
        gUndoStack[slot] = nullptr;
    }
    for (int16_t slot = 0; slot < kept; ++slot)
        gUndoStack[slot] = gUndoStack[firstKept + slot];
    for (int16_t slot = kept; slot < gUndoCapacity; ++slot)
        gUndoStack[slot] = nullptr;
    gUndoLevel = kept;
    gUndoTop = kept;
}

int16_t RKFindUndoSnapshotIndex(const RKUndoSnapshot* snapshot)
{
    for (int16_t slot = 0; slot < gUndoCapacity; ++slot)
        if (snapshot != nullptr && gUndoStack[slot] == snapshot)
            return slot;
    RKThrowArgumentFailure();
}

void RKDisposeUndoSnapshot(RKUndoSnapshot* snapshot, bool force)
{
    if (snapshot == nullptr)
        return;
    if (!force && snapshot->holdsLiveLists)
        return;
    _RKProject* project = RKGetProject();
    const bool live = holdsProjectLists(snapshot, project) ||
                      (snapshot->audio != nullptr && RKListContainsItem(project->audioClips, snapshot->audio));
    if (!live) {
        RKDisposeClipListExceptIWClips(&snapshot->timeline);
        RKDisposeClipListExceptIWClips(&snapshot->shelf);
        RKDisposeClipListExceptIWClips(&snapshot->trashVideo);
        disposeAudioList(&snapshot->audio);
        disposeAudioList(&snapshot->trashAudio);
        KXReleaseObject(snapshot->bookmarks);
        snapshot->bookmarks = nullptr;
    }
    while (snapshot->references != nullptr) {
        auto* node = static_cast<RKUndoReference*>(snapshot->references);
        RKAssertNotNull(node->effect, kUndoModulePath, kDisposeReferenceLine);
        RKEffects().RKForgetEffectUndoRecord(node->effect, snapshot);
        RKRemoveListItem(&snapshot->references, node);
        RKDisposePtr(node);
    }
    if (snapshot == gLastRecorded)
        gLastRecorded = nullptr;
    RKDisposePtr(snapshot);
}

void RKTakeProjectSnapshot(_RKProject* project, RKUndoSnapshot* snapshot)
{
    RKAssertNotNull(project, kUndoModulePath, __LINE__);
    RKAssertNotNull(snapshot, kUndoModulePath, __LINE__);
    copySelectionWithoutItem(&snapshot->selection, project->selection);
    snapshot->playHead = project->playHead;
    try {
        RKCopyClipListInto(project->timelineClips, &snapshot->timeline);
        RKCopyClipListInto(project->shelfClips, &snapshot->shelf);
        RKCopyClipListInto(project->videoTrashClips, &snapshot->trashVideo);
        copyAudioList(project->audioClips, &snapshot->audio);
        copyAudioList(project->audioTrashClips, &snapshot->trashAudio);
        snapshot->bookmarks = project->bookmarks != nullptr ? KXDeepCopyArray(project->bookmarks) : nullptr;
    } catch (const RKException& failure) {
        freeSnapshotContents(snapshot);
        throw RKException(failure);
    } catch (...) {
        // Other failures pass through too, without leaving half a copy behind.
        freeSnapshotContents(snapshot);
        throw;
    }
    snapshot->trackMutes[0] = project->videoTrackMuted;
    snapshot->trackMutes[1] = project->audioTrack1Muted;
    snapshot->trackMutes[2] = project->audioTrack2Muted;
    snapshot->holdsLiveLists = 0;
}

void RKStashProjectInSnapshot(_RKProject* project, RKUndoSnapshot* snapshot)
{
    takeLiveState(project, snapshot);
    snapshot->holdsLiveLists = 1;
}

void RKRestoreProjectFromSnapshot(RKUndoSnapshot* snapshot, _RKProject* project)
{
    project->timelineClips = snapshot->timeline;
    project->shelfClips = snapshot->shelf;
    project->audioClips = snapshot->audio;
    project->videoTrashClips = snapshot->trashVideo;
    project->audioTrashClips = snapshot->trashAudio;
    project->bookmarks = snapshot->bookmarks;
    project->playHead = snapshot->playHead;
    project->selection = snapshot->selection;
    project->selection.firstSelectedItem = nullptr;
    snapshot->selection.firstSelectedItem = nullptr;
    project->videoTrackMuted = snapshot->trackMutes[0];
    project->audioTrack1Muted = snapshot->trackMutes[1];
    project->audioTrack2Muted = snapshot->trackMutes[2];
}

bool RKProjectDiffersFromSnapshot(_RKProject* project, RKUndoSnapshot* snapshot)
{
    if (project == nullptr || snapshot == nullptr)
        return project != nullptr || snapshot != nullptr;
    return !RKCompareClipLists(project->timelineClips, snapshot->timeline) ||
           !RKCompareClipLists(project->shelfClips, snapshot->shelf) ||
           !audioListsEqual(project->audioClips, snapshot->audio) ||
           !RKCompareClipLists(project->videoTrashClips, snapshot->trashVideo) ||
           !audioListsEqual(project->audioTrashClips, snapshot->trashAudio) ||
           !RKMarkerArraysIdentical(project->bookmarks, snapshot->bookmarks) ||
           project->videoTrackMuted != snapshot->trackMutes[0] ||
           project->audioTrack1Muted != snapshot->trackMutes[1] ||
           project->audioTrack2Muted != snapshot->trackMutes[2];
}

bool RKIsListedUndoKind(uint8_t kind)
{
    return (kind >= 6 && kind <= 13) || (kind >= 16 && kind <= 20) || (kind >= 22 && kind <= 24) ||
           (kind >= 28 && kind <= 32) || (kind >= 35 && kind <= 37) || kind == 40 || kind == 42 || kind == 44 ||
           kind == 45;
}

void RKUpdateDocumentEditedState()
{
    KXSetProjectWindowEdited();
}

bool RKUndoHistoryWasTrimmed()
{
    return gHistoryTrimmed != 0;
}

void RKUpdateTrashDisplay(int32_t, int32_t)
{
    RKShell().KXTrashUpdateSize(1, 1);
}

void RKTakeSavedStateSnapshot()
{
    RKDisposeUndoSnapshot(gSavedState, false);
    gSavedState = nullptr;
    RKUndoSnapshot* snapshot = newSnapshot();
    snapshot->kind = kSavedStateKind;
    try {
        RKTakeProjectSnapshot(RKGetProject(), snapshot);
    } catch (...) {
        RKDisposePtr(snapshot);
        throw;
    }
    gSavedState = snapshot;
}

void RKDropSavedStateSnapshot()
{
    RKDisposeUndoSnapshot(gSavedState, false);
    gSavedState = nullptr;
}

RKUndoSnapshot* RKGetSavedStateSnapshot()
{
    return gSavedState;
}

void RKRevertToSavedSnapshot(bool updateTrash)
{
    // The undo steps go while the edited lists are still the project's, so a
    // step that shares them leaves them to the project.
    RKClearUndoStack();
    if (gSavedState != nullptr) {
        _RKProject* project = RKGetProject();
        // The edited lists, which nothing holds but the project: freed once
        // the saved ones replace them.
        RKUndoSnapshot edited{};
        edited.timeline = project->timelineClips;
        edited.shelf = project->shelfClips;
        edited.audio = project->audioClips;
        edited.trashVideo = project->videoTrashClips;
        edited.trashAudio = project->audioTrashClips;
        edited.bookmarks = project->bookmarks;
        RKRestoreProjectFromSnapshot(gSavedState, project);
        // The project owns those lists now. The saved state must not share
        // them: the next edit would change it and the next undo could free
        // them under it. It becomes a fresh copy of the reverted project.
        RKUndoSnapshot* taken = gSavedState;
        gSavedState = nullptr;
        taken->timeline = nullptr;
        taken->shelf = nullptr;
        taken->audio = nullptr;
        taken->trashVideo = nullptr;
        taken->trashAudio = nullptr;
        taken->bookmarks = nullptr;
        RKDisposeUndoSnapshot(taken, true);
        // A render the saved lists still need goes on.
        RKDisposeClipListExceptIWClips(&edited.timeline);
        RKDisposeClipListExceptIWClips(&edited.shelf);
        RKDisposeClipListExceptIWClips(&edited.trashVideo);
        disposeAudioList(&edited.audio);
        disposeAudioList(&edited.trashAudio);
        KXReleaseObject(edited.bookmarks);
        try {
            RKTakeSavedStateSnapshot();
        } catch (const RKException&) {
            // Out of memory: the revert stands, with nothing left to revert to.
        }
        if (updateTrash)
            RKShell().KXTrashUpdateSize(1, 1);
    }
}
