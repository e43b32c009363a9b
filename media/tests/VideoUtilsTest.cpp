// The format utilities: time, sizes, rectangles and matrices; image
// description aspects; exporter settings; the format guess and the
// compatibility tests on ffmpeg-made files; cameras and 16:9 DV frames;
// the MPEG-4 file utility.
#include "media/KXKSUtils.h"
#include "media/KXMPEGUtil.h"
#include "media/KXVideoBridge.h"
#include "media/KXVideoFactory.h"
#include "media/RKDVDrawPort.h"
#include "media/RKDVFrameMetadata.h"
#include "media/tests/DVFixtures.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

namespace {

using timelinetest::Scope;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

constexpr double kUtils43 = kKXAspect4x3, kUtils169 = kKXAspect16x9;


KXVideoUtils* Utils()
{
    // The utilities are fetched anew on each call, so a test that calls SetFormat goes on with
    // whatever object the factory holds then. Do not keep the pointer across a change of format.
    return KXVideoFactory::utils();
}

// ---- Time, sizes, rectangles, matrices -------------------------------------

TEST(VideoUtils, SecondsToFramesRoundsUp)
{
    Scope scope(1);
    // 1 × 29.97 is 29.97 frames, and the started frame counts in full.
    EXPECT_EQ(Utils()->secondsToFrames(1.0), 30);
    EXPECT_EQ(Utils()->secondsToFrames(0.0), 0);
    scope.SetFormat(2);
    EXPECT_EQ(Utils()->secondsToFrames(2.0), 50);
    // 0.04 × 25 is exactly one frame, and the rounding up must not make it two.
    EXPECT_EQ(Utils()->secondsToFrames(0.04), 1);
}

TEST(VideoUtils, FullResolutionDisplaySizes)
{
    Scope scope;
    struct Row {
        uint8_t id;
        // Both widths belong to the same height. The cropped width leaves out the 16 hidden
        // samples of the DV formats; the formats without hidden samples have equal widths.
        double croppedWidth, fullWidth, height;
    };
    // PAL keeps its 576 lines and derives the width: 576 × 4 / 3 = 768, plus 16 is 784. Wide NTSC
    // gives 480 × 16 / 9 = 853 after rounding, plus 16 is 869. Only 4:3 NTSC keeps its 704 samples
    // and raises the height to 528 instead.
    const Row rows[] = {{1, 704, 720, 528}, {2, 768, 784, 576}, {3, 640, 640, 480}, {8, 640, 640, 480},
                        {4, 1280, 1280, 720}, {9, 1280, 1280, 720}, {5, 853, 869, 480}, {6, 1024, 1040, 576},
                        {7, 1920, 1920, 1080}, {10, 1920, 1920, 1080}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.id));
        scope.SetFormat(row.id);
        // The full-resolution flag changes nothing for the project formats, as none of them is
        // smaller than 640 × 480. The direct calls after the loop show where it matters.
        for (bool full : {false, true}) {
            const LMSize cropped = Utils()->getVideoSizeForFullResolutionDisplay(full, true);
            const LMSize whole = Utils()->getVideoSizeForFullResolutionDisplay(full, false);
            EXPECT_EQ(cropped.width, row.croppedWidth);
            EXPECT_EQ(cropped.height, row.height);
            EXPECT_EQ(whole.width, row.fullWidth);
            EXPECT_EQ(whole.height, row.height);
        }
    }
    scope.SetFormat(2);
    EXPECT_EQ(Utils()->getViewSizeForFullResolutionDisplay().width, 784);
    // Below 640 × 480 only a full-resolution request stays small.
    EXPECT_EQ(Utils()->getVideoSizeForFullResolutionDisplayGuts(false, kUtils43, 320, 240).width, 640);
    EXPECT_EQ(Utils()->getVideoSizeForFullResolutionDisplayGuts(true, kUtils43, 320, 240).width, 320);
}

TEST(VideoUtils, BestRectangleWithinARectangle)
{
    Scope scope(1);
    const LMRect r = Utils()->bestVideoRectWithinRect(LMRect{{0, 0}, {400, 300}});
    EXPECT_EQ(r.origin.x, 0);
    // The picture keeps the full width of 400 and loses 10 of the 300 lines, shared out as 5 above
    // and 5 below.
    EXPECT_EQ(r.origin.y, 5);
    EXPECT_EQ(r.size.width, 400);
    EXPECT_EQ(r.size.height, 290);
    // With false as the second argument the whole 400 × 300 rectangle, itself 4:3, is used without
    // bars.
    const LMRect whole = Utils()->bestVideoRectWithinRect(LMRect{{0, 0}, {400, 300}}, false);
    EXPECT_EQ(whole.size.width, 400);
    EXPECT_EQ(whole.size.height, 300);
    // Wider than the shape: bars at the sides, centred, whole pixels.
    scope.SetFormat(4);
    const LMRect pillar = Utils()->bestVideoRectWithinRect(LMRect{{10, 20}, {1000, 400}});
    EXPECT_EQ(pillar.size.height, 400);
    // The centre has to stay at 10 + 1000 / 2 = 510. One pixel of slack allows for rounding the
    // origin and the width, which is about 711 for 16:9 at 400 lines.
    EXPECT_NEAR(pillar.origin.x + pillar.size.width / 2, 510, 1);
    // An empty rectangle gives an empty answer; its zero height must not end up as a divisor.
    EXPECT_EQ(Utils()->bestVideoRectWithinRect(LMRect{}).size.width, 0);
}

// A movie whose first video track is described as w × h pixels.
Movie MovieOfSize(int16_t w, int16_t h, CodecType codec = kRawCodecType, int frames = 3, TimeValue frameUnits = 100,
                  TimeScale scale = 2997)
{
    Movie movie = NewMovie(newMovieActive);
    SetMovieTimeScale(movie, scale);
    // Track dimensions are 16.16 fixed-point numbers, unlike the plain pixel counts in the image
    // description below.
    Track track = NewMovieTrack(movie, KSIntToFixed(w), KSIntToFixed(h), 0);
    Media media = NewTrackMedia(track, VideoMediaType, scale, nullptr, 0);
    // The handle is cleared so that the fields not set here, such as the data size, are zero. It
    // ends right after the fixed part, so the description has no extensions.
    Handle description = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    d->idSize = sizeof(ImageDescription);
    d->cType = codec;
    d->width = w;
    d->height = h;
    // Sixteen zero bytes are no coded picture. These movies suit tests that read descriptions,
    // sizes and times, not tests that draw frames.
    Handle sample = NewHandleClear(16);
    AddMediaSample(media, sample, 0, 16, frameUnits, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0,
                   nullptr);
    // One sample is already in the media, so the loop starts at 1, and the media has at least one
    // frame even for a smaller count.
    for (int i = 1; i < frames; ++i)
        AddMediaSample(media, sample, 0, 16, frameUnits, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0,
                       nullptr);
    // Samples in the media do not play until an edit puts them into the track. With the defaults
    // this gives the track 3 × 100 = 300 units.
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(sample);
    DisposeHandle(description);
    // The caller has to dispose of the movie.
    return movie;
}

