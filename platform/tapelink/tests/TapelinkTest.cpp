#include "platform/tapelink/HDV2VideoFramePack.h"
#include "platform/tapelink/MPEG2Receiver.h"
#include "platform/tapelink/MpegCrc32Table.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "platform/tapelink/TSDemuxer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(HDV2VideoFramePackTest, WriteAndReadAgree)
{
    Tapelink::HDV2VideoFramePack pack;
    pack.vfpNumberOfVideoFrames = 3;
    pack.frameRateCode = 4;
    pack.decodingTimeStamp = (int64_t{1} << 32) + 1234;
    pack.timeCodeValid = true;
    uint8_t tc[4] = {1, 59, 58, 29};
    std::memcpy(pack.timeCode, tc, 4);
    pack.recordDateValid = true;
    uint8_t date[3] = {8, 2, 29};
    std::memcpy(pack.recordDate, date, 3);
    pack.recordTimeValid = false;
    uint8_t bytes[Tapelink::kHDV2VideoFramePackMaxSize];
    EXPECT_EQ(Tapelink::WriteHDV2VideoFramePackBE(pack, bytes, sizeof bytes - 1), 0u);
    size_t length = Tapelink::WriteHDV2VideoFramePackBE(pack, bytes, sizeof bytes);
    ASSERT_EQ(length, sizeof bytes);
    Tapelink::HDV2VideoFramePack back;
    ASSERT_TRUE(Tapelink::ReadHDV2VideoFramePackBE(bytes, length, &back));
    EXPECT_EQ(back.vfpNumberOfVideoFrames, 3);
    EXPECT_EQ(back.frameRateCode, 4);
    EXPECT_EQ(back.decodingTimeStamp, pack.decodingTimeStamp);
    EXPECT_TRUE(back.timeCodeValid);
    EXPECT_EQ(std::memcmp(back.timeCode, tc, 4), 0);
    EXPECT_TRUE(back.recordDateValid);
    EXPECT_EQ(std::memcmp(back.recordDate, date, 3), 0);
    EXPECT_FALSE(back.recordTimeValid);
    EXPECT_FALSE(Tapelink::ReadHDV2VideoFramePackBE(bytes, Tapelink::kHDV2VideoFramePackHeaderSize - 1, &back));
    bytes[0] = 0x13;
    EXPECT_FALSE(Tapelink::ReadHDV2VideoFramePackBE(bytes, length, &back));
}

