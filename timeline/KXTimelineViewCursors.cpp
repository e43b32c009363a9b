// The timeline view's trimming cursors: over the edge of a clip the pointer
// shows whether that edge can still move both ways or only inwards.
#include "timeline/KXTimelineView.h"

#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMImage.h"

#include <algorithm>

namespace {

// A one-direction left edge shows the first frame its media has.
bool leftEdgeAtMediaStart(_RKClip* clip)
{
    // Colour, black and still clips have no first media frame to run into, so their left edge is
    // never held as being at the start.
    if (RKIsColorClip(clip) || RKIsBlackClip(clip) || clip->kind == kRKStillClip)
        return false;
    // A reversed clip plays from its out point, so its left edge is limited by the end of the
    // media. With 300 frames of media, a reversed clip is at the limit when outPoint is 300, a
    // forward one when inPoint is 0.
    if (clip->reverseDirection)
        return clip->clipFileRef && clip->outPoint == RKUpdateClipMediaTime(clip);
    return clip->inPoint == 0;
}

bool rightEdgeAtMediaEnd(_RKClip* clip)
{
    // Without a media file there is no end to reach, so the edge counts as free both ways.
    if (!clip->clipFileRef)
        return false;
    if (clip->reverseDirection)
        return clip->inPoint == 0;
    return clip->outPoint == RKUpdateClipMediaTime(clip);
}

} // namespace

LMCursor* KXTimelineView::trimmingCursor(bool leftSide, bool bothDirections)
{
    // Made once, kept for the whole process.
    static LMCursor* cursors[2][2] = {};
    // A reference into the table, so the assignment below fills the slot and later calls find the
    // cursor there.
    LMCursor*& cursor = cursors[leftSide ? 0 : 1][bothDirections ? 0 : 1];
    if (!cursor) {
        static constexpr const char* kNames[2][2] = {
            {"TrimLeftSide-BothDirections", "TrimLeftSide-OneDirection"},
            {"TrimRightSide-BothDirections", "TrimRightSide-OneDirection"},
        };
        LMRef<LMImage> image = LMImage::imageNamed(kNames[leftSide ? 0 : 1][bothDirections ? 0 : 1]);
        // If the image cannot be found, a system resize cursor stands in. It depends on the side
        // only, so both direction variants then look the same.
        cursor = image ? new LMCursor(image.get(), LMMakePoint(7.0f, 7.0f))
                       : new LMCursor(leftSide ? LMCursor::Shape::ResizeLeft : LMCursor::Shape::ResizeRight);
    }
    return cursor;
}

LMCursor* KXTimelineView::trimmingCursorForLeftSideOfVideoClip(_RKClip* clip)
{
    if (!clip)
        return LMCursor::arrowCursor();
    return trimmingCursor(true, !leftEdgeAtMediaStart(clip));
}

LMCursor* KXTimelineView::trimmingCursorForRightSideOfVideoClip(_RKClip* clip)
{
    if (!clip)
        return LMCursor::arrowCursor();
    return trimmingCursor(false, !rightEdgeAtMediaEnd(clip));
}

LMCursor* KXTimelineView::trimmingCursorForLeftSideOfAudioClip(const _RKAudioClip* clip)
{
    if (!clip)
        return LMCursor::arrowCursor();
    // With trimmedStartFrame 0, an inPoint of 10 leaves room to move outwards and gives the
    // two-way cursor; an inPoint of 0 gives the one-way cursor.
    return trimmingCursor(true, clip->inPoint != clip->trimmedStartFrame);
}

LMCursor* KXTimelineView::trimmingCursorForRightSideOfAudioClip(const _RKAudioClip* clip)
{
    if (!clip)
        return LMCursor::arrowCursor();
    return trimmingCursor(false, clip->outPoint != clip->trimmedEndFrame);
}

