#pragma once

// Psychoacoustic model 2 of ISO/IEC 11172-3 (Annex D): per frame and channel,
// 32 signal-to-mask ratios in dB from two 1024-point transforms of windows
// that run 576 samples ahead of the filterbank.

#include "hdvexport/mp2enc/FrameHeader.h"
#include "hdvexport/mp2enc/PsychoTables.h"
#include "platform/fft/Mathrail.h"

#include <cstdint>

namespace mp2enc {

// The grouping of lines into partitions gives 59 partitions at 32,000 Hz, 62
// at 48,000 Hz and 64 at 44,100 Hz; no supported rate gives more than this.
inline constexpr int kMaxPartitions = 72;

struct PsychoModel {
    alignas(16) float sampleBuffer[2][1040];
    // Packed transform input and output; entries 512 on stay 0, so line 512
    // reads as 0.
    alignas(16) float fftReal[1024];
    alignas(16) float fftImag[1024];
    alignas(16) float window[1024];
    float bval[kMaxPartitions];
    float tmn[kMaxPartitions];
    float norm[kMaxPartitions];
    float nb[kMaxPartitions];
    alignas(16) float groupedEnergy[kMaxPartitions];
    alignas(16) float groupedWeighted[kMaxPartitions];
    float threshold[kSpectrumLines];
    const float* absThreshold = nullptr;
    float energy[kSpectrumLines];
    // [channel][age][line]; real and imaginary parts on the scale of the
    // magnitude, so the predicted value needs no rescaling.
    float magnitude[2][2][kSpectrumLines];
    float realPart[2][2][kSpectrumLines];
    float imagPart[2][2][kSpectrumLines];
    // spreadByMasker[k][b] = spreading from masking partition k onto masked
    // partition b, stored by masker so the sums run across partitions.
    alignas(16) float spreadByMasker[kMaxPartitions][kMaxPartitions];
    int32_t partition[kSpectrumLines];
    int32_t partitionLines[kMaxPartitions];
    int32_t partitionCount = 0;
    mathrail::FFTSetup fftSetup = nullptr;
    const float* sqrtTable = nullptr;
    int32_t newIndex = 0;
    int32_t oldIndex = 1;
    int32_t oldestIndex = 0;
    int32_t bitrate = 0;
    const void* handle = nullptr;

    PsychoModel();
    ~PsychoModel();
    PsychoModel(const PsychoModel&) = delete;
    PsychoModel& operator=(const PsychoModel&) = delete;
};

// 0, or -108 when the transform set-up cannot be made.
int32_t PsychoModelSetUp(PsychoModel& model, const FrameParams& frame, const void* handle);

// `samples` points at 1152 samples (16-bit units) of one channel, 576 samples
// ahead of the filterbank's frame start. Every ratio is finite. When given,
// audible[sb] is 1 where the subband's energy passes its threshold in quiet
// in either pass, else 0.
void PsychoModelAnalyze(PsychoModel& model, const float* samples, int channel, float* smr,
                        uint8_t* audible = nullptr);

}  // namespace mp2enc