// Transport packets for the demultiplexer tests.
struct Ts {
    std::vector<uint8_t> bytes;
    uint8_t cc[8192] = {};
    void packet(uint16_t pid, bool start, const std::vector<uint8_t>& payload, bool error = false)
    {
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((error ? 0x80 : 0) | (start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        size_t stuffing = 184 - payload.size();
        p[3] = static_cast<uint8_t>((stuffing ? 0x30 : 0x10) | (cc[pid]++ & 0x0F));
        if (stuffing) {
            p[4] = static_cast<uint8_t>(stuffing - 1);
            if (stuffing > 1)
                p[5] = 0;
        }
        std::memcpy(p + 4 + stuffing, payload.data(), payload.size());
        bytes.insert(bytes.end(), p, p + 188);
    }
    void section(uint16_t pid, std::vector<uint8_t> body, bool breakCrc = false)
    {
        size_t length = body.size() - 3 + 4;
        body[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
        body[2] = static_cast<uint8_t>(length);
        uint32_t crc = Tapelink::MpegCrc32(body.data(), body.size()) ^ (breakCrc ? 1u : 0u);
        for (int s = 24; s >= 0; s -= 8)
            body.push_back(static_cast<uint8_t>(crc >> s));
        body.insert(body.begin(), 0);
        packet(pid, true, body);
    }
    void program(std::vector<uint8_t> descriptors, bool breakCrc = false)
    {
        section(0, {0x00, 0, 0, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00});
        std::vector<uint8_t> pmt{0x02, 0, 0, 0, 1, 0xC1, 0, 0, 0xE2, 0x00, 0xF0,
                                 static_cast<uint8_t>(descriptors.size())};
        pmt.insert(pmt.end(), descriptors.begin(), descriptors.end());
        pmt.insert(pmt.end(), {0x02, 0xE2, 0x00, 0xF0, 0, 0x03, 0xE2, 0x01, 0xF0, 0});
        section(0x100, pmt, breakCrc);
    }
};

struct Delivered {
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> pes;
    Tapelink::TSDemuxer* demuxer = nullptr;
};

int keepPes(unsigned message, Tapelink::PESPacketBuf* buf, void* refCon)
{
    auto* d = static_cast<Delivered*>(refCon);
    d->pes.emplace_back(message, std::vector<uint8_t>(buf->pPESBuf, buf->pPESBuf + buf->pesBufLen));
    d->demuxer->ReleasePESPacketBuf(buf);
    return 0;
}

void feed(Tapelink::TSDemuxer& demuxer, const Ts& ts)
{
    for (size_t at = 0; at < ts.bytes.size(); at += 188)
        demuxer.nextTSPacket(const_cast<uint8_t*>(ts.bytes.data() + at));
}

std::vector<uint8_t> pesBytes(uint8_t id, size_t payload, bool zeroLength)
{
    size_t length = zeroLength ? 0 : payload + 3;
    std::vector<uint8_t> v{0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x80, 0, 0};
    for (size_t i = 0; i < payload; ++i)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}

std::vector<std::vector<uint8_t>> chunks(const std::vector<uint8_t>& v)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < v.size(); at += 184)
        out.emplace_back(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(std::min(v.size(), at + 184)));
    return out;
}

TEST(TSDemuxerTest, ProgramAndPesAssembly)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 4000, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    Ts ts;
    ts.program({5, 4, 'T', 'S', 'H', 'V'});
    auto audio = pesBytes(0xC0, 500, false);
    auto parts = chunks(audio);
    for (size_t i = 0; i < parts.size(); ++i)
        ts.packet(0x201, i == 0, parts[i]);
    feed(demuxer, ts);
    // A PES with a length is handed over as soon as it is complete.
    ASSERT_EQ(d.pes.size(), 1u);
    EXPECT_EQ(d.pes[0].first, unsigned(Tapelink::kTSDemuxerPESReceived));
    EXPECT_EQ(d.pes[0].second, audio);
    ASSERT_EQ(demuxer.pmtProgramDescriptorsLength(), 6u);
    EXPECT_EQ(std::memcmp(demuxer.pmtProgramDescriptors() + 2, "TSHV", 4), 0);
    EXPECT_EQ(demuxer.pesBuffersInUse(), 0u);

    // Video without length: complete when the next one starts; a lost packet,
    // an error flag or an oversized PES comes with its message.
    struct Case {
        const char* name;
        unsigned message;
    };
    d.pes.clear();
    Ts v;
    std::memcpy(v.cc, ts.cc, sizeof v.cc);
    auto video = pesBytes(0xE0, 1000, true);
    auto vparts = chunks(video);
    for (size_t i = 0; i < vparts.size(); ++i)
        v.packet(0x200, i == 0, vparts[i]);
    for (size_t i = 0; i < vparts.size(); ++i) { // the second loses its third packet
        if (i == 2) {
            ++v.cc[0x200];
            continue;
        }
        v.packet(0x200, i == 0, vparts[i]);
    }
    for (size_t i = 0; i < vparts.size(); ++i)
        v.packet(0x200, i == 0, vparts[i], i == 1);
    auto big = chunks(pesBytes(0xE0, 5000, true));
    for (size_t i = 0; i < big.size(); ++i)
        v.packet(0x200, i == 0, big[i]);
    v.packet(0x200, true, pesBytes(0xE0, 10, true));
    feed(demuxer, v);
    const Case expected[] = {{"whole", Tapelink::kTSDemuxerPESReceived},
                             {"lost packet", Tapelink::kTSDemuxerDiscontinuity},
                             {"error flag", Tapelink::kTSDemuxerTransportError},
                             {"too large", Tapelink::kTSDemuxerPESLargerThanAllocatedBuffer}};
    ASSERT_EQ(d.pes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.pes[i].first, expected[i].message);
    }
    EXPECT_EQ(d.pes[0].second, video);
}

TEST(TSDemuxerTest, ProgramMapWithBadCrcIsIgnored)
{
    Delivered d;
    Tapelink::TSDemuxer demuxer(keepPes, &d, nullptr, nullptr, 1, 4000, 2000, 1, 1, nullptr);
    d.demuxer = &demuxer;
    Ts ts;
    ts.program({5, 4, 'T', 'S', 'H', 'V'}, true);
    feed(demuxer, ts);
    EXPECT_EQ(demuxer.pmtProgramDescriptorsLength(), 0u);
    EXPECT_EQ(demuxer.videoPid(), -1);
}

