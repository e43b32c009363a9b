#pragma once
// Byte-at-a-time table for the section CRC, computed at compile time from the
// bitwise definition so that no shared state is built at run time.

#include <array>
#include <cstdint>

namespace torvel::mux {

inline constexpr uint32_t kMpegCrc32Polynomial = 0x04C11DB7u;

inline constexpr std::array<uint32_t, 256> kMpegCrc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t reg = byte << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kMpegCrc32Polynomial : reg << 1;
        table[byte] = reg;
    }
    return table;
}();

}  // namespace torvel::mux
