// The framework's own video effects: the list and its filter, parameter
// descriptions, each effect's picture against ffmpeg running the same
// filter on the same frame, and an effect track drawn by its movie over a
// movie file that it leaves as it was.
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSEffects.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSImageCompression.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvel::testsupport::RunTool;

// Checks the video effects against ffmpeg, which runs the filter text taken from the same effect
// description. The simpler tests work on the effect list, on descriptions and on a bare pixel
// buffer. The others hang an effect track on a movie's picture track, draw or export the movie,
// and read the result back as raw bytes. Pictures are compared by PSNR, with a floor against the
// expected picture and a ceiling against the unfiltered one, so an effect that draws nothing fails
// too.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Ties an atom container to a scope, so it is disposed even when a failed ASSERT returns early.
// Hand on the handle rather than copying the object, since each copy would dispose the same
// handle.
struct Container {
    KSAtomContainer handle = nullptr;
    Container() { KSNewAtomContainer(&handle); }
    ~Container() { KSDisposeAtomContainer(handle); }
};

// A file that cannot be opened gives an empty vector, which the callers' size checks then report.
std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Peak signal-to-noise ratio in dB over the three colour bytes of each pixel; higher means closer.
// A difference of 10 in every colour byte gives a mean square of 100 and about 28.1 dB. Identical
// pictures would divide by zero, so they count as 99. Only the common length is compared, and two
// empty pictures also score 99, so sizes need their own check.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3)
            continue; // alpha
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// ffmpeg's answer: the same chain over the same BGRA frame.
std::vector<std::uint8_t> FfmpegFiltered(const fs::path& folder, const std::vector<std::uint8_t>& frame,
                                         const std::string& chain)
{
    const fs::path in = folder / "in.raw", out = folder / "out.raw";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    auto run = RunTool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                        std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", in.string(), "-vf",
                        chain + ",format=bgra", "-frames:v", "1", "-f", "rawvideo", "-y", out.string()});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(0, run.status) << run.err;
    return ReadFile(out);
}

// An effect track over the whole of the source track, kept in memory: one
// sample (the description) as long as the source, and an input map whose
// video input is the modifier reference to the source.
void AddEffectTrack(Movie movie, Track source, KSAtomContainer description, int width, int height, Track* made)
{
    const TimeScale scale = GetMediaTimeScale(GetTrackMedia(source));
    Track effectTrack = NewMovieTrack(movie, KSIntToFixed(width), KSIntToFixed(height), 0);
    Media effectMedia = NewTrackMedia(effectTrack, VideoMediaType, scale, nullptr, 0);
    ImageDescriptionHandle image = nullptr;
    // A failed ASSERT leaves only this helper, with *made not set, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_EQ(noErr, MakeImageDescriptionForEffect(KSGetEffectType(description), &image));
    (*image)->width = static_cast<short>(width);
    (*image)->height = static_cast<short>(height);
    const TimeValue duration = GetTrackDuration(source);
    // The container is itself a handle, so its bytes go in unchanged as the data of one sample
    // that lasts for the whole duration.
    ASSERT_EQ(noErr, AddMediaSample(effectMedia, description, 0, GetHandleSize(description), duration,
                                    reinterpret_cast<SampleDescriptionHandle>(image), 1, 0, nullptr));
    DisposeHandle(reinterpret_cast<Handle>(image));
    ASSERT_EQ(noErr, InsertMediaIntoTrack(effectTrack, 0, 0, duration, kFixed1));
    // The index that AddTrackReference returns becomes the id of the input atom below. That number
    // is what links the map's entry to the reference to the source track.
    long index = 0;
    ASSERT_EQ(noErr, AddTrackReference(effectTrack, source, kTrackReferenceModifier, &index));
    Container map;
    KSAtom input = 0;
    KSInsertChild(map.handle, kParentAtomIsContainer, kTrackModifierInput, KSAtomID(index), 0, 0, nullptr, &input);
    std::uint8_t video[4];
    // Atom data is big-endian whatever the host's byte order, so the type is stored byte by byte.
    KSWriteBE32(video, VideoMediaType);
    KSInsertChild(map.handle, input, kTrackModifierType, 1, 0, 4, video, nullptr);
    ASSERT_EQ(noErr, SetMediaInputMap(effectMedia, map.handle));
    *made = effectTrack;
}

