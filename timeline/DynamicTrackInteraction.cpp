// The geometric and interactive half of the track: boundaries between
// cells, the cells at and near a point, hot spots, the mouse loop on a cell,
// the outbound drag and the drop state.
#include "timeline/DynamicTrack.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXGeometry.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTrackingEvents.h"

#include <algorithm>
#include <cmath>

namespace {

// Both are the nearest floats to their values; kPi lies slightly above the double M_PI.
constexpr float kHalfPi = 1.5707963705062866f;
constexpr float kPi = 3.1415927410125732f;
constexpr float kFloatEpsilon = 1.1920928955078125e-07f;
// A cell this wide or wider is reached at its centre rather than its edge.
constexpr float kWideCell = 24.0f;

// Left and bottom edges inside, right and top edges outside.
bool holds(LMRect rect, LMPoint point)
{
    // The half-open test gives a point on the shared edge of two adjoining cells to one of them
    // only: with cells at 0 to 50 and 50 to 100, x = 50 belongs to the second.
    return point.x >= rect.origin.x && point.y >= rect.origin.y && point.x < LMMaxX(rect) && point.y < LMMaxY(rect);
}

} // namespace

// In double precision, rounded once: in float the quarter turn added to a
// half turn and taken off again comes back one unit low, and a row's
// boundaries would no longer be exactly vertical.
float DynamicTrack::rotateAngle(float angle, float by, float period)
{
    // Sums are only brought down, so a negative one comes back as it is. A neighbour straight to
    // the left lies at pi; adding half pi and taking off a period of pi returns exactly kHalfPi,
    // the value isPointToLeftOfLine treats as vertical.
    double sum = static_cast<double>(angle) + by;
    while (sum >= period)
        sum -= period;
    return static_cast<float>(sum);
}

float DynamicTrack::angleOfVector(LMSize vector)
{
    // atan2 answers between -pi and pi; the negative half is moved up, so straight down the y axis
    // gives 3/2 pi instead of -1/2 pi.
    float angle = std::atan2(vector.height, vector.width);
    if (angle < 0)
        angle += 2.0f * kPi;
    return angle;
}

// The boundary passes through the cell's centre, at right angles to the direction of its
// neighbours. Each neighbour weighs by the inverse of its distance. At distances 10 and 30 the
// shares are 0.75 and 0.25, more than 0.2 apart, so the nearer one alone sets the angle; at 10 and
// 12 they are about 0.55 and 0.45, and the two angles are blended.
TrackBoundary DynamicTrack::medianBoundaryForCell(const DynamicTrackCell* cell)
{
    const DynamicTrackCell* prev = cellAtOffset(-1, cell);
    const DynamicTrackCell* next = cellAtOffset(1, cell);
    const LMPoint c = DynamicMatrixGeometry::centerOfRect(cellPresentRect(cell));
    auto perpendicular = [&](const DynamicTrackCell* neighbour, LMPoint* centre) {
        *centre = DynamicMatrixGeometry::centerOfRect(cellPresentRect(neighbour));
        return rotateAngle(angleOfVector(LMMakeSize(centre->x - c.x, centre->y - c.y)), kHalfPi, kPi);
    };
    LMPoint prevCentre, nextCentre;
    float angle = 0;
    if (prev && next) {
        const float prevAngle = perpendicular(prev, &prevCentre);
        const float nextAngle = perpendicular(next, &nextCentre);
        const float wp = 1.0f / KXDistanceBetweenPoints(c, prevCentre);
        const float wn = 1.0f / KXDistanceBetweenPoints(c, nextCentre);
        const float fp = wp / (wp + wn);
        const float fn = wn / (wp + wn);
        if (std::fabs(fp - fn) > 0.2f)
            angle = fp > fn ? prevAngle : nextAngle;
        else
            angle = rotateAngle(fn * nextAngle + fp * prevAngle, 0.0f, kPi);
    } else if (prev) {
        angle = perpendicular(prev, &prevCentre);
    } else if (next) {
        angle = perpendicular(next, &nextCentre);
    } else {
        // A lone cell has no neighbour to take a direction from, so the track's field angle at its
        // centre stands in for one.
        angle = rotateAngle(cellFieldAngleAtPoint(c), kHalfPi, kPi);
    }
    return TrackBoundary{angle, c};
}

