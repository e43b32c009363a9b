// Editing gestures of the video track in the timeline: trimming a clip's
// edge, moving a run of clips, and the black clips that are the timeline's
// gaps, which moves and trims use up, create and shift. The timeline clip
// list has no empty space, so every frame one side gains the other loses.
#include "timeline/KXTimelineVideoTrack.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTrims.h"
#include "core/RKEditSurgery.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "shell/KXNotifications.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipTrackCell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint8_t kMoveUndoKind = 6;

// Null gives null, so callers can chain after() and before() past either end of the list without a
// test of their own.
_RKClip* after(const _RKClip* clip)
{
    return clip ? static_cast<_RKClip*>(clip->next) : nullptr;
}

_RKClip* before(const _RKClip* clip)
{
    return clip ? static_cast<_RKClip*>(clip->prev) : nullptr;
}

int32_t playedLength(const _RKClip* clip)
{
    return static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
}

int32_t startFrame(_RKClip* clip)
{
    return static_cast<int32_t>(RKGetClipStartFrame(*KXTimelineVideoTrack::clips(), clip, 0));
}

bool isTransition(const _RKClip* clip)
{
    return clip && clip->kind == kRKTransitionClip;
}

bool commandIsDown(const LMEvent* event)
{
    return event && (event->modifierFlags() & LMCommandKeyMask) != 0;
}

bool optionIsDown(const LMEvent* event)
{
    return event && (event->modifierFlags() & LMAlternateKeyMask) != 0;
}

// Only a KXVideoClipTrackCell can be trimmed: the cast yields null for another kind of cell and
// for a null cell, and both then answer false.
bool isTrimmableOnLeft(DynamicTrackCell* cell)
{
    auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell);
    return video && video->trimmableOnLeft();
}

bool isTrimmableOnRight(DynamicTrackCell* cell)
{
    auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell);
    return video && video->trimmableOnRight();
}

// Sets the play head without the monitor following each step.
void movePlayHead(int32_t frame, LMObject* sender, uint32_t flags)
{
    KXPlayHeadMgr::setPlayHead(std::max(0, frame), sender, flags);
}

} // namespace

// --- Black gaps ----------------------------------------------------------

int32_t KXTimelineVideoTrack::trimBlack(int32_t frames, _RKClip* clip)
{
    if (!clip || !RKIsBlackClip(clip))
        return frames;
    const int32_t length = playedLength(clip);
    const int32_t media = RKClipPlaybackToMediaFrames(clip, frames);
    // An exact fit also removes the gap, so no black clip of length zero stays in the list. The
    // pointer is dead after this branch, which is why callers fetch their neighbour again with
    // before() or after().
    if (media >= length) {
        RKRemoveListItem(clips(), clip);
        DisposeClip(clip);
        return media - length;
    }
    RKOffsetClipOutPoint(clip, -media);
    KXResetClipMovie(clip);
    return 0;
}

// Opens a gap between two neighbours, lengthening a black clip already there before making a new
// one, so black clips do not pile up side by side. The right neighbour must exist: at the end of
// the timeline nothing is inserted, as a gap there would hold nothing in place.
void KXTimelineVideoTrack::insertBlack(int32_t frames, _RKClip* left, _RKClip* right)
{
    if (!right || frames <= 0)
        return;
    if (RKIsBlackClip(right)) {
        RKOffsetClipOutPoint(right, frames);
        KXResetClipMovie(right);
    } else if (left && RKIsBlackClip(left)) {
        RKOffsetClipOutPoint(left, frames);
        KXResetClipMovie(left);
    } else {
        // With no left neighbour the new gap becomes the first item of the list.
        _RKClip* black = RKCreateBlackClip(frames);
        if (left)
            RKInsertListItemAfter(clips(), black, left);
        else
            RKInsertListItemAt(clips(), black, 0);
    }
}

// Asks what trimBlack would answer without changing the list. For a black clip too short to pay,
// untrimmable receives the shortfall; for a null or ordinary clip it receives the full frames. The
// pointer may be null.
bool KXTimelineVideoTrack::canTrimBlack(int32_t frames, _RKClip* clip, int32_t* untrimmable)
{
    int32_t left = frames;
    bool can = false;
    if (clip && RKIsBlackClip(clip)) {
        const int32_t length = playedLength(clip);
        const int32_t media = RKClipPlaybackToMediaFrames(clip, frames);
        can = length >= media;
        left = can ? 0 : media - length;
    }
    if (untrimmable)
        *untrimmable = left;
    return can;
}