// gtest builds a new fixture for each test, so each one renders its own source frame. A fatal
// failure in SetUp keeps the test body from running.
class FrameworkEffectsTest : public ::testing::Test {
protected:
    torvel::testsupport::TempFolder folder{"torvel-fx"};
    std::vector<std::uint8_t> frame; // testsrc's first frame, BGRA

    void SetUp() override
    {
        const fs::path raw = fs::path(folder.path()) / "src.raw";
        auto run = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), "-frames:v",
                            "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-y", raw.string()});
        ASSERT_EQ(0, run.status) << run.err;
        frame = ReadFile(raw);
        // 160 x 120 x 4 is 76800 bytes. The effects are given this buffer by pointer and row size
        // alone, so a short frame would be overrun.
        ASSERT_EQ(std::size_t(kWidth) * kHeight * 4, frame.size());
    }
};

TEST_F(FrameworkEffectsTest, TheListHoldsOneSourceEffectsTheFilterKeeps)
{
    std::vector<KSEffectInfo> all;
    ASSERT_EQ(noErr, KSGetEffectsListExtended(1, 1, nullptr, &all));
    // With fewer than two effects the loop below would compare nothing and pass.
    ASSERT_GE(all.size(), 2u);
    // Strictly less means the list is sorted by name and also holds no name twice.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(std::string(all[i - 1].name), std::string(all[i].name));
    std::vector<KSEffectInfo> two;
    // Finding no effect for two sources is an empty list, not an error.
    EXPECT_EQ(noErr, KSGetEffectsListExtended(2, 2, nullptr, &two));
    EXPECT_TRUE(two.empty());
    std::vector<KSEffectInfo> kept;
    EXPECT_EQ(noErr, KSGetEffectsListExtended(
                         1, 1, [](const KSEffectInfo& e) { return std::string(e.name) == "Sharpen"; }, &kept));
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(FourCC("shrp"), kept[0].type);
    EXPECT_EQ(kept[0].name, KSFindEffect(FourCC("shrp"))->name);
    EXPECT_EQ(nullptr, KSFindEffect(FourCC("none")));
}

// Follows one description through filling, setting, direct writing and refilling, then tries the
// inputs that must be refused.
TEST_F(FrameworkEffectsTest, ADescriptionHoldsItsTypeAndParametersWithinTheirRanges)
{
    const KSEffectInfo* effect = KSFindEffect(FourCC("brco"));
    ASSERT_NE(nullptr, effect);
    Container description;
    ASSERT_EQ(noErr, KSGetEffectParameterList(FourCC("brco"), description.handle));
    EXPECT_EQ(FourCC("brco"), KSGetEffectType(description.handle));
    const KSEffectParameter& brightness = effect->parameters[0];
    // A freshly filled description reads back the standard values.
    EXPECT_EQ(brightness.standard, KSGetEffectParameterValue(description.handle, brightness));
    // Values outside the range are clamped when set and when read.
    EXPECT_EQ(noErr, KSSetEffectParameterValue(description.handle, brightness, KSIntToFixed(5)));
    EXPECT_EQ(brightness.maximum, KSGetEffectParameterValue(description.handle, brightness));
    // Writes the atom directly, going round the setter, so that only the clamping done on reading
    // can correct the value. -9 in 16.16 fixed point is 0xFFF70000.
    std::uint8_t big[4];
    KSWriteBE32(big, static_cast<std::uint32_t>(KSIntToFixed(-9)));
    KSSetAtomData(description.handle, KSFindChildByIndex(description.handle, kParentAtomIsContainer, brightness.atom, 1, nullptr),
                  4, big);
    EXPECT_EQ(brightness.minimum, KSGetEffectParameterValue(description.handle, brightness));
    // Asking again puts the standard values back.
    EXPECT_EQ(noErr, KSGetEffectParameterList(FourCC("brco"), description.handle));
    EXPECT_EQ(brightness.standard, KSGetEffectParameterValue(description.handle, brightness));
    // Refilling must replace the type atom; a second one beside it would make the count 2.
    EXPECT_EQ(1, KSCountChildrenOfType(description.handle, kParentAtomIsContainer, kEffectWhatAtom));

    // No type, a type of another size, an effect not installed.
    Container empty;
    EXPECT_EQ(0u, KSGetEffectType(empty.handle));
    std::string text;
    EXPECT_EQ(noCodecErr, KSGetEffectFilterText(empty.handle, &text));
    Container wide;
    // The first four bytes name an installed effect and the rest are zero, so it is the size of 8
    // instead of 4 that makes the type read as 0.
    std::uint8_t eight[8] = {'b', 'l', 'u', 'r'};
    KSInsertChild(wide.handle, kParentAtomIsContainer, kEffectWhatAtom, 1, 0, 8, eight, nullptr);
    EXPECT_EQ(0u, KSGetEffectType(wide.handle));
    // An unknown effect and a missing container are told apart by their error codes.
    EXPECT_EQ(noCodecErr, KSGetEffectParameterList(FourCC("none"), empty.handle));
    EXPECT_EQ(paramErr, KSGetEffectParameterList(FourCC("blur"), nullptr));
}

