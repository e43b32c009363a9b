/*
 * Draws the volume envelope of one clip cell and lets the user edit it by mouse or through a
 * volume-setting sequence. Edits go to the stored marker array, while drawing and hit testing use
 * an adjusted array fitted to the cell's audible range, so a hit index is translated back before
 * use. A ramp is a pair, a ramp start followed by its end marker, and a ramp start keeps the level
 * of the marker before it. mouseDown runs the whole drag in its own event loop. A sequence runs
 * from beginSettingVolume through setVolume calls to endSettingVolume, and shares the snapping and
 * snap line state with the drag.
 */
#include "timeline/KXMarkerOverlay.h"

#include "timeline/KXClipCell.h"
#include "timeline/KXCommonVideoClipCell.h"
#include "timeline/KXGeometry.h"
#include "timeline/KXMainMovie.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineAudioClipCell.h"

#include "core/RKUndo.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXImageUtil.h"
#include "shell/KXKeyboardUtil.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

// Modifier changes are included so that pressing or releasing Shift during a drag switches
// snapping without the mouse moving.
constexpr uint64_t kMarkerTrackingMask = LMLeftMouseUpMask | LMLeftMouseDraggedMask | LMFlagsChangedMask;
// A button that never comes up ends the drag as a release would.
constexpr double kMarkerTrackingTimeout = 600.0;
constexpr float kLineWidth = 1.25f;
constexpr float kRampHighlightWidth = 3.0f;
constexpr float kRampHighlightAlpha = 0.75f;
constexpr float kDisabledAlpha = 0.4f;

LMRef<LMColor> highlightColor()
{
    return LMColor::colorWithDeviceRed(188.0f / 255.0f, 173.0f / 255.0f, 1.0f / 255.0f, 1.0f);
}

// Moves a point to the middle of its unit square, so 12.7 becomes 12.5 and thin strokes fall
// evenly on whole pixels where one unit is one pixel.
LMPoint pixelCentered(LMPoint p)
{
    return LMPoint{std::floor(p.x) + 0.5f, std::floor(p.y) + 0.5f};
}

int32_t truncatedFrame(float x)
{
    if (!(x == x))
        return 0;
    // The constant rounds to 2147483648 as a float, which is already too large for the type, so
    // the comparison has to include equality.
    if (x >= 2147483647.0f)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// For an index that may lie outside the array, such as the marker after the last one; callers test
// for null.
KXMarker* markerOrNull(const LMArray* array, size_t index)
{
    return LMCast<KXMarker>(CollectionUtil::objectInArrayAtIndex(array, index));
}

// Markers collected for removal, each once; looked up by identity, so a
// long envelope is walked once rather than once per removed marker.
using DoomedMarkers = std::unordered_set<const KXMarker*>;

// Removes the markers from the array in one step, keeping the others' order.
void removeMarkers(LMMutableArray* array, const DoomedMarkers& doomed)
{
    if (doomed.empty())
        return;
    // The survivors are gathered first and put back into the same array object, so whoever shares
    // that array keeps seeing the envelope.
    auto kept = LMMutableArray::array();
    for (size_t i = 0; i < array->count(); ++i) {
        KXMarker* m = KXMarkerAt(array, i);
        if (!doomed.count(m))
            kept->addObject(m);
    }
    array->removeAllObjects();
    for (size_t i = 0; i < kept->count(); ++i)
        array->addObject(kept->objectAtIndex(i));
}

void addOnce(DoomedMarkers& doomed, const KXMarker* marker)
{
    if (marker)
        doomed.insert(marker);
}

// The ramp partner of the marker at that index: for a ramp start the next
// marker unless that starts a ramp too, for any other marker the previous
// one when that starts a ramp.
KXMarker* partnerAt(const LMArray* array, size_t index)
{
    KXMarker* m = KXMarkerAt(array, index);
    if (m->isRampStart()) {
        // Two ramp starts in a row form no pair, so the first of them has no partner.
        KXMarker* next = markerOrNull(array, index + 1);
        return next && !next->isRampStart() ? next : nullptr;
    }
    KXMarker* previous = index == 0 ? nullptr : KXMarkerAt(array, index - 1);
    return previous && previous->isRampStart() ? previous : nullptr;
}

} // namespace

LMRef<ViewOverlay> KXMarkerOverlay::makeForClipCell(KXClipCell* cell)
{
    LMRef<KXMarkerOverlay> overlay = markerOverlay();
    overlay->setClipCell(cell);
    return overlay;
}

LMRef<KXMarkerOverlay> KXMarkerOverlay::markerOverlay()
{
    return LMMake<KXMarkerOverlay>();
}

KXMarkerOverlay::KXMarkerOverlay() : mLineColor(LMColor::colorWithCalibratedRed(1.0f, 0.0f, 0.0f, 1.0f))
{
}

void KXMarkerOverlay::setLineColor(LMColor* color)
{
    mLineColor = color;
}

// Null when there is no delegate or when it does not implement the marker interface, so every use
// tests it.
KXMarkerOverlayDelegate* KXMarkerOverlay::markerDelegate() const
{
    return dynamic_cast<KXMarkerOverlayDelegate*>(delegate());
}

// State shared with the cell operations.

void KXMarkerOverlay::setIsVisible(bool visible)
{
    // A selection left on an envelope out of sight could still be changed by deleteSelectedMarkers
    // or setVolume.
    if (!visible)
        deselectAllMarkers();
    ViewOverlay::setIsVisible(visible);
}

