#pragma once
// The one track of the clip shelf: a cell for every clip of the project's
// shelf list, laid out on a grid of two columns (16:9 projects) or three
// and as many rows as needed. Every clip keeps its grid position in its own
// record (its shelf column and row), so the arrangement survives rebuilds,
// saving and loading; the track mirrors those positions in a pointer grid
// and derives each cell's rectangle from the position and the visible
// width. The selection is the records' selected flags. Clips are dragged
// out by address (and as their media files), dropped back onto free or
// taken slots (moved or copied, with undo), and files, web addresses and
// file specifications dropped on a slot are imported there.
#include "timeline/DynamicMatrix.h"
#include "timeline/DynamicTrack.h"
#include "timeline/PointerMatrix.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/KXPasteboardUtil.h"

#include <string>
#include <vector>

class DMClipShelf;

// A file specification record of a dragged file (flavour 'Hpfl').
inline constexpr const char* KXFileSpecificationFlavorType = "CorePasteboardFlavorType 0x4870666C";

class KXClipShelfTrack : public DynamicTrack {
public:
    static constexpr int32_t kRows = 20;
    static constexpr float kDragAlpha = 0.9f;
    static constexpr float kDraggedCellAlpha = 0.2f;
    static constexpr float kInsertHighlight = 0.15f;
    // A file specification: volume (2 bytes), folder (4) and a name of at
    // most 63 bytes after its length byte.
    static constexpr size_t kFileSpecificationSize = 70;
    // The items of a drop of files, in their order: the files' names, and
    // any web addresses dropped with them.
    static std::vector<std::string> droppedFileItems(LMPasteboard* board);
    static constexpr uint8_t kFileSpecificationMaxName = 63;
    // The undo kind of every move of clips.
    static constexpr uint8_t kMoveClipsUndoKind = 6;

    explicit KXClipShelfTrack(DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~KXClipShelfTrack() override;

    DMClipShelf* shelf() const;
    // The core's shelf list of the current project.
    static _RKClip** clips();

    // Grid and layout.
    void recalculateMetrics();
    void updateContents();
    void viewFrameChanged() override { reflowWithAnimation(true); }
    PointerMatrix& cellMatrix() noexcept { return mCellMatrix; }
    LMPoint firstFreeCell();
    LMPoint pushDisplaceAfterPoint(LMPoint point) { return mCellMatrix.pushDisplaceAfterPoint(point); }
    LMPoint cellPositionForGridLoc(LMPoint gridPoint) const;
    LMPoint gridPointFromViewPoint(LMPoint viewPoint) const;
    LMRect assignRectForCell(DynamicTrackCell* cell);
    void reflowWithAnimation(bool animate) override;
    LMRect occupiedRect() override;
    void drawInRect(LMRect rect) override;
    void clipDidChange(LMNotification* notification);
    void removeCell(DynamicTrackCell* cell) override;
    void removeAllCells() override;
    void prepareForClear();
    LMRect transformRect(LMRect rect, float angle);
    float intercellSpacing() const noexcept { return mIntercellSpacing; }
    LMSize cellHoleSize() const noexcept { return mCellHoleSize; }
    int16_t columnsThatFit() const noexcept { return mColumnsThatFit; }
    LMPoint insertPoint() const noexcept { return mInsertPoint; }
    // The insert point while a drag shows one, else (-1, -1).
    LMPoint currentInsertPoint() const;
    LMPoint lastHighlightedGridPoint() const noexcept { return mLastHighlightedGridPoint; }
    static LMSize cellSize();

    // Selection and clicks.
    LMRef<LMArray> selectedCells() override;
    void setSelectedOfCells(bool selected, int32_t from, int32_t to, bool exclusively) override;
    void selectSimilarClips();
    void mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell) override;
    void clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp) override;
    LMMenu* menuForEventOnCell(const LMEvent* event, DynamicTrackCell* cell) override;

    // Drag source.
    bool dragCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* dragEvent,
                  const LMEvent* previousEvent) override;
    float dragAlpha() override { return kDragAlpha; }
    std::vector<std::string> draggableTypesOfCell(DynamicTrackCell* cell) override;
    void putCellsOntoPasteboardAsType(const LMArray* cells, LMPasteboard* pasteboard, const std::string& type) override;
    LMRef<LMImage> getDragImage(LMPoint* origin, const LMArray* cells, float alpha, LMPoint mouseInView,
                                DynamicTrackCell* draggedCell) override;
    uint32_t draggingSourceOperationMask(bool local) override;
    bool answersRelinquishOwnership() const override { return true; }
    bool relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type) override;

    // Drop side.
    std::vector<std::string> handledDraggedTypes() override;
    uint32_t recognizedOperationsForDraggedType(const std::string& type, const DynamicTrackDragInfo& info) override;
    uint32_t preferredOperation(uint32_t allowed, uint32_t* insertMode, const std::string& type) override;
    uint32_t dragOperationForUpdatedState(const DynamicTrackDragInfo& info) override;
    bool prepareForDragOperation(const DynamicTrackDragInfo& info) override;
    bool performDragOperation(const DynamicTrackDragInfo& info) override;
    void resetDragging() { setInsertAnchor(nullptr, kInsertModeNone); }
    bool performVideoCellDragOperation(const DynamicMatrixDragInfo& info);
    bool performFilenameDragOperation(const DynamicMatrixDragInfo& info);
    bool performURLDragOperation(const DynamicMatrixDragInfo& info);
    bool performHPFLDragOperation(const DynamicMatrixDragInfo& info);

    // Clip pointers on a pasteboard: written as record addresses beside
    // this process's token; read back only as live records of the current
    // project's timeline and shelf lists (anything else is skipped). False
    // when the pasteboard holds no pointers of this process.
    static bool writeClipPointers(const LMArray* cells, LMPasteboard* pasteboard);
    static bool readClipPointers(LMPasteboard* pasteboard, std::vector<_RKClip*>* clips, bool* sourceStillOwnsClips);
    // The anchor that stands for "the insert point is mInsertPoint".
    static DynamicTrackCell* insertPointAnchor();

private:
    void announceSelectionChange();
    bool isDraggedOutCell(const DynamicTrackCell* cell) const;
    LMRect gridRect(int32_t column, int32_t row, LMSize size) const;

    PointerMatrix mCellMatrix;
    float mDisplacementAngle = 0;
    float mIntercellSpacing = 0;
    LMSize mCellHoleSize = LMZeroSize;
    int16_t mColumnsThatFit = 1;
    LMPoint mInsertPoint = LMMakePoint(-1, -1);
    LMPoint mLastHighlightedGridPoint = LMMakePoint(-1, -1);
};
