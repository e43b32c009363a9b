#include "hdvexport/mp2enc/AnalysisFilterbank.h"

#include "hdvexport/mp2enc/AnalysisWindowTable.h"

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
    float sum[32];
    for (int i = 0; i < 32; ++i) sum[i] = filterbank.folded[0][i] * a[0];
    for (int j = 1; j < 32; ++j) {
        const float aj = a[j];
        const float* row = filterbank.folded[j];
        for (int i = 0; i < 32; ++i) sum[i] += row[i] * aj;
    }
    std::memcpy(out, sum, sizeof sum);
}

}  // namespace mp2enc
