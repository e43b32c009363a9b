#include "hdvexport/mp2enc/PsychoTables.h"

#include <cmath>
#include <cstring>

namespace mp2enc {

const float kCriticalBandEdges[27] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                      1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                      4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

const float kMinimumMasking[27] = {20.0f, 20.0f, 20.0f, 20.0f, 20.0f, 17.0f, 15.0f, 10.0f, 7.0f,
                                   4.4f,  4.5f,  4.5f,  4.5f,  4.5f,  4.5f,  4.5f,  4.5f,  4.5f,
                                   4.5f,  4.5f,  4.5f,  4.5f,  4.5f,  4.5f,  3.5f,  3.5f,  3.5f};

namespace {

// Thresholds in quiet, derived from ISO/IEC 11172-3 Annex D.
//
// The threshold-in-quiet column of Annex D (Tables D.1a to D.1f) follows
//   LTq(f) = 3.64 (f/kHz)^-0.8 - 6.5 exp(-0.6 (f/kHz - 3.3)^2) + 0.001 (f/kHz)^4  dB
// (for example 45.05 dB at 43.07 Hz), on a scale where a full-scale sine
// reaches 96 dB. The model's energies are squared magnitudes of the
// Hann-windowed 1024-point transform of samples in 16-bit units; a sine of
// amplitude 32767 centred on a line gives the magnitude 32767 * 1024 / 4, an
// energy of 7.04e13 or 138.47 dB. So an LTq of L dB is the energy
// 10^((L + 138.47 - 96) / 10).
//
// Line j sits at j * rate / 1024 Hz; line 0 is evaluated at the frequency of
// line 1, where the formula is still finite. Annex D caps its tables at
// 68.00 dB where the formula climbs past it (below about 30 Hz and above
// about 16 kHz), and so do these.
constexpr double kFullScaleLineEnergyDb = 138.4735;
constexpr double kFullScaleLevelDb = 96.0;
constexpr double kThresholdCapDb = 68.0;

double ThresholdInQuietDb(double hz) {
    const double khz = hz / 1000.0;
    const double db = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
                      0.001 * khz * khz * khz * khz;
    return db < kThresholdCapDb ? db : kThresholdCapDb;
}

struct AbsoluteThresholds {
    static constexpr int32_t kRates[6] = {32000, 44100, 48000, 16000, 22050, 24000};
    float table[6][kSpectrumLines];

    AbsoluteThresholds() {
        for (int t = 0; t < 6; ++t) {
            const double lineHz = kRates[t] / 1024.0;
            for (int j = 0; j < kSpectrumLines; ++j) {
                const double db = ThresholdInQuietDb((j == 0 ? 1 : j) * lineHz);
                table[t][j] = static_cast<float>(
                    std::pow(10.0, (db + kFullScaleLineEnergyDb - kFullScaleLevelDb) / 10.0));
            }
        }
    }
};

struct SquareRoots {
    float table[16384];

    SquareRoots() {
        for (uint32_t i = 0; i < 16384; ++i) {
            const uint32_t bits = i << 17;
            float x;
            std::memcpy(&x, &bits, sizeof x);
            table[i] = std::sqrt(x);
        }
    }
};

}  // namespace

const float* AbsoluteThresholdTable(int32_t sampleRate) {
    static const AbsoluteThresholds thresholds;
    for (int t = 0; t < 6; ++t) {
        if (AbsoluteThresholds::kRates[t] == sampleRate) return thresholds.table[t];
    }
    return thresholds.table[1];
}

const float* SquareRootTable() {
    static const SquareRoots roots;
    return roots.table;
}

}  // namespace mp2enc
