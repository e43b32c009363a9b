/*
 * Checks MPEG-1 system stream output, from single header bytes up to whole streams. The header
 * tests compare built packets and packs with literal byte tables. The stream tests mostly go
 * through Mpeg1Harness, which sets rates and buffer sizes, resets, picks the mux rate, then feeds
 * filler pictures and audio frames and gathers the output in one vector. readPacks parses that
 * output on its own, so payload totals can be set against the bytes fed in.
 */
#include "hdvexport/mux/Mpeg1Multiplexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace torvel::mux {
namespace {

TEST(Mpeg1Multiplexer, MuxRateFromTheBitRatesOrAsRequested) {
    Mpeg1Multiplexer m;
    m.audioBitRate = 224000;
    m.videoBitRate = 1150000;
    m.videoBufferSize = 40960;
    m.audioBufferSize = 4096;
    m.reset();
    EXPECT_EQ(m.mode, 5);
    EXPECT_EQ(m.setMuxRate(0), 3531);
    // The rate counts units of 50 bytes a second and the pack time 27 MHz ticks. At 4000, 2324
    // bytes take 2324 x 27000000 / 200000 = 313740 ticks, as expected below. The same sum at 3531
    // gives about 355412, so 355500 does not follow from the rounded rate.
    EXPECT_EQ(m.ticksPerPack, 355500);
    EXPECT_EQ(m.setMuxRate(4000), 4000);
    EXPECT_EQ(m.ticksPerPack, 313740);
    // The time to fill the video buffer at the video bit rate, in 90 kHz ticks: 40960 x 8 x 90000
    // / 1150000 = 25644.5, cut to 25644.
    EXPECT_EQ(m.startDelay, static_cast<int32_t>(90000.0 * 40960 * 8 / 1150000));
}

TEST(Mpeg1Packet, HeadersByTimeStampKind) {
    Mpeg1Packet video;
    video.streamId = 0xE0;
    EXPECT_EQ(video.headerLength(3), 18);
    EXPECT_EQ(video.headerLength(2), 13);
    EXPECT_EQ(video.headerLength(0), 0);
    video.stdBufferScale = 1;
    video.stdBufferSize = 40;
    video.timestampKind = 3;
    video.pts = 3003;
    video.dts = 0;
    video.dataBytes = 100;
    video.buildHeader();
    // The length field counts what follows it: 118 - 6 = 112. 0x60 is the marker bits 01 with the
    // scale bit set. The low 15 bits of PTS 3003 are shifted over a marker bit: 3003 x 2 + 1 =
    // 0x1777.
    const uint8_t both[18] = {0, 0, 1, 0xE0, 0, 112, 0x60, 40, 0x31, 0x00, 0x01, 0x17, 0x77,
                              0x11, 0x00, 0x01, 0x00, 0x01};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(video.header[i], both[i]) << i;
    EXPECT_EQ(video.packetSize, 118);

    Mpeg1Packet audio;
    audio.streamId = 0xC0;
    // Audio is reckoned with a PTS even when asked for kind 99: 6 + 2 + 5 bytes.
    EXPECT_EQ(audio.headerLength(99), 13);
    audio.stdBufferSize = 32;
    audio.stuffingBytes = 3;
    audio.timestampKind = 0;
    audio.dataBytes = 10;
    audio.buildHeader();
    // Stuffing comes before the buffer field, and without a time stamp a lone 0x0F closes the
    // header: 6 + 3 + 2 + 1 = 12 bytes. The length is then 6 + 10 = 16.
    const uint8_t unstamped[12] = {0, 0, 1, 0xC0, 0, 16, 0xFF, 0xFF, 0xFF, 0x40, 32, 0x0F};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(audio.header[i], unstamped[i]) << i;

    Mpeg1Packet padding;
    padding.streamId = 0xBE;
    EXPECT_EQ(padding.headerLength(0), 7);
    padding.dataBytes = 5;
    padding.buildHeader();
    uint8_t out[12] = {};
    padding.write(out);
    const uint8_t pad[12] = {0, 0, 1, 0xBE, 0, 6, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], pad[i]) << i;
}

