/*
 * Lays clip cells out in a grid, draws them, and handles clicking, selecting and dragging them.
 * The project's shelf list is the source of truth: updateContents rebuilds the cell array and the
 * grid matrix from it, and each record's shelfX and shelfY keep its slot between rebuilds.
 * recalculateMetrics sets the spacing from which reflowWithAnimation gives the cells their
 * rectangles. A drag over the shelf stores a target slot in mInsertPoint, which drawing highlights
 * and the drop then uses. Dropped clips edit the list and cause a rebuild, while files and
 * addresses go to the import calls of DynamicMatrixNeighbour.
 */
#include "timeline/KXClipShelfTrack.h"

#include "timeline/DMClipShelf.h"
#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXClipCellLists.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVideoClipTrackCell.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/ImprovedView.h"
#include "shell/KXImageUtil.h"
#include "shell/KXNotifications.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <strings.h>
#include <unordered_set>

namespace {

// Posted by a clip cell whose picture changed (object: the cell).
constexpr std::string_view kShelfCellDidUpdate = "KXVideoClipCellDidUpdateNotification";

_RKListBaseItem* shelfItem(_RKClip* clip)
{
    return clip;
}

_RKClip* shelfNext(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// The value must have been stored in the matrix as a DynamicTrackCell pointer, because a cast back
// from void adjusts nothing.
_RKClip* shelfClipOfCell(void* value)
{
    return value ? static_cast<DynamicTrackCell*>(value)->rkClip() : nullptr;
}

// The frame the view had before the last resize a reflow made (one for
// the process, as every shelf shares the grid's metrics).
LMRect gShelfRememberedFrame = LMZeroRect;

// A marker without contents: a drop on the shelf aims at a grid slot rather than at a cell, so the
// insertion is anchored to this object and currentInsertPoint recognises it by address.
class InsertPointAnchor final : public DynamicTrackCell {
};

bool offers(const std::vector<std::string>& types, std::string_view type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Only the exact double quotient counts as wide; any other ratio gets the three-column grid and
// the 4 by 3 picture.
bool wideShelf()
{
    return RKMediaLayer().getDisplayAspectRatio() == 16.0 / 9.0;
}

} // namespace

KXClipShelfTrack::KXClipShelfTrack(DynamicTrackClock& clock) : DynamicTrack(clock)
{
    // The size is set before recalculateMetrics runs, which keeps the matrix height and replaces
    // only the column count.
    mCellMatrix.setSize(LMMakeSize(3, kRows));
    mCellMatrix.setClipOfValue(&shelfClipOfCell);
    LMNotificationCenter::defaultCenter().addObserver(this, &KXClipShelfTrack::clipDidChange, kShelfCellDidUpdate);
    recalculateMetrics();
}

KXClipShelfTrack::~KXClipShelfTrack()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

// Null while the track has no view or sits in a view of another kind.
DMClipShelf* KXClipShelfTrack::shelf() const
{
    return dynamic_cast<DMClipShelf*>(view());
}

// Returns the address of the list head, not its value, because appending to an empty list or
// removing the first record has to change the head itself.
_RKClip** KXClipShelfTrack::clips()
{
    return &RKGetProject()->shelfClips;
}

// One object serves every shelf in the process, which keeps the address comparison in
// currentInsertPoint valid across calls.
DynamicTrackCell* KXClipShelfTrack::insertPointAnchor()
{
    static const LMRef<InsertPointAnchor> anchor = LMMake<InsertPointAnchor>();
    return anchor.get();
}

LMSize KXClipShelfTrack::cellSize()
{
    return KXVideoClipTrackCell::standardCellSize();
}

// Grid and layout.

void KXClipShelfTrack::recalculateMetrics()
{
    const LMSize cell = cellSize();
    float width = 0;
    // The enclosing view's visible width is preferred to the shelf's own, which may still be the
    // width from before a resize.
    if (auto* v = shelf())
        width = v->superview() ? v->superview()->visibleRect().size.width : v->visibleRect().size.width;
    // At least one column and one point per row and column, however
    // narrow the shelf: a narrower one scrolls sideways.
    const float usable = width - 1;
    // With cells 100 wide and 329 points visible, usable is 328, 328 / 103 gives 3 columns, the
    // spacing is floor(28 / 4) = 7 and a hole is 328 / 3, about 109.3, wide. The upper clamp keeps
    // the quotient within int16_t.
    auto n = static_cast<int16_t>(std::clamp(usable / (cell.width + 3), 0.0f, 32767.0f));
    if (n < 1)
        n = 1;
    mColumnsThatFit = n;
    mIntercellSpacing = std::floor((usable - n * cell.width) / (n + 1));
    if (!std::isfinite(mIntercellSpacing))
        mIntercellSpacing = 0;
    mCellHoleSize = LMMakeSize(std::max(usable / n, 1.0f), std::max(cell.height + mIntercellSpacing, 1.0f));
    // The matrix gets its column count from the display shape alone, not from n above, which
    // shapes the spacing and the hole size.
    const float columns = wideShelf() ? 2 : 3;
    mCellMatrix.setSize(LMMakeSize(columns, mCellMatrix.size().height));
}

// Each column and row has the spacing before it, and the left side one extra point. For cells of
// 100 by 80 and a spacing of 7, column 1 in row 2 starts at x = 1 + 7 + 107 = 115 and y = 7 + 2 *
// 87 = 181.
LMRect KXClipShelfTrack::gridRect(int32_t column, int32_t row, LMSize size) const
{
    const float s = mIntercellSpacing;
    return LMMakeRect(1 + s + column * (size.width + s), s + row * (size.height + s), size.width, size.height);
}

LMPoint KXClipShelfTrack::cellPositionForGridLoc(LMPoint gridPoint) const
{
    return gridRect(static_cast<int32_t>(gridPoint.x), static_cast<int32_t>(gridPoint.y), cellSize()).origin;
}

// Divides by the hole size, which includes the spacing, so a point in the gap between cells still
// belongs to a slot. The result is not checked against the grid and can lie outside it.
LMPoint KXClipShelfTrack::gridPointFromViewPoint(LMPoint viewPoint) const
{
    const LMRect b = bounds();
    return LMMakePoint(std::trunc((viewPoint.x - b.origin.x) / mCellHoleSize.width),
                       std::trunc((viewPoint.y - b.origin.y) / mCellHoleSize.height));
}

LMPoint KXClipShelfTrack::firstFreeCell()
{
    // The matrix answers (-1, -1) when it is full; a row is then added and the search repeated.
    LMPoint p = mCellMatrix.firstFreeCell();
    if (p.x == -1 && p.y == -1) {
        mCellMatrix.addRow();
        p = mCellMatrix.firstFreeCell();
    }
    return p;
}

// Rebuilds the matrix and the cell array from the project's shelf list, then lays the cells out. A
// record without a slot gets the first free one, which is written back to the record so that the
// position outlasts this rebuild.
void KXClipShelfTrack::updateContents()
{
    recalculateMetrics();
    LMRef<LMArray> before = cells();
    // Editing ends first, while the old cells are still in place.
    for (size_t i = 0; i < before->count(); ++i)
        if (auto* cell = dynamic_cast<KXVideoClipTrackCell*>(before->objectAtIndex(i)))
            cell->endEditMode();
    mCellMatrix.clear();
    // These references keep the cells alive while the cell array is emptied and refilled below.
    std::vector<LMRef<DynamicTrackCell>> wanted;
    std::unordered_set<const DynamicTrackCell*> staying;
    // Slots only fill during the rebuild, so the first free one never moves
    // back: the search goes on from where it stopped (row-major index).
    int64_t freeCursor = 0;
    // Index 4 in a grid of 3 columns is column 1, row 1. A full grid gains a row and the search
    // goes on at the same index. With no columns a new row would add no slot, so (-1, -1) ends
    // what would otherwise be an endless loop.
    auto nextFree = [&] {
        for (;;) {
            const auto columns = static_cast<int64_t>(mCellMatrix.size().width);
            const auto slots = columns * static_cast<int64_t>(mCellMatrix.size().height);
            for (; columns > 0 && freeCursor < slots; ++freeCursor) {
                const LMPoint p = LMMakePoint(static_cast<float>(freeCursor % columns),
                                              static_cast<float>(freeCursor / columns));
                if (!mCellMatrix.valueAtPoint(p))
                    return p;
            }
            if (columns <= 0)
                return LMMakePoint(-1, -1);
            mCellMatrix.addRow();
        }
    };
    for (_RKClip* clip = *clips(); clip; clip = shelfNext(clip)) {
        DynamicTrackCell* cell = KXTimelineVideoTrack::cellForRKClip(clip);
        // A cell met twice is taken once, or the array would hold it at two indexes.
        if (!cell || !staying.insert(cell).second)
            continue;
        wanted.emplace_back(cell);
        if (clip->shelfX == -1 && clip->shelfY == -1) {
            const LMPoint p = nextFree();
            clip->shelfX = static_cast<int16_t>(p.x);
            clip->shelfY = static_cast<int16_t>(p.y);
        }
        const LMPoint at = LMMakePoint(clip->shelfX, clip->shelfY);
        // A stored slot may lie below the present rows, so a clip in row 5 makes the grid at least
        // 6 rows high.
        if (mCellMatrix.size().height <= at.y)
            mCellMatrix.setSize(LMMakeSize(mCellMatrix.size().width, at.y + 1));
        mCellMatrix.setValueAtPoint(cell, at);
    }
    // Cells that stay keep their animation records; the others lose them.
    for (size_t i = 0; i < before->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(before->objectAtIndex(i));
        if (!staying.count(cell))
            forgetCell(cell);
    }
    // The array is refilled in list order, which fixes the indexes that setSelectedOfCells works
    // with.
    cellArray()->removeAllObjects();
    for (const LMRef<DynamicTrackCell>& cell : wanted)
        cellArray()->addObject(cell.get());
    reflowWithAnimation(false);
}

// A cell the track does not hold yet joins the array and the matrix at the slot its record names.
// A cell without a record gets an empty rectangle and is not added.
LMRect KXClipShelfTrack::assignRectForCell(DynamicTrackCell* cell)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    if (!clip)
        return LMZeroRect;
    const LMPoint at = LMMakePoint(clip->shelfX, clip->shelfY);
    if (indexOfCell(cell) == LMNotFound) {
        cellArray()->addObject(cell);
        mCellMatrix.setValueAtPoint(cell, at);
    }
    const LMSize size = cellSize();
    const float s = mIntercellSpacing;
    const LMRect r = LMMakeRect(at.x * size.width + (at.x + 1) * s, at.y * size.height + (at.y + 1) * s, size.width,
                                size.height);
    setRectOfCell(cell, r, false);
    return r;
}

void KXClipShelfTrack::reflowWithAnimation(bool animate)
{
    DMClipShelf* v = shelf();
    if (!v)
        return;
    const LMSize grid = mCellMatrix.size();
    const LMRect frame = v->frame();
    const LMSize size = cellSize();
    recalculateMetrics();
    // The shelf is resized only when its frame differs from the remembered one. The view is told
    // beforehand to ignore the next frame change, since this resize causes it.
    if (!(frame == gShelfRememberedFrame)) {
        v->setIgnoreNextFrameChangedNotification(true);
        improvedSetFrame(v, occupiedRect(), true);
        gShelfRememberedFrame = frame;
    }
    const auto rows = static_cast<int32_t>(grid.height), columns = static_cast<int32_t>(grid.width);
    // A cell's place comes from its matrix slot, not from its index in the cell array.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            if (auto* cell = static_cast<DynamicTrackCell*>(mCellMatrix.valueAtPoint(LMMakePoint(c, r))))
                setRectOfCell(cell, gridRect(c, r, size), animate);
    setNeedsAnimation(animate);
}

// Computes the frame the shelf needs, with a spare row once the clips fill the visible ones. With
// rows 80 high and 300 points visible, (300 + 40) / 80 gives 4 visible rows: 4 used rows become 5
// and the result is 400 high, while 2 used rows need only 160 and the visible rectangle is
// returned.
LMRect KXClipShelfTrack::occupiedRect()
{
    DMClipShelf* v = shelf();
    LMRect vr = v ? v->visibleRect() : LMZeroRect;
    // The area the shelf is seen through (the columns are laid out for
    // it), also while the shelf's own frame is smaller.
    if (v && v->superview()) {
        const LMRect seen = v->superview()->visibleRect();
        vr = LMMakeRect(vr.origin.x, vr.origin.y, seen.size.width, seen.size.height);
    }
    // At least 1, since the visible height is divided by it below.
    const int32_t rowHeight = std::max(static_cast<int32_t>(cellSize().height + mIntercellSpacing), 1);
    int32_t used = mCellMatrix.lastOccupiedRow() + 1;
    const int32_t visibleHeight = static_cast<int32_t>(vr.size.height);
    const int32_t visible = (visibleHeight + rowHeight / 2) / rowHeight;
    const float width = vr.size.width == 0 ? 329.0f : static_cast<float>(static_cast<int32_t>(vr.size.width));
    if (used >= visible) {
        // The matrix grows along with the spare row, because drawInRect shows only slots that the
        // matrix has.
        ++used;
        if (mCellMatrix.size().height < used)
            mCellMatrix.setSize(LMMakeSize(mCellMatrix.size().width, used));
    }
    const int32_t height = used * rowHeight;
    if (height > visibleHeight)
        return LMMakeRect(0, 0, width, static_cast<float>(height));
    return vr;
}

// Gives the slot only while an insertion is active and anchored to the shelf's marker. Otherwise
// it is (-1, -1), which matches no slot in drawInRect.
LMPoint KXClipShelfTrack::currentInsertPoint() const
{
    if (insertMode() != kInsertModeNone && insertAnchor() == insertPointAnchor())
        return mInsertPoint;
    return LMMakePoint(-1, -1);
}

bool KXClipShelfTrack::isDraggedOutCell(const DynamicTrackCell* cell) const
{
    LMArray* dragged = draggedCells();
    return dragged && dragged->indexOfObjectIdenticalTo(cell) != LMNotFound;
}

// Draws the slot pictures first and the cells over them, skipping whatever lies outside the
// rectangle.
void KXClipShelfTrack::drawInRect(LMRect rect)
{
    DMClipShelf* v = shelf();
    const LMPoint insert = currentInsertPoint();
    LMRef<LMImage> empty = KXImageUtil::imageNamed(wideShelf() ? "clip_16x9-empty" : "clip_4x3-empty");
    if (empty)
        KXImageUtil::setFlipped(true, empty.get(), true);
    const LMSize size = cellSize();
    const LMSize grid = mCellMatrix.size();
    const auto rows = static_cast<int32_t>(grid.height), columns = static_cast<int32_t>(grid.width);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const LMRect slot = gridRect(c, r, size);
            const bool atInsert = insert.x == c && insert.y == r;
            // Recorded before the visibility test, so the highlighted slot is known even when it
            // lies outside the rectangle or the picture is missing.
            if (atInsert)
                mLastHighlightedGridPoint = insert;
            // Slots outside the rectangle to draw would draw nothing.
            if (!empty || !LMIntersectsRect(slot, rect))
                continue;
            // The target slot is lit even when a cell occupies it; the other slots show the
            // picture only when they are empty.
            if (atInsert)
                empty->drawInRect(slot, DynamicMatrixGeometry::fullImageRect(empty.get()), LMCompositePlusLighter,
                                  kInsertHighlight);
            else if (!mCellMatrix.valueAtPoint(LMMakePoint(c, r)))
                empty->drawInRect(slot, DynamicMatrixGeometry::fullImageRect(empty.get()), LMCompositeSourceOver, 1.0f);
        }
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        const LMRect present = cellPresentRect(cell);
        if (!LMIntersectsRect(present, rect))
            continue;
        const LMRect r = DynamicMatrixGeometry::originIntegralRect(present);
        // Cells that are part of the current drag get their own alpha, but only the video cells
        // below take it; the others are drawn without one.
        const float alpha = isDraggedOutCell(cell) ? kDraggedCellAlpha : 1.0f;
        if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell)) {
            video->drawClipViewerBackingInRect(r, alpha);
            video->drawWithFrame(r, v, alpha, 0.0f);
        } else {
            cell->drawWithFrame(r, v);
        }
        setLastDrawRect(r, cell);
    }
}

