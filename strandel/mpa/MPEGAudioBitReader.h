#pragma once
// The bit reader shared by all layers. It reads most significant bit first
// from the frame data buffer or the Layer III reservoir. Damaged frames can
// ask for bits beyond the data: past the end the reader yields zeros while
// its position keeps counting, so callers that compare positions against
// lengths still see the overrun.

#include "strandel/mpa/MPEGAudioDecoder.h"

#include <bit>
#include <cstdint>
#include <cstring>

inline void SetAudioDataSource(MPEGAudioFrameInfo* info, const uint8_t* data, uint32_t length)
{
    info->readData = data;
    info->readLength = length;
    info->readByte = 0;
    info->readBitOffset = 0;
}

// The next 64 bits from the current byte (the bit offset not yet applied).
inline uint64_t PeekAudioDataBytes(const MPEGAudioFrameInfo* info)
{
    const uint32_t at = info->readByte;
    const uint8_t* p = info->readData;
    uint64_t window = 0;
    // The buffers hold kMPEGAudioBufferPadding zero bytes past the data.
    if (at + 8 <= info->readLength + kMPEGAudioBufferPadding) {
        std::memcpy(&window, p + at, sizeof(window));
        if constexpr (std::endian::native == std::endian::little)
            window = __builtin_bswap64(window);
        return window;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t index = at + i;
        window = (window << 8) | (index < info->readLength ? p[index] : 0u);
    }
    return window;
}

// The next `count` (1 to 32) bits without consuming them.
inline uint32_t ShowAudioDataBits(const MPEGAudioFrameInfo* info, uint32_t count)
{
    const uint64_t window = PeekAudioDataBytes(info) << info->readBitOffset;
    return static_cast<uint32_t>(window >> (64 - count));
}

inline void SkipAudioDataBits(MPEGAudioFrameInfo* info, uint32_t count)
{
    const uint32_t bits = info->readBitOffset + count;
    info->readByte += bits >> 3;
    info->readBitOffset = bits & 7;
}

// Up to 32 bits; 0 bits read nothing and yield 0.
inline uint32_t GetAudioDataBitsN(MPEGAudioFrameInfo* info, uint32_t count)
{
    if (count == 0)
        return 0;
    const uint32_t value = ShowAudioDataBits(info, count);
    SkipAudioDataBits(info, count);
    return value;
}

inline uint32_t Get1AudioDataBit(MPEGAudioFrameInfo* info)
{
    const uint32_t at = info->readByte;
    const uint32_t byte = at < info->readLength ? info->readData[at] : 0u;
    const uint32_t bit = (byte >> (7 - info->readBitOffset)) & 1u;
    SkipAudioDataBits(info, 1);
    return bit;
}

// Up to 8 bits.
inline uint32_t GetSmallAudioDataBits(MPEGAudioFrameInfo* info, uint32_t count)
{
    return GetAudioDataBitsN(info, count);
}

// Up to 17 bits.
inline uint32_t GetAudioDataBits(MPEGAudioFrameInfo* info, uint32_t count)
{
    return GetAudioDataBitsN(info, count);
}

// Bits read since the start of the data.
inline uint32_t CurrentBitPosition(const MPEGAudioFrameInfo* info)
{
    return info->readByte * 8 + info->readBitOffset;
}

inline void SetBitPosition(MPEGAudioFrameInfo* info, uint32_t position)
{
    info->readByte = position >> 3;
    info->readBitOffset = position & 7;
}

// Steps back `count` bits, never before the start of the data.
inline void RewindAudioBits(MPEGAudioFrameInfo* info, uint32_t count)
{
    const uint32_t position = CurrentBitPosition(info);
    SetBitPosition(info, count >= position ? 0 : position - count);
}
