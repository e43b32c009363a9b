#include "timeline/PointerMatrix.h"

#include "core/RKClip.h"

#include <cmath>

namespace {

uint32_t count(float value)
{
    return std::isnan(value) || value <= 0 ? 0 : static_cast<uint32_t>(value);
}

bool usable(LMPoint point)
{
    return !std::isnan(point.x) && !std::isnan(point.y) && point.x >= 0 && point.y >= 0;
}

} // namespace

void PointerMatrix::setSize(LMSize size)
{
    const uint32_t cols = count(size.width);
    const uint32_t rows = count(size.height);
    mMaxY = -1;
    if (cols == mCols && rows == mRows)
        return;
    std::vector<void*> cells(static_cast<size_t>(cols) * rows, nullptr);
    for (uint32_t y = 0; y < rows && y < mRows; ++y)
        for (uint32_t x = 0; x < cols && x < mCols; ++x)
            cells[static_cast<size_t>(y) * cols + x] = mCells[static_cast<size_t>(y) * mCols + x];
    mCells.swap(cells);
    mCols = cols;
    mRows = rows;
}

void PointerMatrix::addRow()
{
    setSize(LMMakeSize(static_cast<float>(mCols), static_cast<float>(mRows + 1)));
}

bool PointerMatrix::indexOf(LMPoint point, size_t* index) const
{
    if (!usable(point))
        return false;
    const auto x = static_cast<uint32_t>(point.x);
    const auto y = static_cast<uint32_t>(point.y);
    if (x >= mCols || y >= mRows)
        return false;
    *index = static_cast<size_t>(y) * mCols + x;
    return true;
}

void PointerMatrix::setValueAtPoint(void* value, LMPoint point)
{
    size_t index = 0;
    if (!indexOf(point, &index))
        return;
    mCells[index] = value;
    mMaxY = -1;
}

void* PointerMatrix::valueAtPoint(LMPoint point) const
{
    size_t index = 0;
    return indexOf(point, &index) ? mCells[index] : nullptr;
}

LMPoint PointerMatrix::firstFreeCell() const
{
    for (size_t index = 0; index < mCells.size(); ++index)
        if (!mCells[index])
            return LMMakePoint(static_cast<float>(index % mCols), static_cast<float>(index / mCols));
    return LMMakePoint(-1, -1);
}

int32_t PointerMatrix::lastOccupiedRow() const
{
    if (mMaxY != -1)
        return mMaxY;
    for (size_t index = mCells.size(); index-- > 0;)
        if (mCells[index]) {
            mMaxY = static_cast<int32_t>(index / mCols);
            return mMaxY;
        }
    return -1;
}

void PointerMatrix::moved(size_t index)
{
    if (!mClipOf)
        return;
    if (_RKClip* clip = mClipOf(mCells[index])) {
        clip->shelfX = static_cast<int16_t>(index % mCols);
        clip->shelfY = static_cast<int16_t>(index / mCols);
    }
}

LMPoint PointerMatrix::pushDisplaceAtPoint(LMPoint point, int32_t offset)
{
    if (!usable(point) || mCols == 0)
        return point;
    mMaxY = -1;
    auto x = static_cast<uint32_t>(point.x);
    auto y = static_cast<uint32_t>(point.y);
    if (x >= mCols)
        x = mCols - 1;
    if (mRows == 0 || y >= mRows) {
        y = mRows == 0 ? 0 : mRows - 1;
        addRow();
    }
    const int64_t signedTarget = static_cast<int64_t>(y) * mCols + x + offset;
    if (signedTarget < 0)
        return point;
    const auto target = static_cast<size_t>(signedTarget);
    const LMPoint result = LMMakePoint(static_cast<float>(target % mCols), static_cast<float>(target / mCols));
    while (target >= mCells.size())
        addRow();
    if (!mCells[target])
        return result;
    size_t empty = target + 1;
    while (empty < mCells.size() && mCells[empty])
        ++empty;
    while (empty >= mCells.size())
        addRow();
    for (size_t index = empty; index > target; --index) {
        mCells[index] = mCells[index - 1];
        moved(index);
    }
    mMaxY = -1;
    return result;
}

void PointerMatrix::clear()
{
    std::fill(mCells.begin(), mCells.end(), nullptr);
    mMaxY = -1;
}

void PointerMatrix::removeValuesIdenticalTo(const void* value)
{
    for (void*& cell : mCells)
        if (cell == value)
            cell = nullptr;
    mMaxY = -1;
}
