#pragma once
// One animated row of cells inside a matrix view. The track keeps its cells
// in order, gives each a target rectangle in the host's coordinates and
// glides it there with a short eased animation while a fast display timer
// redraws only what moved. It finds cells at and near points, tracks the
// mouse on a cell, drags cells out and takes drops. Concrete tracks override
// the template operations; callers rely on the order in which the base calls
// them.
#include "timeline/BlockList.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/MapTable.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMPasteboard.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class LMEvent;
class LMImage;
class LMMenu;
class LMPasteboard;
class LMTrackingEventSource;

// The base track's pasteboard type for its cells.
inline constexpr const char* DynamicTrackCellPboardType = "DynamicTrackCellPboardType";

// The straight line through the point in the direction of the angle.
struct TrackBoundary {
    float angle = 0;
    LMPoint point;
};

// A hit-test record of the host: a cell's present rectangle, its track and
// the cell (neither retained).
struct HotSpot {
    LMRect rect;
    DynamicTrack* track;
    DynamicTrackCell* cell;
};

enum DynamicTrackInsertMode : uint32_t {
    kInsertModeNone = 0,
    kInsertModeOnto = 1,   // the drop applies to the anchor cell
    kInsertModeBefore = 2, // before the anchor; no anchor: after the last cell
    kInsertModeAfter = 3,  // after the anchor, the last cell (none: the track is empty)
};

class DynamicTrack : public LMObject, public LMPasteboardOwner {
public:
    // A cell travels 0.2 s up to this distance and 0.4 s from the next on.
    static constexpr float kShortTravel = 90.0f;
    static constexpr float kLongTravel = 150.0f;
    static constexpr double kDisplayInterval = 0.001;
    static constexpr float kDragThreshold = 2.3f;
    static constexpr float kMaxDragImageWidth = 4096.0f;
    // Periodic events of the mouse loop: after 1 s, then every 0.1 s.
    static constexpr double kPeriodicDelay = 1.0;
    static constexpr double kPeriodicInterval = 0.1;

