// The audio tracks' gestures: the audible part and crop handles of a cell,
// dragging a crop marker, moving the selected audio clips along and between
// the tracks, and the copies Option leaves behind.
#include "timeline/KXTimelineAudioTrack.h"

#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXGeometry.h"
#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXPlayHeadOverlay.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXNewTrashController.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// Flag changes wake the tracking loops too, so pressing or releasing a modifier key gives one pass
// even when the mouse rests.
constexpr uint64_t kLoopMask = LMLeftMouseUpMask | LMLeftMouseDraggedMask | LMFlagsChangedMask;

// Option at the press or in the event at hand.
bool optionDown(const LMEvent* event)
{
    // A null event is allowed; the answer then rests on the keyboard state alone.
    return (event && (event->modifierFlags() & LMAlternateKeyMask)) || KXKeyboardUtil::isOptionKeyDown();
}

// startFrame may be negative, because the part before inPoint is not heard. With startFrame -30
// and inPoint 30 the clip is first heard at frame 0.
int32_t audibleStart(const _RKAudioClip* clip)
{
    return clip->startFrame + static_cast<int32_t>(clip->inPoint);
}

// Clips and cells grow in step, so index i names the same item in both. A cell without a clip is
// skipped, and a null track adds nothing.
void appendSelectedClips(KXTimelineAudioTrack* track, std::vector<_RKAudioClip*>* clips, LMMutableArray* cells)
{
    if (!track)
        return;
    LMRef<LMArray> selected = track->selectedCells();
    for (size_t i = 0; i < selected->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i));
        if (_RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell)) {
            clips->push_back(clip);
            cells->addObject(cell);
        }
    }
}

} // namespace

// Geometry.

LMRect KXTimelineAudioTrack::cropHandleRect(LMRect r, uint8_t side)
{
    // The cap of a third keeps the middle of a narrow clip free for moving it: a rect 9 wide gets
    // two handles of at most 3.
    const float w = std::min(kCropHandleWidth, r.size.width / 3.0f);
    // This holds just for rects of zero or negative width, which halfOpenContains then rejects.
    if (w >= r.size.width)
        return r;
    if (side == KXCropSideLeft)
        return LMMakeRect(r.origin.x, r.origin.y, w, r.size.height);
    return LMMakeRect(LMMaxX(r) - w, r.origin.y, w, r.size.height);
}

namespace {

// Left and bottom edges in, right and top edges out.
bool halfOpenContains(LMRect r, LMPoint p)
{
    // With half-open edges, a point on the border of two adjoining rects belongs to one of them,
    // and an empty rect contains no point.
    return r.size.width > 0.0f && r.size.height > 0.0f && p.x >= r.origin.x && p.x < LMMaxX(r) &&
           p.y >= r.origin.y && p.y < LMMaxY(r);
}

} // namespace

bool KXTimelineAudioTrack::pointInCroppedArea(LMPoint point, const DynamicTrackCell* cell)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    return clip && halfOpenContains(KXAudioClipTrackCell::croppedCellRect(clip, cellPresentRect(cell)), point);
}

bool KXTimelineAudioTrack::pointInCropHandle(LMPoint point, const DynamicTrackCell* cell, uint8_t* side, LMRect* rect)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (!clip)
        return false;
    const LMRect cropped = KXAudioClipTrackCell::croppedCellRect(clip, cellPresentRect(cell));
    // The out parameters are optional and are written on a hit alone, so after a false result they
    // keep the caller's values.
    for (uint8_t s : {uint8_t(KXCropSideLeft), uint8_t(KXCropSideRight)}) {
        const LMRect handle = cropHandleRect(cropped, s);
        if (halfOpenContains(handle, point)) {
            if (side)
                *side = s;
            if (rect)
                *rect = handle;
            return true;
        }
    }
    return false;
}

// Moving.