TEST(Mpeg1Pack, PackAndSystemHeader) {
    Mpeg1Pack pack(2324, 2, 4);
    EXPECT_EQ(pack.headerSize, 30);
    pack.scr = 1;
    pack.muxRate = 3531;
    pack.rateBound = 3531;
    pack.audioBound = 1;
    pack.systemAudioLockFlag = 1;
    pack.systemVideoLockFlag = 1;
    pack.videoBound = 1;
    pack.streamIds = {0xC0, 0xE0};
    pack.bufferBoundScales = {0, 1};
    pack.bufferSizeBounds = {32, 40};
    pack.buildHeader();
    // Rate 3531, doubled plus a marker bit, is 0x1B97 and stands in both headers. The system
    // header's length is 30 - 12 - 6 = 12. Its stream entries give 32 units of 128 bytes for audio
    // and 40 units of 1024 for video, that is 4096 and 40960 bytes.
    const uint8_t want[30] = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x03, 0x80, 0x1B, 0x97, 0, 0, 1,
                              0xBB, 0, 12, 0x80, 0x1B, 0x97, 0x04, 0xE1, 0xFF, 0xC0, 0xC0, 32, 0xE0, 0xE0, 40};
    for (int i = 0; i < 30; ++i) EXPECT_EQ(pack.header[i], want[i]) << i;
}

struct PackContents {
    int64_t audioBytes = 0;
    int64_t videoBytes = 0;
    int audioPackets = 0;
    int stuffedPackets = 0;
    bool wellFormed = true;
};

// Walks the packs: each 2324 bytes, header, system header, then packets
// that add up to the pack.
PackContents readPacks(const std::vector<uint8_t>& s, size_t end) {
    PackContents c;
    for (size_t at = 0; at + 2324 <= end; at += 2324) {
        const uint8_t* p = s.data() + at;
        if (p[3] != 0xBA || p[15] != 0xBB) c.wellFormed = false;
        size_t q = 30;
        while (q < 2324) {
            const uint8_t* k = p + q;
            if (k[0] != 0 || k[1] != 0 || k[2] != 1) {
                c.wellFormed = false;
                break;
            }
            const size_t length = static_cast<size_t>(k[4] << 8 | k[5]) + 6;
            size_t h = 6;
            while (k[h] == 0xFF && k[3] != 0xBE) ++h;
            if (h > 6) ++c.stuffedPackets;
            // After any stuffing comes the 2-byte buffer field, which this parser expects in all
            // packets but padding. The next high nibble tells the time stamps: 3 for PTS and DTS,
            // 2 for PTS alone, otherwise the single closing byte.
            if (k[3] != 0xBE) h += 2;
            h += (k[h] >> 4) == 3 ? 10 : (k[h] >> 4) == 2 ? 5 : 1;
            if (k[3] == 0xC0) {
                c.audioBytes += static_cast<int64_t>(length - h);
                ++c.audioPackets;
            }
            if (k[3] == 0xE0) c.videoBytes += static_cast<int64_t>(length - h);
            q += length;
        }
        // A packet that runs past the pack leaves q above 2324, and the early break leaves it
        // below.
        if (q != 2324) c.wellFormed = false;
    }
    return c;
}

class Mpeg1Harness {
public:
    explicit Mpeg1Harness(int32_t videoBufferSize, int32_t audioBufferSize = 4096) {
        m.audioBitRate = 224000;
        m.videoBitRate = 1150000;
        // Audio time is in forty-ninths of a 27 MHz tick: 1152 samples at 48 kHz last 24 ms, or
        // 648000 ticks, times 49. At 224 kbit/s such a frame holds 672 bytes. The picture period
        // below is in whole ticks, 900900 for 29.97 Hz.
        m.audioFrameDuration = 31752000;
        m.videoFramePeriod = 900900;
        m.audioBufferSize = audioBufferSize;
        m.videoBufferSize = videoBufferSize;
        m.audioStartOffset = 900900;
        m.reset();
        m.setMuxRate(0);
    }

