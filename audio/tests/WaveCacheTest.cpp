// The waveform cache on sound files made by sox: levels, images (in shape
// against ffmpeg's showwavespic), snap locations against ffmpeg's silence
// detection, the cache files, and the controller's order and its idle test.
#include "audio/KXWaveCache.h"
#include "audio/KXWaveController.h"
#include "audio/tests/AudioMainWindowDouble.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKClipFileRef.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "media/KXVideoFactory.h"
#include "media/tests/DVFormatDouble.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/views/LMColor.h"
#include "platform/media/KSMovieStorage.h"
#include "shell/tests/FormatNamesDouble.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

namespace {

class WaveShell final : public RKShellServices {
public:
    bool mouseDown = false;
    bool Button() override { return mouseDown; }
};

// Reports a recording for as long as the test's flag is set.
class WaveAudio final : public RKAudioServices {
public:
    bool recording = false;
    bool RKIsMicrophoneRecording() override { return recording; }
    void RKStopMicrophoneRecording() override { recording = false; }
};

// One sound file with its movie and a clip record naming it.
struct SoundFile {
    std::string path;
    LMRef<KXKSMovie> movie;
    _RKClipFileRef file{};
    _RKAudioClip clip{};
};

// The services are members, installed by address. TearDown takes them out again while they still
// exist, so no later test finds a pointer to a destroyed fixture.
class WaveCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // At this rate one video frame spans 1920 sound frames of a 48 kHz file, which the snap
        // locations below count on.
        InstallDVFormat(2); // PAL: 25 frames per second
        KXVideoFactory::reconfigure();
        RKInstallShellServices(&shell);
        RKInstallAudioServices(&audio);
        KXInstallMainWindowServices(&window);
        // An empty project file means no project, so caches neither look for nor write files
        // unless a test calls PlaceProject.
        std::memset(&RKGetProject()->projectFile, 0, sizeof(FLSpec));
    }
    void TearDown() override
    {
        KXInstallMainWindowServices(nullptr);
        RKInstallAudioServices(nullptr);
        RKInstallShellServices(nullptr);
    }

    // sox makes the file from its arguments after "-n".
    std::unique_ptr<SoundFile> Make(const std::string& name, const std::vector<std::string>& format,
                                    const std::vector<std::string>& effects)
    {
        auto sound = std::make_unique<SoundFile>();
        sound->path = folder / name;
        // sox takes the output format before the file name and the effects after it, hence the two
        // separate lists.
        std::vector<std::string> argv{"sox", "-n"};
        argv.insert(argv.end(), format.begin(), format.end());
        argv.push_back(sound->path);
        argv.insert(argv.end(), effects.begin(), effects.end());
        const auto made = RunTool(argv);
        // A fatal assertion cannot be used in a function that returns a value, so a failed tool
        // run is recorded here and the opening below fails in turn.
        EXPECT_EQ(0, made.status) << made.err;
        return Open(std::move(sound));
    }
    // Completes a SoundFile whose path is already set and whose file already exists: opens the
    // movie, looks up the file reference and ties the clip to it. Ownership passes in and back
    // out.
    std::unique_ptr<SoundFile> Open(std::unique_ptr<SoundFile> sound)
    {
        Movie movie = nullptr;
        Handle ref = KSNewPathDataRef(sound->path.c_str());
        EXPECT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType)) << sound->path;
        DisposeHandle(ref);
        sound->movie = KXKSMovie::initWithMovie(movie);
        Boolean directory = false;
        EXPECT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const uint8_t*>(sound->path.c_str()), &sound->file.fileRef,
                                       &directory));
        // The clip points into its own SoundFile. That is why these objects live behind a
        // unique_ptr: moving the pointer keeps the address, while moving the object itself would
        // leave the clip pointing at the old place.
        sound->clip.clipFile = &sound->file;
        return sound;
    }
    LMRef<KXWaveCache> CacheOf(SoundFile& sound)
    {
        // The cache is given the address of the clip, so the SoundFile has to stay alive as long
        // as the cache is used.
        return LMMake<KXWaveCache>(sound.movie.get(), LMColor::colorWithDeviceWhite(0, 1).get(), nullptr,
                                   &sound.clip);
    }
    // The project file lives in the test's folder.
    void PlaceProject()
    {
        // The cache files go into a folder beside the project file, so a project here keeps them
        // inside the temporary folder.
        const std::string path = folder / "Test.TorvelProj";
        ASSERT_TRUE(torvel::testsupport::WriteFileText(path, "x"));
        FLRef ref;
        Boolean directory = false;
        ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, &directory));
        ASSERT_EQ(noErr, FLGetCatalogInfo(&ref, 0, nullptr, nullptr, &RKGetProject()->projectFile, nullptr));
    }
    static std::vector<int32_t> Levels(KXWaveCache& cache)
    {
        std::vector<int32_t> levels;
        // One value for each block, a partial last one included: 1000 frames give levels at 0 and
        // 512. The multiplication by 127 brings the fractions back to the stored whole levels, and
        // rounding removes the error of the division.
        const int32_t n = cache.getNumSamplesInFilePerChannel();
        for (int32_t s = 0; s < n; s += kKXWaveBlockFrames)
            levels.push_back(static_cast<int32_t>(std::lround(cache.getWaveValueForSample(s, 0) * 127)));
        return levels;
    }
    // Opaque pixels of one column of an image row's band.
    static int32_t BarHeight(LMImage* image, int32_t x, int32_t row)
    {
        int32_t count = 0;
        // Row 0 is the band with the largest y. In an image 58 pixels high it covers y 29 to 57,
        // and row 1 covers 0 to 28.
        const int32_t top = image->pixelsHigh() - 29 * (row + 1);
        for (int32_t y = top; y < top + 29; ++y)
            count += (image->pixelAt(x, y) >> 24) > 0x80 ? 1 : 0;
        return count;
    }

    ShellTest::FormatNamesDouble names;
    TempFolder folder{"torvel-wave"};
    WaveShell shell;
    WaveAudio audio;
    WaveTestMainWindow window;
};