int32_t KXTimelineAudioTrack::clipEndFrame(const _RKAudioClip* clip)
{
    // The end comes from the clip's duration, not its outPoint, and the fraction is cut off: start
    // 100 with 2.5 seconds at 30 frames per second ends at 175.
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    return static_cast<int32_t>(static_cast<double>(clip->startFrame) + clip->durationSeconds * rate);
}

bool KXTimelineAudioTrack::moveClipsBy(const std::vector<_RKAudioClip*>& clips,
                                       const std::vector<int32_t>& initialStarts, int32_t delta)
{
    // One clip already audible from frame 0 stops the whole group from moving left, and nothing
    // has been written at that point.
    if (delta < 0)
        for (const _RKAudioClip* clip : clips)
            if (audibleStart(clip) == 0)
                return false;
    bool moved = false;
    for (size_t i = 0; i < clips.size() && i < initialStarts.size(); ++i) {
        // Positions are worked out from the starts at the press, not from the last pass, so
        // rounding does not add up over a long drag. The sum is taken in 64 bits and held at 0:
        // start 10 with delta -30 gives 0.
        const auto start = static_cast<int32_t>(std::max<int64_t>(0, static_cast<int64_t>(initialStarts[i]) + delta));
        // The audible start is turned back into startFrame, the reverse of audibleStart: an
        // audible start of 130 with inPoint 30 stores 100.
        const int32_t frame = start - static_cast<int32_t>(clips[i]->inPoint);
        moved = moved || frame != clips[i]->startFrame;
        clips[i]->startFrame = frame;
    }
    return moved;
}

void KXTimelineAudioTrack::updateBothTracks()
{
    // Without a host view the sibling track can't be reached through it, so this track alone is
    // refreshed.
    if (KXTimelineView* host = timelineView()) {
        host->voiceTrack()->updateContents();
        host->musicTrack()->updateContents();
    } else {
        updateContents();
    }
}

void KXTimelineAudioTrack::insertAudioList(_RKAudioClip* first)
{
    // The undo step is recorded before the project's list changes, so that it can capture the
    // state without the copies.
    RKRecordUndoStep(kKXUndoInsertAudioCopies);
    _RKProject* project = RKGetProject();
    for (_RKListBaseItem* item = first; item; item = item->next) {
        // Each item is copied again, which leaves the list passed in untouched and still the
        // caller's to dispose of. Clearing selected keeps the copies out of the selection that is
        // about to move.
        _RKAudioClip* copy = RKCopyAudioClip(static_cast<_RKAudioClip*>(item));
        copy->selected = 0;
        RKInsertAudioClipSorted(&project->audioClips, copy);
    }
}

