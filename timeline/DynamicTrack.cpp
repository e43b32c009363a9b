/*
 * Turns changes to an ordered row of cells into motion on screen. The row is a list, and a table
 * beside it holds one motion record per cell, made when the cell is first given a rectangle. A
 * reflow hands out target rectangles and then starts or stops the display timer; each tick works
 * out where the cells are now, asks the host to redraw what moved and stops the timer when nothing
 * has. Drawing writes what it drew back into the records, which is what the next tick compares
 * with. A cell that leaves the list must leave the table too.
 */
#include "timeline/DynamicTrack.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXGeometry.h"

#include "platform/loom/views/LMPasteboard.h"

#include <cmath>
#include <cstdlib>

// One block per laid-out cell, owned by the metacell table (value mode 1):
// its first field is the table's count.
struct DynamicTrack::Metacell {
    int16_t refCount;
    // Where the cell was when the target was set, which in the middle of a glide is neither the
    // old start nor the old target.
    LMRect from;
    LMRect target;
    double startTime;
    double duration; // 0: at rest at the target
    LMRect lastDrawn; // zero: what is on screen is unknown
};

DynamicTrack::DynamicTrack(DynamicTrackClock& clock)
    : mClock(clock), mCells(LMMutableArray::array()),
      mMetacells(LMMake<MapTable>(kMapTableNone, kMapTableCountedBlock))
{
}

DynamicTrack::~DynamicTrack()
{
    if (mOwnsDragPasteboard)
        LMPasteboard::pasteboardWithName(LMDragPboard)->declareTypes({}, nullptr);
    if (mView)
        mView->invalidateMouseRects();
    mDisplayTimer.reset();
}

void DynamicTrack::setView(DynamicTrackHost* view)
{
    mView = view;
    reflowWithAnimation(false);
}

DynamicTrack::Metacell* DynamicTrack::metacellOf(const DynamicTrackCell* cell) const
{
    return static_cast<Metacell*>(mMetacells->valueForKey(cell));
}

DynamicTrack::Metacell* DynamicTrack::ensureMetacell(DynamicTrackCell* cell)
{
    if (Metacell* m = metacellOf(cell))
        return m;
    // The zeroed block is already a valid record: at rest, with an empty target and nothing known
    // to be on screen.
    auto* m = static_cast<Metacell*>(std::calloc(1, sizeof(Metacell)));
    if (!m)
        throw std::bad_alloc();
    mMetacells->setValueForKey(m, cell);
    return m;
}

// A cell can stand in the row only once, because its record is found by its address; null and
// repeats are ignored. Without a host nothing is laid out until setView reflows.
void DynamicTrack::addCell(DynamicTrackCell* cell)
{
    if (!cell || indexOfCell(cell) != LMNotFound)
        return;
    mCells->addObject(cell);
    if (mView)
        reflowWithAnimation(true);
}

void DynamicTrack::insertCell(DynamicTrackCell* cell, size_t index)
{
    if (!cell || indexOfCell(cell) != LMNotFound)
        return;
    mCells->insertObject(cell, index);
    if (mView)
        reflowWithAnimation(true);
}

void DynamicTrack::removeCell(DynamicTrackCell* cell)
{
    if (!cell || indexOfCell(cell) == LMNotFound)
        return;
    // The list may hold the last reference, so this one keeps the cell alive until both the table
    // and the list have let go of it.
    LMRef<DynamicTrackCell> keep(cell);
    mMetacells->removeValueForKey(cell);
    mCells->removeObjectIdenticalTo(cell);
    if (mView)
        reflowWithAnimation(true);
}

void DynamicTrack::forgetCell(DynamicTrackCell* cell)
{
    if (!cell)
        return;
    LMRef<DynamicTrackCell> keep(cell);
    mMetacells->removeValueForKey(cell);
    mCells->removeObjectIdenticalTo(cell);
}

void DynamicTrack::removeAllCells()
{
    mCells->removeAllObjects();
    mMetacells->removeAllValues();
}

LMRef<LMArray> DynamicTrack::cells() const
{
    return LMMake<LMArray>(mCells->objects());
}

