// Time code text, the format utilities, the file probe and the metadata
// packs on the bytes their layouts give.
#include "media/RKDVFrameMetadata.h"
#include "media/RKDVPacks.h"
#include "media/RKDigitalVideo.h"
#include "media/RKTimecode.h"
#include "media/tests/DVFormatDouble.h"
#include "core/RKException.h"
#include "platform/flint/FLTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks the layer's text and byte level rules against hand-written values: time code in both
// directions, format numbers, the file probe, single packs, and whole frames read or changed in
// memory. The frame tests start from a buffer of 0xFF bytes, which holds no usable pack, and place
// just the packs they need with PutVAUXPack. InstallDVFormat comes first wherever the answer
// depends on the system. The scene detector keeps the last usable time between calls, so the order
// of frames matters there and a reset separates the runs.
TEST(DVTimecode, FramesToText)
{
    struct Case {
        std::int32_t frames;
        double rate;
        std::int32_t flags;
        const char* text;
    };
    // Worked case: 93179 / 25 is 3727 seconds and 4 frames, which is 1:02:07:04. The compact form
    // leaves out leading hours and minutes that are zero but keeps the seconds, so 137 frames give
    // 5:12. The largest 32-bit count shows that hours are not wrapped at 24.
    const Case cases[] = {
        {0, 29.97, 0, "0:00:00"},          {0, 29.97, kRKTimecodeCompact, "0:00"},
        {30, 29.97, 0, "0:01:00"},         {29, 29.97, 0, "0:00:29"},
        {59, 29.97, kRKTimecodeRoundUp, "0:02:01"}, {90000, 25, 0, "1:00:00:00"},
        {29, 29.97, kRKTimecodeCompact, "0:29"},    {137, 25, kRKTimecodeCompact, "5:12"},
        {3137, 25, kRKTimecodeCompact, "2:05:12"},  {93179, 25, kRKTimecodePlain, "1:02:07:04"},
        {0x7FFFFFFF, 25, 0, "23860:55:45:22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        char text[32];
        RKFramesToTimecode(c.frames, c.rate, text, c.flags);
        EXPECT_STREQ(c.text, text);
    }
}

TEST(DVTimecode, TextToFrames)
{
    struct Case {
        std::uint8_t format;
        const char* text;
        std::int32_t frames;
    };
    // Fields are read from the right: frames, seconds, minutes, hours. A seconds field above 59 is
    // carried, not refused, so 0:75:00 is 75 * 25 = 1875. A single empty leading field counts as
    // zero, so :5:10 is 135. Two empty fields, a semicolon, letters, empty text or a count too
    // large give -1. At 29.97 the sum is rounded up: 3723 * 29.97 + 4 is 111582.31, giving 111583.
    const Case cases[] = {
        {2, "1:00", 25},
        {1, "45", 46},
        {2, "1:2:3:4", (3600 + 120 + 3) * 25 + 4},
        {1, "1:2:3:4", static_cast<std::int32_t>((3600 + 120 + 3) * 29.97 + 4 + 0.9999)},
        {2, ":5:10", 5 * 25 + 10},
        {2, "1;00", -1},
        {2, "", -1},
        {2, "::5", -1},
        {2, "0:75:00", (60 + 15) * 25},
        {2, "99999999999999:00:00:00", -1}, // more frames than a count holds
        {2, "12a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InstallDVFormat(c.format);
        EXPECT_EQ(c.frames, RKParseTimecodeString(c.text, c.format));
    }
    EXPECT_EQ(-1, RKParseTimecodeString(nullptr, 2));
    // A Pascal string starts with its length and has no terminating zero. The call takes no
    // format, so the installed one supplies the 25 frames per second.
    const unsigned char pascal[] = {4, '1', ':', '0', '0'};
    InstallDVFormat(2);
    EXPECT_EQ(25, RKParseTimecodePString(pascal));
}

TEST(DVFormatUtilities, CountsRangesAndRates)
{
    EXPECT_EQ(12, RKGetDIFSequenceCount(6));
    EXPECT_EQ(12, RKGetDIFSequenceCount(2));
    EXPECT_EQ(10, RKGetDIFSequenceCount(5));
    // Id 3 is not one of the formats listed for InstallDVFormat, yet it gets the 525/60 count.
    EXPECT_EQ(10, RKGetDIFSequenceCount(3));
    EXPECT_EQ(108000, RKGetMaxFramesForFormat(9));
    // The answer is 1 below the range, 2 above it and 0 inside, with both ends counted as inside.
    EXPECT_EQ(1, RKCompareToRange(-1, 0, 10));
    EXPECT_EQ(2, RKCompareToRange(11, 0, 10));
    EXPECT_EQ(0, RKCompareToRange(10, 0, 10));
    InstallDVFormat(2);
    // 144000 bytes per frame times 25 frames.
    EXPECT_DOUBLE_EQ(3600000.0, RKGetVideoBytesPerSecond());
}

TEST(DVFormatUtilities, FileProbeOnShortAndMissingFiles)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("torvel-probe-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int16_t standard;
    };
    // The answer rests on the top bit of the fourth byte: 0xBF and 0x80 have it set and give 2,
    // 0x3F has it clear and gives 1. With fewer than four bytes there is nothing to test and the
    // answer is 0.
    const Case cases[] = {
        {{0x1F, 0x07, 0x00, 0xBF, 0x00}, 2},
        {{0x1F, 0x07, 0x00, 0x80}, 2},
        {{0x1F, 0x07, 0x00, 0x3F}, 1},
        {{0x1F, 0x07, 0x00}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        const std::string path = (folder / "probe.dv").string();
        // One path serves all cases, so the old content is cut off first. The temporary stream
        // closes here, which puts the file on disk before the reference to it is made.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        FLRef ref;
        ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr));
        EXPECT_EQ(c.standard, RKGetDVFileVideoStandard(&ref));
    }
    std::filesystem::remove_all(folder);
}