bool KXTimelineAudioTrack::dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                                    const LMEvent* previousEvent)
{
    // Nested event loops and content updates run below; this reference keeps the cell alive until
    // the gesture ends.
    const LMRef<DynamicTrackCell> keep(cell);
    const LMPoint p = eventPoint(mouseDown);
    // A press that wobbles less than the threshold stays a click.
    if (KXDistanceBetweenPoints(p, eventPoint(dragEvent)) < kDragThreshold)
        return false;
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (clip && !clip->selected)
        selectCell(cell);
    uint8_t side = KXCropSideNone;
    LMRect handle = LMZeroRect;
    // The hit test uses the press point, not the drag point, since the mouse may have left the
    // narrow handle by the time the threshold is passed.
    if (canCrop(clip) && pointInCropHandle(p, cell, &side, &handle)) {
        handleCropHandleDrag(cell, side, handle, mouseDown, dragEvent);
        return true;
    }
    _RKProject* project = RKGetProject();
    KXTimelineView* host = timelineView();
    if (!clip || !project)
        return true;
    if (optionDown(dragEvent)) {
        // Unselected, unlocked copies stay where the clips were.
        _RKAudioClip* copies = nullptr;
        RKCopySelectedAudioClips(project->audioClips, &copies);
        insertAudioList(copies);
        RKDisposeAudioClipLIst(&copies);
        updateBothTracks();
    }
    std::vector<_RKAudioClip*> selected;
    LMRef<LMMutableArray> selectedCellArray = LMMutableArray::array();
    appendSelectedClips(this, &selected, selectedCellArray.get());
    // This track's clips go in first, so ownCount tells how many of the list are its own and the
    // rest belong to the other track.
    const size_t ownCount = selected.size();
    appendSelectedClips(mOtherTrack, &selected, selectedCellArray.get());
    std::vector<int32_t> initialStarts;
    for (const _RKAudioClip* c : selected)
        initialStarts.push_back(audibleStart(c));
    // The latest end is taken over all the project's clips, selected or not, so moveLoop can tell
    // when a move reaches beyond everything there.
    int32_t latest = 0;
    for (_RKListBaseItem* item = project->audioClips; item; item = item->next)
        latest = std::max(latest, clipEndFrame(static_cast<_RKAudioClip*>(item)));
    // Changing tracks is allowed when the whole selection lies on one track. With two of three
    // clips here and one on the other track, a change would merge them, so it is refused.
    const bool canMoveToOtherTrack = ownCount == 0 || ownCount == selected.size();
    // Recorded before unpinning and moving, as both alter the clips.
    RKRecordUndoStep(kKXUndoMoveAudio);
    // The snap locations stay in use throughout moveLoop and are disposed of straight after it.
    if (host)
        host->collectSnapLocations(true, true, true, true, true, selectedCellArray.get());
    // Unpinning comes before the first move and is matched by the repinning after the loop, under
    // the same condition.
    if (!selected.empty())
        RKUnpinSelectedAudioForDrag();
    bool shouldBeginDragAndDrop = false;
    moveLoop(clip, mouseDown, dragEvent, initialStarts, selected, latest, canMoveToOtherTrack,
             &shouldBeginDragAndDrop);
    if (host) {
        host->disposeSnapLocations();
        host->tracksDidChangeAdjustScale();
    }
    if (!selected.empty()) {
        RKRepinMarkedAudioClips();
        if (host)
            host->videoTrack()->updateContents();
        updateBothTracks();
    }
    // A drag out of the tracks is handed to the base class last, once the snap locations are gone
    // and the clips are pinned again.
    if (shouldBeginDragAndDrop)
        DynamicTrack::dragCell(cell, mouseDown, dragEvent, previousEvent);
    return true;
}