// Null means this cell has no say at the point, so the caller goes on to the next cell. Past the
// type checks exactly one of clip and audio is set, which is how the end of the method picks the
// video or audio cursor.
LMCursor* KXTimelineView::cursorForCell(DynamicTrackCell* cell, DynamicTrack* track, LMPoint point)
{
    LMRect zone = LMZeroRect;
    bool left = false;
    bool right = false;
    _RKClip* clip = nullptr;
    const _RKAudioClip* audio = nullptr;
    if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell)) {
        clip = video->rkClip();
        if (!clip || RKIsBlackClip(clip) || (clip->runtimeState.flags & kRKClipRendering) ||
            clip->kind == kRKTransitionClip)
            return nullptr;
        left = video->trimmableOnLeft();
        right = video->trimmableOnRight();
        if (!left && !right)
            return nullptr;
        zone = track->cellPresentRect(cell);
    } else if (auto* audioCell = dynamic_cast<KXAudioClipTrackCell*>(cell)) {
        audio = audioCell->audioClip();
        if (!audio || !KXTimelineAudioTrack::canCrop(audio))
            return nullptr;
        left = right = true;
        zone = audioCell->croppedCellRect(track->cellPresentRect(cell));
    } else {
        return nullptr;
    }
    if (!LMIsEmptyRect(zone))
        zone = LMInsetRect(zone, 1.0f, 0.0f);
    // Each edge zone is 5 points wide, but never more than a third of the cell: 90 points give 5,
    // while 9 points give 3 and keep a middle third with no trimming cursor.
    const float w = std::min(5.0f, zone.size.width / 3.0f);
    if (LMPointInRect(point, LMMakeRect(zone.origin.x, zone.origin.y, w, zone.size.height)) && left)
        return clip ? trimmingCursorForLeftSideOfVideoClip(clip) : trimmingCursorForLeftSideOfAudioClip(audio);
    if (LMPointInRect(point, LMMakeRect(LMMaxX(zone) - w, zone.origin.y, w, zone.size.height)) && right)
        return clip ? trimmingCursorForRightSideOfVideoClip(clip) : trimmingCursorForRightSideOfAudioClip(audio);
    return nullptr;
}

// Tracks are asked in the order video, voice, music, and the first cell to offer a cursor ends the
// search. Outside timeline mode no track is asked and the arrow is used.
void KXTimelineView::kxMouseMoved(LMPoint point)
{
    LMCursor* cursor = nullptr;
    if (mViewerMode == KXTimelineMode)
        for (DynamicTrack* track : {static_cast<DynamicTrack*>(mVideoTrack.get()), mVoiceTrack.get(), mMusicTrack.get()}) {
            // The cells come from the last to the first.
            LMRef<LMArray> cells = track->allCellsBeneathPoint(point);
            for (size_t i = 0; cells && i < cells->count() && !cursor; ++i)
                cursor = cursorForCell(static_cast<DynamicTrackCell*>(cells->objectAtIndex(i)), track, point);
            if (cursor)
                break;
        }
    if (!cursor)
        cursor = LMCursor::arrowCursor();
    // Setting only on a difference avoids repeating the call at every mouse movement within one
    // zone.
    if (cursor != LMCursor::currentCursor())
        cursor->set();
}

void KXTimelineView::mouseExited(LMEvent*)
{
    LMCursor::arrowCursor()->set();
}

void KXTimelineView::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    viewFrameDidChange();
}

void KXTimelineView::viewDidMoveToWindow()
{
    viewFrameDidChange();
}

// The tracking rectangle is registered with the bounds of that moment, so each resize or window
// change must replace it. The old one is removed first, or both would stay registered; a tag of 0
// means none is held. Without a window none is added.
void KXTimelineView::viewFrameDidChange()
{
    if (mTrackingTag != 0) {
        removeTrackingRect(mTrackingTag);
        mTrackingTag = 0;
    }
    if (window())
        mTrackingTag = addTrackingRect(bounds(), this, nullptr, false);
}
