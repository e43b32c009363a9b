/*
 * Lays out, draws and selects the clips of the project's timeline list as cells of a track. The
 * clip list is the authority: a notice about it leads to updateContents, which rebuilds the cell
 * array from the list, and reflowWithAnimation then gives the cells their places. Layout and
 * drawing follow the view's mode ratio r, where 0 is the clip viewer with standard cell sizes and
 * 1 the timeline with widths that follow playing time. Selection is kept in the clip records, not
 * in the cells. The track cells live in one table shared by the tracks of this class.
 */
#include "timeline/KXTimelineVideoTrack.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipCellLists.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXTransitionTrackCell.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXImageUtil.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/RectUtils.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Posted by a clip cell whose picture changed (object: the cell).
constexpr std::string_view kClipCellDidUpdate = "KXVideoClipCellDidUpdateNotification";
constexpr double kSelectionNoticeDelay = 0.01;

// Lets the general list functions work on a clip. The cast holds only as long as a clip record
// begins with the list item's fields.
_RKListBaseItem* item(_RKClip* clip)
{
    return reinterpret_cast<_RKListBaseItem*>(clip);
}

_RKClip* nextClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

_RKClip* previousClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->prev);
}

// `present` tells a key that holds a null pointer from a key that is absent; trackDidChange treats
// the two differently.
void* pointerForKey(LMNotification* notification, std::string_view key, bool* present)
{
    *present = false;
    LMDictionary* information = notification ? notification->userInfo() : nullptr;
    auto* value = information ? information->objectForKeyOfClass<LMValue>(key) : nullptr;
    if (!value)
        return nullptr;
    *present = true;
    return value->pointerValue();
}

} // namespace

KXTimelineVideoTrack::KXTimelineVideoTrack(DynamicTrackClock& clock) : DynamicTrack(clock)
{
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &KXTimelineVideoTrack::trackDidChange, KXNotifications::RKListChangedNotification,
                       KXNotifications::RKClipListKey());
    // Registered without a sender, so notices about cells outside this track arrive as well and
    // clipDidChange has to sort them out.
    center.addObserver(this, &KXTimelineVideoTrack::clipDidChange, kClipCellDidUpdate);
    KXPlayHeadMgr::addObserver(this);
}

KXTimelineVideoTrack::~KXTimelineVideoTrack()
{
    // Undoes the constructor's registrations so that no notice reaches a destroyed track.
    KXPlayHeadMgr::removeObserver(this);
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // mouseDownOnCell normally frees this copy; it is still set here only if the track goes away
    // during a press.
    if (mClipListAtMouseDown)
        RKDisposeClipList(&mClipListAtMouseDown);
}

void KXTimelineVideoTrack::setProject(_RKProject* project)
{
    mProject = project;
    updateContents();
}

_RKClip** KXTimelineVideoTrack::clips()
{
    // The list belongs to the core's current project, and mProject is not consulted. A project
    // must be current when this is called.
    return &RKGetProject()->timelineClips;
}

_RKClip** KXTimelineVideoTrack::otherClips()
{
    return &RKGetProject()->shelfClips;
}

KXTimelineView* KXTimelineVideoTrack::timelineView() const
{
    // Null when the track has no view or sits in one of another class; layout and drawing then
    // fall back to ratio 0 and one pixel per frame.
    return dynamic_cast<KXTimelineView*>(view());
}

namespace {

// The track's cell of each of the repository's cells, kept while that cell
// is bound to a record.
std::unordered_map<const KXCommonVideoClipCell*, LMRef<DynamicTrackCell>>& trackCells()
{
    // A function-level static, so every track of this class sees the same cells.
    static std::unordered_map<const KXCommonVideoClipCell*, LMRef<DynamicTrackCell>> cells;
    return cells;
}

} // namespace

// Goes from the clip to the repository's cell and from there to the track cell, which is made on
// the first request. Later requests answer the same object while the entry lasts, and
// updateContents depends on that when it compares old and new cells by identity.
DynamicTrackCell* KXTimelineVideoTrack::cellForRKClip(_RKClip* clip)
{
    if (!clip)
        return nullptr;
    KXCommonVideoClipCell* common = KXCellRepository::sharedRepository()->cellForRKClip(clip);
    if (!common)
        return nullptr;
    auto& cells = trackCells();
    auto found = cells.find(common);
    if (found != cells.end())
        return found->second.get();
    LMRef<DynamicTrackCell> made;
    // The class of the repository's cell, not the clip's kind, decides which track cell is made.
    if (dynamic_cast<KXTimelineTransitionCell*>(common))
        made = LMMake<KXTransitionTrackCell>(common);
    else
        made = LMMake<KXVideoClipTrackCell>(common);
    cells.emplace(common, made);
    return made.get();
}