// Each effect at settings other than its standard ones draws what ffmpeg
// draws with the same filter chain.
TEST_F(FrameworkEffectsTest, EachEffectDrawsWhatFfmpegDrawsWithItsFilter)
{
    // The values go to the effect's parameters in order, so they must follow the order of its
    // parameter list and not outnumber it.
    struct Case {
        OSType type;
        std::vector<double> values;
    };
    const Case cases[] = {{FourCC("blur"), {5.0}},
                          {FourCC("brco"), {0.25, 1.5}},
                          {FourCC("edge"), {0.2, 0.5}},
                          {FourCC("shrp"), {2.0}}};
    for (const Case& c : cases) {
        const KSEffectInfo* effect = KSFindEffect(c.type);
        ASSERT_NE(nullptr, effect);
        SCOPED_TRACE(effect->name);
        Container description;
        ASSERT_EQ(noErr, KSGetEffectParameterList(c.type, description.handle));
        // Values become 16.16 fixed point: 1.5 * 65536 is 98304.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            KSSetEffectParameterValue(description.handle, effect->parameters[i], Fixed(c.values[i] * 65536.0));
        // The filter text comes from the finished description, so ffmpeg gets the settings as the
        // description holds them, including any clamping.
        std::string chain;
        ASSERT_EQ(noErr, KSGetEffectFilterText(description.handle, &chain));
        // The effect works in place, so it gets a copy; the untouched frame is still needed as
        // ffmpeg's input and for the last comparison.
        std::vector<std::uint8_t> ours = frame;
        ASSERT_EQ(noErr, KSApplyEffectToPixels(description.handle, reinterpret_cast<std::uint32_t*>(ours.data()), kWidth,
                                               kHeight, kWidth * 4));
        const std::vector<std::uint8_t> theirs = FfmpegFiltered(folder.path(), frame, chain);
        ASSERT_EQ(ours.size(), theirs.size());
        // 45 dB leaves room for rounding only: a root mean square error of about 1.4 levels out of
        // 255.
        EXPECT_GT(Psnr(ours, theirs), 45.0) << chain;
        // The effect changed the picture.
        EXPECT_LT(Psnr(ours, frame), 40.0) << chain;
    }
    std::vector<std::uint8_t> pixels = frame;
    Container unknown;
    EXPECT_EQ(noCodecErr, KSApplyEffectToPixels(unknown.handle, reinterpret_cast<std::uint32_t*>(pixels.data()), kWidth,
                                                kHeight, kWidth * 4));
    // A row of 320 bytes cannot hold 160 pixels of 4 bytes. The container still has no type, so
    // getting paramErr here shows that the row size is checked before the type.
    EXPECT_EQ(paramErr, KSApplyEffectToPixels(unknown.handle, reinterpret_cast<std::uint32_t*>(pixels.data()), kWidth,
                                              kHeight, kWidth * 2));
}

