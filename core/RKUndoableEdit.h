#pragma once
// The undo step of one edit command. It is recorded before the command
// changes anything; when the command leaves by an exception, the project's
// lists, selection and play head go back to the recorded state and the step
// is withdrawn (a step that only relabelled the snapshot on top gets its old
// label back), so a failed edit never leaves half its changes behind.
#include "core/RKUndo.h"

#include <cstdint>

class RKUndoableEdit {
public:
    RKUndoableEdit() = default;
    // Records the step (RKRecordUndoStep, which may throw the user's cancel).
    explicit RKUndoableEdit(uint8_t kind) { record(kind); }
    ~RKUndoableEdit();
    RKUndoableEdit(const RKUndoableEdit&) = delete;
    RKUndoableEdit& operator=(const RKUndoableEdit&) = delete;

    void record(uint8_t kind);
    bool isRecorded() const { return mActive; }
    // The recorded snapshot; NULL when memory allowed none.
    RKUndoSnapshot* snapshot() const { return mSnapshot; }
    // The edit is abandoned before it changed anything: the step goes.
    void cancel();
    // The edit failed part-way: the lists go back and the step goes.
    // Failures while going back are swallowed: the caller has one to report.
    void rollBack() noexcept;

private:
    void withdraw();
    void releaseStart() noexcept;

    RKUndoSnapshot* mSnapshot = nullptr; // NULL when memory allowed no snapshot
    RKUndoSnapshot* mStart = nullptr;    // the edit's own copy when its step was a relabelling
    bool mActive = false;
    bool mRelabelled = false;
    uint8_t mPreviousKind = 0;
    int mExceptionsAtStart = 0;
};
