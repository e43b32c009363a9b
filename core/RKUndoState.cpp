// The undo stack's process-wide state. Recording, undoing and redoing are
// still open; the walks over every clip of the project read the slots.
#include "core/RKUndo.h"

namespace {

RKUndoSnapshot* gUndoStack[kRKUndoCapacity];
int16_t gUndoLevel;

} // namespace

RKUndoSnapshot* RKGetUndoSnapshotInSlot(int16_t slot)
{
    if (slot < 0 || slot >= kRKUndoCapacity)
        return nullptr;
    return gUndoStack[slot];
}

int16_t RKGetUndoLevel()
{
    return gUndoLevel;
}