// Moves the run and the clips between it and the nearest gap upstream to the left by shortening
// that gap. Clips before the gap keep their place. It fails when there is no gap or the gap cannot
// pay the whole amount.
bool KXTimelineVideoTrack::rippleFramesUpstream(int32_t frames, _RKClip* firstMoved, _RKClip* lastMoved,
                                                bool insertBlackAfter)
{
    _RKClip* gap = before(firstMoved);
    while (gap && !RKIsBlackClip(gap))
        gap = before(gap);
    if (!gap || trimBlack(frames, gap) != 0)
        return false;
    // The frames are added to the next gap downstream, so whatever lies beyond that gap stays
    // where it was. Without such a gap, everything after the run moves left too.
    if (insertBlackAfter) {
        _RKClip* next = after(lastMoved);
        while (next && !RKIsBlackClip(next))
            next = after(next);
        if (next)
            insertBlack(frames, before(next), next);
    }
    return true;
}

// --- Moving ----------------------------------------------------------------

DynamicTrackCell* KXTimelineVideoTrack::ignoredSnappingCell() const
{
    // The neighbour may have been a black clip that a later step used up.
    if (!mIgnoreSnappingForClip || !RKListContainsItem(*clips(), mIgnoreSnappingForClip))
        return nullptr;
    return existingCellForRKClip(mIgnoreSnappingForClip);
}

// Widens the start of a run so that no transition is parted from a clip it needs. With A, a
// transition needing both sides, and B, a move of B begins at A: the transition is taken because
// it needs B, then A because the transition needs it. The walk goes on until a neighbour has no
// such tie.
_RKClip* KXTimelineVideoTrack::determineBeginClipForMove(_RKClip* clip)
{
    _RKClip* begin = clip;
    for (_RKClip* previous = before(clip); previous; previous = before(previous)) {
        if (isTransition(previous)) {
            if (!RKTransitionNeedsClipAfter(previous))
                break;
            begin = previous;
        } else if (isTransition(begin) && RKTransitionNeedsClipBefore(begin)) {
            begin = previous;
        } else {
            break;
        }
    }
    return begin;
}

// The mirror of determineBeginClipForMove, walking downstream: a transition is taken when it needs
// the clip before it, and the clip after it when the transition needs that one.
_RKClip* KXTimelineVideoTrack::determineEndClipForMove(_RKClip* clip)
{
    _RKClip* end = clip;
    for (_RKClip* next = after(clip); next; next = after(next)) {
        if (isTransition(next)) {
            if (!RKTransitionNeedsClipBefore(next))
                break;
            end = next;
        } else if (isTransition(end) && RKTransitionNeedsClipAfter(end)) {
            end = next;
        } else {
            break;
        }
    }
    return end;
}

// Adjusts the wanted distance so that an edge of the run lands on a snap location. The distance is
// written only on a snap: a run at frame 100 dragged by 7 aims at 107, and a snap to 110 turns the
// 7 into 10.
bool KXTimelineVideoTrack::doSnappingWhenMoving(_RKClip* begin, _RKClip* end, int32_t* frames)
{
    KXTimelineView* view = timelineView();
    if (!view)
        return false;
    DynamicTrackCell* beginCell = existingCellForRKClip(begin);
    DynamicTrackCell* endCell = existingCellForRKClip(end);
    const size_t first = beginCell ? indexOfCell(beginCell) : LMNotFound;
    const size_t last = endCell ? indexOfCell(endCell) : LMNotFound;
    // Both ends need a cell in this track, in list order, or the loop below would have no valid
    // range to walk.
    if (first == LMNotFound || last == LMNotFound || last < first)
        return false;
    // The run's own cells are left out, since their edges travel with the run and it would
    // otherwise snap to itself.
    auto ignore = LMMutableArray::array();
    for (size_t i = first; i <= last; ++i)
        ignore->addObject(LMRef<LMObject>(cellAtIndex(i)));
    if (DynamicTrackCell* cell = ignoredSnappingCell())
        ignore->addObject(LMRef<LMObject>(cell));
    view->disposeSnapLocations();
    view->collectSnapLocations(true, true, false, true, true, ignore.get());
    const int32_t from = startFrame(begin);
    int32_t start = from + *frames;
    int32_t stop = startFrame(end) + *frames + playedLength(end);
    const float bottom = occupiedRect().origin.y;
    const float top = bottom + sizeForCell(beginCell, 1.0f).height;
    const bool snapped = view->snapWithStartFrame(&start, &stop, top, bottom);
    if (snapped)
        *frames = start - from;
    return snapped;
}