void KXMarkerOverlay::setIsEnabled(bool enabled)
{
    if (!enabled)
        deselectAllMarkers();
    ViewOverlay::setIsEnabled(enabled);
}

void KXMarkerOverlay::setNeedsDisplay()
{
    if (!ownerView() || LMIsEmptyRect(frame()))
        return;
    // The area reaches beyond the frame because marker images are centred on their points, and one
    // at the edge is drawn partly outside.
    ownerView()->setNeedsDisplayInRect(
        LMIntegralRect(LMInsetRect(frame(), -kRedisplayMargin, -kRedisplayMargin)));
}

// This gates the mouse as well as drawing: a cell less than 10 units wide or high shows no
// envelope and takes no clicks on it.
bool KXMarkerOverlay::isDrawable() const
{
    const LMRect f = frame();
    return ownerView() && mClipCell && f.size.width >= 10.0f && f.size.height >= 10.0f && mMarkerArray &&
           coordinateSpace().size.width >= 1.0f && isVisible();
}

LMRef<LMMutableArray> KXMarkerOverlay::adjustedMarkers() const
{
    if (!mClipCell)
        return KXMarker::adjustClipMarkers(mMarkerArray.get(), 0, 0, 1.0f);
    // Range and volume are read from the cell at each call, so the result describes this moment
    // only and has to be fetched again after an edit.
    return KXMarker::adjustClipMarkers(mMarkerArray.get(), mClipCell->audioStartFrame(), mClipCell->audioEndFrame(),
                                       mClipCell->volume());
}

LMPoint KXMarkerOverlay::viewPointOfMarker(const KXMarker* marker) const
{
    return viewPointFromLocalPoint(LMPoint{static_cast<float>(marker->location()), marker->volume()});
}

// Drawing.

void KXMarkerOverlay::drawInRect(LMRect)
{
    if (!isDrawable())
        return;
    // The whole envelope is drawn whatever rectangle is asked for. A disabled one is shown as a
    // faint line without handles, which matches mouseDown refusing it.
    LMRef<LMMutableArray> adjusted = adjustedMarkers();
    if (isEnabled()) {
        drawLineForMarkerArray(adjusted.get(), 1.0f);
        drawImagesForMarkerArray(adjusted.get(), 1.0f);
    } else {
        drawLineForMarkerArray(adjusted.get(), kDisabledAlpha);
    }
    drawSnapLine();
}

void KXMarkerOverlay::drawLineForMarkerArray(const LMArray* markers, float alpha)
{
    if (!markers || markers->count() < 2)
        return;
    LMGraphicsContext::saveGraphicsState();
    // The negative inset widens the clip area above and below, so a line lying on the top or
    // bottom edge keeps its full thickness. The sides stay at the frame.
    LMRectClip(LMInsetRect(frame(), 0.0f, -kLineWidth));
    for (size_t i = 1; i < markers->count(); ++i) {
        const KXMarker* previous = KXMarkerAt(markers, i - 1);
        const KXMarker* next = KXMarkerAt(markers, i);
        drawLineBetweenMarker(previous, next, mLineColor.get(), kLineWidth, alpha, nullptr, 0);
        // The highlight belongs to the ramp, so it depends on the selection of its start marker.
        // It is painted over the normal line just drawn.
        if (previous->isRampStart() && previous->isSelected())
            drawLineBetweenMarker(previous, next, highlightColor().get(), kRampHighlightWidth, kRampHighlightAlpha,
                                  nullptr, 0);
    }
    LMGraphicsContext::restoreGraphicsState();
}

void KXMarkerOverlay::drawLineBetweenMarker(const KXMarker* marker, const KXMarker* next, const LMColor* color,
                                            float lineWidth, float alpha, const float* dash, int dashCount)
{
    auto pair = LMMutableArray::array();
    pair->addObject(const_cast<KXMarker*>(marker));
    pair->addObject(const_cast<KXMarker*>(next));
    LMRef<LMBezierPath> path = pathForMarkerLineUsingMarkers(pair.get());
    // A null colour means the overlay's own line colour. Setting the stroke colour changes the
    // graphics state, which drawLineForMarkerArray saves and restores around its loop.
    LMRef<LMColor> stroke = color ? LMRef<LMColor>(const_cast<LMColor*>(color)) : mLineColor;
    if (alpha != 1.0f && stroke)
        stroke = stroke->colorWithAlphaComponent(alpha);
    if (dash && dashCount != 0)
        path->setLineDash(dash, dashCount, 0.0f);
    if (stroke)
        stroke->set();
    path->stroke(lineWidth);
}

LMRef<LMBezierPath> KXMarkerOverlay::pathForMarkerLineUsingMarkers(const LMArray* markers) const
{
    LMRef<LMBezierPath> path = LMBezierPath::bezierPath();
    if (!markers)
        return path;
    LMPoint current{};
    for (size_t i = 0; i < markers->count(); ++i) {
        const LMPoint p = pixelCentered(viewPointOfMarker(KXMarkerAt(markers, i)));
        if (i == 0) {
            path->moveToPoint(p);
        } else {
            // Both control points lie halfway across, each at the height of its own end, so the
            // curve leaves and arrives level. From (0.5, 10.5) to (100.5, 50.5) they are (50.5,
            // 10.5) and (50.5, 50.5). Two markers of equal level give a straight line.
            const float half = (p.x - current.x) * 0.5f;
            path->curveToPoint(p, LMPoint{current.x + half, current.y}, LMPoint{p.x - half, p.y});
        }
        current = p;
    }
    return path;
}

