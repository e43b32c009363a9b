/*
 * Keeps regions as lists of rectangles and moves them in and out of a port's clip region. Union,
 * intersection and bounds go through QRegion, and the result is stored as rectangles again; the
 * other calls work on the list directly. Clip calls copy the rectangles, so changing a region
 * afterwards does not change the clip of a port it was given to.
 */
#include "platform/gfx/InkRegion.h"

#include "platform/gfx/internal/PixelImage.h"
#include "platform/gfx/internal/PortRecord.h"

#include <QRegion>

#include <memory>

RgnHandle NewRgn() {
    // The caller owns the region from here on and gives it back through DisposeRgn.
    return std::make_unique<OpaqueRgnHandle>().release();
}

void DisposeRgn(RgnHandle rgn) {
    // Deletes the region on leaving the function; null is harmless.
    std::unique_ptr<OpaqueRgnHandle> owned(rgn);
}

void SetEmptyRgn(RgnHandle rgn) {
    if (rgn)
        rgn->rects.clear();
}

void SetRectRgn(RgnHandle rgn, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    if (!rgn)
        return;
    Rect r;
    SetRect(&r, left, top, right, bottom);
    gfx_internal::setRegionToRect(*rgn, r);
}

void RectRgn(RgnHandle rgn, const Rect* r) {
    if (rgn && r)
        gfx_internal::setRegionToRect(*rgn, *r);
}

void CopyRgn(RgnHandle source, RgnHandle dest) {
    if (source && dest && source != dest)
        dest->rects = source->rects;
}

void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dest) {
    // The union is complete before dest is written, so dest may be the same region as a or b.
    if (a && b && dest)
        gfx_internal::regionFromQRegion(*dest, gfx_internal::qRegionOf(*a) | gfx_internal::qRegionOf(*b));
}

void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dest) {
    if (a && b && dest)
        gfx_internal::regionFromQRegion(*dest, gfx_internal::qRegionOf(*a) & gfx_internal::qRegionOf(*b));
}

bool EmptyRgn(RgnHandle rgn) {
    return !rgn || rgn->rects.empty();
}

bool PtInRgn(Point pt, RgnHandle rgn) {
    if (!rgn)
        return false;
    // Right and bottom edges are outside: a rectangle from 10 to 20 holds h 10 and h 19 but not h
    // 20.
    for (const Rect& r : rgn->rects)
        if (pt.v >= r.top && pt.v < r.bottom && pt.h >= r.left && pt.h < r.right)
            return true;
    return false;
}

Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds) {
    if (!bounds)
        return bounds;
    *bounds = Rect{};
    if (!rgn || rgn->rects.empty())
        return bounds;
    // QRect's own right() is one less than left plus width, so the edges are computed from the
    // width: 10 plus 10 gives 20.
    const QRect b = gfx_internal::qRegionOf(*rgn).boundingRect();
    SetRect(bounds, static_cast<std::int16_t>(b.left()), static_cast<std::int16_t>(b.top()),
            static_cast<std::int16_t>(b.left() + b.width()), static_cast<std::int16_t>(b.top() + b.height()));
    return bounds;
}

void ClipRect(const Rect* r) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (!port)
        return;
    // On null the clip region stays as it was and the error is recorded.
    if (!r) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    gfx_internal::setRegionToRect(port->clipRegion, *r);
}

void SetClip(RgnHandle rgn) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (!port)
        return;
    if (!rgn) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    port->clipRegion.rects = rgn->rects;
}

void GetClip(RgnHandle rgn) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (!port)
        return;
    if (!rgn) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    rgn->rects = port->clipRegion.rects;
}

RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle clipRgn) {
    // Works on the port given, not the current one, and leaves the thread's drawing error alone.
    if (port && clipRgn)
        clipRgn->rects = port->clipRegion.rects;
    return clipRgn;
}

void SetPortClipRegion(CGrafPtr port, RgnHandle clipRgn) {
    if (port && clipRgn)
        port->clipRegion.rects = clipRgn->rects;
}