// Creates nothing, neither in the repository nor in the table. trackDidChange takes a null answer
// as a sign that the contents must be rebuilt.
DynamicTrackCell* KXTimelineVideoTrack::existingCellForRKClip(const _RKClip* clip)
{
    auto* common = clip ? dynamic_cast<KXCommonVideoClipCell*>(clip->clipCell) : nullptr;
    if (!common)
        return nullptr;
    auto found = trackCells().find(common);
    return found == trackCells().end() ? nullptr : found->second.get();
}

void KXTimelineVideoTrack::forgetUnboundCells()
{
    auto& cells = trackCells();
    for (auto it = cells.begin(); it != cells.end();) {
        // An entry goes only when its repository cell has lost its clip and this track no longer
        // holds the track cell. The key is read through its pointer, so the repository's cell must
        // still exist here.
        if (!it->first->rkClip() && indexOfCell(it->second.get()) == LMNotFound)
            it = cells.erase(it);
        else
            ++it;
    }
}

bool KXTimelineVideoTrack::isTransitionCell(const DynamicTrackCell* cell)
{
    return dynamic_cast<const KXTransitionTrackCell*>(cell) != nullptr;
}

void KXTimelineVideoTrack::updateContents()
{
    // Label editing is ended before cells move or leave the track.
    for (size_t i = 0; i < numberOfCells(); ++i)
        if (auto* cell = dynamic_cast<KXVideoClipTrackCell*>(cellAtIndex(i)))
            cell->endEditMode();
    // The cells that stay keep their place on screen and glide from there;
    // the ones whose clips left the list go with their places.
    std::vector<LMRef<DynamicTrackCell>> wanted;
    for (_RKClip* clip = *clips(); clip; clip = nextClip(clip))
        if (DynamicTrackCell* cell = cellForRKClip(clip))
            wanted.emplace_back(cell);
    // Gathered before anything is removed, so that a cell wanted again is never forgotten and
    // keeps its present place.
    std::unordered_set<const DynamicTrackCell*> staying;
    for (const LMRef<DynamicTrackCell>& cell : wanted)
        staying.insert(cell.get());
    LMRef<LMArray> before = cells();
    for (size_t i = 0; i < before->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(before->objectAtIndex(i));
        if (staying.count(cell))
            continue;
        if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell))
            KXMarkerCell::cellDidLeaveTracks(video->clipCell());
        forgetCell(cell);
    }
    cellArray()->removeAllObjects();
    // The index test keeps a cell from entering the array twice.
    for (const LMRef<DynamicTrackCell>& cell : wanted)
        if (indexOfCell(cell.get()) == LMNotFound)
            cellArray()->addObject(cell.get());
    // Has to follow the rebuilding of the array, since cells still held there are spared.
    forgetUnboundCells();
    reflowWithAnimation(true);
}

void KXTimelineVideoTrack::addCellWithClip(_RKClip* clip, bool addToList)
{
    // With addToList false only the track gains a cell and the clip list stays as it is.
    if (addToList)
        RKAppendClip(clips(), clip);
    addCell(cellForRKClip(clip));
}

// Geometry.

LMSize KXTimelineVideoTrack::sizeForCell(const DynamicTrackCell* cell, float r) const
{
    // Blends the standard size and the timeline size in proportion to r. With 2 pixels per frame,
    // a clip playing 100 frames is 200 wide in the timeline; if the standard width is 80, r = 0.5
    // gives 140.
    const LMSize standard = isTransitionCell(cell)
                                ? LMMakeSize(kTransitionWidth, KXTransitionTrackCell::standardHeight())
                                : KXVideoClipTrackCell::standardCellSize();
    if (r == 0.0f)
        return standard;
    KXTimelineView* host = timelineView();
    const float pixelsPerFrame = host ? host->pixelsPerFrame() : 1.0f;
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    const float played = clip ? static_cast<float>(RKGetClipPlaybackDuration(clip)) : 0.0f;
    const LMSize timeline = LMMakeSize(pixelsPerFrame * played, bounds().size.height);
    LMSize size = LMMakeSize(r * timeline.width + (1.0f - r) * standard.width,
                             r * timeline.height + (1.0f - r) * standard.height);
    // While the modes change, the height is limited to the visible space above the track's lower
    // edge.
    if (r > 0.0f && r < 1.0f && host) {
        const LMRect visible = host->visibleRect();
        const float room = visible.origin.y + visible.size.height - bounds().origin.y;
        size.height = std::min(size.height, room);
    }
    return size;
}

