// A frame's sound fed to a sound stream, and a sound output's mix written
// into frames, checked against ffmpeg's decode of the same frames.
#include "media/RKDVAudio.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDVFrameMetadata.h"
#include "media/RKDigitalVideo.h"
#include "media/RKMovieFrames.h"
#include "media/tests/DVAudioDouble.h"
#include "media/tests/DVFixtures.h"
#include "media/tests/DVFormatDouble.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKServiceRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the DV audio routines in both directions, with ffmpeg's decode of a single frame as the
// reference: sound taken out of a frame into stream buffers, and an output's mix or silence put
// into a frame. The routines under test reach the audio subsystem through one installed services
// pointer, so a test installs a double, makes the call and then reads back the double's call log,
// queued buffers and requests. The installed DV format and the audio state carried between frames
// are shared too, so tests set them before the calls that depend on them. The last part needs
// neither ffmpeg nor the fixtures; it places frames against an unreadable page to catch stray
// accesses.
std::vector<std::uint8_t> StreamTestRead(const std::string& path)
{
    // A file that cannot be opened gives an empty vector rather than an error, so it shows up only
    // in the sizes the callers compare.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DVAudioStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RKInitDigitalVideo();
        // The process id keeps test processes that run at the same time from overwriting each
        // other's frame.dv and frame.pcm.
        sFolder = fs::temp_directory_path() / ("torvel-dvstream-" + std::to_string(getpid()));
        fs::create_directories(sFolder);
        std::string failed;
        ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }
    void SetUp() override { RKInstallAudioServices(&audio); }
    // Clears the pointer whichever double was installed last, since several tests replace the
    // fixture's double with a local one.
    void TearDown() override { RKInstallAudioServices(nullptr); }

    // The first frame of a fixture.
    static std::vector<std::uint8_t> FirstFrame(const DVFixture& f)
    {
        auto bytes = StreamTestRead(DVFixturePath(f.name));
        // Cuts the file after its first frame: 12 sequences of 12000 bytes for 625/50, 10 for
        // 525/60. A shorter file would be padded with zeros.
        bytes.resize(f.height == 576 ? 144000 : 120000);
        return bytes;
    }
    // One frame written alone and decoded by ffmpeg: its first stereo pair
    // of channels as interleaved 16-bit samples.
    static std::vector<std::int16_t> FFmpegSamples(const std::vector<std::uint8_t>& frame)
    {
        const std::string dv = (sFolder / "frame.dv").string();
        const std::string pcm = (sFolder / "frame.pcm").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffmpeg opens it.
        std::ofstream(dv, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), frame.size());
        const std::string command = "ffmpeg -v error -y -i " + dv + " -map 0:a:0 -f s16le " + pcm;
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        const auto bytes = StreamTestRead(pcm);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        // Copies ffmpeg's little-endian samples as they are, so the comparisons rely on a
        // little-endian host.
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    static inline fs::path sFolder;
    DVAudioDouble audio;
};

