#pragma once
// Multi-byte stores with the byte order in their names. The transport and
// system streams are big-endian throughout; only the HDV auxiliary packs
// carry little-endian numbers.

#include <cstdint>

namespace torvel::mux {

inline void writeBE16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

inline void writeBE32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

inline void writeLE16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeLE24(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
}

inline void writeLE32(uint8_t* at, uint32_t v) {
    writeLE16(at, v);
    writeLE16(at + 2, v >> 16);
}

// The five-byte time stamp of PES and MPEG-1 packet headers and the SCR:
// 33 bits in runs of 3, 15 and 15 with marker bits, after a 4-bit prefix.
inline void writeTimestampBE(uint8_t* at, uint8_t prefixBits, uint64_t t) {
    at[0] = static_cast<uint8_t>(prefixBits | ((t >> 29) & 0x0E) | 1);
    at[1] = static_cast<uint8_t>(t >> 22);
    at[2] = static_cast<uint8_t>(((t >> 14) & 0xFF) | 1);
    at[3] = static_cast<uint8_t>(t >> 7);
    at[4] = static_cast<uint8_t>(((t << 1) & 0xFF) | 1);
}

inline uint16_t readBE16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

}  // namespace torvel::mux