// Walks the cells from left to right, with x as the start of the next one, and leaves at most one
// gap of insertWidth() for a drop. The gap opens before the anchor cell, or at a dragged clip that
// comes before any anchor. gapPlaced prevents a second one.
void KXTimelineVideoTrack::reflowWithAnimation(bool animate)
{
    float x = bounds().origin.x;
    const float y = bounds().origin.y;
    DynamicTrackCell* anchor = insertAnchor();
    KXTimelineView* host = timelineView();
    const float r = host ? host->modeRatio() : 0.0f;
    bool gapPlaced = false;
    LMArray* dragged = draggedCells();
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        const bool isDragged = dragged && dragged->indexOfObjectIdenticalTo(cell) != LMNotFound;
        // A hidden dragged cell takes no room and gets no new place while an anchor marks the
        // drop; the anchor itself still has to be laid out.
        if (isDragged && isHiddenDraggedCell(cell) && anchor && cell != anchor)
            continue;
        if (!gapPlaced && anchor && cell == anchor) {
            // In the After mode the anchor opens no gap, but it still counts as placed.
            if (insertMode() != kInsertModeAfter)
                x += insertWidth();
            gapPlaced = true;
        }
        const LMSize size = sizeForCell(cell, r);
        if (!isTransitionCell(cell)) {
            // Only the cell's rectangle is rounded. x goes on with the exact width, so that
            // rounding does not add up along a movie: widths of 10.4 start at 0, 10.4 and 20.8
            // before rounding.
            setRectOfCell(cell, LMIntegralRect(LMMakeRect(x, y, size.width, size.height)), animate);
            if (!isDragged) {
                x += size.width;
            } else if (!gapPlaced) {
                x += insertWidth();
                gapPlaced = true;
            }
            // In the clip viewer neighbouring clips overlap by one point, so cells 80 wide start
            // at 0, 79 and 158.
            if (r == 0.0f)
                x -= 1.0f;
        } else {
            LMRect rect = LMMakeRect(x, y, size.width, size.height);
            // Until the timeline mode is fully reached a transition may be lower than the track,
            // so it is centred in the height.
            if (r < 1.0f)
                rect.origin.y = bounds().origin.y + (bounds().size.height - rect.size.height) * 0.5f;
            setRectOfCell(cell, rect, animate);
            x += size.width;
        }
    }
    setNeedsAnimation(animate);
}

void KXTimelineVideoTrack::animate()
{
    DynamicTrack::animate();
    // Cells may have moved, so the rectangle remembered for capturing is dropped and
    // trackDidChange looks it up afresh.
    mLastCapturingClip = nullptr;
    mLastCapturingRect = LMZeroRect;
}

LMRect KXTimelineVideoTrack::occupiedRect()
{
    LMRect rect = cellUnionRect();
    // The cells give the horizontal extent only; the height becomes that of the visible area.
    if (view())
        rect.size.height = view()->visibleRect().size.height;
    return rect;
}

float KXTimelineVideoTrack::scaleThatFits() const
{
    // An empty movie (or no view) keeps the present scale.
    KXTimelineView* host = timelineView();
    const float present = host ? host->pixelsPerFrame() : 1.0f;
    const int32_t length = RKGetMovieLength(true);
    if (!host || length <= 0)
        return present;
    // A visible width of 900 and a movie of 1800 frames give 0.5 pixels per frame.
    return host->visibleRect().size.width / static_cast<float>(length);
}

// Drawing.

float KXTimelineVideoTrack::cellAlpha(_RKClip* clip, float r)
{
    // Clips that are not black are drawn opaque. A black clip fades out on the way to the
    // timeline, with half of kBlackClipAlpha at r = 0.5 and nothing at r = 1. In the clip viewer a
    // selected one is opaque.
    if (!clip || !RKIsBlackClip(clip))
        return 1.0f;
    if (r > 0.0f)
        return (1.0f - r) * kBlackClipAlpha;
    return clip->selected ? 1.0f : kBlackClipAlpha;
}

void KXTimelineVideoTrack::drawInRect(LMRect area)
{
    KXTimelineView* host = timelineView();
    const float r = host ? host->modeRatio() : 0.0f;
    // Transitions are set aside and drawn after the clips, so that a clip following in the row
    // does not paint over them.
    std::vector<KXTransitionTrackCell*> transitions;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        _RKClip* clip = cell->rkClip();
        if (!clip)
            continue;
        if (auto* transition = dynamic_cast<KXTransitionTrackCell*>(cell)) {
            transitions.push_back(transition);
            continue;
        }
        if (isHiddenDraggedCell(cell))
            continue;
        const LMRect rect = DynamicMatrixGeometry::originIntegralRect(cellPresentRect(cell));
        if (!LMIntersectsRect(rect, area))
            continue;
        auto* videoCell = dynamic_cast<KXVideoClipTrackCell*>(cell);
        LMArray* dragged = draggedCells();
        // A dragged cell that is not hidden is drawn opaque on the timeline backing in either
        // mode, and without audio pins.
        if (dragged && dragged->indexOfObjectIdenticalTo(cell) != LMNotFound) {
            drawCellBackingInRect(rect, clip->selected != 0, 1.0f, r, clip);
            if (videoCell)
                videoCell->drawWithFrame(rect, host, 1.0f, r);
            continue;
        }
        const float alpha = cellAlpha(clip, r);
        if (r > 0.0f) {
            drawCellBackingInRect(rect, clip->selected != 0, alpha, r, clip);
            if (videoCell)
                videoCell->drawWithFrame(rect, host, alpha, r);
            drawAudioPins(cell, rect);
        } else if (videoCell) {
            // In the clip viewer the backing is drawn first and answers the inner rectangle in
            // which the clip's content goes.
            const LMRect inner = videoCell->drawClipViewerBackingInRect(rect, 1.0f);
            videoCell->drawWithFrame(inner, host, alpha, r);
        }
    }
    for (KXTransitionTrackCell* transition : transitions) {
        if (isHiddenDraggedCell(transition))
            continue;
        // The test uses the total enclosing rectangle, so that a transition is also redrawn when
        // only something around its cell lies in the area. The drawing itself gets the cell's own
        // rectangle.
        const LMRect rect =
            transition->totalEnclosingRect(DynamicMatrixGeometry::originIntegralRect(cellPresentRect(transition)));
        if (LMIntersectsRect(rect, area))
            transition->drawWithFrame(DynamicMatrixGeometry::originIntegralRect(cellPresentRect(transition)), host);
    }
}

