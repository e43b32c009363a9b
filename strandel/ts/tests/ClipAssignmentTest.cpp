#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/SceneBreakContinuity.h"
#include "strandel/ts/tests/TsTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using tstest::ParsedStream;
using tstest::UnitRecord;

struct RecordCase {
    const char* name;
    int32_t last[3];
    int32_t lastSeconds;
    int32_t now[3];
    int32_t seconds;
    bool continues;
};

constexpr int32_t kEndOfDay = 86399;

TEST(SceneBreakContinuityTest, RecordDateAndTime)
{
    const RecordCase cases[] = {
        {"same second", {7, 6, 14}, 3600, {7, 6, 14}, 3600, true},
        {"next second", {7, 6, 14}, 3600, {7, 6, 14}, 3601, true},
        {"one-second gap", {7, 6, 14}, 3600, {7, 6, 14}, 3602, false},
        {"second back", {7, 6, 14}, 3600, {7, 6, 14}, 3599, false},
        {"midnight", {7, 6, 14}, kEndOfDay, {7, 6, 15}, 0, true},
        {"next day, not from midnight", {7, 6, 14}, kEndOfDay - 1, {7, 6, 15}, 0, false},
        {"next day, later second", {7, 6, 14}, kEndOfDay, {7, 6, 15}, 1, false},
        {"end of April", {7, 4, 30}, kEndOfDay, {7, 5, 1}, 0, true},
        {"30 January is no month end", {7, 1, 30}, kEndOfDay, {7, 2, 1}, 0, false},
        {"28 February, common year", {7, 2, 28}, kEndOfDay, {7, 3, 1}, 0, true},
        {"28 February, leap year", {8, 2, 28}, kEndOfDay, {8, 3, 1}, 0, false},
        {"29 February, leap year", {8, 2, 29}, kEndOfDay, {8, 3, 1}, 0, true},
        {"29 February, common year", {7, 2, 29}, kEndOfDay, {7, 3, 1}, 0, false},
        {"end of year", {7, 12, 31}, kEndOfDay, {8, 1, 1}, 0, true},
        {"30 December is no year end", {7, 12, 30}, kEndOfDay, {8, 1, 1}, 0, false},
        {"two days on", {7, 6, 14}, kEndOfDay, {7, 6, 16}, 0, false},
        {"no record time after one", {7, 6, 14}, 3600, {-1, -1, -1}, -3661, false},
        {"first pack", {-1, -1, -1}, -1, {7, 6, 14}, 3600, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordDateTimeContinues(c.now, c.seconds, c.last, c.lastSeconds), c.continues);
    }
}

TEST(SceneBreakContinuityTest, TimeCode)
{
    struct {
        int32_t timeCode, last, frames;
        bool continues;
    } const cases[] = {
        {100, 100, 3, true}, {103, 100, 3, true}, {105, 100, 3, true}, {104, 100, 3, false},
        {106, 100, 3, false}, {99, 100, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeCode);
        EXPECT_EQ(timeCodeContinues(c.timeCode, c.last, c.frames), c.continues);
    }
}

int64_t decodingTime(const UnitRecord& u) { return u.dts >= 0 ? u.dts : u.pts; }

struct BreakCase {
    const char* name;
    const char* arguments;
    bool dated;
};