bool DynamicTrack::isPointToLeftOfLine(LMPoint point, TrackBoundary line)
{
    // The tangent is of no use for a vertical line, so that case compares x alone. Otherwise
    // "left" means not above the line in y. A point exactly on the line counts as left of a
    // sloping line but not of a vertical one.
    float a = line.angle;
    while (a >= M_PI)
        a -= kPi;
    if (std::fabs(a - kHalfPi) < kFloatEpsilon)
        return point.x < line.point.x;
    return !(point.y > line.point.y + std::tan(a) * (point.x - line.point.x));
}

float DynamicTrack::transformedProximity(LMPoint reference, LMPoint satellite)
{
    // The offset is split into a part along the row and a part across it, and the latter counts
    // six times. With a field angle of 0, a cell 30 away sideways measures 30 while one 6 away
    // vertically measures 36, so the cell in the same row wins.
    const float a = cellFieldAngleAtPoint(reference);
    const float dx = satellite.x - reference.x;
    const float dy = satellite.y - reference.y;
    const float along = std::cos(a) * dx - std::sin(a) * dy;
    const float across = std::sin(a) * dx + std::cos(a) * dy;
    return std::sqrt(along * along + (6.0f * across) * (6.0f * across));
}

DynamicTrackCell* DynamicTrack::nearestCellToPoint(LMPoint point, bool cellSequenceBias, float* distance)
{
    // The strict comparison lets the lowest index win a tie. With cellSequenceBias the reported
    // distance is the weighted one of transformedProximity, not a plain length in the view.
    DynamicTrackCell* best = nullptr;
    float bestDistance = 4294967296.0f;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        const LMPoint s = DynamicMatrixGeometry::centerOfRect(cellPresentRect(cell));
        const float d = cellSequenceBias ? transformedProximity(point, s) : KXDistanceBetweenPoints(point, s);
        if (d < bestDistance) {
            best = cell;
            bestDistance = d;
        }
    }
    // An empty track reports distance 0 along with a null cell, so callers must test the cell
    // before they use the distance.
    if (distance)
        *distance = best ? bestDistance : 0.0f;
    return best;
}

LMRef<LMArray> DynamicTrack::allCellsBeneathPoint(LMPoint point)
{
    auto found = LMMutableArray::array();
    // Runs from the last index to the first, so where cells overlap the later one heads the list.
    // Callers get null rather than an empty array when nothing is hit.
    for (size_t i = numberOfCells(); i-- > 0;) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (!isHiddenDraggedCell(cell) && holds(cellPresentRect(cell), point))
            found->addObject(cell);
    }
    return found->count() ? LMRef<LMArray>(found) : nullptr;
}

DynamicTrackCell* DynamicTrack::cellBeneathPoint(LMPoint point)
{
    // Same order and same tests as allCellsBeneathPoint, so the result is the cell that would head
    // its list.
    for (size_t i = numberOfCells(); i-- > 0;) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (!isHiddenDraggedCell(cell) && holds(cellPresentRect(cell), point))
            return cell;
    }
    return nullptr;
}

DynamicTrackCell* DynamicTrack::cellToRightOfPoint(LMPoint point)
{
    // Takes index order as left-to-right order and stops at the first match. For a point at x =
    // 110, a cell at 100 that is 30 wide matches through its centre, 115, while one 20 wide is
    // judged by its edge, 100, and passed over.
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        const LMRect rect = cellPresentRect(cell);
        const float reference = rect.size.width >= kWideCell ? LMMidX(rect) : rect.origin.x;
        if (reference >= point.x)
            return cell;
    }
    return nullptr;
}

