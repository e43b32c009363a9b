/*
 * Draws images centred, by hot spot or in slices, and converts pixels between offscreen worlds and
 * bitmaps. Centred drawing in a rectangle goes through the drawing over a point, and wide drawing
 * takes its rectangles from slicesForDestination. Both conversions read or write a world's pixel
 * as one native 32-bit word and a bitmap's as separate bytes in the order red, green, blue, alpha;
 * the shifts keep this right on either byte order. A null image is treated as nothing to do.
 */
#include "shell/KXImageUtil.h"

#include "platform/gfx/GWorld.h"
#include "shell/RectUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LMRef<LMImage> KXImageUtil::imageNamed(std::string_view name)
{
    return LMImage::imageNamed(name);
}

void KXImageUtil::setFlipped(bool flipped, LMImage* image, bool avoidCacheProblems)
{
    if (!image)
        return;
    // Done before the flag changes, so the pixels are read in the image's old orientation. Turning
    // the flip off leaves the caches alone.
    if (flipped && avoidCacheProblems)
        reduceCacheUsageForImage(image);
    image->setFlipped(flipped);
}

void KXImageUtil::reduceCacheUsageForImage(LMImage* image)
{
    if (!image)
        return;
    // This copy holds references, so the raw pointers in cached stay valid while the image's own
    // list is changed below.
    const std::vector<LMRef<LMImageRep>> reps = image->representations();
    if (reps.empty())
        return;
    std::vector<LMImageRep*> cached;
    for (const LMRef<LMImageRep>& rep : reps)
        if (LMCast<LMCachedImageRep>(rep.get()))
            cached.push_back(rep.get());
    if (!cached.empty()) {
        // The image's pixels are what every cache showed: one bitmap of
        // them stands in for the caches.
        const LMSize size = image->size();
        auto bitmap = LMBitmapImageRep::bitmapWithPlanes(image->pixelsWide(), image->pixelsHigh(), 8, 4, true, false,
                                                         LMDeviceRGBColorSpaceName, 0, 32);
        if (bitmap) {
            uint8_t* out = bitmap->bitmapData();
            for (int32_t y = 0; y < image->pixelsHigh(); ++y)
                for (int32_t x = 0; x < image->pixelsWide(); ++x) {
                    // The word holds alpha on top and the bitmap wants it last: 0x80FF4020 is
                    // stored as FF 40 20 80.
                    const uint32_t p = image->pixelAt(x, y);
                    *out++ = static_cast<uint8_t>(p >> 16);
                    *out++ = static_cast<uint8_t>(p >> 8);
                    *out++ = static_cast<uint8_t>(p);
                    *out++ = static_cast<uint8_t>(p >> 24);
                }
            // The image's size need not equal its pixel count; setting it keeps the bitmap at the
            // size the image had.
            bitmap->setSize(size);
            // Added before the caches go, so that the image is not left without a representation
            // in between.
            image->addRepresentation(bitmap.get());
        }
        for (LMImageRep* rep : cached)
            image->removeRepresentation(rep);
    }
    // Also reached when nothing was cached yet, to keep caches from being made later.
    image->setCacheMode(LMImageCacheNever);
}

bool KXImageUtil::doesImageFitInRect(const LMImage* image, LMRect rect)
{
    if (!image)
        return false;
    // Only the sizes count, not the rectangle's origin, and an exact match fits.
    return image->size().width <= rect.size.width && image->size().height <= rect.size.height;
}

void KXImageUtil::compositeImageCenteredOverPoint(const LMImage* image, LMPoint point, LMCompositingOperation operation,
                                                  float alpha, bool reduceAntiAliasing)
{
    if (!image)
        return;
    // A 33 x 20 image over (100, 50) gets its corner at (83.5, 40). Odd sizes leave such half
    // coordinates, which the optional step below adjusts.
    LMPoint at = LMMakePoint(point.x - image->size().width / 2, point.y - image->size().height / 2);
    if (reduceAntiAliasing) {
        const KXPoint centred = KXPixelCenteredPoint(KXPoint{at.x, at.y});
        at = LMMakePoint(centred.x, centred.y);
    }
    image->drawAtPoint(at, LMZeroRect, operation, alpha);
}