DynamicTrackCell* DynamicTrack::cellAtIndex(size_t index) const
{
    return static_cast<DynamicTrackCell*>(mCells->objectAtIndex(index));
}

DynamicTrackCell* DynamicTrack::cellAtOffset(int32_t offset, const DynamicTrackCell* cell) const
{
    if (!cell)
        return nullptr;
    const size_t index = indexOfCell(cell);
    if (index == LMNotFound)
        return nullptr;
    // The sum is signed and 64 bits wide, so one step back from the first cell gives -1 and a null
    // answer rather than wrapping to a huge index.
    const int64_t wanted = static_cast<int64_t>(index) + offset;
    if (wanted < 0 || wanted >= static_cast<int64_t>(numberOfCells()))
        return nullptr;
    return cellAtIndex(static_cast<size_t>(wanted));
}

// A dragged cell keeps its place in the list and its record; layout and drawing merely skip it, so
// its neighbours close the gap until the dragged set is cleared.
bool DynamicTrack::isHiddenDraggedCell(const DynamicTrackCell* cell) const
{
    return !mDisplayCellsDuringDrag && mDraggedSet.count(cell) != 0;
}

void DynamicTrack::setDraggedCells(const LMArray* cells)
{
    // The set holds bare addresses, which stay valid because mDraggedCells retains the same cells;
    // both are replaced together.
    mDraggedSet.clear();
    mDraggedCells = cells ? LMMake<LMArray>(cells->objects()) : nullptr;
    if (mDraggedCells)
        for (const LMRef<LMObject>& each : *mDraggedCells)
            mDraggedSet.insert(each.get());
}

void DynamicTrack::setRectOfCell(DynamicTrackCell* cell, LMRect rect, bool animate)
{
    if (mView)
        mView->invalidateMouseRects();
    Metacell* m = ensureMetacell(cell);
    // A reflow that repeats the target must not restart the clock, or a running glide would slow
    // down each time.
    if (animate && rect == m->target)
        return;
    // Read before the record changes, since it depends on the old start, target and duration. A
    // cell retargeted in mid-glide thus goes on from where it is seen, and a new one grows out of
    // the empty rectangle at the origin.
    const LMRect present = presentRect(m);
    if (animate) {
        m->startTime = mClock.now();
        const float distance = KXDistanceBetweenPoints(DynamicMatrixGeometry::centerOfRect(present),
                                                       DynamicMatrixGeometry::centerOfRect(rect));
        m->duration = KXNormalEase(distance, kShortTravel, kLongTravel, 0.2f, 0.4f, 0.09f);
    } else {
        m->duration = 0;
    }
    m->from = present;
    m->target = rect;
}

LMRect DynamicTrack::presentRect(Metacell* m)
{
    if (!m)
        return LMZeroRect;
    if (m->duration == 0)
        return m->target;
    const double elapsed = mClock.now() - m->startTime;
    const float t = elapsed < m->duration ? static_cast<float>(elapsed) / static_cast<float>(m->duration) : 1.0f;
    // Half a cosine wave eases both ends: a quarter of the time gives about 0.15 of the way, half
    // the time gives 0.5.
    const float progress = 0.5f - 0.5f * std::cos(static_cast<float>(M_PI) * t);
    const LMRect rect = DynamicMatrixGeometry::interpolateRect(m->from, m->target, progress);
    // Reading the position also ends the glide. A 0.2 s glide passes 0.99 after about 0.187 s;
    // that call still returns the interpolated rectangle, and the next one returns the exact
    // target.
    if (progress >= 0.99f)
        m->duration = 0;
    return rect;
}

bool DynamicTrack::animating(const Metacell* m)
{
    return m && m->duration != 0 && mClock.now() - m->startTime < m->duration;
}

LMRect DynamicTrack::cellPresentRect(const DynamicTrackCell* cell)
{
    return presentRect(metacellOf(cell));
}

LMRect DynamicTrack::cellTargetRect(const DynamicTrackCell* cell) const
{
    const Metacell* m = metacellOf(cell);
    return m ? m->target : LMZeroRect;
}

