#pragma once
// The selection information section of partial transport streams, which the
// HDV layouts carry: a partial_transport_stream_descriptor with the peak
// rate, and no services.

#include "hdvexport/mux/MpegSystemsObject.h"
#include "hdvexport/mux/SectionWriting.h"

#include <array>
#include <cstdint>

namespace torvel::mux {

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
