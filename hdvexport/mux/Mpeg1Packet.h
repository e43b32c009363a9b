#pragma once
// One packet of an ISO 11172-1 system stream and the pack that carries up to
// four of them behind a pack header and a system header.

#include "hdvexport/mux/MpegSystemsObject.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvel::mux {

class Mpeg1Packet : public MpegSystemsObject {
public:
    static constexpr int32_t PaddingStreamId = 0xBE;

    // The header length planned before the packet is filled: what a packet of
    // this stream needs with the given time-stamp kind (audio always plans a
    // PTS).
    int32_t headerLength(int32_t kind) const;
    void buildHeader();
    void write(uint8_t* at) const;

    int32_t packetSize = 0;
    int32_t headerSize = 0;
    int32_t stuffingBytes = 0;
    int32_t dataBytes = 0;
    int32_t timestampKind = 0;  // 0 none, 2 PTS, 3 PTS and DTS
    std::array<uint8_t, 32> header{};
    const uint8_t* payload = nullptr;
    int32_t streamId = 0;
    int32_t packetLength = 0;
    int32_t stdBufferScale = 0;
    int32_t stdBufferSize = 0;
    int64_t pts = 0;
    int64_t dts = 0;
};

class Mpeg1Pack : public MpegSystemsObject {
public:
    Mpeg1Pack(int32_t size, int32_t streams, int32_t slots);

    void buildHeader();
    // Writes the header and every filled slot; they add up to packSize.
    void write(uint8_t* at) const;

    int32_t packSize = 0;
    int32_t headerSize = 0;        // pack header plus system header
    int32_t systemHeaderSize = 0;
    int32_t streamCount = 0;
    int32_t packetSlots = 0;
    std::vector<uint8_t> header;
    std::vector<const Mpeg1Packet*> packets;  // not owned; a slot may be null
    int64_t scr = 0;
    int32_t muxRate = 0;
    int32_t systemHeaderLength = 0;
    int32_t rateBound = 0;
    int32_t audioBound = 0;
    int32_t fixedFlag = 0;
    int32_t cspsFlag = 0;
    int32_t systemAudioLockFlag = 0;
    int32_t systemVideoLockFlag = 0;
    int32_t videoBound = 0;
    std::vector<int32_t> streamIds;
    std::vector<int32_t> bufferBoundScales;
    std::vector<int32_t> bufferSizeBounds;
};

}  // namespace torvel::mux