// The observer is registered without a particular sender, so cells of other tracks can arrive here
// too; the index test drops them.
void KXClipShelfTrack::clipDidChange(LMNotification* notification)
{
    auto* cell = dynamic_cast<DynamicTrackCell*>(notification ? notification->object() : nullptr);
    if (!cell || indexOfCell(cell) == LMNotFound || !view())
        return;
    const LMRect present = cellPresentRect(cell);
    if (!LMIsEmptyRect(present))
        view()->setNeedsDisplayInRect(present);
}

void KXClipShelfTrack::removeCell(DynamicTrackCell* cell)
{
    if (!cell)
        return;
    // The slot is cleared before the base class lets go of the cell, so the matrix does not keep a
    // pointer to a cell the track no longer holds.
    mCellMatrix.removeValuesIdenticalTo(cell);
    if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell))
        video->endEditMode();
    DynamicTrack::removeCell(cell);
}

void KXClipShelfTrack::removeAllCells()
{
    DynamicTrack::removeAllCells();
    mCellMatrix.clear();
}

void KXClipShelfTrack::prepareForClear()
{
    for (size_t i = 0; i < numberOfCells(); ++i)
        if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cellAtIndex(i)))
            video->endEditMode();
}

// Shifts the rectangle by 15 points in the direction of the turned angle, without rotating or
// resizing it: a turned angle of 0 moves it by (15, 0), a quarter turn by (0, 15).
LMRect KXClipShelfTrack::transformRect(LMRect rect, float angle)
{
    const float turned = rotateAngle(angle, static_cast<float>(M_PI), static_cast<float>(2 * M_PI));
    return LMOffsetRect(rect, 15.0f * std::cos(turned), 15.0f * std::sin(turned));
}

