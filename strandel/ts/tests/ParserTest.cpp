#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/tests/TsTestSupport.h"
#include "testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // Video PES packets of length 0 end only where the next one starts: the
    // stream's last one is handed on when the file ends.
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
                      // "TSHV" without its packs: clip assignment lets everything through.
                      StreamCase{"1080i", "tshv-nopacks", "--registration TSHV", MpegSystemsDecoderObject::HDV_SONY},
                      StreamCase{"1080i", "other", "--registration ABCD", MpegSystemsDecoderObject::MPEG2_TS}),
    [](const auto& info) {
        std::string variant = info.param.variant ? info.param.variant : "plain";
        variant.erase(std::remove(variant.begin(), variant.end(), '-'), variant.end());
        return std::string(info.param.base == std::string("720p") ? "p720" : "i1080") + variant;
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

// A video PES the demultiplexer flags (one whose start-code prefix never
// comes whole) ends the clip:
// video is dropped up to the next sequence or group-of-pictures header and
// the rest carries a clip number one higher, in the direct path as in clip
// assignment. A picture that only lost a packet is kept, damaged, and the
// clip goes on.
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
        std::string args = std::string("--headless-video-packet 30 ") + registration;
        ParsedStream damaged;
        ASSERT_TRUE(tstest::parseFile(
            tstest::fixtureVariant("1080i", *registration ? "headless-tshv" : "headless", args), &damaged));
        ASSERT_EQ(damaged.video.size(), kDamaged + (whole.video.size() - resume));
        for (size_t i = 0; i < damaged.video.size(); ++i) {
            const UnitRecord& expected = whole.video[i < kDamaged ? i : resume + (i - kDamaged)];
            SCOPED_TRACE(i);
            EXPECT_EQ(damaged.video[i].checksum, expected.checksum);
            EXPECT_EQ(damaged.video[i].clipNumber, i < kDamaged ? 0 : 1);
        }
        EXPECT_EQ(damaged.damagedPackets, 1);

        args = std::string("--drop-video-packet 30 ") + registration;
        ParsedStream lost;
        ASSERT_TRUE(
            tstest::parseFile(tstest::fixtureVariant("1080i", *registration ? "damaged-tshv" : "damaged", args), &lost));
        ASSERT_EQ(lost.video.size(), whole.video.size());
        for (size_t i = 0; i < lost.video.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lost.video[i].checksum == whole.video[i].checksum, i != kDamaged);
            EXPECT_EQ(lost.video[i].clipNumber, 0);
        }
        EXPECT_EQ(lost.damagedPackets, 0);
    }
}

// How many units of `whole` `part` does not hold unchanged, in order (a
// unit of `part` that is none of `whole`'s is a damaged one).
int missingUnits(const std::vector<UnitRecord>& whole, const std::vector<UnitRecord>& part)
{
    size_t at = 0;
    int kept = 0;
    for (const UnitRecord& u : part) {
        size_t found = at;
        while (found < whole.size() && whole[found].checksum != u.checksum)
            ++found;
        if (found == whole.size())
            continue;
        ++kept;
        at = found + 1;
    }
    return static_cast<int>(whole.size()) - kept;
}

// A file that lost its packet rhythm (a byte lost or added, junk, a cut)
// finds sync again: it costs the packet hit, its picture handed on damaged
// or its sound frame left out, never the rest of the file; and the parser
// says how many bytes it passed over.
TEST(ParserStreamTest, LostSyncCostsOnlyThePicturesAroundIt)
{
    ParsedStream whole;
    const std::string source = tstest::fixtureStream("1080i");
    ASSERT_TRUE(tstest::parseFile(source, &whole));
    EXPECT_EQ(whole.bytesSkipped, 0);
    EXPECT_EQ(whole.damagedPackets, 0);
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(source);
    const size_t middle = bytes.size() / 188 / 2 * 188 + 100;
    std::vector<uint8_t> junk(1000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>((i * 37 + 11) % 251 == 0x47 ? 0 : (i * 37 + 11) % 251);
    struct Case {
        const char* name;
        size_t at;                  // where the bytes change
        size_t remove;              // bytes taken out there
        std::vector<uint8_t> insert; // bytes put in there
        int64_t skipped;
    };
    const Case cases[] = {
        {"byte lost mid-stream", middle, 1, {}, 187},
        {"byte added mid-stream", middle, 0, {0x55}, 189},
        // The packet before the junk cannot be told from one cut short: it goes too.
        {"half a packet of junk between packets", middle - 100, 0, std::vector<uint8_t>(94, 0), 94 + 188},
        {"junk before the first packet", 0, 0, junk, 1000},
        {"cut off in the last packet", bytes.size() - 88, 88, {}, 100},
    };
    tstest::TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        damaged.insert(damaged.end(), c.insert.begin(), c.insert.end());
        damaged.insert(damaged.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at + c.remove), bytes.end());
        const std::string path = dir / "damaged.ts";
        ASSERT_TRUE(torvel::testsupport::WriteFileBytes(path, damaged));
        ParsedStream parsed;
        ASSERT_TRUE(tstest::parseFile(path, &parsed));
        EXPECT_EQ(parsed.bytesSkipped, c.skipped);
        const int lostVideo = missingUnits(whole.video, parsed.video);
        const int lostAudio = missingUnits(whole.audio, parsed.audio);
        EXPECT_GE(parsed.video.size(), whole.video.size() - 1);
        EXPECT_LE(lostVideo, 1); // the picture hit
        EXPECT_LE(lostAudio, 1);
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
    ts.pes(0x200, tstest::makePes(0xE0, 15000, 12000, picture, true)); // handed on at the end
    std::string path = dir.path() + "/gate.ts";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ts.bytes.data()),
                                                static_cast<std::streamsize>(ts.bytes.size()));
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(path, &parsed));
    EXPECT_EQ(parsed.mode, MpegSystemsDecoderObject::MPEG2_TS);
    ASSERT_EQ(parsed.video.size(), 3u);
    EXPECT_EQ(parsed.video[0].pts, 9000);
    EXPECT_EQ(parsed.video[1].pts, 12000);
    EXPECT_EQ(parsed.video[2].pts, 15000);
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
