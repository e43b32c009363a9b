#pragma once
// CRC-32 of MPEG-2 program-specific information sections (polynomial
// 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no final xor).

#include <cstddef>
#include <cstdint>

namespace Tapelink {

extern const uint32_t kMpegCrc32Table[256];

uint32_t MpegCrc32(const uint8_t* data, size_t length);

} // namespace Tapelink
