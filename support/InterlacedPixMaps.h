#pragma once
// Field views of a frame: two copies of a pixel-map record that step over
// every other line of the same pixels, one for the odd field (lines 0, 2,
// 4 ... of the frame) and one for the even field (lines 1, 3, 5 ...). The
// views share the frame's pixels and must not outlive them.

#include "platform/gfx/InkTypes.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>

struct InterlacedPMH {
    PixMapHandle odd = nullptr;
    PixMapHandle even = nullptr;
};

// Builds the views of the rectangle (the pixel map's bounds when null),
// which must lie inside the pixel map. paramErr (-50) for a null source, a
// rectangle outside the pixel map or lines too long to step over two at a
// time, leaving the views untouched; the memory error of the record copy,
// with both views null; else 0. A view's bounds start at the source's
// top-left and are the rectangle's width and half its height; the odd view
// takes the extra line of an odd height.
TORVEL_SUPPORT_EXPORT std::int16_t CreateOddAndEvenPixMapHandles(PixMapHandle source, InterlacedPMH& views,
                                                                 const Rect* rect = nullptr);
// Disposes the even view, then the odd one, and sets both to null.
TORVEL_SUPPORT_EXPORT void ReleaseOddAndEvenPixMapHandles(InterlacedPMH& views);

// CopyBits from one pixel map to another, bounds onto bounds, source copy.
TORVEL_SUPPORT_EXPORT void CopyPMH(PixMapHandle source, PixMapHandle destination);
// Copies the odd views when bit 0 of fields is set and the even views when
// bit 1 is, drawing in black on white and putting the current port's
// colours back afterwards, also when an exception passes.
TORVEL_SUPPORT_EXPORT void CopyInterlacedPMH(const InterlacedPMH& source, const InterlacedPMH& destination,
                                             std::int32_t fields);
// Both fields of one world into another, field by field, pixels locked.
TORVEL_SUPPORT_EXPORT void CopyGWorldBitsInterlaced(GWorldPtr source, GWorldPtr destination);
