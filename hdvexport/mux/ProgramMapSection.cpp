/*
 * Writes a program map section whose descriptors depend on mode. All descriptor lengths are
 * settled first, because the section length precedes the data it counts; the put helpers then
 * append bytes at a shared position. The lengths and the bytes put must be changed together, or a
 * reader loses its place in the section.
 */
#include "hdvexport/mux/ProgramMapSection.h"

#include <initializer_list>

namespace torvel::mux {

void ProgramMapSection::serialize() {
    uint8_t* b = buffer.data();
    // Entries 0 and 1 are used in every mode, so streamCount must be at least 2, and streamTypes
    // and elementaryPids need streamCount entries each.
    esInfoLengths.assign(static_cast<size_t>(streamCount), 0);
    const bool jvc = mode == 2 || mode == 3;
    if (jvc) {
        // The three program descriptors below take 12, 5 and 6 bytes.
        programInfoLength = 23;
        esInfoLengths[1] = 3 + (frameRateCode != 0 ? 5 : 0);
        esInfoLengths[0] = 3;
    } else if (mode == 4) {
        programInfoLength = 13;
    } else {
        programInfoLength = 5;
        esInfoLengths[1] = frameRateCode != 0 ? 5 : 0;
    }
    // The 13 is nine bytes between the length field and the program descriptors, plus the CRC. In
    // mode 3 with two streams and a frame rate code, the sum is 23 + 13 + 13 + 8 = 57.
    sectionLength = programInfoLength + 13;
    for (int32_t i = 0; i < streamCount; ++i) sectionLength += esInfoLengths[i] + 5;

    b[0] = 0x02;
    section::writeLength12BE(b + 1, 0xB0, sectionLength);
    writeBE16(b + 3, static_cast<uint32_t>(programNumber));
    int32_t at = section::writeVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    section::writePidBE(b + at, pcrPid);
    section::writeLength12BE(b + at + 2, 0xF0, programInfoLength);
    at += 4;

    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes) b[at++] = v;
    };
    auto putMaximumBitrate = [&] {
        const auto r = static_cast<uint32_t>(maximumBitrate);
        put({0x0E, 3, static_cast<uint8_t>(0xC0 | ((r >> 16) & 0x3F)), static_cast<uint8_t>(r >> 8),
             static_cast<uint8_t>(r)});
    };
    if (jvc) {
        put({0x05, 10, 'M', 'T', 'R', 'M', static_cast<uint8_t>(mode == 3 ? 0x09 : 0xFF), 0x10, 0xFF, 0xFF, 0xFF,
             0xFF});
        putMaximumBitrate();
        put({0x88, 4, 0x0F, 0xFF, 0xFC, 0xFC});
    } else if (mode == 4) {
        // MPEG-2 frame rate codes 3 and 6 are 25 and 50 frames per second.
        const bool fiftyHz = frameRateCode == 3 || frameRateCode == 6;
        put({0x05, 11, 'T', 'S', 'H', 'V', 0xFF, 0x10, static_cast<uint8_t>(fiftyHz ? 0x80 : 0x00), 0xFF, 0xFF,
             0xFF, 0xFF});
    } else {
        putMaximumBitrate();
    }

    auto putEntry = [&](int32_t i) {
        b[at] = streamTypes[i];
        section::writePidBE(b + at + 1, elementaryPids[i]);
        section::writeLength12BE(b + at + 3, 0xF0, esInfoLengths[i]);
        at += 5;
    };
    // The video entry goes first.
    putEntry(1);
    // These five bytes are the ones counted in esInfoLengths[1]; both places test frameRateCode.
    if (mode != 4 && frameRateCode != 0) {
        put({0x02, 3, static_cast<uint8_t>(frameRateCode << 3 | 0x02), profileAndLevel,
             static_cast<uint8_t>(chromaFormat << 6 | frameRateExtensionFlag << 5 | 0x1F)});
    }
    if (jvc) put({0x52, 1, 0x00});
    putEntry(0);
    if (jvc) put({0x52, 1, 0x10});
    for (int32_t i = 2; i < streamCount; ++i) putEntry(i);

    crc = section::closeBE(b, at);
    size = kSectionPacketBytes;
}

}  // namespace torvel::mux