// Selection and clicks.

LMRef<LMArray> KXClipShelfTrack::selectedCells()
{
    return KXSelectedCellsOfList(*clips());
}

void KXClipShelfTrack::announceSelectionChange()
{
    KXAnnounceCellSelectionChange(this);
}

// Sets or clears the selection over an inclusive range of cell indexes. The ends may come in
// either order and are cut to the cells that exist, so 5 to 2 covers 2, 3, 4 and 5. Cells without
// a record are skipped.
void KXClipShelfTrack::setSelectedOfCells(bool select, int32_t from, int32_t to, bool exclusively)
{
    // Taken before any change, so that the comparison at the end can hold back the notice when the
    // same cells are selected as before.
    LMRef<LMArray> before = selectedCells();
    if (numberOfCells() == 0)
        return;
    if (from > to)
        std::swap(from, to);
    // Clears the whole list, including selected records outside the range.
    if (exclusively)
        RKDeselectAllListItems(shelfItem(*clips()));
    for (int32_t i = std::max(from, 0); i <= to && static_cast<size_t>(i) < numberOfCells(); ++i) {
        _RKClip* clip = cellAtIndex(static_cast<size_t>(i))->rkClip();
        if (!clip)
            continue;
        if (select)
            RKSelectListItem(clip);
        else
            RKDeselectListItem(clip);
    }
    if (!selectedCells()->isEqual(before.get()))
        announceSelectionChange();
}

