#include "timeline/KXCellRepository.h"

#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXVideoClipCell.h"

namespace {

// Kept past the end of the process rather than torn down among the other
// statics: its cells leave the notification centre as they go.
KXCellRepository* gShared = nullptr;

} // namespace

KXCellRepository* KXCellRepository::sharedRepository()
{
    if (!gShared)
        gShared = LMMake<KXCellRepository>().detach();
    return gShared;
}

void KXCellRepository::resetRepository()
{
    // The cells go after the shared instance is forgotten: a cell that goes
    // with it may ask the repository again (and finds a new, empty one).
    LMRef<KXCellRepository> old = LMRef<KXCellRepository>::adopting(gShared);
    gShared = nullptr;
    if (old)
        old->freeCells();
}

void KXCellRepository::freeCellsAndResetRepository()
{
    if (gShared)
        gShared->freeCells();
    resetRepository();
}

void KXCellRepository::setCellForClip(KXClipCell* cell, const _RKListBaseItem* clip)
{
    if (!clip)
        return;
    LMRef<KXClipCell> kept(cell);
    auto old = std::exchange(mCells[clip], kept);
}

void KXCellRepository::removeCellForClip(const _RKListBaseItem* clip)
{
    auto it = mCells.find(clip);
    if (it == mCells.end())
        return;
    LMRef<KXClipCell> old = std::move(it->second);
    mCells.erase(it);
}

KXCommonVideoClipCell* KXCellRepository::cellForRKClip(_RKClip* clip)
{
    if (!clip)
        return nullptr;
    if (auto it = mCells.find(clip); it != mCells.end())
        return static_cast<KXCommonVideoClipCell*>(it->second.get());
    LMRef<KXCommonVideoClipCell> cell;
    if (clip->kind == kRKTransitionClip)
        cell = KXTimelineTransitionCell::cellWithRKClip(clip);
    else
        cell = KXVideoClipCell::cellWithRKClip(clip);
    setCellForClip(cell.get(), clip);
    return cell.get();
}

KXTimelineAudioClipCell* KXCellRepository::existingCellForRKAudioClip(const _RKAudioClip* clip) const
{
    auto it = mCells.find(clip);
    return it == mCells.end() ? nullptr : static_cast<KXTimelineAudioClipCell*>(it->second.get());
}

KXTimelineAudioClipCell* KXCellRepository::cellForRKAudioClip(_RKAudioClip* clip, LMView* view)
{
    if (!clip)
        return nullptr;
    if (KXTimelineAudioClipCell* cell = existingCellForRKAudioClip(clip))
        return cell;
    LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithAudioClip(clip, view);
    setCellForClip(cell.get(), clip);
    return cell.get();
}

void KXCellRepository::freeCells()
{
    auto cells = std::move(mCells);
    mCells.clear();
}
