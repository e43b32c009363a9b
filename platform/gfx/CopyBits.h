#pragma once
// CopyBits: pixels from one pixel map to another in source-copy mode.
//
// Each rectangle is in its own pixel map's local coordinates. When the
// rectangles differ in size the source is scaled to the destination by
// nearest pixel (lines and columns repeated or dropped), so the result is
// exact and the same on every machine. Between depths a 32-bit pixel keeps
// the top five bits of each colour and a 16-bit pixel becomes opaque with
// each five-bit component widened by repeating its top bits. The copy is
// clipped to the destination's bounds, to the mask region when one is given
// and, when the destination is the current port's own pixel map (not another
// record over the same pixels, such as a field view), to that port's clip
// region. Overlapping source and destination are allowed.
//
// Only srcCopy is offered; the foreground and background colours of the
// port are not applied. Failures set QDError: paramErr for a null map or
// rectangle, a map that is not a 16- or 32-bit pixel map, or another mode.

#include "platform/gfx/InkTypes.h"

void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect, const Rect* dstRect,
              std::int16_t mode, RgnHandle maskRgn);
