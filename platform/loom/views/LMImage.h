#pragma once
// Images: 32-bit pixels (0xAARRGGBB, straight alpha) with a size in points
// that drawing uses (a point is a pixel unless the size is set otherwise).
// An image is drawn into the current graphics context; lockFocus makes a
// context over its own pixels current, so drawing goes into the image.

#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImageRep.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

// How an image keeps screen caches of itself.
enum LMImageCacheMode : int32_t {
    LMImageCacheDefault = 0,
    LMImageCacheAlways = 1,
    LMImageCacheBySize = 2,
    LMImageCacheNever = 3,
};

class LMImage : public LMObject, public LMCoding {
public:
    // A transparent image of that size (whole pixels, at least 1 × 1).
    explicit LMImage(LMSize size);
    ~LMImage() override;

    // PNG, JPEG and the other formats Qt reads; nil when unreadable.
    static LMRef<LMImage> imageWithContentsOfFile(const std::filesystem::path& path);
    static LMRef<LMImage> imageWithData(const LMData* data);
    // The application's image of that name: "<name>.png" (or the name as
    // it stands when it has an extension, else "<name without it>.png")
    // among the main bundle's resources, read once and shared; nil when
    // there is none.
    static LMRef<LMImage> imageNamed(std::string_view name);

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

    // A flipped image is drawn upside down (its first row at the bottom),
    // for drawing into a flipped view the right way up.
    bool isFlipped() const noexcept { return mFlipped; }
    void setFlipped(bool flipped) { mFlipped = flipped; }
    LMImageCacheMode cacheMode() const noexcept { return mCacheMode; }
    void setCacheMode(LMImageCacheMode mode) { mCacheMode = mode; }

    // Representations: those added, or for an image of its own pixels one
    // bitmap of them (8-bit RGBA) made when first asked for. Adding a
    // bitmap of 8-bit samples makes its pixels the image's (copied when
    // added; later changes to the bitmap are not seen).
    std::vector<LMRef<LMImageRep>> representations() const;
    void addRepresentation(LMImageRep* rep);
    void removeRepresentation(LMImageRep* rep);

    // Keyed archiving: the size in points ("LMImageWidth", "LMImageHeight")
    // and the pixels as PNG ("LMImagePNG").
    std::string classNameForArchiving() const override { return "LMImage"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    // A reader of archived images for the class table of one read: an image
    // whose PNG is at most maxSide pixels either way (checked before it is
    // decoded), whose size is sane, and which keeps the read's images within
    // maxTotalPixels together; nil (so the read fails) otherwise.
    static LMKeyedUnarchiver::Decoder decoderWithLimits(int32_t maxSide, int64_t maxTotalPixels);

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
    bool mFlipped = false;
    LMImageCacheMode mCacheMode = LMImageCacheDefault;
    mutable std::vector<LMRef<LMImageRep>> mReps;
    mutable bool mRepsMade = false;
};
