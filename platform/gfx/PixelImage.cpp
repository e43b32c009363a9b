/*
 * Bridges the port records to Qt: pixel maps become QImages over the same memory, and regions
 * convert to and from QRegion. Painting into such an image changes the world's pixels directly. An
 * image without pixels (null) stands for a pixel map that cannot be viewed.
 */
#include "platform/gfx/internal/PixelImage.h"

#include "platform/gfx/internal/PortRecord.h"

#include <QImage>
#include <QRegion>

namespace gfx_internal {

QImage imageOverPixMap(const PixMap& pm) {
    if (!(pm.rowBytes & kPixMapRowBytesFlag) || !pm.baseAddr)
        return QImage();
    const int width = pm.bounds.right - pm.bounds.left;
    const int height = pm.bounds.bottom - pm.bounds.top;
    if (width <= 0 || height <= 0)
        return QImage();
    // Masks off the flag bits: 0x8A00 is the pixel-map flag plus 2560 bytes a line.
    const qsizetype rowBytes = pm.rowBytes & kRowBytesCountMask;
    auto* bits = reinterpret_cast<uchar*>(pm.baseAddr);
    // QImage neither copies nor frees this buffer, so the pixels must outlive the image.
    if (pm.pixelSize == 32)
        return QImage(bits, width, height, rowBytes, QImage::Format_ARGB32);
    if (pm.pixelSize == 16)
        return QImage(bits, width, height, rowBytes, QImage::Format_RGB555);
    return QImage();
}

QRegion qRegionOf(const OpaqueRgnHandle& region) {
    QRegion q;
    for (const Rect& r : region.rects)
        q += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return q;
}

QRegion imageRegionOf(const OpaqueRgnHandle& region, const Rect& bounds) {
    // Moves local coordinates to image ones, where the bounds' top left is 0, 0.
    return qRegionOf(region).translated(-bounds.left, -bounds.top);
}

void regionFromQRegion(OpaqueRgnHandle& region, const QRegion& q) {
    region.rects.clear();
    for (const QRect& r : q) {
        Rect rect;
        rect.top = static_cast<std::int16_t>(r.top());
        rect.left = static_cast<std::int16_t>(r.left());
        // Not r.bottom(), which QRect counts as the last row inside: top 10 and height 5 give 14
        // there, but Rect needs 15.
        rect.bottom = static_cast<std::int16_t>(r.top() + r.height());
        rect.right = static_cast<std::int16_t>(r.left() + r.width());
        region.rects.push_back(rect);
    }
}

} // namespace gfx_internal