void KXTimelineVideoTrack::drawAudioPins(DynamicTrackCell* cell, LMRect rect)
{
    _RKClip* clip = cell->rkClip();
    const int64_t played = RKGetClipPlaybackDuration(clip);
    LMRef<LMImage> pin;
    const bool onlySelected = KXPreferences::shouldShowLockedAudioPinsOnlyWhenSelected();
    for (_RKAudioClip* audio = RKGetProject()->audioClips; audio; audio = static_cast<_RKAudioClip*>(audio->next)) {
        // An audio clip belongs to this cell when its first push pin names the clip by unique ID.
        if (audio->itemType != kRKAudioClipItem || audio->pushPins[0].clipUniqueID != clip->uniqueID)
            continue;
        if (onlySelected && !audio->selected)
            continue;
        // The picture is fetched at the first pin to be drawn, so a clip without pins asks for
        // none. If it cannot be found, the rest is skipped.
        if (!pin && !(pin = KXImageUtil::imageNamed("PushPin")))
            return;
        // A pin at frame 50 of 200 in a cell 300 wide that starts at x = 100 lands at 175. A clip
        // without playing time has its pins at the left edge, which also avoids a division by
        // zero.
        const float x = played > 0 ? rect.origin.x + static_cast<float>(audio->pushPins[0].pinFrameInVideo) /
                                                         static_cast<float>(played) * rect.size.width
                                   : rect.origin.x;
        pin->compositeToPoint(LMMakePoint(x, rect.origin.y), LMCompositeSourceOver);
    }
}

bool KXTimelineVideoTrack::trimmedOnLeft(_RKClip* clip) const
{
    // Only a file clip can count as trimmed here: a positive in point means that media lies before
    // the part shown.
    return clip && !RKIsBlackClip(clip) && clip->kind == kRKFileClip && clip->inPoint > 0;
}

bool KXTimelineVideoTrack::trimmedOnRight(_RKClip* clip) const
{
    return clip && !RKIsBlackClip(clip) && clip->kind == kRKFileClip && RKGetClipFramesAfterOut(clip) > 0;
}

bool KXTimelineVideoTrack::leftCapIsCut(_RKClip* clip, LMRect rect) const
{
    // The left end looks cut when the clip is trimmed there, when a preceding transition has taken
    // frames from the clip after it, or when the cell is at most 10 wide.
    _RKClip* previous = clip ? previousClip(clip) : nullptr;
    return trimmedOnLeft(clip) || (previous && previous->kind == kRKTransitionClip && previous->framesTakenAfter) ||
           rect.size.width <= 10.0f;
}

bool KXTimelineVideoTrack::rightCapIsCut(_RKClip* clip, LMRect rect) const
{
    // The mirror case: the following transition counts when it has taken frames from the clip
    // before it.
    _RKClip* next = clip ? nextClip(clip) : nullptr;
    return trimmedOnRight(clip) || (next && next->kind == kRKTransitionClip && next->framesTakenBefore) ||
           rect.size.width <= 10.0f;
}

