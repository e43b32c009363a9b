/*
 * Computes plane distances, a linear range mapping and an ease curve from the arguments alone,
 * with no state kept between calls. The ease runs down a chain: KXNormalEase scales its input to
 * 0..1 and asks KXNormalCDF, which goes through KXErf to KXIncompleteGammaP. That one picks the
 * series or the continued fraction, and both take their normalising factor from KXLogGamma.
 */
#include "timeline/KXGeometry.h"

#include <cmath>

float KXDistanceBetweenPoints(LMPoint a, LMPoint b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float sum = dx * dx + dy * dy;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

namespace {

float squaredLength(float x, float y)
{
    return x * x + y * y;
}

} // namespace

float KXSquaredDistanceToSegment(LMPoint p, LMPoint a, LMPoint b)
{
    const float ux = p.x - a.x;
    const float uy = p.y - a.y;
    const float vx = b.x - a.x;
    const float vy = b.y - a.y;
    const float dot = ux * vx + uy * vy;
    // A projection at or before a makes a the nearest point. A segment of no length ends here as
    // well, since its dot product is 0.
    if (dot <= 0.0f)
        return squaredLength(ux, uy);
    const float length = vx * vx + vy * vy;
    if (dot >= length)
        return squaredLength(p.x - b.x, p.y - b.y);
    if (length == 0.0f)
        return squaredLength(ux, uy);
    // For a = (0, 0), b = (10, 0) and p = (5, 3), dot is 50 and length 100, so along is 0.5 and
    // the answer 9.
    const float along = dot / length;
    return squaredLength(ux - along * vx, uy - along * vy);
}

float KXMapValueToRange(float value, float inMin, float inMax, float outMin, float outMax, bool clamp, bool round)
{
    if (inMin == inMax)
        return outMin;
    float r = outMin + (outMax - outMin) * ((value - inMin) / (inMax - inMin));
    // Rounding comes before the clamp, so it can't push the result out of range: with outMax 2.6,
    // 2.6 rounds to 3 and is brought back to 2.6.
    if (round)
        r = static_cast<float>(std::rint(static_cast<double>(r)));
    if (clamp) {
        if (r < outMin)
            r = outMin;
        else if (r > outMax)
            r = outMax;
    }
    return r;
}

float KXNormalEase(float x, float x0, float x1, float y0, float y1, float width)
{
    if (x < x0)
        return y0;
    if (x > x1)
        return y1;
    const float t = (x - x0) / (x1 - x0);
    const float deviation = width == 0.0f ? 0.19f : width;
    return y0 + (y1 - y0) * KXNormalCDF(t, 0.5f, deviation);
}

float KXNormalCDF(float x, float mean, float deviation)
{
    // Zero would divide by zero and a negative deviation would mirror the curve; the tiny value
    // gives a near step at the mean.
    if (deviation <= 0.0f)
        deviation = 0.0001f;
    const float z = static_cast<float>(static_cast<double>(x - mean) / (std::sqrt(2.0) * deviation));
    return (KXErf(z) + 1.0f) * 0.5f;
}

float KXErf(float x)
{
    // Squaring drops the sign, which the return restores because the error function is odd.
    const float p = KXIncompleteGammaP(0.5f, x * x);
    return x < 0.0f ? -p : p;
}

float KXIncompleteGammaP(float a, float x)
{
    float logGamma = 0.0f;
    float value = 0.0f;
    if (x < a + 1.0f) {
        KXGammaSeries(&value, a, x, &logGamma);
        return value;
    }
    // The fraction yields the upper part, so the lower one is its complement.
    KXGammaContinuedFraction(&value, a, x, &logGamma);
    return 1.0f - value;
}

namespace {

constexpr int kGammaIterations = 100;
constexpr float kGammaEpsilon = 3e-7f;
constexpr float kGammaTiny = 1e-30f;

} // namespace

void KXGammaSeries(float* p, float a, float x, float* logGamma)
{
    *logGamma = KXLogGamma(a);
    // The logarithm below needs x above 0. KXErf(0) ends here, which makes the CDF exactly 0.5 at
    // its mean.
    if (x <= 0.0f) {
        *p = 0.0f;
        return;
    }
    float ap = a;
    float del = 1.0f / a;
    float sum = del;
    for (int n = 1; n <= kGammaIterations; ++n) {
        ap += 1.0f;
        del = del * x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * kGammaEpsilon)
            break;
    }
    // Without convergence after the last term the partial sum stands; for
    // a = 0.5, the only use, the series always converges first.
    *p = sum * std::exp(-x + a * std::log(x) - *logGamma);
}

void KXGammaContinuedFraction(float* q, float a, float x, float* logGamma)
{
    *logGamma = KXLogGamma(a);
    float b = x + 1.0f - a;
    float c = 1.0f / kGammaTiny;
    float d = 1.0f / b;
    float h = d;
    for (int i = 1; i <= kGammaIterations; ++i) {
        const float an = -static_cast<float>(i) * (static_cast<float>(i) - a);
        b += 2.0f;
        d = an * d + b;
        // A denominator near zero is replaced by a tiny value, so the divisions by d and c stay
        // finite.
        if (std::fabs(d) < kGammaTiny)
            d = kGammaTiny;
        c = b + an / c;
        if (std::fabs(c) < kGammaTiny)
            c = kGammaTiny;
        d = 1.0f / d;
        const float del = d * c;
        h *= del;
        if (std::fabs(del - 1.0f) < kGammaEpsilon)
            break;
    }
    *q = std::exp(-x + a * std::log(x) - *logGamma) * h;
}

float KXLogGamma(float x)
{
    static constexpr double kCoefficients[] = {76.18009172947146,     -86.50532032941678,
                                               24.01409824083091,     -1.231739572450155,
                                               0.001208650973866179, -5.395239384953e-06};
    // The sum is worked in double and narrowed only on return; x must be above 0.
    const double xx = x;
    double tmp = xx + 5.5;
    tmp -= (xx + 0.5) * std::log(tmp);
    double series = 1.000000000190015;
    double y = xx;
    for (double c : kCoefficients) {
        y += 1.0;
        series += c / y;
    }
    return static_cast<float>(-tmp + std::log(2.5066282746310007 * series / xx));
}

float KXMinFloat(float a, float b)
{
    return a >= b ? b : a;
}

float KXMaxFloat(float a, float b)
{
    return a <= b ? b : a;
}

int32_t KXMinInt(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

int32_t KXMaxInt(int32_t a, int32_t b)
{
    return a > b ? a : b;
}
