#pragma once

// The vector-math library's real FFT, as the Layer II psychoacoustic model
// calls it. A set-up is made once for the largest transform it will serve and
// is then used by one thread at a time; set-ups may be made and destroyed
// from any thread.

#include <cstdint>

namespace mathrail {

struct FFTSetupRecord;
using FFTSetup = FFTSetupRecord*;

// Two separate arrays of real and imaginary parts.
struct DSPSplitComplex {
    float* realp;
    float* imagp;
};

using FFTRadix = int32_t;
inline constexpr FFTRadix kFFTRadix2 = 0;

using FFTDirection = int32_t;
inline constexpr FFTDirection kFFTDirection_Forward = 1;

// The largest log2 length a set-up accepts (2^16 points).
inline constexpr uint32_t kMaxLog2Length = 16;

// Null when log2n is 0 or above kMaxLog2Length, the radix is not 2, or
// memory runs out.
FFTSetup create_fftsetup(uint32_t log2n, FFTRadix radix);

// Frees the set-up; null is accepted.
void destroy_fftsetup(FFTSetup setup);

// In-place real forward transform of 2^log2n samples held packed in `data`:
// sample 2j in realp[j], sample 2j + 1 in imagp[j] (each array advanced by
// `stride` elements per entry). On return line j (1 <= j < 2^(log2n-1)) is
// (realp[j], imagp[j]), the 0 Hz value is in realp[0] and the half-rate value
// in imagp[0]; every value is twice the mathematical transform
// X[k] = sum x[n] e^(-2 pi i k n / N).
// Returns 0, or -1 when the set-up is null, log2n is 0 or larger than the
// set-up's, the stride is below 1, or the direction is not forward.
int fft_zrip(FFTSetup setup, const DSPSplitComplex* data, int32_t stride, uint32_t log2n,
             FFTDirection direction);

}  // namespace mathrail
