#pragma once
// Offscreen graphics worlds: a port that owns its pixels, its pixel-map
// handle and its device. Worlds are 32 bits deep (the native 0xAARRGGBB
// word) or 16 bits (1-5-5-5). A new world's pixels are 0 (transparent black
// at 32 bits, black at 16).
//
// Pixels never move or get purged, so locking cannot fail for a live world;
// the lock state is kept so that code which saves and restores it sees what
// it set.

#include "platform/gfx/InkTypes.h"

#include <cstdint>
#include <memory>

using GWorldFlags = std::uint32_t;
inline constexpr GWorldFlags pixelsPurgeable = 1u << 6;
inline constexpr GWorldFlags pixelsLocked = 1u << 7;

// Status codes of the graphics calls.
inline constexpr OSErr cDepthErr = -157;     // a depth the worlds do not offer
inline constexpr OSErr rgnOverflowErr = -147; // a world too large for 16-bit coordinates or row bytes

// Makes a world of the given depth (0 or 32: 32 bits; 16: 16 bits) over the
// bounds. The colour table, device and flags are not used. *offscreenGWorld
// is null on failure: paramErr for a null out pointer or empty bounds,
// cDepthErr for another depth, rgnOverflowErr when a line would need more
// than 0x3FFE bytes (a 32-bit world holds at most 4095 pixels across),
// memFullErr when the pixels cannot be had. Lines are a multiple of 16 bytes
// long, except in worlds too wide for that: theirs are exactly their width.
OSErr NewGWorld(GWorldPtr* offscreenGWorld, std::int16_t pixelDepth, const Rect* boundsRect, void* cTable,
                GDHandle aGDevice, GWorldFlags flags);
// Makes a world of a pixel format: k32ARGBPixelFormat, k16RGB555PixelFormat
// or k2vuyPixelFormat (packed 4:2:2, its pixels black: Cb and Cr 128, Y'
// 16). Movies draw into a 4:2:2 world without going through RGB; the other
// drawing calls take only the 32-bit and 16-bit worlds. Fails as NewGWorld
// does (cDepthErr for another format; a 4:2:2 world has an even width).
OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, void* cTable,
                  GDHandle aGDevice, GWorldFlags flags);
// Frees the world, its pixels, its pixel-map handle and its device. When the
// world is the current port of this thread, the thread is left with no port.
void DisposeGWorld(GWorldPtr offscreenGWorld);

// The world's pixel-map handle (owned by the world); null for a null world.
PixMapHandle GetGWorldPixMap(GWorldPtr offscreenGWorld);
GDHandle GetGWorldDevice(GWorldPtr offscreenGWorld);

// Lock state of the pixels behind a pixel map (its world's). LockPixels
// answers false for a null handle or a pixel map without a world.
bool LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
GWorldFlags GetPixelsState(PixMapHandle pm);
void SetPixelsState(PixMapHandle pm, GWorldFlags state);

// The pixel map's fields.
Ptr GetPixBaseAddr(PixMapHandle pm);
std::int32_t GetPixRowBytes(PixMapHandle pm); // without the flag bits
std::int16_t GetPixDepth(PixMapHandle pm);
Rect* GetPixBounds(PixMapHandle pm, Rect* bounds);

// HandToHand on a pixel-map handle: a new handle with a copy of the record
// (not of the pixels). DisposeHandle frees such a copy.
OSErr HandToHand(PixMapHandle* pm);
void DisposeHandle(PixMapHandle pm);

// Owns a world for C++ callers.
struct GWorldDisposer {
    void operator()(OpaqueGrafPort* world) const { DisposeGWorld(world); }
};
using UniqueGWorld = std::unique_ptr<OpaqueGrafPort, GWorldDisposer>;
