#pragma once
// The image-filter framework's objects: images of 32-bit pixels (native
// 0xAARRGGBB words, straight alpha), vectors of up to four numbers, and a
// bitmap context that renders an image into pixels the caller owns.
#include "platform/loom/foundation/LMObject.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// The one pixel format the framework renders: 32-bit ARGB words.
enum class PFFormat { ARGB8 };

struct PFRect {
    float x = 0, y = 0, width = 0, height = 0;
};

class PFVector : public LMObject {
public:
    static LMRef<PFVector> vectorWithX(float x, float y);
    static LMRef<PFVector> vectorWithX(float x, float y, float z, float w);
    PFVector(std::vector<float> values) : mValues(std::move(values)) {}
    std::size_t count() const { return mValues.size(); }
    // Component i; 0 past the last.
    float valueAtIndex(std::size_t i) const { return i < mValues.size() ? mValues[i] : 0.0f; }
    float X() const { return valueAtIndex(0); }
    float Y() const { return valueAtIndex(1); }
    float Z() const { return valueAtIndex(2); }
    float W() const { return valueAtIndex(3); }

private:
    std::vector<float> mValues;
};

class PFImage : public LMObject {
public:
    // An image over pixels that stay the caller's and must outlive it.
    static LMRef<PFImage> imageWithBytesNoCopy(const void* pixels, std::ptrdiff_t rowBytes, int width, int height,
                                               PFFormat format);
    // An image read from a picture file (PNG, JPEG, PGM ...); null when it
    // cannot be read.
    static LMRef<PFImage> imageWithContentsOfFile(const std::filesystem::path& file);
    // The image scaled by sx across and sy down (smoothly).
    LMRef<PFImage> imageByApplyingScale(float sx, float sy) const;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // The pixel at (x, y) from the top left; coordinates outside take the
    // nearest edge pixel.
    std::uint32_t pixelAt(int x, int y) const;
    // The first byte of row y (0 to height - 1): width pixels as native
    // words, not necessarily aligned.
    const std::uint8_t* rowAddress(int y) const { return mPixels + y * mRowBytes; }

    // An image of its own pixels, all transparent black.
    PFImage(int width, int height);
    std::uint32_t* mutableRow(int y) { return mOwned.data() + static_cast<std::size_t>(y) * mWidth; }

private:
    PFImage(const void* pixels, std::ptrdiff_t rowBytes, int width, int height);
    std::vector<std::uint32_t> mOwned;
    const std::uint8_t* mPixels = nullptr;
    std::ptrdiff_t mRowBytes = 0;
    int mWidth = 0, mHeight = 0;
};

class PFBitmapContext : public LMObject {
public:
    static LMRef<PFBitmapContext> contextWithBitmap(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds,
                                                    PFFormat format);
    void setBitmap(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds, PFFormat format);
    // Writes the image's pixels over the bitmap within its bounds (the
    // image's top left at the bounds' top left); an image of nil draws nothing.
    void render(const PFImage* image);

    PFBitmapContext(void* pixels, std::ptrdiff_t rowBytes, PFRect bounds);

private:
    std::uint8_t* mPixels;
    std::ptrdiff_t mRowBytes;
    PFRect mBounds;
};
