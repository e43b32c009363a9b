// DV fixtures made by ffmpeg, read by the DV layer and checked against
// ffprobe and mediainfo; frames decoded through format sequences against
// ffmpeg's decode; frames made here decoded by ffmpeg.
#include "media/RKDVAudio.h"
#include "media/RKDVDrawPort.h"
#include "media/RKDVFrameMetadata.h"
#include "media/RKDigitalVideo.h"
#include "media/RKFormatSequence.h"
#include "media/tests/DVFixtures.h"
#include "media/tests/DVFormatDouble.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/media/KSMovieStorage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the DV layer over the shared fixtures and over frames made here, and compares its answers
// with what ffprobe, mediainfo and ffmpeg say about the same bytes. The suite setup starts the
// layer, makes a scratch folder and makes sure the fixtures exist. Each test then installs the
// format it needs first, because the installed format is shared by the whole process and stays
// until the next install. Printed answers come back through Capture, decoded pictures and sound as
// raw files through ReadAll.
std::string Capture(const std::string& command)
{
    std::string out;
    // The deleter closes the pipe on every way out. If popen fails the pointer is null, the loop
    // below does not run and the caller gets an empty string; the command's exit status is not
    // passed on.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty vector instead of an error, so size checks in
    // the tests are what catch a missing file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DVFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RKInitDigitalVideo();
        // The process id keeps the scratch files of test processes running side by side apart;
        // teardown removes the whole folder.
        sFolder = fs::temp_directory_path() / ("torvel-dvframes-" + std::to_string(getpid()));
        fs::create_directories(sFolder);
        std::string failed;
        ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    }
    static void TearDownTestSuite() { fs::remove_all(sFolder); }
    static std::string Path(const std::string& name) { return DVFixturePath(name); }
    static inline fs::path sFolder;
};