Rect MappedRect(const MatrixRecord& m, int16_t w, int16_t h)
{
    // The matrix holds 16.16 fixed-point numbers, so 65536 is 1.0. Only scale and offset are read,
    // so the result is wrong for a matrix that turns or skews.
    const double sx = m.matrix[0][0] / 65536.0, sy = m.matrix[1][1] / 65536.0;
    const double tx = m.matrix[2][0] / 65536.0, ty = m.matrix[2][1] / 65536.0;
    // A Rect lists top, left, bottom, right, which is why y comes before x. A horizontal scale of
    // 0.75 with an offset of 90 maps a width of 720 to the span from 90 to 630.
    return Rect{static_cast<int16_t>(std::lround(ty)), static_cast<int16_t>(std::lround(tx)),
                static_cast<int16_t>(std::lround(ty + h * sy)), static_cast<int16_t>(std::lround(tx + w * sx))};
}

TEST(VideoUtils, AspectMatrixLetterboxesAndPillarboxes)
{
    Scope scope(5);
    Movie movie = MovieOfSize(720, 480);
    MatrixRecord m;
    Utils()->getAspectAdjustingMatrix(movie, kUtils43, &m);
    Rect r = MappedRect(m, 720, 480);
    // A 4:3 picture in a 16:9 frame fills (4/3) / (16/9) = 0.75 of the width: 540 of 720, with 90
    // left over on each side.
    EXPECT_EQ(r.left, 90);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 630);
    EXPECT_EQ(r.bottom, 480);
    scope.SetFormat(1);
    // The same movie now counts as 16:9, because the aspect argument decides and not the stored
    // 720 × 480. In a 4:3 frame it fills 0.75 of the height: 360 of 480 lines, with 60 above and
    // 60 below.
    Utils()->getAspectAdjustingMatrix(movie, kUtils169, &m);
    r = MappedRect(m, 720, 480);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 720);
    EXPECT_EQ(r.bottom, 420);
    DisposeMovie(movie);
}

TEST(VideoUtils, AdjustAspectRatioAddsABlackTrackBehindAndBoxesTheMovie)
{
    Scope scope(1);
    Movie movie = MovieOfSize(720, 480);
    const long tracks = GetMovieTrackCount(movie);
    // 1.4 is about 0.067 from 4:3. The movie itself is returned both here and after a real change,
    // so only the track count tells the two apart.
    EXPECT_EQ(Utils()->adjustAspectRatio(movie, 1.4), movie); // within 0.1: unchanged
    EXPECT_EQ(GetMovieTrackCount(movie), tracks);
    EXPECT_EQ(Utils()->adjustAspectRatio(movie, kUtils169), movie);
    ASSERT_EQ(GetMovieTrackCount(movie), tracks + 1);
    // Track indexes start at 1, so the added track is number tracks + 1.
    Track black = GetMovieIndTrack(movie, tracks + 1);
    // Higher layer numbers lie further back, and 32767 is the largest a 16-bit layer can hold, so
    // the black stays behind the picture.
    EXPECT_EQ(GetTrackLayer(black), 32767);
    // The bars last as long as the picture: the movie is not a frame longer.
    const TimeValue picture = GetTrackDuration(GetMovieIndTrack(movie, 1));
    EXPECT_EQ(GetTrackDuration(black), picture);
    EXPECT_EQ(GetMovieDuration(movie), picture);
    MatrixRecord m;
    GetTrackMatrix(GetMovieIndTrack(movie, 1), &m);
    // The letterbox sits in the picture track's own matrix, so the black track is not squeezed
    // along with it.
    EXPECT_EQ(MappedRect(m, 720, 480).top, 60);
    Rect box;
    GetMovieBox(movie, &box);
    // The movie's box is the whole frame with its bars, not the 720 × 360 picture.
    EXPECT_EQ(box.right, 720);
    EXPECT_EQ(box.bottom, 480);
    DisposeMovie(movie);
}

// ---- Image description aspects ------------------------------------------

ImageDescriptionHandle Description(CodecType codec, int16_t w, int16_t h)
{
    auto description = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*description)->idSize = sizeof(ImageDescription);
    (*description)->cType = codec;
    (*description)->width = w;
    (*description)->height = h;
    // The handle belongs to the caller. It holds the fixed part alone, so the count of extensions
    // starts at 0.
    return description;
}

