#pragma once
// Undo by project snapshots: 26 slots, at most 25 undo steps, the last slot
// holding the state an undo stashes for redo.
#include "core/RKForeignTypes.h"

#include "core/RKListItem.h"
#include "core/RKProject.h"

#include <cstdint>

inline constexpr int16_t kRKUndoCapacity = 26;
// The kinds that the stack answers when there is no step to undo or redo.
inline constexpr uint8_t kRKNothingToUndo = 3;
inline constexpr uint8_t kRKNothingToRedo = 4;

// An effect that points at a snapshot.
struct RKUndoReference : _RKListBaseItem {
    RKEffectRecord* effect;
};

struct RKUndoSnapshot {
    uint8_t kind;                    // the step kind of the edit that followed
    uint8_t openMark;
    uint8_t holdsLiveLists;          // the lists were taken over without copying
    int32_t playHead;
    _RKSelection selection;          // firstSelectedItem NULL
    _RKClip* timeline;
    _RKClip* shelf;
    _RKAudioClip* audio;
    RKUndoReference* references;
    _RKClip* trashVideo;
    _RKAudioClip* trashAudio;
    LMMutableArray* bookmarks;
    uint8_t trackMutes[3];           // video track, audio track 1, audio track 2
};

// The undo stack as the walks over every clip see it: the snapshot in a
// slot (NULL for an empty slot or one out of range) and the current level.
RKUndoSnapshot* RKGetUndoSnapshotInSlot(int16_t slot);
int16_t RKGetUndoLevel();

RKUndoSnapshot* RKRecordUndoStep(uint8_t kind);
RKUndoSnapshot* RKRecordUndoStepOnOpen(uint8_t kind);
void RKCancelUndoStep();
void RKAddUndoReference(RKUndoSnapshot* snapshot, RKEffectRecord* effect);
void RKRemoveListReference(RKUndoSnapshot* owner, RKEffectRecord* effect);
void RKUndoStep(uint8_t* undone, bool* playHeadChanged, uint8_t* kind);
void RKPerformUndo();
void RKPerformRedo();
void RKUndoLastEdit();
void RKRedoLastEdit();
uint8_t RKGetUndoStepKind();
uint8_t RKGetRedoStepKind();
// Whether an edit of this kind adds to the step on top instead of recording
// its own (a run of nudges undoes as one step): only while that step has
// the kind and nothing can be redone, so that no edit changes the lists
// that a redo state or the current slot shares.
bool RKUndoStepJoins(uint8_t kind);
RKUndoSnapshot* RKGetTopUndoSnapshot();
bool RKReadoptSelection(const _RKSelection* selection);
void RKDiscardRedoSteps();
void RKClearUndoStack();
void RKResetUndoStack();
void RKDisposeUndoSnapshotsFrom(int16_t firstSlot, bool force);
void RKMakeRoomForUndoStep();
void RKTrimUndoStack(int16_t keep);
int16_t RKFindUndoSnapshotIndex(const RKUndoSnapshot* snapshot);
void RKDisposeUndoSnapshot(RKUndoSnapshot* snapshot, bool force);
void RKTakeProjectSnapshot(_RKProject* project, RKUndoSnapshot* snapshot);
void RKStashProjectInSnapshot(_RKProject* project, RKUndoSnapshot* snapshot);
void RKRestoreProjectFromSnapshot(RKUndoSnapshot* snapshot, _RKProject* project);
bool RKProjectDiffersFromSnapshot(_RKProject* project, RKUndoSnapshot* snapshot);
bool RKIsListedUndoKind(uint8_t kind);
void RKUpdateDocumentEditedState();
bool RKUndoHistoryWasTrimmed();
void RKUpdateTrashDisplay(int32_t, int32_t);
void RKTakeSavedStateSnapshot();
void RKDropSavedStateSnapshot();
RKUndoSnapshot* RKGetSavedStateSnapshot();
void RKRevertToSavedSnapshot(bool updateTrash);