// Gives the frame's right channel a ramp of its own (ffmpeg's tone is the
// same in both), and with twelveBit rewrites its sound as 12-bit 32 kHz
// samples, as camcorders record in their four-channel mode.
void MakeChannelsDiffer(std::vector<std::uint8_t>& frame, bool pal, bool twelveBit)
{
    RKDVAudioInfo info;
    // Room for 1944 pairs, the most a 625/50 frame holds, so that either system fits. The
    // extraction takes this capacity in bytes, hence the factor of 2 in the call.
    std::vector<std::int16_t> samples(2 * 1944);
    std::int32_t count = 0;
    RKExtractDVFrameAudio(frame.data(), &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
    ASSERT_GT(count, 0);
    if (twelveBit) {
        // The pack stores the sample count as its distance from a minimum, in the low six bits:
        // 1280 - 1264 = 16 for 625/50 and 1067 - 1053 = 14 for 525/60. The upper two bits of the
        // byte are kept.
        const int minimum = pal ? 1264 : 1053;
        count = pal ? 1280 : 1067;
        frame[4324] = static_cast<std::uint8_t>((frame[4324] & 0xC0) | (count - minimum));
        frame[4327] = static_cast<std::uint8_t>((frame[4327] & 0xC0) | 2 << 3 | 1);
    }
    // The right channel is a sawtooth from -10000: pair 540 gets 19980 - 10000 = 9980, and pair
    // 541 wraps to 17 - 10000 = -9983. With channels that differ, a swapped or duplicated channel
    // cannot pass.
    for (int n = 0; n < count; ++n)
        RKWriteDVFrameSamplePair(frame.data(), n, pal, twelveBit, samples[2 * n], n * 37 % 20000 - 10000);
}

TEST_F(DVAudioStreamTest, AFedFrameFillsABufferWithItsSamples)
{
    struct Case {
        int fixture;
        bool twelveBit;
        bool reverse;
    };
    // Each system is fed 16-bit sound in both directions; 12-bit sound is fed forward for both and
    // reversed for 625/50.
    for (const Case& c : {Case{0, false, false}, Case{0, false, true}, Case{2, false, false}, Case{3, false, true},
                          Case{2, true, false}, Case{2, true, true}, Case{0, true, false}}) {
        const DVFixture& f = kDVFixtures[c.fixture];
        SCOPED_TRACE(std::string(f.name) + (c.twelveBit ? " 12-bit" : " 16-bit") + (c.reverse ? " reversed" : ""));
        InstallDVFormat(f.format);
        const bool pal = f.height == 576;
        auto frame = FirstFrame(f);
        MakeChannelsDiffer(frame, pal, c.twelveBit);
        RKDVAudioInfo info;
        RKReadDVFrameAudioInfo(frame.data(), &info);
        // Confirms that the rewritten pack is read as intended before ffmpeg's decode is used as
        // the reference.
        ASSERT_EQ(c.twelveBit ? 1 : 0, info.quantization);
        auto expected = FFmpegSamples(frame);
        ASSERT_EQ(static_cast<std::size_t>(info.samplesPerFrame) * 2, expected.size());
        // Reverses the order of whole pairs, so left stays left: L0 R0 L1 R1 L2 R2 becomes L2 R2
        // L1 R1 L0 R0.
        if (c.reverse)
            for (std::size_t i = 0, j = expected.size() - 2; i < j; i += 2, j -= 2)
                std::swap_ranges(expected.begin() + i, expected.begin() + i + 2, expected.begin() + j);

        // A new double for each case, because its call log and queue only grow and a buffer it has
        // handed out is not offered again.
        DVAudioDouble stream;
        RKInstallAudioServices(&stream);
        _RKClip clip{};
        clip.reverseDirection = c.reverse;
        RKFeedDVFrameAudioToSoundStream(stream.Stream(), &clip, frame.data(), f.format, 7, 1, 1, 42);
        EXPECT_EQ((std::vector<std::string>{"get", "queue", "start 7", "feed 7"}), stream.calls);
        ASSERT_EQ(1u, stream.queued.size());
        const RKSoundStreamBuffer& buffer = *stream.queued[0];
        EXPECT_EQ(info.samplesPerFrame, buffer.frames);
        // The rate is 16.16 fixed point. 48000 << 16 is 0xBB800000, too large for a signed 32-bit
        // value, so the cast to unsigned must come before the shift.
        EXPECT_EQ(static_cast<std::uint32_t>(info.sampleRate) << 16, buffer.rate);
        EXPECT_EQ(42, buffer.tag);
        EXPECT_EQ(expected, DVAudioDouble::Samples(buffer));
    }
}

TEST_F(DVAudioStreamTest, FeedingWithoutBuffersRoomOrSound)
{
    struct Case {
        const char* what;
        int buffers;
        std::int32_t capacity;
        std::uint8_t format;
        bool soundInFrame;
        std::int32_t position, speed;
        bool fails;
        std::vector<std::string> calls;
        std::int32_t frames, tag;
    };
    const std::vector<std::string> played{"get", "queue", "start 3", "feed 3"};
    // When the feed fails, the buffer is still queued but the stream is neither started nor fed.
    // Silence takes the nominal count, 48000 / 29.97 cut to 1601 or 48000 / 25 = 1920, limited to
    // the buffer's capacity, as the 1500 shows. A tag of -1 replaces the caller's 9 whenever the
    // frame's own sound was not delivered.
    const Case cases[] = {
        {"no free buffer: dropped, still played", 0, 4000, 1, true, 1, 1, false, {"get", "start 3", "feed 3"}, 0, 0},
        {"no sound in a 525/60 frame", 4, 4000, 1, false, 1, 1, false, played, 1601, -1},
        {"no sound in a 625/50 frame", 4, 4000, 2, false, 1, 1, false, played, 1920, -1},
        {"more samples than the buffer holds", 4, 1500, 1, true, 1, 1, true, {"get", "queue"}, 1500, -1},
        {"zero speed", 4, 4000, 1, true, 1, 0, true, {"get", "queue"}, 1601, -1},
        {"negative position", 4, 4000, 1, true, -1, 1, true, {"get", "queue"}, 1601, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallDVFormat(c.format);
        // Bytes of 0xFF hold no audio packs, so the frame counts as one without sound unless
        // silence is written below.
        std::vector<std::uint8_t> frame(c.format == 2 ? 144000 : 120000, 0xFF);
        if (c.soundInFrame) {
            // The count that the silence writer stores varies with rand, so a fixed seed makes the
            // case repeatable.
            std::srand(1);
            RKWriteSilentDVFrameAudio(frame.data());
        }
        DVAudioDouble stream(c.buffers, c.capacity);
        RKInstallAudioServices(&stream);
        try {
            RKFeedDVFrameAudioToSoundStream(stream.Stream(), nullptr, frame.data(), c.format, 3, c.position, c.speed, 9);
            // Reached only when nothing was thrown, so a case that ought to fail but returns
            // normally is caught here.
            EXPECT_FALSE(c.fails);
        } catch (const RKException& failure) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        }
        EXPECT_EQ(c.calls, stream.calls);
        if (!stream.queued.empty()) {
            // The buffer goes back to the stream even when the frame failed.
            EXPECT_EQ(c.frames, stream.queued[0]->frames);
            EXPECT_EQ(c.tag, stream.queued[0]->tag);
            EXPECT_EQ(48000u << 16, stream.queued[0]->rate);
            const auto samples = DVAudioDouble::Samples(*stream.queued[0]);
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; }));
        }
    }
    DVAudioDouble stream;
    RKInstallAudioServices(&stream);
    // The frame is null as well, so the missing stream must be noticed before the frame is read.
    RKFeedDVFrameAudioToSoundStream(nullptr, nullptr, nullptr, 1, 3, 1, 1, 9);
    EXPECT_TRUE(stream.calls.empty()) << "no stream, nothing asked";
}