DynamicTrackCell* DynamicTrack::cellToLeftOfPoint(LMPoint point)
{
    // Remembers the last cell that ends before the point. With cells at 0 to 50 and 50 to 100, x =
    // 70 gives the first and x = 120 the second. At x = 20 nothing ends before the point, so the
    // first cell is returned. An empty track gives null.
    DynamicTrackCell* candidate = nullptr;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (LMMaxX(cellPresentRect(cell)) >= point.x)
            return candidate ? candidate : cell;
        candidate = cell;
    }
    return candidate;
}

void DynamicTrack::appendHotSpotsToBlockList(BlockList& list)
{
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        // Cells hidden during a drag get no hot spot, in agreement with the hit tests above.
        if (isHiddenDraggedCell(cell))
            continue;
        const HotSpot spot{cellPresentRect(cell), this, cell};
        list.appendBlockByRef(&spot);
    }
}

LMTrackingEventSource& DynamicTrack::trackingEvents() const
{
    return mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
}

// Runs the whole gesture, from press to release, before it returns. Drag events go to dragCell
// until it reports that an outbound drag has run; a gesture without a drag event ends in
// clickCell.
void DynamicTrack::mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell)
{
    // The host's hot spots do not retain the cell, and a list change during
    // the loop may take it out of the track.
    const LMRef<DynamicTrackCell> keep(cell);
    KXTimelineNeighbours& neighbours = KXTimelineNeighbour();
    // The hold spans the whole loop and must be lifted on both ways out, the normal one and the
    // exception.
    neighbours.setRenderingHold(true);
    LMTrackingEventSource& events = mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
    bool dragged = false;
    // Starts as the press itself, so that comparing it with mouseDown below recognises the first
    // drag event. After a timeout it also serves as the last event known.
    LMRef<LMEvent> previous(const_cast<LMEvent*>(mouseDown));
    LMRef<LMEvent> last = previous;
    try {
        for (;;) {
            LMRef<LMEvent> event =
                events.nextEventMatchingMask(LMLeftMouseDraggedMask | LMLeftMouseUpMask, mTrackingTimeout);
            // A button that never comes up ends the gesture as a release would.
            if (!event || event->type() == LMLeftMouseUp) {
                last = event ? event : previous;
                break;
            }
            // True once per gesture, as previous moves on after this pass. Even a movement too
            // short for dragCell sets dragged here, so such a gesture no longer counts as a click.
            if (previous.get() == mouseDown) {
                startDragging();
                dragged = true;
            }
            last = event;
            // True means that the drag session is already over and no release is left to wait for.
            if (dragCell(cell, mouseDown, event.get(), previous.get())) {
                dragged = true;
                break;
            }
            previous = event;
        }
        if (mDragging)
            doneDragging();
        if (!dragged)
            clickCell(cell, mouseDown, last.get());
        if (dragged && cell && cell->isAudioClipCell())
            RKMediaLayer().updateMainMovie();
    } catch (...) {
        // Without this an exception from a callback would leave the timeline's rendering on hold.
        // The project info update below is skipped in that case.
        neighbours.setRenderingHold(false);
        throw;
    }
    neighbours.setRenderingHold(false);
    neighbours.updateProjectInfo();
}

void DynamicTrack::clickCell(DynamicTrackCell*, const LMEvent* mouseDown, const LMEvent*)
{
    // The count must be exactly 2, so a third quick click, with count 3, does not ask for the clip
    // info again.
    if (mouseDown && mouseDown->clickCount() == 2)
        KXTimelineNeighbour().showClipInfo(this);
}

