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
    enum class ElementType { MoveTo, LineTo, Arc, Close };
    struct Element {
        ElementType type;
        LMPoint point;        // MoveTo and LineTo; an arc's centre
        float radius = 0;     // Arc
        float startAngle = 0; // Arc, degrees
        float endAngle = 0;   // Arc, degrees
    };

    static LMRef<LMBezierPath> bezierPath() { return LMMake<LMBezierPath>(); }

    void moveToPoint(LMPoint point);
    void lineToPoint(LMPoint point);
    // Counter-clockwise from the start angle to the end angle.
    void appendArc(LMPoint center, float radius, float startAngle, float endAngle);
    void closePath();
    void translate(float dx, float dy);

    const std::vector<Element>& elements() const noexcept { return mElements; }
    // The smallest rectangle holding every point the path passes.
    LMRect bounds() const;

    void fill() const;
    void stroke(float lineWidth = 1.0f) const;

private:
    bool mHasCurrentPoint = false;
    std::vector<Element> mElements;
};
