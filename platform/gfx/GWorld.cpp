/*
 * Creates and frees offscreen worlds and reads or changes the state of their pixel maps. NewGWorld
 * turns a depth into a pixel format and hands over to QTNewGWorld, which builds the port, its
 * pixels and its pixel-map record, then passes ownership to the caller. The record points back to
 * its world through pmOwner, and the lock calls find the world from a bare pixel map by way of
 * worldOfPixMap. DisposeGWorld undoes all of it and detaches the world from the calling thread
 * first.
 */
#include "platform/gfx/GWorld.h"

#include "platform/flint/FLMemory.h"
#include "platform/gfx/internal/PortRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

void PixelBufferFree::operator()(std::uint8_t* p) const noexcept {
    std::free(p);
}

namespace {

// The length shares a 16-bit field with the pixel-map flag. At 32 bits, 4095 pixels need 16380
// bytes and fit; 4096 need 16384 and do not.
constexpr std::int32_t kMaxRowBytes = 0x3FFE;

OpaqueGrafPort* worldOfPixMap(PixMapHandle pm) {
    return gfx_internal::pixMapOwner(pm);
}

} // namespace

OSErr NewGWorld(GWorldPtr* offscreenGWorld, std::int16_t pixelDepth, const Rect* boundsRect, void* cTable,
                GDHandle device, GWorldFlags flags) {
    // Cleared here as well as in QTNewGWorld, because the depth check below can return before that
    // call.
    if (offscreenGWorld)
        *offscreenGWorld = nullptr;
    if (pixelDepth == 0)
        pixelDepth = 32;
    // A bad pointer or empty bounds is reported ahead of a bad depth, so paramErr wins when both
    // are wrong.
    if (pixelDepth != 32 && pixelDepth != 16)
        return !offscreenGWorld || !boundsRect || EmptyRect(boundsRect) ? paramErr : cDepthErr;
    return QTNewGWorld(offscreenGWorld, pixelDepth == 32 ? k32ARGBPixelFormat : k16RGB555PixelFormat, boundsRect,
                       cTable, device, flags);
}

OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, void*, GDHandle,
                  GWorldFlags) {
    if (!offscreenGWorld)
        return paramErr;
    *offscreenGWorld = nullptr;
    if (!boundsRect || EmptyRect(boundsRect))
        return paramErr;
    const bool packed = pixelFormat == k2vuyPixelFormat;
    if (pixelFormat != k32ARGBPixelFormat && pixelFormat != k16RGB555PixelFormat && !packed)
        return cDepthErr;
    const std::int16_t pixelDepth = pixelFormat == k32ARGBPixelFormat ? 32 : 16;
    const std::int32_t width = boundsRect->right - boundsRect->left;
    // Two neighbouring 4:2:2 pixels share one Cb and one Cr in four bytes, so an odd width would
    // leave half a pair.
    if (packed && (width & 1))
        return paramErr;
    const std::int32_t height = boundsRect->bottom - boundsRect->top;
    const std::int32_t bytesPerPixel = pixelDepth / 8;
    // Lines start on 16-byte boundaries, as vector code reading them
    // expects, where the row-byte field can hold the rounded length; the
    // widest worlds (4093 to 4095 pixels at 32 bits) have lines of exactly
    // their width rather than none.
    std::int32_t rowBytes = (width * bytesPerPixel + 15) & ~15;
    // Five 32-bit pixels take 20 bytes, rounded up to 32. At 4093 pixels, 16372 would round to
    // 16384, past the limit, so the line keeps its exact 16372 bytes.
    if (rowBytes > kMaxRowBytes)
        rowBytes = width * bytesPerPixel;
    if (rowBytes > kMaxRowBytes)
        return rgnOverflowErr;

    // The unique_ptr owns the world until the end, so an early return below also frees pixels
    // already allocated.
    auto world = std::make_unique<OpaqueGrafPort>();
    const std::size_t byteCount = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height);
    // aligned_alloc wants a size that is a multiple of the alignment, which unrounded lines may
    // not give: three lines of 16372 bytes make 49116, raised to 49120.
    world->pixels.reset(static_cast<std::uint8_t*>(std::aligned_alloc(16, (byteCount + 15) & ~std::size_t{15})));
    if (!world->pixels)
        return memFullErr;
    if (packed) {
        // The bytes run Cb, Y', Cr, Y', so even positions take 128 and odd ones 16. Padding at the
        // end of lines is filled too.
        for (std::size_t i = 0; i < byteCount; i += 2) {
            world->pixels.get()[i] = 128;
            world->pixels.get()[i + 1] = 16;
        }
    } else {
        std::memset(world->pixels.get(), 0, byteCount);
    }

    Handle record = NewHandleClear(sizeof(PixMap));
    if (!record)
        return memFullErr;
    world->portPixMap = reinterpret_cast<PixMapHandle>(record);
    PixMap& pm = **world->portPixMap;
    pm.baseAddr = reinterpret_cast<Ptr>(world->pixels.get());
    pm.rowBytes = static_cast<std::int16_t>(rowBytes | kPixMapRowBytesFlag);
    pm.bounds = *boundsRect;
    pm.pmVersion = 4;
    pm.pixelType = 16;
    pm.pixelSize = pixelDepth;
    pm.cmpCount = 3;
    pm.cmpSize = pixelDepth == 32 || packed ? 8 : 5;
    pm.pixelFormat = pixelFormat;
    // Set so that calls given just the pixel map can reach the world; DisposeGWorld clears it
    // before the record is freed.
    pm.pmOwner = world.get();

    world->portBounds = *boundsRect;
    gfx_internal::setRegionToRect(world->clipRegion, *boundsRect);
    // The device shares the port's handle rather than holding its own, so the handle is disposed
    // of once.
    world->device.gdPMap = world->portPixMap;
    world->device.gdRect = *boundsRect;
    *offscreenGWorld = world.release();
    return noErr;
}

