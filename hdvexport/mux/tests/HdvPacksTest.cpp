/*
 * Checks the byte layout of the HDV audio and video packs, and the packs buildHdvPacks derives
 * from a group of coded pictures and its audio frames. The layout tests fill a pack by hand and
 * compare its serialized buffer. The others configure a transport-stream multiplexer, call
 * prepare, set the input clocks where times matter, and read the result as a fixed slot of 59
 * bytes per picture and 17 per audio frame. A slot that carries no pack starts with 0.
 */
#include "hdvexport/mux/HdvFramePacks.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace torvel::mux {
namespace {

TEST(AudioFramePack, LittleEndianLayout) {
    AudioFramePack p;
    p.etn = 0x123456;
    p.audioFrameCount = 0x1F;  // only the low nibble travels
    p.pts = 0x1A2B3C4D5ULL;
    p.bitRateIndex = 14;
    p.samplingFrequency = 1;
    p.serialize();
    // The track number 0x123456 and the 33-bit pts are stored lowest byte first. Byte 13 joins bit
    // rate index 14 and frequency code 1 to 0xE1.
    const uint8_t want[17] = {0x40, 0x0F, 0x56, 0x34, 0x12, 0x0F, 0xD5, 0xC4, 0xB3, 0xA2,
                              0x01, 0x00, 0x00, 0xE1, 0x20, 0x00, 0x00};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(p.buffer[i], want[i]) << i;
}

TEST(VideoFramePack, FieldsAndBcdTimeCodes) {
    VideoFramePack p;
    p.etn = 87;
    p.numberOfVideoFrames = 3;
    p.dataH = 1;
    p.vbvDelay = 0xFFFF;
    p.headerSize = 6;
    p.dts = 0x100000000ULL | 26424;
    p.byte16 = 0x44;
    p.searchDataMode = 0x16;
    p.horizontalSize = 1440;
    p.verticalSize = 1080;
    p.aspectRatio = 3;
    p.frameRate = 4;
    p.bitRate = 62500;
    p.vbvBufferSize = 448;
    p.profile = 4;
    p.level = 6;
    p.chroma = 1;
    p.gopN = 15;
    p.gopM = 3;
    p.byte31 = 1;
    p.ttcFrames = 29;
    p.ttcSeconds = 59;
    p.ttcMinutes = 1;
    p.ttcHours = 23;
    p.recMonth = 12;
    p.recWeek = 2;
    p.serialize();
    // Multi-byte numbers are stored lowest byte first, so 1440 becomes A0 05 and 62500 becomes 24
    // F4 00. Time codes are BCD under fixed upper bits: 59 seconds gives 0xD9 and 23 hours 0xE3.
    // Week 2 sits in the top three bits above month 12 in BCD, giving 0x52.
    const uint8_t want[44] = {0x44, 0x39, 87,   0,    0,    3,    1,    0xFF, 0xFF, 6,    0x38,
                              0x67, 0,    0,    1,    0x44, 0x16, 0xA0, 0x05, 0x38, 0x04, 0x34,
                              0x24, 0xF4, 0x00, 0xC0, 0x01, 0x46, 0x04, 0x7B, 0x01, 0x29, 0xD9,
                              0x81, 0xE3, 0x00, 0xC0, 0x52, 0x00, 0xC0, 0x80, 0x80, 0xC0, 0x00};
    for (int i = 0; i < 44; ++i) EXPECT_EQ(p.buffer[i], want[i]) << i;
    // The part of the 59-byte pack behind the fields is filled with 0xFF.
    for (int i = 44; i < 59; ++i) EXPECT_EQ(p.buffer[i], 0xFF) << i;
}

// Coded pictures of one group: picture 0 carries the sequence header of a
// 1440x1080 interlaced 29.97 Hz stream.
struct Group {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<const uint8_t*> data;
    std::vector<int32_t> sizes;
    std::vector<int32_t> headerSizes;
    std::vector<uint8_t> types;

