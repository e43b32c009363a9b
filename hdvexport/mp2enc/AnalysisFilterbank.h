#pragma once

// The polyphase analysis subband filter of ISO/IEC 11172-3 (clause C.1.3):
// each call pair turns 32 new samples of one channel into 32 subband samples.

#include <cstdint>

namespace mp2enc {

struct AnalysisFilterbank {
    // Per channel, the last 512 samples scaled to +-1; the newest block of 32
    // sits reversed at offset[channel], older blocks follow around the ring.
    alignas(16) float history[2][512];
    alignas(16) float window[512];
    // M[i][k] = cos((2i + 1)(16 - k) pi / 64) repeats itself: columns 16 - j
    // and 16 + j are equal and columns 16 + j and 80 - j opposite, and column
    // 48 is zero. The product folds y onto 32 terms and uses the 32 distinct
    // columns, stored by term so it runs across the 32 outputs:
    // folded[j][i] = M[i][16 - j] for j = 0..16, M[i][16 + j] for j = 17..31.
    alignas(16) float folded[32][32];
    int32_t offset[2];

    AnalysisFilterbank();
};

// Nothing to set up; 0.
int32_t AnalysisFilterbankSetUp(AnalysisFilterbank& filterbank);

// Consumes 32 samples (16-bit units) from *source, advancing it, and forms the
// 512 windowed values z.
void WindowSubband(AnalysisFilterbank& filterbank, const float** source, float* z, int channel);

// One block of 32 subband samples from z.
void FilterSubband(const AnalysisFilterbank& filterbank, const float* z, float* out);

}  // namespace mp2enc