// Extends the selection to the clips whose kind matches one already selected. The kinds are
// collected in full before anything is selected, and the set keeps a kind shared by several clips
// from being walked twice. One notice goes out at the end, even if the matching clips were all
// selected before.
void KXClipShelfTrack::selectSimilarClips()
{
    std::set<uint8_t> kinds;
    LMRef<LMArray> selected = selectedCells();
    for (size_t i = 0; i < selected->count(); ++i)
        if (_RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))->rkClip())
            kinds.insert(static_cast<uint8_t>(clip->kind));
    bool any = false;
    for (uint8_t kind : kinds)
        for (size_t i = 0; i < numberOfCells(); ++i) {
            _RKClip* clip = cellAtIndex(i)->rkClip();
            if (clip && static_cast<uint8_t>(clip->kind) == kind) {
                RKSelectListItem(clip);
                any = true;
            }
        }
    if (any)
        announceSelectionChange();
}

void KXClipShelfTrack::mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell)
{
    // Observers hear of the click and the monitor is stopped before the base class acts on the
    // mouse.
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXAboutToProcessShelfClick);
    DynamicMatrixNeighbour().stopMonitor(this);
    DynamicTrack::mouseDownOnCell(mouseDown, cell);
}

void KXClipShelfTrack::clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp)
{
    _RKClip* clip = cell ? cell->rkClip() : nullptr;
    const uint32_t modifiers = mouseUp ? mouseUp->modifierFlags() : (mouseDown ? mouseDown->modifierFlags() : 0);
    const size_t index = cell ? indexOfCell(cell) : LMNotFound;
    // Kept from before the click changes the selection, because label editing below starts only on
    // a clip that was already selected.
    const bool wasSelected = clip && clip->selected != 0;
    DynamicTrack::clickCell(cell, mouseDown, mouseUp);
    if (KXTimelineView* clipViewer = KXTimelineView::instance())
        clipViewer->deselectAllTracks();
    if (clip && index != LMNotFound) {
        const auto at = static_cast<int32_t>(index);
        // Shift and Command both toggle just this cell; Shift does not select a range. A plain
        // click leaves the cell as the only one selected.
        if (modifiers & (LMShiftKeyMask | LMCommandKeyMask))
            setSelectedOfCells(clip->selected == 0, at, at, false);
        else
            setSelectedOfCells(true, at, at, true);
    } else {
        // Without a usable cell setSelectedOfCells is not reached, so the notice is posted here
        // directly.
        LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                                   LMRef<LMObject>(cell));
    }
    LMRef<LMArray> selected = selectedCells();
    // The project's selection must follow the clips: with none selected it is cleared, otherwise
    // it is marked as a shelf selection.
    if (selected->count() == 0)
        RKSelectNothing();
    else
        RKGetProject()->selection.selType = kRKShelfSelection;
    if (selected->count() == 1)
        if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell)) {
            const LMPoint p = view() ? view()->convertEventLocation(mouseUp) : LMZeroPoint;
            // Editing needs four things at once: the point is in the label, the clip was selected
            // before, there is a mouse down, and it counts as a single click. So a first click
            // selects and a later separate click edits, while the second click of a double click
            // does not.
            video->setEditMode(video->isPointInClipLabel(p) && wasSelected && mouseDown &&
                               mouseDown->clickCount() == 1);
            if (video->isInEditMode())
                if (auto* v = shelf())
                    video->beginEditModeIfRequested(v);
        }
    if (view())
        view()->setNeedsDisplay();
    RKMediaLayer().updateMainMovie();
    DynamicMatrixNeighbour().disableUpdateButtons();
}

