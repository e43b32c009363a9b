// The timeline view in drag and drop: it takes the types its tracks handle,
// hands each drag to the track under the pointer (one at a time, with
// entered, updated and exited in order) and starts the framework's drag for
// a track's dragged cells.
#include "timeline/KXTimelineView.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineVideoTrack.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXPasteboardUtil.h"

#include <set>

void KXTimelineView::updateDragSettings()
{
    std::vector<std::string> types;
    std::set<std::string> seen;
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        for (const std::string& type : track->handledDraggedTypes())
            if (seen.insert(type).second)
                types.push_back(type);
    if (types.empty())
        unregisterDraggedTypes();
    else
        registerForDraggedTypes(types);
}

DynamicTrack* KXTimelineView::trackAtPoint(LMPoint point) const
{
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()})
        if (LMPointInRect(point, track->bounds()))
            return track;
    return nullptr;
}

LMDragOperation KXTimelineView::dragStatusChanged(LMDraggingInfo* info)
{
    DynamicMatrixDragInfo trackInfo(this, info);
    const LMPoint point = trackInfo.locationInView();
    DynamicTrack* target = info && LMPointInRect(point, visibleRect()) ? trackAtPoint(point) : nullptr;
    const int32_t sequence = info ? info->draggingSequenceNumber() : 0;
    if (sequence != mLastDraggingSequenceNumber) {
        mFocusedDragTrack = nullptr;
    } else if (mFocusedDragTrack && mFocusedDragTrack != target) {
        mFocusedDragTrack->draggingExited(trackInfo);
        mFocusedDragTrack = nullptr;
    }
    if (target != mFocusedDragTrack) {
        if (target)
            target->draggingEntered(trackInfo);
        mFocusedDragTrack = target;
    }
    mLastDraggingSequenceNumber = sequence;
    return mFocusedDragTrack ? mFocusedDragTrack->draggingUpdated(trackInfo) : LMDragOperationNone;
}

LMDragOperation KXTimelineView::draggingEntered(LMDraggingInfo* info)
{
    // Nothing is dropped behind a modal window.
    if (LMApplication::sharedApplication().modalWindow())
        return LMDragOperationNone;
    // Every entry starts a drag anew: a drag let go elsewhere, or refused
    // here, leaves nothing the tracks still follow.
    if (mFocusedDragTrack)
        mFocusedDragTrack->draggingExited(DynamicMatrixDragInfo(this, info));
    mFocusedDragTrack = nullptr;
    mZoomWhenDragEntered = mZoom;
    // The ghost marks where the play head stood when the drag came in.
    if (mViewerMode == KXTimelineMode && !mPlayHeadOverlay->isGhostPlayHeadOn())
        mPlayHeadOverlay->turnOnGhostPlayHeadAtFrame(KXPlayHeadMgr::playHead());
    // Sound files go onto an audio track, which only the timeline shows.
    LMPasteboard* pasteboard = info ? info->draggingPasteboard() : nullptr;
    if (mViewerMode == KXClipViewerMode && pasteboard && KXPasteboardUtil::audioFilesOnPasteboard(pasteboard))
        changeViewToTimelineModeAndAnimate(true);
    if (KXMovieView* monitor = KXMovieView::monitor(); monitor && monitor->isPlaying())
        monitor->stop(this);
    return dragStatusChanged(info);
}

LMDragOperation KXTimelineView::draggingUpdated(LMDraggingInfo* info)
{
    return dragStatusChanged(info);
}

void KXTimelineView::draggingExited(LMDraggingInfo* info)
{
    // Also heard when a drop is refused. The play head goes back to where
    // it stood when the drag came in.
    if (mPlayHeadOverlay->isGhostPlayHeadOn()) {
        KXPlayHeadMgr::setPlayHead(mPlayHeadOverlay->ghostPlayHeadFrame(), this);
        mPlayHeadOverlay->turnOffGhostPlayHead();
    }
    if (mFocusedDragTrack)
        mFocusedDragTrack->draggingExited(DynamicMatrixDragInfo(this, info));
    mFocusedDragTrack = nullptr;
}

bool KXTimelineView::prepareForDragOperation(LMDraggingInfo* info)
{
    return mFocusedDragTrack && mFocusedDragTrack->prepareForDragOperation(DynamicMatrixDragInfo(this, info));
}

bool KXTimelineView::performDragOperation(LMDraggingInfo* info)
{
    if (!mFocusedDragTrack)
        return false;
    LMRef<DynamicTrack> keep(mFocusedDragTrack);
    return mFocusedDragTrack->performDragOperation(DynamicMatrixDragInfo(this, info));
}

void KXTimelineView::concludeDragOperation(LMDraggingInfo* info)
{
    mPlayHeadOverlay->turnOffGhostPlayHead();
    // A drop gives the timeline back the zoom it had when the drag entered.
    if (mViewerMode == KXTimelineMode && mZoomWhenDragEntered != 0.0f) {
        setZoom(mZoomWhenDragEntered, false, this);
        mZoomWhenDragEntered = 0.0f;
    }
    if (mFocusedDragTrack)
        mFocusedDragTrack->concludeDragOperation(DynamicMatrixDragInfo(this, info));
    mFocusedDragTrack = nullptr;
}

void KXTimelineView::dragImage(const LMImage* image, LMPoint origin, const LMEvent* mouseDown, LMPasteboard* pasteboard,
                               DynamicTrack* source)
{
    DynamicTrackDragImage(this, image, origin, mouseDown, pasteboard, source);
}
