#pragma once

// Stream tables of ISO/IEC 11172-3 and ISO/IEC 13818-3 used by the set-up
// and the frame coder: bit rates, sampling rates, the Layer II bit-allocation
// tables and the band tables of the low-pass option.

#include <array>
#include <cstdint>

namespace mp2enc {

inline constexpr int kSubbands = 32;
inline constexpr int kAllocEntries = 16;

// One entry of the allocation table: number of quantisation steps, code
// length in bits (for a group of three when grouped), 3 for ungrouped or 1
// for grouped samples, and the quantiser class 0..16. Entry 0 of a subband
// carries in `bits` the length of that subband's allocation field.
struct AllocEntry {
    int32_t steps;
    int32_t bits;
    int32_t group;
    int32_t quant;
};

using AllocTable = std::array<std::array<AllocEntry, kAllocEntries>, kSubbands>;

inline constexpr int kAllocationTableCount = 5;

// Bit rates in kbit/s, [version 0..2][layer 1..3 as 0..2][index 0..14].
extern const uint16_t kBitRates[3][3][15];

// Sampling rates in Hz, [version][samplingFrequency].
extern const int32_t kSampleRates[3][3];

// Layer II joint-stereo bound by mode extension.
extern const int32_t kJointStereoBound[4];

// Writes allocation table `tableNumber` (0..4; any other number counts as 0)
// into `alloc`, which the caller has cleared; returns the table's sbLimit.
int32_t LoadAllocationTable(int32_t tableNumber, AllocTable& alloc);

// Number of coded subbands of each allocation table.
extern const int32_t kAllocationSbLimit[kAllocationTableCount];

// Low-pass option: band number (13..22) by [one channel][version][samplingFrequency][bitrateIndex].
extern const uint8_t kLowpassBand[2][3][3][15];

// Long-block band edges [version * 3 + samplingFrequency][23], 0 .. 576.
extern const int16_t kLongBlockBandEdges[9][23];

// Low-pass option: first zeroed subband by [one channel][version 0..1][samplingFrequency][bitrateIndex].
// Version 2 streams have no subband limit.
extern const uint8_t kSubbandLimit[2][2][3][15];

}  // namespace mp2enc