    explicit DynamicTrack(DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~DynamicTrack() override;

    // Host.
    DynamicTrackHost* view() const noexcept { return mView; }
    // Stores the host (not retained) and reflows without animation.
    void setView(DynamicTrackHost* view);
    // Forgets a host that is going away: no reflow, no more animation.
    void detachView() noexcept
    {
        mView = nullptr;
        mDisplayTimer.reset();
    }
    LMRect bounds() const noexcept { return mBounds; }
    void setBounds(LMRect bounds) noexcept { mBounds = bounds; }
    virtual void viewFrameChanged() { reflowWithAnimation(true); }

    // Cells.
    void addCell(DynamicTrackCell* cell);
    void insertCell(DynamicTrackCell* cell, size_t index);
    virtual void removeCell(DynamicTrackCell* cell);
    // No reflow and no redisplay: the caller asks for them.
    virtual void removeAllCells();
    LMRef<LMArray> cells() const;
    size_t numberOfCells() const noexcept { return mCells->count(); }
    DynamicTrackCell* cellAtIndex(size_t index) const;
    size_t indexOfCell(const DynamicTrackCell* cell) const { return mCells->indexOfObjectIdenticalTo(cell); }
    DynamicTrackCell* cellAtOffset(int32_t offset, const DynamicTrackCell* cell) const;
    size_t indexBeforeCell(const DynamicTrackCell* cell) const { return indexOfCell(cell); }
    size_t indexAfterCell(const DynamicTrackCell* cell) const { return indexOfCell(cell) + 1; }

    // Rectangles.
    void setRectOfCell(DynamicTrackCell* cell, LMRect rect, bool animate);
    LMRect cellPresentRect(const DynamicTrackCell* cell);
    LMRect cellTargetRect(const DynamicTrackCell* cell) const;
    LMRect cellLastDrawRect(const DynamicTrackCell* cell) const;
    bool cellAnimating(const DynamicTrackCell* cell);
    void setLastDrawRect(LMRect rect, const DynamicTrackCell* cell);
    LMRect cellUnionRect() const noexcept { return mContentRect; }
    virtual LMRect occupiedRect() { return mContentRect; }

    // Animation and display.
    virtual void reflowWithAnimation(bool animate);
    void setNeedsAnimation(bool needed);
    // One tick of the display timer.
    virtual void animate();
    bool isAnimating() const noexcept { return mDisplayTimer != nullptr; }
    void invalidateDisplayOptimization();
    virtual void drawInRect(LMRect rect);

    // Geometry and hit testing.
    virtual float cellFieldAngleAtPoint(LMPoint point) { return 0.0f; }
    static float rotateAngle(float angle, float by, float period);
    static float angleOfVector(LMSize vector);
    TrackBoundary medianBoundaryForCell(const DynamicTrackCell* cell);
    static bool isPointToLeftOfLine(LMPoint point, TrackBoundary line);
    float transformedProximity(LMPoint reference, LMPoint satellite);
    DynamicTrackCell* nearestCellToPoint(LMPoint point, bool cellSequenceBias, float* distance);
    // Every cell holding the point, last to first; nil when none.
    LMRef<LMArray> allCellsBeneathPoint(LMPoint point);
    DynamicTrackCell* cellBeneathPoint(LMPoint point);
    DynamicTrackCell* cellToLeftOfPoint(LMPoint point);
    DynamicTrackCell* cellToRightOfPoint(LMPoint point);
    void appendHotSpotsToBlockList(BlockList& list);
    virtual bool pointInCroppedArea(LMPoint point, const DynamicTrackCell* cell) { return true; }

    // Mouse and outbound drag. The loop takes its events from the source
    // (the application's in the event-tracking mode unless one is given);
    // every wait ends after the time-out, which ends the gesture as a
    // mouse-up would.
    void setTrackingEvents(LMTrackingEventSource* source) noexcept { mTrackingEvents = source; }
    void setTrackingTimeout(double seconds) noexcept { mTrackingTimeout = seconds; }
    virtual void mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell);
    virtual LMMenu* menuForEventOnCell(const LMEvent* event, DynamicTrackCell* cell) { return nullptr; }
    // True when an outbound drag ran and the loop must end.
    virtual bool dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                          const LMEvent* previousEvent);
    // A double click asks for the clip's information.
    virtual void clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp);
    virtual void startDragging() { mDragging = true; }
    virtual void doneDragging() { mDragging = false; }
    virtual void modifiersDidChangeWhileDragging() {}
    virtual void willBeginOutboundDrag() {}
    virtual float dragAlpha() { return 0.5f; }
    // The rectangle a drag image of the cells covers, at most 4096 points
    // wide around the mouse, and the image's origin in the view.
    LMRect dragImageRect(const LMArray* cells, LMPoint mouseInView, LMPoint* origin);
    virtual LMRef<LMImage> getDragImage(LMPoint* origin, const LMArray* cells, float alpha, LMPoint mouseInView,
                                        DynamicTrackCell* draggedCell);
    LMArray* draggedCells() const noexcept { return mDraggedCells.get(); }
    virtual std::vector<std::string> draggableTypesOfCell(DynamicTrackCell* cell)
    {
        return {DynamicTrackCellPboardType};
    }
    void putCellsOntoPasteboard(const LMArray* cells, LMPasteboard* pasteboard,
                                const std::vector<std::string>& types);
    virtual void putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard,
                                              const std::string& type) {}
    // The drag pasteboard's lazy data: the dragged cells, when there are any.
    void provideDataForType(LMPasteboard* pasteboard, std::string_view type) override;
    // The pasteboard does not retain its owner: a track that goes while it
    // still owns the drag pasteboard empties it on its way out.
    void pasteboardChangedOwner(LMPasteboard* pasteboard) override;
    // The framework's end of the outbound drag.
    void draggedImageEnded(uint32_t operation);
    virtual uint32_t draggingSourceOperationMask(bool local) { return ~0u; }
    // A destination that took the dragged clips by address asks the source
    // to give them up; only sources that answer true here are asked.
    virtual bool answersRelinquishOwnership() const { return false; }
    virtual bool relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type) { return false; }

    // Drop side.
    virtual uint32_t draggingEntered(const DynamicTrackDragInfo& info);
    virtual uint32_t draggingUpdated(const DynamicTrackDragInfo& info);
    virtual void draggingExited(const DynamicTrackDragInfo& info) { setInsertAnchor(nullptr, kInsertModeNone); }
    virtual uint32_t dragOperationForUpdatedState(const DynamicTrackDragInfo& info);
    virtual DynamicTrackCell* insertAnchorAtPoint(LMPoint point, uint32_t* mode, const DynamicTrackDragInfo& info);
    void setInsertAnchor(DynamicTrackCell* anchor, uint32_t mode);
    DynamicTrackCell* insertAnchor() const noexcept { return mDragInsertAnchor; }
    uint32_t insertMode() const noexcept { return mDragInsertMode; }
    float insertWidth() const noexcept { return mDragInsertWidth; }
    void setInsertWidth(float width) noexcept { mDragInsertWidth = width; }
    virtual bool prepareForDragOperation(const DynamicTrackDragInfo& info) { return false; }
    virtual bool performDragOperation(const DynamicTrackDragInfo& info) { return false; }
    virtual void concludeDragOperation(const DynamicTrackDragInfo& info) { reflowWithAnimation(true); }
    virtual std::vector<std::string> handledDraggedTypes() { return {}; }
    virtual uint32_t recognizedOperationsForDraggedType(const std::string& type, const DynamicTrackDragInfo& info)
    {
        return 0;
    }
    virtual uint32_t preferredOperation(uint32_t allowed, uint32_t* insertMode, const std::string& type)
    {
        return 0;
    }
    bool enteredDragIsConsiderable() const noexcept { return mEnteredDragIsConsiderable; }
    const std::string& dropSelectedPboardType() const noexcept { return mDropSelectedPboardType; }
    uint32_t dropSelectedOperation() const noexcept { return mDropSelectedOperation; }

    // Selection.
    virtual LMRef<LMArray> selectedCells() { return LMArray::array(); }
    void selectAll();
    virtual void deselectAllCells();
    virtual void setSelectedOfCells(bool selected, int32_t first, int32_t last, bool exclusively) {}
    // Selects the cell's clip alone and moves the play head to its start.
    void exclusivelySelectVideoCell(DynamicTrackCell* cell);

    // Tool tips: one rectangle per cell that has a text (asked again when
    // the tip shows).
    void createToolTips();
    LMRef<LMString> stringForToolTipAtPoint(LMPoint point);