TEST_F(WaveCacheTest, FullScaleSixteenBitGivesLevelsOfAbout78AndBarsOfTheWholeBand)
{
    auto sound = Make("full.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "2", "square", "50"});
    auto cache = CacheOf(*sound);
    cache->forceWaveformHiRes();
    ASSERT_NE(nullptr, cache->getImageHiRes());
    // A full-scale square wave is equally loud everywhere, so every block must give the same
    // level, within one for rounding.
    for (int32_t level : Levels(*cache))
        EXPECT_NEAR(78, level, 1);
    // The factor lifts the largest level to 97 percent of 127: for 78 that is 123.19 / 78, about
    // 1.58.
    EXPECT_NEAR(127 * 0.97 / 78, cache->getNormalizationFactor(), 0.03);
    LMImage* image = cache->getImageHiRes();
    // 96000 / 512 is 187.5. The integer division drops the half, so the incomplete last block gets
    // no column of its own.
    EXPECT_EQ(96000 / 512, image->pixelsWide());
    EXPECT_EQ(29, image->pixelsHigh());
    // 2 × half = 25 × log10(1 + 9 × 0.97) ≈ 24.7 of the 25-pixel band.
    EXPECT_NEAR(25, BarHeight(image, 50, 0), 1);
    // Equal levels must draw equal bars, so two distant columns may not differ by a single pixel.
    EXPECT_EQ(0, BarHeight(image, 50, 0) - BarHeight(image, 100, 0));
    EXPECT_TRUE(cache->getSnapLocs().empty()) << "no silence";
}

TEST_F(WaveCacheTest, SilenceGivesNoBarsFactorOneAndOneSnapPair)
{
    auto sound = Make("silence.aiff", {"-r", "48000", "-c", "2", "-b", "16"}, {"trim", "0", "2"});
    auto cache = CacheOf(*sound);
    cache->forceWaveformHiRes();
    // The silence search ends only when the cache reports that it is done, so the idle slices run
    // to the end before the snap locations are read.
    while (!cache->getDone())
        cache->idle();
    for (int32_t level : Levels(*cache))
        EXPECT_EQ(0, level);
    // With a largest level of zero there is nothing to scale by; the factor stays at one instead
    // of coming from a division by zero.
    EXPECT_EQ(1.0, cache->getNormalizationFactor());
    EXPECT_EQ(0, BarHeight(cache->getImageHiRes(), 10, 0));
    // 96000 frames at 1920 per video frame: frames 0 to 49.
    EXPECT_EQ((std::vector<int32_t>{0, 49}), cache->getSnapLocs());
}

TEST_F(WaveCacheTest, LevelsBelowTheThresholdAreDrawnWithoutNormalisation)
{
    std::vector<int32_t> seen;
    // At about 78 for full scale these volumes give levels from 11.7 to 13.3, on both sides of a
    // tenth of 127.
    for (const char* volume : {"0.150", "0.155", "0.160", "0.170"}) {
        auto sound = Make(std::string("quiet") + volume + ".aiff", {"-r", "48000", "-c", "1", "-b", "16"},
                          {"synth", "0.5", "square", "50", "vol", volume});
        auto cache = CacheOf(*sound);
        cache->forceWaveformHiRes();
        const int32_t largest = cache->getMaxValueFound();
        seen.push_back(largest);
        // Levels are whole numbers, so a threshold of 12.7 separates 12 from 13. A largest level
        // of 13 gives 123.19 / 13, about 9.48, while 12 keeps the factor at one.
        EXPECT_EQ(largest >= 13 ? 127 * 0.97 / largest : 1.0, cache->getNormalizationFactor()) << volume;
    }
    // Without these two checks the loop could pass with every file on the same side of the
    // threshold, leaving one branch untried.
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), 12)) << "a file just below 12.7";
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), 13)) << "a file just above 12.7";
}