LMMenu* KXClipShelfTrack::menuForEventOnCell(const LMEvent*, DynamicTrackCell*)
{
    if (RKCountSelectedListItems(shelfItem(*clips())) == 0)
        return nullptr;
    return DynamicMatrixNeighbour().shelfClipMenu();
}

// Drag source.

bool KXClipShelfTrack::dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                                const LMEvent* previousEvent)
{
    // Dragging an unselected cell first makes it the only selected one, so the earlier selection
    // is given up. Dragging a selected cell leaves the selection as it is.
    if (_RKClip* clip = cell ? cell->rkClip() : nullptr; clip && !clip->selected)
        exclusivelySelectVideoCell(cell);
    if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell))
        video->setEditMode(false);
    return DynamicTrack::dragCell(cell, mouseDown, dragEvent, previousEvent);
}

// Transition cells and cells that are not video cells offer no type. File names are offered only
// for a clip with a file reference, in addition to the pointer.
std::vector<std::string> KXClipShelfTrack::draggableTypesOfCell(DynamicTrackCell* cell)
{
    auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell);
    if (!video || KXTimelineVideoTrack::isTransitionCell(cell))
        return {};
    std::vector<std::string> types{std::string(KXVideoClipPointerPboardType)};
    if (_RKClip* clip = cell->rkClip(); clip && clip->clipFileRef)
        types.emplace_back(LMFilenamesPboardType);
    return types;
}

bool KXClipShelfTrack::writeClipPointers(const LMArray* cells, LMPasteboard* pasteboard)
{
    std::vector<_RKClip*> clips;
    // Cells without a record are passed over, and a null cell array counts as empty.
    for (size_t i = 0; cells && i < cells->count(); ++i)
        if (_RKClip* clip = static_cast<DynamicTrackCell*>(cells->objectAtIndex(i))->rkClip())
            clips.push_back(clip);
    LMRef<LMData> data = KXPasteboardUtil::dataForVideoClips(clips);
    return pasteboard && data && pasteboard->setData(data.get(), KXVideoClipPointerPboardType);
}

// Reads the records back and drops repeats, keeping the first place: A, B, A becomes A, B. The
// output list is emptied first, so a failed read leaves it empty and the ownership flag untouched.
// The flag pointer may be null.
bool KXClipShelfTrack::readClipPointers(LMPasteboard* pasteboard, std::vector<_RKClip*>* clips,
                                        bool* sourceStillOwnsClips)
{
    clips->clear();
    LMRef<LMArray> pointers;
    std::vector<_RKClip*> read;
    if (!KXPasteboardUtil::getClipArray(&pointers, nullptr, pasteboard, KXVideoClipPointerPboardType) ||
        !KXPasteboardUtil::videoClipsForPointers(pointers.get(), &read))
        return false;
    std::unordered_set<const _RKClip*> taken;
    for (_RKClip* clip : read)
        if (taken.insert(clip).second)
            clips->push_back(clip);
    if (sourceStillOwnsClips)
        *sourceStillOwnsClips = true;
    return !clips->empty();
}

void KXClipShelfTrack::putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard,
                                                    const std::string& type)
{
    KXPutClipCellsOntoPasteboard(cells, pasteboard, type);
}

// Draws a stack of at most three cells, each shifted by (14, 9) from the one before, so three
// cells of 100 by 80 need a picture of 128 by 98. The badge shows the full count: ten dragged
// clips give three cells and the number 10.
LMRef<LMImage> KXClipShelfTrack::getDragImage(LMPoint* origin, const LMArray* cells, float alpha, LMPoint,
                                              DynamicTrackCell* draggedCell)
{
    const LMSize size = cellSize();
    const size_t total = cells ? cells->count() : 0;
    const size_t n = std::min<size_t>(total, 3);
    LMRect u = LMZeroRect;
    for (size_t i = 0; i < n; ++i)
        u = LMUnionRect(u, LMMakeRect(14.0f * i, 9.0f * i, size.width, size.height));
    DMClipShelf* v = shelf();
    if (v)
        v->setIsDrawingOffscreen(true);
    // With no cells the union has no width, so a 1 by 1 image is made instead.
    LMRef<LMImage> image = LMImage::imageWithSize(u.size.width > 0 ? u.size : LMMakeSize(1, 1));
    try {
        image->lockFocus();
        // Drawn from the back, so that the first cell ends on top. The alpha halves at each step:
        // 1, 0.5 and 0.25 for a starting alpha of 1.
        for (size_t i = n; i-- > 0;) {
            const LMRect r = LMMakeRect(14.0f * i, 9.0f * i, size.width, size.height);
            const float a = alpha * std::pow(0.5f, static_cast<float>(i));
            auto* cell = static_cast<DynamicTrackCell*>(cells->objectAtIndex(i));
            if (auto* video = dynamic_cast<KXVideoClipTrackCell*>(cell)) {
                const LMRect inner = video->drawClipViewerBackingInRect(r, a);
                video->drawWithFrame(inner, v, 1.0f, 0.0f);
            } else {
                cell->drawWithFrame(r, v);
            }
        }
        if (total > 1)
            UserInterfaceUtil::drawNumericBadgeForCount(static_cast<int32_t>(total),
                                                        LMMakeRect(0, 0, size.width, size.height));
        image->unlockFocus();
    } catch (...) {
        // Focus and the offscreen flag are put back before the exception goes on, or later drawing
        // would still be treated as part of this image.
        image->unlockFocus();
        if (v)
            v->setIsDrawingOffscreen(false);
        throw;
    }
    if (v)
        v->setIsDrawingOffscreen(false);
    if (origin) {
        // Where the image's corner nearest the view's origin goes.
        *origin = draggedCell ? cellPresentRect(draggedCell).origin : u.origin;
    }
    return image;
}