struct ReceiverLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned long> messages;
    size_t packets = 0;
    std::atomic<bool> block{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> callbacksAfterStop{0};
};

int receiverPackets(unsigned long n, uint8_t** packets, void* refCon)
{
    auto* log = static_cast<ReceiverLog*>(refCon);
    if (log->stopped)
        ++log->callbacksAfterStop;
    log->entered = true;
    while (log->block)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(log->mutex);
    for (unsigned long i = 0; i < n; ++i)
        EXPECT_EQ(packets[i][0], 0x47);
    log->packets += n;
    log->changed.notify_all();
    return 0;
}

void receiverMessage(unsigned long message, unsigned long, unsigned long, void* refCon)
{
    auto* log = static_cast<ReceiverLog*>(refCon);
    std::lock_guard lock(log->mutex);
    log->messages.push_back(message);
    log->changed.notify_all();
}

TEST(MPEG2ReceiverTest, MessagesOverrunAndStop)
{
    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            10, 1, false),
              Tapelink::kIOReturnSuccess);
    receiver->setReceiveIsochChannel(5);
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    EXPECT_EQ(receiver->transportState, 1);
    Tapelink::SimulatedCamcorder camcorder(5);
    std::vector<uint8_t> packets(30 * 188, 0);
    for (size_t i = 0; i < 30; ++i)
        packets[i * 188] = 0x47;
    packets[3 * 188] = 0x00; // no sync byte
    log.block = true;
    camcorder.transmit(packets.data(), 1);
    while (!log.entered) // the receiver is now in its callback, its buffer empty
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    camcorder.transmit(packets.data(), 30); // 10 fit, the rest overrun
    log.block = false;
    ASSERT_TRUE(camcorder.waitUntilReceived(5000));
    receiver->stopReceive();
    log.stopped = true;
    EXPECT_EQ(receiver->transportState, 0);
    camcorder.transmit(packets.data(), 5); // nobody listens any more
    Tapelink::DestroyMPEG2Receiver(receiver);
    EXPECT_EQ(log.callbacksAfterStop.load(), 0);
    EXPECT_EQ(log.packets, 1u + 9u);
    std::vector<unsigned long> expected{Tapelink::kMpeg2ReceiverAllocateIsochPort, Tapelink::kMpeg2ReceiverDCLOverrun,
                                        Tapelink::kMpeg2ReceiverReceivedBadPacket,
                                        Tapelink::kMpeg2ReceiverReleaseIsochPort};
    EXPECT_EQ(log.messages, expected);
}

// The camcorder sends at the pace of the stream's clock references.
TEST(SimulatedCamcorderTest, PlaysAtTheStreamsRate)
{
    char name[] = "/tmp/tapelink-tape.XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> tape;
    for (int i = 0; i <= 10; ++i) { // references 50 ms apart: half a second
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = 0x01;
        p[2] = 0x00;
        p[3] = 0x20;
        p[4] = 183;
        p[5] = 0x10;
        int64_t base = i * 4500; // 90 kHz
        p[6] = static_cast<uint8_t>(base >> 25);
        p[7] = static_cast<uint8_t>(base >> 17);
        p[8] = static_cast<uint8_t>(base >> 9);
        p[9] = static_cast<uint8_t>(base >> 1);
        p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
        p[11] = 0;
        tape.insert(tape.end(), p, p + 188);
    }
    ASSERT_EQ(::write(fd, tape.data(), tape.size()), static_cast<ssize_t>(tape.size()));
    ::close(fd);

    ReceiverLog log;
    Tapelink::MPEG2Receiver* receiver = nullptr;
    ASSERT_EQ(Tapelink::CreateMPEG2Receiver(&receiver, receiverPackets, &log, receiverMessage, &log, nullptr, nullptr,
                                            2000, 3, false),
              Tapelink::kIOReturnSuccess);
    ASSERT_EQ(receiver->startReceive(), Tapelink::kIOReturnSuccess);
    Tapelink::SimulatedCamcorder camcorder(63);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(camcorder.playFile(name, 1.0));
    camcorder.waitUntilPlayed();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(camcorder.waitUntilReceived(5000));
    EXPECT_GE(seconds, 0.45);
    EXPECT_EQ(log.packets, 11u);
    Tapelink::DestroyMPEG2Receiver(receiver);
    ::unlink(name);
}

} // namespace