    int32_t call(const char* pattern, int32_t pictureBytes, int32_t audioFrames, int32_t audioBytes) {
        return call(pattern, std::vector<int32_t>(std::strlen(pattern), pictureBytes), audioFrames, audioBytes);
    }

    int32_t call(const char* pattern, const std::vector<int32_t>& pictureBytes, int32_t audioFrames,
                 int32_t audioBytes) {
        std::vector<std::vector<uint8_t>> pictures, audio;
        std::vector<const uint8_t*> pData, aData;
        std::vector<int32_t> pSizes, aSizes;
        std::vector<uint8_t> types;
        for (size_t i = 0; pattern[i]; ++i) {
            pictures.emplace_back(static_cast<size_t>(pictureBytes[i]), 0x22);
            types.push_back(pattern[i] == 'I' ? 1 : pattern[i] == 'P' ? 2 : 3);
            pSizes.push_back(pictureBytes[i]);
        }
        // The type list runs one entry past the pictures, so the count passed on comes from
        // pictures and not from types.
        types.push_back(1);
        for (int32_t i = 0; i < audioFrames; ++i) {
            audio.emplace_back(static_cast<size_t>(audioBytes), 0x33);
            aSizes.push_back(audioBytes);
        }
        for (auto& p : pictures) pData.push_back(p.data());
        for (auto& a : audio) aData.push_back(a.data());
        audioIn += int64_t{audioFrames} * audioBytes;
        for (int32_t size : pSizes) videoIn += size;
        const auto n = static_cast<int32_t>(pictures.size());
        const int32_t capacity = m.maxOutputSize(n);
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        const int32_t written = m.multiplex(out.data(), capacity, aData.data(), audioFrames, aSizes.data(),
                                            pData.data(), n, pSizes.data(), types.data(), nullptr);
        stream.insert(stream.end(), out.begin(), out.begin() + written);
        return written;
    }