void KXMarkerOverlay::drawImagesForMarkerArray(const LMArray* markers, float alpha)
{
    if (!markers)
        return;
    for (size_t i = 0; i < markers->count(); ++i)
        drawImageForMarker(KXMarkerAt(markers, i), alpha);
}

void KXMarkerOverlay::drawImageForMarker(const KXMarker* marker, float alpha)
{
    if (!marker || marker->isHidden())
        return;
    const LMPoint p = viewPointOfMarker(marker);
    // The drawing of the images is not clipped, so markers beyond the left or right edge have to
    // be skipped here.
    if (p.x < LMMinX(frame()) || p.x > LMMaxX(frame()))
        return;
    // A ramp start keeps its own image when selected; its selection shows in the highlighted line
    // instead.
    LMString* name = marker->isRampStart() ? mRampStartImageName.get()
                     : marker->isSelected() ? mSelectedMarkerImageName.get()
                                            : mNormalMarkerImageName.get();
    if (!name)
        return;
    LMRef<LMImage> image = KXImageUtil::imageNamed(name->utf8());
    if (!image)
        return;
    KXImageUtil::compositeImageCenteredOverPoint(image.get(), p, LMCompositeSourceOver, alpha, false);
}

void KXMarkerOverlay::drawSnapLine()
{
    // Both flags are needed: holding Shift turns snapping off and hides the line even if the last
    // snap left it switched on.
    if (!mSnappingEnabled || !mDrawSnapLine)
        return;
    LMGraphicsContext::saveGraphicsState();
    LMRectClip(LMInsetRect(frame(), 0.0f, -kLineWidth));
    LMRef<LMBezierPath> path = LMBezierPath::bezierPath();
    const float dash[2] = {3.0f, 3.0f};
    path->setLineDash(dash, 2, 0.0f);
    path->moveToPoint(pixelCentered(mSnapLineStartPt));
    path->lineToPoint(pixelCentered(mSnapLineEndPt));
    highlightColor()->set();
    path->stroke(1.0f);
    LMGraphicsContext::restoreGraphicsState();
}

void KXMarkerOverlay::turnOnSnapLineFromPoint(LMPoint start, LMPoint end)
{
    // Only switching the line on asks for a redraw. When it merely moves, the callers redraw
    // anyway: the drag loop after each event and setVolume at its end.
    if (!mDrawSnapLine) {
        mDrawSnapLine = true;
        setNeedsDisplay();
    }
    mSnapLineStartPt = start;
    mSnapLineEndPt = end;
}

void KXMarkerOverlay::turnOffSnapLine()
{
    if (!mDrawSnapLine)
        return;
    mDrawSnapLine = false;
    setNeedsDisplay();
}

// Queries.

KXMarker* KXMarkerOverlay::markerAssociatedWithMarker(const KXMarker* marker) const
{
    if (!marker || !mMarkerArray)
        return nullptr;
    const size_t index = mMarkerArray->indexOfObjectIdenticalTo(marker);
    return index == LMNotFound ? nullptr : partnerAt(mMarkerArray.get(), index);
}

// Counts the markers before the index that also exist in the stored array. The adjusted array can
// hold extra hidden markers that are not ramp starts, and these are left out. For a hidden plain
// marker, A, a hidden ramp start and B, index 3 of B becomes 2. This relies on stored markers
// being hidden only when they are ramp starts.
size_t KXMarkerOverlay::unadjustedIndexFromAdjustedIndex(size_t index, const LMArray* adjusted) const
{
    size_t unadjusted = 0;
    for (size_t i = 0; adjusted && i < index && i < adjusted->count(); ++i) {
        const KXMarker* m = KXMarkerAt(adjusted, i);
        if (!m->isHidden() || m->isRampStart())
            ++unadjusted;
    }
    return unadjusted;
}

float KXMarkerOverlay::volumeOfSelection() const
{
    float volume = 0.0f;
    for (size_t i = 0; mMarkerArray && i < mMarkerArray->count(); ++i) {
        const KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        // Ramp starts are passed over because they only repeat the level before them. The answer
        // is 0.0 both for no selection and for a silent one.
        if (m->isSelected() && !m->isRampStart() && m->volume() > volume)
            volume = m->volume();
    }
    return volume;
}

KXMarker* KXMarkerOverlay::loudestMarkerIncludingRampStart(bool includeRampStart) const
{
    KXMarker* loudest = nullptr;
    for (size_t i = 0; mMarkerArray && i < mMarkerArray->count(); ++i) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        if (m->isRampStart() && !includeRampStart)
            continue;
        // The first of several equally loud markers is kept.
        if (!loudest || m->volume() > loudest->volume())
            loudest = m;
    }
    return loudest;
}

float KXMarkerOverlay::volumeOfLoudestMarkerIncludingRampStart(bool includeRampStart) const
{
    // Without a marker to measure, the clip plays at its own volume, so that is the answer.
    if (const KXMarker* m = loudestMarkerIncludingRampStart(includeRampStart))
        return m->volume();
    return mClipCell ? mClipCell->volume() : 0.0f;
}

// Editing.

LMPoint KXMarkerOverlay::ownerPointOfEvent(const LMEvent* event) const
{
    const LMPoint windowPoint = event ? event->locationInWindow() : LMZeroPoint;
    return ownerView() ? ownerView()->convertPointFromView(windowPoint, nullptr) : windowPoint;
}

// The left edge of the coordinate space, which is passed as the lower limit whenever a ramp start
// is placed.
int32_t KXMarkerOverlay::minimumLocation() const
{
    return truncatedFrame(coordinateSpace().origin.x);
}

