#pragma once
// Images the interface layer shares: drawing and compositing them centred,
// around a hot spot or sliced across very wide rectangles, flipping them,
// and copying between offscreen graphics worlds (32-bit, native 0xAARRGGBB
// words) and images with a bitmap representation (8-bit RGB or RGBA).
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"

#include <string_view>
#include <vector>

class KXImageUtil {
public:
    KXImageUtil() = delete;

    // The widest single draw of drawImageInRect with tiling on.
    static constexpr float kTileWidth = 10000.0f;

    static LMRef<LMImage> imageNamed(std::string_view name);
    static void setFlipped(bool flipped, LMImage* image, bool avoidCacheProblems);
    // Swaps screen caches of the image for one bitmap and stops caching.
    static void reduceCacheUsageForImage(LMImage* image);
    static bool doesImageFitInRect(const LMImage* image, LMRect rect);
    static void compositeImageCenteredOverPoint(const LMImage* image, LMPoint point, LMCompositingOperation operation,
                                                float alpha, bool reduceAntiAliasing);
    static void compositeImageWithHotSpot(const LMImage* image, LMPoint hotSpot, LMPoint point,
                                          LMCompositingOperation operation);
    static void drawImageCenteredInRect(const LMImage* image, LMRect rect, LMCompositingOperation operation,
                                        float fraction);
    // The source drawn into the destination; with tileIfWide and a
    // destination of kTileWidth or more, into slices of at most that width.
    static void drawImageInRect(const LMImage* image, LMRect destination, LMRect source,
                                LMCompositingOperation operation, float fraction, bool tileIfWide);
    // The rectangles drawImageInRect draws into, left to right; none for a
    // destination whose edges are not finite or that would need more than
    // 2^20 slices.
    static std::vector<LMRect> slicesForDestination(LMRect destination, bool tileIfWide);
};

// A new image of the world's size holding a copy of its pixels in one
// bitmap (RGBA, or RGB without alpha; rows counted from the bottom with
// flip); nil for a world without pixels.
LMRef<LMImage> KXImageFromGWorldWithOptions(GWorldPtr world, bool keepAlpha, bool flip);
LMRef<LMImage> KXImageFromGWorld(GWorldPtr world);
// The image's first bitmap into the world; nothing without one.
void KXCopyImageToGWorld(const LMImage* image, GWorldPtr world);
// The part both cover, from the top left; only 8-bit RGB (opaque) and RGBA
// bitmaps are copied, anything else leaves the world alone.
void KXCopyBitmapToGWorld(const LMBitmapImageRep* bitmap, GWorldPtr world);
