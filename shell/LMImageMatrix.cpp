/*
 * Cuts cells out of one image on demand and keeps each piece it makes, so a repeated request for a
 * cell returns the same object.
 */
#include "shell/LMImageMatrix.h"

// Without an image the artwork rectangle has no size, and imageAtPoint returns null.
LMImageMatrix::LMImageMatrix(LMImage* image, LMSize gridSize)
    : mImage(image), mImageRect(LMMakeRect(0, 0, image ? image->size().width : 0, image ? image->size().height : 0)),
      mGridSize(gridSize),
      mBlockSize(LMMakeSize(mImageRect.size.width / gridSize.width, mImageRect.size.height / gridSize.height))
{
}

LMRef<LMImageMatrix> LMImageMatrix::matrixWithImageNamed(std::string_view name, LMSize gridSize)
{
    LMRef<LMImage> image = LMImage::imageNamed(name);
    return image ? LMMake<LMImageMatrix>(image.get(), gridSize) : nullptr;
}

// With 4 rows of height 20, row 0 is cut from y = (4 - 1 - 0) * 20 = 60 and row 3 from y = 0. The
// returned piece belongs to mCache.
LMImage* LMImageMatrix::imageAtPoint(LMPoint cell)
{
    const std::pair<float, float> key{cell.x, cell.y};
    if (auto found = mCache.find(key); found != mCache.end())
        return found->second.get();
    if (!mImage)
        return nullptr;
    // Rows count from the top; the artwork's coordinates grow upwards.
    const LMRect rect = LMMakeRect(cell.x * mBlockSize.width, (mGridSize.height - 1 - cell.y) * mBlockSize.height,
                                   mBlockSize.width, mBlockSize.height);
    // A cell outside the grid has no overlap and ends as null, without a cache entry.
    const LMRect part = LMIntersectionRect(rect, mImageRect);
    if (LMIsEmptyRect(part))
        return nullptr;
    LMRef<LMImage> piece = LMImage::imageWithSize(part.size);
    if (!piece)
        return nullptr;
    piece->lockFocus();
    mImage->drawAtPoint(LMMakePoint(0, 0), part, LMCompositeSourceOver, 1.0f);
    piece->unlockFocus();
    mCache.emplace(key, piece);
    return piece.get();
}