uint32_t KXClipShelfTrack::draggingSourceOperationMask(bool local)
{
    // Within the program clips may be copied, moved or deleted; other programs can only copy them.
    return local ? (LMDragOperationCopy | LMDragOperationMove | LMDragOperationDelete) : LMDragOperationCopy;
}

// Releases the dragged clips so that the receiving track can take them: each record still in the
// shelf list is unlinked from it. When the shelf is its own receiver the cells stay in the track,
// because the drop places the same ones again. For a type other than clip pointers it returns
// false and changes nothing.
bool KXClipShelfTrack::relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type)
{
    if (type != std::string(KXVideoClipPointerPboardType))
        return false;
    LMRef<LMArray> dragged = draggedCells() ? LMRef<LMArray>(draggedCells()) : LMArray::array();
    for (size_t i = 0; i < dragged->count(); ++i) {
        auto* cell = static_cast<DynamicTrackCell*>(dragged->objectAtIndex(i));
        _RKClip* clip = cell->rkClip();
        if (clip && RKListContainsItem(shelfItem(*clips()), clip))
            RKRemoveListItem(clips(), clip);
        if (receiver != this)
            removeCell(cell);
    }
    return true;
}

// Drop side.

std::vector<std::string> KXClipShelfTrack::handledDraggedTypes()
{
    // The order is a preference: dragOperationForUpdatedState takes the first of these that the
    // drag offers, so clip pointers win over file names, and file names over addresses.
    return {std::string(KXVideoClipPointerPboardType), std::string(LMFilenamesPboardType), std::string(LMURLPboardType)};
}

uint32_t KXClipShelfTrack::recognizedOperationsForDraggedType(const std::string& type, const DynamicTrackDragInfo& info)
{
    if (type == std::string(KXVideoClipPointerPboardType))
        return LMDragOperationCopy | LMDragOperationMove;
    if (type == LMFilenamesPboardType || type == LMURLPboardType) {
        // Files and addresses are refused when the drag began in this program or when the
        // pasteboard holds audio files; otherwise they can only be copied.
        const auto* matrixInfo = dynamic_cast<const DynamicMatrixDragInfo*>(&info);
        if (matrixInfo && matrixInfo->cameFromThisProgram())
            return LMDragOperationNone;
        if (matrixInfo && DynamicMatrixNeighbour().audioFilesOnPasteboard(matrixInfo->pasteboard()))
            return LMDragOperationNone;
        return LMDragOperationCopy;
    }
    return LMDragOperationNone;
}

// Move wins over copy for clip pointers, so a drag that allows both moves the clips unless the
// source leaves move out of its mask.
uint32_t KXClipShelfTrack::preferredOperation(uint32_t allowed, uint32_t*, const std::string& type)
{
    if (type == std::string(KXVideoClipPointerPboardType)) {
        if (allowed & LMDragOperationMove)
            return LMDragOperationMove;
        return (allowed & LMDragOperationCopy) ? LMDragOperationCopy : LMDragOperationNone;
    }
    if (type == LMFilenamesPboardType || type == LMURLPboardType)
        return (allowed & LMDragOperationCopy) ? LMDragOperationCopy : LMDragOperationNone;
    return LMDragOperationNone;
}

// Works out the operation for the present drag position and stores what the drop relies on: the
// type, the operation and the slot. The drag is reset and refused when the source and the shelf
// share no operation, or when the slot holds a cell that is itself being dragged.
uint32_t KXClipShelfTrack::dragOperationForUpdatedState(const DynamicTrackDragInfo& info)
{
    const LMPoint p = info.locationInView();
    const std::vector<std::string> offered = info.pasteboardTypes();
    std::string type;
    for (const std::string& handled : handledDraggedTypes())
        if (offers(offered, handled)) {
            type = handled;
            break;
        }
    if (type.empty()) {
        setEnteredDragIsConsiderable(false);
        return LMDragOperationNone;
    }
    setEnteredDragIsConsiderable(true);
    // The recognised operations are worked out again only when the type changes, not on each
    // movement. The comparison has to come before the new type is stored, or it would always
    // match.
    if (type != dropSelectedPboardType())
        setCurrentDragOperationMask(recognizedOperationsForDraggedType(type, info));
    setDropSelectedPboardType(type);
    // Only operations that both sides allow remain: a source with copy and move against a shelf
    // with copy leaves copy.
    const uint32_t shared = info.sourceOperationMask() & currentDragOperationMask();
    if (shared == 0) {
        resetDragging();
        return LMDragOperationNone;
    }
    const uint32_t chosen = preferredOperation(shared, nullptr, type);
    setDropSelectedOperation(chosen);
    if (chosen == LMDragOperationNone) {
        resetDragging();
        return LMDragOperationNone;
    }
    const LMPoint g = gridPointFromViewPoint(p);
    auto* occupant = static_cast<DynamicTrackCell*>(mCellMatrix.valueAtPoint(g));
    if (!occupant) {
        // The old slot is repainted together with the new one, so its highlight goes away. This
        // has to happen before mInsertPoint is overwritten, as it still holds the old slot.
        if (!(g == mInsertPoint) && view()) {
            const LMSize size = cellSize();
            const float grow = 2 * mIntercellSpacing;
            const LMRect was = LMInsetRect(LMRect{cellPositionForGridLoc(mInsertPoint), size}, -grow, -grow);
            const LMRect now = LMInsetRect(LMRect{cellPositionForGridLoc(g), size}, -grow, -grow);
            view()->setNeedsDisplayInRect(LMUnionRect(was, now));
        }
        mInsertPoint = g;
        setInsertAnchor(insertPointAnchor(), kInsertModeOnto);
        return chosen;
    }
    // A slot taken by a clip outside this drag remains a valid target; a clip drop passes it to
    // pushDisplaceAtPoint. Only a cell from this drag refuses the drop on itself.
    if (isDraggedOutCell(occupant)) {
        resetDragging();
        return LMDragOperationNone;
    }
    mInsertPoint = g;
    setInsertAnchor(insertPointAnchor(), kInsertModeOnto);
    return chosen;
}

