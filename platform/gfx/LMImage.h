#pragma once
// The framework's image: a picture of a size in points, kept as a 32-bit
// offscreen world (one pixel per point) that can be drawn into, and written
// out as TIFF.
#include "platform/gfx/GWorld.h"
#include "platform/loom/LMData.h"
#include "platform/loom/LMGeometry.h"

class LMImage : public LMObject {
public:
    // A transparent image; nil for an empty size or one beyond what a
    // world holds. Fractions of points are cut off.
    static LMRef<LMImage> imageWithSize(LMSize size);

    LMSize size() const noexcept { return mSize; }
    // The image's pixels, to draw into (owned by the image).
    GWorldPtr world() const noexcept { return mWorld.get(); }
    // A baseline TIFF of the pixels: big-endian, one strip, 8-bit red,
    // green, blue and unassociated alpha, uncompressed.
    LMRef<LMData> TIFFRepresentation() const;

    LMImage(LMSize size, UniqueGWorld world) : mSize(size), mWorld(std::move(world)) {}

private:
    LMSize mSize;
    UniqueGWorld mWorld;
};
