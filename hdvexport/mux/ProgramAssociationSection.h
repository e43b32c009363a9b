#pragma once
// The program association section: the network entry (in the HDV layouts)
// and the one program with its PMT PID, closed by the CRC and padded to fill
// one packet.

#include "hdvexport/mux/MpegSystemsObject.h"
#include "hdvexport/mux/SectionWriting.h"

#include <array>
#include <cstdint>

namespace torvel::mux {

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

}  // namespace torvel::mux