// A movie file's picture track, a copy of it and an effect track fed by the
// copy whose sample is the description, kept in memory: the movie draws the
// effect over the file's picture, and the file is not written to.
TEST_F(FrameworkEffectsTest, AnEffectTrackDrawsTheEffectOverItsSource)
{
    const fs::path file = fs::path(folder.path()) / "source.mov";
    auto made = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                         "testsrc=rate=25:size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), "-frames:v",
                         "3", "-c:v", "mjpeg", "-q:v", "2", "-y", file.string()});
    ASSERT_EQ(0, made.status) << made.err;
    // Taken before the movie is opened, and compared once it has been disposed of, to show that
    // adding tracks did not grow or shrink the file.
    const auto sizeBefore = fs::file_size(file);
    Handle dataRef = KSNewPathDataRef(file.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, dataRef, rAliasType));
    DisposeHandle(dataRef);
    Track source = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(nullptr, source);
    const TimeScale scale = GetMediaTimeScale(GetTrackMedia(source));

    // The effect reads from this second picture track, which leaves the file's own track free to
    // show wherever the effect does not cover it.
    Track copy = NewMovieTrack(movie, KSIntToFixed(kWidth), KSIntToFixed(kHeight), 0);
    NewTrackMedia(copy, VideoMediaType, scale, nullptr, 0);
    ASSERT_EQ(noErr, InsertTrackSegment(source, copy, 0, GetTrackDuration(source), 0));
    Container description;
    ASSERT_EQ(noErr, KSGetEffectParameterList(FourCC("edge"), description.handle));
    Track effectTrack = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddEffectTrack(movie, copy, description.handle, kWidth, kHeight, &effectTrack));

    // Rect runs top, left, bottom, right, so the height comes before the width.
    const Rect bounds{0, 0, kHeight, kWidth};
    GWorldPtr world = nullptr;
    ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(movie, world, nullptr);
    SetMovieTimeValue(movie, 0);
    PixMapHandle pixels = GetGWorldPixMap(world);
    // Draws the movie at its current time and returns the pixels without row padding. Rows are
    // copied one by one because the world's row size may be larger than 160 * 4 bytes.
    auto draw = [&] {
        std::vector<std::uint8_t> drawn(std::size_t(kWidth) * kHeight * 4);
        EXPECT_EQ(noErr, UpdateMovie(movie));
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(drawn.data() + std::size_t(y) * kWidth * 4,
                        reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pixels)) + y * GetPixRowBytes(pixels),
                        std::size_t(kWidth) * 4);
        return drawn;
    };
    // Disabled, the effect track leaves the file's own picture; enabled, it
    // shows ffmpeg's filter over that picture.
    SetTrackEnabled(effectTrack, false);
    const std::vector<std::uint8_t> plain = draw();
    // The floor is low because the file's picture went through lossy JPEG while the frame did not.
    EXPECT_GT(Psnr(plain, frame), 30.0);
    SetTrackEnabled(effectTrack, true);
    const std::vector<std::uint8_t> drawn = draw();
    std::string chain;
    ASSERT_EQ(noErr, KSGetEffectFilterText(description.handle, &chain));
    // ffmpeg filters the picture the movie itself drew, not the original frame, so JPEG loss and
    // decoder differences are on both sides and only the effect is measured.
    EXPECT_GT(Psnr(drawn, FfmpegFiltered(folder.path(), plain, chain)), 40.0);
    EXPECT_LT(Psnr(drawn, plain), 20.0);
    // An effect track over the left half only: the file's picture, behind
    // it, still shows in the right half.
    SetTrackDimensions(effectTrack, KSIntToFixed(kWidth / 2), KSIntToFixed(kHeight));
    const std::vector<std::uint8_t> half = draw();
    // Cuts columns 80 to 159 out of each row: row 1 starts at byte (160 + 80) * 4 = 960 and gives
    // 320 bytes.
    auto rightHalf = [](const std::vector<std::uint8_t>& picture) {
        std::vector<std::uint8_t> right;
        for (int y = 0; y < kHeight; ++y)
            right.insert(right.end(), picture.begin() + (y * kWidth + kWidth / 2) * 4,
                         picture.begin() + (y + 1) * kWidth * 4);
        return right;
    };
    // The right half must match the plain picture, while the whole picture must still differ
    // because of the left half. Together they show that the effect was drawn and stayed within its
    // track.
    EXPECT_GT(Psnr(rightHalf(half), rightHalf(plain)), 45.0);
    EXPECT_LT(Psnr(half, plain), 25.0);
    DisposeMovie(movie);
    DisposeGWorld(world);
    EXPECT_EQ(sizeBefore, fs::file_size(file));
}

