// Sample positions, the 12-bit code, silence and stored samples, and the
// concealment of invalid samples.
#include "media/RKDVAudio.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDVAudioTables.h"
#include "media/RKDigitalVideo.h"
#include "media/tests/DVFormatDouble.h"
#include "core/RKException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

// Checks the building blocks of DV audio on frames made in memory: the sample position and 12-bit
// code tables, the pair reader and writer, the packs, silent frames, storing, repair and
// smoothing. The installed format decides which system's layout a silent frame gets, and rand
// decides its sample count. Repair and tail smoothing remember something from one call to the
// next, so their tests reset that state first and depend on the order of their calls.
TEST(DVAudioTables, PositionsAndTheTwelveBitCode)
{
    RKInitDigitalVideo();
    const RKDVAudioTables& t = RKGetDVAudioTables();
    // 488 is block 6 of the first sequence, 6 * 80, plus 8 bytes that precede the samples. The
    // second channel starts five sequences of 12000 bytes later. Sample 1 lies in sequence 2,
    // block 54: 24000 + 4320 + 8 = 28328.
    EXPECT_EQ(488, t.channel1_525[0]);
    EXPECT_EQ(60488, t.channel2_525[0]);
    EXPECT_EQ(28328, t.channel1_525[1]);
    // Every position is distinct and inside the audio part of its block.
    for (bool pal : {false, true}) {
        SCOPED_TRACE(pal);
        const int count = pal ? kRKMaxSamples625 : kRKMaxSamples525;
        std::set<int> seen;
        for (int n = 0; n < count; ++n) {
            const int offset = (pal ? t.channel1_625 : t.channel1_525)[n];
            // Reduces the offset to its 80-byte block. A sample takes two bytes, so the last one
            // may start at 78.
            const int inBlock = offset % 12000 % 80;
            EXPECT_GE(inBlock, 8);
            EXPECT_LE(inBlock, 78);
            EXPECT_TRUE(seen.insert(offset).second);
            // The + 1 accounts for the sample's second byte, which must also lie inside the frame.
            EXPECT_LT((pal ? t.channel2_625 : t.channel2_525)[n] + 1, pal ? 144000 : 120000);
        }
    }
    struct Code {
        int code;
        int value;
    };
    // Codes up to 511 stand for themselves, and the step doubles in each segment above: 600 gives
    // 2 * 600 - 512 = 688, 768 gives 4 * (768 - 512) = 1024, and 2047 gives 64 * (2047 - 1536) =
    // 32704. Negative codes mirror these, less one, so -2048 gives -32705.
    for (const Code& c : {Code{2047, 32704}, Code{-2048, -32705}, Code{600, 688}, Code{0, 0}, Code{-1, -1},
                          Code{-512, -512}, Code{511, 511}, Code{512, 512}, Code{768, 1024}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.value, t.expand12[c.code + 2048]);
    }
    EXPECT_EQ(2047, RKCompress16To12(32767));
    EXPECT_EQ(-2048, RKCompress16To12(-32768));
    // Compression inverts expansion for every code.
    for (int code = -2048; code < 2048; ++code)
        ASSERT_EQ(code, RKCompress16To12(t.expand12[code + 2048])) << code;
}

TEST(DVAudioSamples, WritersNeverProduceTheInvalidCodes)
{
    RKInitDigitalVideo();
    std::vector<std::uint8_t> frame(120000, 0);
    RKWriteDVFrameSamplePair(frame.data(), 0, false, false, -32768, 5);
    // -32768 would be the bytes 80 00, the invalid code, so it is stored as 80 01, which is
    // -32767, high byte first.
    EXPECT_EQ(0x80, frame[488]);
    EXPECT_EQ(0x01, frame[489]);
    std::int32_t left = 0, right = 0;
    RKReadDVFrameSamplePair(frame.data(), 0, false, false, &left, &right);
    EXPECT_EQ(-32767, left);
    EXPECT_EQ(5, right);
    RKWriteDVFrameSamplePair(frame.data(), 7, false, true, -32768, 1000);
    RKReadDVFrameSamplePair(frame.data(), 7, false, true, &left, &right);
    // Codes at this end of the range are 64 apart, so -2047 expands to -32641.
    EXPECT_EQ(-32705 + 64, left) << "-2048 is stored as -2047";
    EXPECT_EQ(RKGetDVAudioTables().expand12[RKCompress16To12(1000) + 2048], right);
    // A 525/60 frame holds at most 1620 pairs, numbered from 0, so 1619 is the last index
    // accepted.
    EXPECT_THROW(RKWriteDVFrameSamplePair(frame.data(), 1620, false, false, 0, 0), RKException);
}

