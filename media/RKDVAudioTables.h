#pragma once
// The positions of DV audio samples inside a frame (the shuffled order of
// IEC 61834-2) and the 12-bit non-linear expansion, built once at launch.
#include <cstdint>

inline constexpr std::int32_t kRKMaxSamples525 = 1620;
inline constexpr std::int32_t kRKMaxSamples625 = 1944;
inline constexpr std::int32_t kRKMaxPairs12Bit525 = 1080;
inline constexpr std::int32_t kRKMaxPairs12Bit625 = 1296;

struct RKDVAudioTables {
    std::int32_t channel1_525[kRKMaxSamples525];
    std::int32_t channel2_525[kRKMaxSamples525];
    std::int32_t pairs12_525[kRKMaxPairs12Bit525];
    std::int32_t channel1_625[kRKMaxSamples625];
    std::int32_t channel2_625[kRKMaxSamples625];
    std::int32_t pairs12_625[kRKMaxPairs12Bit625];
    std::int16_t expand12[4096]; // entry code + 2048
};

// Fills the tables (idempotent).
void RKBuildDVAudioTables();
// The tables; built on first use when launch did not build them.
const RKDVAudioTables& RKGetDVAudioTables();
