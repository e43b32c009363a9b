// Pixel rectangle copy and blend with integer arithmetic only: the division
// by 255 of a blend is a multiplication by 65793 and a shift by 24.
#include "media/RKPixelCopy.h"
#include "core/RKException.h"

#include <algorithm>
#include <cstring>

namespace {

// The change that opacity a makes to a channel moving from d towards s.
inline std::int32_t KSBlendChange(std::int32_t s, std::int32_t d, std::uint32_t a)
{
    const std::int32_t t = s - d;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(t < 0 ? -t : t);
    // Adding 8388608, half of 2^24, rounds to nearest. The largest sum, 255 * 255 * 65793 +
    // 8388608 = 4286578433, still fits in 32 unsigned bits. Going from 100 to 200 at opacity 128
    // gives a change of 50.
    const std::uint32_t change = (a * magnitude * 65793u + 8388608u) >> 24;
    // The sign is put back after the shift, so upward and downward changes round alike.
    return t < 0 ? -static_cast<std::int32_t>(change) : static_cast<std::int32_t>(change);
}

inline std::uint32_t KSLoad32(const std::uint8_t* p)
{
    std::uint32_t word;
    // Copying through memcpy allows an address of any alignment and avoids aliasing trouble; the
    // word has the host's byte order.
    std::memcpy(&word, p, 4);
    return word;
}

inline void KSStore32(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, 4); }

inline std::uint16_t KSLoad16(const std::uint8_t* p)
{
    std::uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

inline void KSStore16(std::uint8_t* p, std::uint16_t word) { std::memcpy(p, &word, 2); }

} // namespace

// Copies whole 32-bit pixels, the top byte included. Rows and columns must not be negative: a
// negative column count would turn into a huge size. RKCopyPixelRect passes positive counts only.
void RKCopyPixels32(std::int32_t rows, std::int32_t columns, const std::uint8_t* source, std::int32_t sourceRowBytes,
                    std::uint8_t* destination, std::int32_t destinationRowBytes)
{
    for (std::int32_t y = 0; y < rows; ++y)
        std::memmove(destination + static_cast<std::ptrdiff_t>(y) * destinationRowBytes,
                     source + static_cast<std::ptrdiff_t>(y) * sourceRowBytes, static_cast<std::size_t>(columns) * 4);
}

// Moves each colour channel of the destination towards the source by the share that opacity gives.
// Opacity 0 changes nothing and 255 yields the source's channels exactly.
void RKBlendPixels32(std::int32_t rows, std::int32_t columns, const std::uint8_t* source, std::int32_t sourceRowBytes,
                     std::uint8_t* destination, std::int32_t destinationRowBytes, std::uint8_t opacity)
{
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourceRowBytes;
        std::uint8_t* d = destination + static_cast<std::ptrdiff_t>(y) * destinationRowBytes;
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::uint32_t sp = KSLoad32(s + 4 * x);
            std::uint32_t dp = KSLoad32(d + 4 * x);
            // Only the three low bytes are blended; bits 24 to 31 keep the destination's value.
            for (int shift : {16, 8, 0}) {
                const std::int32_t sc = (sp >> shift) & 0xFF;
                const std::int32_t dc = (dp >> shift) & 0xFF;
                // The change never exceeds the distance between the channels, so the sum stays
                // within 0 to 255 and the mask alters nothing.
                const std::uint32_t result = static_cast<std::uint32_t>(dc + KSBlendChange(sc, dc, opacity)) & 0xFF;
                dp = (dp & ~(0xFFu << shift)) | (result << shift);
            }
            KSStore32(d + 4 * x, dp);
        }
    }
}

// Blends in 8 bits per channel, then cuts the result back to the 5 bits per channel of the
// destination.
void RKBlendPixels32To16(std::int32_t rows, std::int32_t columns, const std::uint8_t* source,
                         std::int32_t sourceRowBytes, std::uint8_t* destination, std::int32_t destinationRowBytes,
                         std::uint8_t opacity)
{
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourceRowBytes;
        std::uint8_t* d = destination + static_cast<std::ptrdiff_t>(y) * destinationRowBytes;
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::uint32_t sp = KSLoad32(s + 4 * x);
            std::uint16_t dp = KSLoad16(d + 2 * x);
            std::uint16_t out = 0; // the top bit of a 16-bit pixel is not used
            static constexpr int kShift32[] = {16, 8, 0};
            static constexpr int kShift16[] = {10, 5, 0};
            for (int c = 0; c < 3; ++c) {
                const std::int32_t sc = (sp >> kShift32[c]) & 0xFF;
                // A 5-bit channel is widened by a shift alone, so full intensity, 31, becomes 248,
                // not 255.
                const std::int32_t dc = ((dp >> kShift16[c]) & 0x1F) << 3;
                const std::int32_t sum = (dc + KSBlendChange(sc, dc, opacity)) & 0xFF;
                // The low three bits are dropped without rounding. Source 255 over a stored 31 at
                // opacity 128 gives 248 + 4 = 252, which is stored as 31 again.
                out = static_cast<std::uint16_t>(out | ((sum >> 3) << kShift16[c]));
            }
            KSStore16(d + 2 * x, out);
        }
    }
}