TEST_F(WaveCacheTest, RowsOfTheHighResolutionImage)
{
    // Silent 8-bit files: reading them is cheap; the image's size is what counts.
    struct Case {
        const char* frames;
        int32_t rows;
    };
    // 5120000 / 512 fills one row of 10000 columns exactly. The other file has 513 frames more,
    // which makes 10001 columns and pushes the last one into a second row.
    for (const Case& c : {Case{"5120000s", 1}, Case{"5120513s", 2}}) {
        auto sound = Make(std::string("rows") + c.frames + ".aiff", {"-r", "48000", "-c", "1", "-b", "8"},
                          {"trim", "0", c.frames});
        auto cache = CacheOf(*sound);
        LMRef<LMImage> image;
        cache->createWaveImage(kKXWaveHiResFramesPerPixel, &image, nullptr, false);
        ASSERT_NE(nullptr, image.get());
        // The width stays at a full row even when the second row holds a single column.
        EXPECT_EQ(10000, image->pixelsWide()) << c.frames;
        EXPECT_EQ(29 * c.rows, image->pixelsHigh()) << c.frames;
    }
}

TEST_F(WaveCacheTest, EdgesOfTheLevelArrayAndTheAverages)
{
    // 1000 frames are one whole block of 512 and a partial one of 488.
    auto sound = Make("short.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "1000s", "square", "50"});
    auto cache = CacheOf(*sound);
    EXPECT_EQ(1000, cache->getNumSamplesInFilePerChannel());
    // Nothing is read when a cache is made; the first request for a value does that.
    EXPECT_FALSE(cache->cacheValid(0, 0));
    EXPECT_FALSE(cache->cacheValid(999, 0));
    cache->getWaveValueForSample(0, 0);
    EXPECT_TRUE(cache->cacheValid(512, 0)) << "the second, partial block comes with the first read";
    // Frame 1000 is one past the last. If it counted as unfilled, a pass running up to the end
    // would keep asking for a block that can never be read.
    EXPECT_TRUE(cache->cacheValid(1000, 0)) << "past the end counts as filled";
    EXPECT_NEAR(78, cache->getCachedValue(0, 0), 1);
    // The last frame lies in the partial block, which must hold a real level and not the zero of
    // an unread one.
    EXPECT_GT(cache->getCachedValue(999, 0), 0);

    auto single = Make("single.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "1s", "square", "50"});
    auto one = CacheOf(*single);
    // The average covers a single frame here, the case in which an empty range would divide zero
    // by zero. Hence the check for a finite value.
    const double value = one->getWaveValueForSampleAvg(0, 0);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_DOUBLE_EQ(one->getWaveValueForSample(0, 0), value) << "one frame averages to itself";
    EXPECT_EQ(100.0, one->getPercentFilled());
    one->forceWaveformHiRes();
    // One frame is far less than the 512 of a column, yet the pass must still produce an image.
    EXPECT_NE(nullptr, one->getImageHiRes());
}

// The rank correlation of two series of one length.
double RankCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    // Sorts indices and not values, so that each rank can be written back to its original place.
    // For {5, 1, 5} the order begins with index 1, which gets rank 0, and the two fives share 1.5.
    const auto ranks = [](const std::vector<double>& v) {
        std::vector<size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return v[i] < v[j]; });
        std::vector<double> rank(v.size());
        for (size_t i = 0; i < order.size();) {
            size_t j = i;
            // Extends j to the last element equal to the one at i, so i to j is one group of ties.
            // Bars are whole pixels and tie often; without groups their ranks would hang on the
            // sort's arbitrary order.
            while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]])
                ++j;
            for (size_t k = i; k <= j; ++k)
                rank[order[k]] = (i + j) / 2.0; // ties share their mean rank
            i = j + 1;
        }
        return rank;
    };
    // The ordinary correlation, applied to ranks, depends only on which bars are higher and not on
    // by how much.
    const std::vector<double> x = ranks(a), y = ranks(b);
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // A series of equal values has no spread and would divide by zero. Zero is returned instead,
    // so a flat picture fails the comparison.
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
}

