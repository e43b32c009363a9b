#include "hdvexport/mp2enc/PsychoModel.h"

#include "hdvexport/mp2enc/Layer2CodingTables.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace mp2enc {

namespace {

constexpr int kFFTLog2 = 10;
constexpr int kFFTLength = 1 << kFFTLog2;
constexpr int kPassSamples = 576;
// A subband with no energy in the transform still gets a finite, very low
// ratio: it is allocated last instead of never.
constexpr float kEnergyFloor = 1e-10f;
constexpr float kLowBandThresholdCap = 60802371420160.0f;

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
        const float* oldestMagnitude = model.magnitude[channel][model.oldestIndex];
        const float* oldestReal = model.realPart[channel][model.oldestIndex];
        const float* oldestImag = model.imagPart[channel][model.oldestIndex];

        for (int j = 0; j < kSpectrumLines; ++j) {
            // The transform gives twice each line's value; energy, magnitude
            // and the stored parts are all of the line's own value, so the
            // predicted value below has the scale of the line it is compared
            // with.
            const float xr = 0.5f * model.fftReal[j];
            const float xi = 0.5f * model.fftImag[j];
            const float e = xr * xr + xi * xi;
            model.energy[j] = e;
            const float r = TableSquareRoot(sqrtTable, e);

            const float mOld = oldMagnitude[j];
            const float mOldest = oldestMagnitude[j];
            const float rPredicted = 2.0f * mOld - mOldest;
            const float divisor = mOld * mOld * mOldest;
            // Without two earlier non-zero magnitudes there is no phase to
            // predict from: the prediction is 0 (what the formula tends to as
            // the old magnitudes go to 0), so a line that starts from silence
            // counts as unpredictable.
            float predictedRe = 0.0f, predictedIm = 0.0f;
            if (divisor > 0.0f && std::isfinite(divisor)) {
                // z_old^2 * conj(z_oldest): the phase 2 phi_old - phi_oldest.
                const float sqRe = oldReal[j] * oldReal[j] - oldImag[j] * oldImag[j];
                const float sqIm = 2.0f * oldReal[j] * oldImag[j];
                const float scale = rPredicted / divisor;
                predictedRe = (sqRe * oldestReal[j] + sqIm * oldestImag[j]) * scale;
                predictedIm = (sqIm * oldestReal[j] - sqRe * oldestImag[j]) * scale;
            }
            const float dRe = xr - predictedRe;
            const float dIm = xi - predictedIm;
            const float spread = r + std::fabs(rPredicted);
            const float c = spread > 0.0f ? TableSquareRoot(sqrtTable, dRe * dRe + dIm * dIm) / spread : 0.0f;
            newMagnitude[j] = r;
            newReal[j] = xr;
            newImag[j] = xi;

            const int p = model.partition[j];
            model.groupedEnergy[p] += e;
            model.groupedWeighted[p] += c * e;
        }

        float ecb[kMaxPartitions] = {};
        float weighted[kMaxPartitions] = {};
        for (int k = 0; k < count; ++k) {
            const float* row = model.spreadByMasker[k];
            const float ek = model.groupedEnergy[k];
            const float wk = model.groupedWeighted[k];
            for (int b = 0; b < count; ++b) {
                ecb[b] += row[b] * ek;
                weighted[b] += row[b] * wk;
            }
        }
        for (int b = 0; b < count; ++b) {
            float cb = ecb[b] != 0.0f ? weighted[b] / ecb[b] : 0.0f;
            cb = std::clamp(cb, 0.05f, 0.5f);
            const float tb = -0.434294482f * std::log(cb) - 0.301029996f;
            float bc = model.tmn[b] * tb + 5.5f * (1.0f - tb);
            bc = std::max(bc, kMinimumMasking[std::min(static_cast<int>(model.bval[b] + 0.5f), 26)]);
            model.nb[b] = ecb[b] * model.norm[b] * std::exp(-bc * 0.23025850929941f);
        }
        for (int j = 0; j < kSpectrumLines; ++j) {
            model.threshold[j] = std::max(model.absThreshold[j], model.nb[model.partition[j]]);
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