protected:
    // The drop state, for tracks that follow a drag their own way.
    void setEnteredDragIsConsiderable(bool considerable) noexcept { mEnteredDragIsConsiderable = considerable; }
    uint32_t currentDragOperationMask() const noexcept { return mCurrentDragOperationMask; }
    void setCurrentDragOperationMask(uint32_t mask) noexcept { mCurrentDragOperationMask = mask; }
    void setDropSelectedOperation(uint32_t operation) noexcept { mDropSelectedOperation = operation; }
    void setDropSelectedPboardType(const std::string& type) { mDropSelectedPboardType = type; }
    // What the concrete tracks' layouts read and skip.
    bool isHiddenDraggedCell(const DynamicTrackCell* cell) const;
    // Takes the cell and its place out without a reflow (the caller
    // rebuilds the order and reflows once).
    void forgetCell(DynamicTrackCell* cell);
    bool dragging() const noexcept { return mDragging; }
    LMMutableArray* cellArray() const noexcept { return mCells.get(); }
    // Keeps the dragged cells and the set the hiding tests look them up in
    // together (a snapshot: the selection answered may change meanwhile).
    void setDraggedCells(const LMArray* cells);
    // The mouse loops' events (the application's unless the test gave some)
    // and how long one wait lasts.
    LMTrackingEventSource& trackingEvents() const;
    double trackingTimeout() const noexcept { return mTrackingTimeout; }

private:
    struct Metacell;
    Metacell* metacellOf(const DynamicTrackCell* cell) const;
    Metacell* ensureMetacell(DynamicTrackCell* cell);
    LMRect presentRect(Metacell* m);
    bool animating(const Metacell* m);

    DynamicTrackClock& mClock;
    LMRef<LMMutableArray> mCells;
    LMRef<MapTable> mMetacells;
    bool mDragging = false;
    bool mDragJustStarted = false;
    bool mOwnsDragPasteboard = false;
    bool mEnteredDragIsConsiderable = false;
    uint32_t mCurrentDragOperationMask = 0;
    uint32_t mDropSelectedOperation = 0;
    std::string mDropSelectedPboardType;
    DynamicTrackCell* mDragInsertAnchor = nullptr;
    uint32_t mDragInsertMode = kInsertModeNone;
    LMRef<LMArray> mDraggedCells;
    std::unordered_set<const LMObject*> mDraggedSet;
    float mDragInsertWidth = 100.0f;
    bool mDisplayCellsDuringDrag = false;
    LMRect mContentRect = LMZeroRect;
    LMRect mBounds = LMMakeRect(0, 0, 4294967296.0f, 4294967296.0f);
    DynamicTrackHost* mView = nullptr;
    std::unique_ptr<DynamicTrackClock::Timer> mDisplayTimer;
    LMTrackingEventSource* mTrackingEvents = nullptr;
    double mTrackingTimeout = 600.0;
};