// Moves the run one frame at a time and returns the signed distance really covered, which can be
// shorter than asked. Going step by step lets a gap run out halfway and the rest of the move be
// paid in another way. The modifier makes the run eat into its neighbours instead of pushing them.
int32_t KXTimelineVideoTrack::moveClips(int32_t frames, _RKClip* begin, _RKClip* end, bool modifier)
{
    if (!begin || !end)
        return 0;
    int32_t n = frames;
    // A move to the left is limited to the gaps upstream of the run (to the
    // start of the timeline with the modifier).
    if (n < 0 && !RKIsBlackClip(begin)) {
        int64_t gaps = 0, others = 0;
        for (_RKClip* c = before(begin); c; c = before(c))
            (RKIsBlackClip(c) ? gaps : others) += RKGetClipPlaybackDuration(c);
        // With gaps of 5 and 3 frames and 20 frames of other clips upstream, a move by -12 becomes
        // -8; with the modifier the limit is 28 and -12 stands.
        const int64_t limit = modifier ? gaps + others : gaps;
        if (-static_cast<int64_t>(n) > limit)
            n = static_cast<int32_t>(-limit);
    }
    if (n == 0)
        return 0;
    // Snapping comes after the limit and may bring the distance to zero, in which case the run
    // stays put.
    const bool snapped = doSnappingWhenMoving(begin, end, &n);
    if (snapped && n == 0)
        return 0;
    const int32_t dir = n < 0 ? -1 : 1;
    int32_t count = 0;
    for (int32_t step = 0; step < std::abs(n); ++step) {
        if (dir > 0) {
            _RKClip* gap = after(end);
            // At the end of the timeline nothing lies in the way, so the step counts as absorbed.
            // Otherwise a gap right after the run must give up one frame.
            const bool absorbed = !gap || (RKIsBlackClip(gap) && trimBlack(1, gap) == 0);
            if (absorbed)
                ++count;
            // The frame opened before the run is what carries it to the right; the frame taken
            // after the run keeps the later clips in place.
            insertBlack(1, before(begin), begin);
            // Read again, because trimBlack may have removed the gap that was here.
            if (_RKClip* next = after(end)) {
                // After a free step the neighbour's edge is left out of the next search for snap
                // locations; it lies next to the run and could catch it again at once.
                if (!snapped)
                    mIgnoreSnappingForClip = next;
                if (modifier && !absorbed && !RKIsBlackClip(next)) {
                    // The run overwrites the next clip's first frame. (A gap
                    // used up by this very step has already paid for it.)
                    RKTrimClipLeft(next, 1);
                    ++count;
                } else if (!modifier && !absorbed) {
                    // Push everything up to the next gap downstream.
                    _RKClip* downstream = after(next);
                    while (downstream && !RKIsBlackClip(downstream))
                        downstream = after(downstream);
                    // The pushed clips take their frame from this gap, so clips beyond it do not
                    // move. With no gap downstream, the timeline grows by one frame.
                    if (downstream)
                        trimBlack(1, downstream);
                    ++count;
                }
            }
        } else {
            _RKClip* gap = before(begin);
            const bool absorbed = gap && RKIsBlackClip(gap) && trimBlack(1, gap) == 0;
            if (absorbed) {
                // Gives the frame taken before the run back after it, so later clips keep their
                // place. When the run is last in the list, insertBlack does nothing and the
                // timeline simply gets shorter.
                insertBlack(1, end, after(end));
                --count;
            }
            // The gap may have been used up just above, so the neighbour is looked up again.
            _RKClip* previous = before(begin);
            if (!snapped)
                mIgnoreSnappingForClip = previous;
            if (modifier && !absorbed) {
                // Counted only when the previous clip really gave its last
                // frame: one at its 2-frame minimum keeps the run in place.
                if (previous && !RKIsBlackClip(previous) && RKTrimClipRight(previous, -1))
                    --count;
            } else if (!modifier && !absorbed) {
                // No gap touches the run, so one further upstream pays, and the clips in between
                // move left along with the run.
                if (rippleFramesUpstream(1, begin, end, false)) {
                    insertBlack(1, end, after(end));
                    --count;
                }
            }
        }
        // A play head inside the run travels with it.
        const int32_t head = KXPlayHeadMgr::playHead() + dir;
        _RKClip* under = RKFindClipAtFrame(*clips(), head, nullptr);
        bool inRun = false;
        for (_RKClip* c = begin; c && !inRun; c = c == end ? nullptr : after(c))
            inRun = c == under;
        if (inRun && count != 0)
            movePlayHead(head, this, 2);
    }
    KXTimelineView* view = timelineView();
    // The snap locations are dropped when a snap led to no movement at all.
    if (snapped && count == 0 && view)
        view->disposeSnapLocations();
    if (count != 0) {
        // The selected frame range follows by the distance really moved, not the one asked for, so
        // it stays over the same pictures.
        _RKFrameSelection& range = RKGetProject()->selection.frameSel;
        if (range.isValid) {
            range.startFrame += count;
            range.endFrame += count;
        }
        KXNotifications::notifyFrameSelectionChanged(this);
    }
    return count;
}

