#pragma once
// Inkwell's basic records: rectangles, points, colours, pixel maps, ports,
// devices and regions. Coordinates are 16-bit; a rectangle is top, left,
// bottom, right with right and bottom outside it.
//
// A pixel map describes pixels it does not own: a world owns them, and a
// pixel-map record copied with HandToHand views the same memory. Two pixel
// layouts exist: 32 bits, the native word 0xAARRGGBB with straight alpha,
// and 16 bits, the native word 0RRRRRGGGGGBBBBB (the top bit is not used:
// written as 0, read as opaque).

#include "platform/flint/FLTypes.h"

#include <cstdint>

struct Rect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

struct Point {
    std::int16_t v;
    std::int16_t h;
};

struct RGBColor {
    std::uint16_t red;
    std::uint16_t green;
    std::uint16_t blue;
};

// The bits of a pixel map's rowBytes that are not the byte count.
inline constexpr std::int16_t kPixMapRowBytesFlag = static_cast<std::int16_t>(0x8000); // the record is a pixel map
inline constexpr std::int16_t kRowBytesFlagsMask = static_cast<std::int16_t>(0xC000);
inline constexpr std::int16_t kRowBytesCountMask = 0x3FFF;

// Pixel formats: the pixel size in bits.
inline constexpr OSType k32ARGBPixelFormat = 0x00000020;
inline constexpr OSType k16RGB555PixelFormat = 0x00000010;
// Packed 4:2:2 Y'CbCr, video range: Cb Y0 Cr Y1 for each pair of pixels,
// two bytes a pixel ('2vuy').
inline constexpr OSType k2vuyPixelFormat = 0x32767579;

// What CopyBits takes: the start that every pixel map shares.
struct BitMap {
    Ptr baseAddr;
    std::int16_t rowBytes; // byte count | flags
    Rect bounds;
};

struct PixMap {
    Ptr baseAddr;          // the first pixel of the first line
    std::int16_t rowBytes; // bytes per line (low 14 bits) | kPixMapRowBytesFlag
    Rect bounds;           // local coordinates of the first pixel and the size
    std::int16_t pmVersion;
    std::int16_t pixelType; // 16: direct colour
    std::int16_t pixelSize; // 16 or 32
    std::int16_t cmpCount;  // 3
    std::int16_t cmpSize;   // 5 or 8
    OSType pixelFormat;
    // The world whose pixels these are (not owned); copies of the record
    // share it, so locking a view locks its world.
    void* pmOwner;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMap**;

// A graphics port: an offscreen world here. GWorldPtr and CGrafPtr are the
// same thing, as the design uses them.
struct OpaqueGrafPort;
using CGrafPtr = OpaqueGrafPort*;
using GrafPtr = CGrafPtr;
using GWorldPtr = CGrafPtr;

// A graphics device; every world has its own, and there is one main device.
struct OpaqueGDevice;
using GDHandle = OpaqueGDevice*;

// A region: a set of pixels made of rectangles.
struct OpaqueRgnHandle;
using RgnHandle = OpaqueRgnHandle*;

// Transfer modes of CopyBits and of text.
inline constexpr std::int16_t srcCopy = 0;
inline constexpr std::int16_t srcOr = 1;

// Text face bits.
using Style = unsigned char;
inline constexpr Style normal = 0;
inline constexpr Style bold = 1;
inline constexpr Style italic = 2;
inline constexpr Style underline = 4;

// Rectangle helpers.
inline void SetRect(Rect* r, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) {
    r->top = top;
    r->left = left;
    r->bottom = bottom;
    r->right = right;
}
inline bool EqualRect(const Rect* a, const Rect* b) {
    return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}
inline bool EmptyRect(const Rect* r) {
    return r->bottom <= r->top || r->right <= r->left;
}
