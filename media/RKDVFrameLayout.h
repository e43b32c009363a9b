#pragma once
// The byte layout of a raw DV frame (25 Mbit/s): DIF sequences of 150
// blocks of 80 bytes; header, subcode, VAUX and audio blocks at fixed
// places; packs of five bytes.
#include <cstdint>

inline constexpr std::int32_t kRKDIFSequenceBytes = 12000;
inline constexpr std::int32_t kRKDIFBlockBytes = 80;
inline constexpr std::int32_t kRKDIFBlocksPerSequence = 150;
inline constexpr std::int32_t kRKDVFrameBytes525 = 10 * kRKDIFSequenceBytes; // 120000
inline constexpr std::int32_t kRKDVFrameBytes625 = 12 * kRKDIFSequenceBytes; // 144000
inline constexpr std::int32_t kRKDVPackBytes = 5;
inline constexpr std::int32_t kRKVAUXFirstBlock = 3;
inline constexpr std::int32_t kRKVAUXBlockCount = 3;
inline constexpr std::int32_t kRKPacksPerVAUXBlock = 15;
inline constexpr std::int32_t kRKBlockPayloadStart = 3;
inline constexpr std::int32_t kRKAudioBlockCount = 9;
inline constexpr std::int32_t kRKAudioSampleStart = 8; // within an audio block, after its pack
inline constexpr std::uint8_t kRKDSFFlag = 0x80;       // byte 3: 625/50

// The DIF block number of audio block k (0 to 8) of a sequence.
constexpr std::int32_t RKAudioBlockNumber(std::int32_t k) { return 6 + 16 * k; }

// Video standard codes of the file probe.
inline constexpr std::int16_t kRKVideoStandardUnknown = 0;
inline constexpr std::int16_t kRKVideoStandard525 = 1;
inline constexpr std::int16_t kRKVideoStandard625 = 2;