TEST(DVAudioSamples, SilentFramesCarryTheNominalCounts)
{
    RKInitDigitalVideo();
    struct Case {
        std::uint8_t format;
        unsigned seed;
    };
    std::set<int> counts525;
    // Twenty seeds are enough for both counts to turn up; the set below must hold exactly 1600 and
    // 1602.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        InstallDVFormat(1);
        std::srand(seed);
        std::vector<std::uint8_t> frame(120000, 0x55);
        RKWriteSilentDVFrameAudio(frame.data());
        RKDVAudioInfo info;
        RKReadDVFrameAudioInfo(frame.data(), &info);
        ASSERT_TRUE(info.found);
        EXPECT_EQ(48000, info.sampleRate);
        counts525.insert(info.samplesPerFrame);
        // Both start at 1 and the frame is filled with 0x55, so zeros can only come from silence
        // written as far as the last pair.
        std::int32_t left = 1, right = 1;
        RKReadDVFrameSamplePair(frame.data(), info.samplesPerFrame - 1, false, false, &left, &right);
        EXPECT_EQ(0, left);
        EXPECT_EQ(0, right);
    }
    EXPECT_EQ((std::set<int>{1600, 1602}), counts525);
    // After 525/60 frames, a 625/50 project's silence needs the larger
    // buffer: 1920 samples must fit.
    InstallDVFormat(2);
    std::vector<std::uint8_t> frame(144000, 0x55);
    RKWriteSilentDVFrameAudio(frame.data());
    RKDVAudioInfo info;
    RKReadDVFrameAudioInfo(frame.data(), &info);
    EXPECT_EQ(1920, info.samplesPerFrame);
    EXPECT_EQ(1, info.fiftyFields);
}

TEST(DVAudioSamples, OnlyTheSourcePackOfBlockThreeCounts)
{
    InstallDVFormat(1);
    std::vector<std::uint8_t> frame(120000, 0xFF);
    const std::uint8_t pack[] = {0x50, 0xD4, 0x00, 0xC0, 0xC0};
    std::copy(pack, pack + 5, frame.begin() + 12000 + (6 + 48) * 80 + 3); // block 3 of sequence 1
    RKDVAudioInfo info;
    RKReadDVFrameAudioInfo(frame.data(), &info);
    EXPECT_FALSE(info.found);
    std::copy(pack, pack + 5, frame.begin() + 4323);
    RKReadDVFrameAudioInfo(frame.data(), &info);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(1600, info.samplesPerFrame);
}

TEST(DVAudioSamples, StoringBeyondTheFrameIsRefused)
{
    InstallDVFormat(1);
    std::vector<std::uint8_t> frame(120000, 0);
    std::vector<std::int16_t> samples(2 * 100, 1);
    RKDVAudioPacks record{};
    EXPECT_THROW(RKStoreDVFrameSamples525(frame.data(), samples.data(), 1, &record, 1621), RKException);
    // 100 pairs starting at 1600 would end at 1700, past 1620. Starting at 1520 they end exactly
    // at 1620, which is accepted and becomes the record's sample count.
    EXPECT_THROW(RKStoreDVFrameSamples525(frame.data(), samples.data(), 100, &record, 1600), RKException);
    RKStoreDVFrameSamples525(frame.data(), samples.data(), 100, &record, 1520);
    EXPECT_EQ(1620, record.source.samplesPerFrame);
}

