/*
 * Keeps the calling thread's drawing state and fills rectangles with it. The current port, the
 * device and the last error sit in one per-thread record, while the colours and the pen belong to
 * the port itself. Calls that work on the current port fetch it through currentPortOrFail and
 * change no port when there is none. PaintRect and EraseRect share one fill routine, which draws
 * through a QImage over the port's pixel map, clipped to the port's region.
 */
#include "platform/gfx/InkPort.h"

#include "platform/gfx/internal/PixelImage.h"
#include "platform/gfx/internal/PortRecord.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

namespace {

// The one main device: it stands for the screen and has no pixels.
OpaqueGDevice& mainDevice() {
    static OpaqueGDevice device;
    return device;
}

// Eight bits of each component are its high byte (0xEA00 paints 0xEA).
QColor opaqueColor(const RGBColor& c) {
    return QColor(c.red >> 8, c.green >> 8, c.blue >> 8);
}

void fillInCurrentPort(const Rect* r, bool foreground) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (!port)
        return;
    // A null rectangle is an error, but an empty one further down just paints nothing.
    if (!r) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    QImage image = gfx_internal::imageOverPixMap(**port->portPixMap);
    if (image.isNull() || EmptyRect(r))
        return;
    const Rect& bounds = port->portBounds;
    QPainter painter(&image);
    // Source mode replaces the pixels under the rectangle instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(gfx_internal::imageRegionOf(port->clipRegion, bounds));
    // Port coordinates become image coordinates by taking off the corner of the bounds: with
    // bounds.left 10, a rectangle from 15 to 25 starts at x 5 and is 10 wide.
    painter.fillRect(QRect(r->left - bounds.left, r->top - bounds.top, r->right - r->left, r->bottom - r->top),
                     opaqueColor(foreground ? port->foreColor : port->backColor));
}

} // namespace

void GetGWorld(CGrafPtr* port, GDHandle* gdh) {
    gfx_internal::ThreadGraphicsState& state = gfx_internal::threadGraphicsState();
    if (port)
        *port = state.port;
    // A null device in the record stands for the main device, so callers get a usable handle even
    // on a thread that set none.
    if (gdh)
        *gdh = state.device ? state.device : &mainDevice();
}

void SetGWorld(CGrafPtr port, GDHandle gdh) {
    gfx_internal::ThreadGraphicsState& state = gfx_internal::threadGraphicsState();
    state.port = port;
    state.device = port ? &port->device : gdh;
}

void GetPort(GrafPtr* port) {
    GetGWorld(port, nullptr);
}

void SetPort(GrafPtr port) {
    // Only the port changes here; the device stays as it was, unlike in SetGWorld.
    gfx_internal::threadGraphicsState().port = port;
}

GDHandle GetGDevice() {
    GDHandle device = nullptr;
    GetGWorld(nullptr, &device);
    return device;
}

void SetGDevice(GDHandle gdh) {
    gfx_internal::threadGraphicsState().device = gdh;
}

GDHandle GetMainDevice() {
    return &mainDevice();
}

OSErr QDError() {
    // Reading the status does not clear it.
    return gfx_internal::threadGraphicsState().error;
}

Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
    if (rect)
        *rect = port ? port->portBounds : Rect{};
    return rect;
}

PixMapHandle GetPortPixMap(CGrafPtr port) {
    return port ? port->portPixMap : nullptr;
}

const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) {
    // A pixel map starts with the fields of a bitmap; CopyBits tells them
    // apart by the flag in rowBytes.
    return port && port->portPixMap ? reinterpret_cast<const BitMap*>(*port->portPixMap) : nullptr;
}

void RGBForeColor(const RGBColor* color) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (port && color)
        port->foreColor = *color;
}

void RGBBackColor(const RGBColor* color) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (port && color)
        port->backColor = *color;
}

void GetForeColor(RGBColor* color) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (color)
        *color = port ? port->foreColor : RGBColor{0, 0, 0};
}

void GetBackColor(RGBColor* color) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (color)
        *color = port ? port->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
}

void PaintRect(const Rect* r) {
    fillInCurrentPort(r, true);
}

void EraseRect(const Rect* r) {
    fillInCurrentPort(r, false);
}

void MoveTo(std::int16_t h, std::int16_t v) {
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->pen = Point{v, h};
}

void Move(std::int16_t dh, std::int16_t dv) {
    // Point holds v before h. From v 10, h 20, Move(5, -3) leads to v 7, h 25.
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->pen = Point{static_cast<std::int16_t>(port->pen.v + dv), static_cast<std::int16_t>(port->pen.h + dh)};
}

void GetPen(Point* pt) {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    if (pt)
        *pt = port ? port->pen : Point{0, 0};
}