// The drawn waveform of sound made by sox and by ffmpeg has the shape of
// ffmpeg's showwavespic of the same file, column by column: the bars rise
// and fall where ffmpeg's do (ranks, as the bars follow a logarithmic law
// and showwavespic a linear one).
TEST_F(WaveCacheTest, TheWaveformHasTheShapeOfFfmpegsPicture)
{
    // A tone swelling and fading twice a second, with a pause.
    const std::string swell = "sin(2*PI*300*t)*abs(sin(PI*0.7*t))*lt(mod(t\\,3)\\,2.5)";
    struct Case {
        const char* name;
        std::vector<std::string> tool;
    };
    // The files differ in tool, container, byte order, sample size, rate and channel count, so
    // agreement cannot rest on one reader path alone.
    const Case cases[] = {
        {"sox.aiff", {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "", "synth", "6", "sine", "300", "tremolo",
                      "0.7", "100", "fade", "q", "0.5", "6", "2"}},
        {"sox.wav", {"sox", "-n", "-r", "44100", "-c", "1", "-b", "24", "", "synth", "6", "sine", "200", "tremolo",
                     "0.4", "90"}},
        {"ffmpeg.wav", {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=" + swell + ":s=48000:d=6", "-c:a", "pcm_s16le", ""}},
        {"ffmpeg.aiff", {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                         "aevalsrc=" + swell + "|" + swell + ":s=32000:d=6", "-c:a", "pcm_s16be", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = std::make_unique<SoundFile>();
        sound->path = folder / c.name;
        std::vector<std::string> argv = c.tool;
        // The path goes wherever the tool expects its output: before the effects for sox, at the
        // end for ffmpeg.
        std::replace(argv.begin(), argv.end(), std::string(), sound->path);
        const auto made = RunTool(argv);
        ASSERT_EQ(0, made.status) << made.err;
        sound = Open(std::move(sound));
        auto cache = CacheOf(*sound);
        cache->forceWaveformHiRes();
        LMImage* ours = cache->getImageHiRes();
        ASSERT_NE(nullptr, ours);
        // ffmpeg is asked for a picture of exactly this width, so column x covers the same stretch
        // of sound in both images.
        const int32_t width = ours->pixelsWide();
        ASSERT_GT(width, 200);
        const std::string picture = folder / (std::string(c.name) + ".png");
        // The channels are mixed to one first, so that ffmpeg draws a single band to compare with
        // our row 0.
        const auto drawn = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", sound->path, "-filter_complex",
                                    "aformat=channel_layouts=mono,showwavespic=s=" + std::to_string(width) +
                                        "x200:filter=peak:colors=white",
                                    "-frames:v", "1", picture});
        ASSERT_EQ(0, drawn.status) << drawn.err;
        LMRef<LMImage> theirs = LMImage::imageWithContentsOfFile(picture);
        ASSERT_TRUE(theirs);
        ASSERT_EQ(width, theirs->pixelsWide());
        std::vector<double> ourBars, theirBars;
        for (int32_t x = 0; x < width; ++x) {
            ourBars.push_back(BarHeight(ours, x, 0));
            // Counts the pixels of the white bar by their low byte, a colour component. The
            // picture is 200 pixels high and ours 29, which does not matter once both are turned
            // into ranks.
            int32_t lit = 0;
            for (int32_t y = 0; y < theirs->pixelsHigh(); ++y)
                lit += (theirs->pixelAt(x, y) & 0xFF) > 0x40 ? 1 : 0;
            theirBars.push_back(lit);
        }
        // The tallest bar has to use a good part of the 25-pixel band, so a nearly flat drawing
        // cannot pass on its ranks alone.
        EXPECT_GT(*std::max_element(ourBars.begin(), ourBars.end()), 15);
        EXPECT_GT(RankCorrelation(ourBars, theirBars), 0.9);
    }
}

TEST_F(WaveCacheTest, CompressedSoundHasNoLevelsToRead)
{
    auto sound = std::make_unique<SoundFile>();
    sound->path = folder / "tone.m4a";
    const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                               "-c:a", "aac", sound->path});
    ASSERT_EQ(0, made.status) << made.err;
    sound = Open(std::move(sound));
    auto cache = CacheOf(*sound);
    // Zero frames is how the cache says that it cannot read this coding, and loops over the blocks
    // then have nothing to do.
    EXPECT_EQ(0, cache->getNumSamplesInFilePerChannel());
    // The pass still has to return for a file that offers nothing to read.
    cache->forceWaveformHiRes();
    EXPECT_EQ(0, cache->getMaxValueFound()) << "no levels made up from compressed bytes";
}

