#pragma once
// The three program-specific sections of the stream: PAT, PMT and the SIT of
// partial transport streams. Each fits one packet: it is closed by its CRC
// and padded with 0xFF to 183 bytes (pointer_field plus section fill the
// 184-byte payload exactly).

#include "hdvexport/mux/MpegSystemsObject.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvel::mux {

inline constexpr int32_t kSectionPacketBytes = 183;

class ProgramAssociationSection : public MpegSystemsObject {
public:
    void serialize();

    int32_t mode = 0;
    int32_t programCount = 0;
    int32_t size = 0;
    std::array<uint8_t, 1024> buffer{};
    int32_t sectionLength = 0;
    int32_t transportStreamId = 1;
    uint8_t versionNumber = 0;
    uint8_t currentNextIndicator = 1;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    int32_t programNumber = 0;
    int32_t programMapPid = 0;
    uint32_t crc = 0;
    int32_t networkPid = 0;
};

class ProgramMapSection : public MpegSystemsObject {
public:
    void serialize();

    int32_t mode = 0;
    int32_t streamCount = 0;
    int32_t size = 0;
    std::array<uint8_t, 1024> buffer{};
    int32_t sectionLength = 0;
    int32_t programNumber = 0;
    uint8_t versionNumber = 0;
    uint8_t currentNextIndicator = 1;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    int32_t pcrPid = 0;
    int32_t programInfoLength = 0;
    int32_t maximumBitrate = 0;  // units of 50 bytes/s
    // Entry 0 audio, entry 1 video, in mode 4 entries 2 and 3 the auxiliary
    // audio and video packs.
    std::vector<uint8_t> streamTypes;
    std::vector<int32_t> elementaryPids;
    std::vector<int32_t> esInfoLengths;
    uint32_t crc = 0;
    uint8_t frameRateCode = 0;
    uint8_t profileAndLevel = 0;
    uint8_t chromaFormat = 0;
    uint8_t frameRateExtensionFlag = 0;
};

class SelectionInformationTable : public MpegSystemsObject {
public:
    void serialize();

    int32_t mode = 0;
    int32_t size = 0;
    std::array<uint8_t, 1024> buffer{};
    int32_t sectionLength = 0;
    uint8_t versionNumber = 0;
    uint8_t currentNextIndicator = 1;
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    int32_t transmissionInfoLoopLength = 10;
    int32_t serviceId = 0;
    uint8_t runningStatus = 0;
    int32_t serviceLoopLength = 0;
    uint32_t crc = 0;
};

}  // namespace torvel::mux
