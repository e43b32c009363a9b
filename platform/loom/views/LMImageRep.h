#pragma once
// Representations of an image: a bitmap of meshed 8- or 16-bit samples in
// the device RGB or grey colour space (straight alpha, alpha last), and the
// screen caches that other hosts keep of an image (never made here: an
// image is its own pixels, so nothing goes stale).
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view LMDeviceRGBColorSpaceName = "LMDeviceRGBColorSpace";
inline constexpr std::string_view LMDeviceWhiteColorSpaceName = "LMDeviceWhiteColorSpace";

class LMImageRep : public LMObject {
public:
    LMSize size() const noexcept { return mSize; }
    void setSize(LMSize size) { mSize = size; }

protected:
    LMSize mSize{};
};

class LMBitmapImageRep : public LMImageRep {
public:
    // A bitmap of zeroed pixels. Samples are 8 or 16 bits, 1 to 4 a pixel
    // (alpha the last when there is one), meshed, never planar; rows are
    // bytesPerRow long (0: as short as the pixels allow) and bitsPerPixel is
    // samples × bits (0 asks for that). nil for any other layout, a
    // colour space other than device RGB (3 or 4 samples) or grey (1 or 2),
    // a side below 1 or past 32767 pixels, or rows too short.
    static LMRef<LMBitmapImageRep> bitmapWithPlanes(int32_t pixelsWide, int32_t pixelsHigh, int32_t bitsPerSample,
                                                    int32_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                                                    std::string_view colorSpaceName, int32_t bytesPerRow,
                                                    int32_t bitsPerPixel);

    uint8_t* bitmapData() noexcept { return mBytes.data(); }
    const uint8_t* bitmapData() const noexcept { return mBytes.data(); }
    int32_t pixelsWide() const noexcept { return mWide; }
    int32_t pixelsHigh() const noexcept { return mHigh; }
    int32_t bitsPerSample() const noexcept { return mBitsPerSample; }
    int32_t samplesPerPixel() const noexcept { return mSamples; }
    int32_t bitsPerPixel() const noexcept { return mBitsPerSample * mSamples; }
    int32_t bytesPerRow() const noexcept { return mBytesPerRow; }
    bool hasAlpha() const noexcept { return mHasAlpha; }
    bool isPlanar() const noexcept { return false; }
    const std::string& colorSpaceName() const noexcept { return mSpace; }

    // The pixels as native 0xAARRGGBB words, top row first (8-bit samples
    // only; empty for 16-bit ones).
    std::vector<uint32_t> argbPixels() const;

    LMBitmapImageRep(int32_t wide, int32_t high, int32_t bitsPerSample, int32_t samples, bool hasAlpha,
                     std::string space, int32_t bytesPerRow);

private:
    std::vector<uint8_t> mBytes;
    int32_t mWide, mHigh, mBitsPerSample, mSamples, mBytesPerRow;
    bool mHasAlpha;
    std::string mSpace;
};

// A screen cache of an image, as hosts with window-server caches keep them.
class LMCachedImageRep : public LMImageRep {};
