#pragma once

#include <cstdint>

namespace mp2enc {

// Codes of the engine layer (MP2EncoderOpen and the engine operations).
inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kParamErr = -50;          // option bit 4, a layer other than II, too many samples
inline constexpr int32_t kMemFullErr = -108;       // an allocation failed
inline constexpr int32_t kEndOfData = -39;         // take-output on a Layer II engine
inline constexpr int32_t kBadSampleRate = -14000;  // not one of the nine rates
inline constexpr int32_t kBadBitRate = -14001;     // not allowed for the channel count, or not tabled
inline constexpr int32_t kBadAuxOption = -14002;   // auxOption not 0 or 1
inline constexpr int32_t kBadChannels = -14004;    // channel count not 1 or 2

// Option bits of MP2EncoderOpen.
inline constexpr uint32_t kOptionJointStereo = 1u << 0;
inline constexpr uint32_t kOptionLayer2 = 1u << 1;
inline constexpr uint32_t kOptionLowpass = 1u << 2;
inline constexpr uint32_t kOptionRefused = 1u << 4;
inline constexpr uint32_t kOptionOriginal = 1u << 8;
inline constexpr uint32_t kOptionRights = 1u << 9;
inline constexpr uint32_t kOptionCRC = 1u << 10;
inline constexpr uint32_t kOptionDCFilter = 1u << 11;
inline constexpr uint32_t kOptionReferenceFilterbank = 1u << 14;

}  // namespace mp2enc
