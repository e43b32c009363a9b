#pragma once
// The program map section of the one program: the layout's registration and
// rate descriptors, then the video, audio and (1080i) auxiliary pack streams.

#include "hdvexport/mux/MpegSystemsObject.h"
#include "hdvexport/mux/SectionWriting.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvel::mux {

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

}  // namespace torvel::mux