// --- Trimming ------------------------------------------------------------

float KXTimelineVideoTrack::trimZoneWidth(float cellWidth)
{
    return std::min(kTrimZone, cellWidth / 3.0f);
}

// The smallest number of played frames a trim may take from this clip in one step. A clipSpeed of
// zero or more, or no clip, gives 1; a negative one gives one minus the speed, so -1 gives 2 and
// -3 gives 4.
int32_t KXTimelineVideoTrack::getTrimQuantum(const _RKClip* clip)
{
    const float speed = clip ? clip->clipSpeed : 0.0f;
    if (speed >= 0.0f)
        return 1;
    return static_cast<int32_t>(std::rint(1.0f - speed));
}

// Finds a step that suits two clips at once, a multiple of both quanta: 2 and 4 give 4, while 2
// and 3 give 6. The product is a common multiple, though not always the least one: 4 and 6 give
// 24.
int32_t KXTimelineVideoTrack::bestQuantum(int32_t a, int32_t b)
{
    if (a == b)
        return a;
    const int32_t larger = std::max(a, b), smaller = std::min(a, b);
    if (smaller > 0 && larger % smaller == 0)
        return larger;
    return a * b;
}

// Takes hold of an edge when x lies in a trim zone and resets the totals of the drag. Outside both
// zones the two side flags keep their values, so callers first make sure that no trim is running.
bool KXTimelineVideoTrack::tryToStartTrimming(DynamicTrackCell* cell, _RKClip* clip, float x, bool modifier)
{
    if (!cell || !clip)
        return false;
    const LMRect rect = cellPresentRect(cell);
    const float zone = trimZoneWidth(rect.size.width);
    if (isTrimmableOnLeft(cell) && rect.origin.x <= x && x <= rect.origin.x + zone) {
        mTrimmingLeft = true;
        mTrimmingRight = false;
    } else if (isTrimmableOnRight(cell) && rect.origin.x + rect.size.width - zone <= x &&
               x <= rect.origin.x + rect.size.width) {
        mTrimmingLeft = false;
        mTrimmingRight = true;
    }
    // For the right edge this is the frame just past the clip: a start of 40 and a length of 10
    // give 50. updateDuringTrimming relies on this when it places the play head.
    mTrimStartFrame = startFrame(clip) + (mTrimmingRight ? playedLength(clip) : 0);
    mTrimmingWithModifier = modifier;
    mTrimClip = clip;
    mTrimTotalFrames = 0;
    mTrimOverwriteFrames = 0;
    mTrimOverwriteClip = nullptr;
    if (trimming()) {
        prepareMovieAndPlayheadForTrimming(mTrimmingRight ? 2 : 1, cell);
        // A clip reaching past its media was first limited to it.
        mTrimStartFrame = startFrame(clip) + (mTrimmingRight ? playedLength(clip) : 0);
    }
    return trimming();
}

