/*
 * Wraps hand-built PES bytes in PesPacketObject and checks what its header analysis reports: the
 * bad flag, the time stamps, and where the payload starts and ends. Intact and damaged packets run
 * through one table of cases. One test sends transport packets through a real demultiplexer and
 * follows its buffer count from delivery to the deletion of the access unit. The last test puts
 * two packets through a video stream manager and checks order and byte counts. Objects point into
 * their buffers, so a buffer has to outlive the object made from it.
 */
#include "platform/tapelink/TSDemuxer.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/ElementaryStreamManager.h"
#include "strandel/ts/PesPacketObject.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A PES buffer that the demultiplexer did not hand out: giving it back is
// refused, so a test may wrap it freely.
struct LooseBuffer {
    Tapelink::PESPacketBuf buf;
    LooseBuffer(int streamType, std::vector<uint8_t> bytes)
    {
        // The storage is filled first because pPESBuf points into it; later growth of the vector
        // could leave that pointer dangling.
        buf.storage = std::move(bytes);
        buf.pPESBuf = buf.storage.data();
        buf.pesBufLen = static_cast<uint32_t>(buf.storage.size());
        buf.streamType = streamType;
    }
};

// One demultiplexer is built on the first call and lives until the program exits, so objects from
// several tests can keep a pointer to it.
Tapelink::TSDemuxer& someDemuxer()
{
    static Tapelink::TSDemuxer demuxer(nullptr, nullptr, nullptr, nullptr, 1, 1 << 20, 1 << 16, 0, 0, nullptr);
    return demuxer;
}

// One row of the header table. A pts or dts of -1 means that no time stamp is expected, and
// payload is the expected number of bytes after the PES header.
struct PesCase {
    const char* name;
    int streamType;
    std::vector<uint8_t> bytes;
    bool bad;
    int64_t pts;
    int64_t dts;
    int32_t payload;
};

// Takes its vector by value, so the packets shared by several cases stay as they were. The index
// is not checked and must lie inside the vector.
std::vector<uint8_t> withByte(std::vector<uint8_t> v, size_t at, uint8_t value)
{
    v[at] = value;
    return v;
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t length)
{
    v.resize(length);
    return v;
}

std::vector<uint8_t> appended(std::vector<uint8_t> v, uint8_t value)
{
    v.push_back(value);
    return v;
}

TEST(PesPacketObjectTest, HeaderAnalysis)
{
    const std::vector<uint8_t> payload(100, 0x5A);
    // Needs 33 bits: code that kept 32 would report 12345 instead.
    const int64_t high = (int64_t{1} << 32) + 12345;
    const auto audio = tstest::makePes(0xC0, 90000, -1, payload);
    const auto video = tstest::makePes(0xE0, 93003, 90000, std::vector<uint8_t>(3000, 0x11), true);
    const auto pts = tstest::makePes(0xC0, 1000, -1, payload);
    // The audio packet has 9 fixed bytes, 5 for the PTS and 100 of payload, 114 in all, with 108
    // in its length field. Cut to 20 bytes with a header length of 30, its payload would start at
    // byte 39, past the end. A video header length of 1 moves the payload start from byte 19 to
    // byte 10, so 9 header bytes are counted as payload: 109.
    const std::vector<PesCase> cases = {
        {"audio with PTS only", 1, audio, false, 90000, -1, 100},
        {"video of length 0 and a long buffer", 0, video, false, 93003, 90000, 3000},
        {"time stamps with bit 32", 0, tstest::makePes(0xE0, high, high - 3003, payload, true), false, high,
         high - 3003, 100},
        {"private stream 1", 1, tstest::makePes(0xBD, 5, -1, payload), false, 5, -1, 100},
        {"audio one byte longer than its length field", 1, appended(audio, 0), true, 90000, -1, 101},
        {"under 9 bytes", 1, cut(audio, 8), true, -1, -1, 0},
        {"header length past the buffer", 1, withByte(cut(audio, 20), 8, 30), true, -1, -1, 0},
        {"PTS flagged but no room", 1, withByte(withByte(pts, 8, 2), 5, pts[5]), true, -1, -1, 0},
        {"PTS and DTS flagged, room for one", 1, withByte(pts, 7, 0xC0), true, -1, -1, 0},
        // A damaged header length costs a picture its time stamps, not the
        // picture: the payload starts where the length says.
        {"video whose time stamps do not fit its header length", 0,
         withByte(tstest::makePes(0xE0, 93003, 90000, payload, true), 8, 1), false, -1, -1, 10 + 100 - 1},
        {"no payload byte", 1, tstest::makePes(0xC0, 7, -1, {}), true, 7, -1, 0},
        {"no start code", 1, withByte(audio, 2, 2), true, -1, -1, 0},
        {"padding stream id on no known stream", 2, withByte(audio, 3, 0xBE), true, 90000, -1, 0},
        // The stream is the one its PID says: a damaged stream id changes
        // neither a picture into something else nor sound into a picture.
        {"video whose stream id is damaged", 0, withByte(video, 3, 0x60), false, 93003, 90000, 3000},
        {"sound whose stream id is damaged", 1, withByte(audio, 3, 0x40), false, 90000, -1, 100},
        {"sound with a video stream id still has its length compared", 1, appended(withByte(audio, 3, 0xE0), 0),
         true, 90000, -1, 101},
    };
    for (const PesCase& c : cases) {
        SCOPED_TRACE(c.name);
        LooseBuffer loose(c.streamType, c.bytes);
        // Declared after the buffer, so it is destroyed before the memory it points into.
        PesPacketObject object(&someDemuxer(), &loose.buf);
        EXPECT_EQ(object.bad, c.bad ? 1 : 0);
        EXPECT_EQ(object.pts, c.pts);
        EXPECT_EQ(object.dts, c.dts);
        EXPECT_EQ(object.getNumPesPacketDataBytes(), c.payload);
        if (c.payload > 0) {
            ASSERT_NE(object.data, nullptr);
            // The payload has to run to the exact end of the buffer, which also pins down where it
            // starts.
            EXPECT_EQ(object.data + c.payload, loose.buf.pPESBuf + loose.buf.pesBufLen);
        }
        EXPECT_EQ(object.clipNumber, 0);
        EXPECT_EQ(object.recordDate[0], -1);
        object.show(1, 2); // reads nothing outside the buffer
    }
}