void KXTimelineVideoTrack::drawCellBackingInRect(LMRect rect, bool selected, float alpha, float, _RKClip* clip)
{
    // There is no room for end caps at this width, so a plain outline stands in for the pictures,
    // coloured by selection. thinCellIsOutlined can rule out even that.
    if (rect.size.width <= 2.0f) {
        if (!thinCellIsOutlined(rect))
            return;
        if (selected)
            LMColor::colorWithDeviceRed(0.5f, 0.75f, 0.95f, 1.0f)->set();
        else
            LMColor::colorWithDeviceWhite(0.45f, 1.0f)->set();
        LMFrameRect(rect);
        return;
    }
    // The cut cap has one picture for both states, so selection shows in the middle part and in
    // uncut caps.
    const char* state = selected ? "-H" : "-N";
    LMRef<LMImage> left = KXImageUtil::imageNamed(leftCapIsCut(clip, rect) ? std::string("video_LandR_trim-NH")
                                                                            : std::string("video_L") + state);
    LMRef<LMImage> middle = KXImageUtil::imageNamed(std::string("video_M") + state);
    LMRef<LMImage> right = KXImageUtil::imageNamed(rightCapIsCut(clip, rect) ? std::string("video_LandR_trim-NH")
                                                                              : std::string("video_R") + state);
    // All three parts are needed; with one missing no backing is drawn.
    if (!left || !middle || !right)
        return;
    const float leftWidth = left->size().width;
    const float rightWidth = right->size().width;
    const float y = rect.origin.y;
    const float h = rect.size.height;
    left->drawInRect(LMMakeRect(rect.origin.x, y, leftWidth, h), DynamicMatrixGeometry::fullImageRect(left.get()),
                     LMCompositeSourceOver, alpha);
    // The middle is stretched over what the caps leave: caps of 8 in a cell of 100 leave 84. With
    // one point or less it is left out.
    const float middleWidth = rect.size.width - leftWidth - rightWidth;
    if (middleWidth > 1.0f)
        middle->drawInRect(LMMakeRect(rect.origin.x + leftWidth, y, middleWidth, h),
                           DynamicMatrixGeometry::fullImageRect(middle.get()), LMCompositeSourceOver, alpha);
    right->drawInRect(LMMakeRect(LMMaxX(rect) - rightWidth, y, rightWidth, h),
                      DynamicMatrixGeometry::fullImageRect(right.get()), LMCompositeSourceOver, alpha);
}

void KXTimelineVideoTrack::drawSpacedTickMarksInRect(LMRect rect, LMRect visible, float interval, const LMColor* color)
{
    // A zero or negative step would keep the loop below from ending.
    if (interval <= 0.0f)
        return;
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    context->saveState();
    if (color)
        color->set();
    // An empty visible rectangle means no restriction, not that nothing is visible.
    const bool everywhere = LMIsEmptyRect(visible);
    // Marks are counted from x = 0, not from the rectangle's left edge. The loop stops half a step
    // before the right edge, so with a step of 10 and an edge at 100 the last mark is at 90.
    for (float x = 0.0f; x <= LMMaxX(rect) - interval * 0.5f; x += interval) {
        if (everywhere || (x >= LMMinX(visible) && x <= LMMaxX(visible)))
            context->strokeLine(LMMakePoint(x, rect.origin.y), LMMakePoint(x, LMMaxY(rect)), 1.0f);
    }
    context->restoreState();
}

// Following the list.

void KXTimelineVideoTrack::trackDidChange(LMNotification* notification)
{
    // A changed clip that has a place on screen is only redrawn, an added clip gets a cell and a
    // place at once, and any other notice rebuilds the contents.
    bool hasChanged = false;
    auto* changed = static_cast<_RKClip*>(pointerForKey(notification, KXNotifications::RKListChangedItemKey, &hasChanged));
    if (hasChanged) {
        const bool capturing = RKGetCaptureState() != 0;
        // While capturing, a changed key holding null names no clip, so everything is rebuilt.
        if (capturing && !changed) {
            updateContents();
            return;
        }
        // Capturing can report the same clip again and again. In the clip viewer its rectangle
        // from the last notice is used again without looking up the cell; animate() discards it.
        if (capturing && changed == mLastCapturingClip && mClipViewerMode == KXClipViewerMode) {
            if (view())
                view()->setNeedsDisplayInRect(mLastCapturingRect);
            return;
        }
        DynamicTrackCell* cell = existingCellForRKClip(changed);
        const LMRect present = cell ? cellPresentRect(cell) : LMZeroRect;
        // A clip without a cell, or whose cell has no place yet, cannot be redrawn alone.
        if (!cell || LMIsEmptyRect(present)) {
            updateContents();
            return;
        }
        if (view())
            view()->setNeedsDisplayInRect(present);
        if (capturing) {
            mLastCapturingClip = changed;
            mLastCapturingRect = present;
        }
        return;
    }
    bool hasAdded = false;
    auto* added = static_cast<_RKClip*>(pointerForKey(notification, KXNotifications::RKListAddedItemKey, &hasAdded));
    if (hasAdded && added) {
        DynamicTrackCell* cell = cellForRKClip(added);
        // The new cell goes to the end of the array and is placed without animation, so it has a
        // place on screen. The updateContents below then brings it into list order and lets it
        // glide from there.
        if (cell && indexOfCell(cell) == LMNotFound)
            cellArray()->addObject(cell);
        reflowWithAnimation(false);
    }
    updateContents();
}

void KXTimelineVideoTrack::clipDidChange(LMNotification* notification)
{
    // Only an object that is a cell of this track leads to a redraw; all other senders are
    // ignored.
    auto* cell = dynamic_cast<DynamicTrackCell*>(notification ? notification->object() : nullptr);
    if (!cell || indexOfCell(cell) == LMNotFound)
        return;
    const LMRect present = cellPresentRect(cell);
    if (!LMIsEmptyRect(present) && view())
        view()->setNeedsDisplayInRect(present);
}

// Selection, clicks and menus.

