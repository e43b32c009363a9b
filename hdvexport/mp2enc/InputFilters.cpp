/*
 * Turns a corner frequency into recursive filter coefficients, and runs first-order filters over
 * blocks of samples. The design places poles and zeros in the analogue plane, maps them to the z
 * plane and multiplies them out into polynomials, from which gain and feedback are read. The two
 * run loops take their coefficients from the caller's filter struct and leave their last value
 * there, so successive blocks of a channel must arrive in order.
 */
#include "hdvexport/mp2enc/InputFilters.h"

#include <cmath>
#include <complex>
#include <vector>

namespace mp2enc {

namespace {

using Complex = std::complex<double>;

// Coefficients of prod (z - r), highest power first.
std::vector<Complex> MultiplyOut(const std::vector<Complex>& roots) {
    std::vector<Complex> poly{Complex(1.0)};
    for (const Complex& r : roots) {
        std::vector<Complex> next(poly.size() + 1, Complex(0.0));
        // Multiplying by (z - r) keeps each coefficient at its power and subtracts r times it one
        // power lower, so a single root gives {1, -r}.
        for (size_t i = 0; i < poly.size(); ++i) {
            next[i] += poly[i];
            next[i + 1] -= poly[i] * r;
        }
        poly = std::move(next);
    }
    return poly;
}

// Horner's rule, which relies on the highest power coming first.
Complex Evaluate(const std::vector<Complex>& poly, Complex z) {
    Complex value(0.0);
    for (const Complex& c : poly) value = value * z + c;
    return value;
}

bool DesignButterworth(bool highPass, int order, int32_t rate, int32_t corner, float* gain, float* feedback) {
    // On false, gain and feedback are left unwritten. The widened product keeps a large corner
    // from overflowing.
    if (order < 1 || order > 8 || rate <= 0 || corner <= 0 || 2 * int64_t{corner} >= rate) return false;

    std::vector<Complex> prototype;
    for (int k = 0; k < 2 * order; ++k) {
        const double theta = (order % 2 == 0 ? (k + 0.5) : double(k)) * M_PI / order;
        // Only left-half-plane points are kept, which makes the filter stable; order 1 keeps just
        // -1.
        if (std::cos(theta) < 0.0) prototype.emplace_back(std::cos(theta), std::sin(theta));
    }
    // Times 2 pi this is 2 tan(pi corner / rate), which the bilinear map below puts exactly at the
    // corner. At 48000 and 12000 Hz a first-order pole is -2 and maps to z = 0.
    const double w = std::tan(M_PI * corner / rate) / M_PI;

    std::vector<Complex> poles, zeros;
    for (const Complex& p : prototype) {
        poles.push_back(highPass ? 2.0 * M_PI * w / p : p * (2.0 * M_PI * w));
        if (highPass) zeros.emplace_back(0.0);
    }
    auto bilinear = [](Complex s) { return (2.0 + s) / (2.0 - s); };
    for (Complex& p : poles) p = bilinear(p);
    for (Complex& z : zeros) z = bilinear(z);
    while (zeros.size() < poles.size()) zeros.emplace_back(-1.0);

    const std::vector<Complex> zeroPoly = MultiplyOut(zeros);
    const std::vector<Complex> polePoly = MultiplyOut(poles);
    const Complex at(highPass ? -1.0 : 1.0);
    *gain = static_cast<float>(std::abs(Evaluate(zeroPoly, at) / Evaluate(polePoly, at)));
    // Complex poles come in conjugate pairs, so the imaginary parts dropped here are only
    // rounding.
    for (int k = 0; k < order; ++k) {
        feedback[k] = static_cast<float>(-(polePoly[k + 1] / polePoly[0]).real());
    }
    return true;
}

}  // namespace

bool DesignHighPass(int order, int32_t rate, int32_t corner, float* gain, float* feedback) {
    return DesignButterworth(true, order, rate, corner, gain, feedback);
}

bool DesignLowPass(int order, int32_t rate, int32_t corner, float* gain, float* feedback) {
    return DesignButterworth(false, order, rate, corner, gain, feedback);
}

void RunDCFilter(FirstOrderFilter& filter, int channel, const float* in, float* out, int count) {
    const float k = filter.scale * 32767.0f;
    float previous = filter.state[channel];
    for (int n = 0; n < count; ++n) {
        const float v = std::fmaf(filter.feedback, previous, k * in[n]);
        // The difference puts a zero at z = 1, so a constant input decays to nothing.
        out[n] = v - previous;
        previous = v;
    }
    filter.state[channel] = previous;
}

void RunLowpassFilter(FirstOrderFilter& filter, int channel, float inputScale, const float* in, float* out,
                      int count) {
    const float k = filter.scale * inputScale;
    float previous = filter.state[channel];
    for (int n = 0; n < count; ++n) {
        const float v = std::fmaf(filter.feedback, previous, k * in[n]);
        // The sum puts the zero at half the rate instead.
        out[n] = v + previous;
        previous = v;
    }
    filter.state[channel] = previous;
}

}  // namespace mp2enc
