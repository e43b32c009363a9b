// DV through decompression sequences and one-shot calls, against ffmpeg's
// own decode; compression read back by ffmpeg; drawing a movie's frame.
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/flint/FLMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, not an error, so callers find a missing
// output through their size checks.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Peak signal-to-noise ratio in decibels: the higher, the closer the pictures. If every channel is
// off by 1, mse is 1 and the result is about 48.1; identical pictures would divide by zero, so
// they get a fixed 99. pixels must not be zero.
double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels)
{
    // Colour channels only; a and b are 32-bit 0xAARRGGBB words.
    double sum = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i * 4, 4);
        std::memcpy(&y, b + i * 4, 4);
        // Shift 24 is left out so that a difference in alpha can't lower the score.
        for (int shift : {0, 8, 16}) {
            const int d = static_cast<int>((x >> shift) & 0xFF) - static_cast<int>((y >> shift) & 0xFF);
            sum += d * d;
        }
    }
    const double mse = sum / (pixels * 3.0);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One row per DV system. rate and pixels are pasted as text into the ffmpeg command, while
// frameBytes is the fixed size of a compressed frame, which lets the tests step through a raw
// stream by multiplication.
struct Standard {
    const char* name;
    int height;
    CodecType codec;
    const char* rate;
    const char* pixels;
    long frameBytes;
};
constexpr Standard kStandards[] = {
    {"525/60", 480, kDVCNTSCCodecType, "30000/1001", "yuv411p", 120000},
    {"625/50", 576, kDVCPALCodecType, "25", "yuv420p", 144000},
};

class ImageCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time out of each other's folders.
        mFolder = fs::temp_directory_path() / ("torvel-codec-" + std::to_string(getpid()));
        fs::create_directories(mFolder);
    }
    void TearDown() override { fs::remove_all(mFolder); }
    std::string Path(const std::string& name) const { return (mFolder / name).string(); }

    // The caller owns the handle and must dispose it. Clearing the block first leaves every field
    // not set here at zero.
    static Handle Description(const Standard& s)
    {
        Handle h = NewHandleClear(sizeof(ImageDescription));
        auto* d = reinterpret_cast<ImageDescription*>(*h);
        d->idSize = sizeof(ImageDescription);
        d->cType = s.codec;
        d->width = 720;
        d->height = static_cast<std::int16_t>(s.height);
        d->depth = 24;
        return h;
    }
    fs::path mFolder;
};

TEST_F(ImageCodecTest, SequenceFramesMatchFFmpegsDecode)
{
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        const std::string dv = Path("clip.dv");
        const std::string rgb = Path("clip.rgb");
        // The two commands are joined by &&, so a failure of either gives a nonzero status. Both
        // standards use the same file names, and -y lets the second pass overwrite the first. At
        // 25 frames a second, 0.12 s makes 3 frames.
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x" + std::to_string(s.height) +
                                  ":rate=" + s.rate + " -t 0.12 -pix_fmt " + s.pixels + " -c:v dvvideo -f dv " + dv +
                                  " && ffmpeg -v error -y -i " + dv + " -f rawvideo -pix_fmt bgra " + rgb)
                                     .c_str()));
        const auto frames = ReadAll(dv);
        const auto reference = ReadAll(rgb);
        const std::size_t pictureBytes = 720u * s.height * 4;
        // Equal frame counts are what let one index f address both buffers in the loop below.
        ASSERT_EQ(frames.size() / s.frameBytes, reference.size() / pictureBytes);

        // Rect takes top, left, bottom, right, so the height comes before the width.
        const Rect bounds{0, 0, static_cast<std::int16_t>(s.height), 720};
        GWorldPtr world = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        Handle desc = Description(s);
        ImageSequence sequence = 0;
        ASSERT_EQ(noErr, DecompressSequenceBegin(&sequence, reinterpret_cast<ImageDescriptionHandle>(desc), world,
                                                 nullptr, nullptr, nullptr, srcCopy, nullptr, 0, codecMaxQuality,
                                                 anyCodec));
        PixMapHandle map = GetGWorldPixMap(world);
        for (std::size_t f = 0; f < frames.size() / s.frameBytes; ++f) {
            SCOPED_TRACE(f);
            ASSERT_EQ(noErr, DecompressSequenceFrameS(sequence, reinterpret_cast<Ptr>(const_cast<std::uint8_t*>(
                                                                    frames.data() + f * s.frameBytes)),
                                                      s.frameBytes, 0, nullptr, nullptr));
            // Rows of the world may be padded; compare them one by one.
            std::vector<std::uint8_t> picture(pictureBytes);
            for (int y = 0; y < s.height; ++y)
                std::memcpy(picture.data() + y * 720 * 4, GetPixBaseAddr(map) + y * GetPixRowBytes(map), 720 * 4);
            // 40 dB allows a mean squared error of about 6.5, roughly 2.5 levels per channel: room
            // for rounding differences between decoders, but not for a wrong or shifted picture.
            EXPECT_GT(Psnr(picture.data(), reference.data() + f * pictureBytes, 720u * s.height), 40.0);
        }
        // A damaged frame is refused, and the sequence goes on.
        std::vector<std::uint8_t> shortFrame(frames.begin(), frames.begin() + 1000);
        EXPECT_NE(noErr, DecompressSequenceFrameS(sequence, reinterpret_cast<Ptr>(shortFrame.data()), 1000, 0,
                                                  nullptr, nullptr));
        // Single field at low accuracy still gives the picture.
        EXPECT_EQ(noErr, SetDSequenceFlags(sequence, codecDSequenceSingleField, codecDSequenceSingleField));
        EXPECT_EQ(noErr, SetDSequenceAccuracy(sequence, codecLowQuality));
        // Frame 0 goes through the same sequence that refused the short frame, so noErr here also
        // shows that the refusal did not end it.
        EXPECT_EQ(noErr, DecompressSequenceFrameS(sequence, reinterpret_cast<Ptr>(const_cast<std::uint8_t*>(frames.data())),
                                                  s.frameBytes, 0, nullptr, nullptr));
        EXPECT_EQ(noErr, CDSequenceEnd(sequence));
        // The first call retired the sequence id, so ending it again must be reported as a bad
        // parameter.
        EXPECT_EQ(paramErr, CDSequenceEnd(sequence));
        DisposeHandle(desc);
        DisposeGWorld(world);
    }
}

