#include "core/RKUndoableEdit.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "core/RKMemory.h"

#include <exception>

namespace {

// A project record whose lists are the snapshot's, so that the snapshot can
// be copied with the operation that copies a project.
_RKProject projectHoldingSnapshot(const _RKProject& project, const RKUndoSnapshot& snapshot)
{
    _RKProject view = project;
    view.timelineClips = snapshot.timeline;
    view.shelfClips = snapshot.shelf;
    view.audioClips = snapshot.audio;
    view.videoTrashClips = snapshot.trashVideo;
    view.audioTrashClips = snapshot.trashAudio;
    view.bookmarks = snapshot.bookmarks;
    view.playHead = snapshot.playHead;
    view.selection = snapshot.selection;
    view.videoTrackMuted = snapshot.trackMutes[0];
    view.audioTrack1Muted = snapshot.trackMutes[1];
    view.audioTrack2Muted = snapshot.trackMutes[2];
    return view;
}

void freeListsOf(RKUndoSnapshot& held)
{
    RKDisposeClipListExceptIWClips(&held.timeline);
    RKDisposeClipListExceptIWClips(&held.shelf);
    RKDisposeClipListExceptIWClips(&held.trashVideo);
    if (held.audio != nullptr)
        RKDisposeAudioClipLIst(&held.audio);
    if (held.trashAudio != nullptr)
        RKDisposeAudioClipLIst(&held.trashAudio);
    KXReleaseObject(held.bookmarks);
    held.bookmarks = nullptr;
}

// Whether the snapshot is still in a slot of the stack: code the edit calls
// may have withdrawn it already (deleting audio during a recording does).
bool isOnStack(const RKUndoSnapshot* snapshot)
{
    for (int16_t slot = 0; slot < kRKUndoCapacity; ++slot)
        if (RKGetUndoSnapshotInSlot(slot) == snapshot)
            return true;
    return false;
}

} // namespace

RKUndoableEdit::~RKUndoableEdit()
{
    if (mActive && std::uncaught_exceptions() > mExceptionsAtStart)
        rollBack();
    releaseStart();
}

void RKUndoableEdit::record(uint8_t kind)
{
    _RKProject* project = RKGetProject();
    RKUndoSnapshot* top = RKGetTopUndoSnapshot();
    const uint8_t previousKind = top != nullptr ? top->kind : 0;
    RKUndoSnapshot* snapshot = RKRecordUndoStep(kind);
    mSnapshot = snapshot;
    mRelabelled = snapshot != nullptr && snapshot == top;
    mPreviousKind = previousKind;
    mActive = true;
    mExceptionsAtStart = std::uncaught_exceptions();
    if (!mRelabelled)
        return;
    // A relabelled snapshot holds the same clips from an older moment, with
    // the selection and play head of then: the edit keeps the state it
    // starts from to go back to. Without memory for it, the snapshot serves.
    try {
        mStart = reinterpret_cast<RKUndoSnapshot*>(RKNewPtrClear(sizeof(RKUndoSnapshot)));
        RKTakeProjectSnapshot(project, mStart);
    } catch (const RKException&) {
        if (mStart != nullptr)
            RKDisposePtr(mStart);
        mStart = nullptr;
    }
}

void RKUndoableEdit::releaseStart() noexcept
{
    if (mStart == nullptr)
        return;
    try {
        freeListsOf(*mStart);
        RKDisposePtr(mStart);
    } catch (...) {
    }
    mStart = nullptr;
}

void RKUndoableEdit::withdraw()
{
    if (mSnapshot == nullptr || !isOnStack(mSnapshot))
        return;
    if (mRelabelled)
        mSnapshot->kind = mPreviousKind;
    else if (RKGetTopUndoSnapshot() == mSnapshot)
        RKCancelUndoStep();
}

void RKUndoableEdit::cancel()
{
    if (!mActive)
        return;
    mActive = false;
    withdraw();
    releaseStart();
}

void RKUndoableEdit::rollBack() noexcept
{
    if (!mActive)
        return;
    mActive = false;
    // Without a snapshot (memory allowed none, or it was withdrawn already)
    // there is nothing to go back to.
    if (mSnapshot == nullptr || !isOnStack(mSnapshot))
        return;
    _RKProject* project = RKGetProject();
    try {
        RKUndoSnapshot halfDone{};
        if (mStart != nullptr) {
            // The state the edit started from is the edit's own: the project
            // takes it over.
            RKStashProjectInSnapshot(project, &halfDone);
            RKRestoreProjectFromSnapshot(mStart, project);
            *mStart = RKUndoSnapshot{};
            withdraw();
            freeListsOf(halfDone);
        } else {
            RKUndoSnapshot restored{};
            bool copied = true;
            try {
                _RKProject source = projectHoldingSnapshot(*project, *mSnapshot);
                RKTakeProjectSnapshot(&source, &restored);
            } catch (...) {
                copied = false;
            }
            RKStashProjectInSnapshot(project, &halfDone);
            if (copied) {
                RKRestoreProjectFromSnapshot(&restored, project);
                withdraw();
            } else {
                // Out of memory: the project takes the snapshot's own lists,
                // and the emptied snapshot leaves the stack, even one an
                // earlier edit recorded, since undoing it would empty the
                // project.
                RKRestoreProjectFromSnapshot(mSnapshot, project);
                mSnapshot->timeline = nullptr;
                mSnapshot->shelf = nullptr;
                mSnapshot->audio = nullptr;
                mSnapshot->trashVideo = nullptr;
                mSnapshot->trashAudio = nullptr;
                mSnapshot->bookmarks = nullptr;
                if (RKGetTopUndoSnapshot() == mSnapshot)
                    RKCancelUndoStep();
            }
            freeListsOf(halfDone);
        }
    } catch (...) {
        return;
    }
    // Tell the views, best effort: the failure that caused the roll-back is
    // the one the caller reports.
    try {
        RKReadoptSelection(&project->selection);
        RKSetProjectPlayHead(project, project->playHead);
        KXNotifyListChanged(&project->timelineClips);
        KXNotifyListChanged(&project->shelfClips);
        KXNotifyListChanged(&project->audioClips);
    } catch (...) {
    }
}
