// The video track following the play head: the clip viewer's slides
// repainted as the play head leaves and enters them, and the steps of a
// varispeed trim in the timeline.
#include "timeline/KXTimelineVideoTrack.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXTimelineView.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKSelection.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMCursor.h"
#include "shell/KXKeyboardUtil.h"

#include <algorithm>

namespace {

constexpr uint8_t kVarispeedTrimUndoKind = 11;

} // namespace

// Repaints slides in the clip viewer, and in the timeline turns play head movement into trimming
// while a varispeed trim runs. A shelf selection ends it at once.
void KXTimelineVideoTrack::playHeadWasChangedBySender(LMObject*)
{
    if (RKIsShelfSelection())
        return;
    if (mClipViewerMode == KXClipViewerMode) {
        DynamicTrackHost* host = view();
        if (!host)
            return;
        DynamicTrackCell* current = clipCellAtLocation(KXPlayHeadMgr::playHead());
        DynamicTrackCell* last = clipCellAtLocation(KXPlayHeadMgr::lastPlayHead());
        if (current)
            host->setNeedsDisplayInRect(DynamicMatrixGeometry::originIntegralRect(cellPresentRect(current)));
        // The slide just left is repainted too, but not twice when the play head stayed within one
        // clip.
        if (last && last != current)
            host->setNeedsDisplayInRect(DynamicMatrixGeometry::originIntegralRect(cellPresentRect(last)));
        return;
    }
    if (mClipViewerMode != KXTimelineMode || !mVarispeeding)
        return;
    _RKClip* clip = mVarispeedCell ? mVarispeedCell->rkClip() : nullptr;
    _RKClip** list = clips();
    if (!clip || !list)
        return;
    const int32_t p = KXPlayHeadMgr::playHead();
    const int32_t v = mVarispeedPlayhead;
    int64_t delta = static_cast<int64_t>(p) - v;
    const int64_t start = RKGetFramePositionInList(*list, clip, 0, true);
    const int64_t end = start + RKGetClipPlaybackDuration(clip);
    // With the in point at zero, play head travel before the clip's start does not count. For a
    // start of 50, moving from 45 to 52 gives 7 less 5, so 2 frames are trimmed.
    if (mVarispeedSide == 1 && RKGetClipInPoint(clip) == 0 && start > v)
        delta -= start - v;
    // The same for the end: when the play head moves from 105 to 98 and the clip ends at 100, -7
    // plus 5 leaves -2.
    if (mVarispeedSide == 2 && RKGetClipOutPoint(clip) == RKGetClipPlaybackDuration(clip) && v > end)
        delta += v - end;
    // Stored even when nothing is trimmed, so the next call measures only the movement since this
    // one.
    mVarispeedPlayhead = p;
    if (delta != 0)
        varispeedTrimClip(static_cast<int32_t>(delta));
}

// Reads the Command key from the keyboard, as no event is at hand. The null event keeps
// updateDuringTrimming from setting the play head, which would come back here as another trim.
void KXTimelineVideoTrack::varispeedTrimClip(int32_t frames)
{
    DynamicTrackCell* cell = mVarispeedCell.get();
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return;
    const int32_t trimmed = trimClip(cell, clip, static_cast<float>(frames), KXKeyboardUtil::isCommandKeyDown(), true);
    updateDuringTrimming(trimmed, nullptr);
    if (KXTimelineView* timeline = KXTimelineView::instance())
        timeline->tracksDidChangeAdjustFrame();
}

// Sets up the varispeed trim for side 1, the left edge, or 2, the right edge. With another side or
// no clip it returns before recording an undo step, and mVarispeeding stays as it was.
void KXTimelineVideoTrack::prepareForVarispeedTrim(uint8_t side, DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    _RKClip** list = clips();
    if (!clip || !list || (side != 1 && side != 2))
        return;
    RKRecordUndoStep(kVarispeedTrimUndoKind);
    // True when tryToStartTrimming has already taken this very edge; its start frame and totals
    // are then kept.
    const bool edgeTaken = mTrimClip == clip && (side == 1 ? mTrimmingLeft : mTrimmingRight);
    if (!edgeTaken) {
        // The trim of that edge, as a drag on it would start it.
        mTrimmingLeft = side == 1;
        mTrimmingRight = side == 2;
        mTrimClip = clip;
        mTrimStartFrame = static_cast<int32_t>(RKGetFramePositionInList(*list, clip, 0, true) +
                                               (side == 2 ? RKGetClipPlaybackDuration(clip) : 0));
        mTrimTotalFrames = 0;
        mTrimmingWithModifier = KXKeyboardUtil::isCommandKeyDown();
        mTrimOverwriteClip = nullptr;
        mTrimOverwriteFrames = 0;
    }
    // The drag that took the edge has built the monitor's movie for it.
    if (!edgeTaken || !mMoviePreparedForTrim)
        prepareMovieAndPlayheadForTrimming(side, cell);
    mVarispeedSide = side;
    mVarispeedCell = LMRef<DynamicTrackCell>(cell);
    // Read after the preparation, which puts the play head on the trimmed edge, so the first
    // difference counts from there.
    mVarispeedPlayhead = KXPlayHeadMgr::playHead();
    // Set last, so that play head changes during the setup are not taken for trimming.
    mVarispeeding = true;
}

// Ends the trim, also after an exception in the play loop. A call with no varispeed trim running
// does nothing.
void KXTimelineVideoTrack::cleanupAfterVarispeedTrim()
{
    if (!mVarispeeding)
        return;
    // Cleared first, because the delayed trim in stopTrimming may set the play head and that must
    // not trim again.
    mVarispeeding = false;
    stopTrimming();
    // The monitor's movie, built with the clip's whole media, is built from
    // the trimmed lists again.
    mMoviePreparedForTrim = false;
    RKMediaLayer().updateMainMovie();
    updateContents();
    reflowWithAnimation(false);
    LMCursor::arrowCursor()->set();
    // Moved out of the member so the track lets go of the cell, while this local keeps it alive to
    // the end of the method.
    const LMRef<DynamicTrackCell> cell = std::move(mVarispeedCell);
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    _RKClip** list = clips();
    if (clip && list && RKListContainsItem(*list, clip)) {
        const int64_t start = RKGetFramePositionInList(*list, clip, 0, true);
        // Shows the trimmed edge: the first frame for side 1, otherwise the last, so a start of 40
        // and a length of 10 give 49.
        const int64_t frame = mVarispeedSide == 1 ? start : start + RKGetClipPlaybackDuration(clip) - 1;
        KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(std::max<int64_t>(0, frame)), this, 0);
    }
}