// Returns false to keep the caller's loop running, either because the pointer has not gone far
// enough or because there is nothing to offer. Returns true after a complete drag session.
bool DynamicTrack::dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent*, const LMEvent*)
{
    if (!mView)
        return false;
    const LMPoint start = mView->convertEventLocation(mouseDown);
    // The distance is taken from the press to where the pointer is now, not to the place of the
    // event being handled; the two later event arguments are not used.
    const LMPoint now = mView->currentMouseLocation();
    if (KXDistanceBetweenPoints(start, now) < kDragThreshold)
        return false;
    // Pressing a selected cell drags the whole selection; pressing any other drags that cell alone
    // and leaves the selection as it is.
    LMRef<LMArray> selected = selectedCells();
    if (selected && selected->indexOfObjectIdenticalTo(cell) != LMNotFound)
        setDraggedCells(selected.get());
    else
        setDraggedCells(LMArray::arrayWithObjects({LMRef<LMObject>(cell)}).get());
    LMPoint origin;
    LMRef<LMImage> image = getDragImage(&origin, mDraggedCells.get(), dragAlpha(), start, cell);
    const std::vector<std::string> types = draggableTypesOfCell(cell);
    // With no type to offer, the dragged cells are released again. The mouse loop goes on, and the
    // next drag event past the threshold tries anew.
    if (types.empty()) {
        setDraggedCells(nullptr);
        return false;
    }
    LMPasteboard* pasteboard = LMPasteboard::pasteboardWithName(LMDragPboard);
    pasteboard->declareTypes(types, this);
    // Raised after declareTypes: should that call tell this track that an earlier ownership has
    // ended, pasteboardChangedOwner has already cleared the flag by now.
    mOwnsDragPasteboard = true;
    putCellsOntoPasteboard(mDraggedCells.get(), pasteboard, types);
    mView->setNeedsDisplay();
    willBeginOutboundDrag();
    // Must be set before dragImage, which does not return until the drag is over. The first
    // setInsertAnchor during the drag uses it up; the line after the call clears it if none came.
    mDragJustStarted = true;
    mView->dragImage(image.get(), origin, mouseDown, pasteboard, this);
    mDragJustStarted = false;
    return true;
}

// Unites the cells' rectangles and limits the width to a window around the pointer, kept inside
// the union. Were the limit 400 and the union 0 to 1000, a pointer at 100 would give x = -100,
// moved to 0, and one at 900 would give 700, moved to 600.
LMRect DynamicTrack::dragImageRect(const LMArray* cells, LMPoint mouseInView, LMPoint* origin)
{
    LMRect u = LMZeroRect;
    for (size_t i = 0; cells && i < cells->count(); ++i)
        u = LMUnionRect(u, cellPresentRect(static_cast<DynamicTrackCell*>(cells->objectAtIndex(i))));
    if (u.size.width > kMaxDragImageWidth) {
        float x = mouseInView.x - kMaxDragImageWidth / 2;
        if (x < u.origin.x)
            x = u.origin.x;
        else if (x + kMaxDragImageWidth > LMMaxX(u))
            x = LMMaxX(u) - kMaxDragImageWidth;
        u = LMMakeRect(x, u.origin.y, kMaxDragImageWidth, u.size.height);
    }
    // Only the reported origin is shifted for the view's orientation. The returned rectangle stays
    // in the cells' coordinates, which getDragImage needs for its offsets.
    if (origin) {
        *origin = u.origin;
        if (!(mView && mView->isFlipped()))
            origin->y -= u.size.height;
    }
    return u;
}

LMRef<LMImage> DynamicTrack::getDragImage(LMPoint* origin, const LMArray* cells, float alpha, LMPoint mouseInView,
                                          DynamicTrackCell*)
{
    const LMRect u = dragImageRect(cells, mouseInView, origin);
    // The cells are first drawn opaque into one image, which is then laid into a second at the
    // wanted alpha. Fading the cells one by one would let overlapping ones show through each
    // other.
    LMRef<LMImage> drawn = LMImage::imageWithSize(u.size);
    drawn->lockFocus();
    for (size_t i = 0; cells && i < cells->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(cells->objectAtIndex(i));
        cell->drawWithFrame(LMOffsetRect(cellPresentRect(cell), -u.origin.x, -u.origin.y), mView);
    }
    drawn->unlockFocus();
    LMRef<LMImage> image = LMImage::imageWithSize(u.size);
    image->lockFocus();
    drawn->compositeToPoint(LMZeroPoint, LMCompositeSourceOver, alpha);
    image->unlockFocus();
    return image;
}