TEST_F(DVFramesTest, PacksAgreeWithFFprobeAndMediainfo)
{
    for (const DVFixture& f : kDVFixtures) {
        SCOPED_TRACE(f.name);
        InstallDVFormat(f.format);
        const auto bytes = ReadAll(Path(f.name));
        // A frame is 12000 bytes per DIF sequence: 12 sequences make 144000 bytes in 625/50, 10
        // make 120000 in 525/60.
        const std::size_t frameSize = f.height == 576 ? 144000 : 120000;
        ASSERT_GE(bytes.size(), frameSize);
        RKDVFrameMetadata metadata;
        RKReadDVFrameAuxPacks(&metadata, bytes.data());
        const std::string aspect = Capture("ffprobe -v error -select_streams v -show_entries stream=display_aspect_ratio "
                                           "-of csv=p=0 " + Path(f.name));
        EXPECT_EQ(aspect.find("16:9") != std::string::npos, RKDVMetadataIsWidescreen(&metadata)) << aspect;

        // The recording date mediainfo reports, from our packs.
        const std::string recorded = Capture("mediainfo --Inform='General;%Recorded_Date%' " + Path(f.name));
        ASSERT_TRUE(metadata.foundRecDate && metadata.foundRecTime);
        char ours[64];
        std::snprintf(ours, sizeof ours, "%04d-%02d-%02d %02d:%02d:%02d", metadata.recDate.year, metadata.recDate.month,
                      metadata.recDate.day, metadata.recTime.hours, metadata.recTime.minutes, metadata.recTime.seconds);
        // Only the start has to match, so mediainfo may print more after the seconds.
        EXPECT_EQ(0u, recorded.find(ours)) << recorded << " / " << ours;
        char text[256];
        RKFormatDVRecordingDate(&metadata, text);
        EXPECT_NE(nullptr, std::strstr(text, "2004")) << text;

        RKDVAudioInfo info;
        RKReadDVFrameAudioInfo(bytes.data(), &info);
        ASSERT_TRUE(info.found);
        EXPECT_EQ(f.sampleRate, info.sampleRate);
        EXPECT_EQ(f.height == 576 ? 1 : 0, info.fiftyFields);

        // A tape played at normal forward speed, in either system; the same
        // frame played backwards or at another speed is not.
        EXPECT_TRUE(RKDVFrameIsNormalSpeed(bytes.data()));
        // The speed byte is changed in a copy of the first frame, because the untouched bytes are
        // still needed for the sound check below.
        std::vector<std::uint8_t> other(bytes.begin(), bytes.begin() + frameSize);
        for (std::uint8_t speed : {std::uint8_t(0x78), std::uint8_t(0x20), std::uint8_t(0xFF), std::uint8_t(0x80)}) {
            if (speed == RKGetDVFrameSpeedByte(bytes.data()))
                continue;
            // 5606 = (6 + 16 * 4) * 80 + 3 + 3: audio block 4 of the first sequence, past the
            // three id bytes, fourth byte of the source control pack. Its top bit is the direction
            // and the low seven bits the speed.
            other[5606] = speed;
            EXPECT_FALSE(RKDVFrameIsNormalSpeed(other.data())) << int(speed);
        }

        // The frame's samples are those ffmpeg decodes first.
        const std::string pcm = (sFolder / "audio.raw").string();
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i " + Path(f.name) + " -map 0:a -f s16le " + pcm).c_str()));
        const auto decoded = ReadAll(pcm);
        std::vector<std::int16_t> samples(2 * 1944);
        std::int32_t count = 0;
        // The buffer size is passed in bytes: 2 * 1944 samples of two bytes are 7776. The count
        // that comes back is per channel.
        RKExtractDVFrameAudio(bytes.data(), &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
        ASSERT_EQ(info.samplesPerFrame, count);
        // Each sample takes four bytes, two channels of 16 bits, so 1920 samples need 7680. ffmpeg
        // decoded the whole file, and only its first frame's worth is compared.
        ASSERT_GE(decoded.size(), static_cast<std::size_t>(count) * 4);
        std::vector<std::int16_t> reference(static_cast<std::size_t>(count) * 2);
        std::memcpy(reference.data(), decoded.data(), reference.size() * 2);
        EXPECT_EQ(reference, std::vector<std::int16_t>(samples.begin(), samples.begin() + 2 * count));

        // Through the media framework: the movie of the file knows it too.
        Handle ref = KSNewPathDataRef(Path(f.name).c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        EXPECT_EQ(f.wide, RKDVMovieIsWidescreen(GetTrackMedia(GetMovieIndTrack(movie, 1))));
        DisposeMovie(movie);
        DisposeHandle(ref);
    }
}

TEST_F(DVFramesTest, WidescreenFlagRewrittenInAWholeFile)
{
    const DVFixture& f = kDVFixtures[0];
    InstallDVFormat(f.format);
    const std::string copy = (sFolder / "rewritten.dv").string();
    // The fixtures are shared by other tests and processes, so the flag is rewritten in a private
    // copy.
    fs::copy_file(Path(f.name), copy, fs::copy_options::overwrite_existing);
    FLRef ref;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(copy.c_str()), &ref, nullptr));
    ASSERT_TRUE(RKSetDVFileWidescreen(&ref, true));
    const std::string aspect =
        Capture("ffprobe -v error -select_streams v -show_entries stream=display_aspect_ratio -of csv=p=0 " + copy);
    EXPECT_NE(std::string::npos, aspect.find("16:9")) << aspect;
    // A file cut inside a frame: the whole frames are rewritten, the result says not all.
    fs::resize_file(copy, 120000 + 5000);
    EXPECT_TRUE(RKSetDVFileWidescreen(&ref, false)) << "one whole frame";
    fs::resize_file(copy, 0);
    EXPECT_FALSE(RKSetDVFileWidescreen(&ref, false)) << "an empty file";
}

