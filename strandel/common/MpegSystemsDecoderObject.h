#pragma once
// Common base of the transport-stream (systems-layer) classes: it only carries
// the class constants they share, so it has no state and no virtual members.

#include <cstdint>

class MpegSystemsDecoderObject {
public:
    // Stream formats, as detected by the transport-stream parser.
    static constexpr int32_t MODE_UNSPECIFIED = 0;
    static constexpr int32_t MPEG2_TS = 1;
    static constexpr int32_t D_VHS = 2;     // declared for completeness; never detected
    static constexpr int32_t HDV_JVC = 3;   // registration "MTRM"
    static constexpr int32_t HDV_SONY = 4;  // registration "TSHV"

    static constexpr int32_t TransportStreamPacketSize = 188;

    static constexpr int32_t Mpeg1SystemClockFrequency = 90000;
    static constexpr int32_t Mpeg2SystemClockFrequency = 27000000;
    static constexpr int32_t ScfDownFactor = 300;
    static constexpr int32_t ScfDownFactor49 = 49;

    MpegSystemsDecoderObject() {}
    ~MpegSystemsDecoderObject() {}
};