void DynamicTrack::putCellsOntoPasteboard(const LMArray* cells, LMPasteboard* pasteboard,
                                          const std::vector<std::string>& types)
{
    for (const std::string& type : types)
        putCellsOntoPasteboardAsType(cells, pasteboard, type);
}

void DynamicTrack::provideDataForType(LMPasteboard* pasteboard, std::string_view type)
{
    // Data asked for late can be given only while the dragged cells are held; after
    // draggedImageEnded has released them, nothing is written.
    if (mDraggedCells)
        putCellsOntoPasteboardAsType(mDraggedCells.get(), pasteboard, std::string(type));
}

void DynamicTrack::pasteboardChangedOwner(LMPasteboard* pasteboard)
{
    if (pasteboard && pasteboard->name() == LMDragPboard)
        mOwnsDragPasteboard = false;
}

void DynamicTrack::draggedImageEnded(uint32_t)
{
    // The cells are released first, so that the reflow treats them as ordinary cells again.
    // setInsertAnchor may find nothing changed and skip its own reflow, hence the explicit one at
    // the end.
    setDraggedCells(nullptr);
    setInsertAnchor(nullptr, kInsertModeNone);
    reflowWithAnimation(true);
}

uint32_t DynamicTrack::draggingEntered(const DynamicTrackDragInfo& info)
{
    // Clearing the mask makes each entry ask afresh which operations are recognised. The track's
    // own order of types decides, not the source's: if it handles A then B and the source offers B
    // then A, A is chosen.
    mCurrentDragOperationMask = 0;
    const std::vector<std::string> offered = info.pasteboardTypes();
    for (const std::string& type : handledDraggedTypes()) {
        if (std::find(offered.begin(), offered.end(), type) == offered.end())
            continue;
        mEnteredDragIsConsiderable = true;
        mCurrentDragOperationMask = recognizedOperationsForDraggedType(type, info);
        mDropSelectedPboardType = type;
        return dragOperationForUpdatedState(info);
    }
    mEnteredDragIsConsiderable = false;
    return 0;
}

uint32_t DynamicTrack::draggingUpdated(const DynamicTrackDragInfo& info)
{
    return mEnteredDragIsConsiderable ? dragOperationForUpdatedState(info) : 0;
}

uint32_t DynamicTrack::dragOperationForUpdatedState(const DynamicTrackDragInfo& info)
{
    const std::vector<std::string> offered = info.pasteboardTypes();
    std::string chosen;
    for (const std::string& type : handledDraggedTypes())
        if (std::find(offered.begin(), offered.end(), type) != offered.end()) {
            chosen = type;
            break;
        }
    if (chosen.empty()) {
        // From here on draggingUpdated answers 0 without looking again, until the drag next enters
        // the track.
        mEnteredDragIsConsiderable = false;
        return 0;
    }
    mEnteredDragIsConsiderable = true;
    mDropSelectedPboardType = chosen;
    // A mask that is not 0 is kept for the rest of the drag; a 0 is asked for again on the next
    // update.
    if (mCurrentDragOperationMask == 0)
        mCurrentDragOperationMask = recognizedOperationsForDraggedType(chosen, info);
    const uint32_t allowed = info.sourceOperationMask() & mCurrentDragOperationMask;
    if (allowed == 0) {
        setInsertAnchor(nullptr, kInsertModeNone);
        return 0;
    }
    // The mode passes through both calls: preferredOperation is given it to fill in, and
    // insertAnchorAtPoint reads it and may set it back to none. What is left goes to
    // setInsertAnchor.
    uint32_t mode = kInsertModeNone;
    const uint32_t operation = preferredOperation(allowed, &mode, chosen);
    DynamicTrackCell* anchor = insertAnchorAtPoint(info.locationInView(), &mode, info);
    setInsertAnchor(anchor, mode);
    mDropSelectedOperation = operation;
    return operation;
}