TEST(ImageDisplaySize, FromExtensionsOrTheDVSizeAndAddingThem)
{
    struct Case {
        const char* codec;
        int16_t w, h, displayW, displayH;
        bool dv;
    };
    // DV has a display size fixed by its standard: 480 lines show as 640 × 480 and 576 lines as
    // 768 × 576. The fifth row pairs an NTSC codec with PAL lines, which matches neither, so no
    // size is found and nothing may be added.
    const Case cases[] = {{"dvc ", 720, 480, 640, 480, true}, {"dv5n", 720, 480, 640, 480, true},
                          {"dvcp", 720, 576, 768, 576, true}, {"dvpp", 720, 576, 768, 576, true},
                          {"dvc ", 720, 576, -1, -1, true},  {"raw ", 320, 200, 320, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const CodecType codec =
            (OSType(uint8_t(c.codec[0])) << 24) | (uint8_t(c.codec[1]) << 16) | (uint8_t(c.codec[2]) << 8) | uint8_t(c.codec[3]);
        ImageDescriptionHandle d = Description(codec, c.w, c.h);
        // Starting from -1 makes the mismatched row visible: it expects -1 to remain the answer.
        int16_t w = -1, h = -1;
        // With the last argument false the call only reads; the count below proves that the
        // description was not touched.
        EXPECT_FALSE(KXGetImageDisplaySize(d, &w, &h, false));
        EXPECT_EQ(w, c.displayW);
        EXPECT_EQ(h, c.displayH);
        long count = 0;
        // Type 0 counts the extensions of every type.
        CountImageDescriptionExtensionType(d, 0, &count);
        EXPECT_EQ(count, 0);
        const bool added = KXGetImageDisplaySize(d, &w, &h, true);
        // The result says whether extensions were added, not whether a size was found: the raw
        // picture gets its size and still returns false.
        EXPECT_EQ(added, c.dv && c.displayW > 0);
        if (added) {
            // The extensions now say it, and a second call reads them.
            CountImageDescriptionExtensionType(d, 0, &count);
            EXPECT_EQ(count, 2);
            // Clearing both values makes sure that the second answer comes from the second call.
            w = h = 0;
            // The extensions are already there, so none are added and the count stays at 2 instead
            // of growing with each call.
            EXPECT_FALSE(KXGetImageDisplaySize(d, &w, &h, true));
            EXPECT_EQ(w, c.displayW);
            EXPECT_EQ(h, c.displayH);
            CountImageDescriptionExtensionType(d, 0, &count);
            EXPECT_EQ(count, 2);
        }
        DisposeHandle(reinterpret_cast<Handle>(d));
    }
}

TEST(ImageDisplaySize, DamagedOrZeroExtensionsAreIgnored)
{
    ImageDescriptionHandle d = Description(FourCC("raw "), 100, 50);
    // A pixel aspect with a zero spacing says nothing usable.
    KXAddAspectExtensions(d, 100, 50, 0, 0);
    int16_t w = 0, h = 0;
    KXGetImageDisplaySize(d, &w, &h, false);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    // An extension whose size runs past the description ends the walk.
    const Size size = GetHandleSize(reinterpret_cast<Handle>(d));
    // The first extension begins right after the fixed part, with its big-endian size. This
    // overwrites that size with one far larger than the handle.
    KSWriteBE32(reinterpret_cast<uint8_t*>(*d) + sizeof(ImageDescription), 0x7FFFFFF0);
    // Starting from 1 shows that the call really writes the 0.
    long count = 1;
    EXPECT_EQ(CountImageDescriptionExtensionType(d, 0, &count), noErr);
    EXPECT_EQ(count, 0);
    // Reading a damaged description must not resize it either.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(d)), size);
    DisposeHandle(reinterpret_cast<Handle>(d));
}

// A movie file made by ffmpeg, opened by reference.
Movie OpenMovie(const std::string& path)
{
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    // The movie variable starts as null, and callers test it before use. The movie keeps reading
    // from its file, so the file has to stay in place as long as the movie is used.
    NewMovieFromDataRef(&movie, newMovieActive, nullptr, ref, rAliasType);
    DisposeHandle(ref);
    return movie;
}

bool Make(const std::vector<std::string>& args)
{
    // The -y flag lets ffmpeg replace an existing file. The test of turned movies relies on it,
    // since it writes the same file names again for later cases.
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunTool(argv);
    // A tool that could not be started counts as a failure, just like a nonzero exit status.
    return result.started && result.status == 0;
}

// The display width ffprobe reports (width × sample aspect).
int ProbeDisplayWidth(const std::string& path)
{
    const auto result = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=width,sample_aspect_ratio", "-of", "default=nw=1", path});
    // The aspect stays 1:1 if ffprobe prints none, or prints one without a colon.
    int width = 0, num = 1, den = 1;
    for (const std::string& line : torvel::testsupport::Lines(result.out)) {
        if (line.rfind("width=", 0) == 0)
            width = std::stoi(line.substr(6));
        if (line.rfind("sample_aspect_ratio=", 0) == 0 && line.find(':') != std::string::npos) {
            num = std::stoi(line.substr(20));
            den = std::stoi(line.substr(line.find(':') + 1));
        }
    }
    // Integer division drops the fraction: 720 × 32 / 27 gives 853. A zero denominator gives 0
    // instead of a crash.
    return den ? width * num / den : 0;
}

TEST(ImageDisplaySize, PixelAspectOfFfmpegMadeMovieFiles)
{
    Scope scope(1);
    TempFolder folder;
    struct Case {
        const char* name;
        const char* size;
        const char* aspect;
        const char* pixels;
        const char* rate;
        const char* filter = "null"; // odd sizes
    };
    // Sizes beginning with "720x" are coded as DV, the others as Motion JPEG. The two filtered
    // rows end up with odd widths and heights, where the pixel aspect is no simple ratio.
    const Case cases[] = {{"ntsc-wide.mov", "720x480", "16:9", "yuv411p", "30000/1001"},
                          {"pal.mov", "720x576", "4:3", "yuv420p", "25"},
                          {"square.mov", "640x360", "16:9", "yuv420p", "25"},
                          {"odd.mov", "640x360", "16:9", "yuv420p", "30000/1001", "scale=641:361"},
                          {"odd-tall.mov", "640x360", "4:3", "yuv420p", "30000/1001", "scale=333:479"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        const bool dv = std::string(c.size).rfind("720x", 0) == 0;
        ASSERT_TRUE(Make({"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=" + c.rate, "-frames:v",
                          "3", "-pix_fmt", c.pixels, "-c:v", dv ? "dvvideo" : "mjpeg", "-aspect", c.aspect, "-vf",
                          c.filter, "-f", "mov", path}));
        Movie movie = OpenMovie(path);
        ASSERT_NE(movie, nullptr);
        ImageDescription fixed;
        ASSERT_TRUE(KXKSUtils::getImageDescription(movie, &fixed));
        Media video = KXKSUtils::getVideoMediaGuts(movie);
        // The description is fetched again into a growable handle, because the fixed struct has no
        // room for the extensions that carry the pixel aspect. The toolbox resizes the empty
        // handle to fit.
        auto d = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
        GetMediaSampleDescription(video, 1, reinterpret_cast<SampleDescriptionHandle>(d));
        int16_t w = 0, h = 0;
        KXGetImageDisplaySize(d, &w, &h, false);
        // The probe cuts off the fraction, so the two widths may differ by one pixel.
        EXPECT_NEAR(w, ProbeDisplayWidth(path), 1);
        DisposeHandle(reinterpret_cast<Handle>(d));
        DisposeMovie(movie);
    }
}

// Puts a clockwise turn into the first track header's matrix, the way a
// phone (and ffmpeg's display rotation) writes it for a picture of the size.
void TurnInTrackHeader(const std::string& path, int degrees, int width, int height)
{
    // The width and height passed in are those of the stored picture, before the turn. The file is
    // patched at the same length, so no offset inside it shifts.
    std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t tkhd = text.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    // The version byte follows the four type bytes. Version 1 has wider time fields, which would
    // move the matrix away from the fixed offset used below.
    ASSERT_EQ(bytes[tkhd + 4], 0) << "a version 0 track header";
    // Nine values in file order, rows of three. A point maps to x' = m0·x + m3·y + m6 and y' =
    // m1·x + m4·y + m7. The offsets bring the turned picture back to the origin: at 90 degrees the
    // corner (640, 0) of a 640 × 360 picture goes to (360, 640).
    int32_t m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    if (degrees == 90)
        m[0] = 0, m[1] = 1, m[3] = -1, m[4] = 0, m[6] = height;
    else if (degrees == 180)
        m[0] = -1, m[4] = -1, m[6] = width, m[7] = height;
    else if (degrees == 270)
        m[0] = 0, m[1] = -1, m[3] = 1, m[4] = 0, m[7] = width;
    // From the type code it is 44 bytes to the matrix: 4 for the type, 4 for version and flags, 20
    // for times, track id and duration, 8 reserved, 8 for layer, group, volume and padding.
    uint8_t* at = bytes.data() + tkhd + 44;
    for (int i = 0; i < 9; ++i) {
        // The first eight values are written as 16.16, so -1 becomes 0xFFFF0000. The last is 2.30,
        // where 1.0 is 0x40000000; its entry in the array is not used.
        const auto u = static_cast<uint32_t>(i == 8 ? 0x40000000 : m[i] * 0x10000);
        for (int shift : {24, 16, 8, 0})
            *at++ = static_cast<uint8_t>(u >> shift);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A phone movie its file turns converts upright: the picture is turned,
// sized by its turned shape and boxed in the format's frame, the frame
// ffmpeg makes by turning, scaling and padding it, both when drawn and in
// the DV file the format's exporter writes.
TEST(VideoUtils, TurnedMovieConvertsUprightAndBoxed)
{
    Scope scope(1);
    TempFolder folder;
    struct Case {
        uint8_t format;    // NTSC or PAL DV
        int degrees;
        int width, height; // the turned picture
        const char* box;   // ffmpeg's scale and pad into the 720-wide DV frame
    };
    // The width for 360 × 640 in a 4:3 frame is 720 × 0.5625 / (4/3) = 303.75, taken as 304, which
    // leaves (720 - 304) / 2 = 208 at the side. The wide picture takes three quarters of the
    // lines: 360 of 480, or 432 of 576.
    const Case cases[] = {{1, 90, 360, 640, "scale=304:480,pad=720:480:208:0"},
                          {1, 270, 360, 640, "scale=304:480,pad=720:480:208:0"},
                          {1, 180, 640, 360, "scale=720:360,pad=720:480:0:60"},
                          {2, 90, 360, 640, "scale=304:576,pad=720:576:208:0"},
                          {2, 270, 360, 640, "scale=304:576,pad=720:576:208:0"},
                          {2, 180, 640, 360, "scale=720:432,pad=720:576:0:72"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees in format " + std::to_string(c.format));
        scope.SetFormat(c.format);
        const int frameHeight = c.format == 2 ? 576 : 480;
        const size_t frameBytes = 720u * static_cast<size_t>(frameHeight) * 4u;
        // The difference from ffmpeg's frame in decibels (colour channels).
        auto psnr = [&](double squares) {
            // The sum is divided by the number of colour values, three per pixel. The lower bound
            // of 1e-9 keeps identical frames from dividing by zero.
            return 10 * std::log10(255.0 * 255.0 / std::max(squares / (720.0 * frameHeight * 3), 1e-9));
        };
        const std::string path = folder / ("phone" + std::to_string(c.degrees) + ".mp4");
        ASSERT_TRUE(Make({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30000/1001", "-t", "1", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", path}));
        // The turn goes in after encoding, so the coded picture stays 640 × 360 and only the track
        // header says how to show it.
        TurnInTrackHeader(path, c.degrees, 640, 360);
        const std::string raw = folder / "expected.bgra";
        // While decoding, ffmpeg applies the turn from the track header, so the scale and pad
        // filters already see an upright picture.
        ASSERT_TRUE(Make({"-i", path, "-vf", c.box, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", raw}));
        const std::vector<uint8_t> theirs = torvel::testsupport::ReadFileBytes(raw);
        // The loops below index this buffer by position, so a short file has to stop the test
        // first.
        ASSERT_EQ(theirs.size(), frameBytes);

        Movie movie = OpenMovie(path);
        ASSERT_NE(movie, nullptr);
        int32_t w = 0, h = 0;
        KXKSUtils::getMovieResolution(movie, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        const double aspect = KXVideoFactory::instance()->guessDisplayAspectRatio(movie, 0, nullptr);
        EXPECT_NEAR(aspect, static_cast<double>(c.width) / c.height, 0.001);
        // The boxing has to be done before the movie is drawn or exported, as both comparisons
        // expect the bars.
        ASSERT_EQ(Utils()->adjustAspectRatio(movie, aspect), movie);

        GWorldPtr world = nullptr;
        const Rect frame{0, 0, static_cast<int16_t>(frameHeight), 720};
        ASSERT_EQ(NewGWorld(&world, 32, &frame, nullptr, nullptr, 0), noErr);
        SetMovieGWorld(movie, world, nullptr);
        // A sixtieth of a second is about half a frame at 29.97, which lands well inside the first
        // frame and not on its edge.
        SetMovieTimeValue(movie, GetMovieTimeScale(movie) / 60);
        MoviesTask(movie, 0);
        EXPECT_EQ(GetMoviesError(), noErr);
        PixMapHandle map = GetGWorldPixMap(world);
        double squares = 0;
        for (int y = 0; y < frameHeight; ++y) {
            // Rows are stepped by the pixel map's own row length, which may be more than 720 × 4
            // bytes.
            const auto* row = reinterpret_cast<const uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map));
            for (int x = 0; x < 720; ++x) {
                const uint8_t* p = theirs.data() + (static_cast<size_t>(y) * 720 + x) * 4;
                for (int shift : {16, 8, 0}) {
                    // The world's pixels are 32-bit words with red at bit 16, green at 8 and blue
                    // at 0; ffmpeg's bytes run blue, green, red, alpha. Red is therefore compared
                    // with byte 2 and blue with byte 0.
                    const int difference = static_cast<int>((row[x] >> shift) & 0xFF) - p[shift == 16 ? 2 : shift == 8 ? 1 : 0];
                    squares += difference * difference;
                }
            }
        }
        // Two different scalers never agree to the bit, so the frames have to be close and not
        // equal. A picture turned the wrong way or placed elsewhere falls far below the limit.
        EXPECT_GT(psnr(squares), 24.0);
        // The movie is detached from the world before the world is disposed of, since the movie is
        // still used for the export.
        SetMovieGWorld(movie, nullptr, nullptr);
        DisposeGWorld(world);

        // The format's exporter writes the same frame: the whole DV frame is
        // the boxed picture, not the picture's own shape squeezed into it.
        const std::string converted = folder / ("phone" + std::to_string(c.degrees) + ".dv");
        ComponentInstance exporter = Utils()->openAndPrepareExporterComponent(movie);
        ASSERT_NE(exporter, nullptr);
        Handle target = KSNewPathDataRef(converted.c_str());
        // A null track exports the whole movie, so the black track goes into the DV frame together
        // with the picture.
        EXPECT_EQ(ConvertMovieToDataRef(movie, nullptr, target, rAliasType, FourCC("dvc!"), 0, 0, exporter), noErr);
        DisposeHandle(target);
        CloseComponent(exporter);
        DisposeMovie(movie);
        const std::string written = folder / "written.bgra";
        ASSERT_TRUE(Make({"-i", converted, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", written}));
        const std::vector<uint8_t> ours = torvel::testsupport::ReadFileBytes(written);
        ASSERT_EQ(ours.size(), frameBytes);
        squares = 0;
        // Every fourth byte is alpha and does not count, which matches the three values per pixel
        // in the formula.
        for (size_t i = 0; i < ours.size(); ++i)
            if (i % 4 != 3) {
                const int difference = int{ours[i]} - int{theirs[i]};
                squares += difference * difference;
            }
        EXPECT_GT(psnr(squares), 26.0);
    }
}

// ---- Exporter settings ---------------------------------------------------

KSAtom Child(KSAtomContainer c, KSAtom parent, const char (&type)[5])
{
    // Index 1 is the first child of that type, and 0 comes back if there is none. The array
    // parameter takes literals of exactly four characters plus the terminator.
    return KSFindChildByIndex(c, parent, FourCC(type), 1, nullptr);
}

std::vector<uint8_t> Data(KSAtomContainer c, KSAtom atom)
{
    long size = 0;
    Ptr data = nullptr;
    // Atom 0 would mean the container itself, so a failed search must not be passed on. A missing
    // atom and an empty one both give an empty vector.
    if (!atom || KSGetAtomDataPtr(c, atom, &size, &data) != noErr)
        return {};
    // The bytes are copied, because the data pointer leads into the container, which may move when
    // atoms are inserted.
    return std::vector<uint8_t>(data, data + size);
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at = 0)
{
    // Data too short for a word yields a value that none of the tests expect, so a missing atom
    // fails the comparison instead of being read past its end.
    return bytes.size() >= at + 4 ? KSReadBE32(bytes.data() + at) : 0xDEADBEEF;
}

// An exporter's own settings: frame size, PAL byte, sound rate, codec bytes.
KSAtomContainer ExporterDefaults()
{
    KSAtomContainer c = nullptr;
    KSNewAtomContainer(&c);
    KSAtom vide = 0, soun = 0;
    KSInsertChild(c, 0, FourCC("vide"), 1, 0, 0, nullptr, &vide);
    // These bytes are 1.0 in 16.16, a frame size no format uses, so it is plain to see whether the
    // preparation replaced it.
    const uint8_t size[4] = {0, 1, 0, 0};
    KSInsertChild(c, vide, FourCC("wdth"), 1, 0, 4, size, nullptr);
    // An atom is an offset into the container, and an insertion can shift it. The parent is
    // therefore looked up again before the next child goes in.
    vide = Child(c, 0, "vide");
    KSInsertChild(c, vide, FourCC("hegt"), 1, 0, 4, size, nullptr);
    vide = Child(c, 0, "vide");
    // Three marker bytes: a later size of 3 means that the codec settings were left alone.
    const uint8_t old[3] = {9, 9, 9};
    KSInsertChild(c, vide, FourCC("cdec"), 1, 0, 3, old, nullptr);
    // It starts as 1 so that the DV PAL test can see it turn to 0 and the HDV test can see it
    // stay.
    const uint8_t one = 1;
    KSInsertChild(c, 0, FourCC("dvcv"), 1, 0, 1, &one, nullptr);
    KSInsertChild(c, 0, FourCC("soun"), 1, 0, 0, nullptr, &soun);
    const uint8_t rate[4] = {0x7D, 0, 0, 0}; // 32000 Hz
    KSInsertChild(c, Child(c, 0, "soun"), FourCC("ssrt"), 1, 0, 4, rate, nullptr);
    return c;
}

// A movie with a sound track at 32 kHz.
Movie MovieWith32kSound()
{
    Movie movie = MovieOfSize(720, 576, kDVCPALCodecType, 3, 100, 2500);
    movietest::AddConstantSound(movie, 300, 0);
    Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    // A sound media's time scale is its sample rate, so this alone makes the track count as 32
    // kHz.
    SetMediaTimeScale(GetTrackMedia(sound), 32000);
    return movie;
}

// A single picture (a colour clip's frame) is coded in the format's own
// coding where one picture can be, else as uncompressed pixels: MPEG-4
// codes only streams of frames, and its colour clips must still get a
// picture.
TEST(PictureCoding, FormatsThatCannotCodeOnePictureTakeUncompressedPixels)
{
    const struct {
        uint8_t format;
        CodecType coding;
    } rows[] = {{1, kDVCNTSCCodecType}, {2, kDVCPALCodecType}, {3, kRawCodecType}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "format " << int{row.format});
        Scope scope(row.format);
        // The picture is 640 × 480, which is not the DV frame size, so the DV formats have to code
        // a picture of another shape.
        const Rect bounds{0, 0, 480, 640};
        GWorldPtr world = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        PixMapHandle pixels = GetGWorldPixMap(world);
        ASSERT_TRUE(LockPixels(pixels));
        long size = 0;
        // The size is an upper bound for the coded data and has to be asked for first, as the
        // buffer for compressImage is allocated from it.
        EXPECT_EQ(noErr, Utils()->getMaxCompressionSize(pixels, &bounds, 32, codecMaxQuality, anyCodec, &size));
        ASSERT_GT(size, 0);
        std::vector<char> data(static_cast<std::size_t>(size));
        // Four bytes are far too few for an image description, so the call has to grow the handle
        // itself.
        Handle description = NewHandle(4);
        EXPECT_EQ(noErr, Utils()->compressImage(pixels, &bounds, codecMaxQuality,
                                                reinterpret_cast<ImageDescriptionHandle>(description), data.data()));
        EXPECT_EQ(row.coding, (*reinterpret_cast<ImageDescriptionHandle>(description))->cType);
        EXPECT_GT((*reinterpret_cast<ImageDescriptionHandle>(description))->dataSize, 0);
        DisposeHandle(description);
        UnlockPixels(pixels);
        DisposeGWorld(world);

        // A still imported draws into the format's draw port, which is
        // coded the same way into a buffer of the size asked for.
        RKDVDrawPort* port = Utils()->initDrawPort();
        ASSERT_NE(nullptr, port);
        // Here the port's own world is measured, and not the smaller picture from above, since the
        // port has the format's frame size.
        const std::int32_t needed = Utils()->getBufferSizeNeededForCompression(GetGWorldPixMap(port->world));
        ASSERT_GT(needed, 0);
        std::vector<char> frame(static_cast<std::size_t>(needed));
        EXPECT_NO_THROW(Utils()->compressPort(&port, frame.data()));
        EXPECT_EQ(row.coding, (*port->imageDescription)->cType);
        // The coded frame must fit the buffer that was allocated from the size asked for.
        EXPECT_LE((*port->imageDescription)->dataSize, needed);
        // The port came from initDrawPort and is released by this call, not with DisposeHandle or
        // DisposeGWorld.
        Utils()->cleanupDrawPort(&port, nullptr);
    }
}

TEST(ExporterSettings, DVPalGetsItsPalByteFrameSizeAnd48kHz)
{
    Scope scope(2);
    // DV PAL names no saved settings, so what the exporter supplies is all the preparation has to
    // work from.
    EXPECT_FALSE(KXVideoFactory::format()->getSettingsFileName());
    KSAtomContainer c = ExporterDefaults();
    Movie movie = MovieWith32kSound();
    // The preparation returns the container to go on with; the one passed in must not be used
    // afterwards.
    c = Utils()->prepareExporterSettings(c, movie);
    EXPECT_EQ(Data(c, Child(c, 0, "dvcv")), std::vector<uint8_t>{0});
    const KSAtom vide = Child(c, 0, "vide");
    // Sizes are 16.16, so 720 is stored as 720 × 65536. The sound rate has the same form: 48000 is
    // 0xBB80, stored as 0xBB800000.
    EXPECT_EQ(Word(Data(c, Child(c, vide, "wdth"))), 720u << 16);
    EXPECT_EQ(Word(Data(c, Child(c, vide, "hegt"))), 576u << 16);
    EXPECT_EQ(Word(Data(c, Child(c, Child(c, 0, "soun"), "ssrt"))), 0xBB800000u);
    // Raw DV exports touch no spatial settings.
    EXPECT_FALSE(Child(c, vide, "sptl"));
    // Still the three marker bytes, so the codec settings were not replaced.
    EXPECT_EQ(Data(c, Child(c, vide, "cdec")).size(), 3u);
    KSDisposeAtomContainer(c);
    DisposeMovie(movie);
}

TEST(ExporterSettings, HDVGetsTheIntermediateCodecAndItsFrameRate)
{
    struct Case {
        uint8_t id;
        uint32_t rate;
        uint32_t width;
    };
    // The rates are 16.16 with the fraction cut off: 29.97 × 65536 = 1964113.9 becomes 1964113,
    // and 25 × 65536 is 1638400. The width is the stored 1440, not the 1920 shown on screen.
    for (const Case& c : {Case{7, 1964113, 1440}, Case{10, 1638400, 1440}, Case{4, 1964113, 1280}}) {
        SCOPED_TRACE(int(c.id));
        Scope scope(c.id);
        KSAtomContainer s = ExporterDefaults();
        Movie movie = MovieWith32kSound();
        s = Utils()->prepareExporterSettings(s, movie);
        const KSAtom vide = Child(s, 0, "vide");
        const auto spatial = Data(s, Child(s, vide, "sptl"));
        // The layout is packed big-endian: four bytes of codec type, four zero bytes, two bytes of
        // depth and four of quality, which makes 14. The reads below depend on this length.
        ASSERT_EQ(spatial.size(), 14u);
        EXPECT_EQ(Word(spatial), FourCC("twnc"));
        EXPECT_EQ(Word(spatial, 4), 0u);
        EXPECT_EQ(KSReadBE16(spatial.data() + 8), 24);
        EXPECT_EQ(Word(spatial, 10), 1023u);
        const auto temporal = Data(s, Child(s, vide, "tprl"));
        ASSERT_EQ(temporal.size(), 12u);
        EXPECT_EQ(Word(temporal, 4), c.rate);
        EXPECT_EQ(Word(Data(s, Child(s, vide, "wdth"))), c.width << 16);
        EXPECT_EQ(Word(Data(s, Child(s, Child(s, 0, "soun"), "ssrt"))), 0xBB800000u);
        // The old codec bytes give way to the intermediate-codec
        // compressor's own settings (it keeps none of its own).
        const KSAtom codecSettings = Child(s, vide, "cdec");
        // The atom itself is checked first, because Data gives an empty vector for a missing atom
        // too.
        ASSERT_TRUE(codecSettings);
        EXPECT_TRUE(Data(s, codecSettings).empty());
        // Only DV PAL needs this byte changed, so the 1 from the defaults stays.
        EXPECT_EQ(Data(s, Child(s, 0, "dvcv")), std::vector<uint8_t>{1});
        KSDisposeAtomContainer(s);
        DisposeMovie(movie);
    }
}

TEST(ExporterSettings, CameraFormatGetsJpegAtNormalQualityAndSilentMoviesKeepTheirRate)
{
    Scope scope(8);
    KSAtomContainer s = ExporterDefaults();
    Movie silent = MovieOfSize(640, 480);
    // A movie without a sound track asks for no rate, so the 32000 Hz of the defaults survives.
    s = Utils()->prepareExporterSettings(s, silent);
    const auto spatial = Data(s, Child(s, Child(s, 0, "vide"), "sptl"));
    EXPECT_EQ(Word(spatial), FourCC("jpeg"));
    EXPECT_EQ(Word(spatial, 10), 512u);
    EXPECT_EQ(Word(Data(s, Child(s, Child(s, 0, "soun"), "ssrt"))), 0x7D000000u);
    KSDisposeAtomContainer(s);
    // Without a frame size in the settings the movie's box takes it.
    KSAtomContainer bare = nullptr;
    KSNewAtomContainer(&bare);
    // An empty container is accepted as well, although it has none of the atoms the preparation
    // would otherwise update.
    bare = Utils()->prepareExporterSettings(bare, silent);
    Rect box;
    GetMovieBox(silent, &box);
    EXPECT_EQ(box.right, 640);
    EXPECT_EQ(box.bottom, 480);
    KSDisposeAtomContainer(bare);
    DisposeMovie(silent);
}

TEST(ExporterSettings, SavedSettingsResourcesAndTheFormatsExporter)
{
    Scope scope(1);
    for (const char* name : {"TheFullQualityDVSettings", "TheMPEG4Settings"}) {
        SCOPED_TRACE(name);
        const auto path = LMBundle::mainBundle()->pathForResource(name, "");
        ASSERT_TRUE(path.has_value());
        std::ifstream in(*path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each file has to hold a well-formed atom container, because the settings are handed to
        // an exporter in that form.
        EXPECT_TRUE(KSIsValidAtomContainer(bytes.data(), bytes.size()));
    }
    // The format's exporter is the media stand-in's raw DV exporter; the
    // prepared one carries video settings.
    Movie movie = MovieOfSize(720, 480);
    ComponentInstance plain = Utils()->openExporterComponent();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(GetComponentInstanceSubType(plain), FourCC("dvc!"));
    CloseComponent(plain);
    ComponentInstance prepared = Utils()->openAndPrepareExporterComponent(movie);
    ASSERT_NE(prepared, nullptr);
    KSAtomContainer settings = nullptr;
    // The settings are read back from the exporter, which shows that they reached it and were not
    // just prepared. The container received belongs to the caller.
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(prepared, &settings), noErr);
    EXPECT_NE(KSFindChildByIndex(settings, kParentAtomIsContainer, kExportVideoSettingsType, 1, nullptr), 0);
    DisposeHandle(settings);
    // A null exporter has to be tolerated.
    Utils()->adjustExporterAspectRatio(nullptr, movie);
    Utils()->adjustExporterAspectRatio(prepared, movie);
    CloseComponent(prepared);
    DisposeMovie(movie);
}

// ---- Format guess and compatibility on real files -------------------------

struct FileMovie {
    Movie movie = nullptr;
    FLRef ref{};
    OSType type = 0;
    // The destructor disposes of the movie even if a failed ASSERT leaves the test early. The
    // struct owns its movie, so it must not be copied.
    ~FileMovie() { if (movie) DisposeMovie(movie); }
};

// The file's type as the toolbox keeps it for files without stored codes.
OSType TypeByExtension(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".dv")
        return FourCC("dvc!");
    // Upper and lower case count as equal for .mp4, which clip.MP4 below needs, but not for .dv.
    // Anything else is taken for a movie file.
    return strcasecmp(extension.c_str(), ".mp4") == 0 ? FourCC("mpg4") : FourCC("MooV");
}

std::unique_ptr<FileMovie> Open(const std::string& path)
{
    auto file = std::make_unique<FileMovie>();
    file->movie = OpenMovie(path);
    FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file->ref, nullptr);
    file->type = TypeByExtension(path);
    // The movie inside may be null if opening failed, so callers check it before use.
    return file;
}

// The guess reads the file's Desk information through the core's file
// bridge, whose existence test is still open in the core.
bool DeskInfoAvailable(const FLRef* ref)
{
    // Any exception means that the answer is not available. Tests then leave out the guess and
    // still run the checks that do not depend on it.
    try {
        KXKSUtils::getDeskInfo(ref);
        return true;
    } catch (...) {
        return false;
    }
}

TEST(FormatGuess, RawDVStreamsByStandardAndFlag)
{
    Scope scope(3);
    std::string failed;
    ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    struct Case {
        const char* fixture;
        int32_t guessed;
        double aspect;
    };
    const Case cases[] = {{"525-4x3-48k", 1, kUtils43}, {"525-16x9-48k", 5, kUtils169}, {"625-4x3-32k", 2, kUtils43},
                          {"625-16x9-48k", 6, kUtils169}};
    bool waiting = false;
    for (uint8_t current : {3, 1, 2}) {
        scope.SetFormat(current);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.fixture << " in format " << int(current));
            auto file = Open(DVFixturePath(c.fixture));
            ASSERT_NE(file->movie, nullptr);
            // A stream fits only the format with both its standard and its shape: format 1 takes
            // the 4:3 NTSC file but not the 16:9 one, and format 3 takes none of the four.
            EXPECT_EQ(Utils()->getIsCompatible(file->movie, file->type, &file->ref), c.guessed == current);
            if (c.guessed != current) {
                EXPECT_EQ(KXVideoFactory::instance()->guessDisplayAspectRatio(file->movie, file->type, &file->ref),
                          c.aspect);
            }
            if (DeskInfoAvailable(&file->ref)) {
                EXPECT_EQ(KXKSUtils::getDeskInfo(&file->ref).fileType, FourCC("dvc!"));
                EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(file->movie, file->type, &file->ref), c.guessed);
            } else {
                waiting = true;
            }
        }
    }
    // The skip comes after the loops, so the compatibility and aspect checks have already run by
    // then.
    if (waiting)
        GTEST_SKIP() << "the format guess waits for the core's KXFLRefExists";
}

TEST(FormatGuess, MovieFilesByCodecFileTypeAndRate)
{
    Scope scope(1);
    TempFolder folder;
    // The upper-case extension checks that the file type does not depend on letter case.
    const std::string dvMov = folder / "dv.mov", mpeg4Mov = folder / "mpeg4.mov", mpeg4Mp4 = folder / "clip.MP4";
    ASSERT_TRUE(Make({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-frames:v", "3", "-pix_fmt",
                      "yuv411p", "-c:v", "dvvideo", "-f", "mov", dvMov}));
    ASSERT_TRUE(Make({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30000/1001", "-frames:v", "3", "-c:v", "mpeg4",
                      "-f", "mov", mpeg4Mov}));
    ASSERT_TRUE(Make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "3", "-c:v", "mpeg4", "-f",
                      "mp4", mpeg4Mp4}));
    // DV in a movie file is no raw DV stream: compatible with no DV format,
    // and no format suits it.
    auto dv = Open(dvMov);
    ASSERT_NE(dv->movie, nullptr);
    const bool guessing = DeskInfoAvailable(&dv->ref);
    for (uint8_t id : {1, 5}) {
        scope.SetFormat(id);
        EXPECT_FALSE(Utils()->getIsCompatible(dv->movie, dv->type, &dv->ref));
        if (guessing) {
            EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(dv->movie, dv->type, &dv->ref), 0);
        }
    }
    // An MPEG-4 codec movie in a movie file fits the MPEG format, but is no
    // guess for a DV project; a file typed MPEG-4 is guessed MPEG whatever it holds.
    auto mov = Open(mpeg4Mov);
    ASSERT_NE(mov->movie, nullptr);
    scope.SetFormat(3);
    EXPECT_TRUE(Utils()->getIsCompatible(mov->movie, mov->type, &mov->ref));
    // The same movie is accepted under either file type, so for the MPEG format the codec is
    // enough.
    EXPECT_TRUE(Utils()->getIsCompatible(mov->movie, FourCC("mpg4"), &mov->ref));
    auto mp4 = Open(mpeg4Mp4);
    ASSERT_NE(mp4->movie, nullptr);
    // Everything below needs the guess, and everything above has run without it.
    if (!guessing)
        GTEST_SKIP() << "the format guess waits for the core's KXFLRefExists";
    scope.SetFormat(1);
    EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(mov->movie, mov->type, &mov->ref), 0);
    EXPECT_EQ(KXKSUtils::getDeskInfo(&mp4->ref).fileType, FourCC("mpg4"));
    // The picture is 320 × 240 at 25 frames a second, neither of which is the MPEG format's, so
    // the guess rests on the file type alone.
    EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(mp4->movie, mp4->type, &mp4->ref), 3);
}

