/*
 * Computes with rectangles by turning origin and size into minimum and maximum edges, working on
 * the edges, and turning them back into a size. Emptiness is a shared test: rounding, union,
 * overlap and containment use it so that rectangles without area do not count. Rectangles are
 * passed by value, so a caller's own changes only through the pointers given to LMDivideRect. The
 * last functions write geometry as braced text and read it back.
 */
#include "platform/loom/foundation/LMGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

bool LMIsEmptyRect(LMRect rect)
{
    // Written as negated comparisons because every comparison with NaN is false; "<= 0" would let
    // a NaN size pass as not empty.
    return !(rect.size.width > 0) || !(rect.size.height > 0);
}

LMRect LMIntegralRect(LMRect rect)
{
    if (LMIsEmptyRect(rect))
        return LMZeroRect;
    // The edges are rounded, not the size: x 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to 2,
    // a width of 2.
    float left = std::floor(rect.origin.x);
    float bottom = std::floor(rect.origin.y);
    float right = std::ceil(LMMaxX(rect));
    float top = std::ceil(LMMaxY(rect));
    return LMMakeRect(left, bottom, right - left, top - bottom);
}

LMRect LMInsetRect(LMRect rect, float dx, float dy)
{
    // The size is not clamped: a width of 10 inset by 6 becomes -2, which LMIsEmptyRect counts as
    // empty. Negative insets grow the rectangle.
    return LMMakeRect(rect.origin.x + dx, rect.origin.y + dy, rect.size.width - 2 * dx, rect.size.height - 2 * dy);
}

LMRect LMOffsetRect(LMRect rect, float dx, float dy)
{
    rect.origin.x += dx;
    rect.origin.y += dy;
    return rect;
}

LMRect LMUnionRect(LMRect a, LMRect b)
{
    if (LMIsEmptyRect(a))
        return LMIsEmptyRect(b) ? LMZeroRect : b;
    if (LMIsEmptyRect(b))
        return a;
    float left = std::min(LMMinX(a), LMMinX(b));
    float bottom = std::min(LMMinY(a), LMMinY(b));
    return LMMakeRect(left, bottom, std::max(LMMaxX(a), LMMaxX(b)) - left, std::max(LMMaxY(a), LMMaxY(b)) - bottom);
}

LMRect LMIntersectionRect(LMRect a, LMRect b)
{
    float left = std::max(LMMinX(a), LMMinX(b));
    float bottom = std::max(LMMinY(a), LMMinY(b));
    float right = std::min(LMMaxX(a), LMMaxX(b));
    float top = std::min(LMMaxY(a), LMMaxY(b));
    // Rectangles that only touch have right equal to left, or top equal to bottom, and so do not
    // overlap.
    if (!(right > left) || !(top > bottom))
        return LMZeroRect;
    return LMMakeRect(left, bottom, right - left, top - bottom);
}

bool LMIntersectsRect(LMRect a, LMRect b)
{
    return !LMIsEmptyRect(LMIntersectionRect(a, b));
}

bool LMContainsRect(LMRect a, LMRect b)
{
    return !LMIsEmptyRect(b) && LMMinX(b) >= LMMinX(a) && LMMinY(b) >= LMMinY(a) && LMMaxX(b) <= LMMaxX(a) &&
           LMMaxY(b) <= LMMaxY(a);
}

bool LMPointInRect(LMPoint point, LMRect rect)
{
    // With the maximum edges left out, a point on the border between two adjoining rectangles
    // belongs to just one of them.
    return point.x >= LMMinX(rect) && point.x < LMMaxX(rect) && point.y >= LMMinY(rect) && point.y < LMMaxY(rect);
}

bool LMMouseInRect(LMPoint point, LMRect rect, bool flipped)
{
    if (!(point.x >= LMMinX(rect) && point.x < LMMaxX(rect)))
        return false;
    // For y from 0 to 10, a flipped view takes 0 and leaves out 10; an unflipped one takes 10 and
    // leaves out 0.
    return flipped ? point.y >= LMMinY(rect) && point.y < LMMaxY(rect)
                   : point.y > LMMinY(rect) && point.y <= LMMaxY(rect);
}

void LMDivideRect(LMRect in, LMRect* slice, LMRect* remainder, float amount, LMRectEdge edge)
{
    LMRect cut = in;
    LMRect rest = in;
    const bool horizontal = edge == LMMinXEdge || edge == LMMaxXEdge;
    const float extent = horizontal ? in.size.width : in.size.height;
    // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
    // bounds.
    amount = std::clamp(amount, 0.0f, std::max(extent, 0.0f));
    switch (edge) {
    case LMMinXEdge:
        cut.size.width = amount;
        rest.origin.x += amount;
        rest.size.width -= amount;
        break;
    case LMMaxXEdge:
        // Cutting 30 from the maximum edge of x 10, width 100 gives a slice at x 80; the remainder
        // keeps x 10 with width 70.
        cut.origin.x = LMMaxX(in) - amount;
        cut.size.width = amount;
        rest.size.width -= amount;
        break;
    case LMMinYEdge:
        cut.size.height = amount;
        rest.origin.y += amount;
        rest.size.height -= amount;
        break;
    case LMMaxYEdge:
        cut.origin.y = LMMaxY(in) - amount;
        cut.size.height = amount;
        rest.size.height -= amount;
        break;
    }
    if (slice)
        *slice = cut;
    if (remainder)
        *remainder = rest;
}

namespace {

std::string number(float value)
{
    char text[32];
    // %g keeps six significant digits, so 0.1f prints as "0.1".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace

std::string LMStringFromPoint(LMPoint point)
{
    return "{" + number(point.x) + ", " + number(point.y) + "}";
}

std::string LMStringFromSize(LMSize size)
{
    return "{" + number(size.width) + ", " + number(size.height) + "}";
}

std::string LMStringFromRect(LMRect rect)
{
    return "{" + LMStringFromPoint(rect.origin) + ", " + LMStringFromSize(rect.size) + "}";
}

LMRect LMRectFromString(std::string_view text)
{
    // The numbers in order, whatever the braces and separators around them.
    float values[4] = {};
    int found = 0;
    std::string buffer(text);
    const char* p = buffer.c_str();
    while (*p && found < 4) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            double value = std::strtod(p, &end);
            // A lone sign or point is no number and strtod does not move; without this step the
            // loop would never end.
            if (end == p) {
                ++p;
                continue;
            }
            values[found++] = std::isfinite(value) ? static_cast<float>(value) : 0.0f;
            p = end;
        } else {
            ++p;
        }
    }
    // Numbers not found stay 0: "{1, 2}" gives origin 1, 2 and a zero size.
    return LMMakeRect(values[0], values[1], values[2], values[3]);
}
