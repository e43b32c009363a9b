/*
 * Writes a selection information section with one fixed descriptor, whose peak rate depends on
 * mode, and one service entry.
 */
#include "hdvexport/mux/SelectionInformationTable.h"

namespace torvel::mux {

void SelectionInformationTable::serialize() {
    uint8_t* b = buffer.data();
    // With the default loop length of 10 this is 25: the CRC then starts at byte 24 and the
    // section ends after 28 bytes.
    sectionLength = transmissionInfoLoopLength + 15;
    b[0] = 0x7F;
    section::writeLength12BE(b + 1, 0xB0, sectionLength);
    b[3] = 0xFF;
    b[4] = 0xFF;
    int32_t at = section::writeVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    section::writeLength12BE(b + at, 0xF0, transmissionInfoLoopLength);
    at += 2;
    const uint32_t peakRate = mode == 4 ? 82500u : 49275u;
    // The second byte counts the eight that follow it. 49275 is 0xC07B, so the rate bytes are
    // 0xC0, 0xC0, 0x7B.
    const uint8_t descriptor[10] = {0x63, 8, static_cast<uint8_t>(0xC0 | ((peakRate >> 16) & 0x3F)),
                                    static_cast<uint8_t>(peakRate >> 8), static_cast<uint8_t>(peakRate),
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(b + at, descriptor, sizeof descriptor);
    at += 10;
    writeBE16(b + at, static_cast<uint32_t>(serviceId));
    b[at + 2] = static_cast<uint8_t>(0x80 | (runningStatus & 7) << 4 | ((serviceLoopLength >> 8) & 0x0F));
    b[at + 3] = static_cast<uint8_t>(serviceLoopLength);
    at += 4;
    crc = section::closeBE(b, at);
    size = kSectionPacketBytes;
}

}  // namespace torvel::mux