// Runs its own event loop until the mouse is released, no event comes back, or the pointer leaves
// both tracks. The last case ends the loop with shouldBeginDragAndDrop set, and the clips keep the
// position of the previous pass.
void KXTimelineAudioTrack::moveLoop(_RKAudioClip* dragged, const LMEvent* mouseDown, const LMEvent* dragEvent,
                                    std::vector<int32_t>& initialStarts, const std::vector<_RKAudioClip*>& selected,
                                    int32_t latestFrame, bool canMoveToOtherTrack, bool* shouldBeginDragAndDrop)
{
    *shouldBeginDragAndDrop = false;
    KXTimelineView* host = timelineView();
    if (!host || initialStarts.empty())
        return;
    const LMPoint down = eventPoint(mouseDown);
    int32_t selStart = 0, selEnd = 0;
    if (!RKGetSelectedAudioExtent(&selStart, &selEnd))
        selEnd = 0;
    createIdleTimer();
    uint8_t targetBar = 0;
    bool grew = false;
    LMRef<LMEvent> e(const_cast<LMEvent*>(dragEvent));
    while (e && e->type() != LMLeftMouseUp) {
        const LMPoint p = eventPoint(e.get());
        const LMRect vb = host->voiceTrack()->bounds();
        const LMRect mb = host->musicTrack()->bounds();
        if (!LMPointInRect(p, vb) && !LMPointInRect(p, mb)) {
            *shouldBeginDragAndDrop = true;
            break;
        }
        float scroll = 0.0f;
        bool scrolled = false;
        // A modifier change carries no mouse movement, so it does not scroll. The distance is
        // measured from the visible rect, and an autoscroll that moved nothing doesn't count as
        // scrolling.
        if (e->type() != LMFlagsChanged) {
            const float before = host->visibleRect().origin.x;
            scrolled = host->autoscroll(e.get());
            scroll = host->visibleRect().origin.x - before;
            scrolled = scrolled && scroll != 0.0f;
        }
        const float ppf = host->pixelsPerFrame();
        // Pixels become whole frames, rounded to the nearest: 45 pixels at 2 pixels per frame are
        // 22.5 and give 23. A zero scale gives 0 instead of a division by zero.
        int32_t delta = ppf > 0.0f ? static_cast<int32_t>(std::round((p.x - down.x - scroll) / ppf)) : 0;
        const LMRect occupied = occupiedRect();
        // Snapping tests the first clip's start and the end of the selection, then delta is taken
        // back from s so that the group shifts as one. With a start of 100 and delta 23, a snap to
        // 120 makes delta 20.
        int32_t s = initialStarts[0] + delta;
        int32_t t = selEnd + delta;
        if (host->snapWithStartFrame(&s, &t, LMMaxY(occupied), occupied.origin.y))
            delta = s - initialStarts[0];
        if (moveClipsBy(selected, initialStarts, delta)) {
            int32_t m = 0;
            for (const _RKAudioClip* c : selected)
                m = std::max(m, clipEndFrame(c));
            if (m != latestFrame)
                mNeedToSendSelectionChangedMessage = true;
            // latestFrame only rises here, so grew is set when the selection passes the furthest
            // end reached so far, not on each move.
            if (m > latestFrame) {
                latestFrame = m;
                grew = true;
            }
        }
        // The pointer is inside one of the two bounds here, or the loop would have ended above, so
        // targetBar is set before it is compared.
        if (canMoveToOtherTrack) {
            if (LMPointInRect(p, vb))
                targetBar = kRKVoiceTrack;
            else if (LMPointInRect(p, mb))
                targetBar = kRKMusicTrack;
            if (dragged->track != targetBar) {
                RKSetSelectedAudioClipsTrack(targetBar);
                // The clips are sorted again after their track has changed and before either track
                // rebuilds its contents.
                for (_RKAudioClip* c : selected)
                    RKResortAudioClip(c);
                updateBothTracks();
            }
        }
        if (!scrolled)
            KXPlayHeadMgr::setPlayHead(audibleStart(dragged), this);
        // Passing the old end calls for a new scale; otherwise a refresh of the tracks' contents
        // is enough.
        if (grew) {
            host->tracksDidChangeAdjustScale();
            grew = false;
        } else {
            host->videoTrack()->updateContents();
            updateBothTracks();
        }
        e = trackingEvents().nextEventMatchingMask(kLoopMask, trackingTimeout());
    }
    finishLoopNotices();
}

// Crop markers.

int64_t KXTimelineAudioTrack::clampCropFrame(const _RKAudioClip* clip, uint8_t side, int64_t frame)
{
    // Keeps at least one audible frame between the markers. In media trimmed to 0..300 with
    // outPoint 120, a left marker asked for 150 lands on 119; with inPoint 40, a right marker
    // asked for 25 lands on 41. The trimmed start must not lie after the trimmed end.
    frame = std::clamp<int64_t>(frame, clip->trimmedStartFrame, clip->trimmedEndFrame);
    if (side == KXCropSideLeft && frame >= clip->outPoint)
        frame = clip->outPoint - 1;
    if (side != KXCropSideLeft && frame <= clip->inPoint)
        frame = clip->inPoint + 1;
    return frame;
}

