#pragma once
// Regions and the current port's clip region. A new port's clip region is
// its bounds.

#include "platform/gfx/InkTypes.h"

RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void SetEmptyRgn(RgnHandle rgn);
void SetRectRgn(RgnHandle rgn, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom);
void RectRgn(RgnHandle rgn, const Rect* r);
void CopyRgn(RgnHandle source, RgnHandle dest);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dest);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dest);
bool EmptyRgn(RgnHandle rgn);
bool PtInRgn(Point pt, RgnHandle rgn);
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);

// The current port's clip region: ClipRect and SetClip set it (a copy),
// GetClip copies it into rgn.
void ClipRect(const Rect* r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);
RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle clipRgn);
void SetPortClipRegion(CGrafPtr port, RgnHandle clipRgn);