TEST(DVPacks, AudioSourceRoundTrip)
{
    const std::uint8_t pack[] = {0x50, 0xD4, 0x00, 0xC0, 0xC0};
    RKAAUXSource source;
    RKDecodeAAUXSource(&source, pack);
    // The low six bits of the second byte count up from the smallest frame: 0xD4 holds 20, and
    // 1580 + 20 = 1600 at 48 kHz in 525/60. The 625/50 pack below holds 24, and 1896 + 24 = 1920.
    EXPECT_EQ(1600, source.samplesPerFrame);
    EXPECT_EQ(48000, source.sampleRate);
    EXPECT_EQ(16, source.quantization);
    EXPECT_EQ(0, source.locked);
    EXPECT_EQ(1, source.channelsPerBlock);
    EXPECT_EQ(1, source.pair);
    EXPECT_EQ(1, source.stereoMode);
    EXPECT_EQ(60, source.fieldRate);
    std::uint8_t encoded[5];
    RKEncodeAAUXSource(encoded, &source);
    EXPECT_EQ(0, std::memcmp(pack, encoded, 5));

    // Decode and encode again give the same bytes for packs a camcorder writes.
    const std::uint8_t others[][5] = {
        {0x50, 0xD8, 0x01, 0xE0, 0xC0}, // 625/50, 1920 samples
        {0x50, 0xCF, 0x00, 0xC0, 0xD0}, // 32 kHz
        {0x51, 0x03, 0xCF, 0xA0, 0xFF}, // source control, forward at normal speed
        {0x53, 0xC4, 0xD6, 0xB4, 0xD2}, // 12:34:56 frame 4
    };
    for (const auto& bytes : others) {
        SCOPED_TRACE(static_cast<int>(bytes[0]));
        std::uint8_t again[5];
        // The first byte is the pack's type and picks the decoder and encoder pair.
        if (bytes[0] == 0x50) {
            RKAAUXSource r;
            RKDecodeAAUXSource(&r, bytes);
            RKEncodeAAUXSource(again, &r);
        } else if (bytes[0] == 0x51) {
            RKAAUXSourceControl r;
            RKDecodeAAUXSourceControl(&r, bytes);
            // 0xA0 splits into the top bit, direction 1, and the low seven bits, speed 0x20.
            EXPECT_EQ(1, r.direction);
            EXPECT_EQ(0x20, r.speed);
            RKEncodeAAUXSourceControl(again, &r);
        } else {
            RKDVRecTime r;
            RKDecodeRecTime(&r, bytes);
            // The pack runs frames, seconds, minutes, hours in decimal digits, with flag bits
            // above them: 0xD2 without its top two bits is 0x12, hour 12, and 0xD6 without its top
            // bit is 0x56, second 56.
            EXPECT_EQ(12, r.hours);
            EXPECT_EQ(34, r.minutes);
            EXPECT_EQ(56, r.seconds);
            EXPECT_EQ(4, r.frames);
            RKEncodeRecTime(again, &r);
        }
        EXPECT_EQ(0, std::memcmp(bytes, again, 5));
    }
}

