#pragma once

// The Layer II frame coder (ISO/IEC 11172-3 Annex C): analysis, scale
// factors, bit allocation driven by the psychoacoustic model, and the
// formatting of one frame through the bit writer.

#include "hdvexport/mp2enc/AnalysisFilterbank.h"
#include "hdvexport/mp2enc/FrameHeader.h"
#include "hdvexport/mp2enc/PsychoModel.h"

#include <cstdint>
#include <memory>

namespace mp2enc {

struct MP2Bitstream;
struct MP2EncoderHandle;

struct Layer2Core {
    alignas(16) float sbSample[2][3][12][32];  // [channel][granule][block][subband]
    alignas(16) float jointSample[3][12][32];
    uint32_t quantized[2][3][12][32];
    float quantCoef[64][17];  // A[q] / scale factor [s]
    float snrTable[18];
    uint32_t bitAlloc[2][32];
    uint32_t scfsi[2][32];
    uint32_t scaleIndex[2][3][32];  // 0 largest; 63 for subbands not coded
    uint32_t jointScaleIndex[3][32];
    float smr[2][32];
    // 1 where the subband's signal passes the threshold in quiet (from the model).
    uint8_t audible[2][32];

    FrameParams* frame = nullptr;
    int32_t sampleRate = 0;
    int32_t wholeSlots = 0;
    int32_t extraSlot = 0;
    float averageSlots = 0.0f;
    float fracSlots = 0.0f;
    float slotLag = 0.0f;
    uint32_t crc = 0;
    std::unique_ptr<AnalysisFilterbank> filterbank;
    std::unique_ptr<PsychoModel> psycho;
    const MP2EncoderHandle* handle = nullptr;
    MP2Bitstream* bitstream = nullptr;
    bool referenceFilterbank = false;

    Layer2Core();
};

// Makes the model and the filterbank and the slot accounting; 0, -108 when an
// object cannot be made, or a set-up's own code.
int32_t Layer2CoreSetUp(Layer2Core& core, FrameParams& frame);

// Codes one frame from 1152 samples per channel (sources at the frame start,
// modelSources 576 samples later); 0.
int32_t EncodeLayer2Frame(Layer2Core& core, const float* const sources[2], const float* const modelSources[2],
                          int channels);

// The steps of EncodeLayer2Frame, in calling order.
void ScaleFactorCalc(Layer2Core& core);
void JointScaleFactorCalc(Layer2Core& core);
void TransmissionPattern(Layer2Core& core);
// Allocates the frame's bits; adb holds the available bits and receives the
// bits left for stuffing.
void MainBitAllocation(Layer2Core& core, int32_t& adb);
int32_t BitsForNoNoise(const Layer2Core& core);
void WriteFrameHeaderAndSide(Layer2Core& core);
void QuantizeSamples(Layer2Core& core);
void WriteSamples(Layer2Core& core);

}  // namespace mp2enc