bool KXClipShelfTrack::prepareForDragOperation(const DynamicTrackDragInfo&)
{
    // Relies on dragOperationForUpdatedState having set an anchor; without one there is no slot to
    // drop on.
    return insertMode() != kInsertModeNone;
}

// Picks the handler for the drop. Clip pointers go by the type chosen during the drag, the others
// by what the pasteboard offers. File names are tested before addresses because their handler
// reads both lists, and so also takes in the web items of a mixed drop.
bool KXClipShelfTrack::performDragOperation(const DynamicTrackDragInfo& info)
{
    const auto* matrixInfo = dynamic_cast<const DynamicMatrixDragInfo*>(&info);
    if (!matrixInfo)
        return false;
    if (dropSelectedPboardType() == std::string(KXVideoClipPointerPboardType))
        return performVideoCellDragOperation(*matrixInfo);
    const std::vector<std::string> offered = info.pasteboardTypes();
    if (offers(offered, LMFilenamesPboardType))
        return performFilenameDragOperation(*matrixInfo);
    if (offers(offered, LMURLPboardType))
        return performURLDragOperation(*matrixInfo);
    if (offers(offered, KXFileSpecificationFlavorType))
        return performHPFLDragOperation(*matrixInfo);
    return false;
}

// Places the dropped clips from the target slot onwards, as copies or as the same records. The
// order matters: the pointers are read, an undo step is recorded, the source gives up its clips,
// the records are linked and given slots, and only then is the shelf rebuilt and the list change
// announced.
bool KXClipShelfTrack::performVideoCellDragOperation(const DynamicMatrixDragInfo& info)
{
    const uint32_t operation = dropSelectedOperation();
    if (operation != LMDragOperationMove && operation != LMDragOperationCopy)
        return false;
    const LMSize size = cellSize();
    const LMPoint d = info.locationInView();
    const LMRect dropRect = LMMakeRect(d.x, d.y - size.height, size.width, size.height);
    std::vector<_RKClip*> read;
    bool stillOwns = false;
    if (!readClipPointers(info.pasteboard(), &read, &stillOwns)) {
        resetDragging();
        return false;
    }
    std::vector<_RKClip*> valid;
    // Transition clips are passed over, so fewer clips can be placed than were read, even none.
    for (_RKClip* clip : read)
        if (clip->kind != kRKTransitionClip)
            valid.push_back(clip);
    // Read once here, so that all the clips count from the same starting slot while the loop below
    // changes the grid.
    const LMPoint location = currentInsertPoint();
    // Recorded before the source lets go of anything, so that the step covers the lists as they
    // were. A refusal by the source cancels it.
    RKRecordUndoStep(kMoveClipsUndoKind);
    DynamicTrack* source = info.sourceTrack();
    bool askedSource = false;
    // Only a move asks the source to give up its clips; a copy leaves the originals where they
    // are.
    if (operation == LMDragOperationMove && stillOwns && source && source->answersRelinquishOwnership()) {
        askedSource = true;
        if (!source->relinquishOwnershipOfDraggedData(this, std::string(KXVideoClipPointerPboardType))) {
            RKCancelUndoStep();
            resetDragging();
            return false;
        }
    }
    std::vector<_RKClip*> placing;
    if (operation == LMDragOperationCopy) {
        // A clip that cannot be duplicated is left out, and the others still go in.
        for (_RKClip* clip : valid)
            if (_RKClip* copy = RKDuplicateClip(clip))
                placing.push_back(copy);
    } else {
        // For a move within the shelf the old slots are freed first, so that the clips can land on
        // slots they held themselves.
        LMArray* dragged = draggedCells();
        for (size_t i = 0; dragged && i < dragged->count(); ++i)
            mCellMatrix.removeValuesIdenticalTo(dragged->objectAtIndex(i));
        placing = valid;
    }
    _RKProject* project = RKGetProject();
    for (size_t i = 0; i < placing.size(); ++i) {
        _RKClip* clip = placing[i];
        // A moved record still linked into a list (its source did not give
        // it up) leaves that list first: a record is in one list at a time.
        if (operation == LMDragOperationMove) {
            if (RKListContainsItem(shelfItem(project->shelfClips), clip))
                RKRemoveListItem(&project->shelfClips, clip);
            else if (RKListContainsItem(shelfItem(project->timelineClips), clip))
                RKRemoveListItem(&project->timelineClips, clip);
            else if (RKListContainsItem(shelfItem(project->videoTrashClips), clip))
                RKRemoveListItem(&project->videoTrashClips, clip);
        }
        // The index i tells the matrix which clip of the drop this is. The slot it answers goes
        // into both the matrix and the record, because updateContents below rebuilds the grid from
        // the records alone.
        const LMPoint at = mCellMatrix.pushDisplaceAtPoint(location, static_cast<int32_t>(i));
        DynamicTrackCell* cell = KXTimelineVideoTrack::cellForRKClip(clip);
        RKAppendListItem(clips(), clip);
        mCellMatrix.setValueAtPoint(cell, at);
        clip->shelfX = static_cast<int16_t>(at.x);
        clip->shelfY = static_cast<int16_t>(at.y);
        if (cell) {
            if (indexOfCell(cell) == LMNotFound)
                cellArray()->addObject(cell);
            // A passing place at the drop position; the rebuild below lays the cell out in its
            // slot.
            setRectOfCell(cell, dropRect, false);
        }
    }
    // Applies only to clips from elsewhere: when the last one placed is selected, the selection
    // moves to the shelf list and the shelf becomes first responder. A move within the shelf
    // leaves both alone.
    if (source != this && !placing.empty() && placing.back()->selected) {
        RKSelectClipInList(placing.back(), shelfItem(project->shelfClips));
        if (DMClipShelf* v = shelf())
            if (v->window())
                v->window()->makeFirstResponder(v);
    }
    if (DMClipShelf* v = shelf())
        if (v->window())
            v->display();
    resetDragging();
    RKRefreshAudioPins();
    // Runs after the records carry their new slots, since it clears the matrix and fills it again
    // from them.
    updateContents();
    if (!placing.empty()) {
        KXNotifications::notifyListChanged(&project->shelfClips);
        // A source that was asked to release clips may have changed the timeline's list, so a
        // change of that list is announced too.
        if (askedSource)
            KXNotifications::notifyListChanged(&project->timelineClips);
    }
    RKMediaLayer().updateMainMovie();
    return true;
}

