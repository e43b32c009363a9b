/*
 * Holds 32-bit pictures either in a vector of their own or as a view of the caller's memory, and
 * reads, scales and copies them. Both kinds go through the same base pointer and row stride, so
 * pixelAt and render need not know which they have. Loading and scaling fill a new image through
 * mutableRow, which reaches only the image's own vector. The bitmap context keeps a bare pointer,
 * so its memory must still exist at each render.
 */
#include "platform/prismcore/PFImage.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

LMRef<PFVector> PFVector::vectorWithX(float x, float y) { return LMMake<PFVector>(std::vector<float>{x, y}); }

LMRef<PFVector> PFVector::vectorWithX(float x, float y, float z, float w)
{
    return LMMake<PFVector>(std::vector<float>{x, y, z, w});
}

// Negative sizes count as 0 before the cast to size_t, which would turn -1 into an enormous pixel
// count.
PFImage::PFImage(int width, int height)
    : mOwned(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0))),
      mRowBytes(static_cast<std::ptrdiff_t>(std::max(width, 0)) * 4), mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0))
{
    mPixels = reinterpret_cast<const std::uint8_t*>(mOwned.data());
}

PFImage::PFImage(const void* pixels, std::ptrdiff_t rowBytes, int width, int height)
    : mPixels(static_cast<const std::uint8_t*>(pixels)), mRowBytes(rowBytes), mWidth(width), mHeight(height)
{
}

LMRef<PFImage> PFImage::imageWithBytesNoCopy(const void* pixels, std::ptrdiff_t rowBytes, int width, int height,
                                             PFFormat)
{
    // A row of 64 pixels needs at least 256 bytes. The test also turns away negative strides, so
    // rows must run top down in memory.
    if (!pixels || width <= 0 || height <= 0 || rowBytes < static_cast<std::ptrdiff_t>(width) * 4)
        return {};
    return LMAdopt(new PFImage(pixels, rowBytes, width, height));
}

LMRef<PFImage> PFImage::imageWithContentsOfFile(const std::filesystem::path& file)
{
    QImage picture(QString::fromStdString(file.string()));
    if (picture.isNull())
        return {};
    // ARGB32 has the same native words and straight alpha as PFImage, so whole rows can be copied
    // as they are.
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    auto image = LMMake<PFImage>(picture.width(), picture.height());
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(image->mutableRow(y), picture.constScanLine(y), static_cast<std::size_t>(picture.width()) * 4);
    return image;
}

std::uint32_t PFImage::pixelAt(int x, int y) const
{
    // Must come before the clamps: with no pixels the upper bound would be -1, below the lower
    // one, which std::clamp does not allow.
    if (mWidth == 0 || mHeight == 0)
        return 0;
    x = std::clamp(x, 0, mWidth - 1);
    y = std::clamp(y, 0, mHeight - 1);
    std::uint32_t p;
    std::memcpy(&p, mPixels + y * mRowBytes + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return p;
}

LMRef<PFImage> PFImage::imageByApplyingScale(float sx, float sy) const
{
    if (!(sx > 0) || !(sy > 0))
        return {};
    const int w = std::max(1, static_cast<int>(std::lround(mWidth * sx)));
    const int h = std::max(1, static_cast<int>(std::lround(mHeight * sy)));
    auto out = LMMake<PFImage>(w, h);
    for (int y = 0; y < h; ++y) {
        // Maps pixel centres. With sy 2, output row 1 lands at 0.25 and takes 3/4 of source row 0
        // and 1/4 of row 1; output row 0 lands at -0.25, and pixelAt clamps its source row -1 to
        // 0.
        const float fy = (static_cast<float>(y) + 0.5f) / sy - 0.5f;
        const int y0 = static_cast<int>(std::floor(fy));
        const float wy = fy - static_cast<float>(y0);
        std::uint32_t* row = out->mutableRow(y);
        for (int x = 0; x < w; ++x) {
            const float fx = (static_cast<float>(x) + 0.5f) / sx - 0.5f;
            const int x0 = static_cast<int>(std::floor(fx));
            const float wx = fx - static_cast<float>(x0);
            const std::uint32_t p[4] = {pixelAt(x0, y0), pixelAt(x0 + 1, y0), pixelAt(x0, y0 + 1),
                                        pixelAt(x0 + 1, y0 + 1)};
            std::uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                auto c = [&](int i) { return static_cast<float>((p[i] >> shift) & 0xFF); };
                const float top = c(0) + (c(1) - c(0)) * wx, bottom = c(2) + (c(3) - c(2)) * wx;
                // Both weights lie between 0 and 1, so the sum stays within 0 to 255 and cannot
                // spill into the next channel.
                result |= static_cast<std::uint32_t>(std::lround(top + (bottom - top) * wy)) << shift;
            }
            row[x] = result;
        }
    }
    return out;
}

PFBitmapContext::PFBitmapContext(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds)
    : mPixels(static_cast<std::uint8_t*>(pixels)), mRowBytes(rowBytes), mBounds(bounds)
{
}

LMRef<PFBitmapContext> PFBitmapContext::contextWithBitmap(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds,
                                                          PFFormat)
{
    if (!pixels)
        return {};
    return LMMake<PFBitmapContext>(pixels, rowBytes, bounds);
}

void PFBitmapContext::setBitmap(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds, PFFormat)
{
    mPixels = static_cast<std::uint8_t*>(pixels);
    mRowBytes = rowBytes;
    mBounds = bounds;
}

void PFBitmapContext::render(const PFImage* image)
{
    if (!image || !mPixels)
        return;
    const int left = static_cast<int>(mBounds.x), top = static_cast<int>(mBounds.y);
    const int w = std::min(image->width(), static_cast<int>(mBounds.width));
    const int h = std::min(image->height(), static_cast<int>(mBounds.height));
    // A negative width would become a huge byte count in the memcpy; a negative height merely
    // leaves the loop unentered.
    if (w <= 0)
        return;
    for (int y = 0; y < h; ++y)
        std::memcpy(mPixels + (top + y) * mRowBytes + static_cast<std::ptrdiff_t>(left) * 4, image->rowAddress(y),
                    static_cast<std::size_t>(w) * 4);
}
