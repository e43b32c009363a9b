#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

namespace {

using tstest::ParsedStream;
using tstest::ProbePacket;
using tstest::UnitRecord;

void expectUnitsMatchProbe(const std::vector<UnitRecord>& units, const std::vector<ProbePacket>& probe,
                           const char* what)
{
    ASSERT_EQ(units.size(), probe.size()) << what;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(std::string(what) + " unit " + std::to_string(i));
        EXPECT_EQ(units[i].size, probe[i].size);
        EXPECT_EQ(units[i].pts, probe[i].pts);
        // A PES packet carries a DTS only where it differs from the PTS.
        if (units[i].dts == -1)
            EXPECT_EQ(probe[i].dts, probe[i].pts);
        else
            EXPECT_EQ(units[i].dts, probe[i].dts);
    }
}

struct StreamCase {
    const char* base;
    const char* variant; // null: the stream as ffmpeg made it
    const char* toolArguments;
    int32_t mode;
};

class ParserStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ParserStreamTest, AccessUnitsMatchFfprobe)
{
    const StreamCase& c = GetParam();
    std::string path = c.variant ? tstest::fixtureVariant(c.base, c.variant, c.toolArguments)
                                 : tstest::fixtureStream(c.base);
    std::vector<ProbePacket> video, audio;
    tstest::probePackets(path, &video, &audio);
    ASSERT_GT(video.size(), 20u);
    ASSERT_GT(audio.size(), 20u);
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(path, &parsed));
    EXPECT_EQ(parsed.mode, c.mode);
    // Video PES packets of length 0 end only where the next one starts, so
    // the stream's last one is still open when the file ends.
    ASSERT_EQ(parsed.video.size() + 1, video.size());
    video.pop_back();
    expectUnitsMatchProbe(parsed.video, video, "video");
    expectUnitsMatchProbe(parsed.audio, audio, "audio");
    EXPECT_TRUE(parsed.video.front().startsWithSequenceOrGop);
    for (const UnitRecord& u : parsed.video)
        EXPECT_EQ(u.clipNumber, 0);
    EXPECT_NEAR(parsed.lastVideoProgress, 1.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ParserStreamTest,
    ::testing::Values(StreamCase{"1080i", nullptr, "", MpegSystemsDecoderObject::MPEG2_TS},
                      StreamCase{"720p", nullptr, "", MpegSystemsDecoderObject::MPEG2_TS},
                      StreamCase{"1080i", "tshv", "--registration TSHV --aux", MpegSystemsDecoderObject::HDV_SONY},
                      StreamCase{"720p", "tshv", "--registration TSHV --aux --rate-code 4",
                                 MpegSystemsDecoderObject::HDV_SONY},
                      StreamCase{"1080i", "mtrm", "--registration MTRM", MpegSystemsDecoderObject::HDV_JVC},
                      StreamCase{"1080i", "other", "--registration ABCD", MpegSystemsDecoderObject::MPEG2_TS}),
    [](const auto& info) {
        return std::string(info.param.base == std::string("720p") ? "p720" : "i1080") +
               (info.param.variant ? info.param.variant : "plain");
    });

TEST(ParserStreamTest, TimeStampsBeyond32BitsKeepBit32)
{
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(tstest::fixtureStream("720p"), &parsed));
    ASSERT_FALSE(parsed.audio.empty());
    EXPECT_GE(parsed.audio.front().pts, int64_t{1} << 32);
    EXPECT_LT(parsed.audio.front().pts, int64_t{1} << 33);
}

TEST(ParserStreamTest, TshvPacketsCarryRecordingDateAndTime)
{
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(
        tstest::fixtureVariant("1080i", "tshv", "--registration TSHV --aux"), &parsed));
    ASSERT_FALSE(parsed.video.empty());
    // The clip's date and time are those of its first pack (31 December 2007,
    // 23:59:58): the clip goes on across midnight and the year's end. Packets
    // that no pack released (those flushed at the end) carry no date.
    size_t dated = 0;
    for (const UnitRecord& u : parsed.video) {
        EXPECT_EQ(u.clipNumber, 0);
        if (u.recordDate[0] == -1)
            continue;
        ++dated;
        EXPECT_EQ(u.recordDate[0], 7);
        EXPECT_EQ(u.recordDate[1], 12);
        EXPECT_EQ(u.recordDate[2], 31);
        EXPECT_EQ(u.recordTime[0], 23);
        EXPECT_EQ(u.recordTime[1], 59);
        EXPECT_EQ(u.recordTime[2], 58);
    }
    EXPECT_GE(dated + 2, parsed.video.size());
}