void KXTimelineAudioTrack::handleCropHandleDrag(DynamicTrackCell* cell, uint8_t side, LMRect handle,
                                                const LMEvent* mouseDown, const LMEvent* dragEvent)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    KXTimelineView* host = timelineView();
    if (!clip || !host)
        return;
    // Option: a varispeed trim. The play head's overlay runs the playback
    // under the mouse until the release; the marker follows the play head.
    if (optionDown(dragEvent)) {
        const LMRef<DynamicTrackCell> keep(cell);
        // While doVarispeedPlay runs, playHeadWasChangedBySender moves the marker using the state
        // set here. Cleanup runs on both ways out, so an exception can't leave later play head
        // changes trimming this clip.
        prepareForVarispeedTrim(side, cell);
        try {
            if (KXPlayHeadOverlay* overlay = host->playHeadOverlay())
                overlay->doVarispeedPlay(const_cast<LMEvent*>(mouseDown));
        } catch (...) {
            cleanupAfterVarispeedTrim();
            throw;
        }
        cleanupAfterVarispeedTrim();
        finishCropGesture(clip);
        return;
    }
    // The distance from the press to the marker's edge, which keeps the marker from jumping on the
    // first pass. A right handle at 200, 12 wide and pressed at 205, gives 7, so the marker starts
    // at 212.
    const float grab = handle.origin.x - eventPoint(mouseDown).x + (side != KXCropSideLeft ? handle.size.width : 0.0f);
    const float cx = cellPresentRect(cell).origin.x;
    LMRef<LMEvent> e(const_cast<LMEvent*>(dragEvent));
    if (e && e->type() == LMLeftMouseDragged)
        host->autoscroll(e.get());
    RKRecordUndoStep(side == KXCropSideLeft ? kKXUndoLeftCropMarker : kKXUndoRightCropMarker);
    host->collectSnapLocations(true, true, true, true, true, nullptr);
    createIdleTimer();
    while (e && e->type() != LMLeftMouseUp) {
        LMPoint p = eventPoint(e.get());
        p.x = std::max(p.x, host->bounds().origin.x);
        const float ppf = host->pixelsPerFrame();
        // The cell's left edge stands for trimmedStartFrame. With trimmedStartFrame 10, the edge
        // at 100, the marker at 160 and 2 pixels per frame, the result is 10 + 30 = 40.
        int64_t frame = clip->trimmedStartFrame;
        if (ppf > 0.0f)
            frame += static_cast<int64_t>(std::trunc((p.x + grab - cx) / ppf));
        // Clamped before snapping as well, so that the search starts from a frame inside the
        // trimmed media.
        frame = std::clamp<int64_t>(frame, clip->trimmedStartFrame, clip->trimmedEndFrame);
        const LMRect occupied = occupiedRect();
        // Snapping works in timeline frames, the markers in clip frames: startFrame 100 and frame
        // 40 ask for 140, and a snap to 150 comes back as 50.
        int32_t q = clip->startFrame + static_cast<int32_t>(frame);
        if (host->snapWithStartFrame(&q, nullptr, LMMaxY(occupied), occupied.origin.y))
            frame = static_cast<int64_t>(q) - clip->startFrame;
        // A snap target outside the trimmed media is taken back into it, so
        // the marker never leaves the clip.
        frame = clampCropFrame(clip, side, frame);
        bool changed = false;
        // The setters run just when the marker really moves; the play head and the cell's display
        // are refreshed on every pass.
        if (side == KXCropSideLeft && frame != clip->inPoint) {
            RKSetAudioClipInPoint(clip, frame);
            changed = true;
        } else if (side != KXCropSideLeft && frame != clip->outPoint) {
            RKSetAudioClipOutPoint(clip, frame);
            changed = true;
        }
        KXPlayHeadMgr::setPlayHead(clip->startFrame + static_cast<int32_t>(frame), this);
        host->setNeedsDisplayInRect(cellPresentRect(cell));
        if (changed) {
            if (e->type() == LMLeftMouseDragged)
                host->autoscroll(e.get());
            mNeedToSendSelectionChangedMessage = true;
        }
        e = trackingEvents().nextEventMatchingMask(kLoopMask, trackingTimeout());
    }
    finishLoopNotices();
    host->disposeSnapLocations();
    updateContents();
    finishCropGesture(clip);
}

void KXTimelineAudioTrack::finishCropGesture(_RKAudioClip* clip)
{
    // Both kinds of crop drag end here, after the markers have their final values, because the
    // trash size and the volume markers are brought up to date from the finished crop.
    KXNewTrashController::instance().updateTrashSize(true, true);
    KXMarkerController::adjustVolumeMarkersForInOutPointsOfAudioClip(clip);
}

