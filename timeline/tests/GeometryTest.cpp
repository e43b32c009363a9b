// Range mapping with ties to even, segment distances, the ease curve and the
// error function under it, and the cell geometry.
#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(timelineGeometry, MapValueToRangeClampsAndRoundsTiesToEven)
{
    struct Case {
        float value, inMin, inMax, outMin, outMax;
        bool clamp, round;
        float expected;
    };
    // Clamping holds the result to the output range: 15 out of 0 to 10 gives 100 with it and 150
    // without. Rounding applies to the mapped value, not to the input.
    const Case cases[] = {
        {5, 0, 10, 0, 100, true, false, 50},
        {15, 0, 10, 0, 100, true, false, 100},
        {15, 0, 10, 0, 100, false, false, 150},
        {-5, 0, 10, 0, 100, true, false, 0},
        {5, 0, 10, 0, 5, false, true, 2},     // 2.5 to the even neighbour
        {0.5f, 0, 1, 0, 3, false, true, 2},   // 1.5 to 2
        {7, 0, 10, 0, 5, false, true, 4},     // 3.5 to 4
        {3, 4, 4, 9, 20, true, true, 9},      // an empty input range answers outMin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in [" << c.inMin << "," << c.inMax << "]");
        EXPECT_EQ(KXMapValueToRange(c.value, c.inMin, c.inMax, c.outMin, c.outMax, c.clamp, c.round), c.expected);
    }
}

TEST(timelineGeometry, SquaredDistanceToSegmentUsesTheNearerEndOrThePerpendicular)
{
    // A segment of length 2 along the x axis. Points beyond an end are measured to that end, and
    // (1, 3) drops a perpendicular of length 3, squared 9.
    const LMPoint a{0, 0}, b{2, 0};
    EXPECT_EQ(KXSquaredDistanceToSegment({0, 1}, a, b), 1);
    EXPECT_EQ(KXSquaredDistanceToSegment({3, 0}, a, b), 1);
    EXPECT_EQ(KXSquaredDistanceToSegment({-1, 0}, a, b), 1);
    EXPECT_EQ(KXSquaredDistanceToSegment({1, 3}, a, b), 9);
    // Both ends coincide, so there is no direction to project on; the answer is the squared
    // distance to the point, 9 + 16 = 25.
    EXPECT_EQ(KXSquaredDistanceToSegment({3, 4}, a, a), 25);
    EXPECT_EQ(KXDistanceBetweenPoints({0, 0}, {3, 4}), 5);
}

TEST(timelineGeometry, EaseAndErrorFunction)
{
    EXPECT_EQ(KXErf(0), 0);
    for (float x : {0.1f, 0.5f, 1.0f, 1.4f, 1.6f, 2.0f, 3.0f}) {
        SCOPED_TRACE(x);
        // Exact equality: a negative argument has to give the negated result for the positive one,
        // bit for bit.
        EXPECT_EQ(KXErf(-x), -KXErf(x));
        EXPECT_NEAR(KXErf(x), std::erf(static_cast<double>(x)), 1e-6);
    }
    EXPECT_NEAR(KXErf(2), 0.995322, 1e-6);

    // The tracks' durations: 90 to 150 points onto 0.2 to 0.4 seconds.
    EXPECT_NEAR(KXNormalEase(90, 90, 150, 0.2f, 0.4f, 0.09f), 0.2, 1e-7);
    // The tolerance above would let a value slightly under 0.2 pass; the duration must not fall
    // below its lower end.
    EXPECT_GE(KXNormalEase(90, 90, 150, 0.2f, 0.4f, 0.09f), 0.2f);
    EXPECT_NEAR(KXNormalEase(120, 90, 150, 0.2f, 0.4f, 0.09f), 0.3, 1e-6);
    // Outside the input range the result is exactly the end value, with no trace of the curve's
    // tail.
    EXPECT_EQ(KXNormalEase(200, 90, 150, 0.2f, 0.4f, 0.09f), 0.4f);
    EXPECT_EQ(KXNormalEase(50, 90, 150, 0.2f, 0.4f, 0.09f), 0.2f);
    // Width 0 means 0.19; the curve is not pinned to its ends.
    struct Point {
        float t, factor;
    };
    // The factor is the normal distribution around 0.5. At t = 0 that is (0 - 0.5) / 0.19 = -2.63
    // deviations, or 0.00425, so the curve starts a little above 0 and ends as far below 1.
    for (Point p : {Point{0, 0.00425f}, Point{0.25f, 0.0941f}, Point{0.5f, 0.5f}, Point{0.75f, 0.9059f},
                    Point{1, 0.99575f}}) {
        SCOPED_TRACE(p.t);
        EXPECT_NEAR(KXNormalEase(p.t, 0, 1, 0, 1, 0), p.factor, 1e-4);
    }
    // A smaller width makes the middle steeper: a quarter of the way is now 2.78 deviations out
    // and gives 0.0027 instead of 0.0941.
    EXPECT_NEAR(KXNormalEase(0.25f, 0, 1, 0, 1, 0.09f), 0.0027, 1e-4);
    EXPECT_NEAR(KXNormalEase(0.75f, 0, 1, 0, 1, 0.09f), 0.9973, 1e-4);
    // A deviation of 0 is a step 0.0001 wide.
    EXPECT_EQ(KXNormalCDF(0.001f, 0, 0), 1.0f);
    // 0.001 is ten times the substitute width of 0.0001, far enough out for a float to reach
    // exactly 0 or 1.
    EXPECT_EQ(KXNormalCDF(-0.001f, 0, 0), 0.0f);
    EXPECT_NEAR(KXNormalCDF(0, 0, 0), 0.5, 1e-6);
    EXPECT_NEAR(KXLogGamma(0.5f), std::lgamma(0.5), 1e-6);
}