TEST_F(DVAudioStreamTest, AFrameWhosePacksClaimTheOtherSystemPlaysSilent)
{
    // A 625/50 frame's sound packs at the head of a 525/60-sized buffer: the
    // copy would run past the buffer's end if the packs were believed.
    InstallDVFormat(2);
    std::vector<std::uint8_t> pal(144000, 0xFF);
    std::srand(1);
    RKWriteSilentDVFrameAudio(pal.data());
    std::vector<std::uint8_t> frame(pal.begin(), pal.begin() + 120000);
    // Switched only after the silence is written, because the silence writer takes its layout from
    // the installed format. The feed must then judge the packs against 525/60.
    InstallDVFormat(1);
    DVAudioDouble stream;
    RKInstallAudioServices(&stream);
    RKFeedDVFrameAudioToSoundStream(stream.Stream(), nullptr, frame.data(), 1, 3, 1, 1, 9);
    ASSERT_EQ(1u, stream.queued.size());
    EXPECT_EQ(1601, stream.queued[0]->frames);
    // The same count and tag as for a 525/60 frame with no packs at all.
    EXPECT_EQ(-1, stream.queued[0]->tag);
}

TEST_F(DVAudioStreamTest, TheWrittenMixDecodesInFFmpeg)
{
    struct Case {
        const char* what;
        int fixture;       // the frame written into
        bool handOutMix;
        std::int32_t requested; // samples asked of the output
    };
    // The requested count is compared only for a fixture that is not at 48 kHz; a 48 kHz frame
    // must ask for its own count instead.
    for (const Case& c : {Case{"525/60 48 kHz", 0, true, 1601}, Case{"625/50 32 kHz, brought to 48 kHz", 2, true, 1920},
                          Case{"625/50 16:9", 3, true, 1920}, Case{"no mix: silence", 0, false, 1601},
                          Case{"no mix, 625/50", 2, false, 1920}}) {
        const DVFixture& f = kDVFixtures[c.fixture];
        SCOPED_TRACE(c.what);
        InstallDVFormat(f.format);
        auto frame = FirstFrame(f);
        RKDVAudioInfo original;
        RKReadDVFrameAudioInfo(frame.data(), &original);
        DVAudioDouble output;
        RKInstallAudioServices(&output);
        output.handOutMix = c.handOutMix;
        output.mix.resize(2 * 1944);
        // Left rises by 62 a pair and wraps once past 32767, while right falls by 14. No value
        // lands on -32768, which DV reserves for an invalid sample and which could not come back
        // unchanged.
        for (std::size_t i = 0; i < output.mix.size(); ++i)
            output.mix[i] = static_cast<std::int16_t>(i % 2 ? 9000 - 7 * static_cast<int>(i) : 31 * static_cast<int>(i) - 30000);
        std::srand(5);
        RKWriteDVFrameAudio(frame.data(), output.Output(), f.format, false);
        ASSERT_EQ(1u, output.requested.size());
        if (original.sampleRate == 48000) {
            EXPECT_EQ(original.samplesPerFrame, output.requested[0]);
        } else {
            EXPECT_EQ(c.requested, output.requested[0]) << "1280 at 32 kHz is 1920 at 48 kHz";
        }

        RKDVAudioPacks packs;
        RKReadDVFrameAAUXPacks(&packs, frame.data());
        ASSERT_TRUE(packs.found);
        EXPECT_EQ(48000, packs.source.sampleRate);
        EXPECT_EQ(2004, packs.recDate.year) << "the recording date is kept";
        const auto decoded = FFmpegSamples(frame);
        // Uses the count in the written pack, not the case's, since a silent frame may hold a
        // different nominal count.
        ASSERT_EQ(static_cast<std::size_t>(packs.source.samplesPerFrame) * 2, decoded.size());
        if (c.handOutMix) {
            EXPECT_EQ(output.requested[0], packs.source.samplesPerFrame);
            // Compares only as many samples as were decoded; the mix is longer than the frame
            // needs, and its rest is ignored.
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), output.mix.begin()));
        } else {
            EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](std::int16_t s) { return s == 0; }));
        }
    }
}

