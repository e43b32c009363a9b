/*
 * Copies a rectangle of 16- or 32-bit pixels between two pixel maps, scaling to the nearest source
 * pixel and converting the depth where they differ. CopyBits first works out the region it may
 * write, from the destination bounds, the target rectangle, the mask and, for the port's own pixel
 * map, the clip. It then maps each pixel of that region back to a source position and fetches it
 * as a 32-bit word through SourceReader. The outcome is left in the thread's graphics state, not
 * returned.
 */
#include "platform/gfx/CopyBits.h"

#include "platform/gfx/internal/PixelImage.h"
#include "platform/gfx/internal/PortRecord.h"

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A flag bit in rowBytes marks a record that is really a PixMap; without it the cast would read
// fields that a BitMap lacks. Other depths also give null, which CopyBits reports as paramErr.
const PixMap* asPixMap(const BitMap* bits) {
    if (!bits || !(bits->rowBytes & kPixMapRowBytesFlag))
        return nullptr;
    const auto* pm = reinterpret_cast<const PixMap*>(bits);
    return pm->pixelSize == 16 || pm->pixelSize == 32 ? pm : nullptr;
}

// Repeats the top three bits of each 5-bit channel below it, so the full range is reached: 31
// becomes 248 + 7 = 255, and 16 becomes 128 + 4 = 132. The top byte is set to FF.
std::uint32_t widen16To32(std::uint16_t p) {
    const std::uint32_t r = (p >> 10) & 0x1F;
    const std::uint32_t g = (p >> 5) & 0x1F;
    const std::uint32_t b = p & 0x1F;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
}

// Drops the low three bits of each channel and leaves the top bit 0. A widened value narrows back
// to the same five bits: 132 >> 3 is 16.
std::uint16_t narrow32To16(std::uint32_t p) {
    const std::uint32_t r = (p >> 16) & 0xFF;
    const std::uint32_t g = (p >> 8) & 0xFF;
    const std::uint32_t b = p & 0xFF;
    return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Source pixels as 32-bit words, read through a snapshot when the source
// and destination memories overlap.
class SourceReader {
public:
    SourceReader(const PixMap& pm, const PixMap& dst) : mPixMap(pm) {
        mRowBytes = pm.rowBytes & kRowBytesCountMask;
        const int height = pm.bounds.bottom - pm.bounds.top;
        const auto* begin = reinterpret_cast<const std::uint8_t*>(pm.baseAddr);
        const auto* end = begin + static_cast<std::size_t>(mRowBytes) * height;
        const auto* dBegin = reinterpret_cast<const std::uint8_t*>(dst.baseAddr);
        const auto* dEnd = dBegin + static_cast<std::size_t>(dst.rowBytes & kRowBytesCountMask) *
                                        (dst.bounds.bottom - dst.bounds.top);
        // The ranges exclude their ends, so buffers that merely touch do not count as overlapping.
        // Without the snapshot, a copy within one image would read pixels it had already replaced.
        if (begin < dEnd && dBegin < end) {
            mSnapshot.assign(begin, end);
            mBase = mSnapshot.data();
        } else {
            mBase = begin;
        }
    }
    // (x, y) in image coordinates, inside the bounds.
    std::uint32_t pixel(int x, int y) const {
        const std::uint8_t* line = mBase + static_cast<std::size_t>(mRowBytes) * y;
        if (mPixMap.pixelSize == 32) {
            std::uint32_t p;
            // memcpy reads the word whatever the alignment of the row.
            std::memcpy(&p, line + 4 * x, 4);
            return p;
        }
        std::uint16_t p;
        std::memcpy(&p, line + 2 * x, 2);
        return widen16To32(p);
    }

private:
    // Held by reference, so the pixel map must outlive the reader.
    const PixMap& mPixMap;
    int mRowBytes = 0;
    // May point into mSnapshot, so a copied reader would still read the memory of the first one.
    const std::uint8_t* mBase = nullptr;
    std::vector<std::uint8_t> mSnapshot;
};

} // namespace

