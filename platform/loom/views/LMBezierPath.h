#pragma once
// Paths of lines and circular arcs, filled or stroked in the current
// graphics context. Angles are in degrees, counter-clockwise in a y-up
// context; an appended arc is joined to the path by a line from the current
// point, and the first element starts the path.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <vector>

class LMBezierPath : public LMObject {
public:
    enum class ElementType { MoveTo, LineTo, Arc, Close, CurveTo };
    struct Element {
        ElementType type;
        LMPoint point;        // MoveTo and LineTo; an arc's centre
        float radius = 0;     // Arc
        float startAngle = 0; // Arc, degrees
        float endAngle = 0;   // Arc, degrees
        LMPoint control1{};   // CurveTo: the point is its end
        LMPoint control2{};
    };

    static LMRef<LMBezierPath> bezierPath() { return LMMake<LMBezierPath>(); }

    void moveToPoint(LMPoint point);
    void lineToPoint(LMPoint point);
    // Counter-clockwise from the start angle to the end angle.
    void appendArc(LMPoint center, float radius, float startAngle, float endAngle);
    // A cubic curve from the current point to the point.
    void curveToPoint(LMPoint point, LMPoint control1, LMPoint control2);
    void closePath();
    void translate(float dx, float dy);
    // The dash of a stroke: lengths on and off in turn, from the phase; no
    // lengths for a solid line.
    void setLineDash(const float* lengths, int count, float phase);
    const std::vector<float>& lineDash() const noexcept { return mDash; }

    const std::vector<Element>& elements() const noexcept { return mElements; }
    // The smallest rectangle holding every point the path passes (a
    // curve's control points included).
    LMRect bounds() const;

    void fill() const;
    void stroke(float lineWidth = 1.0f) const;

private:
    bool mHasCurrentPoint = false;
    std::vector<Element> mElements;
    std::vector<float> mDash;
    float mDashPhase = 0.0f;
};
