/*
 * Builds meshed bitmaps after checking their layout, and reads their 8-bit samples back as packed
 * ARGB words. The factory turns away layouts that the rest of the code does not handle, so the
 * constructor can size one zeroed buffer from its arguments without checking them again.
 */
#include "platform/loom/views/LMImageRep.h"

#include <cmath>

LMBitmapImageRep::LMBitmapImageRep(int32_t wide, int32_t high, int32_t bitsPerSample, int32_t samples, bool hasAlpha,
                                   std::string space, int32_t bytesPerRow)
    : mBytes(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(high), 0), mWide(wide), mHigh(high),
      mBitsPerSample(bitsPerSample), mSamples(samples), mBytesPerRow(bytesPerRow), mHasAlpha(hasAlpha),
      mSpace(std::move(space))
{
    mSize = LMMakeSize(static_cast<float>(wide), static_cast<float>(high));
}

// The checks run before the sizes are multiplied: with sides up to 32767 and at most 4 samples of
// 2 bytes, a shortest row is at most 262136 bytes and fits an int32_t.
LMRef<LMBitmapImageRep> LMBitmapImageRep::bitmapWithPlanes(int32_t pixelsWide, int32_t pixelsHigh,
                                                           int32_t bitsPerSample, int32_t samplesPerPixel,
                                                           bool hasAlpha, bool isPlanar,
                                                           std::string_view colorSpaceName, int32_t bytesPerRow,
                                                           int32_t bitsPerPixel)
{
    if (pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > 0x7FFF || pixelsHigh > 0x7FFF || isPlanar)
        return nullptr;
    if (bitsPerSample != 8 && bitsPerSample != 16)
        return nullptr;
    const bool rgb = colorSpaceName == LMDeviceRGBColorSpaceName;
    const bool grey = colorSpaceName == LMDeviceWhiteColorSpaceName;
    // Alpha is not a colour: 4 samples with alpha leave 3, which suits RGB, while 4 without alpha
    // match neither space.
    const int32_t colours = samplesPerPixel - (hasAlpha ? 1 : 0);
    if (!((rgb && colours == 3) || (grey && colours == 1)))
        return nullptr;
    if (bitsPerPixel != 0 && bitsPerPixel != bitsPerSample * samplesPerPixel)
        return nullptr;
    // For example, 10 pixels of 4 samples at 16 bits need 10 * 4 * 2 = 80 bytes; a longer row is
    // kept as padding.
    const int32_t shortest = pixelsWide * samplesPerPixel * (bitsPerSample / 8);
    if (bytesPerRow == 0)
        bytesPerRow = shortest;
    if (bytesPerRow < shortest)
        return nullptr;
    return LMMake<LMBitmapImageRep>(pixelsWide, pixelsHigh, bitsPerSample, samplesPerPixel, hasAlpha,
                                    std::string(colorSpaceName), bytesPerRow);
}

std::vector<uint32_t> LMBitmapImageRep::argbPixels() const
{
    if (mBitsPerSample != 8)
        return {};
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(mWide) * static_cast<size_t>(mHigh));
    for (int32_t y = 0; y < mHigh; ++y) {
        // Each row starts from bytesPerRow, so padding after the last pixel is skipped.
        const uint8_t* p = mBytes.data() + static_cast<size_t>(y) * static_cast<size_t>(mBytesPerRow);
        for (int32_t x = 0; x < mWide; ++x, p += mSamples) {
            uint32_t r, g, b;
            if (mSamples >= 3) {
                r = p[0], g = p[1], b = p[2];
            } else {
                // Grey fills all three channels: grey 0x80 with alpha 0x40 becomes 0x40808080.
                r = g = b = p[0];
            }
            const uint32_t a = mHasAlpha ? p[mSamples - 1] : 0xFF;
            out.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    }
    return out;
}