void KXTimelineVideoTrack::mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell)
{
    // Brings the cells into line with the list before the list is copied, so that the press starts
    // with both in agreement.
    updateContents();
    RKCopyClipListInto(*clips(), &mClipListAtMouseDown);
    DynamicTrack::mouseDownOnCell(mouseDown, cell);
    // The copy serves only while the base class handles the press. The test allows for its having
    // been disposed of by then.
    if (mClipListAtMouseDown)
        RKDisposeClipList(&mClipListAtMouseDown);
}

void KXTimelineVideoTrack::gutsOfClickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp)
{
    const uint32_t modifiers = mouseUp ? mouseUp->modifierFlags() : 0;
    // The old selection is taken before the base class sees the click, because the modifier rules
    // below are measured against it.
    LMRef<LMArray> before = selectedCells();
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return;
    // Has to be read before the click changes the selection; label editing depends on it.
    const bool wasSelected = clip->selected != 0;
    DynamicTrack::clickCell(cell, mouseDown, mouseUp);
    // Handling the click may have changed the track, so the cell is looked for again, and the
    // click ends here if it has gone.
    const size_t index = indexOfCell(cell);
    if (index == LMNotFound)
        return;
    KXTimelineNeighbour().deselectClipViewerAndShelfTracks();
    // When nothing was selected in this track, the selection comes from elsewhere, so the other
    // tracks are cleared.
    if (before->count() == 0) {
        if (KXTimelineView* host = timelineView())
            host->deselectAllTracks();
    }
    const auto at = static_cast<int32_t>(index);
    int32_t first = -1, last = -1;
    if (before->count() != 0) {
        // The outer ends of the old selection; unselected cells between them do not matter.
        first = static_cast<int32_t>(indexOfCell(static_cast<DynamicTrackCell*>(before->objectAtIndex(0))));
        last = static_cast<int32_t>(
            indexOfCell(static_cast<DynamicTrackCell*>(before->objectAtIndex(before->count() - 1))));
    }
    // Command toggles the clicked cell and leaves the others alone. Without an earlier selection
    // both modifiers are ignored and the click selects just this cell.
    if (before->count() != 0 && (modifiers & LMCommandKeyMask)) {
        setSelectedOfCells(!clip->selected, at, at, false);
    } else if (before->count() != 0 && (modifiers & LMShiftKeyMask)) {
        // With cells 3 to 5 selected, a shift click on 1 selects 1 to 5 and one on 8 selects 3 to
        // 8, while a click on 4 only toggles that cell.
        if (at < first)
            setSelectedOfCells(true, at, last, true);
        else if (at > last)
            setSelectedOfCells(true, first, at, true);
        else
            setSelectedOfCells(!clip->selected, at, at, false);
    } else {
        setSelectedOfCells(true, at, at, true);
    }
    LMRef<LMArray> after = selectedCells();
    if (after->count() == 1) {
        if (auto* videoCell = dynamic_cast<KXVideoClipTrackCell*>(cell)) {
            const LMPoint point = view() ? view()->convertEventLocation(mouseUp) : LMZeroPoint;
            // Editing starts only with a single click on the label of a clip that was selected
            // already. Any other click that leaves one clip selected ends it.
            videoCell->setEditMode(videoCell->isPointInClipLabel(point) && wasSelected && mouseDown &&
                                   mouseDown->clickCount() == 1);
        }
    }
    // The main movie is updated a moment later, outside the handling of the click. Each click
    // counts one notice up and the notice counts it down again.
    ++mPendingSelectionNotices;
    // The reference keeps the track alive until the delayed call has run.
    LMRef<KXTimelineVideoTrack> keep(this);
    LMPerformAfterDelay([keep] { keep->notifyRestOfProjectAboutSelection(); }, kSelectionNoticeDelay);
    if (view())
        view()->setNeedsDisplay();
}

void KXTimelineVideoTrack::clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp)
{
    gutsOfClickCell(cell, mouseDown, mouseUp);
    // This is the only step added to gutsOfClickCell, which leaves the audio selection alone when
    // clips were already selected here.
    if (KXTimelineView* host = timelineView())
        host->deselectAudioTracks();
}

void KXTimelineVideoTrack::notifyRestOfProjectAboutSelection()
{
    if (mPendingSelectionNotices > 0)
        --mPendingSelectionNotices;
    RKMediaLayer().updateMainMovie();
}

std::string_view KXTimelineVideoTrack::contextualMenuName()
{
    const int32_t n = RKCountSelectedListItems(item(*clips()));
    if (n == 0)
        return "";
    if (n > 1)
        return "timelineVideoClipMenu";
    _RKSelection* selection = RKGetCurrentSelection();
    auto* clip = selection ? reinterpret_cast<_RKClip*>(selection->firstSelectedItem) : nullptr;
    if (!clip)
        return "timelineVideoClipMenu";
    // The order of the tests decides: a title with a filter effect still gets the title menu,
    // while a photo with one gets the effect menu.
    if (clip->kind == kRKTitleClip)
        return "timelineTitleClipMenu";
    if (clip->kind == kRKTransitionClip)
        return "timelineTransitionClipMenu";
    if (clip->filterEffect)
        return "timelineEffectClipMenu";
    if (clip->kind == kRKStillClip || clip->kind == kRKPanZoomClip)
        return "timelinePhotoClipMenu";
    return "timelineVideoClipMenu";
}

