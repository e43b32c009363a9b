#pragma once
// The records behind the opaque port, device and region pointers. Shared
// inside platform/gfx only.

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

struct OpaqueRgnHandle {
    // Disjoint rectangles, top to bottom; empty for an empty region.
    std::vector<Rect> rects;
};

struct OpaqueGDevice {
    PixMapHandle gdPMap = nullptr; // not owned
    Rect gdRect{};
};

struct PixelBufferFree {
    void operator()(std::uint8_t* p) const noexcept;
};

struct OpaqueGrafPort {
    PixMapHandle portPixMap = nullptr; // owned, made with NewHandle
    Rect portBounds{};
    RGBColor foreColor{0, 0, 0};
    RGBColor backColor{0xFFFF, 0xFFFF, 0xFFFF};
    OpaqueRgnHandle clipRegion;
    Point pen{0, 0};
    std::int16_t textFont = 0;
    std::int16_t textSize = 0;
    Style textFace = normal;
    std::int16_t textMode = srcOr;
    OpaqueGDevice device;
    // The world's pixels and their lock state.
    std::unique_ptr<std::uint8_t[], PixelBufferFree> pixels;
    GWorldFlags pixelsState = 0;
};

namespace gfx_internal {

// The calling thread's graphics state, shared by every copy of this library
// in the process.
struct ThreadGraphicsState {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    OSErr error = noErr;
};
ThreadGraphicsState& threadGraphicsState();

// The current port, or null with QDError set to paramErr.
CGrafPtr currentPortOrFail();
inline void setDrawingError(OSErr error) { threadGraphicsState().error = error; }

// The world that owns a pixel map's pixels, or null.
inline OpaqueGrafPort* pixMapOwner(PixMapHandle pm) {
    return pm && *pm ? static_cast<OpaqueGrafPort*>((*pm)->pmOwner) : nullptr;
}

// The region covering a rectangle.
void setRegionToRect(OpaqueRgnHandle& region, const Rect& r);

} // namespace gfx_internal
