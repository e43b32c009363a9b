/*
 * Writes a program association section into buffer, with a network entry ahead of the single
 * program entry in modes 2 to 4.
 */
#include "hdvexport/mux/ProgramAssociationSection.h"

namespace torvel::mux {

namespace {

bool hasNetworkEntry(int32_t mode) { return mode >= 2 && mode <= 4; }

}  // namespace

void ProgramAssociationSection::serialize() {
    uint8_t* b = buffer.data();
    // The 9 covers five bytes after the length field and the CRC. One program with a network entry
    // gives 17, so programCount must be 1 to match the entry written below.
    sectionLength = 4 * programCount + (hasNetworkEntry(mode) ? 13 : 9);
    b[0] = 0x00;
    section::writeLength12BE(b + 1, 0xB0, sectionLength);
    writeBE16(b + 3, static_cast<uint32_t>(transportStreamId));
    int32_t at = section::writeVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    if (hasNetworkEntry(mode)) {
        writeBE16(b + at, 0);
        section::writePidBE(b + at + 2, networkPid);
        at += 4;
    }
    writeBE16(b + at, static_cast<uint32_t>(programNumber));
    section::writePidBE(b + at + 2, programMapPid);
    at += 4;
    crc = section::closeBE(b, at);
    size = kSectionPacketBytes;
}

}  // namespace torvel::mux