LMMenu* KXTimelineVideoTrack::menuForEventOnCell(const LMEvent*, DynamicTrackCell*)
{
    const std::string_view name = contextualMenuName();
    return name.empty() ? nullptr : KXTimelineNeighbour().contextualMenuNamed(name);
}

LMRef<LMArray> KXTimelineVideoTrack::selectedCells()
{
    // Asked from the clip list, where the selection is kept. The methods below take the first and
    // last entries as the ends of the selection in list order.
    return KXSelectedCellsOfList(*clips());
}

void KXTimelineVideoTrack::announceSelectionChange()
{
    KXAnnounceCellSelectionChange(this);
}

void KXTimelineVideoTrack::setSelectedOfCells(bool select, int32_t from, int32_t to, bool exclusively)
{
    // Kept so that the end of the method can tell whether anything really changed.
    LMRef<LMArray> before = selectedCells();
    if (numberOfCells() == 0)
        return;
    // The range may be given in either direction, and the loop below cuts it to the cells that
    // exist.
    if (from > to)
        std::swap(from, to);
    // Clears the whole list, including clips outside the range.
    if (exclusively)
        RKDeselectAllListItems(item(*clips()));
    for (int32_t i = std::max(from, 0); i <= to && static_cast<size_t>(i) < numberOfCells(); ++i) {
        _RKClip* clip = cellAtIndex(static_cast<size_t>(i))->rkClip();
        if (!clip)
            continue;
        if (select) {
            if (clip->kind == kRKTitleClip || clip->kind == kRKTransitionClip || clip->filterEffect)
                KXTimelineNeighbour().ensurePluginUserInterfaceInitialized();
            RKSelectListItem(item(clip));
        } else {
            RKDeselectListItem(item(clip));
        }
    }
    // Observers hear only of a real change; selecting what was selected already stays silent.
    if (!selectedCells()->isEqual(before.get()))
        announceSelectionChange();
}

void KXTimelineVideoTrack::selectAllCells()
{
    if (numberOfCells() == 0)
        return;
    RKDeselectAllListItems(item(*clips()));
    for (size_t i = 0; i < numberOfCells(); ++i) {
        _RKClip* clip = cellAtIndex(i)->rkClip();
        // In timeline mode black clips are left out, while the clip viewer selects them too.
        if (!clip || (mClipViewerMode == KXTimelineMode && RKIsBlackClip(clip)))
            continue;
        if (clip->kind == kRKTitleClip || clip->kind == kRKTransitionClip || clip->filterEffect)
            KXTimelineNeighbour().ensurePluginUserInterfaceInitialized();
        RKSelectListItem(item(clip));
    }
    // Announced even if the same clips were selected before, unlike in setSelectedOfCells.
    announceSelectionChange();
}

void KXTimelineVideoTrack::deselectAllCells()
{
    // The exclusive flag does the clearing. Without cells the range would end at -1, but
    // setSelectedOfCells returns before using it.
    setSelectedOfCells(false, 0, static_cast<int32_t>(numberOfCells()) - 1, true);
}

bool KXTimelineVideoTrack::isTransitionClip(const _RKClip* clip)
{
    return clip && clip->kind == kRKTransitionClip;
}

bool KXTimelineVideoTrack::onlyTransitionCellsSelected()
{
    LMRef<LMArray> selected = selectedCells();
    // An empty selection must not pass as consisting of transitions only.
    if (selected->count() == 0)
        return false;
    for (size_t i = 0; i < selected->count(); ++i)
        if (!isTransitionClip(static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip()))
            return false;
    return true;
}

bool KXTimelineVideoTrack::transitionCellSelected()
{
    LMRef<LMArray> selected = selectedCells();
    for (size_t i = 0; i < selected->count(); ++i)
        if (isTransitionClip(static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip()))
            return true;
    return false;
}

bool KXTimelineVideoTrack::nonTransitionCellSelected()
{
    LMRef<LMArray> selected = selectedCells();
    for (size_t i = 0; i < selected->count(); ++i)
        if (!isTransitionClip(static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip()))
            return true;
    return false;
}

bool KXTimelineVideoTrack::selectionIsContinuous()
{
    LMRef<LMArray> selected = selectedCells();
    // Each selected clip must be followed in the list by the next selected one. With A, a
    // transition and B in a row, selecting only A and B is not continuous. No selection or a
    // single clip counts as continuous.
    for (size_t i = 0; i + 1 < selected->count(); ++i) {
        _RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip();
        if (nextClip(clip) != static_cast<DynamicTrackCell*>(selected->objectAtIndex(i + 1))->rkClip())
            return false;
    }
    return true;
}

