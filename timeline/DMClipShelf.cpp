/*
 * Keeps three things in step: the cells of one shelf track, the project's shelf list, and the slot
 * (shelfX, shelfY) stored in each clip. Changes to the list arrive as notices, and shelfDidChange
 * answers them with anything from repainting one cell to laying out the whole track. Set-up has
 * two stages: the constructor builds the track and the marquee overlay and queues the track's
 * joining, then awakeFromLayout, which needs the superviews, starts the observing. Deleting,
 * dragging and hit testing come from the base matrix, which calls back into the overrides here.
 */
#include "timeline/DMClipShelf.h"

#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXTimelineVideoTrack.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMScrollView.h"
#include "shell/ImprovedView.h"
#include "shell/KXNotifications.h"

namespace {

// Not owned: the constructor sets it and the destructor clears it.
DMClipShelf* gShelfInstance = nullptr;

// The clip announced last while a capture ran, and its cell's rectangle.
const void* gLastCapturingClip = nullptr;
// Written together with the clip above, so the rectangle belongs to that clip.
LMRect gLastCapturingRect = LMZeroRect;

// Notices carry clips as raw pointers boxed in an LMValue; null or an object of another class
// gives null.
_RKClip* shelfClipFromValue(LMObject* object)
{
    auto* value = dynamic_cast<LMValue*>(object);
    return value ? static_cast<_RKClip*>(value->pointerValue()) : nullptr;
}

} // namespace

DMClipShelf::DMClipShelf(LMRect frame, DynamicTrackClock& clock) : DynamicMatrix(frame, clock)
{
    mClipTrack = LMMake<KXClipShelfTrack>(clock);
    // Sides of 2^32 from the origin let trackHitTest find this track for a drag over empty space
    // as well as over cells.
    mClipTrack->setBounds(LMMakeRect(0, 0, 4294967296.0f, 4294967296.0f));
    // The track joins on the next pass of the run loop, not during set-up.
    // The pending add does not keep the view: a view gone by then is skipped.
    std::weak_ptr<bool> alive = mAlive;
    DMClipShelf* self = this;
    LMPerformAfterDelay(
        [alive, self] {
            // The flag expires when the destructor resets mAlive, so self is not touched after
            // that.
            if (!alive.expired())
                self->addTrackNow();
        },
        0.0);
    // The overlay is handed its track directly, because the matrix's own track list stays empty
    // until the queued add runs.
    mMarqueeOverlay = LMMake<KXMarqueeOverlay>(std::vector<LMRef<DynamicTrack>>{LMRef<DynamicTrack>(mClipTrack.get())},
                                               clock);
    mMarqueeOverlay->setOwnerView(this);
    mMarqueeOverlay->setDelegate(this);
    mMarqueeOverlay->setFrame(frame);
    gShelfInstance = this;
}

DMClipShelf::~DMClipShelf()
{
    mAlive.reset();
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // A newer shelf may have taken the pointer over; the end of an older one must not clear it.
    if (gShelfInstance == this)
        gShelfInstance = nullptr;
}

DMClipShelf* DMClipShelf::instance()
{
    return gShelfInstance;
}

void DMClipShelf::addTrackNow()
{
    addTrack(mClipTrack.get());
}

void DMClipShelf::awakeFromLayout()
{
    improvedSetFrameSize(this, LMMakeSize(frame().size.width, frame().size.height + 4), true);
    // The flag keeps a repeated call from registering the same observer again.
    if (!mObserving) {
        LMNotificationCenter::defaultCenter().addObserver(this, &DMClipShelf::shelfDidChange,
                                                          KXNotifications::RKListChangedNotification,
                                                          KXNotifications::RKShelfListKey());
        mObserving = true;
    }
    // One line of scrolling moves the shelf by a little under half a row.
    LMView* clip = superview();
    if (auto* scroll = dynamic_cast<LMScrollView*>(clip ? clip->superview() : nullptr))
        scroll->setLineScroll(shelfLineScroll());
}

float DMClipShelf::shelfLineScroll()
{
    // For example, a cell 84 points high gives lines of 40 points, so two lines move 80 points,
    // just short of a row.
    return KXClipShelfTrack::cellSize().height / 2.1f;
}

