/*
 * Records a path as a list of elements and builds a QPainterPath from it each time it is filled or
 * stroked. The building methods append to mElements, and mHasCurrentPoint tells whether a line or
 * curve has a start. Drawing takes its colours and compositing operation from the current graphics
 * context and does nothing without one. The bounds and the Qt conversion share the arc helpers, so
 * they agree on an arc's start and sweep.
 */
#include "platform/loom/views/LMBezierPath.h"

#include "platform/loom/views/internal/GraphicsContextPrivate.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

void LMBezierPath::moveToPoint(LMPoint point)
{
    mElements.push_back({ElementType::MoveTo, point});
    mHasCurrentPoint = true;
}

void LMBezierPath::lineToPoint(LMPoint point)
{
    // With no current point the line has no start and is kept as a move: lines to (1,1) and (5,1)
    // are stored as MoveTo and LineTo.
    mElements.push_back({mHasCurrentPoint ? ElementType::LineTo : ElementType::MoveTo, point});
    mHasCurrentPoint = true;
}

void LMBezierPath::appendArc(LMPoint center, float radius, float startAngle, float endAngle)
{
    // The angles are kept as given and the joining line is not stored; qPathOf adds it while
    // converting.
    mElements.push_back({ElementType::Arc, center, radius, startAngle, endAngle});
    mHasCurrentPoint = true;
}

void LMBezierPath::curveToPoint(LMPoint point, LMPoint control1, LMPoint control2)
{
    if (!mHasCurrentPoint) {
        moveToPoint(point);
        return;
    }
    Element element{ElementType::CurveTo, point};
    element.control1 = control1;
    element.control2 = control2;
    mElements.push_back(element);
}

void LMBezierPath::setLineDash(const float* lengths, int count, float phase)
{
    // The lengths are copied; a null pointer or a count of zero leaves the dash empty, which
    // stroke draws as a solid line.
    mDash.clear();
    if (lengths)
        for (int i = 0; i < count; ++i)
            mDash.push_back(lengths[i]);
    mDashPhase = phase;
}

void LMBezierPath::closePath()
{
    mElements.push_back({ElementType::Close, {}});
}

void LMBezierPath::translate(float dx, float dy)
{
    for (Element& element : mElements) {
        // For an arc this is the centre, so radius and angles can stay as they are.
        element.point.x += dx;
        element.point.y += dy;
        element.control1.x += dx;
        element.control1.y += dy;
        element.control2.x += dx;
        element.control2.y += dy;
    }
}

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// The arc's sweep counter-clockwise, in [0, 360).
double sweepOf(const LMBezierPath::Element& arc)
{
    // fmod keeps the sign of the difference, so a negative one is lifted by a full turn: 350 to 10
    // degrees gives -340, then 20.
    double sweep = std::fmod(static_cast<double>(arc.endAngle) - arc.startAngle, 360.0);
    return sweep < 0 ? sweep + 360.0 : sweep;
}

LMPoint pointOnArc(const LMBezierPath::Element& arc, double degrees)
{
    return LMMakePoint(static_cast<float>(arc.point.x + arc.radius * std::cos(degrees * kRadiansPerDegree)),
                       static_cast<float>(arc.point.y + arc.radius * std::sin(degrees * kRadiansPerDegree)));
}

} // namespace

LMRect LMBezierPath::bounds() const
{
    bool any = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    auto take = [&](LMPoint p) {
        // The first point sets all four limits; otherwise the initial zeros would pull the origin
        // into the rectangle.
        if (!any) {
            minX = maxX = p.x;
            minY = maxY = p.y;
            any = true;
            return;
        }
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    };
    for (const Element& element : mElements) {
        if (element.type == ElementType::Close)
            continue;
        if (element.type == ElementType::CurveTo) {
            take(element.control1);
            take(element.control2);
        }
        if (element.type != ElementType::Arc) {
            take(element.point);
            continue;
        }
        const double sweep = sweepOf(element);
        take(pointOnArc(element, element.startAngle));
        take(pointOnArc(element, element.startAngle + sweep));
        // The quarter points the arc passes.
        for (int quarter = 0; quarter < 4; ++quarter) {
            // Degrees from the arc's start to this quarter point; adding 720 keeps the dividend
            // from going negative for starts up to 720. For an arc from 350 to 10, the point at 0
            // gives 370, so 10, within the sweep of 20; the one at 90 gives 100 and is left out.
            const double at = std::fmod(90.0 * quarter - element.startAngle + 720.0, 360.0);
            if (at <= sweep)
                take(pointOnArc(element, 90.0 * quarter));
        }
    }
    return any ? LMMakeRect(minX, minY, maxX - minX, maxY - minY) : LMZeroRect;
}

namespace {

QPainterPath qPathOf(const std::vector<LMBezierPath::Element>& elements)
{
    QPainterPath path;
    bool started = false;
    for (const LMBezierPath::Element& element : elements) {
        switch (element.type) {
        case LMBezierPath::ElementType::MoveTo:
            path.moveTo(element.point.x, element.point.y);
            started = true;
            break;
        case LMBezierPath::ElementType::LineTo:
            path.lineTo(element.point.x, element.point.y);
            break;
        case LMBezierPath::ElementType::Arc: {
            // Right after a close, or at the very start, there is nothing to join, so the arc
            // opens its own subpath.
            const LMPoint start = pointOnArc(element, element.startAngle);
            if (started)
                path.lineTo(start.x, start.y);
            else
                path.moveTo(start.x, start.y);
            started = true;
            const QRectF box(element.point.x - element.radius, element.point.y - element.radius,
                             2.0 * element.radius, 2.0 * element.radius);
            // The context's coordinates are y-up: Qt's angles turn the other way.
            path.arcTo(box, -element.startAngle, -sweepOf(element));
            break;
        }
        case LMBezierPath::ElementType::CurveTo:
            path.cubicTo(element.control1.x, element.control1.y, element.control2.x, element.control2.y,
                         element.point.x, element.point.y);
            break;
        case LMBezierPath::ElementType::Close:
            path.closeSubpath();
            started = false;
            break;
        }
    }
    return path;
}

} // namespace

void LMBezierPath::fill() const
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    LMGraphicsContext::Private* d = context->privateData();
    QPainter& painter = d->paint();
    painter.setCompositionMode(LMCompositionModeFor(d->operation));
    painter.fillPath(qPathOf(mElements), d->fill);
}

void LMBezierPath::stroke(float lineWidth) const
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    // The negated test also turns away a NaN width. A zero width must not pass: the dash lengths
    // are divided by it, and Qt draws a zero-width pen as a hairline.
    if (!context || !(lineWidth > 0))
        return;
    LMGraphicsContext::Private* d = context->privateData();
    QPainter& painter = d->paint();
    painter.setCompositionMode(LMCompositionModeFor(d->operation));
    QPen pen(d->stroke, lineWidth);
    if (!mDash.empty()) {
        // Qt counts dashes in line widths.
        QList<qreal> pattern;
        // Lengths of 6 and 3 at width 2 become 3 and 1.5; negative lengths count as zero.
        for (float length : mDash)
            pattern.append(std::max(length, 0.0f) / lineWidth);
        // Qt wants pairs of dash and gap, so an odd list repeats its last length: a single 4 means
        // 4 on, 4 off.
        if (pattern.size() % 2)
            pattern.append(pattern.back());
        pen.setDashPattern(pattern);
        pen.setDashOffset(mDashPhase / lineWidth);
    }
    painter.strokePath(qPathOf(mElements), pen);
}