// Builds the main movie with the clip stretched over the media beyond its edges, then puts the in
// and out points back. The monitor can thus show frames that the drag has yet to reach, without a
// rebuild at each step.
void KXTimelineVideoTrack::prepareMovieAndPlayheadForTrimming(uint8_t side, DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    _RKClip** list = clips();
    if (!clip || !list || !RKListContainsItem(*list, clip))
        return;
    const int32_t minimum = RKGetMinimumClipLength();
    const int32_t start = startFrame(clip);
    // Done before the points are noted, so this correction outlasts the restore at the end.
    if (!RKClipHasTrimRoom(clip))
        RKClampClipToMedia(clip);
    struct Points {
        _RKClip* clip;
        int64_t in, out;
    };
    _RKClip* previous = before(clip);
    _RKClip* next = after(clip);
    const Points noted[] = {{next, next ? next->inPoint : 0, next ? next->outPoint : 0},
                            {previous, previous ? previous->inPoint : 0, previous ? previous->outPoint : 0},
                            {clip, clip->inPoint, clip->outPoint}};
    const auto restore = [](const Points& p) {
        if (!p.clip)
            return;
        RKSetClipInPoint(p.clip, p.in);
        RKSetClipOutPoint(p.clip, p.out);
    };

    // The media beyond each played edge, in played frames: a reversed clip
    // plays its media's end first. The clip never grows past its longest.
    const bool reversed = clip->reverseDirection != 0;
    // Clamped before the cast, because the media count is 64-bit and the conversion takes a 32-bit
    // one.
    const auto played = [clip](int64_t media) {
        return static_cast<int64_t>(
            RKMediaToPlaybackFrames(static_cast<int32_t>(std::clamp<int64_t>(media, 0, INT32_MAX)), clip));
    };
    int64_t room = std::max<int64_t>(0, RKGetClipMaxLength(clip) - playedLength(clip));
    // The front can grow by no more than its media, the frames before it on the timeline and the
    // room to its longest length all allow. With 30, 20 and 100 this is 20; a previous clip of 12
    // frames with a minimum of 2 then cuts it to 10.
    int64_t frontFrames =
        std::min({played(reversed ? RKGetClipFramesAfterOut(clip) : RKGetClipFramesBeforeIn(clip)),
                  static_cast<int64_t>(start), room});
    if (frontFrames > 0 && previous) {
        frontFrames = std::min<int64_t>(frontFrames, playedLength(previous) - minimum);
        // The previous clip gives up as many frames as the start gains, so the clip's end and all
        // later clips keep their frames in the movie.
        if (frontFrames > 0 && !RKTrimClipRight(previous, static_cast<int32_t>(-frontFrames)))
            frontFrames = 0;
    }
    if (frontFrames > 0 && !RKTrimClipLeft(clip, static_cast<int32_t>(-frontFrames))) {
        // The previous clip keeps its frames, so the timeline does not shift.
        restore(noted[1]);
        frontFrames = 0;
    }
    // Worked out again, since a longer front has already used part of the room.
    room = std::max<int64_t>(0, RKGetClipMaxLength(clip) - playedLength(clip));
    int64_t backFrames =
        std::min(played(reversed ? RKGetClipFramesBeforeIn(clip) : RKGetClipFramesAfterOut(clip)), room);
    if (backFrames > 0 && !RKTrimClipRight(clip, static_cast<int32_t>(backFrames)))
        backFrames = 0;

    // With nothing gained at either end the present movie will do, and the costly rebuild is
    // skipped.
    if (frontFrames > 0 || backFrames > 0) {
        mMoviePreparedForTrim = true;
        try {
            RKMediaLayer().updateMainMovie();
        } catch (...) {
            // The clip and its neighbours get their points back before the exception goes on;
            // otherwise the stretched clip would stay in the project.
            for (const Points& p : noted)
                restore(p);
            throw;
        }
    }
    for (const Points& p : noted)
        restore(p);
    if (frontFrames > 0) {
        // The lengthened start remade the clip's picture and movie.
        KXResetClipMovie(clip);
        RKMakeClipThumbnail(clip);
    } else if (backFrames > 0) {
        KXResetClipMovie(clip);
    }
    if (previous && frontFrames > 0)
        KXResetClipMovie(previous);
    // The monitor shows the trimmed edge: the clip's first frame or its last.
    movePlayHead(side == 2 ? start + playedLength(clip) - 1 : start, this, 0);
}

// Snaps the edge being dragged and rewrites the distance only on a snap: an edge at 50 dragged by
// 3.6 aims at frame 53, and a snap to 55 makes the distance 5. The selected cells are left out, as
// the trimmed clip is normally among them.
bool KXTimelineVideoTrack::doSnappingWhenTrimming(DynamicTrackCell* cell, _RKClip* clip, float* frames)
{
    KXTimelineView* view = timelineView();
    if (!view)
        return false;
    LMRef<LMArray> selected = selectedCells();
    auto ignore = LMMutableArray::array();
    if (selected)
        ignore->addObjectsFromArray(selected.get());
    if (DynamicTrackCell* other = ignoredSnappingCell())
        ignore->addObject(LMRef<LMObject>(other));
    view->disposeSnapLocations();
    view->collectSnapLocations(true, true, false, true, true, ignore.get());
    const int32_t edge = startFrame(clip) + (mTrimmingLeft ? 0 : playedLength(clip));
    int32_t frame = static_cast<int32_t>(static_cast<float>(edge) + *frames);
    const float bottom = occupiedRect().origin.y;
    const float top = bottom + sizeForCell(cell, 1.0f).height;
    const bool snapped = view->snapWithStartFrame(&frame, nullptr, top, bottom);
    if (snapped)
        *frames = static_cast<float>(frame - edge);
    return snapped;
}