bool KXMarkerOverlay::findMarkerInArray(const LMArray* adjusted, LMPoint point, float distance,
                                        int64_t* foundIndex) const
{
    if (foundIndex)
        *foundIndex = -1;
    if (!isVisible() || !adjusted || adjusted->count() == 0)
        return false;
    float best = distance;
    size_t found = LMNotFound;
    for (size_t i = 0; i < adjusted->count(); ++i) {
        const KXMarker* m = KXMarkerAt(adjusted, i);
        // Hidden ramp starts can still be grabbed, and mouseDown then makes them visible. Other
        // hidden markers have no stored counterpart to drag.
        if (m->isHidden() && !m->isRampStart())
            continue;
        const float d = KXDistanceBetweenPoints(viewPointOfMarker(m), point);
        // A distance equal to the limit still counts as a hit, and of two markers equally near the
        // later one wins.
        if (d <= best) {
            best = d;
            found = i;
        }
    }
    if (found == LMNotFound)
        return false;
    if (foundIndex)
        *foundIndex = static_cast<int64_t>(unadjustedIndexFromAdjustedIndex(found, adjusted));
    return true;
}

// Puts a new marker on the envelope line together with the ramp start it needs, and answers where
// the marker sits in the stored array. The array is unchanged when the point misses the line.
bool KXMarkerOverlay::tryInsertMarkerAtPoint(LMPoint point, const LMArray* adjusted, int64_t* newIndex)
{
    if (newIndex)
        *newIndex = -1;
    if (!isVisible() || !mMarkerArray)
        return false;
    const LMArray* searched = adjusted ? adjusted : mMarkerArray.get();
    // A line needs two ends, so an envelope with fewer markers offers nothing to click.
    if (!searched || searched->count() < 2)
        return false;
    size_t pairNext = LMNotFound;
    for (size_t i = 1; i < searched->count(); ++i) {
        const LMPoint a = viewPointOfMarker(KXMarkerAt(searched, i - 1));
        const LMPoint b = viewPointOfMarker(KXMarkerAt(searched, i));
        // The distance is taken to the straight segment between the markers, not to the drawn
        // curve, and the first segment near enough is used.
        if (std::sqrt(KXSquaredDistanceToSegment(point, a, b)) <= kLineHitDistance) {
            pairNext = i;
            break;
        }
    }
    if (pairNext == LMNotFound)
        return false;
    // The pair's markers stay alive while the array changes (they may be
    // the array's own).
    const LMRef<KXMarker> previous(KXMarkerAt(searched, pairNext - 1));
    const LMRef<KXMarker> next(KXMarkerAt(searched, pairNext));
    // Recorded once the hit is certain and before the array changes, so a click that misses leaves
    // no undo step.
    RKRecordUndoStep(kVolumeUndoKind);
    size_t index = adjusted ? unadjustedIndexFromAdjustedIndex(pairNext, adjusted) : pairNext;
    index = std::min(index, mMarkerArray->count());
    const LMPoint local = localPointFromViewPoint(point, true);
    LMRef<KXMarker> marker = KXMarker::markerAtLocation(truncatedFrame(local.x));
    marker->setVolume(local.y);
    mMarkerArray->insertObject(marker.get(), index);
    if (previous->isRampStart() && !next->isRampStart()) {
        // The click fell on a ramp: the old ramp ends at the new marker and
        // the next marker gets a ramp of its own one frame later.
        auto ramp = KXMarker::markerAtLocation(0);
        // The two neighbours are passed as bounds for the new start. Clicking at 150 on a ramp
        // from 100 to 200 asks for 151, giving the order start 100, marker 150, start 151, end
        // 200.
        ramp->setLocation(truncatedFrame(local.x + 1.0f), minimumLocation(), marker.get(), next.get());
        ramp->setIsRampStart(true);
        ramp->setIsHidden(true);
        ramp->setVolume(marker->volume());
        mMarkerArray->insertObject(ramp.get(), index + 1);
        if (newIndex)
            *newIndex = static_cast<int64_t>(index);
    } else {
        auto ramp = KXMarker::markerAtLocation(0);
        // The click fell on a stretch without a ramp, so one is made to lead from the existing
        // level to the new marker. It is asked to begin kRampFrames earlier, limited by the
        // previous marker.
        ramp->setLocation(truncatedFrame(local.x - kRampFrames), minimumLocation(), previous.get(), marker.get());
        ramp->setIsRampStart(true);
        ramp->setVolume(previous->volume());
        mMarkerArray->insertObject(ramp.get(), index);
        // The ramp start was inserted at the same index after the marker, pushing the marker one
        // place on.
        if (newIndex)
            *newIndex = static_cast<int64_t>(index + 1);
    }
    return true;
}

bool KXMarkerOverlay::willMouseDownHitMarker(LMEvent* event)
{
    if (!isDrawable() || !isEnabled())
        return false;
    LMRef<LMMutableArray> adjusted = adjustedMarkers();
    const LMPoint point = ownerPointOfEvent(event);
    int64_t index = -1;
    if (findMarkerInArray(adjusted.get(), point, kHandleHitDistance, &index))
        return true;
    // A click on the line counts as a hit because a marker can be put there, and this call does
    // put it there and records the undo step.
    return tryInsertMarkerAtPoint(point, adjusted.get(), &index);
}

