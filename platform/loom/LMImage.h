#pragma once
// Images: 32-bit pixels (0xAARRGGBB, straight alpha) with a size in points
// that drawing uses (a point is a pixel unless the size is set otherwise).
// An image is drawn into the current graphics context; lockFocus makes a
// context over its own pixels current, so drawing goes into the image.

#include "platform/loom/LMData.h"
#include "platform/loom/LMGeometry.h"
#include "platform/loom/LMGraphicsContext.h"
#include "platform/loom/LMObject.h"
#include "platform/loom/LMString.h"

#include <cstdint>
#include <filesystem>
#include <memory>

class LMImage : public LMObject {
public:
    // A transparent image of that size (whole pixels, at least 1 × 1).
    explicit LMImage(LMSize size);
    ~LMImage() override;

    // PNG, JPEG and the other formats Qt reads; nil when unreadable.
    static LMRef<LMImage> imageWithContentsOfFile(const std::filesystem::path& path);
    static LMRef<LMImage> imageWithData(const LMData* data);
    // A copy of caller's pixels (top row first).
    static LMRef<LMImage> imageWithPixels(const uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes);

    // A transparent image of that size cut to whole points; nil for an
    // empty size or one past 32767 points either way.
    static LMRef<LMImage> imageWithSize(LMSize size);
    // An image over pixels another layer keeps (an offscreen world of the
    // drawing calls): drawing into either shows in the other. The keeper
    // lives as long as the image; kind tells keepers of different layers apart.
    static LMRef<LMImage> imageOverPixels(LMSize size, uint32_t* pixels, int32_t width, int32_t height,
                                          size_t rowBytes, std::shared_ptr<void> keeper, const void* kind);
    // The keeper of such an image when it is of that kind; null otherwise.
    void* pixelKeeper(const void* kind) const;

    LMSize size() const noexcept { return mSize; }
    // The size drawing uses; the pixels stay as they are.
    void setSize(LMSize size) { mSize = size; }
    int32_t pixelsWide() const;
    int32_t pixelsHigh() const;
    // The pixel at x, y counted from the top left; 0 outside.
    uint32_t pixelAt(int32_t x, int32_t y) const;

    // Draws the part of the image (source in the image's own coordinates,
    // origin at its bottom left, in points; the zero rectangle for all of
    // it) into the rectangle of the current context.
    void drawInRect(LMRect destination, LMRect source, LMCompositingOperation operation, float fraction) const;
    void drawAtPoint(LMPoint point, LMRect source, LMCompositingOperation operation, float fraction) const;
    // The whole image upright with its bottom left, as it is seen, at the
    // point (in a flipped context it rises from the point).
    void compositeToPoint(LMPoint point, LMCompositingOperation operation, float fraction = 1.0f) const;

    // Drawing into the image, in its own y-up coordinates.
    void lockFocus();
    void unlockFocus();

    // The PNG form of the pixels.
    LMRef<LMData> PNGRepresentation() const;
    // A baseline TIFF of the pixels: big-endian, one strip, 8-bit red,
    // green, blue and unassociated alpha, uncompressed, 72 dots per inch.
    LMRef<LMData> TIFFRepresentation() const;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

private:
    std::unique_ptr<Private> d;
    LMSize mSize;
};