// Trims the held edge in whole quanta and returns the signed frames it moved. Each step changes
// the clip first, then settles the same number of frames with a gap or a neighbour. The varispeed
// trim sets skipSnap so that the edge stays with the play head.
int32_t KXTimelineVideoTrack::trimClip(DynamicTrackCell* cell, _RKClip* clip, float frames, bool modifier,
                                       bool skipSnap)
{
    if (!clip)
        return 0;
    bool snapped = false;
    if (!skipSnap) {
        snapped = doSnappingWhenTrimming(cell, clip, &frames);
        if (snapped && frames == 0.0f)
            return 0;
    }
    const int32_t dir = frames < 0.0f ? -1 : 1;
    const auto n = static_cast<int32_t>(frames);
    int32_t quantum = getTrimQuantum(clip);
    if (modifier) {
        // With the modifier the neighbour is cut by the same amount, so the step must suit both
        // clips.
        if (_RKClip* neighbour = frames < 0.0f ? before(clip) : after(clip))
            quantum = bestQuantum(getTrimQuantum(neighbour), quantum);
    }
    int32_t answer = 0;
    // A rest smaller than one quantum is left over: 7 frames with a quantum of 2 make three steps
    // and move the edge by 6. A refused step adds nothing to the answer, but still uses up its
    // part of the distance.
    for (int32_t remaining = std::abs(n); remaining >= quantum && trimming(); remaining -= quantum) {
        if (mTrimmingRight) {
            if (!RKTrimClipRight(clip, dir * quantum))
                continue;
            _RKClip* next = after(clip);
            if (next && dir > 0) {
                if (!snapped)
                    mIgnoreSnappingForClip = next;
                // A gap pays for the longer end first. If none paid and the modifier is down, the
                // next clip loses its first frames; without the modifier the later clips move
                // right.
                const int32_t left = trimBlack(quantum, next);
                if (left == quantum && modifier)
                    RKTrimClipLeft(next, quantum);
            } else if (next && modifier) {
                // With the modifier a gap fills the freed frames and later clips stay in place.
                // Without it they close up to the left.
                insertBlack(quantum, clip, next);
            }
            answer += dir * quantum;
        } else {
            if (!RKTrimClipLeft(clip, dir * quantum))
                continue;
            _RKClip* previous = before(clip);
            if (dir > 0) {
                // Frames the lengthened start took from the previous clip
                // earlier in this drag go back to it first; only past them
                // does a gap open (else the delayed trim closed the gap and
                // the previous clip stayed short, a black gap in its place).
                if (!modifier && mTrimOverwriteFrames < 0 && previous && previous == mTrimOverwriteClip &&
                    RKTrimClipRight(previous, quantum)) {
                    mTrimOverwriteFrames += quantum;
                    if (mTrimOverwriteFrames == 0)
                        mTrimOverwriteClip = nullptr;
                } else {
                    insertBlack(quantum, previous, clip);
                }
                answer += quantum;
                continue;
            }
            if (!snapped)
                mIgnoreSnappingForClip = previous;
            // The gap directly before the clip pays first; without the modifier, gaps further
            // upstream then pay the rest frame by frame.
            int32_t left = trimBlack(quantum, previous);
            previous = before(clip); // a black clip used up is gone
            if (!modifier) {
                while (left > 0 && rippleFramesUpstream(1, clip, clip, false))
                    --left;
            }
            // The step stands if gaps paid some of it, or if no clip lies before this one.
            // Otherwise the previous clip has to give up a whole quantum.
            if (left < quantum || !previous) {
                answer -= quantum;
            } else if (!RKTrimClipRight(previous, -quantum)) {
                // The previous clip cannot pay: the extension is taken back.
                RKTrimClipLeft(clip, quantum);
            } else {
                answer -= quantum;
                if (!modifier) {
                    if (!mTrimOverwriteClip)
                        mTrimOverwriteClip = previous;
                    // Runs below zero while the previous clip is owed frames. Lengthening by 6
                    // makes it -6, dragging back by 2 makes it -4, and doDelayedTrim returns the
                    // last 4 on release.
                    mTrimOverwriteFrames -= quantum;
                }
            }
        }
    }
    mTrimTotalFrames += answer;
    KXTimelineView* view = timelineView();
    if (snapped && answer == 0 && view)
        view->disposeSnapLocations();
    return answer;
}

// Lays out the tracks again after each step of a drag. Moves come here with zero frames and need
// only the layout and scrolling. The varispeed trim passes no event, since there the play head
// leads the edge and must not be set from it.
void KXTimelineVideoTrack::updateDuringTrimming(int32_t framesTrimmed, const LMEvent* dragEvent)
{
    // The audio pins are refreshed before the two audio tracks are laid out, so that their cells
    // use the new positions.
    RKRefreshAudioPins();
    KXTimelineView* view = timelineView();
    if (view) {
        view->voiceTrack()->reflowWithAnimation(false);
        view->musicTrack()->reflowWithAnimation(false);
    }
    updateContents();
    reflowWithAnimation(false);
    if (dragEvent && view)
        view->autoscroll(const_cast<LMEvent*>(dragEvent));
    if (framesTrimmed != 0) {
        KXNotifications::notifyListChanged(clips());
        mTrimStartFrame += framesTrimmed;
        // On the right side mTrimStartFrame is one past the last frame, so one is taken off to
        // show a frame of the clip.
        if (dragEvent)
            movePlayHead(mTrimmingRight ? mTrimStartFrame - 1 : mTrimStartFrame, this, 1);
    }
}

