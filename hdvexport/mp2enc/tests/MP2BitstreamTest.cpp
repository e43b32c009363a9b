/*
 * Feeds values with bit counts into a bit writer and checks the bytes that reach a caller's
 * buffer. The writer gathers bits in a buffer of its own, so each test opens it and names an
 * output and its size before the first write. Full chunks go out during the writes, and the close
 * pads and sends the rest, so a short stream can be compared only after closing.
 */
#include "hdvexport/mp2enc/MP2BitstreamBE.h"

#include <gtest/gtest.h>

#include <vector>

namespace mp2enc {
namespace {

struct Write {
    uint32_t value;
    uint16_t count;
};

std::vector<uint8_t> WriteAndClose(std::initializer_list<Write> writes) {
    MP2Bitstream bs;
    EXPECT_TRUE(MP2BitstreamOpen(bs));
    std::vector<uint8_t> out(4096);
    MP2BitstreamSetOutput(bs, out.data(), out.size());
    for (const Write& w : writes) MP2BitstreamWrite(bs, w.value, w.count);
    MP2BitstreamClose(bs);
    EXPECT_EQ(bs.buffer, nullptr);
    // The delivered count outlives the internal buffer, and here it trims the vector to the bytes
    // really sent.
    out.resize(static_cast<size_t>(bs.delivered));
    return out;
}

TEST(MP2BitstreamBE, PacksMostSignificantBitFirst) {
    struct Case {
        const char* name;
        std::initializer_list<Write> writes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"sync and nibble", {{0xFFF, 12}, {0xD, 4}}, {0xFF, 0xFD}},
        {"bits above the count are ignored", {{0x1FF, 4}}, {0xF0}},
        {"a zero count writes nothing", {{0xAB, 8}, {0xFFFFFFFF, 0}}, {0xAB}},
        {"counts above 32 write leading zeros", {{1, 40}}, {0, 0, 0, 0, 1}},
        {"close pads a partial byte with zeros", {{0x5, 3}}, {0xA0}},
        {"close on a byte boundary adds nothing", {{0x1234, 16}}, {0x12, 0x34}},
        {"close right after open delivers nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteAndClose(c.writes), c.expected);
    }
}

TEST(MP2BitstreamBE, DeliversInChunksOf1532AndKeepsFourBytes) {
    MP2Bitstream bs;
    ASSERT_TRUE(MP2BitstreamOpen(bs));
    std::vector<uint8_t> out(8192);
    MP2BitstreamSetOutput(bs, out.data(), out.size());
    for (int i = 0; i < 1535; ++i) MP2BitstreamWrite(bs, uint32_t(i & 0xFF), 8);
    EXPECT_EQ(bs.delivered, 0);
    // Byte 1536 triggers the first delivery: 1532 bytes leave and 1536 - 1532 = 4 stay behind.
    MP2BitstreamWrite(bs, 1535 & 0xFF, 8);
    EXPECT_EQ(bs.delivered, 1532);
    EXPECT_EQ(bs.buffer->byteIndex, 1531);
    for (int i = 0; i < 1532; ++i) ASSERT_EQ(out[size_t(i)], uint8_t(i & 0xFF)) << i;

    // A step that fills the buffer twice delivers both chunks in one piece.
    for (int i = 1536; i < 1536 + 1532; ++i) MP2BitstreamWrite(bs, uint32_t(i & 0xFF), 8);
    EXPECT_EQ(bs.delivered, 3064);
    MP2BitstreamWrite(bs, 0x3, 2);
    MP2BitstreamClose(bs);
    // The close sends the four held bytes plus one for the two extra bits, 11 padded to 0xC0.
    ASSERT_EQ(bs.delivered, 3064 + 5);
    for (int i = 0; i < 3068; ++i) ASSERT_EQ(out[size_t(i)], uint8_t(i & 0xFF)) << i;
    EXPECT_EQ(out[3068], 0xC0);
}

TEST(MP2BitstreamBE, RefusesToDeliverPastTheRoomGiven) {
    MP2Bitstream bs;
    ASSERT_TRUE(MP2BitstreamOpen(bs));
    std::vector<uint8_t> out(1600, 0xEE);
    // The stated room is 1000 but the vector holds 1600, so a wrongly sent chunk of 1532 would
    // show in the 0xEE fill without running past the vector.
    MP2BitstreamSetOutput(bs, out.data(), 1000);
    for (int i = 0; i < 1536; ++i) MP2BitstreamWrite(bs, 0x55, 8);
    EXPECT_TRUE(bs.overflowed);
    EXPECT_EQ(bs.delivered, 0);
    EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
}  // namespace mp2enc
