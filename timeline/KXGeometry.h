#pragma once
// Small pure functions shared by the views: distances for hit tests on
// volume envelopes, a linear range mapping with rounding and clamping, an
// ease curve shaped by the normal distribution (a cell's travel distance to
// an animation duration) and the error function under it. Everything is
// single precision, step by step as written, so results are exact to the bit.
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>

float KXDistanceBetweenPoints(LMPoint a, LMPoint b);
// Squared distance from p to the segment ab (no square root taken).
float KXSquaredDistanceToSegment(LMPoint p, LMPoint a, LMPoint b);
// value mapped from [inMin, inMax] to [outMin, outMax]; an empty input range
// answers outMin. Rounding is rint (ties to even); the clamp assumes
// outMin <= outMax.
float KXMapValueToRange(float value, float inMin, float inMax, float outMin, float outMax, bool clamp,
                        bool round);
// y0 below x0, y1 above x1, between them y0 + (y1 - y0) x the normal
// distribution at t = (x - x0) / (x1 - x0) with mean 0.5 and the width as
// deviation (0.19 for a width of exactly 0). Not pinned to its ends.
float KXNormalEase(float x, float x0, float x1, float y0, float y1, float width);
float KXNormalCDF(float x, float mean, float deviation);
float KXErf(float x);
// Lower regularised incomplete gamma P(a, x), by series below a + 1, else by
// continued fraction.
float KXIncompleteGammaP(float a, float x);
void KXGammaSeries(float* p, float a, float x, float* logGamma);
void KXGammaContinuedFraction(float* q, float a, float x, float* logGamma);
float KXLogGamma(float x);

// With equal arguments both float forms answer the second, with an unordered
// pair both answer the first.
float KXMinFloat(float a, float b);
float KXMaxFloat(float a, float b);
int32_t KXMinInt(int32_t a, int32_t b);
int32_t KXMaxInt(int32_t a, int32_t b);