// Handles a click and the drag that follows, returning only when the button is released, the wait
// times out or an exception passes through. A false answer means the click hit neither a marker
// nor the line, though the old selection is cleared by then.
bool KXMarkerOverlay::mouseDown(LMEvent* event)
{
    if (!isDrawable() || !isEnabled())
        return false;
    // Delegate calls and the nested event loop run other code that could release the overlay, so
    // it holds itself until the end.
    const LMRef<KXMarkerOverlay> keep(this);
    LMRef<LMMutableArray> adjusted = adjustedMarkers();
    KXMarker::deselectMarkersInArray(mMarkerArray.get(), true);
    if (KXMarkerOverlayDelegate* d = markerDelegate())
        d->markerOverlayWantsDeselectAll(this);
    const LMPoint point = ownerPointOfEvent(event);
    int64_t index = -1;
    // Handles are tried before the line, so a click close to a marker grabs it rather than
    // inserting another beside it.
    const bool hitHandle = findMarkerInArray(adjusted.get(), point, kHandleHitDistance, &index);
    if (hitHandle) {
        // Grabbing needs its own undo step; tryInsertMarkerAtPoint records one itself.
        RKRecordUndoStep(kVolumeUndoKind);
    } else if (!tryInsertMarkerAtPoint(point, adjusted.get(), &index)) {
        return false;
    }
    KXMarker* found = markerOrNull(mMarkerArray.get(), static_cast<size_t>(index));
    if (!found)
        return false;
    // The drag empties and refills the array, so the marker is held here for as long as the loop
    // uses it.
    const LMRef<KXMarker> dragged(found);
    dragged->setIsSelected(true);
    dragged->setIsHidden(false);
    // The partner is selected too, which is what lets the ramp between them be drawn highlighted.
    if (KXMarker* partner = markerAssociatedWithMarker(dragged.get())) {
        partner->setIsSelected(true);
        partner->setIsHidden(false);
    }
    if (ownerView())
        ownerView()->display();
    tellDelegateSelectionChanged();
    KXMovieView* monitor = KXMovieView::monitor();
    const bool wasPlaying = monitor && monitor->isPlaying();
    if (monitor)
        monitor->stop(this);
    setPlayHeadToDraggedMarker(dragged.get());
    int32_t rampOffset = 0;
    // The length of the ramp before the drag, which dragMarker tries to keep. A marker at 120
    // whose ramp starts at 105 gives 15. It stays 0 for a ramp start or a marker without a
    // partner.
    if (!dragged->isRampStart())
        if (const KXMarker* partner = markerAssociatedWithMarker(dragged.get()))
            rampOffset = dragged->location() - partner->location();

    LMTrackingEventSource& events = mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
    try {
        for (;;) {
            LMRef<LMEvent> next = events.nextEventMatchingMask(kMarkerTrackingMask, kMarkerTrackingTimeout);
            if (!next || next->type() == LMLeftMouseUp)
                break;
            // The mouse where it is now, whatever the event.
            LMPoint p = point;
            if (ownerView() && ownerView()->window())
                p = ownerView()->convertPointFromView(ownerView()->window()->mouseLocationOutsideOfEventStream(),
                                                      nullptr);
            else if (next->type() == LMLeftMouseDragged)
                p = ownerPointOfEvent(next.get());
            // Read afresh from each event, so Shift can switch snapping off and on within one
            // drag.
            mSnappingEnabled = !(next->modifierFlags() & LMShiftKeyMask);
            if (dragged->isRampStart())
                dragRampStartMarker(dragged.get(), p, true);
            else
                dragMarker(dragged.get(), p, rampOffset);
            tellDelegateMarkerWasDragged(dragged.get());
            if (ownerView())
                ownerView()->displayRect(LMInsetRect(frame(), -kRedisplayMargin, -kRedisplayMargin));
            setPlayHeadToDraggedMarker(dragged.get());
        }
    } catch (...) {
        // Without this an exception would leave the snap line on screen after the drag has ended.
        turnOffSnapLine();
        throw;
    }
    turnOffSnapLine();
    // A newly inserted marker is spared, since it may still have the level of its own ramp start
    // and would vanish as soon as it was clicked into place.
    if (hitHandle)
        deleteMarkersWithNoEffect();
    // The movie is updated once after the drag, not for each movement, and before playback resumes
    // from the marker's final position.
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
    if (wasPlaying && monitor) {
        setPlayHeadToDraggedMarker(dragged.get());
        monitor->start(this);
    }
    return true;
}

