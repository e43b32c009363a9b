/*
 * Does the arithmetic on float rectangles: rounding, centring, scaling, mapping from one to
 * another, and conversion to and from the integer Rect. Apart from KXConstrainWindowSize, which
 * remembers an offset for the whole process, the functions depend only on their arguments. It
 * shares the clamp and aspect steps with KXConstrainSizeToAspect through fitToAspect. The scaling
 * and mapping functions that divide by a rectangle's size test it for emptiness first.
 */
#include "shell/RectUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The window-size rule's state, fixed by its first call with an offset.
struct WindowSizeRule {
    KXPoint offset;
    KXSize aspect;
    KXSize minimum;
    KXSize maximum;
};

WindowSizeRule& windowSizeRule()
{
    static WindowSizeRule rule;
    return rule;
}

// Steps 3 and 4 of the rule: clamp, then bring to the aspect.
KXSize fitToAspect(KXSize size, KXSize aspect, KXSize minimum, KXSize maximum)
{
    // Each minimum must not exceed its maximum, as std::clamp requires.
    float width = std::clamp(size.width, minimum.width, maximum.width);
    float height = std::clamp(size.height, minimum.height, maximum.height);
    float ratio = aspect.width / aspect.height;
    // The side that is too long for the aspect is cut. At 4:3, 800 by 480 becomes 640 by 480, and
    // 600 by 480 becomes 600 by 450. The minimum is not applied again afterwards.
    if (width / height > ratio)
        width = std::nearbyint(height * ratio);
    else
        height = std::nearbyint(width / ratio);
    return KXSize{width, height};
}

// Truncated toward zero as the processor converts (saturating at the 32-bit
// limits, NaN as 0), then kept to 16 bits as the store does; never an
// undefined conversion for coordinates outside the toolbox's range.
int16_t toInkwellCoordinate(float value)
{
    if (std::isnan(value))
        return 0;
    double whole = std::trunc(static_cast<double>(value));
    // 40000.7 becomes 40000, whose low 16 bits read as -25536. A value above the 32-bit range
    // saturates first and ends as -1.
    int32_t saturated = whole >= 2147483647.0 ? INT32_MAX : whole <= -2147483648.0 ? INT32_MIN : int32_t(whole);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(saturated)));
}

} // namespace

bool KXIsEmptyRect(KXRect rect)
{
    // Written as negated comparisons so that a NaN size counts as empty, along with zero and
    // negative ones.
    return !(rect.size.width > 0) || !(rect.size.height > 0);
}

KXRect KXIntegralRect(KXRect rect)
{
    if (KXIsEmptyRect(rect))
        return KXRect{};
    // Edges move outwards, so the result covers the input: x 10.4 with width 5.2 spans 10.4 to
    // 15.6 and becomes 10 to 16, width 6.
    float left = std::floor(rect.origin.x);
    float top = std::floor(rect.origin.y);
    float right = std::ceil(rect.origin.x + rect.size.width);
    float bottom = std::ceil(rect.origin.y + rect.size.height);
    return KXMakeRect(left, top, right - left, bottom - top);
}

KXRect KXConstrainWindowSize(KXRect offsetRect, KXRect proposedRect)
{
    WindowSizeRule& rule = windowSizeRule();
    // An origin of (0, 0) leaves the rule open, and the next call tries again. Once another origin
    // is stored, later offsetRect values are ignored.
    if (rule.offset.x == 0 && rule.offset.y == 0) {
        rule.offset = offsetRect.origin;
        rule.aspect = KXSize{640, 480};
        rule.minimum = KXSize{1, 1};
        rule.maximum = KXSize{12000, 12000};
    }
    // With offset (0, 20), a proposed 800 by 500 leaves 800 by 480, which is fitted to 640 by 480.
    // The spare width of 160 gives x = 80, and the result is (80, 20, 640, 480).
    KXSize requested{proposedRect.size.width, proposedRect.size.height - rule.offset.y};
    KXSize fitted = fitToAspect(requested, rule.aspect, rule.minimum, rule.maximum);
    float y = rule.offset.y;
    if (fitted.height < requested.height)
        y += requested.height - fitted.height;
    // Spare width is split evenly and replaces the stored x, whereas spare height is added whole
    // to y.
    float x = rule.offset.x;
    if (fitted.width < requested.width)
        x = std::trunc((requested.width - fitted.width) * 0.5f);
    return KXIntegralRect(KXMakeRect(x, y, fitted.width, fitted.height));
}

KXSize KXConstrainSizeToAspect(KXSize size, KXSize aspect, KXSize minimum, KXSize maximum)
{
    return fitToAspect(size, aspect, minimum, maximum);
}

KXRect KXRectFromIWRect(Rect iwRect)
{
    return KXMakeRect(iwRect.left, iwRect.top, float(iwRect.right - iwRect.left), float(iwRect.bottom - iwRect.top));
}

