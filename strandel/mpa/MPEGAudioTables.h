#pragma once
// Constant tables of the frame header and of Layers I and II (ISO/IEC 11172-3
// and, for the lower sampling rates, ISO/IEC 13818-3).

#include <cstdint>

// Sampling rates in Hz by version index (0 MPEG-1, 1 MPEG-2, 2 halved rates)
// and sampling-frequency index; index 3 is reserved (0).
extern const uint32_t kMPEGAudioSampleRates[3][4];
// The same rates as unsigned 16.16 fixed-point numbers.
extern const uint32_t kMPEGAudioSampleRatesFixed[3][4];
// Bit rates in kbit/s by lower-sampling-frequency flag, layer index and
// bit-rate index; index 0 (free format) and 15 hold 0.
extern const uint16_t kMPEGAudioBitRates[2][3][16];

// Layer I and II scale factors 2.0 x 2^(-i/3); index 63 gives 0.
extern const float kLayer12ScaleFactors[64];

// Layer II allocation tables 0-4: ISO/IEC 11172-3 B.2a, B.2b, B.2c, B.2d and
// the lower-sampling-frequency table of ISO/IEC 13818-3.
extern const uint8_t kLayer2SubbandLimits[5];
extern const uint8_t kLayer2AllocationBits[5][32];
// Per subband and allocation index: quantisation class + 1 (0: nothing sent).
extern const uint8_t kLayer2AllocationRows[5][32][16];

struct Layer2QuantClass {
    uint32_t levels;
    float c;
    float d;
    uint8_t grouped;     // three samples share one code
    uint8_t bits;        // bits per code (per group when grouped)
    uint32_t msb;        // value of a sample code's most significant bit
};
extern const Layer2QuantClass kLayer2QuantClasses[17];

// The 512 synthesis window coefficients D[i] of ISO/IEC 11172-3 Table B.3.
extern const float gSynthWindowCoeffs[512];
