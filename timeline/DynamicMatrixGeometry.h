#pragma once
// The rectangle geometry of the animated matrix's cells and tracks: centre,
// interpolation, whole-pixel origins and the centring of a label in a cell
// that is only partly visible. (The matrix view answers these as its class
// operations.)
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/foundation/LMGeometry.h"

class LMImage;

class DynamicMatrixGeometry {
public:
    DynamicMatrixGeometry() = delete;

    static float distanceFromPointToPoint(LMPoint a, LMPoint b);
    static LMPoint centerOfRect(LMRect rect);
    // Each field r1 + progress x (r2 - r1); progress is not clamped.
    static LMRect interpolateRect(LMRect r1, LMRect r2, float progress);
    static LMRect fullImageRect(const LMImage* image);
    // Origin rounded half away from zero, size floored.
    static LMRect originIntegralRect(LMRect rect);
    // A rectangle with round corners of the radius; a clipped side has
    // square corners.
    static LMRef<LMBezierPath> roundedRect(LMRect rect, float radius, bool clipLeft, bool clipRight);
    // The x of the centre of a box of the size inside the visible part (sub)
    // of a cell (full): centred when the cell is fully visible, sliding
    // toward the hidden side as it scrolls out.
    static float centerXForRectOfSize(LMSize size, LMRect sub, LMRect full);
};
