/*
 * Checks the readers that take frame period, sequence values, picture types, vbv delays and audio
 * header codes out of raw header bytes. A small builder writes a sequence header bit by bit, with
 * the optional matrices that move the extension behind it. The video tests pass a header offset
 * that ends just after the picture start code, the same convention the feeder uses.
 */
#include "hdvexport/mux/ElementaryStreamReaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvel::mux {
namespace {

TEST(FramePeriod, TableExtensionAndUnknownCodes) {
    struct Case {
        int32_t code, useExtension, n, d, period;
        const char* text;
    } cases[] = {
        {1, 0, 0, 0, 1126125, "23.976"}, {3, 0, 0, 0, 1080000, "25"}, {4, 1, 0, 0, 900900, "29.97"},
        {8, 0, 0, 0, 450000, "60"},      {5, 1, 1, 0, 450000, "30"},  {0, 0, 0, 0, 0, ""},
        {9, 1, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        char text[16] = "junk";
        // Periods are in 27 MHz ticks, so 29.97 Hz gives 27000000 * 1001 / 30000 = 900900. The
        // extension scales the rate by (n + 1) / (d + 1): code 5 with n = 1 halves 900000 to
        // 450000, while the text still names the rate of the code alone.
        EXPECT_EQ(framePeriod27M(text, c.code, c.useExtension, c.n, c.d), c.period);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// A 1440x1080 29.97 Hz sequence header of 25 Mbit/s, vbv 448 units, with or
// without quantiser matrices, followed by a sequence_extension (4:2:0,
// interlaced, profile/level 0x46).
std::vector<uint8_t> sequenceHeader(bool intra, bool nonIntra) {
    const uint32_t bitRate = 62500;  // 25,000,000 / 400
    const uint32_t vbv = 448;
    // The size fields are 12 bits wide and share their middle byte: 1440 is 0x5A0 and 1080 is
    // 0x438, giving 5A 04 38. The next byte holds aspect ratio 3 and frame rate code 4.
    std::vector<uint8_t> b{0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x34,
                           static_cast<uint8_t>(bitRate >> 10), static_cast<uint8_t>(bitRate >> 2),
                           static_cast<uint8_t>((bitRate & 3) << 6 | 0x20 | (vbv >> 5)),
                           static_cast<uint8_t>((vbv & 31) << 3)};
    if (intra) {
        // The intra flag is bit 1 of byte 11, so the matrix after it starts one bit early and ends
        // one bit before the end of byte 75. That last bit is the non-intra flag.
        b[11] |= 2;
        b.resize(b.size() + 64, 16);
        b.back() &= 0xFE;
        if (nonIntra) b.back() |= 1;
    } else if (nonIntra) {
        // With no intra matrix the non-intra flag directly follows the intra flag, in bit 0 of
        // byte 11.
        b[11] |= 1;
    }
    if (nonIntra) b.resize(b.size() + 64, 16);
    // 0x14 0x62 holds the extension id 1, profile and level 0x46, progressive 0 and chroma format
    // 1; the top bit of the last byte is low_delay.
    const uint8_t ext[10] = {0, 0, 1, 0xB5, 0x14, 0x62, 0x00, 0x01, 0x00, 0x80};
    b.insert(b.end(), ext, ext + 10);
    const uint8_t picture[8] = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8};  // I picture, vbv_delay 0xFFFF
    b.insert(b.end(), picture, picture + 8);
    return b;
}

TEST(ReadVideoAccessUnits, FindsTheExtensionBehindEitherMatrix) {
    const struct {
        bool intra, nonIntra;
        // The sequence header takes 12 bytes and a matrix adds 64, hence 12, 76 or 140.
        size_t extensionAt;
    } cases[] = {{false, false, 12}, {true, false, 76}, {false, true, 76}, {true, true, 140}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensionAt);
        const auto unit = sequenceHeader(c.intra, c.nonIntra);
        ASSERT_EQ(unit[c.extensionAt + 3], 0xB5);
        const uint8_t* units[1] = {unit.data()};
        const int32_t sizes[1] = {static_cast<int32_t>(unit.size())};
        const int32_t headers[1] = {static_cast<int32_t>(unit.size()) - 4};
        VideoSequenceInfo info;
        uint8_t types[2] = {};
        uint32_t vbv[1] = {};
        int32_t nextVbv = 0;
        readVideoAccessUnits(&info, types, vbv, &nextVbv, units, 0, 1, sizes, headers);
        EXPECT_EQ(info.parsed, 1);
        EXPECT_EQ(info.isMpeg2, 1);
        EXPECT_EQ(info.horizontalSize, 1440);
        EXPECT_EQ(info.verticalSize, 1080);
        EXPECT_EQ(info.aspectRatioInformation, 3);
        EXPECT_EQ(info.frameRateCode, 4);
        EXPECT_EQ(info.bitRate, 62500);
        EXPECT_EQ(info.vbvBufferSize, 448);
        EXPECT_EQ(info.profileAndLevel, 0x46);
        EXPECT_EQ(info.chromaFormat, 1);
        EXPECT_EQ(info.progressiveSequence, 0);
        EXPECT_EQ(info.lowDelay, 1);
        EXPECT_EQ(types[0], 1);
        EXPECT_EQ(vbv[0], 0xFFFFu);
        // One frame period less the picture's own transfer time at 25 Mbit/s.
        const int64_t s = sizes[0] - headers[0] + headers[0];
        // 62500 * 50 is the rate in bytes per second, and the 300 turns 27 MHz ticks into 90 kHz
        // ticks. For the 30-byte unit without matrices, 3003 - 0.864 is cut to 3002, so the next
        // delay is 65535 + 3002 = 68537, beyond the 16 bits of the header field.
        EXPECT_EQ(nextVbv, static_cast<int32_t>(0xFFFF + (900900LL * 62500 * 50 - s * 27000000) / (300LL * 62500 * 50)));
    }
}

TEST(ReadVideoAccessUnits, PictureWithoutSequenceHeaderLeavesTheRecordUnread) {
    const uint8_t picture[8] = {0, 0, 1, 0x00, 0x00, 0x18, 0x00, 0x00};  // B picture
    const uint8_t* units[1] = {picture};
    const int32_t sizes[1] = {8};
    const int32_t headers[1] = {4};
    VideoSequenceInfo info;
    uint8_t types[2] = {};
    readVideoAccessUnits(&info, types, nullptr, nullptr, units, 0, 1, sizes, headers);
    EXPECT_EQ(info.parsed, 0);
    // The picture type is read even though no sequence header has been seen: 0x18 >> 3 is 3.
    EXPECT_EQ(types[0], 3);

    const auto withHeader = sequenceHeader(false, false);
    const uint8_t* later[1] = {withHeader.data()};
    const int32_t laterSizes[1] = {static_cast<int32_t>(withHeader.size())};
    const int32_t laterHeaders[1] = {static_cast<int32_t>(withHeader.size()) - 4};
    // The same record is passed again, so a sequence header may arrive in a later call.
    readVideoAccessUnits(&info, types, nullptr, nullptr, later, 0, 1, laterSizes, laterHeaders);
    EXPECT_EQ(info.parsed, 1);
}

TEST(ReadVideoAccessUnits, ShortUnitsAreNeverReadPastTheirEnd) {
    const uint8_t cut[6] = {0, 0, 1, 0xB3, 0x5A, 0x04};
    const uint8_t* units[1] = {cut};
    const int32_t sizes[1] = {6};
    const int32_t headers[1] = {4};
    VideoSequenceInfo info;
    // Starting at 9 shows that the reader really writes the entry.
    uint8_t types[2] = {9, 9};
    readVideoAccessUnits(&info, types, nullptr, nullptr, units, 0, 1, sizes, headers);
    EXPECT_EQ(info.parsed, 0);
    EXPECT_EQ(types[0], 0);
}

TEST(ReadAudioHeaderCodes, TakesBitrateIndexAndSamplingFrequency) {
    const uint8_t header[4] = {0xFF, 0xFD, 0xE4, 0x44};  // Layer II, 384 kbit/s, 48 kHz
    uint8_t bitrate = 0, sampling = 0;
    readAudioHeaderCodes(&bitrate, &sampling, header);
    // The raw table indexes are returned, not rates: 0xE4 is 1110 01 00, so index 14 and frequency
    // code 1.
    EXPECT_EQ(bitrate, 14);
    EXPECT_EQ(sampling, 1);
}

}  // namespace
}  // namespace torvel::mux