    // Returns the byte count of each call, the closing 0 included. The cap of 2000 calls keeps a
    // multiplexer that never reaches 0 from hanging the test.
    std::vector<int32_t> drain() {
        std::vector<int32_t> results;
        for (int i = 0; i < 2000; ++i) {
            const int32_t capacity = m.maxOutputSize(0);
            std::vector<uint8_t> out(static_cast<size_t>(capacity));
            const int32_t written =
                m.multiplex(out.data(), capacity, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
            stream.insert(stream.end(), out.begin(), out.begin() + written);
            results.push_back(written);
            if (written == 0) break;
        }
        return results;
    }

    Mpeg1Multiplexer m;
    std::vector<uint8_t> stream;
    int64_t audioIn = 0;
    int64_t videoIn = 0;
};

TEST(Mpeg1Multiplexer, WholePacksCarryEveryByteAndTheEndCodeOnce) {
    Mpeg1Harness h(40960);
    for (int g = 0; g < 3; ++g) h.call("IBBPBBPBBPBBPBB", 4700, 23, 672);
    const auto drained = h.drain();
    ASSERT_GE(drained.size(), 2u);
    EXPECT_EQ(drained[drained.size() - 2], 4);  // only the end code
    EXPECT_EQ(drained.back(), 0);
    ASSERT_EQ(h.stream.size() % 2324, 4u);
    const uint8_t* end = h.stream.data() + h.stream.size() - 4;
    EXPECT_EQ(end[3], 0xB9);
    const PackContents c = readPacks(h.stream, h.stream.size() - 4);
    EXPECT_TRUE(c.wellFormed);
    EXPECT_EQ(c.audioBytes, h.audioIn);
    EXPECT_EQ(c.videoBytes, h.videoIn);
    EXPECT_EQ(h.m.audioUnitsMuxed, 69);
    EXPECT_EQ(h.m.videoUnitsMuxed, 45);
    EXPECT_EQ(h.drain().back(), 0);  // the end code is never written twice
    EXPECT_EQ(h.stream.size() % 2324, 4u);
}

TEST(Mpeg1Multiplexer, AbandonedPackLeavesItsAudioQueued) {
    // The pack being built is the one where the oldest picture is due, the
    // video buffer is full, and that picture has not wholly arrived: the
    // pack is abandoned. Its audio must still be queued afterwards.
    Mpeg1Harness h(3000);
    std::vector<uint8_t> frame(672, 0x33);
    const uint8_t* frames[1] = {frame.data()};
    const int32_t frameSizes[1] = {672};
    const uint8_t audioTypes[2] = {0, 0};
    h.m.audioUnits->append(frames, 1, frameSizes, audioTypes);
    h.m.videoBufferFullness = 3000;
    // The waiting picture is 6000 bytes, twice what the 3000-byte buffer holds, so it can never
    // arrive whole and free its room.
    h.m.videoBufferUnits = {6000};
    h.m.videoRemovalPack = 0;

    std::vector<uint8_t> picture(6000, 0x22);
    const uint8_t* pictures[1] = {picture.data()};
    const int32_t pictureSizes[1] = {6000};
    const uint8_t pictureTypes[2] = {2, 1};
    std::vector<uint8_t> out(static_cast<size_t>(h.m.maxOutputSize(1)));
    const int32_t written = h.m.multiplex(out.data(), static_cast<int32_t>(out.size()), nullptr, 0, nullptr,
                                          pictures, 1, pictureSizes, pictureTypes, nullptr);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(h.m.packsWritten, 0);
    EXPECT_EQ(h.m.audioUnits->remainingBytes(), 672);
    EXPECT_EQ(h.m.audioBufferFullness, 0);
    EXPECT_TRUE(h.m.audioBufferUnits.empty());
    EXPECT_EQ(h.m.audioUnitsMuxed, 0);

    // Nothing can go while the picture is stuck, but the stream is not closed
    // over the queued data either.
    const int32_t flushed =
        h.m.multiplex(out.data(), static_cast<int32_t>(out.size()), nullptr, 0, nullptr, nullptr, 0, nullptr,
                      nullptr, nullptr);
    // A return of 0 means stuck here, not finished; endCodeWritten tells the two apart.
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(h.m.endCodeWritten, 0);
}

TEST(Mpeg1Multiplexer, SmallestBufferStillTakesOnePack) {
    Mpeg1Harness h(40960);
    h.call("I", 4700, 2, 672);
    std::vector<uint8_t> out(2324);
    const int32_t written = h.m.multiplex(out.data(), 2324, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(written, 2324);
}

}  // namespace
}  // namespace torvel::mux

namespace torvel::mux {
namespace {

TEST(Mpeg1Multiplexer, LeftOverRoomIsStuffedOrPadded) {
    // One audio frame drained alone: 2276 bytes leave 5 bytes of the pack,
    // which go into the audio packet as stuffing; 2200 bytes leave 81, which
    // become a padding packet.
    const struct {
        int32_t frameBytes, stuffing;
        bool padding;
    } cases[] = {{2276, 5, false}, {2200, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameBytes);
        Mpeg1Harness h(40960);
        h.call("", 0, 1, c.frameBytes);
        ASSERT_EQ(h.stream.size(), 2324u);
        const uint8_t* audio = h.stream.data() + 30;
        EXPECT_EQ(audio[3], 0xC0);
        int32_t stuffing = 0;
        while (audio[6 + stuffing] == 0xFF) ++stuffing;
        EXPECT_EQ(stuffing, c.stuffing);
        const size_t audioLength = static_cast<size_t>(audio[4] << 8 | audio[5]) + 6;
        EXPECT_EQ(audioLength, 13u + static_cast<size_t>(c.stuffing + c.frameBytes));
        if (c.padding) {
            const uint8_t* pad = audio + audioLength;
            EXPECT_EQ(pad[3], 0xBE);
            EXPECT_EQ(30 + audioLength + static_cast<size_t>(pad[4] << 8 | pad[5]) + 6, 2324u);
        }
    }
}

}  // namespace
}  // namespace torvel::mux