// A damaged video PES ends the clip: video is dropped up to the next
// sequence or group-of-pictures header and the rest carries a clip number
// one higher, in the direct path as in clip assignment.
TEST(ParserStreamTest, DamagedPacketStartsNewClip)
{
    ParsedStream whole;
    ASSERT_TRUE(tstest::parseFile(tstest::fixtureStream("1080i"), &whole));
    constexpr size_t kDamaged = 30;
    ASSERT_GT(whole.video.size(), kDamaged + 12);
    size_t resume = kDamaged + 1;
    while (resume < whole.video.size() && !whole.video[resume].startsWithSequenceOrGop)
        ++resume;
    ASSERT_LT(resume, whole.video.size());

    for (const char* registration : {"", "--registration TSHV --aux"}) {
        SCOPED_TRACE(registration);
        std::string args = std::string("--drop-video-packet 30 ") + registration;
        ParsedStream damaged;
        ASSERT_TRUE(tstest::parseFile(
            tstest::fixtureVariant("1080i", *registration ? "damaged-tshv" : "damaged", args), &damaged));
        ASSERT_EQ(damaged.video.size(), kDamaged + (whole.video.size() - resume));
        for (size_t i = 0; i < damaged.video.size(); ++i) {
            const UnitRecord& expected = whole.video[i < kDamaged ? i : resume + (i - kDamaged)];
            SCOPED_TRACE(i);
            EXPECT_EQ(damaged.video[i].checksum, expected.checksum);
            EXPECT_EQ(damaged.video[i].clipNumber, i < kDamaged ? 0 : 1);
        }
    }
}

TEST(ParserStreamTest, VideoWaitsForSequenceHeaderAudioDoesNot)
{
    tstest::TempFolder dir;
    tstest::TsWriter ts;
    ts.pat(0x100);
    ts.pmt(0x100, {}, {{0x02, 0x200}, {0x04, 0x201}});
    std::vector<uint8_t> picture{0, 0, 1, 0x00, 0x11, 0x22, 0x33};
    std::vector<uint8_t> sequenceAtStart{0x01, 0xB3, 0x55, 0x66}; // shift register starts at 0
    std::vector<uint8_t> audioFrame(300, 0xA5);
    ts.pes(0x201, tstest::makePes(0xC0, 1000, -1, audioFrame));
    ts.pes(0x200, tstest::makePes(0xE0, 3000, 0, picture, true));
    ts.pes(0x200, tstest::makePes(0xE0, 6000, 3000, picture, true));
    ts.pes(0x201, tstest::makePes(0xC0, 4000, -1, audioFrame));
    ts.pes(0x200, tstest::makePes(0xE0, 9000, 6000, sequenceAtStart, true));
    ts.pes(0x200, tstest::makePes(0xE0, 12000, 9000, picture, true));
    ts.pes(0x200, tstest::makePes(0xE0, 15000, 12000, picture, true)); // still open at the end
    std::string path = dir.path() + "/gate.ts";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ts.bytes.data()),
                                                static_cast<std::streamsize>(ts.bytes.size()));
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(path, &parsed));
    EXPECT_EQ(parsed.mode, MpegSystemsDecoderObject::MPEG2_TS);
    ASSERT_EQ(parsed.video.size(), 2u);
    EXPECT_EQ(parsed.video[0].pts, 9000);
    EXPECT_EQ(parsed.video[1].pts, 12000);
    ASSERT_EQ(parsed.audio.size(), 2u);
    EXPECT_EQ(parsed.audio[0].pts, 1000);
    EXPECT_EQ(parsed.audio[0].dts, -1);
}

TEST(ParserStreamTest, EmptyOrMissingInputEndsBothStreams)
{
    tstest::TempFolder dir;
    std::string empty = dir.path() + "/empty.ts";
    std::ofstream(empty).close();
    for (const std::string& path : {empty, dir.path() + "/missing.ts"}) {
        SCOPED_TRACE(path);
        Mpeg2TsParser parser(false, path.c_str(), nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(parser.start(), 0);
        double progress = -1;
        EXPECT_EQ(parser.getNextAccessUnit(&progress, Mpeg2TsParser::AUDIO_STREAM), nullptr);
        EXPECT_EQ(parser.getNextAccessUnit(&progress, Mpeg2TsParser::VIDEO_STREAM), nullptr);
        EXPECT_EQ(progress, 1.0);
        EXPECT_EQ(parser.getNextAccessUnit(nullptr, 7), nullptr);
        EXPECT_EQ(parser.getState(), Mpeg2TsParser::STOPPED);
    }
}

} // namespace