// The anchor is the cell to insert before. A null anchor with the mode still kInsertModeBefore
// comes from an empty track, a point too far away or the place after the last cell.
DynamicTrackCell* DynamicTrack::insertAnchorAtPoint(LMPoint point, uint32_t* mode, const DynamicTrackDragInfo&)
{
    if (*mode == kInsertModeBefore) {
        float distance = 0;
        DynamicTrackCell* nearest = nearestCellToPoint(point, true, &distance);
        if (!nearest)
            return nullptr;
        const LMRect rect = cellPresentRect(nearest);
        // The limit is compared with the weighted distance. For a 40 by 30 cell it is 68, so with
        // a field angle of 0 a point 12 straight above the centre, weighted to 72, is already too
        // far.
        if (distance >= 1.7f * std::max(rect.size.width, rect.size.height))
            return nullptr;
        DynamicTrackCell* anchor = isPointToLeftOfLine(point, medianBoundaryForCell(nearest))
                                       ? nearest
                                       : cellAtOffset(1, nearest);
        // The place before a cell that is itself being dragged is no target, so the mode is
        // dropped as well.
        if (anchor && mDraggedSet.count(anchor) != 0) {
            *mode = kInsertModeNone;
            return nullptr;
        }
        return anchor;
    }
    if (*mode == kInsertModeOnto) {
        DynamicTrackCell* anchor = cellBeneathPoint(point);
        if (!anchor)
            *mode = kInsertModeNone;
        return anchor;
    }
    return nullptr;
}

void DynamicTrack::setInsertAnchor(DynamicTrackCell* anchor, uint32_t mode)
{
    // Drag updates repeat the same anchor while the pointer moves within one place; without this
    // test each of them would start the animation again.
    if (anchor != mDragInsertAnchor || mode != mDragInsertMode) {
        mDragInsertAnchor = anchor;
        mDragInsertMode = mode;
        reflowWithAnimation(true);
    }
    // The first call of an outbound drag reflows even if the anchor is unchanged, because the set
    // of dragged cells has changed since the last layout.
    if (mDragJustStarted) {
        reflowWithAnimation(true);
        mDragJustStarted = false;
    }
}

void DynamicTrack::selectAll()
{
    setSelectedOfCells(true, 0, static_cast<int32_t>(numberOfCells()) - 1, true);
}

void DynamicTrack::deselectAllCells()
{
    // The call below names cell 0, so it needs a track that has one.
    if (numberOfCells() != 0)
        setSelectedOfCells(false, 0, 0, true);
}

void DynamicTrack::exclusivelySelectVideoCell(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return;
    KXResetScrubberSelection();
    // Everything is deselected before the clip is marked; the other way round, the clip's own mark
    // would be lost with the rest.
    KXTimelineNeighbour().deselectEverything();
    clip->selected = 1;
    LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                               LMRef<LMObject>(this));
    RKGetCurrentSelection();
    _RKClip** list = RKGetSelectedClipList();
    KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(RKGetClipStartFrame(*list, clip, 0)), this, 0);
    LMRef<LMArray> selected = selectedCells();
    if (selected && selected->count() != 0)
        RKMediaLayer().updateMainMovie();
}

void DynamicTrack::createToolTips()
{
    if (!mView)
        return;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (isHiddenDraggedCell(cell) || !cell->toolTipString())
            continue;
        // Drawn in by 1 on both sides, which leaves a gap between the tips of adjoining cells: a
        // cell from 100 to 150 gets a rectangle from 101 to 149.
        const LMRect rect = cellPresentRect(cell);
        mView->addToolTipRect(LMMakeRect(rect.origin.x + 1.0f, rect.origin.y, rect.size.width - 2.0f, rect.size.height),
                              this);
    }
}

LMRef<LMString> DynamicTrack::stringForToolTipAtPoint(LMPoint point)
{
    // Looked up when the tip is shown, so the text follows the cells' present places, and the
    // higher index wins where they overlap.
    DynamicTrackCell* cell = cellBeneathPoint(point);
    return cell ? cell->toolTipString() : nullptr;
}