// Moves a marker that is not a ramp start, carrying its ramp along and deleting the markers it is
// dragged past. They do not come back if the pointer returns during the same drag.
void KXMarkerOverlay::dragMarker(KXMarker* marker, LMPoint point, int32_t rampStartOffset)
{
    if (!marker || !mMarkerArray)
        return;
    const LMRef<KXMarker> dragged(marker);
    const size_t i = mMarkerArray->indexOfObjectIdenticalTo(marker);
    if (i == LMNotFound)
        return;
    const LMPoint local = localPointFromViewPoint(point, true);
    const int32_t location = truncatedFrame(local.x);
    float volume = local.y;
    // Snapping looks at the markers around index i, so it has to run before any marker is changed
    // or removed.
    if (mSnappingEnabled)
        volume = snapVolume(volume, i, point, kSnapDistance);
    // The next ramp start is pushed only by where the marker goes: a locked
    // marker stays, and so does the ramp after it (pushed by the pointer it
    // would pass its own marker).
    const int32_t reached = marker->isLocationLocked() ? marker->location() : location;
    // The ramp start that follows must keep this marker's level, or the line would no longer be
    // flat between them. It is pushed one frame ahead when the marker reaches it, except at the
    // largest frame, where adding one would overflow.
    if (KXMarker* after = markerOrNull(mMarkerArray.get(), i + 1); after && after->isRampStart()) {
        after->setVolume(volume);
        if (after->location() <= reached)
            after->setLocation(reached == std::numeric_limits<int32_t>::max() ? reached : reached + 1);
    }
    if (!marker->isLocationLocked())
        marker->setLocation(location);
    marker->setVolume(volume);
    KXMarker* ramp = markerAssociatedWithMarker(marker);
    const LMRef<KXMarker> keepRamp(ramp);
    DoomedMarkers doomed;
    for (size_t j = 0; j < mMarkerArray->count(); ++j) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), j);
        if (m == marker || m == ramp)
            continue;
        // Index i still gives the old order here, because nothing has been removed yet. Meeting a
        // marker at the same frame counts as passing it. With a following ramp from 120 to 150 and
        // a drag to 160, the start has been pushed to 161, but the end at 150 is passed.
        const bool passed = (j < i && m->location() >= marker->location()) ||
                            (j > i && m->location() <= marker->location());
        if (!passed)
            continue;
        addOnce(doomed, m);
        KXMarker* partner = partnerAt(mMarkerArray.get(), j);
        // Ramps go as a pair, so the start at 161 in that case is removed with its end. The
        // dragged marker and its own ramp start are exempt.
        if (partner != marker && partner != ramp)
            addOnce(doomed, partner);
    }
    removeMarkers(mMarkerArray.get(), doomed);
    if (ramp) {
        const size_t r = mMarkerArray->indexOfObjectIdenticalTo(ramp);
        KXMarker* before = r == 0 || r == LMNotFound ? nullptr : KXMarkerAt(mMarkerArray.get(), r - 1);
        // Placed after the removal because the marker before the ramp may now be another one. A
        // marker at 200 with an offset of 15 asks for 185. The subtraction is done in 64 bits so
        // that extreme frames are clamped instead of overflowing.
        ramp->setLocation(static_cast<int32_t>(
                              std::clamp<int64_t>(int64_t{marker->location()} - rampStartOffset, INT32_MIN, INT32_MAX)),
                          minimumLocation(), before, marker);
    }
    // A removal can leave a ramp start behind a different marker, whose level it must now take.
    alignRampStartMarkersWithPreviousMarkers();
}

// Moves a ramp start between its neighbours. They are passed as bounds for the new location, and
// no marker is removed, unlike in dragMarker.
void KXMarkerOverlay::dragRampStartMarker(KXMarker* marker, LMPoint point, bool allowVerticalMovement)
{
    if (!marker || !mMarkerArray)
        return;
    const size_t i = mMarkerArray->indexOfObjectIdenticalTo(marker);
    if (i == LMNotFound)
        return;
    const LMPoint local = localPointFromViewPoint(point, true);
    float volume = marker->volume();
    if (allowVerticalMovement) {
        volume = local.y;
        if (mSnappingEnabled)
            volume = snapVolume(volume, i, point, kSnapDistance);
    }
    KXMarker* before = i == 0 ? nullptr : KXMarkerAt(mMarkerArray.get(), i - 1);
    marker->setLocation(truncatedFrame(local.x), minimumLocation(), before, markerOrNull(mMarkerArray.get(), i + 1));
    if (allowVerticalMovement && volume != marker->volume()) {
        marker->setVolume(volume);
        // The level at a ramp start is that of the stretch before it, so the previous marker moves
        // with it. When the ramp start comes first, that stretch plays at the clip volume, which
        // is changed instead.
        if (before)
            before->setVolume(volume);
        else if (mClipCell)
            mClipCell->setVolume(volume);
    }
}

// Answers the level of the nearest marker, neighbouring clip edge or full volume within the snap
// distance, or the given level if none is near enough. It also switches the snap line on or off to
// match. Distances are measured vertically in view coordinates, so the horizontal position plays
// no part.
float KXMarkerOverlay::snapVolume(float volume, size_t draggedIndex, LMPoint dragPoint, float snapDistance)
{
    // The neighbours' levels are added as temporary markers at the edges, so the search uses a
    // copy and the stored array is not touched.
    LMRef<LMMutableArray> copy = CollectionUtil::deepCopiedMutableArrayFromArray(mMarkerArray.get());
    if (!copy || draggedIndex >= copy->count()) {
        turnOffSnapLine();
        return volume;
    }
    const LMRect space = coordinateSpace();
    size_t i = draggedIndex;
    if (mLeftSnapVolume != KXNoVolume) {
        copy->insertObject(LMMake<KXMarker>(truncatedFrame(space.origin.x), mLeftSnapVolume, 0).get(), 0);
        // The marker inserted at the front moves the dragged one up by one.
        ++i;
    }
    if (mRightSnapVolume != KXNoVolume)
        copy->addObject(LMMake<KXMarker>(truncatedFrame(space.origin.x + space.size.width), mRightSnapVolume, 0));
    const KXMarker* dragged = KXMarkerAt(copy.get(), i);
    // At most four markers on each side take part: index 6 compares with 2 to 10, cut short at the
    // ends of the array.
    const size_t first = i >= 4 ? i - 4 : 0;
    const size_t last = std::min(i + 4, copy->count() - 1);
    float best = snapDistance;
    const KXMarker* left = nullptr;
    const KXMarker* right = nullptr;
    for (size_t j = first; j <= last; ++j) {
        const KXMarker* m = KXMarkerAt(copy.get(), j);
        // The dragged marker would snap to itself, and a ramp start right after it only repeats
        // its level.
        if (j == i || (j == i + 1 && m->isRampStart()))
            continue;
        const float d = std::fabs(viewPointOfMarker(m).y - dragPoint.y);
        if (d < best) {
            best = d;
            left = right = nullptr;
            (j < i ? left : right) = m;
        } else if (d == best) {
            // Among equally near markers the last on the right and the first on the left are kept,
            // so the snap line spans as far as it can. With one on each side it connects the two.
            if (j > i)
                right = m;
            else if (!left)
                left = m;
        }
    }
    LMRef<KXMarker> unityLeft;
    LMRef<KXMarker> unityRight;
    const float unityY = viewPointFromLocalPoint(LMPoint{space.origin.x, 1.0f}).y;
    // Full volume wins only when strictly nearer than the best marker. Its two temporary markers
    // make the line run across the whole width.
    if (std::fabs(unityY - dragPoint.y) < best) {
        unityLeft = LMMake<KXMarker>(truncatedFrame(space.origin.x), 1.0f, 0);
        unityRight = LMMake<KXMarker>(truncatedFrame(space.origin.x + space.size.width), 1.0f, 0);
        left = unityLeft.get();
        right = unityRight.get();
    }
    setSnapLineFromDraggedMarker(dragged, left, right);
    // The level comes from the marker itself, not from the pointer, so snapped levels match
    // exactly. deleteMarkersWithNoEffect depends on this when it compares them.
    if (left)
        return left->volume();
    if (right)
        return right->volume();
    return volume;
}