TEST(DVPacks, RecordingDateAndTime)
{
    const std::uint8_t date[] = {0x62, 0xFF, 0xC5, 0x05, 0x04};
    RKDVRecDate record;
    RKDecodeRecDate(&record, date);
    // The date runs day, month, year after the zone byte: 0xC5 without its top two bits is day 5,
    // and 0x04 is 2004. The two-digit year needs a century, and 0x99 further down gives 1999.
    EXPECT_EQ(2004, record.year);
    EXPECT_EQ(5, record.month);
    EXPECT_EQ(5, record.day);
    // A zone byte of all ones means no zone is known. The half-hour and daylight flags then read 0
    // even though their bits are set.
    EXPECT_EQ(-1, record.timeZoneHours);
    EXPECT_EQ(0, record.halfHourZone);
    EXPECT_EQ(0, record.daylightSaving);
    std::uint8_t encoded[5];
    RKEncodeRecDate(encoded, &record);
    // The encoder writes type 0x52 although the pack came in as 0x62; the four data bytes stay the
    // same.
    const std::uint8_t expected[] = {0x52, 0xFF, 0xC5, 0x05, 0x04};
    EXPECT_EQ(0, std::memcmp(expected, encoded, 5));

    const std::uint8_t time[] = {0x63, 0xFF, 0xFF, 0xFF, 0xFF};
    RKDVRecTime t;
    RKDecodeRecTime(&t, time);
    EXPECT_EQ(-1, t.frames);
    const std::uint8_t nineties[] = {0x62, 0xFF, 0xC5, 0x05, 0x99};
    RKDecodeRecDate(&record, nineties);
    EXPECT_EQ(1999, record.year);
}

TEST(DVPacks, ClearedRecordsEncodeAsNoInformation)
{
    RKAAUXSourceControl control;
    // Clearing sets the fields to their "no information" values, which is different from zero:
    // every data byte must then encode as 0xFF.
    RKClearAAUXSourceControl(&control);
    std::uint8_t bytes[5];
    RKEncodeAAUXSourceControl(bytes, &control);
    const std::uint8_t expected[] = {0x51, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(expected, bytes, 5));
    RKDVRecTime time;
    RKClearRecTime(&time);
    RKEncodeRecTime(bytes, &time);
    const std::uint8_t noTime[] = {0x53, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(noTime, bytes, 5));
}

// A frame with only the packs a test puts in it.
std::vector<std::uint8_t> BlankFrame(std::size_t size) { return std::vector<std::uint8_t>(size, 0xFF); }

// Writes one pack at a given place in the frame. A sequence is 12000 bytes, or 150 blocks of 80;
// three blocks come before the VAUX blocks, and each block opens with three id bytes. Sequence 0,
// block 2, slot 4 is 5 * 80 + 3 + 20 = byte 423. Nothing is range checked: block must be 0 to 2
// and slot 0 to 14, or the pack lands in other data.
void PutVAUXPack(std::vector<std::uint8_t>& frame, int sequence, int block, int slot, const std::vector<std::uint8_t>& pack)
{
    std::copy(pack.begin(), pack.end(), frame.begin() + sequence * 12000 + (3 + block) * 80 + 3 + slot * 5);
}