// Varispeed trim.

void KXTimelineAudioTrack::prepareForVarispeedTrim(uint8_t side, DynamicTrackCell* cell)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (!clip)
        return;
    RKRecordUndoStep(side == KXCropSideLeft ? kKXUndoLeftCropMarker : kKXUndoRightCropMarker);
    mVarispeedSide = side;
    // The starting point for the first difference that playHeadWasChangedBySender works out.
    mVarispeedPlayhead = KXPlayHeadMgr::playHead();
    mVarispeedCell = cell;
    // The movie is built once with the whole clip audible (none of it before
    // frame 0), then the record gets its markers back.
    const int64_t in = clip->inPoint;
    const int64_t out = clip->outPoint;
    // The fields are written directly and put back right after the update, so this widening is
    // temporary. With startFrame -20 and trimmedStartFrame 5, inPoint becomes 20, which is frame 0
    // of the timeline.
    clip->inPoint = std::max<int64_t>(clip->trimmedStartFrame, -static_cast<int64_t>(clip->startFrame));
    clip->outPoint = clip->trimmedEndFrame;
    if (KXMainMovie* main = KXMainMovie::instance())
        main->update();
    clip->inPoint = in;
    clip->outPoint = out;
    createIdleTimer();
    // Set last, so play head changes during the preparation above don't move the marker.
    mVarispeeding = true;
}

void KXTimelineAudioTrack::cleanupAfterVarispeedTrim()
{
    mVarispeeding = false;
    mVarispeedCell = nullptr;
    finishLoopNotices();
}

void KXTimelineAudioTrack::playHeadWasChangedBySender(LMObject*)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(mVarispeedCell.get());
    if (!mVarispeeding || !clip)
        return;
    const int32_t ph = KXPlayHeadMgr::playHead();
    const int32_t last = mVarispeedPlayhead;
    const int32_t first = clip->startFrame + clip->trimmedStartFrame;
    const int32_t end = clip->startFrame + clip->trimmedEndFrame;
    int32_t d = ph - last;
    // Only the play head's motion inside the clip moves the marker.
    if (mVarispeedSide == KXCropSideLeft && clip->inPoint == clip->trimmedStartFrame && first > last)
        d -= first - last;
    // The mirror case: with the end at 400, going from 410 to 395 turns -15 into -5.
    if (mVarispeedSide == KXCropSideRight && clip->outPoint == clip->trimmedEndFrame && last > end)
        d += last - end;
    // Stored before the call, because varispeedTrimClip reads it as the play head's new position.
    mVarispeedPlayhead = ph;
    if (d != 0)
        varispeedTrimClip(d);
}

void KXTimelineAudioTrack::varispeedTrimClip(int32_t d)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(mVarispeedCell.get());
    if (!clip)
        return;
    const int32_t ph = mVarispeedPlayhead;
    const int64_t ts = clip->trimmedStartFrame;
    const int64_t te = clip->trimmedEndFrame;
    if (mVarispeedSide == KXCropSideLeft) {
        int64_t in = ts;
        // A play head at or before the trimmed start puts the marker back on that start, whatever
        // d is. Past it, the marker moves by d within its limits.
        if (ph > clip->startFrame + ts) {
            in = static_cast<int32_t>(clip->inPoint) + static_cast<int64_t>(d);
            if (in < ts)
                in = ts;
            // At least one frame stays audible: inPoint 30 with d 8 and outPoint 35 would give 38
            // and is held at 34.
            if (in >= clip->outPoint)
                in = clip->outPoint - 1;
        }
        if (in != clip->inPoint) {
            RKSetAudioClipInPoint(clip, in);
            mNeedToSendSelectionChangedMessage = true;
        }
    } else {
        int64_t out = te;
        if (ph < clip->startFrame + te) {
            out = static_cast<int32_t>(clip->outPoint) + static_cast<int64_t>(d);
            if (out > te)
                out = te;
            // Likewise on the right: outPoint 120 with d -15 and inPoint 110 would give 105 and is
            // held at 111.
            if (out <= clip->inPoint)
                out = clip->inPoint + 1;
        }
        if (out != clip->outPoint) {
            RKSetAudioClipOutPoint(clip, out);
            mNeedToSendSelectionChangedMessage = true;
        }
    }
    if (view())
        view()->setNeedsDisplayInRect(cellPresentRect(mVarispeedCell.get()));
}

