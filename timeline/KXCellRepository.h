#pragma once
// The process-wide map from a core clip record to the cell that stands for
// it: it makes the cell of a video or audio record on demand and keeps the
// cells it holds. Ownership is shared: the repository holds one reference
// to each cell; a record's disposal watch and the views hold theirs. A reset
// (undo, redo, the end of an effect render) drops only the repository's
// references, so every cell still watched or shown lives on; opening a
// project and quitting free the cells that only the repository held.
// Main thread only.
#include "timeline/KXCommonVideoClipCell.h"
#include "timeline/KXTimelineAudioClipCell.h"

#include <unordered_map>

class KXCellRepository : public LMObject {
public:
    // Made on the first call after start-up or after a reset.
    static KXCellRepository* sharedRepository();
    // Forgets the shared instance and its references.
    static void resetRepository();
    static void freeCellsAndResetRepository();

    KXCellRepository() = default;

    // Enters the cell under the record, replacing an earlier entry.
    void setCellForClip(KXClipCell* cell, const _RKListBaseItem* clip);
    // Nothing for a record without an entry.
    void removeCellForClip(const _RKListBaseItem* clip);
    // None for none; the entered cell; else a new cell bound to the record
    // (a transition cell for kind 2, a video clip cell otherwise), entered.
    KXCommonVideoClipCell* cellForRKClip(_RKClip* clip);
    // The entered cell, never making one.
    KXTimelineAudioClipCell* existingCellForRKAudioClip(const _RKAudioClip* clip) const;
    // The entered cell, else a new one, entered.
    KXTimelineAudioClipCell* cellForRKAudioClip(_RKAudioClip* clip, LMView* view);
    // Drops every entry.
    void freeCells();

    size_t count() const noexcept { return mCells.size(); }

private:
    std::unordered_map<const void*, LMRef<KXClipCell>> mCells;
};
