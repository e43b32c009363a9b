#include "hdvexport/mp2enc/AnalysisFilterbank.h"

// Lane helpers are always inlined: the vector ABI they would have as calls does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "hdvexport/mp2enc/AnalysisWindowTable.h"
#include "hdvexport/mp2enc/Avx2Clones.h"

#include <cmath>
#include <cstring>

namespace mp2enc {

AnalysisFilterbank::AnalysisFilterbank() {
    std::memset(history, 0, sizeof history);
    offset[0] = offset[1] = 0;
    constexpr double kPiOver64 = 0.04908738521234052;
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < 64; ++k) {
            // Rounded to nine decimals so the matrix does not depend on the
            // last bits of the host's cosine.
            const float v = static_cast<float>(1e9 * std::cos(double((2 * i + 1) * (16 - k)) * kPiOver64));
            const double whole = v < 0.0f ? std::trunc(double(v) - 0.5) : std::trunc(double(v) + 0.5);
            const float entry = static_cast<float>(whole * 1e-9);
            if (k <= 16) folded[16 - k][i] = entry;
            if (k >= 33 && k <= 47) folded[k - 16][i] = entry;
        }
    }
    std::memcpy(window, kAnalysisWindow, sizeof window);
}

int32_t AnalysisFilterbankSetUp(AnalysisFilterbank&) { return 0; }

MP2ENC_AVX2_CLONE
void WindowSubband(AnalysisFilterbank& filterbank, const float** source, float* z, int channel) {
    const int o = filterbank.offset[channel];
    float* history = filterbank.history[channel];
    const float* samples = *source;
    constexpr float kScale = 1.0f / 32768.0f;
    for (int i = 0; i < 32; ++i) history[o + 31 - i] = samples[i] * kScale;
    *source = samples + 32;

    // The ring is read in two straight runs so both loops vectorise.
    const int firstRun = 512 - o;
    const float* window = filterbank.window;
    for (int i = 0; i < firstRun; ++i) z[i] = window[i] * history[o + i];
    for (int i = firstRun; i < 512; ++i) z[i] = window[i] * history[i - firstRun];
    filterbank.offset[channel] = (o + 480) & 511;
}

MP2ENC_AVX2_CLONE
void FilterSubband(const AnalysisFilterbank& filterbank, const float* z, float* out) {
    float y[64];
    for (int k = 0; k < 64; ++k) y[k] = z[k];
    for (int j = 1; j < 8; ++j) {
        for (int k = 0; k < 64; ++k) y[k] += z[k + 64 * j];
    }
    float a[32];
    a[0] = y[16];
    for (int j = 1; j <= 16; ++j) a[j] = y[16 - j] + y[16 + j];
    for (int j = 17; j < 32; ++j) a[j] = y[16 + j] - y[80 - j];
    // The 32 sums in four registers of eight, each added to term by term.
    auto row = [&](int j, int v) {
        Floats8 r;
        std::memcpy(&r, filterbank.folded[j] + 8 * v, sizeof r);
        return r;
    };
    Floats8 s0 = row(0, 0) * a[0], s1 = row(0, 1) * a[0], s2 = row(0, 2) * a[0], s3 = row(0, 3) * a[0];
    for (int j = 1; j < 32; ++j) {
        const float aj = a[j];
        s0 = s0 + row(j, 0) * aj;
        s1 = s1 + row(j, 1) * aj;
        s2 = s2 + row(j, 2) * aj;
        s3 = s3 + row(j, 3) * aj;
    }
    std::memcpy(out, &s0, sizeof s0);
    std::memcpy(out + 8, &s1, sizeof s1);
    std::memcpy(out + 16, &s2, sizeof s2);
    std::memcpy(out + 24, &s3, sizeof s3);
}

}  // namespace mp2enc