    explicit Group(const char* pattern) {
        const uint8_t sequence[22] = {0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0x0F, 0x42, 0x2E, 0x00,
                                      0, 0, 1, 0xB5, 0x14, 0x62, 0x00, 0x01, 0x00, 0x00};
        for (const char* c = pattern; *c; ++c) {
            const uint8_t type = *c == 'I' ? 1 : *c == 'P' ? 2 : 3;
            std::vector<uint8_t> b;
            if (c == pattern) b.assign(sequence, sequence + 22);
            // The type sits above the first three bits of vbv_delay. Those bits (001), then 0x23
            // and the top five bits of 0x40 make 8192 + 1120 + 8 = 9320, the value expected in the
            // packs.
            const uint8_t picture[8] = {0, 0, 1, 0, 0, static_cast<uint8_t>(type << 3 | 0x01), 0x23, 0x40};
            b.insert(b.end(), picture, picture + 8);
            b.resize(b.size() + 200, 0x11);
            // Picture 0 has the 22 sequence bytes ahead of its 4-byte start code.
            headerSizes.push_back(c == pattern ? 26 : 4);
            sizes.push_back(static_cast<int32_t>(b.size()));
            types.push_back(type);
            bytes.push_back(std::move(b));
        }
        types.push_back(1);
        for (auto& b : bytes) data.push_back(b.data());
    }
};

TEST(BuildHdvPacks, OnePackPerReferencePictureAndAudioPackAfterTheDecodingInterval) {
    Mpeg2TsMultiplexer m;
    m.setMode(4);
    m.programCount = 1;
    m.audioBitRate = 384000;
    m.videoBitRate = 25000000;
    m.audioFrameDuration = 31752000;
    m.videoFramePeriod = 900900;
    m.computeTspDuration(0);
    m.audioBufferSize = 3584;
    m.videoBufferSize = 917504;
    m.audioTransportRate = 2000000;
    m.prepare(nullptr);
    m.videoInputClock = MuxClock{};
    m.videoInputClock.addTicks90k(26424);
    m.audioInputClock = m.videoInputClock;
    // Makes the group's first picture number 1800, which gives its time code a value other than
    // zero.
    m.videoUnitsTotal = 1800;

    Group g("IBBPBBPBBPBBPBB");
    std::vector<std::vector<uint8_t>> audioBytes(23, std::vector<uint8_t>{0xFF, 0xFD, 0xE4, 0x44, 0, 0});
    std::vector<const uint8_t*> audio;
    std::vector<int32_t> audioSizes;
    for (auto& a : audioBytes) {
        audio.push_back(a.data());
        audioSizes.push_back(6);
    }
    const auto entries = m.buildHdvPacks(audio.data(), 23, audioSizes.data(), g.data.data(), 15, g.sizes.data(),
                                         g.headerSizes.data());
    ASSERT_EQ(entries.video.size(), 15u * 59);
    ASSERT_EQ(entries.audio.size(), 23u * 17);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* v = entries.video.data() + i * 59;
        if (i % 3 != 0) {
            EXPECT_EQ(v[0], 0);
            continue;
        }
        EXPECT_EQ(v[0], 0x44);
        EXPECT_EQ(v[5], 3);                  // NUMBER OF VIDEO FRAMES
        EXPECT_EQ(v[6], i == 0 ? 1 : 3);     // DATA-H
        EXPECT_EQ(v[29], 15 << 3 | 3);       // GOP N and M
        EXPECT_EQ(v[15], 0x44);              // interlaced, 29.97 Hz
        EXPECT_EQ(v[7] | v[8] << 8, 9320);    // vbv_delay of the picture header
        const uint32_t dts = v[10] | v[11] << 8 | v[12] << 16 | uint32_t{v[13]} << 24;
        // One frame at 29.97 Hz lasts 3003 ticks of 90 kHz, and the decoding time grows by that
        // much for B pictures too.
        EXPECT_EQ(dts, 26424u + 3003u * i);
        // The track number rises by 10 per frame, rounded down: 264240 / 3003 gives 87 for picture
        // 0, and picture 3 gets 117.
        EXPECT_EQ(v[2] | v[3] << 8 | v[4] << 16, (26424 + 3003 * i) * 10 / 3003);
    }
    EXPECT_EQ(entries.video[2], 87);  // ETN of picture 0
    EXPECT_EQ(entries.video[9], 1);   // ceil((26 + 4) / 34)
    EXPECT_EQ(entries.video[59 * 3 + 9], 1);
    // Picture 1800 at 30 frames a second is 00:01:00:00.
    EXPECT_EQ(entries.video[31], 0x00);
    EXPECT_EQ(entries.video[32], 0x80);
    EXPECT_EQ(entries.video[33], 0x81);
    EXPECT_EQ(entries.video[34], 0xC0);
    const uint8_t recording[8] = {0x00, 0xC0, 0x00, 0x00, 0xC0, 0x80, 0x80, 0xC0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(entries.video[35 + i], recording[i]);

    // Audio frames 0 and 1 start inside picture 0's decoding interval.
    EXPECT_EQ(entries.audio[0], 0);
    EXPECT_EQ(entries.audio[17], 0);
    // An audio frame lasts 2160 ticks (1152 samples at 48 kHz) and picture 0 decodes for 3003.
    // Frame 2, starting at 4320, is therefore the first one after that interval and carries the
    // pack, with the track number of picture 0.
    const uint8_t* a = entries.audio.data() + 2 * 17;
    EXPECT_EQ(a[0], 0x40);
    EXPECT_EQ(a[2], 87);
    EXPECT_EQ(a[5], 4);  // frames up to the end of picture 0's display
    EXPECT_EQ(a[6] | a[7] << 8 | a[8] << 16, 26424 + 2 * 2160);
    EXPECT_EQ(a[13], 0xE1);
    int audioPacks = 0;
    for (int k = 0; k < 23; ++k) audioPacks += entries.audio[k * 17] == 0x40;
    // Fifteen pictures hold five reference pictures, and there is one audio pack for each of them.
    EXPECT_EQ(audioPacks, 5);
}

TEST(BuildHdvPacks, FrameRateOtherThan25Or2997GivesTrackNumberZero) {
    Mpeg2TsMultiplexer m;
    m.setMode(4);
    m.programCount = 1;
    m.audioFrameDuration = 31752000;
    m.videoFramePeriod = 900000;
    m.videoBitRate = 25000000;
    m.computeTspDuration(0);
    m.videoBufferSize = 917504;
    m.audioTransportRate = 2000000;
    m.prepare(nullptr);
    Group g("IP");
    // The pointers in data refer to these same bytes, so a change made after construction reaches
    // the multiplexer.
    g.bytes[0][7] = 0x35;  // frame_rate_code 5, 30 Hz
    const auto entries =
        m.buildHdvPacks(nullptr, 0, nullptr, g.data.data(), 2, g.sizes.data(), g.headerSizes.data());
    EXPECT_EQ(entries.video[0], 0x44);
    EXPECT_EQ(entries.video[2] | entries.video[3] | entries.video[4], 0);
    EXPECT_EQ(entries.video[59 + 0], 0x44);
    // No B picture follows the P picture, so its pack stands for a single frame.
    EXPECT_EQ(entries.video[59 + 5], 1);
}

}  // namespace
}  // namespace torvel::mux