// Joins the file names and the web addresses of a drop into one list in the drop's order. With the
// addresses file, web, file and the names A, B, C the result is A, the web address, B, C: each
// file address takes the next name, and the names left over follow at the end.
std::vector<std::string> KXClipShelfTrack::droppedFileItems(LMPasteboard* board)
{
    auto texts = [board](std::string_view type) {
        std::vector<std::string> list;
        const LMRef<LMObject> plist = board ? board->propertyListForType(type) : nullptr;
        if (auto* array = dynamic_cast<LMArray*>(plist.get()))
            for (size_t i = 0; i < array->count(); ++i)
                if (auto* text = dynamic_cast<LMString*>(array->objectAtIndex(i)))
                    list.push_back(text->utf8());
        return list;
    };
    std::vector<std::string> names = texts(LMFilenamesPboardType);
    // The address list names the files too: their places in it keep the
    // drop's order, and its other addresses are the web items.
    const std::vector<std::string> addresses = texts(LMURLPboardType);
    auto isFile = [](const std::string& address) {
        return address.size() >= 5 && strncasecmp(address.c_str(), "file:", 5) == 0;
    };
    // An empty address list passes this test as well, so a drop with names alone returns them
    // unchanged.
    if (std::all_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return a.empty() || isFile(a); }))
        return names;
    std::vector<std::string> items;
    size_t nextName = 0;
    for (const std::string& address : addresses) {
        if (address.empty())
            continue;
        if (!isFile(address))
            items.push_back(address);
        else if (nextName < names.size())
            items.push_back(names[nextName++]);
    }
    // Names that no address accounted for are still added, so a short address list loses no file.
    items.insert(items.end(), names.begin() + static_cast<ptrdiff_t>(nextName), names.end());
    return items;
}

bool KXClipShelfTrack::performFilenameDragOperation(const DynamicMatrixDragInfo& info)
{
    const std::vector<std::string> names = droppedFileItems(info.pasteboard());
    DynamicMatrixNeighbour().importFiles(names, clips(), nullptr, currentInsertPoint(), !info.cameFromThisProgram());
    return true;
}

bool KXClipShelfTrack::performURLDragOperation(const DynamicMatrixDragInfo& info)
{
    std::vector<std::string> urls;
    LMPasteboard* board = info.pasteboard();
    const LMRef<LMObject> plist = board ? board->propertyListForType(LMURLPboardType) : nullptr;
    if (auto* array = dynamic_cast<LMArray*>(plist.get()))
        for (size_t i = 0; i < array->count(); ++i) {
            auto* text = dynamic_cast<LMString*>(array->objectAtIndex(i));
            // An entry that is not text becomes an empty string, has no colon and is therefore
            // left out.
            const std::string url = text ? text->utf8() : std::string();
            // A URL has a scheme: a letter, then letters, digits, "+", "-"
            // or ".", then ":".
            const size_t colon = url.find(':');
            // So "a:b" passes, while ":b" and "1a:b" do not.
            const bool formed = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
                                std::all_of(url.begin(), url.begin() + static_cast<ptrdiff_t>(colon), [](char c) {
                                    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                                           c == '.';
                                });
            if (formed)
                urls.push_back(url);
        }
    DynamicMatrixNeighbour().importFiles(urls, clips(), nullptr, currentInsertPoint(), false);
    return true;
}

bool KXClipShelfTrack::performHPFLDragOperation(const DynamicMatrixDragInfo& info)
{
    LMPasteboard* board = info.pasteboard();
    // Without a pasteboard there is no data, which is refused like a bad record. The tests below
    // run from left to right, so byte 6, the length of the name, is read only from data that
    // exists and is long enough.
    LMRef<LMData> data = board ? board->dataForType(KXFileSpecificationFlavorType) : nullptr;
    // A record too short for its fields, or whose name claims more than
    // its 63 bytes, is refused.
    if (!data || data->length() < kFileSpecificationSize || data->bytes()[6] > kFileSpecificationMaxName) {
        resetDragging();
        return false;
    }
    DynamicMatrixNeighbour().importFileSpecification(data.get(), clips(), currentInsertPoint());
    return true;
}