TEST(FormatGuess, IntermediateCodecMoviesBySizeAndRate)
{
    Scope scope(1);
    TempFolder folder;
    const std::string path = folder / "hdv.mov";
    // The file stays empty and serves only to give the guess a valid reference; the movies are
    // built in memory.
    std::ofstream(path) << "";
    FLRef ref{};
    FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr);
    if (!DeskInfoAvailable(&ref))
        GTEST_SKIP() << "the format guess waits for the core's KXFLRefExists";
    struct Case {
        int16_t w, h;
        TimeValue frameUnits;
        TimeScale scale;
        int32_t guessed;
    };
    // Scale over frame units is the rate: 30000 / 1001 is 29.97 and gives format 7, 2500 / 100 is
    // 25 and gives 10. 24 frames a second suits no format, and neither does 1920 × 1080, as the
    // HDV formats store 1440 samples a line.
    const Case cases[] = {{1440, 1080, 100, 2500, 10}, {1440, 1080, 100, 2400, 0}, {1280, 720, 100, 2997, 4},
                          {1440, 1080, 1001, 30000, 7}, {1280, 720, 1, 25, 9}, {1920, 1080, 1, 25, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.scale << "/" << c.frameUnits);
        Movie movie = MovieOfSize(c.w, c.h, FourCC("twnc"), 5, c.frameUnits, c.scale);
        EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(movie, FourCC("MooV"), &ref), c.guessed);
        // A sound track last decides the codec: nothing suits.
        movietest::AddConstantSound(movie, c.frameUnits, 0);
        EXPECT_EQ(KXVideoFactory::instance()->guessFormatId(movie, FourCC("MooV"), &ref), 0);
        DisposeMovie(movie);
    }
}