// Peak signal-to-noise ratio in decibels over the first three bytes of each four-byte pixel; the
// fourth is skipped. Both buffers must hold pixels * 4 bytes and pixels must not be zero. Equal
// pictures would divide by zero, so they return 99. The 40 dB asked for below means a mean squared
// error under about 6.5 (65025 / 6.5 is about 10000), or roughly 2.5 levels per channel.
double Psnr(const std::vector<std::uint8_t>& a, const std::uint8_t* b, std::size_t pixels)
{
    double sum = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const int d = a[i * 4 + c] - b[i * 4 + c];
            sum += d * d;
        }
    const double mse = sum / (pixels * 3.0);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(DVFramesTest, FormatSequenceFramesMatchFFmpeg)
{
    // One fixture of each system, and one of each aspect.
    for (const DVFixture& f : {kDVFixtures[0], kDVFixtures[3]}) {
        SCOPED_TRACE(f.name);
        InstallDVFormat(f.format);
        const auto bytes = ReadAll(Path(f.name));
        const std::string rgb = (sFolder / "frames.rgb").string();
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i " + Path(f.name) + " -f rawvideo -pix_fmt bgra " + rgb).c_str()));
        const auto reference = ReadAll(rgb);
        // A Rect lists top, left, bottom, right, so the height comes before the width.
        const Rect bounds{0, 0, static_cast<std::int16_t>(f.height), 720};
        GWorldPtr world = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        _RKFormatSequence* sequence = RKNewFormatSequence(0, world);
        RKSetFormatSequenceSingleField(sequence, 0);
        const std::size_t frameSize = static_cast<std::size_t>(sequence->frameBufferSize);
        // The fixtures last 0.24 seconds, 6 frames at 25 per second, so three frames stay inside
        // the file.
        for (std::size_t frame = 0; frame < 3; ++frame) {
            std::memcpy(RKFormatSequenceFrameBuffer(sequence), bytes.data() + frame * frameSize, frameSize);
            // Drawing does nothing while this is 0, as the check near the end of the loop shows,
            // so it must be set after the bytes are copied in.
            sequence->frameLoaded = 1;
            RKDVDrawFrameInBuffer(sequence, -1, nullptr, nullptr, 0);
            if (frame == 0) {
                EXPECT_NE(0, sequence->sequence) << "the fast path begins a sequence";
            }
            const ImageSequence first = sequence->sequence;
            PixMapHandle map = GetGWorldPixMap(world);
            // Rows are copied one by one because a pixmap's row stride may be larger than the 720
            // * 4 = 2880 bytes of picture.
            std::vector<std::uint8_t> picture(720u * f.height * 4);
            for (int y = 0; y < f.height; ++y)
                std::memcpy(picture.data() + y * 2880, GetPixBaseAddr(map) + y * GetPixRowBytes(map), 2880);
            EXPECT_GT(Psnr(picture, reference.data() + frame * picture.size(), 720u * f.height), 40.0);
            EXPECT_EQ(first, sequence->sequence) << "and reuses it";
        }
        // Another port decodes once and leaves the running sequence.
        const ImageSequence running = sequence->sequence;
        const Rect small{0, 0, 60, 80};
        GWorldPtr thumbnail = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&thumbnail, 32, &small, nullptr, nullptr, 0));
        RKDVDrawFrameFieldInBuffer(sequence, 256, &small, thumbnail);
        EXPECT_EQ(running, sequence->sequence);
        // A port change ends and restarts the sequence; the same port does not.
        RKSetFormatSequenceDestination(sequence, world, nullptr, -1, -2);
        EXPECT_EQ(running, sequence->sequence);
        RKSetFormatSequenceDestination(sequence, thumbnail, nullptr, -1, -2);
        EXPECT_NE(running, sequence->sequence);
        // A frame of the other system is reported with the layer's message.
        std::memcpy(RKFormatSequenceFrameBuffer(sequence), bytes.data(), frameSize);
        // The top bit of byte 3 tells the systems apart, clear for 525/60 and set for 625/50.
        // Flipping it turns either fixture's frame into one of the other system.
        RKFormatSequenceFrameBuffer(sequence)[3] ^= 0x80;
        try {
            RKDVDrawFrameInBuffer(sequence, -1, nullptr, nullptr, 0);
            ADD_FAILURE() << "a frame of the other system decoded";
        } catch (const RKException& failure) {
            EXPECT_STREQ("Failed to decompress the frame", failure.errorMessage);
            EXPECT_EQ(kRKOSStatusFailure, failure.failureMode);
        }
        sequence->frameLoaded = 0;
        EXPECT_NO_THROW(RKDVDrawFrameInBuffer(sequence, -1, nullptr, nullptr, 0)) << "nothing loaded, nothing drawn";
        // The sequence goes before the worlds it draws into, and the call takes the pointer's
        // address so that it can set it to null.
        RKEndAndDisposeFormatSequence(&sequence);
        EXPECT_EQ(nullptr, sequence);
        DisposeGWorld(thumbnail);
        DisposeGWorld(world);
    }
    try {
        RKDVDrawSequenceEnd(nullptr);
        ADD_FAILURE();
    } catch (const RKException& failure) {
        EXPECT_STREQ("invalid dispose of NULL pointer in RKDVDrawSequenceEnd", failure.errorMessage);
    }
}