// The drag image.

std::vector<KXTimelineAudioTrack::DragLayer> KXTimelineAudioTrack::dragImageLayers(size_t cellCount, LMSize size,
                                                                                 float alpha)
{
    std::vector<DragLayer> layers;
    // At most three layers, each 14 right and 9 up or down from the last by the view's axis, at
    // half the opacity: alpha 0.8 gives 0.8, 0.4 and 0.2.
    for (size_t i = 0; i < std::min<size_t>(cellCount, 3); ++i)
        layers.push_back({LMMakeRect(14.0f * static_cast<float>(i), 9.0f * static_cast<float>(i), size.width,
                                     size.height),
                          alpha / static_cast<float>(1u << i)});
    return layers;
}

LMRef<LMImage> KXTimelineAudioTrack::getDragImage(LMPoint* origin, const LMArray* cells, float alpha,
                                                   LMPoint mouseInView, DynamicTrackCell* draggedCell)
{
    const size_t count = cells ? cells->count() : 0;
    DynamicTrackCell* lead = draggedCell ? draggedCell
                                         : (count ? static_cast<DynamicTrackCell*>(cells->objectAtIndex(0)) : nullptr);
    const LMRect cr = KXAudioClipTrackCell::croppedCellRect(
        KXAudioClipTrackCell::audioClipOf(lead), DynamicMatrixGeometry::originIntegralRect(cellPresentRect(lead)));
    const std::vector<DragLayer> layers = dragImageLayers(count, cr.size, alpha);
    LMRect u = LMZeroRect;
    for (const DragLayer& layer : layers)
        u = LMUnionRect(u, layer.rect);
    // With no layers the union is empty, and a 1 by 1 image stands in so there is something to
    // draw into.
    LMRef<LMImage> image = LMImage::imageWithSize(u.size.width > 0.0f ? u.size : LMMakeSize(1, 1));
    image->lockFocus();
    // Drawn from the last layer to the first, so the first cell ends up on top.
    for (size_t i = layers.size(); i-- > 0;) {
        auto* cell = dynamic_cast<KXAudioClipTrackCell*>(static_cast<DynamicTrackCell*>(cells->objectAtIndex(i)));
        _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
        if (!clip)
            continue;
        const LMRect ir = DynamicMatrixGeometry::originIntegralRect(cellPresentRect(cell));
        const LMRect ar = KXAudioClipTrackCell::croppedCellRect(clip, ir);
        // Only the audible part falls inside the layer.
        LMRect frame = layers[i].rect;
        // Shifts the full cell left by its silent lead-in: with the cell at 100 and its audible
        // part at 130, the frame moves 30 left and the audible part starts at the layer's edge.
        frame.origin.x -= ar.origin.x - ir.origin.x;
        frame.size.width = ir.size.width;
        drawBackingForCell(cell, frame, true, layers[i].alpha);
        cell->drawInteriorWithFrame(frame, frame);
    }
    // The badge gives the full number of cells, so seven cells show three layers and a 7.
    if (count > 1 && !layers.empty())
        UserInterfaceUtil::drawNumericBadgeForCount(static_cast<int32_t>(count), layers[0].rect);
    image->unlockFocus();
    if (origin) {
        *origin = lead ? cr.origin : u.origin;
        // If the mouse is beside the image, the image is moved under it: 128 wide at 500 with the
        // mouse at 700, it goes to 690.
        if (mouseInView.x < origin->x || mouseInView.x > origin->x + u.size.width)
            origin->x = mouseInView.x - 10.0f;
    }
    return image;
}
