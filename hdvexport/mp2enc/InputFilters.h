#pragma once

// First-order input filters of the Layer II engine: a DC-blocking high-pass
// and a low-pass that removes what the bit rate cannot carry. Both come from
// a small Butterworth design by the bilinear transform with prewarping.

#include <cstdint>

namespace mp2enc {

// Butterworth design of the given order at `rate` Hz with the corner at
// `corner` Hz. gain receives G, the magnitude at 0 Hz (low-pass) or at half
// the rate (high-pass) before normalising; feedback receives `order`
// coefficients c so that y[n] = (1/G) * (zeros applied to x)[n] + sum c[k] y[n-1-k].
// Returns false when the order is not 1..8 or the corner is not inside
// (0, rate / 2).
bool DesignHighPass(int order, int32_t rate, int32_t corner, float* gain, float* feedback);
bool DesignLowPass(int order, int32_t rate, int32_t corner, float* gain, float* feedback);

// One first-order filter's coefficients and its per-channel state.
struct FirstOrderFilter {
    float scale = 0.0f;     // 1 / G
    float feedback = 0.0f;  // c
    float state[2] = {0.0f, 0.0f};
};

// DC blocker over `count` samples scaled to +-1: output in 16-bit units.
void RunDCFilter(FirstOrderFilter& filter, int channel, const float* in, float* out, int count);

// Low-pass in 16-bit units; inputScale is 32767 for samples scaled to +-1, or
// 1 when the input is already in 16-bit units (the DC filter ran first).
void RunLowpassFilter(FirstOrderFilter& filter, int channel, float inputScale, const float* in, float* out,
                      int count);

}  // namespace mp2enc
