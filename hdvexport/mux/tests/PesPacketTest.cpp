/*
 * Checks that a PES packet's header is serialized byte for byte as expected, and that header and
 * payload read as one run through bytesAt. The payload may stay in the caller's memory after
 * serialize, until makeSelfContained takes a copy.
 */
#include "hdvexport/mux/PacketizedElementaryStreamPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvel::mux {
namespace {

// The packet may keep pointing into payload, so the caller's vector has to outlive it.
PacketizedElementaryStreamPacket make(int32_t mode, int32_t kind, uint8_t id, uint8_t flags,
                                      const std::vector<uint8_t>& payload) {
    PacketizedElementaryStreamPacket p;
    p.mode = mode;
    p.kind = kind;
    p.stream_id = id;
    p.ptsDtsFlags = flags;
    p.payload = payload.data();
    p.payloadSize = static_cast<int32_t>(payload.size());
    p.pts = 0x123456789ULL & ((1ULL << 33) - 1);
    p.dts = 1;
    p.serialize();
    return p;
}

TEST(PesPacket, HeaderSizesAndLengthFieldByKindAndMode) {
    const struct {
        int32_t mode, kind;
        uint8_t id, flags;
        // The header is 9 bytes plus 5 for each time stamp, and the length field is the packet
        // size less 6. It is 0 for mode 4 video, and for the 100000-byte picture, whose 100013
        // would not fit in 16 bits. Kinds 3 and 4 have only the 6-byte start, so -1 marks flag
        // bytes that are not there to check.
        int32_t payload, header, packetSize, lengthField, byte6, byte7;
    } cases[] = {
        {3, 2, 0xE0, 3, 50000, 19, 50019, 50013, 0x84, 0xC0},
        {4, 2, 0xE0, 3, 50000, 19, 50019, 0, 0x80, 0xC0},
        {1, 2, 0xE0, 3, 100000, 19, 100019, 0, 0x84, 0xC0},
        {3, 2, 0xE0, 2, 3000, 14, 3014, 3008, 0x84, 0x80},
        {3, 1, 0xC0, 2, 1152, 14, 1166, 1160, 0x84, 0x80},
        {4, 1, 0xC0, 2, 1152, 14, 1166, 1160, 0x80, 0x80},
        {4, 3, 0xBF, 0, 17, 6, 23, 17, -1, -1},
        {4, 4, 0xBF, 0, 59, 6, 65, 59, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kind " << c.kind << " size " << c.payload);
        std::vector<uint8_t> payload(static_cast<size_t>(c.payload), 0xA5);
        auto p = make(c.mode, c.kind, c.id, c.flags, payload);
        EXPECT_EQ(p.headerLength, c.header);
        EXPECT_EQ(p.sentBytes, c.header);
        EXPECT_EQ(p.packetSize, c.packetSize);
        const uint8_t* b = p.buffer.get();
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[2], 1);
        EXPECT_EQ(b[3], c.id);
        EXPECT_EQ(b[4] << 8 | b[5], c.lengthField);
        if (c.byte6 >= 0) {
            EXPECT_EQ(b[6], c.byte6);
            EXPECT_EQ(b[7], c.byte7);
            EXPECT_EQ(b[8], c.header - 9);
        }
        // The bytes read as one run: header, then the payload.
        EXPECT_EQ(*p.bytesAt(c.header), 0xA5);
        EXPECT_EQ(*p.bytesAt(c.packetSize - 1), 0xA5);
        if (c.kind >= 3) { EXPECT_EQ(p.payload, nullptr); }
    }
}

TEST(PesPacket, TimeStampsInTheFiveByteForm) {
    std::vector<uint8_t> payload(10, 0);
    PacketizedElementaryStreamPacket p;
    p.mode = 1;
    p.kind = 1;
    p.stream_id = 0xC0;
    p.ptsDtsFlags = 2;
    p.payload = payload.data();
    p.payloadSize = 10;
    p.pts = (1ULL << 33) - 1;
    p.serialize();
    const uint8_t allOnes[5] = {0x2F, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.buffer[9 + i], allOnes[i]);

    // Serializing the same object again has to rewrite the header in full. The leading nibble
    // turns from 2 to 3 for the PTS, and is 1 for the DTS.
    p.ptsDtsFlags = 3;
    p.pts = 3003;
    p.dts = 0;
    p.serialize();
    const uint8_t both[10] = {0x31, 0x00, 0x01, 0x17, 0x77, 0x11, 0x00, 0x01, 0x00, 0x01};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.buffer[9 + i], both[i]) << i;
}

TEST(PesPacket, ShortPayloadIsCopiedWholeAndSelfContainedCopyKeepsTheBytes) {
    std::vector<uint8_t> payload(400);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> tiny{1, 2, 3};
    auto small = make(1, 1, 0xC0, 2, tiny);
    EXPECT_EQ(small.packetSize, 17);
    EXPECT_EQ(small.buffer[14], 1);
    EXPECT_EQ(small.buffer[16], 3);

    auto p = make(1, 2, 0xE0, 3, payload);
    // Marks 19 header and 165 payload bytes as sent. The copy must still answer for those, at
    // unchanged offsets, after the source is zeroed.
    p.sentBytes = 184;
    p.makeSelfContained();
    std::fill(payload.begin(), payload.end(), 0);
    EXPECT_EQ(p.payload, nullptr);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(*p.bytesAt(19 + i), static_cast<uint8_t>(i * 7)) << i;
}

}  // namespace
}  // namespace torvel::mux