TEST(DVFrameMetadata, LaterPackWinsAndWidescreenIsWrittenInEverySequence)
{
    for (std::uint8_t format : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(format));
        InstallDVFormat(format);
        const int sequences = format == 2 ? 12 : 10;
        auto frame = BlankFrame(sequences * 12000u);
        for (int s = 0; s < sequences; ++s)
            PutVAUXPack(frame, s, 0, 1, {0x61, 0x33, 0xC8, 0xFC, 0xFF});
        // The low three bits are the display mode, 0 in 0xC8 and 2 in 0xCA. This pack comes after
        // the one in slot 1 of the same sequence and wins over it, while the mode 0 packs in the
        // following sequences do not override it.
        PutVAUXPack(frame, 0, 2, 4, {0x61, 0x33, 0xCA, 0xFC, 0xFF});
        RKDVFrameMetadata metadata;
        RKReadDVFrameAuxPacks(&metadata, frame.data());
        EXPECT_TRUE(metadata.foundVideoSourceControl);
        EXPECT_EQ(2, metadata.videoSourceControl.displayMode) << "the later pack";
        EXPECT_TRUE(RKDVMetadataIsWidescreen(&metadata));

        ASSERT_TRUE(RKSetDVFrameWidescreen(frame.data(), true));
        // The wide mode differs by system: 0xC8 becomes 0xCF in 625/50 and 0xCA in 525/60. The
        // bits above the mode must survive, which is why the expected byte is built from 0xC8.
        const std::uint8_t mode = format == 2 ? 7 : 2;
        for (int s = 0; s < sequences; ++s)
            EXPECT_EQ(0xC8 | mode, frame[s * 12000 + 3 * 80 + 3 + 5 + 2]) << s;
        ASSERT_TRUE(RKSetDVFrameWidescreen(frame.data(), false));
        // Turning the flag off puts mode 0 back, so the byte returns to its first value.
        EXPECT_EQ(0xC8, frame[3 * 80 + 3 + 5 + 2]);
        auto empty = BlankFrame(sequences * 12000u);
        // A frame with no source control pack has nothing to change, and this variant reports that
        // with false.
        EXPECT_FALSE(RKSetDVFrameWidescreenIfPresent(empty.data(), true));
    }
}

TEST(DVFrameMetadata, AudioPacksGoToTheirBlocksInEverySequence)
{
    InstallDVFormat(2);
    auto frame = BlankFrame(144000);
    RKDVAudioPacks packs{};
    std::uint8_t source[] = {0x50, 0xD8, 0x01, 0xE0, 0xC0};
    RKDecodeAAUXSource(&packs.source, source);
    RKClearAAUXSourceControl(&packs.sourceControl);
    RKClearRecDate(&packs.recDate);
    RKClearRecTime(&packs.recTime);
    packs.found = 1;
    RKWriteDVFrameAAUXPacks(&packs, frame.data());
    for (int s = 0; s < 12; ++s) {
        SCOPED_TRACE(s);
        // The source pack sits in audio block 3 of even sequences and block 0 of odd ones, and the
        // source control pack one audio block later.
        const int sourceBlock = s % 2 == 0 ? 3 : 0;
        // Audio blocks come every 16 blocks, starting at block 6: in sequence 0 the pack is at (6
        // + 48) * 80 + 3 = 4323, in sequence 1 at 12000 + 483 = 12483.
        const std::uint8_t* pack = frame.data() + s * 12000 + (6 + 16 * sourceBlock) * 80 + 3;
        EXPECT_EQ(0x50, pack[0]);
        // The writer sets this bit itself: one source record goes in, and sequences 0 to 5 come
        // out marked as the first pair, 6 to 11 as the second.
        EXPECT_EQ(s < 6 ? 0 : 1, pack[2] & 1) << "the channel pair of the sequence";
        EXPECT_EQ(0x51, pack[5 * 0 + 16 * 80]);
    }
    RKDVAudioPacks back;
    RKReadDVFrameAAUXPacks(&back, frame.data());
    EXPECT_EQ(1, back.found);
    EXPECT_EQ(1920, back.source.samplesPerFrame);
}