// The same movie drawn into a packed 4:2:2 world, as the HDV export draws:
// each effect matches ffmpeg running the filter in RGB over the file's
// frame in that format, as a 32-bit world shows it; the tracks behind the
// effect (the file's and the copy) leave nothing of theirs.
TEST_F(FrameworkEffectsTest, AnEffectTrackDrawsIntoAPackedWorld)
{
    const fs::path file = fs::path(folder.path()) / "source.mov";
    auto made = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                         "testsrc=rate=25:size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight), "-frames:v",
                         "3", "-c:v", "mjpeg", "-q:v", "2", "-y", file.string()});
    ASSERT_EQ(0, made.status) << made.err;
    Handle dataRef = KSNewPathDataRef(file.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, dataRef, rAliasType));
    DisposeHandle(dataRef);
    Track source = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(nullptr, source);
    Track copy = NewMovieTrack(movie, KSIntToFixed(kWidth), KSIntToFixed(kHeight), 0);
    NewTrackMedia(copy, VideoMediaType, GetMediaTimeScale(GetTrackMedia(source)), nullptr, 0);
    ASSERT_EQ(noErr, InsertTrackSegment(source, copy, 0, GetTrackDuration(source), 0));

    const Rect bounds{0, 0, kHeight, kWidth};
    GWorldPtr world = nullptr;
    // This world is made from a pixel format instead of a depth; the format takes 2 bytes per
    // pixel, so a row holds 320 bytes of picture.
    ASSERT_EQ(noErr, QTNewGWorld(&world, k2vuyPixelFormat, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(movie, world, nullptr);
    SetMovieTimeValue(movie, 0);
    PixMapHandle pixels = GetGWorldPixMap(world);
    auto draw = [&] {
        std::vector<std::uint8_t> drawn(std::size_t(kWidth) * kHeight * 2);
        EXPECT_EQ(noErr, UpdateMovie(movie));
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(drawn.data() + std::size_t(y) * kWidth * 2,
                        reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pixels)) + y * GetPixRowBytes(pixels),
                        std::size_t(kWidth) * 2);
        return drawn;
    };
    // Drawn before any effect track exists, this is the reference for both the ceiling in the loop
    // and the final check.
    const std::vector<std::uint8_t> plain = draw();
    // Counts every byte, unlike Psnr: this format has no alpha, and skipping each fourth byte
    // would drop half of the brightness samples. It divides by the first picture's size, so both
    // must be equally long.
    auto packedPsnr = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
        return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
    };
    // Each effect with its first parameter strong enough to show.
    const std::pair<OSType, double> cases[] = {
        {FourCC("blur"), 5.0}, {FourCC("brco"), 0.3}, {FourCC("edge"), 0.1}, {FourCC("shrp"), 3.0}};
    for (const auto& [type, value] : cases) {
        Container description;
        ASSERT_EQ(noErr, KSGetEffectParameterList(type, description.handle));
        const KSEffectInfo* effect = KSFindEffect(type);
        ASSERT_NE(nullptr, effect);
        SCOPED_TRACE(effect->name);
        // Only the first parameter is changed; the others keep their standard values.
        KSSetEffectParameterValue(description.handle, effect->parameters[0], Fixed(value * 65536.0));
        Track effectTrack = nullptr;
        ASSERT_NO_FATAL_FAILURE(AddEffectTrack(movie, copy, description.handle, kWidth, kHeight, &effectTrack));
        const std::vector<std::uint8_t> drawn = draw();
        // Removed as soon as it has been drawn, so that effects do not pile up from case to case
        // and the last draw finds the movie without one.
        DisposeMovieTrack(effectTrack);
        std::string chain;
        ASSERT_EQ(noErr, KSGetEffectFilterText(description.handle, &chain));
        const fs::path out = fs::path(folder.path()) / "packed.raw";
        // The first conversion puts the frame in the world's 4:2:2 layout, which ffmpeg calls
        // uyvy422. Going on to BGRA, through the filter and back repeats the colour loss that the
        // movie's drawing has.
        auto run = RunTool({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "format=uyvy422,format=bgra," + chain +
                            ",format=uyvy422", "-frames:v", "1", "-f", "rawvideo", "-y", out.string()});
        ASSERT_EQ(0, run.status) << run.err;
        const std::vector<std::uint8_t> theirs = ReadFile(out);
        ASSERT_EQ(drawn.size(), theirs.size());
        EXPECT_GT(packedPsnr(drawn, theirs), 40.0) << chain;
        EXPECT_LT(packedPsnr(drawn, plain), 30.0) << chain;
    }
    // Without an effect track the world shows the file's frame again.
    EXPECT_GT(packedPsnr(draw(), plain), 60.0);
    DisposeMovie(movie);
    DisposeGWorld(world);
}