// A changed clip is tried first, then an added one. A notice that names neither, or a changed clip
// without a cell and no added clip, ends in a refit of the frame and a full layout.
void DMClipShelf::shelfDidChange(LMNotification* notification)
{
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    if (LMObject* changed = info ? info->objectForKey(KXNotifications::RKListChangedItemKey) : nullptr) {
        _RKClip* clip = shelfClipFromValue(changed);
        const bool capturing = RKGetCaptureState() != 0;
        // The first notice for a clip during a capture scrolls to its cell and stores the
        // rectangle below; later ones for the same clip repaint that rectangle with no cell lookup
        // and no scrolling.
        if (capturing && clip && clip == gLastCapturingClip) {
            setNeedsDisplayInRect(gLastCapturingRect);
            return;
        }
        if (clip && clip->clipCell) {
            if (DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip)) {
                const LMRect r = mClipTrack->cellPresentRect(cell);
                scrollRectToVisible(r);
                setNeedsDisplayInRect(r);
                if (capturing) {
                    gLastCapturingClip = clip;
                    gLastCapturingRect = r;
                }
                return;
            }
        }
    }
    _RKClip* added = nullptr;
    if (LMObject* value = info ? info->objectForKey(KXNotifications::RKListAddedItemKey) : nullptr)
        added = shelfClipFromValue(value);
    if (!added) {
        fitFrameToTrackBounds();
        mClipTrack->updateContents();
        return;
    }
    // A shelfX of -1 marks a clip without a slot. Slots are column and row numbers, not view
    // coordinates.
    if (added->shelfX == -1) {
        const LMPoint p = firstFreeCell();
        added->shelfX = static_cast<int16_t>(p.x);
        added->shelfY = static_cast<int16_t>(p.y);
    }
    const LMRect r = mClipTrack->assignRectForCell(KXTimelineVideoTrack::cellForRKClip(added));
    // An empty rectangle gives nothing to scroll to or to grow the frame by, so the full layout
    // takes over.
    if (LMIsEmptyRect(r)) {
        fitFrameToTrackBounds();
        mClipTrack->updateContents();
        return;
    }
    // The frame can only grow here: one 300 points high from 0, with a cell from 280 to 364,
    // becomes 364 high. Shrinking is left to fitFrameToTrackBounds.
    if (!LMContainsRect(frame(), r))
        improvedSetFrame(this, LMUnionRect(frame(), r), true);
    scrollRectToVisible(r);
    setNeedsDisplayInRect(visibleRect());
}

LMPoint DMClipShelf::pushDisplaceAtPoint(LMPoint point, int32_t offset)
{
    // Moves entries in the slot matrix first; updateContents then brings the cells into line with
    // it. The result is the slot that became free.
    const LMPoint freed = mClipTrack->cellMatrix().pushDisplaceAtPoint(point, offset);
    mClipTrack->updateContents();
    return freed;
}

void DMClipShelf::addCellWithClip(_RKClip* clip, bool addToRKClipList)
{
    mClipTrack->addCell(KXTimelineVideoTrack::cellForRKClip(clip));
    if (addToRKClipList)
        RKAppendListItem(KXClipShelfTrack::clips(), clip);
}

// Links the clip behind the given cell's clip, or at the front of the list when there is no cell
// or it has no clip. It assigns no slot and posts no notice itself.
DynamicTrackCell* DMClipShelf::cellWithClipAfterCell(_RKClip* clip, DynamicTrackCell* cell)
{
    _RKClip* after = cell ? cell->rkClip() : nullptr;
    // Inserting at the front changes the head, so the work is done on a local head that is written
    // back afterwards.
    _RKListBaseItem* head = *KXClipShelfTrack::clips();
    if (after)
        RKInsertListItemAfter(&head, clip, after);
    else
        RKInsertListItemAt(&head, clip, 0);
    *KXClipShelfTrack::clips() = static_cast<_RKClip*>(head);
    return KXTimelineVideoTrack::cellForRKClip(clip);
}

void DMClipShelf::drawRect(LMRect rect)
{
    LMColor::colorWithCalibratedRed(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1.0f)->setFill();
    LMRectFill(rect);
    // Also rebuilds the hot spots used by cellHitTest; without this call clicks would be matched
    // against outdated cells.
    drawAllTracksInRect(rect);
    mMarqueeOverlay->setIsVisible(true);
    // Set on every draw so that the overlay follows a resized shelf; drawn last, it lies above the
    // cells.
    mMarqueeOverlay->setFrame(bounds());
    mMarqueeOverlay->setCoordinateSpace(bounds());
    mMarqueeOverlay->drawInRect(rect);
}

