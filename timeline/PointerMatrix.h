#pragma once
// A grid of rows x columns of pointers (not owned), row-major: the layout
// model of the clip shelf. A grid point is x = column, y = row; a grid size
// is width = columns, height = rows. Inserting pushes the following cells one
// place on, adding rows as needed, and writes each moved cell's new place
// into its clip record's shelf column and row.
#include "core/RKForeignTypes.h"

#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>
#include <vector>

class PointerMatrix {
public:
    // The clip record of a stored pointer (a shelf cell), whose shelf fields
    // follow the cell when it is pushed on; null when it has none.
    using ClipOfValue = _RKClip* (*)(void* value);

    PointerMatrix() = default;
    explicit PointerMatrix(LMSize size) { setSize(size); }

    void setClipOfValue(ClipOfValue clipOf) noexcept { mClipOf = clipOf; }
    LMSize size() const noexcept { return LMMakeSize(static_cast<float>(mCols), static_cast<float>(mRows)); }
    // Keeps the cells that fit; negative or NaN sizes count as 0.
    void setSize(LMSize size);
    void addRow();
    // Points with a negative or NaN coordinate or outside the grid are
    // ignored (stores) or answer null (reads).
    void setValueAtPoint(void* value, LMPoint point);
    void* valueAtPoint(LMPoint point) const;
    // The first empty cell in row-major order; (-1, -1) when none.
    LMPoint firstFreeCell() const;
    // -1 when no cell is occupied.
    int32_t lastOccupiedRow() const;
    LMPoint pushDisplaceAfterPoint(LMPoint point) { return pushDisplaceAtPoint(point, 1); }
    // Frees the cell offset places after the point by moving the run of
    // occupied cells that starts there one place on; answers the freed
    // cell's point (which still holds the pointer moved out of it). A point
    // with a negative or NaN coordinate, or a grid without columns, changes
    // nothing and answers the point unchanged.
    LMPoint pushDisplaceAtPoint(LMPoint point, int32_t offset);
    void clear();
    void removeValuesIdenticalTo(const void* value);

private:
    bool indexOf(LMPoint point, size_t* index) const;
    void moved(size_t index);

    uint32_t mRows = 0;
    uint32_t mCols = 0;
    std::vector<void*> mCells;
    mutable int32_t mMaxY = -1;
    ClipOfValue mClipOf = nullptr;
};
