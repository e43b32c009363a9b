#pragma once
// An artwork image cut into a grid of equal cells handed out as separate
// images, each cut once and kept. A cell is named by (column, row): column 0
// is the left column, row 0 the top row of the artwork.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMImage.h"

#include <map>
#include <string_view>
#include <utility>

class LMImageMatrix : public LMObject {
public:
    LMImageMatrix(LMImage* image, LMSize gridSize);
    // nil when the application has no image of that name.
    static LMRef<LMImageMatrix> matrixWithImageNamed(std::string_view name, LMSize gridSize);

    // The size of one cell.
    LMSize imageSize() const noexcept { return mBlockSize; }
    // The part of the cell that overlaps the artwork, or nil.
    LMImage* imageAtPoint(LMPoint cell);

private:
    LMRef<LMImage> mImage;
    LMRect mImageRect;
    LMSize mGridSize;
    LMSize mBlockSize;
    std::map<std::pair<float, float>, LMRef<LMImage>> mCache;
};