Rect KXIWRectFromRect(KXRect rect)
{
    Rect iwRect{};
    iwRect.top = toInkwellCoordinate(rect.origin.y);
    iwRect.left = toInkwellCoordinate(rect.origin.x);
    // Measured from the already truncated top, so a fraction lost there does not alter the height:
    // top 10.6 with height 20.5 gives 10 and 30, not 10 and 31.
    iwRect.bottom = toInkwellCoordinate(iwRect.top + rect.size.height);
    iwRect.right = toInkwellCoordinate(iwRect.left + rect.size.width);
    return iwRect;
}

KXRect KXStandardizeRect(KXRect rect)
{
    // x 50 with width -20 covers the same span as x 30 with width 20.
    if (rect.size.width < 0) {
        rect.origin.x += rect.size.width;
        rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height;
        rect.size.height = -rect.size.height;
    }
    return rect;
}

KXRect KXScaleRect(KXRect rect, float factor)
{
    return KXMakeRect(rect.origin.x * factor, rect.origin.y * factor, rect.size.width * factor,
                      rect.size.height * factor);
}

KXRect KXRectAtZeroOrigin(KXRect rect)
{
    return KXRect{{0, 0}, rect.size};
}

KXRect KXCenterRectOnPoint(KXRect rect, KXPoint point)
{
    return KXMakeRect(point.x - rect.size.width / 2, point.y - rect.size.height / 2, rect.size.width,
                      rect.size.height);
}

KXRect KXTrimRectBottom(KXRect rect, float distance)
{
    // The edge at y + height stays put. A distance greater than the height gives a negative
    // height.
    return KXMakeRect(rect.origin.x, rect.origin.y + distance, rect.size.width, rect.size.height - distance);
}

KXRect KXCenterRectInRect(KXRect rect, KXRect container)
{
    KXPoint middle{container.origin.x + container.size.width / 2, container.origin.y + container.size.height / 2};
    return KXCenterRectOnPoint(rect, middle);
}

KXRect KXCenterRectHorizontallyInRect(KXRect rect, KXRect container)
{
    rect.origin.x = container.origin.x + (container.size.width - rect.size.width) * 0.5f;
    return rect;
}

KXRect KXCenterRectVerticallyInRect(KXRect rect, KXRect container)
{
    rect.origin.y = container.origin.y + (container.size.height - rect.size.height) * 0.5f;
    return rect;
}

KXRect KXShrinkRectToFitSize(KXRect rect, KXRect bounds)
{
    if (KXIsEmptyRect(bounds))
        return rect;
    // A rectangle that equals the bounds in one side goes on to the scaling, where the factor is
    // at most 1.
    if (rect.size.width < bounds.size.width && rect.size.height < bounds.size.height)
        return rect;
    return KXScaleRectToFitSize(rect, bounds);
}

KXRect KXScaleRectToFitSize(KXRect rect, KXRect bounds)
{
    // A rectangle with no area has no scale that fits it.
    if (KXIsEmptyRect(bounds) || KXIsEmptyRect(rect))
        return rect;
    // The smaller factor keeps both sides inside: 200 by 100 in 100 by 80 takes 0.5, not 0.8, and
    // becomes 100 by 50. The origin is left as it was.
    float scale = std::min(bounds.size.width / rect.size.width, bounds.size.height / rect.size.height);
    rect.size.width *= scale;
    rect.size.height *= scale;
    return rect;
}

KXPoint KXMapPointBetweenRects(KXPoint point, KXRect from, KXRect to)
{
    if (KXIsEmptyRect(from))
        return KXPoint{};
    // From x 0, width 100 to x 10, width 200, the point 25 maps to 25 / 100 * 200 + 10 = 60.
    return KXPoint{(point.x - from.origin.x) / from.size.width * to.size.width + to.origin.x,
                   (point.y - from.origin.y) / from.size.height * to.size.height + to.origin.y};
}

KXRect KXMapRectBetweenRects(KXRect rect, KXRect from, KXRect to)
{
    // Tested here as well as in KXMapPointBetweenRects, because the size below is divided by
    // from's sides too.
    if (KXIsEmptyRect(from))
        return KXRect{};
    KXPoint origin = KXMapPointBetweenRects(rect.origin, from, to);
    return KXRect{origin,
                  {rect.size.width * to.size.width / from.size.width, rect.size.height * to.size.height / from.size.height}};
}

KXPoint KXPixelCenteredPoint(KXPoint point)
{
    // Rounding down rather than toward zero keeps pixels on either side of 0 apart: 0.2 gives 0.5
    // and -0.2 gives -0.5.
    return KXPoint{std::floor(point.x) + 0.5f, std::floor(point.y) + 0.5f};
}
