/*
 * Serializes the three section types into their own buffers, sharing the helpers for the version
 * bytes, PIDs, lengths and closing. Each serialize computes its section length before writing,
 * since that field stands near the front, and then moves a write position through the entries.
 * closeSection must come last because the CRC covers everything before it. The results stay in the
 * object: sectionLength, crc, and size, which is the padded size and not the section's own length.
 */
#include "hdvexport/mux/ProgramSections.h"

#include "hdvexport/mux/ByteWriters.h"
#include "hdvexport/mux/MpegCrc32.h"

#include <cstring>

namespace torvel::mux {

namespace {

// Bytes 5..7 of every section: version, current_next, section numbers.
int32_t writeSectionVersionBE(uint8_t* b, uint8_t version, uint8_t currentNext, uint8_t number, uint8_t last) {
    // The two top bits are reserved and set. Version 3 with currentNext 1 gives 0xC7; versions
    // wrap at 32.
    b[5] = static_cast<uint8_t>(0xC0 | (version & 31) << 1 | (currentNext & 1));
    b[6] = number;
    b[7] = last;
    return 8;
}

// Closes a section at byte `at` (the CRC position): writes the CRC and the
// 0xFF fill, returns the CRC.
uint32_t closeSection(uint8_t* b, int32_t at) {
    // The position must not exceed 179, or the fill size below would go negative and turn into a
    // huge count. A section whose CRC starts at byte 16 gets 163 fill bytes.
    const uint32_t crc = ComputeMpegCRC32(b, static_cast<uint32_t>(at));
    writeBE32(b + at, crc);
    std::memset(b + at + 4, 0xFF, static_cast<size_t>(kSectionPacketBytes - at - 4));
    return crc;
}

// The three bits above the 13-bit PID are reserved and set, so PID 0x100 is written as 0xE100.
void writePidBE(uint8_t* at, int32_t pid) { writeBE16(at, 0xE000u | (static_cast<uint32_t>(pid) & 0x1FFF)); }

// The upper four bits of high share the first byte with the length: 0xB0 and 17 give 0xB011. The
// lower four bits of high must be 0, or they would mix with the length.
void writeLength12BE(uint8_t* at, uint8_t high, int32_t length) {
    writeBE16(at, static_cast<uint32_t>(high) << 8 | (static_cast<uint32_t>(length) & 0x0FFF));
}

bool hasNetworkEntry(int32_t mode) { return mode >= 2 && mode <= 4; }

}  // namespace

void ProgramAssociationSection::serialize() {
    uint8_t* b = buffer.data();
    sectionLength = 4 * programCount + (hasNetworkEntry(mode) ? 13 : 9);
    b[0] = 0x00;
    writeLength12BE(b + 1, 0xB0, sectionLength);
    writeBE16(b + 3, static_cast<uint32_t>(transportStreamId));
    int32_t at = writeSectionVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    if (hasNetworkEntry(mode)) {
        // Program number 0 marks the entry as the network PID rather than a program.
        writeBE16(b + at, 0);
        writePidBE(b + at + 2, networkPid);
        at += 4;
    }
    writeBE16(b + at, static_cast<uint32_t>(programNumber));
    writePidBE(b + at + 2, programMapPid);
    at += 4;
    crc = closeSection(b, at);
    size = kSectionPacketBytes;
}

void ProgramMapSection::serialize() {
    uint8_t* b = buffer.data();
    // Starting from zero leaves streams without descriptors, including all of those in mode 4,
    // with an ES info length of 0.
    esInfoLengths.assign(static_cast<size_t>(streamCount), 0);
    const bool jvc = mode == 2 || mode == 3;
    if (jvc) {
        programInfoLength = 23;
        esInfoLengths[1] = 3 + (frameRateCode != 0 ? 5 : 0);
        esInfoLengths[0] = 3;
    } else if (mode == 4) {
        programInfoLength = 13;
    } else {
        programInfoLength = 5;
        esInfoLengths[1] = frameRateCode != 0 ? 5 : 0;
    }
    // In mode 4 with four streams this comes to 13 + 13 + 4 x 5 = 46, so the whole section is 49
    // bytes with its first three.
    sectionLength = programInfoLength + 13;
    for (int32_t i = 0; i < streamCount; ++i) sectionLength += esInfoLengths[i] + 5;

    b[0] = 0x02;
    writeLength12BE(b + 1, 0xB0, sectionLength);
    writeBE16(b + 3, static_cast<uint32_t>(programNumber));
    int32_t at = writeSectionVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    writePidBE(b + at, pcrPid);
    writeLength12BE(b + at + 2, 0xF0, programInfoLength);
    at += 4;

    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t v : bytes) b[at++] = v;
    };
    // The rate has 22 bits; the two bits above it are reserved and set.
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
        const bool fiftyHz = frameRateCode == 3 || frameRateCode == 6;
        put({0x05, 11, 'T', 'S', 'H', 'V', 0xFF, 0x10, static_cast<uint8_t>(fiftyHz ? 0x80 : 0x00), 0xFF, 0xFF,
             0xFF, 0xFF});
    } else {
        putMaximumBitrate();
    }

    // Writes only the fixed five bytes. The stream's descriptors must follow at once, before the
    // next entry, and add up to esInfoLengths[i].
    auto putEntry = [&](int32_t i) {
        b[at] = streamTypes[i];
        writePidBE(b + at + 1, elementaryPids[i]);
        writeLength12BE(b + at + 3, 0xF0, esInfoLengths[i]);
        at += 5;
    };
    // The video entry goes first.
    putEntry(1);
    if (mode != 4 && frameRateCode != 0) {
        // Frame rate code 4 makes the first data byte 0x22; chroma format 1 without the extension
        // flag makes the last one 0x5F.
        put({0x02, 3, static_cast<uint8_t>(frameRateCode << 3 | 0x02), profileAndLevel,
             static_cast<uint8_t>(chromaFormat << 6 | frameRateExtensionFlag << 5 | 0x1F)});
    }
    if (jvc) put({0x52, 1, 0x00});
    putEntry(0);
    if (jvc) put({0x52, 1, 0x10});
    for (int32_t i = 2; i < streamCount; ++i) putEntry(i);

    crc = closeSection(b, at);
    size = kSectionPacketBytes;
}