// Clips the rectangle to the destination's bounds, moves the source start by the same amount, then
// picks a row routine by depth and opacity. The source's bounds are not consulted: the caller must
// make sure that the source holds the pixels to be read.
void RKCopyPixelRect(const PixMap* source, const PixMap* destination, Point sourcePoint, const Rect* destinationRect,
                     std::int16_t modeFlag, std::uint8_t opacity)
{
    RKAssertNotNull(source, "RKPixelCopy", __LINE__);
    RKAssertNotNull(destination, "RKPixelCopy", __LINE__);
    RKAssertNotNull(destinationRect, "RKPixelCopy", __LINE__);
    // Full transparency leaves before the depth and mode checks, so it succeeds even for
    // combinations that would otherwise fail.
    if (opacity == 0)
        return;
    const std::int16_t sourceDepth = source->pixelSize;
    const std::int16_t destinationDepth = destination->pixelSize;
    const Rect& bounds = destination->bounds;
    const std::int32_t width = bounds.right - bounds.left;
    const std::int32_t height = bounds.bottom - bounds.top;
    // The rectangle in the destination's own pixel rows and columns; clipped
    // there, so no row or column outside the map is touched even when its
    // bounds do not start at the origin.
    const std::int32_t top = destinationRect->top - bounds.top;
    // With bounds starting at 10, a rectangle starting at 4 gives left = -6: six columns lie
    // outside the map.
    const std::int32_t left = destinationRect->left - bounds.left;
    const std::int32_t bottom = destinationRect->bottom - bounds.top;
    const std::int32_t right = destinationRect->right - bounds.left;
    const std::int32_t clippedTop = std::max(top, 0);
    const std::int32_t clippedLeft = std::max(left, 0);
    // Ends are limited to the map's size and the clipped start is subtracted, so an empty,
    // reversed or wholly outside rectangle gives a count of zero or less and returns below.
    const std::int32_t rows = std::min(bottom, height) - clippedTop;
    const std::int32_t columns = std::min(right, width) - clippedLeft;
    if (rows <= 0 || columns <= 0)
        return;
    // A rectangle that reaches the destination is copied only for the
    // supported combinations; the others fail before any pixel is written.
    if (sourceDepth != 32 || (destinationDepth != 32 && destinationDepth != 16) || modeFlag != 0)
        RKThrowArgumentFailure();
    // What was cut off at the top and left is skipped in the source too, so the remaining pixels
    // keep their place. For left = -6, dx is 6.
    const std::int32_t dy = clippedTop - top;
    const std::int32_t dx = clippedLeft - left;
    // The rowBytes field carries flag bits beside the byte count; they must be masked off before
    // the value serves as a stride.
    const std::int32_t sourceRowBytes = source->rowBytes & kRowBytesCountMask;
    const std::int32_t destinationRowBytes = destination->rowBytes & kRowBytesCountMask;
    // sourcePoint matches the unclipped rectangle's top left corner and counts rows and columns
    // from baseAddr, at 4 bytes a pixel.
    const auto* from = reinterpret_cast<const std::uint8_t*>(source->baseAddr) +
                       static_cast<std::ptrdiff_t>(sourcePoint.v + dy) * sourceRowBytes +
                       static_cast<std::ptrdiff_t>(sourcePoint.h + dx) * 4;
    auto* to = reinterpret_cast<std::uint8_t*>(destination->baseAddr) +
               static_cast<std::ptrdiff_t>(clippedTop) * destinationRowBytes +
               static_cast<std::ptrdiff_t>(clippedLeft) * (destinationDepth / 8);
    if (destinationDepth == 32) {
        // The plain copy also takes over the source's top byte, which the blend leaves as it was
        // in the destination.
        if (opacity == 255)
            RKCopyPixels32(rows, columns, from, sourceRowBytes, to, destinationRowBytes);
        else
            RKBlendPixels32(rows, columns, from, sourceRowBytes, to, destinationRowBytes, opacity);
        return;
    }
    if (opacity != 255) {
        RKBlendPixels32To16(rows, columns, from, sourceRowBytes, to, destinationRowBytes, opacity);
        return;
    }
    // Opaque pixels need no read of the destination, and the colours equal those of a blend at
    // 255.
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = from + static_cast<std::ptrdiff_t>(y) * sourceRowBytes;
        std::uint8_t* d = to + static_cast<std::ptrdiff_t>(y) * destinationRowBytes;
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::uint32_t p = KSLoad32(s + 4 * x);
            // Keeps the top five bits of each channel and packs them at bits 10, 5 and 0:
            // 0x00FF8040 becomes 0x7C00 | 0x200 | 0x8 = 0x7E08.
            KSStore16(d + 2 * x, static_cast<std::uint16_t>(((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F)));
        }
    }
}