TEST(DVFrameMetadata, SceneBreaksComeFromJumpsInRecordingTime)
{
    InstallDVFormat(1);
    auto frameAt = [](int seconds) {
        auto frame = BlankFrame(120000);
        PutVAUXPack(frame, 0, 1, 0, {0x62, 0xFF, 0xC5, 0x05, 0x04});
        // Packs hold two decimal digits per byte, tens in the upper half: 15 becomes 0x15.
        const auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
        PutVAUXPack(frame, 0, 1, 1, {0x63, 0xC0, static_cast<std::uint8_t>(0x80 | bcd(seconds % 60)),
                                     static_cast<std::uint8_t>(0x80 | bcd(seconds / 60)), 0xC0 | 0x12});
        return frame;
    };
    RKSceneDetector* detector = RKNewSceneDetector();
    // The first frame has nothing before it and starts no scene. From 10 to 12 seconds is a gap of
    // 2 and passes; from 12 to 15 is a gap of 3 and starts one, as does going back 3.
    EXPECT_FALSE(RKDVFrameStartsNewScene(detector, frameAt(10).data()));
    EXPECT_FALSE(RKDVFrameStartsNewScene(detector, frameAt(12).data()));
    EXPECT_TRUE(RKDVFrameStartsNewScene(detector, frameAt(15).data()));
    EXPECT_TRUE(RKDVFrameStartsNewScene(detector, frameAt(12).data())) << "backwards too";
    RKResetSceneDetector(detector);
    auto bare = BlankFrame(120000);
    // Two bare frames, so that the second is also tried as a follower: a missing time never counts
    // as a jump.
    EXPECT_FALSE(RKDVFrameStartsNewScene(detector, bare.data()));
    EXPECT_FALSE(RKDVFrameStartsNewScene(detector, bare.data()));
    RKDisposeSceneDetector(&detector);
    EXPECT_EQ(nullptr, detector);
}

// Recording dates from the packs' bytes: a pack whose date or time says
// "no information" (all ones, or a digit above 9) counts as no pack.
TEST(DVFrameMetadata, RecordingDatesFromPacksWithoutInformation)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> date; // empty: no date pack
        std::vector<std::uint8_t> time; // empty: no time pack
        const char* seconds;            // as a date, or "none" for the answer 1
    };
    // An unusable date falls back to 1 January 1990 and an unusable time to midnight, each leaving
    // the other half as it was. Only when both are unusable is there no answer. One bad digit
    // spoils its whole half: minute 0xFA also drops the hour and the seconds.
    const Case cases[] = {
        {"both packs", {0x62, 0xFF, 0xC5, 0x05, 0x04}, {0x63, 0xC0, 0x88, 0x97, 0xD2}, "2004-05-05 12:17:08"},
        {"a date of all ones", {0x62, 0xFF, 0xFF, 0xFF, 0xFF}, {0x63, 0xC0, 0x88, 0x97, 0xD2}, "1990-01-01 12:17:08"},
        {"an unknown hour", {0x62, 0xFF, 0xC5, 0x05, 0x04}, {0x63, 0xC0, 0x88, 0x97, 0xFF}, "2004-05-05 00:00:00"},
        {"a year digit above 9", {0x62, 0xFF, 0xC5, 0x05, 0x0A}, {0x63, 0xC0, 0x88, 0x97, 0xD2}, "1990-01-01 12:17:08"},
        {"a minute digit above 9", {0x62, 0xFF, 0xC5, 0x05, 0x04}, {0x63, 0xC0, 0x88, 0xFA, 0xD2},
         "2004-05-05 00:00:00"},
        {"neither usable", {0x62, 0xFF, 0xFF, 0xFF, 0xFF}, {0x63, 0xFF, 0xFF, 0xFF, 0xFF}, "none"},
        {"no packs", {}, {}, "none"},
        {"the last year the count holds", {0x62, 0xFF, 0xC1, 0x01, 0x40}, {0x63, 0xC0, 0x80, 0x80, 0xC5},
         "2040-01-01 05:00:00"},
        {"past the count's end", {0x62, 0xFF, 0xC1, 0x03, 0x41}, {0x63, 0xC0, 0x80, 0x80, 0xC5}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RKDVFrameMetadata metadata{};
        // The records are cleared first because zeros are not "no information"; a case without
        // packs must start from the cleared state.
        RKClearRecDate(&metadata.recDate);
        RKClearRecTime(&metadata.recTime);
        if (!c.date.empty()) {
            RKDecodeRecDate(&metadata.recDate, c.date.data());
            metadata.foundRecDate = 1;
        }
        if (!c.time.empty()) {
            RKDecodeRecTime(&metadata.recTime, c.time.data());
            metadata.foundRecTime = 1;
        }
        const std::uint32_t seconds = RKDVRecordingDateToSeconds(&metadata);
        std::string text = "none";
        // 1 is the marker for no date. Other values count seconds from 1904 in 32 unsigned bits,
        // which run out in February 2040; that is why January 2040 still converts and March 2041
        // does not.
        if (seconds != 1) {
            DateTimeRec d{};
            SecondsToDate(seconds, &d);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                          d.minute, d.second);
            text = buffer;
        }
        EXPECT_EQ(c.seconds, text);
    }
}

