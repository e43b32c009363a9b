#pragma once
// The framework's geometry in points (floating point).

struct LMPoint {
    double x = 0;
    double y = 0;
};

struct LMSize {
    double width = 0;
    double height = 0;
};

struct LMRect {
    LMPoint origin;
    LMSize size;
};
