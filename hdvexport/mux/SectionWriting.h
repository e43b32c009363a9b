#pragma once
// What every section written here shares: each fits one packet, closed by
// its CRC and padded with 0xFF to 183 bytes (pointer_field and section fill
// the 184-byte payload exactly).

#include "hdvexport/mux/ByteWriters.h"
#include "hdvexport/mux/MpegCrc32.h"

#include <cstdint>
#include <cstring>

namespace torvel::mux {

inline constexpr int32_t kSectionPacketBytes = 183;

namespace section {

// Bytes 5..7: version, current_next and the section numbers.
inline int32_t writeVersionBE(uint8_t* b, uint8_t version, uint8_t currentNext, uint8_t number, uint8_t last) {
    b[5] = static_cast<uint8_t>(0xC0 | (version & 31) << 1 | (currentNext & 1));
    b[6] = number;
    b[7] = last;
    return 8;
}

// Writes the CRC at byte `at` and the 0xFF fill behind it; returns the CRC.
inline uint32_t closeBE(uint8_t* b, int32_t at) {
    const uint32_t crc = ComputeMpegCRC32(b, static_cast<uint32_t>(at));
    writeBE32(b + at, crc);
    std::memset(b + at + 4, 0xFF, static_cast<size_t>(kSectionPacketBytes - at - 4));
    return crc;
}

inline void writePidBE(uint8_t* at, int32_t pid) { writeBE16(at, 0xE000u | (static_cast<uint32_t>(pid) & 0x1FFF)); }

inline void writeLength12BE(uint8_t* at, uint8_t high, int32_t length) {
    writeBE16(at, static_cast<uint32_t>(high) << 8 | (static_cast<uint32_t>(length) & 0x0FFF));
}

}  // namespace section
}  // namespace torvel::mux