TEST_F(DVAudioStreamTest, StreamedBlocksCarryWhatAFrameHasNoRoomFor)
{
    InstallDVFormat(1);
    RKResetDVAudioState(1); // nothing carried
    audio.mix.resize(2 * 2500);
    // Wraps past 32767 from i = 4060 on, again without producing -32768.
    for (std::size_t i = 0; i < audio.mix.size(); ++i)
        audio.mix[i] = static_cast<std::int16_t>(i * 13 - 20000);
    // Frames without packs take 48000 / 29.97 samples, 1601: the first
    // block fills the first frame, its rest starts the second.
    struct Expected {
        std::size_t pulls;
        std::vector<std::pair<std::size_t, std::size_t>> runs; // pairs of the mix, in order
    };
    // The first frame takes 1601 of the 2500 pairs and leaves 899. The second starts with those
    // and needs 1601 - 899 = 702 from a new block. The pull counts are running totals, because
    // both frames use the fixture's one double.
    for (const Expected& e : {Expected{1, {{0, 1601}}}, Expected{2, {{1601, 2500}, {0, 702}}}}) {
        std::vector<std::uint8_t> frame(120000, 0xFF);
        RKWriteDVFrameAudio(frame.data(), audio.Output(), 1, true);
        EXPECT_EQ(e.pulls, static_cast<std::size_t>(std::count(audio.calls.begin(), audio.calls.end(), "pull")));
        std::vector<std::int16_t> expected;
        for (const auto& [from, to] : e.runs)
            expected.insert(expected.end(), audio.mix.begin() + 2 * from, audio.mix.begin() + 2 * to);
        RKDVAudioInfo info;
        std::vector<std::int16_t> samples(2 * 1944);
        std::int32_t count = 0;
        RKExtractDVFrameAudio(frame.data(), &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
        ASSERT_EQ(1601, count);
        samples.resize(2 * count);
        EXPECT_EQ(expected, samples);
    }
    // 1798 pairs of the second block are still unused here, so the audio buffers are disposed of
    // before another test runs.
    RKDisposeDVAudioBuffers();
}

TEST_F(DVAudioStreamTest, TheMovieToolboxStartsStreamsThenOutputs)
{
    RKInitMovieToolbox();
    EXPECT_EQ((std::vector<std::string>{"init streams", "init outputs"}), audio.calls);
    const double first = RKGetClockSeconds();
    EXPECT_GT(first, 0.0);
    // Equality is allowed, since two readings in quick succession may fall on the same clock tick.
    EXPECT_GE(RKGetClockSeconds(), first);
    EXPECT_NE(nullptr, RKGetMasterTimeBase());
}

// A frame whose last byte lies just before a page that cannot be read or
// written, so that any access past its end faults.
class GuardedFrame {
public:
    explicit GuardedFrame(std::size_t bytes) : mPage(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 120000 bytes
        // take 30 pages, or 122880 bytes, and the frame starts 2880 bytes in.
        const std::size_t used = (bytes + mPage - 1) / mPage * mPage;
        mLength = used + mPage;
        void* base = mmap(nullptr, mLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("no memory for a guarded frame");
        mBase = static_cast<std::uint8_t*>(base);
        if (mprotect(mBase + used, mPage, PROT_NONE) != 0)
            throw std::runtime_error("the guard page cannot be protected");
        // Only the end of the frame touches the guard page. An access just before its start lands
        // in ordinary mapped memory and does not fault.
        frame = mBase + used - bytes;
        size = bytes;
    }
    ~GuardedFrame() { munmap(mBase, mLength); }
    // A copy would unmap the same pages a second time.
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;

    std::vector<std::uint8_t> bytes() const { return std::vector<std::uint8_t>(frame, frame + size); }

    std::uint8_t* frame = nullptr;
    std::size_t size = 0;

private:
    std::size_t mPage;
    std::size_t mLength = 0;
    std::uint8_t* mBase = nullptr;
};

// A frame of one system whose audio source pack claims the other: every DV
// audio entry point treats it as a frame without packs, reading and writing
// nothing outside it.
TEST(DVAudioFrameBounds, PacksOfTheOtherSystemCountAsNoPacks)
{
    RKInitDigitalVideo();
    struct Case {
        std::uint8_t format;
        std::size_t bytes;
        std::uint8_t fieldBits; // PC3 of the pack: bit 5 set for 50 fields
    };
    // Formats 1 and 5 get a pack claiming 50 fields in a 120000-byte frame, and format 2 gets one
    // claiming 60 fields in a 144000-byte frame.
    for (const Case& c : {Case{1, 120000, 0xE0}, Case{5, 120000, 0xE0}, Case{2, 144000, 0xC0}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        InstallDVFormat(c.format);
        GuardedFrame guarded(c.bytes);
        std::uint8_t* frame = guarded.frame;
        // 48 kHz, 16-bit, the most samples the claimed system has.
        const std::uint8_t pack[] = {0x50, 0xFF, 0x30, c.fieldBits, 0xC0};
        // Offset 4323 is block 54 of the first sequence, 54 * 80, plus 3 bytes of block header.
        std::copy(pack, pack + 5, frame + 4323);
        const auto original = guarded.bytes();

        RKDVAudioInfo info;
        RKReadDVFrameAudioInfo(frame, &info);
        EXPECT_FALSE(info.found);
        std::vector<std::int16_t> samples(2 * 1944, 1000);
        // Starts at -1 so that the 0 expected below must have been written by the extraction.
        std::int32_t count = -1;
        RKExtractDVFrameAudio(frame, &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
        EXPECT_EQ(0, count);
        // An information record that claims the other system writes nothing.
        RKDVAudioInfo claimed{};
        claimed.found = 1;
        claimed.fiftyFields = c.fieldBits & 0x20 ? 1 : 0;
        claimed.samplesPerFrame = claimed.fiftyFields ? 1944 : 1620;
        RKInsertDVFrameAudio(frame, &claimed, samples.data(), claimed.samplesPerFrame);
        RKResetDVAudioState(c.format);
        RKRepairDVFrameAudio(frame);
        EXPECT_EQ(0, RKGetDVFrameAudioLevel(frame));
        RKFadeDVFrameAudio(frame, -1);
        RKFadeDVFrameAudio(frame, 1);
        // One comparison covers every call since the snapshot: the insert, the repair, the level
        // reading and both fades must have left the frame alone.
        EXPECT_EQ(original, guarded.bytes());

        DVAudioDouble audio;
        RKInstallAudioServices(&audio);
        RKFeedDVFrameAudioToSoundStream(audio.Stream(), nullptr, frame, c.format, 0, 1, 1, -1);
        ASSERT_EQ(1u, audio.queued.size());
        EXPECT_EQ(c.bytes == 144000 ? 1920 : 1601, audio.queued[0]->frames) << "silence";
        EXPECT_EQ(std::vector<std::int16_t>(2u * audio.queued[0]->frames, 0), DVAudioDouble::Samples(*audio.queued[0]));
        // Writing a mix or silence keeps to the frame's own format.
        audio.mix.assign(2 * 2000, 500);
        // The results of these two writes are not compared; a write past the end would hit the
        // guard page and stop the process.
        RKWriteDVFrameAudio(frame, audio.Output(), c.format, false);
        RKWriteSilentDVFrameAudio(frame);
        // Must come before the local double goes out of scope at the end of the loop body.
        RKInstallAudioServices(nullptr);
        RKDisposeDVAudioBuffers();
    }
}

} // namespace