bool KXTimelineVideoTrack::transitionBeforeSelection()
{
    LMRef<LMArray> selected = selectedCells();
    if (selected->count() == 0)
        return false;
    // Only the clip just before the first selected one matters; gaps inside the selection are not
    // looked at.
    _RKClip* previous = previousClip(static_cast<DynamicTrackCell*>(selected->objectAtIndex(0))->rkClip());
    return previous && isTransitionClip(previous);
}

bool KXTimelineVideoTrack::transitionAfterSelection()
{
    LMRef<LMArray> selected = selectedCells();
    if (selected->count() == 0)
        return false;
    _RKClip* next = nextClip(static_cast<DynamicTrackCell*>(selected->objectAtIndex(selected->count() - 1))->rkClip());
    return next && isTransitionClip(next);
}

bool KXTimelineVideoTrack::canApplyKindToSelectedCells(int32_t kind)
{
    LMRef<LMArray> selected = selectedCells();
    // One suitable clip is enough for a yes; selected transitions themselves are passed over.
    for (size_t i = 0; i < selected->count(); ++i) {
        _RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip();
        if (isTransitionClip(clip))
            continue;
        _RKClip* next = nextClip(clip);
        _RKClip* previous = previousClip(clip);
        // Between clips, the following clip must be selected too and must not be a transition. The
        // start and end kinds need only a side without a transition, so the first and last clips
        // of the movie qualify.
        if (kind == KXTransitionKindBetweenClips && next && !isTransitionClip(next) && next->selected)
            return true;
        if (kind == KXTransitionKindClipStart && (!previous || !isTransitionClip(previous)))
            return true;
        if (kind == KXTransitionKindClipEnd && (!next || !isTransitionClip(next)))
            return true;
    }
    return false;
}

namespace {

bool takesEffects(const _RKClip* clip)
{
    // A clip that is being rendered is refused whatever its kind.
    return !(clip->runtimeState.flags & kRKClipRendering) &&
           (clip->kind == kRKFileClip || clip->kind == kRKTitleClip || clip->kind == kRKStillClip ||
            clip->kind == kRKBlackClip || clip->kind == kRKPanZoomClip);
}

} // namespace

bool KXTimelineVideoTrack::canApplyEffectsToSelection()
{
    // A frame range is judged by the clips it touches, not by the selected cells, and one on the
    // shelf is refused.
    if (RKSelectionHasFrameRange()) {
        if (RKIsShelfSelection())
            return false;
        const _RKFrameSelection& range = RKGetProject()->selection.frameSel;
        _RKClip* start = RKFindClipAtFrame(*clips(), range.startFrame, nullptr);
        _RKClip* end = RKFindClipAtFrame(*clips(), range.endFrame, nullptr);
        // Both ends must lie in real clips; a transition is accepted only inside the range.
        if (!start || !end || isTransitionClip(start) || isTransitionClip(end))
            return false;
        for (_RKClip* clip = start; clip; clip = nextClip(clip)) {
            if (!isTransitionClip(clip) && !takesEffects(clip))
                return false;
            // The end clip is checked before the walk stops, so it has to take effects as well.
            if (clip == end)
                break;
        }
        return true;
    }
    LMRef<LMArray> selected = selectedCells();
    if (selected->count() == 0)
        return false;
    const bool onlyTransitions = onlyTransitionCellsSelected();
    for (size_t i = 0; i < selected->count(); ++i) {
        _RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip();
        if (isTransitionClip(clip)) {
            _RKClip* previous = previousClip(clip);
            _RKClip* next = nextClip(clip);
            const bool neighbourSelected = (previous && previous->selected) || (next && next->selected);
            // A selected transition is accepted only along with a selected neighbour. With A, a
            // transition and B in a row, selecting the transition and B passes, if B takes
            // effects, while the transition alone does not.
            if (onlyTransitions || selected->count() == 1 || !neighbourSelected)
                return false;
        } else if (!takesEffects(clip)) {
            return false;
        }
    }
    return true;
}

bool KXTimelineVideoTrack::canUpdateTitlesOfSelectedCells()
{
    // The titles pane's Update button: at least one selected title that is
    // not rendering.
    LMRef<LMArray> selected = selectedCells();
    for (size_t i = 0; i < selected->count(); ++i) {
        _RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip();
        // Other selected clips do not stand in the way, and neither does a title still rendering
        // beside one that is ready.
        if (clip->kind == kRKTitleClip && !(clip->runtimeState.flags & kRKClipRendering))
            return true;
    }
    return false;
}

DynamicTrackCell* KXTimelineVideoTrack::clipCellAtLocation(int32_t frame)
{
    _RKClip* clip = RKFindClipAtFrame(*clips(), frame, nullptr);
    if (!clip)
        return nullptr;
    // Searches the cells present instead of calling cellForRKClip, so that no cell is made for a
    // clip the track does not show yet; the answer is then null.
    for (size_t i = 0; i < numberOfCells(); ++i)
        if (cellAtIndex(i)->rkClip() == clip)
            return cellAtIndex(i);
    return nullptr;
}