// A DV-PAL clip with an effect track shared as a DV movie: the exporter
// draws the effect into every frame (as many as the clip's), each one
// ffmpeg's filter over the clip's own frame, through DV's coding.
TEST_F(FrameworkEffectsTest, ASharedMovieShowsTheEffectInEveryFrame)
{
    constexpr int kFrames = 8;
    const fs::path clip = fs::path(folder.path()) / "clip.dv";
    // DV fixes the picture format, so this clip uses the PAL size and rate, not the small frame of
    // the other tests.
    auto made = RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=rate=25:size=720x576", "-frames:v",
                         std::to_string(kFrames), "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "dv", "-y",
                         clip.string()});
    ASSERT_EQ(0, made.status) << made.err;
    Handle dataRef = KSNewPathDataRef(clip.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, dataRef, rAliasType));
    DisposeHandle(dataRef);
    Track source = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(nullptr, source);
    Container description;
    ASSERT_EQ(noErr, KSGetEffectParameterList(FourCC("edge"), description.handle));
    Track effectTrack = nullptr;
    // Here the effect reads the clip's own track directly, with no copy between them.
    ASSERT_NO_FATAL_FAILURE(AddEffectTrack(movie, source, description.handle, 720, 576, &effectTrack));

    const ComponentDescription want{MovieExportType, FourCC("dvc!"), kPlatformManufacturer, 0, 0};
    // A null first argument starts the search at the beginning of the component list; the zero
    // flags and mask leave type, subtype and manufacturer to decide.
    ComponentInstance exporter = OpenComponent(FindNextComponent(nullptr, &want));
    ASSERT_NE(nullptr, exporter);
    const fs::path shared = fs::path(folder.path()) / "shared.dv";
    Handle target = KSNewPathDataRef(shared.c_str());
    EXPECT_EQ(noErr,
              ConvertMovieToDataRef(movie, nullptr, target, rAliasType, FourCC("MooV"), FourCC("MVPL"), 0, exporter));
    DisposeHandle(target);
    CloseComponent(exporter);
    // The movie can go before the comparison, because the description belongs to this test and is
    // still needed for the filter text.
    DisposeMovie(movie);

    // Has ffprobe decode and count the frames, so the number does not rest on what a header says.
    auto counted = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", shared.string()});
    ASSERT_EQ(0, counted.status) << counted.err;
    // Keeps just the leading digits, dropping the line end or anything else after the number.
    EXPECT_EQ(std::to_string(kFrames), counted.out.substr(0, counted.out.find_first_not_of("0123456789")));
    std::string chain;
    ASSERT_EQ(noErr, KSGetEffectFilterText(description.handle, &chain));
    // Decodes a whole file through a filter into one run of BGRA frames. Each call needs its own
    // output name, since -y overwrites; the filter "null" passes pictures through unchanged.
    auto frames = [&](const fs::path& file, const std::string& filter, const char* name) {
        const fs::path out = fs::path(folder.path()) / name;
        auto run = RunTool({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", filter, "-f", "rawvideo", "-pix_fmt",
                            "bgra", "-y", out.string()});
        EXPECT_EQ(0, run.status) << run.err;
        return ReadFile(out);
    };
    const std::vector<std::uint8_t> drawn = frames(shared, "null", "drawn.raw");
    const std::vector<std::uint8_t> expected = frames(clip, "format=bgra," + chain + ",format=bgra", "expected.raw");
    const std::vector<std::uint8_t> plain = frames(clip, "null", "plain.raw");
    // 720 x 576 x 4 is 1658880 bytes, so frame i begins at i times that.
    const std::size_t frameBytes = std::size_t(720) * 576 * 4;
    // The size checks must come before the slicing below, which would otherwise read past the end
    // of a short result.
    ASSERT_EQ(frameBytes * kFrames, drawn.size());
    ASSERT_EQ(drawn.size(), expected.size());
    // Samples the first, middle and last frames: 0, 4 and 7.
    for (std::size_t i : {std::size_t(0), std::size_t(kFrames / 2), std::size_t(kFrames - 1)}) {
        const auto frame = [&](const std::vector<std::uint8_t>& all) {
            return std::vector<std::uint8_t>(all.begin() + std::ptrdiff_t(i * frameBytes),
                                             all.begin() + std::ptrdiff_t((i + 1) * frameBytes));
        };
        // The drawn frame has been through DV coding once more than the expected one, hence a
        // floor of 35 dB instead of 45. The ceiling against the plain clip catches a frame
        // exported without its effect.
        const double effect = Psnr(frame(drawn), frame(expected));
        const double original = Psnr(frame(drawn), frame(plain));
        EXPECT_GT(effect, 35.0) << "frame " << i << ": " << original << " dB against the clip";
        EXPECT_LT(original, 15.0) << "frame " << i;
    }
}

} // namespace