void SelectionInformationTable::serialize() {
    uint8_t* b = buffer.data();
    // The 15 is two reserved bytes, three version bytes, the loop length field, one four-byte
    // service entry and the CRC. The loop length has to stay 10, the size of the fixed descriptor
    // below.
    sectionLength = transmissionInfoLoopLength + 15;
    b[0] = 0x7F;
    writeLength12BE(b + 1, 0xB0, sectionLength);
    b[3] = 0xFF;
    b[4] = 0xFF;
    int32_t at = writeSectionVersionBE(b, versionNumber, currentNextIndicator, sectionNumber, lastSectionNumber);
    writeLength12BE(b + at, 0xF0, transmissionInfoLoopLength);
    at += 2;
    const uint32_t peakRate = mode == 4 ? 82500u : 49275u;
    // The rate is split over 22 bits below two set bits: 82500 is 0x14244 and becomes 0xC1, 0x42,
    // 0x44.
    const uint8_t descriptor[10] = {0x63, 8, static_cast<uint8_t>(0xC0 | ((peakRate >> 16) & 0x3F)),
                                    static_cast<uint8_t>(peakRate >> 8), static_cast<uint8_t>(peakRate),
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(b + at, descriptor, sizeof descriptor);
    at += 10;
    writeBE16(b + at, static_cast<uint32_t>(serviceId));
    // The running status sits in bits 4 to 6, above the top four bits of the 12-bit service loop
    // length.
    b[at + 2] = static_cast<uint8_t>(0x80 | (runningStatus & 7) << 4 | ((serviceLoopLength >> 8) & 0x0F));
    b[at + 3] = static_cast<uint8_t>(serviceLoopLength);
    at += 4;
    crc = closeSection(b, at);
    size = kSectionPacketBytes;
}

}  // namespace torvel::mux