void DMClipShelf::shelfMatrixClicked(LMObject*)
{
    if (KXTimelineView* clipViewer = KXTimelineView::instance())
        clipViewer->deselectAllTracks();
    LMRef<LMArray> selected = mClipTrack->selectedCells();
    if (selected->count() != 1)
        return;
    // All flags are cleared before the one clip is marked, so the list agrees with the single
    // selected cell. With any other number of selected cells the method has already returned.
    RKDeselectAllListItems(*KXClipShelfTrack::clips());
    RKGetProject()->selection.selType = kRKShelfSelection;
    if (_RKClip* clip = static_cast<DynamicTrackCell*>(selected->objectAtIndex(0))->rkClip())
        clip->selected = 1;
    RKMediaLayer().updateMainMovie();
}

void DMClipShelf::prepareForClear()
{
    DynamicMatrix::prepareForClear();
    mClipTrack->prepareForClear();
}

void DMClipShelf::updateForEdit()
{
    // Replaces the base version without calling it: the same two steps, with the track's layout
    // between them.
    KXResetScrubberSelection();
    mClipTrack->updateContents();
    RKMediaLayer().updateMainMovie();
}

void DMClipShelf::selectAll(LMObject*)
{
    mClipTrack->selectAll();
}

void DMClipShelf::splitClip(LMObject*)
{
    // Read before the split, so the slot below is that of the clip selected when the command came,
    // whatever the split does to the selection.
    auto* original = static_cast<_RKClip*>(RKGetFirstSelectedListItem(*KXClipShelfTrack::clips()));
    _RKClip* second = DynamicMatrix::splitClip();
    if (!second)
        return;
    DynamicTrackCell* cell = KXTimelineVideoTrack::cellForRKClip(second);
    const LMPoint origin = original ? LMMakePoint(original->shelfX, original->shelfY) : LMMakePoint(-1, -1);
    const LMPoint freed = pushDisplaceAfterPoint(origin);
    // A slot the second half already names is emptied before the freed one is filled. In the
    // reverse order, the cell would be erased again if both were the same slot.
    if (second->shelfX != -1)
        mClipTrack->cellMatrix().setValueAtPoint(nullptr, LMMakePoint(second->shelfX, second->shelfY));
    mClipTrack->cellMatrix().setValueAtPoint(cell, freed);
    // Must be set before the notice goes out: shelfDidChange respects a stored slot but gives a
    // clip still at -1 the first free one.
    second->shelfX = static_cast<int16_t>(freed.x);
    second->shelfY = static_cast<int16_t>(freed.y);
    KXNotifyListChangedAddedItem(KXClipShelfTrack::clips(), second);
    mClipTrack->updateContents();
    KXUpdateMovieViewAtPlayHead();
    const int64_t start = RKGetClipStartFrame(*KXClipShelfTrack::clips(), second, 0);
    KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(start), this);
}

void DMClipShelf::unhandledMouseDown(LMEvent* event, LMPoint)
{
    // Reached when a click hit no cell. The overlay may take it as the start of a rubber band;
    // otherwise a left click stops the monitor and drops the selection.
    if (mMarqueeOverlay->mouseDown(event))
        return;
    if (event && event->type() == LMLeftMouseDown) {
        DynamicMatrixNeighbour().stopMonitor(this);
        DynamicMatrixNeighbour().deselectAndUpdateEverything();
    }
}

void DMClipShelf::keyDown(LMEvent* event)
{
    LMString* characters = event ? event->charactersIgnoringModifiers() : nullptr;
    const std::string text = characters ? characters->utf8() : std::string();
    // Comparing one byte is enough: in UTF-8 the value 0x7F is a character of its own and does not
    // occur inside longer sequences. The key is consumed even with nothing selected.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == kDeleteCharacter) {
        if (RKGetCurrentSelection())
            clear(this);
        return;
    }
    DynamicMatrix::keyDown(event);
}

LMMenu* DMClipShelf::menuForEvent(LMEvent* event)
{
    LMMenu* menu = DynamicMatrix::menuForEvent(event);
    // The base answers null where no cell was hit, and the view's own menu then serves the empty
    // space.
    return menu ? menu : LMView::menu();
}

void DMClipShelf::scrollToSelection()
{
    LMRef<LMArray> selected = mClipTrack->selectedCells();
    if (selected->count() == 0)
        return;
    // Grows to enclose every selected cell, gaps included: cells from 0 to 100 and from 300 to 400
    // ask for the span from 0 to 400.
    LMRect u = LMZeroRect;
    for (size_t i = 0; i < selected->count(); ++i)
        u = LMUnionRect(u, mClipTrack->cellPresentRect(static_cast<DynamicTrackCell*>(selected->objectAtIndex(i))));
    scrollRectToVisible(u);
}