// Finishes a trim of the left edge on release. During the drag the clip's end stays still, with a
// gap or the previous clip making up the difference; only here do later clips move. With the
// modifier that difference is final and nothing is done.
void KXTimelineVideoTrack::doDelayedTrim()
{
    if (!mTrimmingLeft || mTrimmingWithModifier || !mTrimClip)
        return;
    if (mTrimTotalFrames > 0) {
        // The gap the shortened start left closes: the clip and everything
        // after it move left.
        trimBlack(mTrimTotalFrames, before(mTrimClip));
        updateContents();
        KXPlayHeadMgr::setPlayHead(KXPlayHeadMgr::playHead(), this, 0);
    } else if (mTrimOverwriteClip && mTrimOverwriteFrames != 0) {
        // The previous clip gets back what the lengthened start took.
        RKTrimClipRight(mTrimOverwriteClip, -mTrimOverwriteFrames);
        updateContents();
    }
}

// The delayed trim must run before the fields are cleared, because it reads them. A second call
// changes nothing more, as both sides are off by then; this happens when a drag ends after a
// varispeed trim.
void KXTimelineVideoTrack::stopTrimming()
{
    doDelayedTrim();
    mTrimmingLeft = mTrimmingRight = false;
    mTrimStartFrame = -1;
    mTrimTotalFrames = 0;
    mTrimmingWithModifier = false;
    mTrimClip = nullptr;
    mTrimOverwriteClip = nullptr;
    mTrimOverwriteFrames = 0;
}

// --- The gesture ---------------------------------------------------------

void KXTimelineVideoTrack::startDragging()
{
    // Recorded before the first change, so one undo takes back the whole gesture.
    if (mClipViewerMode == 0)
        RKRecordUndoStep(kMoveUndoKind);
    mIgnoreSnappingForClip = nullptr;
    DynamicTrack::startDragging();
}

void KXTimelineVideoTrack::doneDragging()
{
    DynamicTrack::doneDragging();
    // The delayed trim edits the list, so it has to come before the movie is rebuilt below.
    stopTrimming();
    if (KXTimelineView* view = timelineView())
        view->disposeSnapLocations();
    mIgnoreSnappingForClip = nullptr;
    // The timeline movie is rebuilt once, after the gesture; a movie built
    // for a trim goes back to the lists also when the trim changed nothing.
    if (mEditedDuringGesture || mMoviePreparedForTrim) {
        // The flags are cleared before the rebuild, so an exception from it does not carry them
        // into the next gesture.
        const bool edited = mEditedDuringGesture;
        mEditedDuringGesture = false;
        mMoviePreparedForTrim = false;
        RKMediaLayer().updateMainMovie();
        // A trim changed the selected length: the selection line is told.
        if (edited)
            KXNotifications::notifySelectionChanged(this);
    }
    KXPlayHeadMgr::setPlayHead(KXPlayHeadMgr::playHead(), this, 2);
}

void KXTimelineVideoTrack::modifiersDidChangeWhileDragging()
{
    if (KXTimelineView* view = timelineView())
        view->setNeedsDisplay(true);
}

// Zero while the mouse is within the track's height, otherwise the distance to the nearer edge:
// with bounds from 100 to 160, a mouse at 165 gives 5.
float KXTimelineVideoTrack::verticalDistanceToMouse()
{
    KXTimelineView* view = timelineView();
    if (!view)
        return 0.0f;
    const float y = view->currentMouseLocation().y;
    const LMRect b = bounds();
    if (y < b.origin.y)
        return b.origin.y - y;
    if (y > b.origin.y + b.size.height)
        return y - (b.origin.y + b.size.height);
    return 0.0f;
}

// Decides between moving within the track and a drag and drop. The order matters: a running trim
// rules out the drop before Option or the mouse's distance is looked at.
bool KXTimelineVideoTrack::isDragAndDropAppropriate(const LMEvent* mouseDown, const LMEvent* dragEvent)
{
    if (mClipViewerMode != 0)
        return true;
    if (trimming())
        return false;
    if (optionIsDown(dragEvent))
        return true;
    if (verticalDistanceToMouse() >= 4.0f)
        return true;
    const float dx = std::fabs(dragEvent->locationInWindow().x - mouseDown->locationInWindow().x);
    const float dy = std::fabs(dragEvent->locationInWindow().y - mouseDown->locationInWindow().y);
    // Inside the track only a steep drag counts: 12 down and 4 across qualifies, 12 down and 7
    // across stays a move.
    return dy > 10.0f && dy > 2.0f * dx;
}