// A 525/60 frame with 1600 stored samples: the left channel a ramp.
std::vector<std::uint8_t> FrameWithRamp()
{
    std::vector<std::uint8_t> frame(120000, 0);
    // Writes the packs first, since the information read from them below tells the insert how many
    // pairs the frame takes.
    RKWriteSilentDVFrameAudio(frame.data());
    // Sized for 1602 pairs, the larger of the two counts a silent frame may get.
    std::vector<std::int16_t> samples(2 * 1602);
    for (int i = 0; i < 1602; ++i) {
        samples[2 * i] = static_cast<std::int16_t>(i * 10);
        // Right is the negative of left, so a channel copied over the other can be told by its
        // sign.
        samples[2 * i + 1] = static_cast<std::int16_t>(-i * 10);
    }
    RKDVAudioInfo info;
    RKReadDVFrameAudioInfo(frame.data(), &info);
    RKInsertDVFrameAudio(frame.data(), &info, samples.data(), info.samplesPerFrame);
    return frame;
}

TEST(DVAudioRepair, DamagedChannelsAreReplacedAndTheNextFrameFadesIn)
{
    InstallDVFormat(1);
    RKResetDVAudioState(1);
    std::srand(3);
    auto damage = [](std::vector<std::uint8_t>& frame, int count) {
        for (int n = 0; n < count; ++n) {
            const int at = RKGetDVAudioTables().channel1_525[100 + n];
            // Plants the invalid code 0x8000 in the left channel from sample 100 on, leaving the
            // right channel whole.
            frame[at] = 0x80;
            frame[at + 1] = 0x00;
        }
    };
    auto oneInvalid = FrameWithRamp();
    damage(oneInvalid, 1);
    const auto before = oneInvalid;
    RKRepairDVFrameAudio(oneInvalid.data());
    EXPECT_EQ(before, oneInvalid) << "one invalid sample is not repaired";

    auto twoInvalid = FrameWithRamp();
    damage(twoInvalid, 2);
    RKRepairDVFrameAudio(twoInvalid.data());
    std::int32_t left = 0, right = 0;
    RKReadDVFrameSamplePair(twoInvalid.data(), 100, false, false, &left, &right);
    EXPECT_EQ(right, left) << "the right channel copied over the left";

    // The fade comes from the repair just made, so this frame must follow directly. Its sample 16
    // was 160 and is halved to 80; the frame after it is left unchanged.
    auto next = FrameWithRamp();
    RKRepairDVFrameAudio(next.data());
    RKReadDVFrameSamplePair(next.data(), 0, false, false, &left, &right);
    EXPECT_EQ(0, left);
    RKReadDVFrameSamplePair(next.data(), 16, false, false, &left, &right);
    EXPECT_EQ(160 * 16 / 32, left) << "faded in over 32 pairs";
    auto after = FrameWithRamp();
    const auto untouched = after;
    RKRepairDVFrameAudio(after.data());
    EXPECT_EQ(untouched, after);
    RKDisposeDVAudioBuffers();
}

TEST(DVAudioFeed, TailSmoothingAndEndFades)
{
    RKResetDVAudioState(1);
    RKDVAudioInfo info{};
    info.samplesPerFrame = 200;
    std::vector<std::int16_t> first(400, 1000), second(400, 0);
    // With 200 pairs, the 128-pair tail starts at pair 72. The second call blends this kept tail
    // of 1000s into its zeros with a growing weight, which reaches 64 / 128 at pair 136 and gives
    // 500.
    RKSmoothDVAudioTail(first.data(), &info, 2, 2); // keeps the tail
    RKSmoothDVAudioTail(second.data(), &info, 1, 2);
    EXPECT_EQ(0, second[2 * 72]) << "pair 0 of the tail keeps the new sample";
    EXPECT_EQ(static_cast<std::int16_t>(1000 * 64 / 128), second[2 * (72 + 64)]);
    std::vector<std::int16_t> reversed(400, 6400);
    // Each end has a ramp of 64 pairs: pair 32 gets half of 6400, the first and last pairs get 0,
    // and pair 100 lies outside both ramps.
    RKFadeDVAudioEnds(reversed.data(), &info, -1);
    EXPECT_EQ(0, reversed[0]);
    EXPECT_EQ(6400 * 32 / 64, reversed[2 * 32]);
    EXPECT_EQ(0, reversed[2 * 199]);
    EXPECT_EQ(6400, reversed[2 * 100]);
    RKDisposeDVAudioBuffers();
}

} // namespace
