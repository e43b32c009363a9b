/*
 * Runs the multiplexer on synthetic pictures and audio frames and checks the stream it writes.
 * Harness sets up a multiplexer, feeds it through call(), empties it through drain() and appends
 * the output to one growing stream, which packetsOf() then splits into packets. The tests judge
 * PIDs, counters, time stamps and packet counts in that stream, and a few look at the
 * multiplexer's own fields or its log. A test has to drain before it looks at the end of the
 * stream, because call() may leave data queued.
 */
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace torvel::mux {
namespace {

TEST(ComputeTspDuration, FixedRateAndEstimatedRate) {
    Mpeg2TsMultiplexer jvc;
    jvc.setMode(3);
    EXPECT_EQ(jvc.computeTspDuration(49400), 49400);
    // A slot is the time of 188 * 8 = 1504 bits. Counting the rate in units of 400 bit/s, 49400 is
    // 19.76 Mbit/s, which gives 2055.06 ticks of 27 MHz, rounded up to 2056.
    EXPECT_EQ(jvc.tspDuration, 2056);
    jvc.videoBitRate = 19000000;
    jvc.videoFramePeriod = 900900;
    jvc.audioTransportRate = 2000000;
    jvc.prepare(nullptr);
    // 328 slots of 2056 ticks; the PSI interval is 656 slots. The first PCR and SIT come after
    // half an interval.
    EXPECT_EQ(jvc.pcrInterval, 674368);
    EXPECT_EQ(jvc.psiInterval, 1348736);
    EXPECT_EQ(jvc.nextPcrTime, 674368 / 2);
    EXPECT_EQ(jvc.nextSitTime, 1348736 / 2);
    EXPECT_EQ(jvc.nextAudioTime, 674368 / 2);

    Mpeg2TsMultiplexer sony;
    sony.setMode(4);
    sony.audioBitRate = 384000;
    sony.audioFrameDuration = 31752000;
    sony.videoBitRate = 25000000;
    sony.videoFramePeriod = 900900;
    // With 0 passed, the rate is estimated, so the bit rates and durations above have to be set
    // first. 65455 * 400 bit/s gives a slot of 1551 ticks.
    EXPECT_EQ(sony.computeTspDuration(0), 65455);
    EXPECT_EQ(sony.tspDuration, 1551);
    EXPECT_EQ(sony.psiInterval, 2700000);
    EXPECT_EQ(sony.pcrInterval, 900000);
    EXPECT_EQ(sony.modeFlag, 0);
}

// A view into the stream's memory: bytes dangles once the vector grows, so take the packets again
// after another call() or drain.
struct Packet {
    int pid;
    bool unitStart;
    int continuity;
    int control;
    const uint8_t* bytes;
    // An adaptation field puts the payload behind its length byte and contents. The result means
    // something only when control has bit 1 set.
    const uint8_t* payload() const { return bytes + ((control & 2) ? 5 + bytes[4] : 4); }
};

std::vector<Packet> packetsOf(const std::vector<uint8_t>& ts) {
    std::vector<Packet> out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = ts.data() + at;
        out.push_back({(p[1] & 0x1F) << 8 | p[2], (p[1] & 0x40) != 0, p[3] & 15, (p[3] >> 4) & 3, p});
    }
    return out;
}

int64_t timestampAt(const uint8_t* b) {
    return int64_t{(b[0] >> 1) & 7} << 30 | int64_t{b[1]} << 22 | int64_t{b[2] >> 1} << 15 | int64_t{b[3]} << 7 |
           (b[4] >> 1);
}

// Drives a multiplexer with synthetic units: pictures of a given pattern and
// size and audio frames of a given size.
class Harness {
public:
    // The order matters: the rates and durations feed computeTspDuration(), and prepare() comes
    // last, once the fields are filled. Mode 3 gets the fixed rate, the other modes pass 0.
    Harness(int32_t mode, int32_t videoBufferSize, int32_t videoBitRate) {
        m.setMode(mode);
        m.programCount = 1;
        m.audioBitRate = 384000;
        m.videoBitRate = videoBitRate;
        // Not plain 27 MHz ticks: the time stamp tests expect 2160 ticks of 90 kHz per frame,
        // which is 648000 at 27 MHz, or 31752000 / 49.
        m.audioFrameDuration = 31752000;
        m.videoFramePeriod = 900900;
        m.computeTspDuration(mode == 3 ? 49400 : 0);
        m.audioBufferSize = 3584;
        m.videoBufferSize = videoBufferSize;
        m.audioTransportRate = 2000000;
        m.audioStartOffset = 900900;
        m.prepare(nullptr);
    }

    int32_t call(const char* pattern, int32_t pictureBytes, const std::vector<int32_t>& audioSizes) {
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<uint8_t> types;
        for (const char* c = pattern; *c; ++c) {
            pictures.emplace_back(static_cast<size_t>(pictureBytes), static_cast<uint8_t>(0x40 + pictures.size()));
            types.push_back(*c == 'I' ? 1 : *c == 'P' ? 2 : 3);
        }
        types.push_back(1);
        std::vector<const uint8_t*> pData;
        std::vector<int32_t> pSizes, pHeaders;
        for (auto& p : pictures) {
            pData.push_back(p.data());
            pSizes.push_back(pictureBytes);
            pHeaders.push_back(4);
        }
        std::vector<std::vector<uint8_t>> audio;
        std::vector<const uint8_t*> aData;
        for (int32_t s : audioSizes) audio.emplace_back(static_cast<size_t>(s), 0xA0);
        for (auto& a : audio) aData.push_back(a.data());
        const auto n = static_cast<int32_t>(pictures.size());
        const int32_t capacity = m.maxOutputSize(n);
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        // The picture and audio buffers are freed when call() returns, while drain() still sends
        // their data later, so multiplex() must not hold on to these pointers.
        const int32_t written = m.multiplex(out.data(), capacity, aData.data(), static_cast<int32_t>(aData.size()),
                                            audioSizes.data(), pData.data(), n, pSizes.data(), types.data(),
                                            pHeaders.data());
        stream.insert(stream.end(), out.begin(), out.begin() + written);
        return written;
    }

    // Calling without input asks for what is still queued and, at the end, the closing packets. A
    // negative capacity selects the size the multiplexer asks for; other values are passed on as
    // they are, while the vector keeps at least one byte.
    int32_t drainOnce(int32_t capacity = -1) {
        if (capacity < 0) capacity = m.maxOutputSize(0);
        std::vector<uint8_t> out(static_cast<size_t>(std::max(capacity, 1)));
        const int32_t written =
            m.multiplex(out.data(), capacity, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        stream.insert(stream.end(), out.begin(), out.begin() + written);
        return written;
    }

    // Drains to the end; the count of calls is bounded so a drain that never
    // ends fails instead of hanging.
    bool drain() {
        for (int i = 0; i < 10000; ++i) {
            if (drainOnce() == 0) return true;
        }
        return false;
    }

    Mpeg2TsMultiplexer m;
    std::vector<uint8_t> stream;
};

TEST(Mpeg2TsMultiplexer, SlotScheduleContinuityAndEnd) {
    Harness h(3, 400000, 8000000);
    h.call("IBBPBBPBBPBBPBB", 30000, std::vector<int32_t>(24, 1152));
    h.call("IBBPBBPBBPBBPBB", 30000, std::vector<int32_t>(23, 1152));
    ASSERT_TRUE(h.drain());
    const auto packets = packetsOf(h.stream);
    ASSERT_GT(packets.size(), 10u);
    EXPECT_EQ(packets[0].pid, 0x0000);
    EXPECT_EQ(packets[1].pid, 0x006E);
    const int64_t slot = 2056;
    std::map<int, int> lastCc;
    int64_t firstPcrSlot = -1, firstSitSlot = -1, lastAudioSlot = -1;
    int audioStarts = 0, videoStarts = 0;
    // Packet i fills slot i, so i * slot is its time. The last three packets are left out because
    // their one-byte payloads are not PES data and would spoil the counts.
    for (size_t i = 0; i + 3 < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (p.pid == 0x0FFF && firstPcrSlot < 0) firstPcrSlot = static_cast<int64_t>(i);
        if (p.pid == 0x001F && firstSitSlot < 0) firstSitSlot = static_cast<int64_t>(i);
        if (p.pid == 0x1FFF) { EXPECT_EQ(p.continuity, 15); }
        if (p.pid == 0x0FFF) { EXPECT_EQ(p.continuity, 0); }
        if (p.control & 1 && p.pid != 0x1FFF) {
            if (lastCc.count(p.pid)) { ASSERT_EQ(p.continuity, (lastCc[p.pid] + 1) & 15) << "PID " << p.pid; }
            lastCc[p.pid] = p.continuity;
        }
        if (p.pid == 0x1002) {
            // 20304 ticks is the time of one packet at the audio transport rate of 2000000 bit/s,
            // so audio packets lie at least 10 slots apart.
            if (lastAudioSlot >= 0) { EXPECT_GE((static_cast<int64_t>(i) - lastAudioSlot) * slot, 20304); }
            lastAudioSlot = static_cast<int64_t>(i);
            audioStarts += p.unitStart;
        }
        if (p.pid == 0x1000 && p.unitStart) {
            const uint8_t* pes = p.payload();
            const int flags = pes[7] >> 6;
            const int64_t pts = timestampAt(pes + 9);
            const int64_t dts = flags == 3 ? timestampAt(pes + 14) : pts;
            const int type = videoStarts % 15 == 0 ? 1 : videoStarts % 3 == 0 ? 2 : 3;
            EXPECT_EQ(flags, type == 3 ? 2 : 3) << videoStarts;
            if (type != 3) { EXPECT_EQ(pts - dts, 3 * 3003) << videoStarts; }
            ++videoStarts;
        }
    }
    EXPECT_EQ(firstPcrSlot * slot, 674368 / 2);
    EXPECT_EQ(firstSitSlot * slot, 1348736 / 2);
    EXPECT_EQ(audioStarts, 47);
    EXPECT_EQ(videoStarts, 30);

    // The three closing packets: PCR, then video and audio with one zero byte.
    const size_t n = packets.size();
    EXPECT_EQ(packets[n - 3].pid, 0x0FFF);
    EXPECT_EQ(packets[n - 2].pid, 0x1000);
    EXPECT_EQ(packets[n - 1].pid, 0x1002);
    for (size_t i = n - 2; i < n; ++i) {
        EXPECT_TRUE(packets[i].unitStart);
        // 4 + 1 + 182 = 187, so the payload is the last byte alone.
        EXPECT_EQ(packets[i].bytes[4], 182);
        EXPECT_EQ(packets[i].bytes[187], 0);
    }
    EXPECT_EQ(h.drainOnce(), 0);
}

TEST(Mpeg2TsMultiplexer, OutputBufferTooSmallWritesNothing) {
    Harness h(1, 400000, 8000000);
    EXPECT_EQ(h.drainOnce(187), 0);
    // With no input the stream is just its three closing packets, 3 * 188 = 564 bytes. They are
    // written together or not at all: 563 would hold two of them, yet nothing comes out.
    EXPECT_EQ(h.drainOnce(563), 0);  // the closing packets need 564 bytes
    EXPECT_EQ(h.drainOnce(564), 564);
}

TEST(Mpeg2TsMultiplexer, VideoNeverOverfillsItsBufferModel) {
    Harness h(4, 120000, 25000000);
    std::vector<int32_t> audio(24, 1152);
    // Pictures bigger than a third of the buffer keep it near full.
    h.call("IBBPBBPBBPBBPBB", 50000, {});
    ASSERT_TRUE(h.drain());
    EXPECT_LE(h.m.videoBufferFullness, 120000);
    int64_t videoPackets = 0;
    for (const auto& p : packetsOf(h.stream)) videoPackets += p.pid == 0x0810;
    // 750000 picture bytes at no more than 184 per packet need at least 4077 packets, so a lost
    // picture would show here.
    EXPECT_GT(videoPackets, 15 * 50000 / 184);
}

TEST(Mpeg2TsMultiplexer, EmptyAudioUnitsTakeTimeButNoPesPacket) {
    Harness h(3, 400000, 8000000);
    std::vector<int32_t> audio(24, 1152);
    audio[5] = 0;
    audio[6] = 0;
    h.call("IBBPBBPBBPBBPBB", 20000, audio);
    ASSERT_TRUE(h.drain());
    std::vector<int64_t> pts;
    int64_t audioPayload = 0;
    for (const auto& p : packetsOf(h.stream)) {
        if (p.pid != 0x1002 || !(p.control & 1)) continue;
        const uint8_t* payload = p.payload();
        audioPayload += 188 - (payload - p.bytes);
        if (p.unitStart && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) pts.push_back(timestampAt(payload + 9));
    }
    ASSERT_EQ(pts.size(), 22u);
    // Frames 5 and 6 are empty, so pts[5] belongs to frame 7, three frames after frame 4.
    EXPECT_EQ(pts[5] - pts[4], 3 * 2160);  // the two empty frames' time has passed
    EXPECT_EQ(pts[6] - pts[5], 2160);
    // 14 is the PES header: 9 fixed bytes and a 5-byte PTS.
    EXPECT_EQ(audioPayload, 22 * (1152 + 14) + 1);  // every PES byte, plus the closing zero byte
}

TEST(Mpeg2TsMultiplexer, NearlyFullVideoBufferKeepsTheSlotLength) {
    // In mode 1 the slot length follows the free room of the video buffer;
    // with less than one packet payload free the rule divides by zero.
    Harness h(1, 1100, 2000000);
    // Read before input arrives, as the floor for the checks below. One 1000-byte picture in the
    // 1100-byte buffer leaves 100 bytes free, less than a 184-byte payload.
    const int32_t minimum = h.m.tspDurationMin;
    h.call("IPPPPPPPPPPPPPP", 1000, {});
    ASSERT_TRUE(h.drain());
    EXPECT_GE(h.m.tspDuration, minimum);
    EXPECT_GE(h.m.tspDurationAverage, minimum);
}

TEST(Mpeg2TsMultiplexer, AudioOutlastingVideoDoesNotTurnEverySlotIntoAPcr) {
    Harness h(1, 400000, 4000000);
    // 60 audio frames of 24 ms last 1.44 s, three pictures about 0.1 s, so most of the stream is
    // audio alone. There, PCRs must stay below one for four audio packets.
    h.call("IBB", 10000, std::vector<int32_t>(60, 1152));
    ASSERT_TRUE(h.drain());
    int64_t pcr = 0, audio = 0;
    for (const auto& p : packetsOf(h.stream)) {
        pcr += p.pid == 0x0FFF;
        audio += p.pid == 0x1002;
    }
    EXPECT_GE(audio, 60 * 1166 / 184);
    EXPECT_LT(pcr * 4, audio);
}

TEST(Mpeg2TsMultiplexer, BufferWarningsGoToTheLogOncePerConditionAndStream) {
    // At the fixed 720p rate, pictures far larger than a picture period can
    // carry: every slot after a decoding time finds the picture still
    // incomplete. The warning is logged once, the rest only counted.
    testing::internal::CaptureStdout();
    // Declared before the harness so that it outlives the multiplexer, whose log sink writes into
    // it by reference.
    std::vector<std::pair<MuxLogLevel, std::string>> lines;
    Harness h(3, 400000, 8000000);
    h.m.muxLog.setSink([&](MuxLogLevel level, const std::string& line) { lines.emplace_back(level, line); });
    // A picture period of 900900 ticks holds about 438 slots, or some 80600 payload bytes, well
    // short of 150000.
    h.call("IPPPPP", 150000, std::vector<int32_t>(10, 1152));
    ASSERT_TRUE(h.drain());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    int firstReports = 0, summaries = 0;
    for (const auto& [level, line] : lines) {
        // The search at position 0 matches just lines that begin with the text, which keeps the
        // first report apart from the summary counted below.
        if (line.rfind("Warning: video buffer underflow -", 0) == 0) {
            EXPECT_EQ(level, MuxLogLevel::Warning);
            ++firstReports;
        }
        if (line.find("video buffer underflow occurred") != std::string::npos) {
            EXPECT_EQ(level, MuxLogLevel::Warning);
            ++summaries;
        }
    }
    EXPECT_EQ(firstReports, 1);
    EXPECT_EQ(summaries, 1);
    EXPECT_LT(lines.size(), 20u) << "one line per packet is back";
}

}  // namespace
}  // namespace torvel::mux