LMRect DynamicTrack::cellLastDrawRect(const DynamicTrackCell* cell) const
{
    const Metacell* m = metacellOf(cell);
    return m ? m->lastDrawn : LMZeroRect;
}

bool DynamicTrack::cellAnimating(const DynamicTrackCell* cell)
{
    return animating(metacellOf(cell));
}

void DynamicTrack::setLastDrawRect(LMRect rect, const DynamicTrackCell* cell)
{
    if (Metacell* m = metacellOf(cell))
        m->lastDrawn = rect;
}

void DynamicTrack::reflowWithAnimation(bool animate)
{
    float x = mBounds.origin.x;
    const float y = mBounds.origin.y;
    bool moving = false;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        // With bounds at x 0, three cells stand at 0, 40 and 80; while the second is hidden, the
        // third is sent to 40.
        if (isHiddenDraggedCell(cell))
            continue;
        setRectOfCell(cell, LMMakeRect(x, y, 40.0f, 40.0f), animate);
        x += 40.0f;
        moving = cellAnimating(cell) || moving;
    }
    setNeedsAnimation(moving);
}

void DynamicTrack::setNeedsAnimation(bool needed)
{
    // The last tick comes here from inside the timer's own callback, so the clock must allow a
    // timer to be destroyed while it fires.
    mDisplayTimer.reset();
    if (needed) {
        mDisplayTimer = mClock.startRepeatingTimer(kDisplayInterval, [this] { animate(); });
        return;
    }
    // The whole view is about to be repainted, so the remembered rectangles are dropped and
    // drawing fills them in again.
    invalidateDisplayOptimization();
    if (mView)
        mView->setNeedsDisplay();
}

void DynamicTrack::invalidateDisplayOptimization()
{
    MapTableEnumerator walk(mMetacells.get());
    while (walk.nextObject())
        static_cast<Metacell*>(walk.objectForLastKey())->lastDrawn = LMZeroRect;
}

void DynamicTrack::animate()
{
    const LMRect visible = mView ? mView->visibleRect() : LMZeroRect;
    mContentRect = LMZeroRect;
    bool changed = false;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        Metacell* m = metacellOf(cellAtIndex(i));
        if (!m)
            continue;
        const LMRect last = m->lastDrawn;
        const LMRect present = presentRect(m);
        mContentRect = LMUnionRect(mContentRect, present);
        // The union with the last drawn rectangle also catches a cell that has just left the
        // visible area and must still be erased there.
        if (!(last == present) && LMIntersectsRect(LMUnionRect(last, present), visible)) {
            if (mView) {
                if (last == LMZeroRect) {
                    mView->setNeedsDisplay();
                } else {
                    // The old place is redrawn to erase the cell, the new one to show it.
                    mView->setNeedsDisplayInRect(last);
                    mView->setNeedsDisplayInRect(present);
                }
            }
            m->lastDrawn = present;
            changed = true;
        }
        // Keeps the timer running for cells gliding out of sight, and when two ticks fall so close
        // that nothing has moved yet.
        if (animating(m))
            changed = true;
    }
    if (!changed)
        setNeedsAnimation(false);
    // Comes after the loop because occupiedRect answers the union gathered there.
    if (mView)
        mView->fitFrameToTrackBounds();
}

void DynamicTrack::drawInRect(LMRect rect)
{
    // Walks the table, not the list, so overlapping cells are painted in the table's order, and a
    // cell that was never laid out is not painted.
    MapTableEnumerator walk(mMetacells.get());
    while (void* key = walk.nextObject()) {
        auto* cell = static_cast<DynamicTrackCell*>(key);
        if (isHiddenDraggedCell(cell))
            continue;
        auto* m = static_cast<Metacell*>(walk.objectForLastKey());
        const LMRect present = presentRect(m);
        if (!LMIntersectsRect(present, rect))
            continue;
        cell->drawWithFrame(DynamicMatrixGeometry::originIntegralRect(present), mView);
        // Keeps the unrounded rectangle, since animate compares it with another unrounded one; the
        // rounded one would make a resting cell at a fractional position look moved.
        m->lastDrawn = present;
    }
}
