#pragma once
// One PES packet around one access unit. For pictures and audio frames the
// header and the first 187 payload bytes sit in buffer and the rest is read
// in place from the access unit, so a large picture is copied only where a
// transport packet needs contiguous bytes. Auxiliary packs are copied whole.

#include "hdvexport/mux/MpegSystemsObject.h"

#include <cstdint>
#include <memory>

namespace torvel::mux {

class PacketizedElementaryStreamPacket : public MpegSystemsObject {
public:
    enum Kind : int32_t { KindAudio = 1, KindVideo = 2, KindAudioPack = 3, KindVideoPack = 4 };

    PacketizedElementaryStreamPacket() = default;

    void serialize();
    // Copies the payload that still lives outside buffer into it, so that the
    // access unit's memory may go.
    void makeSelfContained();
    // The packet's bytes from position p on; contiguous up to the end of the
    // packet or, inside buffer, up to the end of what buffer holds.
    const uint8_t* bytesAt(int32_t p) const {
        return (p < headerLength || !payload) ? buffer.get() + p : payload + (p - headerLength);
    }
    int32_t unsentBytes() const { return packetSize - sentBytes; }

    int32_t mode = 0;
    int32_t kind = 0;
    int32_t packetSize = 0;
    int32_t sentBytes = 0;
    int32_t headerLength = 0;
    int32_t payloadSize = 0;
    std::unique_ptr<uint8_t[]> buffer;
    const uint8_t* payload = nullptr;
    uint8_t stream_id = 0;
    int32_t pesPacketLength = 0;
    uint8_t scramblingControl = 0;
    uint8_t priority = 0;
    uint8_t dataAlignmentIndicator = 0;
    uint8_t copyFlag = 0;
    uint8_t copyOriginFlag = 0;
    uint8_t ptsDtsFlags = 0;
    uint8_t escrFlag = 0;
    uint8_t esRateFlag = 0;
    uint8_t dsmTrickModeFlag = 0;
    uint8_t additionalCopyInfoFlag = 0;
    uint8_t pesCrcFlag = 0;
    uint8_t pesExtensionFlag = 0;
    int32_t headerDataLength = 0;
    uint64_t pts = 0;
    uint64_t dts = 0;
};

}  // namespace torvel::mux