// Handles one event of the drag, as a varispeed trim, a plain trim, a move or a drag and drop. The
// choice of edge is made only on the first event, when the previous event is still the mouse-down
// itself.
bool KXTimelineVideoTrack::dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                                    const LMEvent* previousEvent)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    KXTimelineView* view = timelineView();
    if (!clip || !view)
        return DynamicTrack::dragCell(cell, mouseDown, dragEvent, previousEvent);
    const bool first = previousEvent == mouseDown;
    const bool modifier = commandIsDown(dragEvent);
    const bool trimmableLeft = isTrimmableOnLeft(cell), trimmableRight = isTrimmableOnRight(cell);
    // Option on an edge: a varispeed trim. The view plays the movie under
    // the mouse until the release and the edge follows the play head.
    if (mClipViewerMode == 0 && optionIsDown(dragEvent) && (trimmableLeft || trimmableRight) && first &&
        !trimming() && !mVarispeeding &&
        tryToStartTrimming(cell, clip, view->convertEventLocation(mouseDown).x, modifier)) {
        // Holds the cell while the view runs the varispeed play, during which the track is laid
        // out again.
        const LMRef<DynamicTrackCell> keep(cell);
        prepareForVarispeedTrim(mTrimmingRight ? 2 : 1, cell);
        try {
            view->doVarispeedPlay(const_cast<LMEvent*>(mouseDown));
        } catch (...) {
            cleanupAfterVarispeedTrim();
            throw;
        }
        cleanupAfterVarispeedTrim();
        return true;
    }
    if (mVarispeeding)
        return false;
    if (!clip->selected) {
        // The clip under the mouse becomes the selection, announced like a
        // click's so the selection line follows what is drawn highlighted.
        const auto at = static_cast<int32_t>(indexOfCell(cell));
        setSelectedOfCells(true, at, at, true);
        notifyRestOfProjectAboutSelection();
    }
    if (mClipViewerMode == 0) {
        const LMPoint down = view->convertEventLocation(mouseDown);
        const LMPoint now = view->convertEventLocation(dragEvent);
        const LMRect rect = cellPresentRect(cell);
        if (first) {
            // The distance between mouse and edge at the start is kept, so the edge does not jump
            // to the mouse on the first movement.
            mMouseDownOffsetFromLeft = down.x - rect.origin.x;
            mMouseDownOffsetFromRight = down.x - (rect.origin.x + rect.size.width);
        }
        if ((trimmableLeft || trimmableRight) && !trimming() && first)
            tryToStartTrimming(cell, clip, down.x, modifier);
        // Measured from where the cell is now, so each event yields only what is still to do. With
        // the cell at 100, grabbed 6 from its left, a mouse at 120 and 4 pixels per frame, dx is
        // 14 and gives 3 whole frames; the cell then lies at 112 and 2 pixels remain.
        const float dx = trimmableRight && mTrimmingRight
                             ? (now.x - (rect.origin.x + rect.size.width)) - mMouseDownOffsetFromRight
                             : (now.x - rect.origin.x) - mMouseDownOffsetFromLeft;
        const float perFrame = view->pixelsPerFrame();
        float f = perFrame > 0.0f ? dx / perFrame : 0.0f;
        // A left edge pulled outward by part of a frame already gains a whole one: -0.3 becomes
        // -1. Other distances below one frame wait until more has built up.
        if (mTrimmingLeft && f > -1.0f && f < 0.0f)
            f = -1.0f;
        else if (std::fabs(f) < 1.0f)
            f = 0.0f;
        int32_t trimmed = 0;
        int32_t moved = 0;
        if (trimming() && f != 0.0f) {
            trimmed = trimClip(cell, clip, f, mTrimmingWithModifier, false);
        } else if (!trimming() && f != 0.0f && !isDragAndDropAppropriate(mouseDown, dragEvent)) {
            const auto n = static_cast<int32_t>(f);
            LMRef<LMArray> selected = selectedCells();
            _RKClip* firstSelected = clip;
            _RKClip* lastSelected = clip;
            // A move takes everything from the first to the last selected cell, widened at both
            // ends by the transitions tied to it.
            if (selected && selected->count() > 0) {
                firstSelected = static_cast<DynamicTrackCell*>(selected->firstObject())->rkClip();
                lastSelected = static_cast<DynamicTrackCell*>(selected->lastObject())->rkClip();
            }
            moved = n;
            moveClips(n, determineBeginClipForMove(firstSelected), determineEndClipForMove(lastSelected), modifier);
        }
        updateDuringTrimming(trimmed, dragEvent);
        if (trimmed != 0 || moved != 0)
            mEditedDuringGesture = true;
    }
    view->tracksDidChangeAdjustFrame();
    if (isDragAndDropAppropriate(mouseDown, dragEvent))
        return DynamicTrack::dragCell(cell, mouseDown, dragEvent, previousEvent);
    return false;
}