TEST(PesPacketObjectTest, TrickModeFlag)
{
    auto bytes = tstest::makePes(0xE0, 1, -1, {0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 6, 7, 8}, true);
    // Bit 0x08 of the second flag byte is the DSM trick mode flag. No trick mode byte is added,
    // and the packet must still not count as bad.
    bytes[7] |= 0x08;
    LooseBuffer loose(0, bytes);
    PesPacketObject object(&someDemuxer(), &loose.buf);
    EXPECT_EQ(object.dsmTrickModeFlag, 1);
    EXPECT_EQ(object.bad, 0);
}

// Deleting the access unit gives the buffer back to the demultiplexer once.
TEST(PesPacketObjectTest, AccessUnitReturnsBufferOnce)
{
    struct Captured {
        std::vector<Tapelink::PESPacketBuf*> buffers;
    } captured;
    Tapelink::TSDemuxer demuxer(
        [](unsigned message, Tapelink::PESPacketBuf* buf, void* refCon) {
            static_cast<Captured*>(refCon)->buffers.push_back(buf);
            return 0;
        },
        &captured, nullptr, nullptr, 1, 1 << 20, 1 << 16, 1, 1, nullptr);
    tstest::TsWriter ts;
    ts.pat(0x100);
    ts.pmt(0x100, {}, {{0x02, 0x200}, {0x03, 0x201}});
    // The PES packet has 9 + 5 + 500 = 514 bytes and fills three transport packets with 184, 184
    // and 146 bytes. No later unit starts on this PID, so the buffer is expected without one.
    ts.pes(0x201, tstest::makePes(0xC0, 4000, -1, std::vector<uint8_t>(500, 3)));
    for (size_t at = 0; at < ts.bytes.size(); at += 188)
        demuxer.nextTSPacket(ts.bytes.data() + at);
    ASSERT_EQ(captured.buffers.size(), 1u);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 1u);
    auto unit = std::make_unique<AccessUnit>(new PesPacketObject(&demuxer, captured.buffers[0]));
    EXPECT_EQ(unit->pts, 4000);
    EXPECT_EQ(unit->numDataBytes, 500);
    EXPECT_EQ(unit->data[0], 3);
    unit.reset();
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);
}

TEST(ElementaryStreamManagerTest, CountsBytesAndKeepsOrder)
{
    VideoElementaryStreamManager manager;
    EXPECT_EQ(manager.getNextAccessUnit(), nullptr);
    std::vector<std::unique_ptr<LooseBuffer>> buffers;
    // The size doubles as the PTS, so the time stamp tells which packet came out.
    for (int size : {10, 20}) {
        // Held by pointer because each object keeps the address of its buf, which would change if
        // the growing vector moved its elements.
        buffers.push_back(std::make_unique<LooseBuffer>(
            0, tstest::makePes(0xE0, size, -1, std::vector<uint8_t>(static_cast<size_t>(size), 1), true)));
        manager.addOnePesPacketObject(new PesPacketObject(&someDemuxer(), &buffers.back()->buf));
    }
    EXPECT_EQ(manager.getNumAccessUnits(), 2);
    std::unique_ptr<AccessUnit> first(manager.getNextAccessUnit());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pts, 10);
    // Taking the first unit lowers the queued bytes from 30 to 20, while the total ever added
    // stays at 30.
    EXPECT_EQ(manager.getNumPesPacketDataBytesInQueue(), 20);
    EXPECT_EQ(manager.getNumPesPacketDataBytesAdded(), 30);
    std::unique_ptr<AccessUnit> second(manager.getNextAccessUnit());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pts, 20);
    EXPECT_EQ(manager.getNextAccessUnit(), nullptr);
    EXPECT_EQ(manager.getNumPesPacketDataBytesInQueue(), 0);
}

} // namespace
