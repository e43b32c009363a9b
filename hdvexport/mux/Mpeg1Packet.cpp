/*
 * Serialises the headers of packets and packs and copies them, with their data, into the output.
 * The caller fills in the fields and runs buildHeader, which fixes the sizes and header bytes, and
 * only then write, which relies on both. A pack writes its own header and then the packets in slot
 * order, advancing by each packet's packetSize.
 */
#include "hdvexport/mux/Mpeg1Packet.h"

#include "hdvexport/mux/ByteWriters.h"

#include <cstring>

namespace torvel::mux {

namespace {

bool isAudioStream(int32_t id) { return id >= 0xC0 && id <= 0xDF; }
bool isVideoStream(int32_t id) { return id >= 0xE0 && id <= 0xEF; }

// Packs a 22-bit rate into 3 bytes with a marker bit set at each end. Rate 3501 becomes 80 1B 5B
// in hexadecimal.
void writeRate22BE(uint8_t* at, int32_t rate) {
    const auto r = static_cast<uint32_t>(rate);
    at[0] = static_cast<uint8_t>(0x80 | ((r >> 15) & 0x7F));
    at[1] = static_cast<uint8_t>(r >> 7);
    at[2] = static_cast<uint8_t>(((r << 1) & 0xFF) | 1);
}

}  // namespace

int32_t Mpeg1Packet::headerLength(int32_t kind) const {
    if (streamId == PaddingStreamId) return 7;
    if (isAudioStream(streamId)) return 13;
    if (isVideoStream(streamId)) return kind == 3 ? 18 : kind == 2 ? 13 : 0;
    return 0;
}

void Mpeg1Packet::buildHeader() {
    int32_t planned = 9;
    if (streamId == PaddingStreamId) {
        planned = 7;
    } else if (timestampKind == 2) {
        planned = 13;
    } else if (timestampKind == 3) {
        planned = 18;
    }
    // Stuffing counts as header, and the length field leaves out the 6 bytes up to and including
    // itself. The header array holds 32 bytes; the longest header planned by the multiplexer is 18
    // + 7 = 25.
    headerSize = planned + stuffingBytes;
    packetSize = headerSize + dataBytes;
    packetLength = packetSize - 6;

    uint8_t* b = header.data();
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = static_cast<uint8_t>(streamId);
    writeBE16(b + 4, static_cast<uint32_t>(packetLength));
    int32_t at = 6;
    // Stuffing must sit between the length field and the buffer-size field, so everything after it
    // is placed through the moving offset.
    std::memset(b + at, 0xFF, static_cast<size_t>(stuffingBytes));
    at += stuffingBytes;
    if (streamId != PaddingStreamId) {
        b[at] = static_cast<uint8_t>(0x40 | (stdBufferScale & 1) << 5 | ((stdBufferSize >> 8) & 0x1F));
        b[at + 1] = static_cast<uint8_t>(stdBufferSize);
        at += 2;
    }
    if (streamId != PaddingStreamId && timestampKind == 2) {
        writeTimestampBE(b + at, 0x20, static_cast<uint64_t>(pts));
    } else if (streamId != PaddingStreamId && timestampKind == 3) {
        writeTimestampBE(b + at, 0x30, static_cast<uint64_t>(pts));
        writeTimestampBE(b + at + 5, 0x10, static_cast<uint64_t>(dts));
    } else {
        b[at] = 0x0F;
    }
}

void Mpeg1Packet::write(uint8_t* at) const {
    std::memcpy(at, header.data(), static_cast<size_t>(headerSize));
    // Padding, or a packet without a payload pointer, is filled with 0xFF bytes.
    if (streamId == PaddingStreamId || !payload) {
        std::memset(at + headerSize, 0xFF, static_cast<size_t>(dataBytes));
    } else {
        std::memcpy(at + headerSize, payload, static_cast<size_t>(dataBytes));
    }
}

// The pack header takes 12 bytes and the system header 12 plus 3 per stream, so two streams give
// 30. The system header's length field omits its first 6 bytes: 18 - 6 = 12.
Mpeg1Pack::Mpeg1Pack(int32_t size, int32_t streams, int32_t slots)
    : packSize(size),
      headerSize(3 * streams + 24),
      systemHeaderSize(3 * streams + 12),
      streamCount(streams),
      packetSlots(slots),
      header(static_cast<size_t>(3 * streams + 24), 0),
      packets(static_cast<size_t>(slots), nullptr),
      systemHeaderLength(3 * streams + 6),
      streamIds(static_cast<size_t>(streams), 0),
      bufferBoundScales(static_cast<size_t>(streams), 0),
      bufferSizeBounds(static_cast<size_t>(streams), 0) {}

void Mpeg1Pack::buildHeader() {
    uint8_t* b = header.data();
    writeBE32(b, 0x000001BA);
    writeTimestampBE(b + 4, 0x20, static_cast<uint64_t>(scr));
    writeRate22BE(b + 9, muxRate);
    writeBE32(b + 12, 0x000001BB);
    writeBE16(b + 16, static_cast<uint32_t>(systemHeaderLength));
    writeRate22BE(b + 18, rateBound);
    b[21] = static_cast<uint8_t>(audioBound << 2 | (fixedFlag & 1) << 1 | (cspsFlag & 1));
    b[22] = static_cast<uint8_t>(systemAudioLockFlag << 7 | (systemVideoLockFlag & 1) << 6 | 0x20 |
                                 (videoBound & 0x1F));
    b[23] = 0xFF;
    for (int32_t i = 0; i < streamCount; ++i) {
        uint8_t* s = b + 24 + 3 * i;
        s[0] = static_cast<uint8_t>(streamIds[i]);
        s[1] = static_cast<uint8_t>(0xC0 | (bufferBoundScales[i] & 1) << 5 | ((bufferSizeBounds[i] >> 8) & 0x1F));
        s[2] = static_cast<uint8_t>(bufferSizeBounds[i]);
    }
}

// Nothing here pads or checks the total, so the caller must have filled the slots to add up to
// packSize.
void Mpeg1Pack::write(uint8_t* at) const {
    std::memcpy(at, header.data(), static_cast<size_t>(headerSize));
    int32_t offset = headerSize;
    for (const Mpeg1Packet* p : packets) {
        if (!p) continue;
        p->write(at + offset);
        offset += p->packetSize;
    }
}

}  // namespace torvel::mux
