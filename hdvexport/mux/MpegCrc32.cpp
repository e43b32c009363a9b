#include "hdvexport/mux/MpegCrc32.h"

#include "hdvexport/mux/MpegCrc32Table.h"

namespace torvel::mux {

uint32_t ComputeMpegCRC32(const uint8_t* data, uint32_t length) {
    // The register is local, so sections may be written on any thread.
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) reg = (reg << 8) ^ kMpegCrc32Table[((reg >> 24) ^ data[i]) & 0xFF];
    return reg;
}

}  // namespace torvel::mux
