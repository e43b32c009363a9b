#pragma once

// Tables of the psychoacoustic model (ISO/IEC 11172-3 Annex D, model 2).

#include <cstdint>

namespace mp2enc {

inline constexpr int kSpectrumLines = 513;

// Critical-band edges in Hz.
extern const float kCriticalBandEdges[27];

// Minimum masking requirement in dB by critical band.
extern const float kMinimumMasking[27];

// Threshold in quiet per line, as an energy on the model's scale, for the
// given sampling rate (32,000, 44,100, 48,000, 16,000, 22,050 or 24,000 Hz;
// any other rate gets the 44,100 Hz table). Built once, on first use.
const float* AbsoluteThresholdTable(int32_t sampleRate);

// Square roots of non-negative floats, accurate to the exponent and the top
// six fraction bits: entry i is the root of the float whose bit pattern is
// i << 17. Built once, on first use, from any thread.
const float* SquareRootTable();

// Looks v (>= 0) up in the table.
inline float TableSquareRoot(const float* table, float v) {
    uint32_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return table[(bits & 0x7FFFFFFFu) >> 17];
}

}  // namespace mp2enc