void DisposeGWorld(GWorldPtr offscreenGWorld) {
    if (!offscreenGWorld)
        return;
    // Ownership is taken at once, but the world and its pixels are freed on return, after the
    // thread's state and the record have let go of them.
    std::unique_ptr<OpaqueGrafPort> world(offscreenGWorld);
    gfx_internal::ThreadGraphicsState& state = gfx_internal::threadGraphicsState();
    // The state is per thread, so a world must not still be the current port of another thread
    // when it is disposed of.
    if (state.port == offscreenGWorld) {
        state.port = nullptr;
        state.device = nullptr;
    }
    if (world->portPixMap) {
        (*world->portPixMap)->pmOwner = nullptr;
        DisposeHandle(reinterpret_cast<Handle>(world->portPixMap));
    }
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld) {
    return offscreenGWorld ? offscreenGWorld->portPixMap : nullptr;
}

GDHandle GetGWorldDevice(GWorldPtr offscreenGWorld) {
    return offscreenGWorld ? &offscreenGWorld->device : nullptr;
}

bool LockPixels(PixMapHandle pm) {
    OpaqueGrafPort* world = worldOfPixMap(pm);
    if (!world)
        return false;
    world->pixelsState |= pixelsLocked;
    return true;
}

void UnlockPixels(PixMapHandle pm) {
    if (OpaqueGrafPort* world = worldOfPixMap(pm))
        world->pixelsState &= ~pixelsLocked;
}

GWorldFlags GetPixelsState(PixMapHandle pm) {
    OpaqueGrafPort* world = worldOfPixMap(pm);
    return world ? world->pixelsState : 0;
}

void SetPixelsState(PixMapHandle pm, GWorldFlags state) {
    // Bits other than the two pixel states are dropped, so GetPixelsState may return less than was
    // passed in.
    if (OpaqueGrafPort* world = worldOfPixMap(pm))
        world->pixelsState = state & (pixelsLocked | pixelsPurgeable);
}

Ptr GetPixBaseAddr(PixMapHandle pm) {
    return pm && *pm ? (*pm)->baseAddr : nullptr;
}

std::int32_t GetPixRowBytes(PixMapHandle pm) {
    return pm && *pm ? ((*pm)->rowBytes & kRowBytesCountMask) : 0;
}

std::int16_t GetPixDepth(PixMapHandle pm) {
    return pm && *pm ? (*pm)->pixelSize : 0;
}

Rect* GetPixBounds(PixMapHandle pm, Rect* bounds) {
    if (bounds)
        *bounds = pm && *pm ? (*pm)->bounds : Rect{};
    return bounds;
}

OSErr HandToHand(PixMapHandle* pm) {
    return HandToHand(reinterpret_cast<Handle*>(pm));
}

void DisposeHandle(PixMapHandle pm) {
    // The cast selects the general Handle overload; without it this function would call itself
    // without end.
    DisposeHandle(reinterpret_cast<Handle>(pm));
}