TEST(Compatibility, AspectTestsAndCameras)
{
    Scope scope(1);
    EXPECT_FALSE(KXVideoUtils::aspectRatiosAreSame(1.45, kUtils43));
    EXPECT_TRUE(KXVideoUtils::aspectRatiosAreSame(1.43, kUtils43));
    // A movie without tracks has no size or shape, so each of the checks has to answer "no" or 0
    // without touching a track.
    Movie none = NewMovie(0);
    EXPECT_FALSE(Utils()->getIsCorrectSize(none));
    EXPECT_EQ(Utils()->getMovieAspectRatio(none), 0.0);
    EXPECT_FALSE(Utils()->getIsCompatible(none, FourCC("dvc!"), nullptr));
    DisposeMovie(none);
    struct Case {
        uint8_t project;
        int32_t camera;
        bool compatible;
    };
    // A camera may differ from the project in shape but not in standard: 1 takes 5 and 6 takes 2,
    // while 1 refuses 2 and 7 refuses 10.
    const Case cases[] = {{1, 5, true}, {1, 2, false}, {5, 1, true}, {2, 6, true}, {6, 2, true}, {6, 5, false},
                          {7, 7, true}, {7, 10, false}, {3, 3, true}, {8, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.project) << " takes " << c.camera);
        scope.SetFormat(c.project);
        EXPECT_EQ(KXCameraFormatIsCompatible(c.camera), c.compatible);
    }
}