void KXMarkerOverlay::setSnapLineFromDraggedMarker(const KXMarker* dragged, const KXMarker* left,
                                                   const KXMarker* right)
{
    if (!left && !right) {
        turnOffSnapLine();
        return;
    }
    // With a candidate on one side only, the line runs from it to the dragged marker's frame at
    // the snapped level.
    const float at = dragged ? static_cast<float>(dragged->location()) : 0.0f;
    if (left && right)
        turnOnSnapLineFromPoint(viewPointOfMarker(left), viewPointOfMarker(right));
    else if (left)
        turnOnSnapLineFromPoint(viewPointOfMarker(left), viewPointFromLocalPoint(LMPoint{at, left->volume()}));
    else
        turnOnSnapLineFromPoint(viewPointOfMarker(right), viewPointFromLocalPoint(LMPoint{at, right->volume()}));
}

// Restores the rule that a ramp start has the level of the marker before it, after levels were set
// or markers removed. A ramp start at index 0 has no such marker and keeps its level.
void KXMarkerOverlay::alignRampStartMarkersWithPreviousMarkers()
{
    for (size_t i = 1; mMarkerArray && i < mMarkerArray->count(); ++i) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        if (m->isRampStart())
            m->setVolume(KXMarkerAt(mMarkerArray.get(), i - 1)->volume());
    }
}

void KXMarkerOverlay::deleteMarkersWithNoEffect()
{
    if (!mMarkerArray)
        return;
    DoomedMarkers doomed;
    for (size_t i = 0; i < mMarkerArray->count(); ++i) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        if (!m->isRampStart())
            continue;
        KXMarker* partner = partnerAt(mMarkerArray.get(), i);
        // A ramp whose two ends have equal levels changes nothing: one from 0.8 to 0.8 is a flat
        // line, so both markers can go. The comparison is exact, and nearly equal levels are kept.
        if (partner && partner->volume() == m->volume()) {
            addOnce(doomed, m);
            addOnce(doomed, partner);
        }
    }
    if (doomed.empty())
        return;
    removeMarkers(mMarkerArray.get(), doomed);
    setNeedsDisplay();
}

void KXMarkerOverlay::deselectAllMarkers()
{
    if (!mMarkerArray || mMarkerArray->count() == 0)
        return;
    bool changed = false;
    for (size_t i = 0; i < mMarkerArray->count(); ++i) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        if (m->isSelected()) {
            m->setIsSelected(false);
            changed = true;
        }
        // Ramp starts are hidden again even when not selected, since they are shown only while
        // being worked on.
        if (m->isRampStart() && !m->isHidden()) {
            m->setIsHidden(true);
            changed = true;
        }
    }
    // Redraw and notice are sent only for a real change, so repeated calls stay quiet.
    if (!changed)
        return;
    setNeedsDisplay();
    tellDelegateSelectionChanged();
}

void KXMarkerOverlay::deleteSelectedMarkers()
{
    if (!mMarkerArray || mMarkerArray->count() == 0)
        return;
    DoomedMarkers doomed;
    for (size_t i = 0; i < mMarkerArray->count(); ++i) {
        KXMarker* m = KXMarkerAt(mMarkerArray.get(), i);
        if (!m->isSelected() || m->isProtected())
            continue;
        addOnce(doomed, m);
        // Removing just the end of a ramp would leave its start leading to whatever marker comes
        // next, so the partner goes as well.
        addOnce(doomed, partnerAt(mMarkerArray.get(), i));
    }
    if (doomed.empty())
        return;
    // Reached only when there is something to delete, and placed before the removal, so an empty
    // request adds no undo step.
    RKRecordUndoStep(kVolumeUndoKind);
    removeMarkers(mMarkerArray.get(), doomed);
    alignRampStartMarkersWithPreviousMarkers();
    setNeedsDisplay();
    tellDelegateSelectionChanged();
    if (KXMainMovie* movie = KXMainMovie::instance())
        movie->update();
}