namespace torvel::mux {
namespace {

TEST(BuildHdvPacks, TwentyFiveHertzTrackNumberUsesFactorTwelve) {
    Mpeg2TsMultiplexer m;
    m.setMode(4);
    m.programCount = 1;
    m.audioFrameDuration = 31752000;
    m.videoFramePeriod = 1080000;
    m.videoBitRate = 25000000;
    m.computeTspDuration(0);
    m.videoBufferSize = 917504;
    m.audioTransportRate = 2000000;
    m.prepare(nullptr);
    m.videoInputClock = MuxClock{};
    // At 25 Hz a frame lasts 3600 ticks, so 18000 is the time of frame 5.
    m.videoInputClock.addTicks90k(18000);
    Group g("I");
    g.bytes[0][7] = 0x33;  // frame_rate_code 3, 25 Hz
    const auto entries =
        m.buildHdvPacks(nullptr, 0, nullptr, g.data.data(), 1, g.sizes.data(), g.headerSizes.data());
    // Twelve per frame gives 5 * 12 = 60.
    EXPECT_EQ(entries.video[2], 18000 * 12 / 3600);
    // The low four bits follow the frame rate code: 3 here, against 4 in the 29.97 Hz test.
    EXPECT_EQ(entries.video[15], 0x43);
}

}  // namespace
}  // namespace torvel::mux