TEST(Compatibility, WideFormatsMarkDVFramesAndOthersLeaveThem)
{
    Scope scope(5);
    std::string failed;
    ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    for (uint8_t id : {1, 5, 2, 6}) {
        SCOPED_TRACE(int(id));
        scope.SetFormat(id);
        const bool pal = id == 2 || id == 6;
        // The fixture is a 4:3 recording in all four cases, so a widescreen mark found afterwards
        // can only come from the call.
        std::ifstream in(DVFixturePath(pal ? "625-4x3-32k" : "525-4x3-48k"), std::ios::binary);
        // The buffer holds exactly one frame, 144000 bytes for PAL and 120000 for NTSC, and the
        // mark is written into it in place.
        std::vector<uint8_t> frame(pal ? 144000 : 120000);
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        KXSetWidescreenBitIfNecessary(frame.data());
        RKDVFrameMetadata metadata{};
        RKReadDVFrameAuxPacks(&metadata, frame.data());
        EXPECT_EQ(RKDVMetadataIsWidescreen(&metadata), id == 5 || id == 6);
        EXPECT_FALSE(KXSetMovieWidescreenBit(nullptr, nullptr, 0));
    }
}

// ---- MPEG-4 files ----------------------------------------------------------

TEST(MPEGUtil, NamesTypesAndDates)
{
    Scope scope(3);
    TempFolder folder;
    struct Case {
        const char* name;
        bool mpeg4;
    };
    // The last extension decides: "f.mp4.dv" is not MPEG-4, and neither is a bare "mp4" without a
    // dot. Letter case is ignored.
    for (const Case& c : {Case{"a.MP4", true}, Case{"b.Mpeg4", true}, Case{"c.mpg4", true}, Case{"d.m4v", false},
                          Case{"e.mov", false}, Case{"mp4", false}, Case{"f.mp4.dv", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        std::ofstream(path) << "x";
        FLRef ref{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr), noErr);
        EXPECT_EQ(KXMPEGUtil::isMPEG4Guts(&ref), c.mpeg4);
        _RKClip* clip = RKCreateClip(3, false);
        EXPECT_FALSE(KXIsMPEG4Clip(clip)); // no media file
        clip->clipFileRef = RKNewClipFileRef();
        clip->clipFileRef->fileRef = ref;
        clip->clipFileRef->fileType = FourCC("dvc!");
        // With another file type stored, the clip is judged by its file's name, as in the direct
        // call above.
        EXPECT_EQ(KXIsMPEG4Clip(clip), c.mpeg4);
        clip->clipFileRef->fileType = FourCC("mpg4");
        // A stored MPEG-4 type is enough, whatever the name says.
        EXPECT_TRUE(KXIsMPEG4Clip(clip));
        RKDisposeClipFileRef(clip->clipFileRef);
        // The pointer is cleared so that DisposeClip does not meet a reference that is already
        // disposed of.
        clip->clipFileRef = nullptr;
        DisposeClip(clip);
    }
    EXPECT_FALSE(KXIsMPEG4Clip(nullptr));
    // 1 January 2001 00:00 local time.
    EXPECT_EQ(KXMPEGUtil::localSecondsSince1904(-3600.0, 3600), 3061152000u);
    // 3061152000 + 2000000000 does not fit 32 bits and wraps round to 766184704; it is not held at
    // the largest value.
    EXPECT_EQ(KXMPEGUtil::localSecondsSince1904(2e9, 0), static_cast<uint32_t>(5061152000ull));
    EXPECT_EQ(KXCreationDateSecondsForMPEG4File(nullptr), 0u);
    // A file made now: its date is now, on the local clock since 1904.
    const std::string path = folder / "now.mp4";
    std::ofstream(path) << "x";
    FLRef ref{};
    FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Subtracting 978307200 moves the count from 1970 to 2001, the second constant moves it to
    // 1904, and the zone offset turns it into local time.
    const double expected = static_cast<double>(now) - 978307200.0 + 3061152000.0 + local.tm_gmtoff;
    EXPECT_NEAR(static_cast<double>(KXCreationDateSecondsForMPEG4File(&ref)), expected, 5.0);
    std::filesystem::remove(path);
    // The reference outlives its file; a date that cannot be read is reported as 0.
    EXPECT_EQ(KXCreationDateSecondsForMPEG4File(&ref), 0u);
}

} // namespace