TEST_F(ImageCodecTest, CompressedFramesDecodeInFFmpegWithTheirColour)
{
    for (const Standard& s : kStandards) {
        SCOPED_TRACE(s.name);
        const Rect bounds{0, 0, static_cast<std::int16_t>(s.height), 720};
        GWorldPtr world = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        CGrafPtr savedPort;
        GDHandle savedDevice;
        // RGBForeColor and PaintRect act on the current port. The old port is saved and put back
        // so that the world is no longer current when it is disposed.
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(world, nullptr);
        const RGBColor red{65535, 0, 0};
        RGBForeColor(&red);
        PaintRect(&bounds);
        SetGWorld(savedPort, savedDevice);
        long size = 0;
        ASSERT_EQ(noErr, GetMaxCompressionSize(GetGWorldPixMap(world), &bounds, 0, codecMaxQuality, s.codec,
                                               bestFidelityCodec, &size));
        // CompressImage is given no buffer length, so the vector sized from this value must hold a
        // whole frame.
        ASSERT_EQ(s.frameBytes, size);
        std::vector<char> frame(static_cast<std::size_t>(size));
        // The handle starts empty; CompressImage has to grow it to fit the description, which the
        // size check after the call confirms.
        Handle desc = NewHandle(0);
        ASSERT_EQ(noErr, CompressImage(GetGWorldPixMap(world), &bounds, codecMaxQuality, s.codec,
                                       reinterpret_cast<ImageDescriptionHandle>(desc), frame.data()));
        EXPECT_EQ(86, GetHandleSize(desc));
        const std::string dv = Path("red.dv");
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before ffmpeg opens the file.
        std::ofstream(dv, std::ios::binary).write(frame.data(), size);
        const std::string rgb = Path("red.rgb");
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f dv -i " + dv + " -f rawvideo -pix_fmt rgb24 " + rgb).c_str()));
        const auto pixels = ReadAll(rgb);
        // The exact size proves that a single frame was decoded and keeps the index below in
        // range.
        ASSERT_EQ(720u * s.height * 3, pixels.size());
        // Byte offset of the centre pixel at three bytes each: for height 480, (240 * 720 + 360) *
        // 3 = 519480. Red, green and blue follow in that order.
        const std::size_t middle = (s.height / 2 * 720 + 360) * 3;
        // The limits leave slack for lossy compression and the conversion to YUV and back.
        EXPECT_GT(pixels[middle], 230);
        EXPECT_LT(pixels[middle + 1], 30);
        EXPECT_LT(pixels[middle + 2], 30);
        DisposeHandle(desc);
        DisposeGWorld(world);
    }
}

TEST_F(ImageCodecTest, MoviesTaskDrawsTheCurrentFrameIntoTheBox)
{
    const std::string dv = Path("movie.dv");
    // Every frame is the same blue, so the check doesn't depend on which frame the chosen time
    // falls on.
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i color=c=blue:size=720x480:rate=30000/1001 -t 0.2 "
                              "-pix_fmt yuv411p -c:v dvvideo -f dv " + dv).c_str()));
    Handle ref = KSNewPathDataRef(dv.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    // The reference is needed only to open the movie and is released before any drawing.
    DisposeHandle(ref);
    Rect natural;
    GetMovieNaturalBoundsRect(movie, &natural);
    EXPECT_EQ(720, natural.right);
    EXPECT_EQ(480, natural.bottom);
    const Rect bounds{0, 0, 60, 80};
    GWorldPtr world = nullptr;
    ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(movie, world, nullptr);
    // The box is 40 wide and 30 high, so the 720 by 480 picture must shrink by 18 across and 16
    // down.
    const Rect box{10, 20, 40, 60};
    SetMovieBox(movie, &box);
    SetMovieTimeValue(movie, GetMovieDuration(movie) / 2);
    // The target world, box and time are all set before this single call, which has to do the
    // drawing.
    MoviesTask(movie, 0);
    EXPECT_EQ(noErr, GetMoviesError());
    PixMapHandle map = GetGWorldPixMap(world);
    auto pixel = [&](int x, int y) {
        return *reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map) + x * 4);
    };
    // Point (5, 5) lies above and left of the box; zero is expected because nothing has painted
    // the new world there.
    EXPECT_EQ(0u, pixel(5, 5)) << "outside the box stays untouched";
    // The centre of the box: x halfway from 20 to 60, y halfway from 10 to 40.
    const std::uint32_t inside = pixel(40, 25);
    // The low byte is blue and bits 16 to 23 are red, so swapped channels would fail both checks.
    EXPECT_GT(inside & 0xFF, 200u) << std::hex << inside;
    EXPECT_LT((inside >> 16) & 0xFF, 40u) << std::hex << inside;
    // The movie goes first because it still has the world as its drawing target.
    DisposeMovie(movie);
    DisposeGWorld(world);
}

} // namespace