TEST(timelineGeometry, MinAndMaxAnswerTheSecondOnEqualityAndTheFirstWhenUnordered)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(KXMinFloat(1, 2), 1);
    EXPECT_EQ(KXMaxFloat(1, 2), 2);
    // The two zeros compare equal, so the sign bit is the one thing that shows which argument came
    // back.
    EXPECT_TRUE(std::signbit(KXMinFloat(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(KXMaxFloat(0.0f, -0.0f)));
    // Comparisons with NaN are false, which selects the first argument. A NaN is therefore passed
    // on when it comes first and dropped when it comes second, so swapping the arguments changes
    // the result.
    EXPECT_TRUE(std::isnan(KXMinFloat(nan, 1)));
    EXPECT_TRUE(std::isnan(KXMaxFloat(nan, 1)));
    EXPECT_EQ(KXMinFloat(1, nan), 1);
    EXPECT_EQ(KXMinInt(-3, 4), -3);
    EXPECT_EQ(KXMaxInt(-3, 4), 4);
}

TEST(timelineGeometry, CellRectangles)
{
    // The origin is rounded to whole points while the size is cut down: 10.9 becomes 10 and 3.2
    // becomes 3.
    EXPECT_EQ(DynamicMatrixGeometry::originIntegralRect(LMMakeRect(1.5f, -1.5f, 10.9f, 3.2f)),
              LMMakeRect(2, -2, 10, 3));
    EXPECT_EQ(DynamicMatrixGeometry::centerOfRect(LMMakeRect(10, 20, 30, 40)), LMMakePoint(25, 40));
    // A factor above 1 runs past the second rectangle, as an overshoot would: x is 10 x 1.5 = 15
    // and the width 10 + 20 x 1.5 = 40.
    EXPECT_EQ(DynamicMatrixGeometry::interpolateRect(LMMakeRect(0, 0, 10, 10), LMMakeRect(10, 20, 30, 10), 1.5f),
              LMMakeRect(15, 30, 40, 10));
    const LMRect full = LMMakeRect(0, 0, 100, 20);
    EXPECT_EQ(DynamicMatrixGeometry::centerXForRectOfSize(LMMakeSize(20, 10), full, full), 50);

    // Both sides clipped: the plain rectangle.
    LMRef<LMBezierPath> plain = DynamicMatrixGeometry::roundedRect(LMMakeRect(10, 20, 30, 40), 5, true, true);
    std::vector<LMPoint> corners;
    // The closing element is left out and checked on its own below, so the list holds just the
    // four corners in drawing order.
    for (const LMBezierPath::Element& element : plain->elements())
        if (element.type != LMBezierPath::ElementType::Close)
            corners.push_back(element.point);
    EXPECT_EQ(corners, (std::vector<LMPoint>{{40, 20}, {40, 60}, {10, 60}, {10, 20}}));
    EXPECT_EQ(plain->elements().back().type, LMBezierPath::ElementType::Close);
    // Rounded on the left only: four arcs' worth of bounds still fill the rectangle.
    LMRef<LMBezierPath> left = DynamicMatrixGeometry::roundedRect(LMMakeRect(10, 20, 30, 40), 5, false, true);
    // Two plain right corners, two arcs on the left and the closing element.
    EXPECT_EQ(left->elements().size(), 5u);
    // An arc element stores its centre, not a point on the outline: 10 + 5 across and 60 - 5 up.
    EXPECT_EQ(left->elements()[2].point, LMMakePoint(15, 55)); // the first left arc's centre
    const LMRect bounds = DynamicMatrixGeometry::roundedRect(LMMakeRect(10, 20, 30, 40), 5, false, false)->bounds();
    EXPECT_NEAR(bounds.origin.x, 10, 1e-4);
    EXPECT_NEAR(bounds.origin.y, 20, 1e-4);
    EXPECT_NEAR(bounds.size.width, 30, 1e-4);
    EXPECT_NEAR(bounds.size.height, 40, 1e-4);
    // The answer lies between the centres of the two rectangles, 75 and 50.
    EXPECT_EQ(DynamicMatrixGeometry::centerXForRectOfSize(LMMakeSize(20, 10), LMMakeRect(50, 0, 50, 20), full),
              67.5f);
}

} // namespace