TEST_F(WaveCacheTest, ABlockThatCannotBeReadEndsThePass)
{
    auto sound = Make("gone.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "1", "square", "50"});
    auto cache = CacheOf(*sound);
    // Reads the start while the sound is still there, so the cache holds some real levels when the
    // later blocks fail.
    cache->getWaveValueForSample(0, 0);
    // The file loses its sound after the movie was opened: reads deliver nothing.
    std::filesystem::resize_file(sound->path, 0);
    cache->forceWaveformHiRes();
    // The pass has to count as finished although most blocks failed; otherwise it would be taken
    // up again without end.
    EXPECT_TRUE(cache->getFinishedReadingHiRes());
    EXPECT_NE(nullptr, cache->getImageHiRes());
    // Frame 20000 lies in block 39. The square wave would give a level of about 78 there, so a
    // zero shows that nothing was delivered and nothing invented.
    EXPECT_EQ(0, cache->getCachedValue(20000, 0)) << "an unread block counts as silent";
}

TEST_F(WaveCacheTest, SampleCodingsGiveTheSameShape)
{
    // A tone with a deep tremolo makes the levels rise and fall. A steady tone would give almost
    // equal levels, and the correlation below would say little.
    const std::vector<std::string> shape{"synth", "3", "sine", "220", "tremolo", "1", "90"};
    std::vector<std::vector<int32_t>> levels;
    for (const auto& [name, format] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"s16.aiff", {"-b", "16"}},
             {"s8.aiff", {"-b", "8"}},
             {"s24.aiff", {"-b", "24"}},
             {"f32.aifc", {"-e", "floating-point", "-b", "32"}},
             {"u8.wav", {"-e", "unsigned", "-b", "8"}},
             {"s16.wav", {"-b", "16"}},
             {"s24.wav", {"-b", "24"}},
             {"s32.wav", {"-b", "32"}},
         }) {
        // Rate and channels are the same for every file, so block b covers the same stretch of
        // time in all of them. The first file, 16-bit AIFF, is the reference for the rest.
        std::vector<std::string> all{"-r", "44100", "-c", "2"};
        all.insert(all.end(), format.begin(), format.end());
        auto sound = Make(name, all, shape);
        auto cache = CacheOf(*sound);
        levels.push_back(Levels(*cache));
        EXPECT_GT(*std::max_element(levels.back().begin(), levels.back().end()), 30) << name;
    }
    // Movie files as ffmpeg writes them: 16-bit little-endian as "sowt",
    // 24- and 32-bit as "in24" and "in32" (little-endian ones marked by an
    // "enda" atom), floating point as "fl32".
    for (const char* codec : {"pcm_s16le", "pcm_s24le", "pcm_s24be", "pcm_s32le", "pcm_f32le", "pcm_u8"}) {
        auto sound = std::make_unique<SoundFile>();
        sound->path = folder / (std::string(codec) + ".mov");
        // Uses the s16.wav that the loop above left in the folder, so that loop has to run first.
        const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", folder / "s16.wav", "-c:a", codec,
                                   sound->path});
        ASSERT_EQ(0, made.status) << made.err;
        sound = Open(std::move(sound));
        auto cache = CacheOf(*sound);
        levels.push_back(Levels(*cache));
        // max_element on an empty list would return its end, which must not be dereferenced, so an
        // unreadable coding stops the test here.
        ASSERT_FALSE(levels.back().empty()) << codec;
        EXPECT_GT(*std::max_element(levels.back().begin(), levels.back().end()), 30) << codec;
    }
    // The same shape: blocks agree within one level but for a few (8-bit
    // quantisation; a read that ends at a chunk boundary starts the next
    // block's window at its own first frame), and the levels correlate.
    for (size_t i = 1; i < levels.size(); ++i) {
        // The loop below indexes both lists by one counter, so unequal lengths have to stop the
        // test.
        ASSERT_EQ(levels[0].size(), levels[i].size());
        size_t close = 0;
        int32_t worst = 0;
        double sxy = 0, sxx = 0, syy = 0, sx = 0, sy = 0;
        const auto count = static_cast<double>(levels[0].size());
        for (size_t b = 0; b < levels[0].size(); ++b) {
            const int32_t x = levels[0][b], y = levels[i][b];
            // Counts the blocks that agree within one level, while worst keeps the largest single
            // difference. The first allows a few strays and the second limits how far they may
            // stray.
            close += std::abs(x - y) <= 1 ? 1 : 0;
            worst = std::max(worst, std::abs(x - y));
            sx += x, sy += y, sxy += x * y, sxx += x * x, syy += y * y;
        }
        // The correlation computed from running sums. A constant factor between two codings would
        // leave it at one, which is why the levels are compared directly as well.
        const double r = (sxy - sx * sy / count) / std::sqrt((sxx - sx * sx / count) * (syy - sy * sy / count));
        EXPECT_GT(r, 0.99) << "fixture " << i;
        // Three seconds at 44100 Hz make 259 blocks, and 259 * 95 / 100 is 246, so up to 13 blocks
        // may differ by more than one level.
        EXPECT_GE(close, levels[0].size() * 95 / 100) << "fixture " << i;
        EXPECT_LE(worst, 5) << "fixture " << i;
    }
}