void KXMarkerOverlay::beginSettingVolume(float volume)
{
    // A deep copy is needed because the following steps change the markers themselves, not just
    // the array.
    mMarkerArrayBeforeSequence = CollectionUtil::deepCopiedMutableArrayFromArray(mMarkerArray.get());
    mVolumeOfLoudestSelection = volume;
    mSequenceStarted = true;
}

void KXMarkerOverlay::setVolume(float volume, bool onlySelectedMarkers)
{
    if (!mMarkerArray)
        return;
    KXMarker* selected = KXMarker::firstSelectedMarkerInArray(mMarkerArray.get());
    if (onlySelectedMarkers && !selected)
        return;
    // With a selected marker the level goes to that one alone; without one the whole envelope is
    // scaled or set. The two cases below differ in what they scale from.
    if (selected) {
        // An envelope never drawn has no height to measure a snap in.
        mSnappingEnabled = !KXKeyboardUtil::isShiftKeyDown() && vertScale() > 0.0f;
        if (mSnappingEnabled) {
            const size_t index = mMarkerArray->indexOfObjectIdenticalTo(selected);
            // The slider gives a level, not a mouse position, so a view point is made from it for
            // snapVolume to measure from.
            const LMPoint p = viewPointFromLocalPoint(LMPoint{static_cast<float>(selected->location()), volume});
            volume = snapVolume(volume, index, p, kSequenceSnapDistance);
        }
        selected->setVolume(volume);
    } else if (mSequenceStarted) {
        // Each step starts again from the saved markers, so factors do not pile up. With a base of
        // 0.5, a step to 0.75 scales by 1.5 and a later step to 0.25 scales the original by 0.5.
        // Passing through 0.0 also keeps the envelope's shape for the steps after it.
        restoreMarkersFromBeforeSequence();
        const float base = mVolumeOfLoudestSelection;
        // A silent base has no ratio to scale by and would divide by zero, so all markers take the
        // level directly.
        if (base == 0.0f)
            KXMarker::setVolumeOfAllMarkersInArray(volume, mMarkerArray.get());
        else
            KXMarker::scaleVolumeOfMarkerArray(mMarkerArray.get(), volume / base);
    } else {
        // Outside a sequence the loudest marker is the reference. With 0.8 as the loudest and 0.4
        // asked for, the factor is 0.5 and a marker at 0.6 becomes 0.3.
        const KXMarker* loudest = loudestMarkerIncludingRampStart(false);
        if (!loudest)
            return;
        const float base = loudest->volume();
        if (base == 0.0f)
            KXMarker::setVolumeOfAllMarkersInArray(volume, mMarkerArray.get());
        else
            KXMarker::scaleVolumeOfMarkerArray(mMarkerArray.get(), volume / base);
    }
    alignRampStartMarkersWithPreviousMarkers();
    setNeedsDisplay();
}

void KXMarkerOverlay::endSettingVolume()
{
    mMarkerArrayBeforeSequence = nullptr;
    mSequenceStarted = false;
    // Flat ramps are removed only now. During the sequence a ramp may be level for a moment, and
    // deleting it then would lose it for the later steps.
    deleteMarkersWithNoEffect();
    turnOffSnapLine();
}

// Drops the saved markers and the snap line but leaves the envelope as the last step set it,
// without removing flat ramps. Does nothing when no sequence is running.
void KXMarkerOverlay::abandonSettingVolume()
{
    if (!mSequenceStarted && !mMarkerArrayBeforeSequence)
        return;
    mMarkerArrayBeforeSequence = nullptr;
    mSequenceStarted = false;
    turnOffSnapLine();
}

void KXMarkerOverlay::restoreMarkersFromBeforeSequence()
{
    // An empty or missing saved array restores nothing, so the current markers stay.
    if (!mMarkerArray || !mMarkerArrayBeforeSequence || mMarkerArrayBeforeSequence->count() == 0)
        return;
    mMarkerArray->removeAllObjects();
    // Copies are put back so that scaling them leaves the saved markers intact for the next step.
    for (size_t i = 0; i < mMarkerArrayBeforeSequence->count(); ++i)
        mMarkerArray->addObject(KXMarkerAt(mMarkerArrayBeforeSequence.get(), i)->copy());
}

void KXMarkerOverlay::setPlayHeadToDraggedMarker(const KXMarker* marker)
{
    if (!marker)
        return;
    constexpr uint32_t flags = KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollMinimal | KXPlayHeadFlagIncremental;
    // The cell's class decides whether the marker's location is taken as a frame in a video clip
    // or in an audio clip. For other cells, or one without a clip, the play head stays where it
    // is.
    if (auto* video = dynamic_cast<KXCommonVideoClipCell*>(mClipCell)) {
        if (video->rkClip())
            KXPlayHeadMgr::setPlayHeadAtFrameInVideoClip(marker->location(), video->rkClip(), this, flags);
    } else if (auto* audio = dynamic_cast<KXTimelineAudioClipCell*>(mClipCell)) {
        if (audio->audioClip())
            KXPlayHeadMgr::setPlayHeadAtFrameInAudioClip(marker->location(), audio->audioClip(), this, flags);
    }
}

void KXMarkerOverlay::tellDelegateSelectionChanged()
{
    if (KXMarkerOverlayDelegate* d = markerDelegate())
        d->markerOverlayDidChangeSelection(this);
}

void KXMarkerOverlay::tellDelegateMarkerWasDragged(KXMarker* marker)
{
    if (KXMarkerOverlayDelegate* d = markerDelegate())
        d->markerOverlayDidDragMarker(marker, this);
}