// A scene break at video frame 30 (mid-way through a group of pictures)
// drops video up to the next group-of-pictures header; the units after it
// carry clip 1, split from clip 0 at the pack's time plus one frame. Frame 29,
// the old recording's last, stays in clip 0 with its date although its PES
// (of no stated length) is complete only once frame 30 begins, after the pack
// that broke the clip.
TEST(ClipAssignmentTest, SceneBreakSplitsClips)
{
    ParsedStream whole;
    ASSERT_TRUE(tstest::parseFile(tstest::fixtureStream("1080i"), &whole));
    constexpr size_t kBreak = 30;
    size_t resume = kBreak + 1;
    while (resume < whole.video.size() && !whole.video[resume].startsWithSequenceOrGop)
        ++resume;
    ASSERT_LT(resume, whole.video.size());
    const int64_t clipStart = decodingTime(whole.video[kBreak]) + 3600;

    const BreakCase cases[] = {
        {"recording time", "--record-break 30", true},
        // A second break before the new clip showed video starts no clip.
        {"recording time twice", "--record-break 30 --record-break 31", true},
        {"time code", "--no-record-time --timecode-break 30", false},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream parsed;
        std::string variant = std::string("break-") + std::to_string(&c - cases);
        ASSERT_TRUE(tstest::parseFile(
            tstest::fixtureVariant("1080i", variant, std::string("--registration TSHV --aux ") + c.arguments),
            &parsed));
        constexpr size_t kKept = kBreak;
        ASSERT_EQ(parsed.video.size(), kKept + (whole.video.size() - resume));
        for (size_t i = 0; i < parsed.video.size(); ++i) {
            SCOPED_TRACE(i);
            const UnitRecord& u = parsed.video[i];
            EXPECT_EQ(u.checksum, whole.video[i < kKept ? i : resume + (i - kKept)].checksum);
            const bool newClip = i >= kKept && u.pts >= clipStart;
            EXPECT_EQ(u.clipNumber, newClip ? 1 : 0);
            if (!c.dated || u.recordDate[0] == -1) {
                EXPECT_TRUE(!c.dated || i + 2 >= parsed.video.size()); // only the flushed tail is undated
                continue;
            }
            // Clip 0 began on 31 December 2007 at 23:59:58; clip 1 at its
            // break, an hour later: 1 January 2008, 00:59:59.
            const int32_t expectedDate[3] = {newClip ? 8 : 7, newClip ? 1 : 12, newClip ? 1 : 31};
            const int32_t expectedTime[3] = {newClip ? 0 : 23, 59, newClip ? 59 : 58};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(u.recordDate[k], expectedDate[k]);
                EXPECT_EQ(u.recordTime[k], expectedTime[k]);
            }
        }
        for (const UnitRecord& a : parsed.audio)
            EXPECT_EQ(a.clipNumber, a.pts >= clipStart ? 1 : 0) << a.pts;
        EXPECT_EQ(parsed.audio.size(), whole.audio.size());
    }
}

// A single pack whose recording time or time code is off (a bit error on
// the tape) breaks no scene: the pack after it goes on from the one before.
// Every picture stays, in clip 0.
TEST(ClipAssignmentTest, OneDamagedPackBreaksNoScene)
{
    ParsedStream whole;
    ASSERT_TRUE(tstest::parseFile(tstest::fixtureStream("1080i"), &whole));
    const BreakCase cases[] = {
        {"recording time", "--record-glitch 30", true},
        {"time code", "--no-record-time --timecode-glitch 30", false},
        {"the first pack after a break", "--record-break 30 --record-glitch 31", true},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedStream parsed;
        std::string variant = std::string("glitch-") + std::to_string(&c - cases);
        ASSERT_TRUE(tstest::parseFile(
            tstest::fixtureVariant("1080i", variant, std::string("--registration TSHV --aux ") + c.arguments),
            &parsed));
        const bool broken = std::string(c.arguments).find("--record-break") != std::string::npos;
        if (broken) {
            // The break itself is still taken where it came.
            ASSERT_LT(parsed.video.size(), whole.video.size());
            EXPECT_EQ(parsed.video.back().clipNumber, 1);
            continue;
        }
        ASSERT_EQ(parsed.video.size(), whole.video.size());
        for (size_t i = 0; i < parsed.video.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parsed.video[i].checksum, whole.video[i].checksum);
            EXPECT_EQ(parsed.video[i].clipNumber, 0);
        }
        EXPECT_EQ(parsed.audio.size(), whole.audio.size());
        for (const UnitRecord& a : parsed.audio)
            EXPECT_EQ(a.clipNumber, 0);
    }
}

// Without packs the queues fill: a queue holding 13 packets lets them go on
// (in order, untagged by date) and the next one queues behind them. Nothing
// is dropped and no clip begins.
TEST(ClipAssignmentTest, FullQueuesGoOnWithoutPacks)
{
    tstest::TempFolder dir;
    tstest::TsWriter ts;
    ts.pat(0x100);
    ts.pmt(0x100, {5, 4, 'T', 'S', 'H', 'V'}, {{0x02, 0x200}, {0x04, 0x201}});
    for (int i = 1; i <= 30; ++i)
        ts.pes(0x201, tstest::makePes(0xC0, i * 1000, -1, std::vector<uint8_t>(200, static_cast<uint8_t>(i))));
    std::string path = dir.path() + "/nopacks.ts";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ts.bytes.data()),
                                                static_cast<std::streamsize>(ts.bytes.size()));
    ParsedStream parsed;
    ASSERT_TRUE(tstest::parseFile(path, &parsed));
    EXPECT_EQ(parsed.mode, MpegSystemsDecoderObject::HDV_SONY);
    std::vector<int64_t> pts, expected;
    for (const UnitRecord& u : parsed.audio) {
        pts.push_back(u.pts);
        EXPECT_EQ(u.clipNumber, 0);
        EXPECT_EQ(u.recordDate[0], -1);
    }
    for (int i = 1; i <= 30; ++i)
        expected.push_back(i * 1000);
    EXPECT_EQ(pts, expected);
}

} // namespace