void KXImageUtil::compositeImageWithHotSpot(const LMImage* image, LMPoint hotSpot, LMPoint point,
                                            LMCompositingOperation operation)
{
    if (!image)
        return;
    // Puts the image's hot spot on the point: hot spot (4, 4) and point (100, 50) draw at (96,
    // 46).
    image->drawAtPoint(LMMakePoint(point.x - hotSpot.x, point.y - hotSpot.y), LMZeroRect, operation, 1.0f);
}

void KXImageUtil::drawImageCenteredInRect(const LMImage* image, LMRect rect, LMCompositingOperation operation,
                                          float fraction)
{
    compositeImageCenteredOverPoint(image, LMMakePoint(LMMidX(rect), LMMidY(rect)), operation, fraction, true);
}

std::vector<LMRect> KXImageUtil::slicesForDestination(LMRect destination, bool tileIfWide)
{
    // A width that is not a number fails this comparison and goes on to the finite check below.
    if (!tileIfWide || destination.size.width < kTileWidth)
        return {destination};
    // Edges that are not finite, or more slices than any screen could show,
    // draw nothing: such a width would otherwise be sliced without end.
    constexpr double kMaxSlices = 1 << 20;
    const double left = LMMinX(destination), right = LMMaxX(destination);
    // A width of 25000 gives ceil(2.5) = 3 slices: 10000, 10000 and 5000.
    const double count = std::ceil((right - left) / kTileWidth);
    // The negated comparison also refuses a count that is not a number. This must come before the
    // cast to size_t, which is undefined for values out of its range.
    if (!std::isfinite(left) || !std::isfinite(right) || !(count <= kMaxSlices))
        return {};
    std::vector<LMRect> slices;
    slices.reserve(static_cast<size_t>(count));
    for (double i = 0; i < count; ++i) {
        // Computed from the index in double, so that rounding errors do not add up from slice to
        // slice.
        const double x = left + i * kTileWidth;
        slices.push_back(LMMakeRect(static_cast<float>(x), LMMinY(destination),
                                    static_cast<float>(std::min<double>(kTileWidth, right - x)),
                                    destination.size.height));
    }
    return slices;
}

void KXImageUtil::drawImageInRect(const LMImage* image, LMRect destination, LMRect source,
                                  LMCompositingOperation operation, float fraction, bool tileIfWide)
{
    if (!image)
        return;
    // Each slice receives the whole source, so a tiled image repeats across the destination
    // instead of being stretched once over it.
    for (const LMRect& slice : slicesForDestination(destination, tileIfWide))
        image->drawInRect(slice, source, operation, fraction);
}

LMRef<LMImage> KXImageFromGWorldWithOptions(GWorldPtr world, bool keepAlpha, bool flip)
{
    PixMapHandle pixMap = GetGWorldPixMap(world);
    if (!pixMap)
        return nullptr;
    Rect bounds{};
    GetPixBounds(pixMap, &bounds);
    const int32_t width = bounds.right - bounds.left;
    const int32_t height = bounds.bottom - bounds.top;
    // The loop below reads four bytes for each pixel, so other depths are refused.
    if (GetPixDepth(pixMap) != 32)
        return nullptr;
    const int32_t samples = keepAlpha ? 4 : 3;
    auto bitmap = LMBitmapImageRep::bitmapWithPlanes(width, height, 8, samples, keepAlpha, false,
                                                     LMDeviceRGBColorSpaceName, width * samples, samples * 8);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixMap));
    if (!bitmap || !base)
        return nullptr;
    const size_t rowBytes = static_cast<size_t>(GetPixRowBytes(pixMap));
    for (int32_t row = 0; row < height; ++row) {
        // With flip and a height of 480, row 0 lands in row 479 and row 479 in row 0.
        const int32_t outRow = flip ? height - 1 - row : row;
        // Each row starts from the bitmap's own row length, so padding at the end of a row does no
        // harm.
        uint8_t* out = bitmap->bitmapData() + static_cast<size_t>(outRow) * static_cast<size_t>(bitmap->bytesPerRow());
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            // Copying the bytes gives the native word without demanding that the address be
            // aligned for it.
            std::memcpy(&pixel, base + static_cast<size_t>(row) * rowBytes + static_cast<size_t>(x) * 4, 4);
            *out++ = static_cast<uint8_t>(pixel >> 16);
            *out++ = static_cast<uint8_t>(pixel >> 8);
            *out++ = static_cast<uint8_t>(pixel);
            if (keepAlpha)
                *out++ = static_cast<uint8_t>(pixel >> 24);
        }
    }
    auto image = LMMake<LMImage>(LMMakeSize(static_cast<float>(width), static_cast<float>(height)));
    image->addRepresentation(bitmap.get());
    return image;
}

