#pragma once
// CRC_32 of MPEG-2 PSI sections: polynomial 0x04C11DB7, register preset to
// all ones, most significant bit first, no reflection, no final inversion.
// A section followed by its own CRC bytes sums to 0.

#include <cstdint>

namespace torvel::mux {

uint32_t ComputeMpegCRC32(const uint8_t* data, uint32_t length);

}  // namespace torvel::mux
