#include "hdvexport/mp2enc/PsychoModel.h"

// Lane helpers are always inlined: the vector ABI they would have as calls does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "hdvexport/mp2enc/Avx2Clones.h"
#include "hdvexport/mp2enc/Layer2CodingTables.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace mp2enc {

namespace {

constexpr int kFFTLog2 = 10;
constexpr int kFFTLength = 1 << kFFTLog2;
constexpr int kPassSamples = 576;
// A subband with no energy in the transform still gets a finite, very low
// ratio: it is allocated last instead of never.
constexpr float kEnergyFloor = 1e-10f;
constexpr float kLowBandThresholdCap = 60802371420160.0f;

// Lines rounded up to whole vectors for the per-line scratch arrays.
constexpr int kLinesPadded = (kSpectrumLines + 7) / 8 * 8;

// The per-line work of a pass runs on eight lines at a time (and the last
// line alone), written once for both widths; the table look-ups and the sums
// into partitions are loops of their own. Each line sees the same
// single-precision operations in the same order either way, so the vector
// form changes no result.

template <typename V>
MP2ENC_LANES_INLINE V LoadLines(const float* p) {
    if constexpr (std::is_same_v<V, float>) {
        return *p;
    } else {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <typename V>
MP2ENC_LANES_INLINE void StoreLines(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

MP2ENC_LANES_INLINE float Magnitude(float v) { return std::fabs(v); }
MP2ENC_LANES_INLINE Floats8 Magnitude(const Floats8& v) { return v < 0.0f ? -v : v + 0.0f; }

// Energy, the stored parts and the squared distance of line j from its
// predicted value. The new age slot is the oldest one, so oldest and new
// arrays are the same memory, each line read before it is written.
template <typename V>
MP2ENC_LANES_INLINE void PredictLine(int j, const float* fftReal, const float* fftImag, const float* oldMagnitude,
                        const float* oldReal, const float* oldImag, const float* oldestMagnitude,
                        float* oldestRealThenNew, float* oldestImagThenNew, float* energy, float* distance) {
    // The transform gives twice each line's value; energy, magnitude and the
    // stored parts are all of the line's own value, so the predicted value
    // has the scale of the line it is compared with.
    const V xr = 0.5f * LoadLines<V>(fftReal + j);
    const V xi = 0.5f * LoadLines<V>(fftImag + j);
    StoreLines(energy + j, xr * xr + xi * xi);
    const V mOld = LoadLines<V>(oldMagnitude + j);
    const V mOldest = LoadLines<V>(oldestMagnitude + j);
    const V rPredicted = 2.0f * mOld - mOldest;
    const V divisor = mOld * mOld * mOldest;
    // Without two earlier non-zero magnitudes there is no phase to predict
    // from: the prediction is 0 (what the formula tends to as the old
    // magnitudes go to 0), so a line that starts from silence counts as
    // unpredictable.
    const auto predictable = (divisor > 0.0f) & (divisor <= std::numeric_limits<float>::max());
    // z_old^2 * conj(z_oldest): the phase 2 phi_old - phi_oldest.
    const V re = LoadLines<V>(oldReal + j), im = LoadLines<V>(oldImag + j);
    const V sqRe = re * re - im * im;
    const V sqIm = 2.0f * re * im;
    const V scale = rPredicted / (predictable ? divisor : V{} + 1.0f);
    const V oldestRe = LoadLines<V>(oldestRealThenNew + j), oldestIm = LoadLines<V>(oldestImagThenNew + j);
    const V predictedRe = predictable ? (sqRe * oldestRe + sqIm * oldestIm) * scale : V{};
    const V predictedIm = predictable ? (sqIm * oldestRe - sqRe * oldestIm) * scale : V{};
    const V dRe = xr - predictedRe;
    const V dIm = xi - predictedIm;
    StoreLines(distance + j, dRe * dRe + dIm * dIm);
    StoreLines(oldestRealThenNew + j, xr);
    StoreLines(oldestImagThenNew + j, xi);
}

// The unpredictability c of line j weighted by its energy, and the new
// magnitude (into the oldest slot's, read first).
template <typename V>
MP2ENC_LANES_INLINE void WeighLine(int j, const float* root, const float* distanceRoot, const float* oldMagnitude,
                      float* oldestMagnitudeThenNew, const float* energy, float* weighted) {
    const V r = LoadLines<V>(root + j);
    const V rPredicted = 2.0f * LoadLines<V>(oldMagnitude + j) - LoadLines<V>(oldestMagnitudeThenNew + j);
    const V spread = r + Magnitude(rPredicted);
    const V c = spread > 0.0f ? LoadLines<V>(distanceRoot + j) / (spread > 0.0f ? spread : V{} + 1.0f) : V{};
    StoreLines(weighted + j, c * LoadLines<V>(energy + j));
    StoreLines(oldestMagnitudeThenNew + j, r);
}

// ecb[b] and weighted[b]: the spread energies and unpredictability-weighted
// energies, summed over the masking partitions k in order.
MP2ENC_AVX2_CLONE
void SpreadPartitions(const PsychoModel& model, int count, float* ecb, float* weighted) {
    for (int k = 0; k < count; ++k) {
        const float* row = model.spreadByMasker[k];
        const float ek = model.groupedEnergy[k];
        const float wk = model.groupedWeighted[k];
        for (int b = 0; b < count; ++b) {
            ecb[b] += row[b] * ek;
            weighted[b] += row[b] * wk;
        }
    }
}

MP2ENC_AVX2_CLONE
void PredictLines(const float* fftReal, const float* fftImag, const float* oldMagnitude, const float* oldReal,
                  const float* oldImag, const float* oldestMagnitude, float* oldestRealThenNew,
                  float* oldestImagThenNew, float* energy, float* distance) {
    int j = 0;
    for (; j + 8 <= kSpectrumLines; j += 8) {
        PredictLine<Floats8>(j, fftReal, fftImag, oldMagnitude, oldReal, oldImag, oldestMagnitude,
                             oldestRealThenNew, oldestImagThenNew, energy, distance);
    }
    for (; j < kSpectrumLines; ++j) {
        PredictLine<float>(j, fftReal, fftImag, oldMagnitude, oldReal, oldImag, oldestMagnitude,
                           oldestRealThenNew, oldestImagThenNew, energy, distance);
    }
}

MP2ENC_AVX2_CLONE
void WeighLines(const float* root, const float* distanceRoot, const float* oldMagnitude,
                float* oldestMagnitudeThenNew, const float* energy, float* weighted) {
    int j = 0;
    for (; j + 8 <= kSpectrumLines; j += 8)
        WeighLine<Floats8>(j, root, distanceRoot, oldMagnitude, oldestMagnitudeThenNew, energy, weighted);
    for (; j < kSpectrumLines; ++j)
        WeighLine<float>(j, root, distanceRoot, oldMagnitude, oldestMagnitudeThenNew, energy, weighted);
}

inline float Ratio(float e, float m) { return 4.342944819f * std::log(std::max(e, kEnergyFloor) / m); }

}  // namespace

PsychoModel::PsychoModel() {
    std::memset(sampleBuffer, 0, sizeof sampleBuffer);
    std::memset(fftReal, 0, sizeof fftReal);
    std::memset(fftImag, 0, sizeof fftImag);
    std::memset(window, 0, sizeof window);
    std::memset(bval, 0, sizeof bval);
    std::memset(tmn, 0, sizeof tmn);
    std::memset(norm, 0, sizeof norm);
    std::memset(nb, 0, sizeof nb);
    std::memset(groupedEnergy, 0, sizeof groupedEnergy);
    std::memset(groupedWeighted, 0, sizeof groupedWeighted);
    std::memset(threshold, 0, sizeof threshold);
    std::memset(energy, 0, sizeof energy);
    std::memset(magnitude, 0, sizeof magnitude);
    std::memset(realPart, 0, sizeof realPart);
    std::memset(imagPart, 0, sizeof imagPart);
    std::memset(spreadByMasker, 0, sizeof spreadByMasker);
    std::memset(partition, 0, sizeof partition);
    std::memset(partitionLines, 0, sizeof partitionLines);
}

PsychoModel::~PsychoModel() { mathrail::destroy_fftsetup(fftSetup); }

int32_t PsychoModelSetUp(PsychoModel& model, const FrameParams& frame, const void* handle) {
    const FrameHeader& header = *frame.header;
    mathrail::destroy_fftsetup(model.fftSetup);
    model.fftSetup = mathrail::create_fftsetup(kFFTLog2, mathrail::kFFTRadix2);
    if (!model.fftSetup) return kMemFullErr;
    model.handle = handle;
    model.sqrtTable = SquareRootTable();
    model.bitrate = kBitRates[header.version][header.layer - 1][header.bitrateIndex];
    const int32_t rate = kSampleRates[header.version][header.samplingFrequency];
    model.absThreshold = AbsoluteThresholdTable(rate);
    model.newIndex = 0;
    model.oldIndex = 1;
    model.oldestIndex = 0;

    for (int i = 0; i < kFFTLength; ++i) {
        model.window[i] = static_cast<float>(0.5 * (1.0 - std::cos((i - 0.5) * 2.0 * M_PI / kFFTLength)));
    }

    // Bark value of each line.
    const float lineHz = static_cast<float>(rate / 1024);
    for (int j = 0; j < kSpectrumLines; ++j) {
        const float f = static_cast<float>(j) * lineHz;
        int k = 1;
        while (k < 26 && kCriticalBandEdges[k] < f) ++k;
        model.threshold[j] =
            float(k - 1) + (f - kCriticalBandEdges[k - 1]) / (kCriticalBandEdges[k] - kCriticalBandEdges[k - 1]);
    }

    // Partitions of about a third of a bark.
    int count = 0;
    float lo = model.threshold[0];
    float barkSum[kMaxPartitions] = {};
    for (int j = 0; j < kSpectrumLines; ++j) {
        const float bark = model.threshold[j];
        if (j == 0 || double(bark - lo) > 0.33) {
            if (count == kMaxPartitions) return kParamErr;
            ++count;
            lo = bark;
        }
        const int p = count - 1;
        model.partition[j] = p;
        barkSum[p] += bark;
        ++model.partitionLines[p];
    }
    model.partitionCount = count;
    for (int p = 0; p < count; ++p) model.bval[p] = barkSum[p] / float(model.partitionLines[p]);

    for (int b = 0; b < count; ++b) {
        for (int k = 0; k < count; ++k) {
            const float t = (model.bval[b] - model.bval[k]) * 1.05f;
            float x = 0.0f;
            if (t >= 0.5f && t <= 2.5f) x = 8.0f * ((t - 0.5f) * (t - 0.5f) - 2.0f * (t - 0.5f));
            const float u = t + 0.474f;
            const float y = 15.811389f + 7.5f * u - 17.5f * std::sqrt(1.0f + u * u);
            const float v = x + y;
            model.spreadByMasker[k][b] = v > -100.0f ? std::exp(v * 0.23025851f) : 0.0f;
        }
    }
    for (int b = 0; b < count; ++b) {
        model.tmn[b] = std::max(15.5f + model.bval[b], 24.5f);
        float rowSum = 0.0f;
        for (int k = 0; k < count; ++k) rowSum += model.spreadByMasker[k][b];
        const float lines = float(model.partitionLines[b]);
        model.norm[b] = (rowSum != 0.0f && lines != 0.0f) ? 1.0f / (rowSum * lines) : 0.0f;
    }
    return kNoErr;
}

void PsychoModelAnalyze(PsychoModel& model, const float* samples, int channel, float* smr, uint8_t* audible) {
    const int count = model.partitionCount;
    const float* sqrtTable = model.sqrtTable;
    float passRatio[2][32];
    bool aboveQuiet[32] = {};

    for (int pass = 0; pass < 2; ++pass) {
        float* buffer = model.sampleBuffer[channel];
        std::memmove(buffer, buffer + kPassSamples, 464 * sizeof(float));
        std::memcpy(buffer + 464, samples, kPassSamples * sizeof(float));
        samples += kPassSamples;

        for (int j = 0; j < kFFTLength / 2; ++j) {
            model.fftReal[j] = model.window[2 * j] * buffer[2 * j];
            model.fftImag[j] = model.window[2 * j + 1] * buffer[2 * j + 1];
        }
        mathrail::DSPSplitComplex split{model.fftReal, model.fftImag};
        mathrail::fft_zrip(model.fftSetup, &split, 1, kFFTLog2, mathrail::kFFTDirection_Forward);

        if (model.newIndex == 0) {
            model.newIndex = model.oldestIndex = 1;
        } else {
            model.newIndex = model.oldestIndex = 0;
        }
        model.oldIndex ^= 1;

        std::fill_n(model.groupedEnergy, count, 0.0f);
        std::fill_n(model.groupedWeighted, count, 0.0f);
        float* newMagnitude = model.magnitude[channel][model.newIndex];
        float* newReal = model.realPart[channel][model.newIndex];
        float* newImag = model.imagPart[channel][model.newIndex];
        const float* oldMagnitude = model.magnitude[channel][model.oldIndex];
        const float* oldReal = model.realPart[channel][model.oldIndex];
        const float* oldImag = model.imagPart[channel][model.oldIndex];

        alignas(32) float distance[kLinesPadded];
        alignas(32) float root[kLinesPadded];
        alignas(32) float distanceRoot[kLinesPadded];
        alignas(32) float lineWeighted[kLinesPadded];
        // The new age slot is the oldest one.
        assert(model.newIndex == model.oldestIndex);
        PredictLines(model.fftReal, model.fftImag, oldMagnitude, oldReal, oldImag, newMagnitude, newReal, newImag,
                     model.energy, distance);
        for (int j = 0; j < kSpectrumLines; ++j) {
            root[j] = TableSquareRoot(sqrtTable, model.energy[j]);
            distanceRoot[j] = TableSquareRoot(sqrtTable, distance[j]);
        }
        WeighLines(root, distanceRoot, oldMagnitude, newMagnitude, model.energy, lineWeighted);
        // A partition is a run of consecutive lines: each sum stays in a
        // register, added in line order.
        for (int p = 0, j = 0; p < count; ++p) {
            float e = 0.0f, w = 0.0f;
            for (const int end = j + model.partitionLines[p]; j < end; ++j) {
                e += model.energy[j];
                w += lineWeighted[j];
            }
            model.groupedEnergy[p] = e;
            model.groupedWeighted[p] = w;
        }

        alignas(32) float ecb[kMaxPartitions] = {};
        alignas(32) float weighted[kMaxPartitions] = {};
        SpreadPartitions(model, count, ecb, weighted);
        for (int b = 0; b < count; ++b) {
            float cb = ecb[b] != 0.0f ? weighted[b] / ecb[b] : 0.0f;
            cb = std::clamp(cb, 0.05f, 0.5f);
            const float tb = -0.434294482f * std::log(cb) - 0.301029996f;
            float bc = model.tmn[b] * tb + 5.5f * (1.0f - tb);
            bc = std::max(bc, kMinimumMasking[std::min(static_cast<int>(model.bval[b] + 0.5f), 26)]);
            model.nb[b] = ecb[b] * model.norm[b] * std::exp(-bc * 0.23025850929941f);
        }
        for (int p = 0, j = 0; p < count; ++p) {
            const float nb = model.nb[p];
            for (const int end = j + model.partitionLines[p]; j < end; ++j) {
                model.threshold[j] = std::max(model.absThreshold[j], nb);
            }
        }

        for (int sb = 0; sb < 32; ++sb) {
            const int first = 16 * sb;
            float m = kLowBandThresholdCap;
            float t = 0.0f;
            float e = 0.0f;
            float quiet = 0.0f;
            for (int j = first; j <= first + 16; ++j) {
                m = std::min(m, model.threshold[j]);
                t += model.threshold[j];
                e += model.energy[j];
                quiet += model.absThreshold[j];
            }
            aboveQuiet[sb] = aboveQuiet[sb] || e > quiet;
            // Upper subbands below their threshold keep their negative
            // ratio at every bit rate, as model 2 gives it. Raised to 0 dB
            // at 160 kbit/s and above, they ranked with audible subbands at
            // their mask, and the jump from 5 to 65,535 steps in the
            // allocation tables then spent up to half a frame's sample bits
            // on 16-bit codes of silence while audible noise remained.
            passRatio[pass][sb] = sb < 13 ? Ratio(e, 17.0f * m) : Ratio(e, t);
        }
    }
    for (int sb = 0; sb < 32; ++sb) {
        smr[sb] = std::max(passRatio[0][sb], passRatio[1][sb]);
        assert(std::isfinite(smr[sb]));
        if (audible) audible[sb] = aboveQuiet[sb] ? 1 : 0;
    }
}

}  // namespace mp2enc
