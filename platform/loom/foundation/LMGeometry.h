#pragma once
// The framework's geometry: points, sizes and rectangles of 32-bit floats,
// and the plain functions over them. A rectangle is its origin (its minimum
// x and y) and its size; y grows upwards unless a view says it is flipped.

#include <string>
#include <string_view>

struct LMPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const LMPoint&, const LMPoint&) = default;
};

struct LMSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const LMSize&, const LMSize&) = default;
};

struct LMRect {
    LMPoint origin;
    LMSize size;
    friend bool operator==(const LMRect&, const LMRect&) = default;
};

// The edges LMDivideRect cuts from.
enum LMRectEdge { LMMinXEdge = 0, LMMinYEdge = 1, LMMaxXEdge = 2, LMMaxYEdge = 3 };

inline constexpr LMPoint LMZeroPoint{};
inline constexpr LMSize LMZeroSize{};
inline constexpr LMRect LMZeroRect{};

inline constexpr LMPoint LMMakePoint(float x, float y) { return LMPoint{x, y}; }
inline constexpr LMSize LMMakeSize(float width, float height) { return LMSize{width, height}; }
inline constexpr LMRect LMMakeRect(float x, float y, float width, float height)
{
    return LMRect{{x, y}, {width, height}};
}

inline constexpr float LMMinX(LMRect r) { return r.origin.x; }
inline constexpr float LMMinY(LMRect r) { return r.origin.y; }
inline constexpr float LMMaxX(LMRect r) { return r.origin.x + r.size.width; }
inline constexpr float LMMaxY(LMRect r) { return r.origin.y + r.size.height; }
inline constexpr float LMMidX(LMRect r) { return r.origin.x + r.size.width * 0.5f; }
inline constexpr float LMMidY(LMRect r) { return r.origin.y + r.size.height * 0.5f; }
inline constexpr float LMWidth(LMRect r) { return r.size.width; }
inline constexpr float LMHeight(LMRect r) { return r.size.height; }

// Empty: zero or negative (or NaN) width or height.
bool LMIsEmptyRect(LMRect rect);
// Rounded outwards to whole pixels; an empty rectangle becomes the zero one.
LMRect LMIntegralRect(LMRect rect);
LMRect LMInsetRect(LMRect rect, float dx, float dy);
LMRect LMOffsetRect(LMRect rect, float dx, float dy);
// The smallest rectangle holding both; an empty one does not count.
LMRect LMUnionRect(LMRect a, LMRect b);
// The common part; the zero rectangle when they do not overlap.
LMRect LMIntersectionRect(LMRect a, LMRect b);
bool LMIntersectsRect(LMRect a, LMRect b);
// Whether b lies wholly inside a (b not empty).
bool LMContainsRect(LMRect a, LMRect b);
// Half-open on the maximum edges: a point on the maximum x or y edge is
// outside.
bool LMPointInRect(LMPoint point, LMRect rect);
// As LMPointInRect, but in a flipped view the minimum y edge is the
// outside one, so a click on a view's top row hits it either way.
bool LMMouseInRect(LMPoint point, LMRect rect, bool flipped);
// Cuts amount from the given edge into slice, the rest into remainder (either
// may be null); amount is clamped to the rectangle.
void LMDivideRect(LMRect in, LMRect* slice, LMRect* remainder, float amount, LMRectEdge edge);

// "{x, y}", "{w, h}", "{{x, y}, {w, h}}" and back; an unreadable text gives zero.
std::string LMStringFromPoint(LMPoint point);
std::string LMStringFromSize(LMSize size);
std::string LMStringFromRect(LMRect rect);
LMRect LMRectFromString(std::string_view text);