TEST_F(DVFramesTest, ColourFramesAndStoredSoundDecodeInFFmpeg)
{
    for (std::uint8_t format : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(format));
        InstallDVFormat(format);
        CGrafPtr before = nullptr;
        GDHandle device = nullptr;
        // Measuring the frame buffer must leave the caller's current port in place, so the port is
        // noted before and compared after.
        GetGWorld(&before, &device);
        EXPECT_EQ(format == 2 ? 144000 : 120000, RKMeasureFrameBufferSize());
        CGrafPtr after = nullptr;
        GetGWorld(&after, &device);
        EXPECT_EQ(before, after);

        const RGBColor red{65535, 0, 0};
        std::uint8_t* frame = RKNewColorDVFrame(0, &red);
        // 48000 / 25 gives 1920 samples per frame; 525/60 does not divide evenly, and 1600 is the
        // count used here.
        const int samples = format == 2 ? 1920 : 1600;
        std::vector<std::int16_t> sound(2 * samples);
        for (int i = 0; i < samples; ++i) {
            // Two ramps of different slope and direction, so swapped channels or misplaced samples
            // cannot compare equal. Both stay within 16 bits: at i = 1919 they reach 20623 and
            // -595.
            sound[2 * i] = static_cast<std::int16_t>(i * 17 - 12000);
            sound[2 * i + 1] = static_cast<std::int16_t>(9000 - i * 5);
        }
        RKDVAudioPacks packs;
        // The packs are read first because both the storing call and the final write take them.
        RKReadDVFrameAAUXPacks(&packs, frame);
        EXPECT_EQ(1, packs.found) << "silent audio with valid packs";
        if (format == 2)
            RKStoreDVFrameSamples625(frame, sound.data(), samples, &packs, 0);
        else
            RKStoreDVFrameSamples525(frame, sound.data(), samples, &packs, 0);
        RKWriteDVFrameAAUXPacks(&packs, frame);
        const std::string dv = (sFolder / "made.dv").string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ffmpeg opens it.
        std::ofstream(dv, std::ios::binary).write(reinterpret_cast<const char*>(frame), format == 2 ? 144000 : 120000);
        RKDisposePtr(frame);
        const std::string rgb = (sFolder / "made.rgb").string();
        const std::string pcm = (sFolder / "made.pcm").string();
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i " + dv + " -f rawvideo -pix_fmt rgb24 " + rgb +
                                  " -map 0:a -f s16le " + pcm).c_str()));
        const auto pixels = ReadAll(rgb);
        ASSERT_FALSE(pixels.empty());
        // Dividing by 3 before halving keeps the index on a red byte: 720 x 480 has 345600 pixels,
        // so pixel 172800, the first of row 240, at byte 518400.
        const std::size_t middle = (pixels.size() / 3 / 2) * 3;
        // The limits are loose because the colour goes through lossy video coding; the sound below
        // is stored as plain PCM and must come back bit for bit.
        EXPECT_GT(pixels[middle], 220);
        EXPECT_LT(pixels[middle + 1], 40);
        const auto decoded = ReadAll(pcm);
        ASSERT_EQ(static_cast<std::size_t>(samples) * 4, decoded.size());
        EXPECT_EQ(0, std::memcmp(decoded.data(), sound.data(), decoded.size()));
    }
}

TEST_F(DVFramesTest, BlackFrameIsMadeOnceAndAgainForANewFormat)
{
    InstallDVFormat(1);
    RKPrepareBlackDVFrame();
    const std::uint8_t* first = RKGetBlackDVFrame();
    RKPrepareBlackDVFrame();
    EXPECT_EQ(first, RKGetBlackDVFrame()) << "made once";
    EXPECT_EQ(0, RKGetBlackDVFrame()[3] & 0x80) << "525/60";
    InstallDVFormat(2);
    // No second prepare call is made: asking for the frame after a format change is enough to have
    // it rebuilt.
    EXPECT_NE(0, RKGetBlackDVFrame()[3] & 0x80) << "rebuilt as 625/50";
    RKTermDigitalVideo();
}

} // namespace
