/*
 * Answers geometry questions from the arguments alone, with no state kept between calls. The
 * animated track uses it to measure a glide, to find a cell's rectangle part way through it and to
 * snap that rectangle to whole pixels for drawing.
 */
#include "timeline/DynamicMatrixGeometry.h"

#include "timeline/KXGeometry.h"

#include "platform/loom/views/LMImage.h"

#include <cmath>

float DynamicMatrixGeometry::distanceFromPointToPoint(LMPoint a, LMPoint b)
{
    return KXDistanceBetweenPoints(a, b);
}

LMPoint DynamicMatrixGeometry::centerOfRect(LMRect rect)
{
    return LMMakePoint(rect.origin.x + rect.size.width * 0.5f, rect.origin.y + rect.size.height * 0.5f);
}

LMRect DynamicMatrixGeometry::interpolateRect(LMRect r1, LMRect r2, float progress)
{
    return LMMakeRect(r1.origin.x + progress * (r2.origin.x - r1.origin.x),
                      r1.origin.y + progress * (r2.origin.y - r1.origin.y),
                      r1.size.width + progress * (r2.size.width - r1.size.width),
                      r1.size.height + progress * (r2.size.height - r1.size.height));
}

LMRect DynamicMatrixGeometry::fullImageRect(const LMImage* image)
{
    if (!image)
        return LMZeroRect;
    const LMSize size = image->size();
    return LMMakeRect(0, 0, size.width, size.height);
}

// Size and origin are rounded apart, so a 40 wide cell gliding through x 10.4 and 10.6 moves from
// 10 to 11 but stays 40 wide.
LMRect DynamicMatrixGeometry::originIntegralRect(LMRect rect)
{
    return LMMakeRect(std::round(rect.origin.x), std::round(rect.origin.y), std::floor(rect.size.width),
                      std::floor(rect.size.height));
}

float DynamicMatrixGeometry::centerXForRectOfSize(LMSize size, LMRect sub, LMRect full)
{
    // With full at x 0, 100 wide, sub at x 50, 50 wide, and a box 20 wide, k is 0.5, half 25 and f
    // 0.25, so the centre is 50 + 10 + 0.25 x 30 = 67.5, left of sub's middle at 75.
    const float k = 1.0f - sub.size.width / full.size.width;
    const float half = full.size.width * 0.5f - sub.size.width * 0.5f;
    float f = 0.5f;
    // When sub is as wide as full, half is 0 and would divide by zero; f then stays 0.5, which
    // centres the box.
    if (!(half < 1.1920928955078125e-07f) && !(sub == full))
        f = 0.5f + 0.5f * ((full.origin.x + full.size.width * 0.5f) - (sub.origin.x + sub.size.width * 0.5f)) * k /
                       half;
    return sub.origin.x + size.width * 0.5f + f * (sub.size.width - size.width);
}

LMRef<LMBezierPath> DynamicMatrixGeometry::roundedRect(LMRect rect, float radius, bool clipLeft, bool clipRight)
{
    const float w = rect.size.width;
    const float h = rect.size.height;
    const float r = radius;
    LMRef<LMBezierPath> path = LMBezierPath::bezierPath();
    // The outline is built at the origin, up the right side and back down the left, so closePath
    // supplies the edge at y 0; only then is it moved into place.
    if (clipRight) {
        path->moveToPoint(LMMakePoint(w, 0));
        path->lineToPoint(LMMakePoint(w, h));
    } else {
        path->appendArc(LMMakePoint(w - r, r), r, -90, 0);
        path->appendArc(LMMakePoint(w - r, h - r), r, 0, 90);
    }
    if (clipLeft) {
        path->lineToPoint(LMMakePoint(0, h));
        path->lineToPoint(LMMakePoint(0, 0));
    } else {
        path->appendArc(LMMakePoint(r, h - r), r, 90, 180);
        path->appendArc(LMMakePoint(r, r), r, 180, 270);
    }
    path->closePath();
    path->translate(rect.origin.x, rect.origin.y);
    return path;
}