LMRef<LMImage> KXImageFromGWorld(GWorldPtr world)
{
    return KXImageFromGWorldWithOptions(world, true, false);
}

void KXCopyImageToGWorld(const LMImage* image, GWorldPtr world)
{
    if (!image)
        return;
    // Only the first bitmap is used; an image with other kinds of representation alone leaves the
    // world unchanged.
    for (const LMRef<LMImageRep>& rep : image->representations()) {
        if (auto* bitmap = LMCast<LMBitmapImageRep>(rep.get())) {
            KXCopyBitmapToGWorld(bitmap, world);
            return;
        }
    }
}

void KXCopyBitmapToGWorld(const LMBitmapImageRep* bitmap, GWorldPtr world)
{
    PixMapHandle pixMap = GetGWorldPixMap(world);
    if (!bitmap || !pixMap || GetPixDepth(pixMap) != 32)
        return;
    // Only meshed 8-bit RGB and RGBA bitmaps are laid out as this copy reads them.
    const bool rgba = bitmap->bitsPerPixel() == 32 && bitmap->samplesPerPixel() == 4 && bitmap->hasAlpha();
    const bool rgb = bitmap->bitsPerPixel() == 24 && bitmap->samplesPerPixel() == 3 && !bitmap->hasAlpha();
    if (bitmap->bitsPerSample() != 8 || bitmap->isPlanar() || (!rgba && !rgb) ||
        bitmap->colorSpaceName() != LMDeviceRGBColorSpaceName)
        return;
    // The earlier state is put back at the end, so pixels the caller had already locked stay
    // locked. Nothing may return between here and there.
    const GWorldFlags state = GetPixelsState(pixMap);
    LockPixels(pixMap);
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixMap));
    const uint8_t* source = bitmap->bitmapData();
    if (base && source && bitmap->pixelsHigh() > 0) {
        Rect bounds{};
        GetPixBounds(pixMap, &bounds);
        // The smaller extent wins and nothing is scaled: a 640 x 480 bitmap fills a 320 x 240
        // world with its top left quarter.
        const int32_t rows = std::min<int32_t>(bitmap->pixelsHigh(), bounds.bottom - bounds.top);
        const int32_t columns = std::min<int32_t>(bitmap->pixelsWide(), bounds.right - bounds.left);
        const size_t worldRow = static_cast<size_t>(GetPixRowBytes(pixMap));
        const size_t bitmapRow = static_cast<size_t>(bitmap->bytesPerRow());
        const int32_t step = rgba ? 4 : 3;
        for (int32_t row = 0; row < rows; ++row) {
            const uint8_t* in = source + static_cast<size_t>(row) * bitmapRow;
            uint8_t* out = base + static_cast<size_t>(row) * worldRow;
            for (int32_t x = 0; x < columns; ++x, in += step, out += 4) {
                // A bitmap without alpha becomes opaque: the bytes FF 40 20 give the word
                // 0xFFFF4020.
                const uint32_t alpha = rgba ? in[3] : 0xFF;
                const uint32_t pixel = alpha << 24 | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
                std::memcpy(out, &pixel, 4);
            }
        }
    }
    SetPixelsState(pixMap, state);
}
