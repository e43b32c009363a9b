/*
 * Builds images directly over the pixels of a new offscreen world and finds that world again from
 * the image. The world travels with the image as its pixel keeper, marked with the address of a
 * private constant; the lookup passes the same address.
 */
#include "platform/gfx/LMImageWorld.h"

#include <cmath>
#include <memory>

namespace {

// Tells the worlds this layer hands images from other keepers of pixels.
constexpr char kWorldKeeper = 0;

} // namespace

LMRef<LMImage> LMImageWithWorld(LMSize size)
{
    const float width = std::floor(size.width), height = std::floor(size.height);
    if (!(width >= 1 && height >= 1 && width <= 0x7FFF && height <= 0x7FFF))
        return nullptr;
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    GWorldPtr made = nullptr;
    if (NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0) != noErr || !made)
        return nullptr;
    // Shared ownership disposes of the world on every path from here, and lets the image hold it
    // for as long as it needs the pixels.
    std::shared_ptr<OpaqueGrafPort> world(made, GWorldDisposer{});
    PixMapHandle pixels = GetGWorldPixMap(world.get());
    return LMImage::imageOverPixels(LMMakeSize(width, height), reinterpret_cast<uint32_t*>(GetPixBaseAddr(pixels)),
                                    static_cast<int32_t>(width), static_cast<int32_t>(height),
                                    static_cast<size_t>(GetPixRowBytes(pixels)), std::move(world), &kWorldKeeper);
}

GWorldPtr LMImageWorld(const LMImage* image)
{
    return image ? static_cast<GWorldPtr>(image->pixelKeeper(&kWorldKeeper)) : nullptr;
}
