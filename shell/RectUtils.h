#pragma once
// Rectangles, sizes and points of the framework's geometry (32-bit floats,
// origin and size) and plain functions over them: centring, fitting,
// scaling, mapping between rectangles, conversion to and from the toolbox's
// 16-bit rectangles, and the window-size rule that keeps a 640 × 480 aspect.
// Each function takes and returns values. A rectangle of zero or negative
// width or height is never divided by: fitting returns the rectangle as it
// was, mapping the zero point or rectangle.
#include "platform/gfx/InkTypes.h"

struct KXPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const KXPoint&, const KXPoint&) = default;
};

struct KXSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const KXSize&, const KXSize&) = default;
};

struct KXRect {
    KXPoint origin;
    KXSize size;
    friend bool operator==(const KXRect&, const KXRect&) = default;
};

inline KXRect KXMakeRect(float x, float y, float width, float height)
{
    return KXRect{{x, y}, {width, height}};
}

// Empty: zero or negative width or height.
bool KXIsEmptyRect(KXRect rect);
// Rounded outwards to whole pixels; an empty rectangle becomes the zero one.
KXRect KXIntegralRect(KXRect rect);

// The window-size rule: the first call whose offset rectangle does not start
// at (0, 0) fixes the offset, the 640 × 480 aspect and the limits 1 × 1 to
// 12000 × 12000 for the life of the process.
KXRect KXConstrainWindowSize(KXRect offsetRect, KXRect proposedRect);
KXSize KXConstrainSizeToAspect(KXSize size, KXSize aspect, KXSize minimum, KXSize maximum);

KXRect KXRectFromIWRect(Rect iwRect);
Rect KXIWRectFromRect(KXRect rect);
KXRect KXStandardizeRect(KXRect rect);
KXRect KXScaleRect(KXRect rect, float factor);
KXRect KXRectAtZeroOrigin(KXRect rect);
KXRect KXCenterRectOnPoint(KXRect rect, KXPoint point);
KXRect KXTrimRectBottom(KXRect rect, float distance);
KXRect KXCenterRectInRect(KXRect rect, KXRect container);
KXRect KXCenterRectHorizontallyInRect(KXRect rect, KXRect container);
KXRect KXCenterRectVerticallyInRect(KXRect rect, KXRect container);
// Scaled down (never up) to fit the bounds' size, origin kept.
KXRect KXShrinkRectToFitSize(KXRect rect, KXRect bounds);
// Scaled up or down to fit the bounds' size, origin kept.
KXRect KXScaleRectToFitSize(KXRect rect, KXRect bounds);
KXPoint KXMapPointBetweenRects(KXPoint point, KXRect from, KXRect to);
KXRect KXMapRectBetweenRects(KXRect rect, KXRect from, KXRect to);
// The centre of the pixel the point lies in.
KXPoint KXPixelCenteredPoint(KXPoint point);