// A frame with a damaged time pack, or none, neither starts a scene nor
// takes the place of the time the next frame is compared with.
TEST(DVFrameMetadata, FramesWithoutAUsableTimeLeaveScenesAlone)
{
    InstallDVFormat(1);
    const auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
    // Takes the time as seconds of the day: 43200 is 12:00:00 and 86399 is 23:59:59. Damage
    // touches the hour byte alone, so the minutes and seconds still look valid and the whole time
    // has to be refused because of one field.
    auto frame = [&](std::vector<std::uint8_t> date, int seconds, bool damagedTime) {
        auto bytes = BlankFrame(120000);
        PutVAUXPack(bytes, 0, 1, 0, date);
        PutVAUXPack(bytes, 0, 1, 1,
                    {0x63, 0xC0, static_cast<std::uint8_t>(0x80 | bcd(seconds % 60)),
                     static_cast<std::uint8_t>(0x80 | bcd(seconds / 60 % 60)),
                     damagedTime ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(0xC0 | bcd(seconds / 3600))});
        return bytes;
    };
    const std::vector<std::uint8_t> day = {0x62, 0xFF, 0xC5, 0x05, 0x04};
    const std::vector<std::uint8_t> nextDay = {0x62, 0xFF, 0xC6, 0x05, 0x04};
    const std::vector<std::uint8_t> noDate = {0x62, 0xFF, 0xFF, 0xFF, 0xFF};
    // Year 0x45 is 2045, beyond the 32-bit seconds count. A detector relying on that count would
    // get the same "no date" answer for each frame and miss the jump from 501 to 600.
    const std::vector<std::uint8_t> lateYear = {0x62, 0xFF, 0xC5, 0x05, 0x45};
    struct Step {
        std::vector<std::uint8_t> date;
        int seconds;
        bool damagedTime;
        bool starts;
    };
    // In the midnight run the clock falls from 86399 to 0 while the date is unreadable. Taken on
    // the day before, that would be a jump of almost a day backwards, yet no scene may start, and
    // the next frame at second 1 of the new day must follow on too.
    const std::vector<std::vector<Step>> runs = {
        // A damaged time in the middle of a scene, then the scene goes on.
        {{day, 43200, false, false}, {day, 43201, true, false}, {day, 43202, false, false}, {day, 43210, false, true}},
        // A damaged date: the time is taken on the day before it.
        {{day, 43200, false, false}, {noDate, 43201, false, false}, {day, 43202, false, false}},
        // Across midnight with the date damaged on the first frame after it.
        {{day, 86399, false, false}, {noDate, 0, false, false}, {nextDay, 1, false, false}},
        // The first frames without a usable time do not make the first frame.
        {{day, 100, true, false}, {day, 200, false, false}, {day, 201, false, false}},
        // After 2040 scenes are still found.
        {{lateYear, 500, false, false}, {lateYear, 501, false, false}, {lateYear, 600, false, true}},
    };
    RKSceneDetector* detector = RKNewSceneDetector();
    for (size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        // One detector serves all runs, so without the reset the last time of one run would be
        // compared with the first frame of the next.
        RKResetSceneDetector(detector);
        for (size_t i = 0; i < runs[run].size(); ++i) {
            const Step& step = runs[run][i];
            EXPECT_EQ(step.starts, RKDVFrameStartsNewScene(detector, frame(step.date, step.seconds, step.damagedTime).data()))
                << "frame " << i;
        }
    }
    RKDisposeSceneDetector(&detector);
}

} // namespace