void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
              std::int16_t mode, RgnHandle maskRgn) {
    gfx_internal::ThreadGraphicsState& state = gfx_internal::threadGraphicsState();
    const PixMap* src = asPixMap(srcBits);
    const PixMap* dst = asPixMap(dstBits);
    if (!src || !dst || !srcRect || !dstRect || mode != srcCopy || !src->baseAddr || !dst->baseAddr) {
        state.error = paramErr;
        return;
    }
    state.error = noErr;
    // Nothing to copy is a success. Leaving here also keeps zero out of the divisions by the
    // target width and height below.
    if (EmptyRect(srcRect) || EmptyRect(dstRect))
        return;

    // Where the destination may be written, in its local coordinates.
    const Rect& db = dst->bounds;
    QRegion allowed(QRect(db.left, db.top, db.right - db.left, db.bottom - db.top));
    allowed &= QRect(dstRect->left, dstRect->top, dstRect->right - dstRect->left, dstRect->bottom - dstRect->top);
    if (maskRgn)
        allowed &= gfx_internal::qRegionOf(*maskRgn);
    // The port's clip is in the port's own coordinates: it applies to its
    // own pixel map, not to another view of the same pixels (a field view
    // shares the base address of the frame, in coordinates of its own).
    if (state.port && state.port->portPixMap && reinterpret_cast<const PixMap*>(*state.port->portPixMap) == dst)
        allowed &= gfx_internal::qRegionOf(state.port->clipRegion);
    if (allowed.isEmpty())
        return;

    const Rect& sb = src->bounds;
    const int srcWidth = srcRect->right - srcRect->left;
    const int srcHeight = srcRect->bottom - srcRect->top;
    const int dstWidth = dstRect->right - dstRect->left;
    const int dstHeight = dstRect->bottom - dstRect->top;
    // Built before the first write, since the snapshot must hold the old pixels, and after the
    // empty check, so that no copy is made for nothing.
    SourceReader reader(*src, *dst);
    const int dstRowBytes = dst->rowBytes & kRowBytesCountMask;
    auto* dstBase = reinterpret_cast<std::uint8_t*>(dst->baseAddr);

    for (const QRect& span : allowed) {
        // QRect's bottom and right are the last row and column inside it, hence the <= here and
        // below.
        for (int y = span.top(); y <= span.bottom(); ++y) {
            // Nearest source line: the one whose span holds this line's top.
            const int sy = srcRect->top + static_cast<int>((static_cast<std::int64_t>(y - dstRect->top) * srcHeight) /
                                                           dstHeight);
            // The source rectangle may reach beyond the image; target pixels that map there keep
            // their old contents.
            if (sy < sb.top || sy >= sb.bottom)
                continue;
            // The region lies within the destination bounds, so neither this row offset nor the
            // column offset can be negative.
            std::uint8_t* line = dstBase + static_cast<std::size_t>(dstRowBytes) * (y - db.top);
            for (int x = span.left(); x <= span.right(); ++x) {
                // Widening 2 pixels to 4 reads columns 0, 0, 1, 1; shrinking 4 to 2 reads 0 and 2.
                // The product is formed in 64 bits so that large rectangles do not overflow an
                // int.
                const int sx = srcRect->left + static_cast<int>(
                                                   (static_cast<std::int64_t>(x - dstRect->left) * srcWidth) / dstWidth);
                if (sx < sb.left || sx >= sb.right)
                    continue;
                const std::uint32_t p = reader.pixel(sx - sb.left, sy - sb.top);
                if (dst->pixelSize == 32) {
                    std::memcpy(line + 4 * (x - db.left), &p, 4);
                } else {
                    const std::uint16_t q = narrow32To16(p);
                    std::memcpy(line + 2 * (x - db.left), &q, 2);
                }
            }
        }
    }
}