TEST_F(WaveCacheTest, SnapPairsAgreeWithSilenceDetection)
{
    // Tone, 1.2 s of silence, tone, 0.6 s of silence, tone.
    const std::string path = folder / "gaps.aiff";
    const auto made = RunTool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", path, "synth", "1", "sine", "440",
                               "pad", "0", "1.2", "repeat", "1", "trim", "0", "4.2"});
    ASSERT_EQ(0, made.status) << made.err;
    auto sound = std::make_unique<SoundFile>();
    sound->path = path;
    sound = Open(std::move(sound));
    auto cache = CacheOf(*sound);
    cache->forceWaveformHiRes();
    while (!cache->getDone())
        cache->idle();
    // The detector reports through ffmpeg's log on the error stream. This call therefore does not
    // lower the log level as the other ffmpeg runs do, since that would hide the lines parsed
    // below.
    const auto detect = RunTool({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-af",
                                 "silencedetect=n=-60dB:d=0.1", "-f", "null", "-"});
    ASSERT_EQ(0, detect.status) << detect.err;
    // "silence_start: S" and "silence_end: E | ..." in the order they come.
    std::vector<double> edges;
    for (size_t at = detect.err.find("silence_"); at != std::string::npos; at = detect.err.find("silence_", at + 1)) {
        const size_t colon = detect.err.find(": ", at);
        const std::string word = detect.err.substr(at, colon - at);
        // The line of a silence's end also carries its duration, whose name begins with "silence_"
        // too; comparing the whole word leaves it out. stod stops at the first character that is
        // not part of the number. Times become video frames, so 2.2 s gives 55.
        if (colon != std::string::npos && (word == "silence_start" || word == "silence_end"))
            edges.push_back(std::stod(detect.err.substr(colon + 2)) * 25.0);
    }
    const std::vector<int32_t>& pairs = cache->getSnapLocs();
    // Both lists alternate start and end, so with equal lengths entry i means the same edge in
    // each.
    ASSERT_EQ(edges.size(), pairs.size()) << detect.err;
    // Tolerance: a block of 512 frames and the 400-frame window are under
    // one video frame (1920 frames); the truncations add one more.
    for (size_t i = 0; i < pairs.size(); ++i)
        EXPECT_NEAR(edges[i], pairs[i], 2.0) << "edge " << i;
}

TEST_F(WaveCacheTest, CacheFilesAreWrittenAndReadBack)
{
    // The names of the cache files derive from the project's place, so the project has to exist
    // before the cache finishes and writes them.
    PlaceProject();
    // One second of tone and one of silence: 96000 frames, which make 187 columns and one silent
    // stretch.
    auto sound = Make("voice.aiff", {"-r", "48000", "-c", "1", "-b", "16"},
                      {"synth", "1", "sine", "440", "pad", "0", "1"});
    auto cache = CacheOf(*sound);
    cache->forceWaveformHiRes();
    while (!cache->getDone())
        cache->idle();
    LMRef<LMString> image = KXWaveCache::getWaveformCachedFileName(&sound->clip);
    LMRef<LMString> snaps = KXWaveCache::getSnapCacheFileName(&sound->clip);
    ASSERT_NE(nullptr, image.get());
    // The suffix is added to the full file name and does not replace its extension.
    EXPECT_EQ(folder / "Audio Waveforms/voice.aiff.wvf", image->utf8());
    EXPECT_EQ(folder / "Audio Waveforms/voice.aiff.snp", snaps->utf8());
    const auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                "csv=p=0", image->utf8()});
    // Asks an independent reader, which shows that the file is an ordinary PNG whatever its
    // suffix, with the size of the image in memory.
    EXPECT_EQ("png,187,29\n", probe.out) << probe.err;
    LMRef<LMImage> back = KXWaveCache::readWaveformImageFile(image.get());
    ASSERT_NE(nullptr, back.get());
    // Compares a pixel at half height, so a picture of the right size but without its bars would
    // be noticed.
    EXPECT_EQ(cache->getImageHiRes()->pixelAt(40, 14), back->pixelAt(40, 14));
    const auto list = KXWaveCache::readSnapLocsFile(snaps.get());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(cache->getSnapLocs(), *list);
    // The single silence gives one start and one end.
    EXPECT_EQ(2u, list->size());

    // A second cache of the file takes the snap locations from the file.
    auto again = CacheOf(*sound);
    std::vector<int32_t> merged;
    // This cache has had no reading pass and no idle slice, so the locations it adds can only come
    // from the file.
    again->addWaveSnapLocs(&merged);
    EXPECT_EQ(*list, merged);

    // Unreadable files count as missing.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{0, 0, 0, 2, 0, 0}, std::vector<uint8_t>{0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},
          std::vector<uint8_t>{0xff, 0xff, 0xff, 0xfe}, std::vector<uint8_t>{}}) {
        // Each of these contents must give no list at all; a partly read one would put false snap
        // locations on the clip.
        ASSERT_TRUE(torvel::testsupport::WriteFileBytes(snaps->utf8(), bytes));
        EXPECT_FALSE(KXWaveCache::readSnapLocsFile(snaps.get()).has_value()) << bytes.size();
    }
    ASSERT_TRUE(torvel::testsupport::WriteFileText(image->utf8(), "not a picture"));
    // A damaged picture comes back as null, the same answer as for a missing one, so the caller
    // has a single case to handle.
    EXPECT_EQ(nullptr, KXWaveCache::readWaveformImageFile(image.get()).get());

    // Two media files that differ only by their extensions keep their own caches.
    auto other = Make("voice.aifc", {"-r", "48000", "-c", "1", "-b", "16"}, {"trim", "0", "0.1"});
    EXPECT_NE(KXWaveCache::getWaveformCachedFileName(&other->clip)->utf8(), image->utf8());

    // No project file: no folder and nothing written.
    std::memset(&RKGetProject()->projectFile, 0, sizeof(FLSpec));
    EXPECT_EQ(nullptr, KXWaveCache::getWaveformCachedFileName(&sound->clip).get());
}

