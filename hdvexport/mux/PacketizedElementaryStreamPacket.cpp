/*
 * Builds the header of a PES packet from the fields its owner has set and arranges the payload
 * behind it. serialize works out the lengths first, because they decide the size of buffer, then
 * writes the header and copies either the start of the payload or all of it. A non-null payload
 * afterwards means that part of the packet still lives in the access unit, which must then stay
 * alive until makeSelfContained has run.
 */
#include "hdvexport/mux/PacketizedElementaryStreamPacket.h"

#include "hdvexport/mux/ByteWriters.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace torvel::mux {

namespace {
constexpr uint8_t kPrivateStream2 = 0xBF;
constexpr int32_t kInlinePayloadBytes = 187;
}  // namespace

void PacketizedElementaryStreamPacket::serialize() {
    if (payloadSize < 0 || (payloadSize > 0 && !payload)) {
        throw std::invalid_argument("PES packet without its payload");
    }
    dataAlignmentIndicator = mode == 4 ? 0 : 1;
    scramblingControl = priority = copyFlag = copyOriginFlag = 0;
    escrFlag = esRateFlag = dsmTrickModeFlag = additionalCopyInfoFlag = pesCrcFlag = pesExtensionFlag = 0;

    if (stream_id == kPrivateStream2) {
        headerLength = 6;
        headerDataLength = 0;
        pesPacketLength = payloadSize;
        packetSize = payloadSize + 6;
    } else {
        // A PTS takes 5 bytes, PTS and DTS together 10. The length field counts what follows it,
        // so with both stamps and 1000 payload bytes it is 1013, the header is 19 bytes and the
        // packet 1019.
        headerDataLength = ptsDtsFlags == 3 ? 10 : 5;
        pesPacketLength = headerDataLength + payloadSize + 3;
        headerLength = headerDataLength + 9;
        packetSize = headerDataLength + payloadSize + 9;
    }
    const bool inPlace = kind == KindAudio || kind == KindVideo;
    // A read that starts on the last header byte still finds 188 contiguous bytes here, more than
    // one transport packet can carry.
    const int32_t bufferBytes = inPlace ? headerLength + kInlinePayloadBytes : packetSize;
    buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferBytes));
    uint8_t* b = buffer.get();

    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = stream_id;
    // The length field has 16 bits; 0 stands for an unbounded packet.
    const bool unbounded = pesPacketLength > 0xFFFF || (stream_id == 0xE0 && mode == 4);
    writeBE16(b + 4, unbounded ? 0u : static_cast<uint32_t>(pesPacketLength));
    if (stream_id != kPrivateStream2) {
        b[6] = static_cast<uint8_t>(0x80 | scramblingControl << 4 | priority << 3 | dataAlignmentIndicator << 2 |
                                    copyFlag << 1 | copyOriginFlag);
        b[7] = static_cast<uint8_t>(ptsDtsFlags << 6 | escrFlag << 5 | esRateFlag << 4 | dsmTrickModeFlag << 3 |
                                    additionalCopyInfoFlag << 2 | pesCrcFlag << 1 | pesExtensionFlag);
        b[8] = static_cast<uint8_t>(headerDataLength);
        if (ptsDtsFlags == 3) {
            writeTimestampBE(b + 9, 0x30, pts);
            writeTimestampBE(b + 14, 0x10, dts);
        } else {
            writeTimestampBE(b + 9, 0x20, pts);
        }
    }
    sentBytes = headerLength;

    if (inPlace) {
        const int32_t n = std::min(kInlinePayloadBytes, payloadSize);
        if (n > 0) std::memcpy(b + headerLength, payload, static_cast<size_t>(n));
    } else {
        if (payloadSize > 0) std::memcpy(b + headerLength, payload, static_cast<size_t>(payloadSize));
        // With payload null, bytesAt serves every position from buffer.
        payload = nullptr;
    }
}

void PacketizedElementaryStreamPacket::makeSelfContained() {
    if (!payload) return;
    auto whole = std::make_unique<uint8_t[]>(static_cast<size_t>(packetSize));
    std::memcpy(whole.get(), buffer.get(), static_cast<size_t>(headerLength));
    // The payload is taken from its source, since buffer may hold only its first 187 bytes.
    std::memcpy(whole.get() + headerLength, payload, static_cast<size_t>(packetSize - headerLength));
    buffer = std::move(whole);
    payload = nullptr;
}

}  // namespace torvel::mux