// Files no sound tool wrote cleanly: none stops the passes or is read
// past its end, and a cache file that is a pipe is not waited on.
TEST_F(WaveCacheTest, OddFilesEndTheirPasses)
{
    auto made = Make("tone.wav", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "2", "sine", "440"});
    const std::vector<uint8_t> wav = torvel::testsupport::ReadFileBytes(made->path);
    // The slices below take the first 44 bytes, the size of the plain WAV header, and need sound
    // left after them.
    ASSERT_GT(wav.size(), 44u);
    // A WAV whose first chunk before the sound is a megabyte of padding.
    std::vector<uint8_t> padded(wav.begin(), wav.begin() + 12);
    // 1 << 20 is 0x00100000. The chunk header below spells the same size in little-endian order as
    // 0, 0, 0x10, 0, so the two have to change together.
    const uint32_t junk = 1u << 20;
    padded.insert(padded.end(), {'J', 'U', 'N', 'K', 0, 0, 0x10, 0});
    padded.resize(padded.size() + junk, 0);
    // The first 12 bytes are the RIFF header, already copied. Format and sound chunks follow the
    // padding unchanged, so a reader must walk the chunks and cannot rely on fixed offsets.
    padded.insert(padded.end(), wav.begin() + 12, wav.end());
    // A RIFF size leaves out the tag and the size field itself, hence the 8. It is written
    // little-endian at offset 4, lowest byte first.
    const uint32_t riff = static_cast<uint32_t>(padded.size() - 8);
    for (int i = 0; i < 4; ++i)
        padded[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The headers of the second and third file announce more sound than the file holds, so a
    // reader that believes them would run past the end.
    const std::vector<Case> cases{
        {"empty.wav", {}},
        {"header.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + 44)},
        {"truncated.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + static_cast<long>(wav.size() / 4))},
        {"padded.wav", padded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sound = std::make_unique<SoundFile>();
        sound->path = folder / c.name;
        ASSERT_TRUE(torvel::testsupport::WriteFileBytes(sound->path, c.bytes));
        Movie movie = nullptr;
        Handle ref = KSNewPathDataRef(sound->path.c_str());
        // These files may be refused, so the result is kept and not expected to be noErr. The
        // reference is disposed before the test for failure and so is released on both paths.
        const OSErr opened = NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType);
        DisposeHandle(ref);
        if (opened != noErr)
            continue; // not a movie at all: no cache is made for it
        sound->movie = KXKSMovie::initWithMovie(movie);
        sound->clip.clipFile = &sound->file;
        auto cache = CacheOf(*sound);
        cache->forceWaveformHiRes();
        // The pass has to end by itself for each file, however little of the announced sound
        // exists.
        EXPECT_TRUE(cache->getFinishedReadingHiRes());
        // 127 is the top of the level range.
        EXPECT_LE(cache->getMaxValueFound(), 127);
    }
    // A link to the sound reads as the sound.
    const std::string link = folder / "link.wav";
    std::filesystem::create_symlink(made->path, link);
    auto linked = std::make_unique<SoundFile>();
    linked->path = link;
    linked = Open(std::move(linked));
    EXPECT_EQ(Levels(*CacheOf(*made)), Levels(*CacheOf(*linked)));

    // A pipe where the ".snp" file should be.
    const std::string pipe = folder / "pipe.snp";
    // Opening a pipe for reading normally blocks until a writer comes, so a reader that does not
    // look at the kind of file first would hang here.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    // Runs on a thread of its own so that a blocked read can be noticed. The main thread waits 20
    // seconds for it and then reports a failure.
    auto read = std::async(std::launch::async,
                           [&] { return KXWaveCache::readSnapLocsFile(LMString::string(pipe).get()).has_value(); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "reading the pipe waits for a writer";
        // Opening and closing the write end releases a reader stuck in its open and gives it the
        // end of the file. The future below can then finish, and the test fails without hanging.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_FALSE(read.get());

    // Pipes where the cache files go: the finished cache writes neither.
    PlaceProject();
    // Made by hand so that the pipes can take the names of the cache files before the cache gets
    // to write them.
    std::filesystem::create_directory(folder / "Audio Waveforms");
    for (const char* suffix : {".wvf", ".snp"})
        ASSERT_EQ(0, ::mkfifo((folder / "Audio Waveforms/tone.wav" + suffix).c_str(), 0600));
    // The cache is made, used and destroyed on this thread, and only the count of snap locations
    // leaves it.
    auto done = std::async(std::launch::async, [&] {
        auto cache = CacheOf(*made);
        cache->forceWaveformHiRes();
        while (!cache->getDone())
            cache->idle();
        return cache->getSnapLocs().size();
    });
    // These ends stay open until the pass has finished. Closing them sooner would leave the writer
    // on a pipe without a reader, and its next write would fail with a signal.
    std::vector<int> readers;
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "writing a cache file waits for a reader";
        for (const char* suffix : {".wvf", ".snp"})
            readers.push_back(::open((folder / "Audio Waveforms/tone.wav" + suffix).c_str(), O_RDONLY | O_NONBLOCK));
    }
    // Waits for the thread before the descriptors are closed, and also before the locals it refers
    // to go out of scope.
    done.get();
    for (int reader : readers)
        if (reader >= 0)
            ::close(reader);
}

TEST_F(WaveCacheTest, ControllerServesEveryLowResolutionPassFirst)
{
    // The controller is one shared instance, so caches left in it would be served in the next test
    // as well. This test destroys its own and checks that none remain.
    KXWaveController* controller = KXWaveController::instance();
    ASSERT_NE(nullptr, controller->idleTimer());
    EXPECT_DOUBLE_EQ(0.5, controller->idleTimer()->timeInterval());
    auto a = Make("a.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "2", "square", "50"});
    auto b = Make("b.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "2", "square", "50"});
    KXWaveCache* first = controller->createWaveCache(a->movie.get(), nullptr, nullptr, &a->clip);
    KXWaveCache* second = controller->createWaveCache(b->movie.get(), nullptr, nullptr, &b->clip);
    // The list holds the columns still to be read and shrinks as they are served. More than one is
    // needed for the two slices below.
    const size_t loResA = first->getPercentagesLoRes().size();
    ASSERT_GT(loResA, 1u);

    // The low-resolution pass reads from the end of the file (its last
    // column lies at the end itself).
    controller->getNextWaveCacheToService()->idle();
    // The first slice serves the column at the very end and the second the one before it. Column 4
    // of 5 begins at 96000 * 4 / 5 = 76800.
    controller->getNextWaveCacheToService()->idle();
    EXPECT_TRUE(first->cacheValid(76800, 0)) << "column 4 of 5";
    // The start of the file is still unread, which shows that the pass goes backwards.
    EXPECT_FALSE(first->cacheValid(0, 0));

    std::vector<std::string> order;
    // The controller returns null once no cache has work left, which ends the loop.
    while (KXWaveCache* cache = controller->getNextWaveCacheToService()) {
        // Read before the slice runs, because the slice may itself complete the low-resolution
        // pass and would then be filed under the wrong phase.
        const bool hiResWork = cache->getFinishedReadingLoRes();
        order.push_back(std::string(cache == first ? "a" : "b") + (hiResWork ? "H" : "L"));
        cache->idle();
    }
    // a's low-resolution slices, then b's; the search for high-resolution
    // work starts where the last one ended: b, then a.
    std::vector<std::string> phases;
    // Folds repeated steps into one entry, so the check concerns the order of the phases and not
    // the number of slices each one took.
    for (const std::string& step : order)
        if (phases.empty() || phases.back() != step)
            phases.push_back(step);
    EXPECT_EQ((std::vector<std::string>{"aL", "bL", "bH", "aH"}), phases);
    EXPECT_TRUE(first->getDone());
    EXPECT_TRUE(second->getDone());
    // The controller made these caches and has to drop them itself while the sound files they
    // refer to still exist.
    controller->destroyWaveCache(first);
    controller->destroyWaveCache(second);
    EXPECT_TRUE(controller->caches().empty());
}

TEST_F(WaveCacheTest, ControllerGivesNoSlicesWhilePlayingBusyOrWithTheButtonDown)
{
    KXWaveController* controller = KXWaveController::instance();
    auto a = Make("idle.aiff", {"-r", "48000", "-c", "1", "-b", "16"}, {"synth", "2", "square", "50"});
    KXWaveCache* cache = controller->createWaveCache(a->movie.get(), nullptr, nullptr, &a->clip);
    const size_t left = cache->getPercentagesLoRes().size();
    // Each slice served takes entries off this list, so an unchanged length means that no slice
    // was given.
    auto stillUntouched = [&] { return cache->getPercentagesLoRes().size() == left; };
    // Only one condition is set at a time and it is cleared before the next, so each has to hold
    // the controller back by itself.
    window.mPlaying = true;
    controller->idle();
    EXPECT_TRUE(stillUntouched()) << "playing";
    window.mPlaying = false;
    audio.recording = true;
    controller->idle();
    EXPECT_TRUE(stillUntouched()) << "recording a voice-over";
    audio.recording = false;
    shell.mouseDown = true;
    controller->idle();
    EXPECT_TRUE(stillUntouched()) << "mouse button down";
    shell.mouseDown = false;
    // All three conditions are clear here, so it is the foreign timer alone that keeps the slices
    // away.
    controller->processIdleTimer(nullptr);
    EXPECT_TRUE(stillUntouched()) << "another timer";
    // With its own timer and nothing in the way the controller does work. This shows that the
    // unchanged lists above came from the conditions and not from a cache without work.
    controller->processIdleTimer(controller->idleTimer());
    EXPECT_FALSE(stillUntouched()) << "idle: at least one slice";
    controller->destroyWaveCache(cache);
}

} // namespace
