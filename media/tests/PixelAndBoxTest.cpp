// Pixel rectangle copies and blends; movie boxes; single movie frames.
#include "media/RKMovieFrames.h"
#include "media/RKPixelCopy.h"
#include "core/RKException.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A pixel buffer with a pixel map that points into it. The map keeps the buffer's raw address, so
// the vector must not be resized after construction, and a copied Map would still point at the
// first one's pixels.
struct Map {
    std::vector<std::uint8_t> pixels;
    PixMap map{};
    Map(int width, int height, int depth, std::uint32_t fill)
    {
        const int rowBytes = width * depth / 8;
        pixels.resize(static_cast<std::size_t>(rowBytes) * height);
        // The fill is written only at 16 and 32 bits; an 8-bit map ignores it and keeps the zeros
        // from resize. At 16 bits just the low half of the fill is used.
        for (int i = 0; i < width * height && depth >= 16; ++i) {
            if (depth == 32)
                std::memcpy(pixels.data() + 4 * i, &fill, 4);
            else {
                const auto v = static_cast<std::uint16_t>(fill);
                std::memcpy(pixels.data() + 2 * i, &v, 2);
            }
        }
        map.baseAddr = reinterpret_cast<Ptr>(pixels.data());
        // The flag bit marks the record as a pixel map and is not part of the row length, so
        // readers must mask it off before computing an address, as At32 and At16 do.
        map.rowBytes = static_cast<std::int16_t>(rowBytes | kPixMapRowBytesFlag);
        // A Rect lists top, left, bottom, right, so the height comes before the width.
        map.bounds = Rect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
        map.pixelSize = static_cast<std::int16_t>(depth);
    }
    std::uint32_t At32(int x, int y) const
    {
        std::uint32_t v;
        std::memcpy(&v, pixels.data() + (y * (map.rowBytes & kRowBytesCountMask)) + 4 * x, 4);
        return v;
    }
    std::uint16_t At16(int x, int y) const
    {
        std::uint16_t v;
        std::memcpy(&v, pixels.data() + (y * (map.rowBytes & kRowBytesCountMask)) + 2 * x, 2);
        return v;
    }
};

TEST(PixelCopy, CopiesAndBlends)
{
    struct Case {
        const char* name;
        int depth;
        std::uint8_t opacity;
        std::uint32_t source;
        std::uint32_t destination;
        std::uint32_t expected;
    };
    // At opacity 128 white over black gives 0x80 a channel, and black over white leaves 255 - 128
    // = 0x7F. The top byte is not blended but stays the destination's: 0xFF in one case, 0x00 in
    // the other. At 16 bits each channel keeps its upper five bits: FF, 80 and 40 become 31, 16
    // and 8, packed as 0x7E08.
    const Case cases[] = {
        {"opaque copy keeps every byte", 32, 255, 0x12FF8001u, 0x00000000u, 0x12FF8001u},
        {"half of white over black", 32, 128, 0x00FFFFFFu, 0xFF000000u, 0xFF808080u},
        {"half of black over white", 32, 128, 0x00000000u, 0x00FFFFFFu, 0x007F7F7Fu},
        {"to 16 bits opaque", 16, 255, 0x00FF8040u, 0x0000u, 0x7E08u},
        {"half of white over black at 16 bits", 16, 128, 0x00FFFFFFu, 0x0000u, (16u << 10) | (16u << 5) | 16u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map source(8, 8, 32, c.source);
        Map destination(8, 8, c.depth, c.destination);
        // The bottom and right edges are exclusive, so the copy covers rows and columns 2 and 3:
        // (2, 2) is inside and (5, 5) is not.
        const Rect rect{2, 2, 4, 4};
        RKCopyPixelRect(&source.map, &destination.map, Point{0, 0}, &rect, 0, c.opacity);
        EXPECT_EQ(c.expected, c.depth == 32 ? destination.At32(2, 2) : destination.At16(2, 2));
        EXPECT_EQ(c.depth == 32 ? c.destination : (c.destination & 0xFFFF),
                  c.depth == 32 ? destination.At32(5, 5) : destination.At16(5, 5))
            << "outside the rectangle";
    }
}

TEST(PixelCopy, ClipsTheDestinationAndRefusesOtherDepths)
{
    Map source(4, 20, 32, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each row is filled with its own number, so a pixel in the destination tells which
            // source row it came from.
            const std::uint32_t v = static_cast<std::uint32_t>(y);
            std::memcpy(source.pixels.data() + y * 16 + x * 4, &v, 4);
        }
    Map destination(4, 4, 32, 0xDEADBEEF);
    // The rectangle is 14 rows high and its first 10 lie above the destination. Clipping must skip
    // the same 10 source rows, so rows 10 to 13 land in rows 0 to 3; without that, row 0 would
    // show 0.
    const Rect above{-10, 0, 4, 4};
    RKCopyPixelRect(&source.map, &destination.map, Point{0, 0}, &above, 0, 255);
    EXPECT_EQ(10u, destination.At32(0, 0)) << "source row 10 into destination row 0";
    EXPECT_EQ(13u, destination.At32(0, 3));

    Map untouched(4, 4, 32, 0xDEADBEEF);
    const Rect outside{10, 10, 20, 20};
    EXPECT_NO_THROW(RKCopyPixelRect(&source.map, &untouched.map, Point{0, 0}, &outside, 0, 255));
    EXPECT_EQ(0xDEADBEEFu, untouched.At32(0, 0));
    // Unsupported combinations raise only for a rectangle that reaches the
    // destination: one wholly outside copies nothing, whatever the depths.
    Map eightBit(4, 4, 8, 0);
    struct Refusal {
        const char* name;
        // Held by reference because a copied Map would keep the address of another Map's pixels.
        const Map& source;
        int16_t flag;
        Rect rect;
        bool raises;
    };
    for (const Refusal& r : {Refusal{"8-bit source", eightBit, 0, {0, 0, 2, 2}, true},
                             Refusal{"mode flag", source, 1, {0, 0, 2, 2}, true},
                             Refusal{"8-bit source outside", eightBit, 0, outside, false},
                             Refusal{"mode flag outside", source, 1, outside, false},
                             Refusal{"8-bit source, empty", eightBit, 0, {2, 2, 2, 4}, false}}) {
        SCOPED_TRACE(r.name);
        try {
            RKCopyPixelRect(&r.source.map, &untouched.map, Point{0, 0}, &r.rect, r.flag, 255);
            EXPECT_FALSE(r.raises);
        } catch (const RKException& failure) {
            EXPECT_TRUE(r.raises);
            EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        }
        // Pixel (0, 0) lies inside the rectangles that raise, so this also shows that nothing was
        // copied before the failure.
        EXPECT_EQ(0xDEADBEEFu, untouched.At32(0, 0));
    }
}

// Makes a movie whose size comes from its one video track. The media has no samples, as the box
// functions are tested on dimensions alone. The caller disposes of it.
Movie MovieOfSize(int width, int height)
{
    Movie movie = NewMovie(0);
    Track track = NewMovieTrack(movie, KSIntToFixed(width), KSIntToFixed(height), 0);
    NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    return movie;
}

TEST(MovieBoxes, FitAndZoom)
{
    struct Case {
        const char* name;
        int width, height;
        double aspect;
        Rect target;
        int mode; // 0 fit, 1 no enlarge, 2 zoom
        double zoom, sx, sy;
        Rect box;
    };
    // DV's 720 wide pixels of 0.9 make 648, so fitting to 640 scales the height to 474 and leaves
    // 3 rows above and below. The moved rectangle has its centre at row 220, column 210; at zoom 2
    // the 640 x 480 box reaches from -20 to 460 and from -110 to 530. The shifted case keeps its
    // size and moves 2 right and 1 up.
    const Case cases[] = {
        {"DV into 640 x 480", 720, 480, 0.9, {0, 0, 480, 640}, 0, 1, 0, 0, {3, 0, 477, 640}},
        {"small, not enlarged", 320, 240, 1, {0, 0, 480, 640}, 1, 1, 0, 0, {120, 160, 360, 480}},
        {"small, fitted", 320, 240, 1, {0, 0, 480, 640}, 0, 1, 0, 0, {0, 0, 480, 640}},
        {"zoomed in a moved rectangle", 320, 240, 1, {100, 50, 340, 370}, 2, 2, 0, 0, {-20, -110, 460, 530}},
        {"zoomed and shifted", 320, 240, 1, {0, 0, 240, 320}, 2, 1, 1, 1, {-1, 2, 239, 322}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box functions change the movie itself, so each case starts from a new one.
        Movie movie = MovieOfSize(c.width, c.height);
        if (c.mode == 0)
            RKFitMovieBoxInRect(movie, &c.target, c.aspect);
        else if (c.mode == 1)
            RKFitMovieBoxInRectNoEnlarge(movie, &c.target, c.aspect);
        else
            RKZoomMovieBoxInRect(movie, &c.target, c.aspect, c.zoom, c.sx, c.sy);
        Rect box;
        GetMovieBox(movie, &box);
        EXPECT_EQ(c.box.top, box.top);
        EXPECT_EQ(c.box.left, box.left);
        EXPECT_EQ(c.box.bottom, box.bottom);
        EXPECT_EQ(c.box.right, box.right);
        DisposeMovie(movie);
    }
}

} // namespace

namespace {

// A movie of three uncompressed 4 x 4 frames: red, green, blue.
Movie ColourMovie()
{
    Movie movie = NewMovie(0);
    SetMovieTimeScale(movie, 600);
    Track track = NewMovieTrack(movie, KSIntToFixed(4), KSIntToFixed(4), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 600, nullptr, 0);
    // Cleared so that the description's fields not set below are zero. One description serves the
    // three samples and is freed after the loop.
    Handle desc = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*desc);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = 4;
    d->height = 4;
    d->depth = 32;
    for (std::uint32_t colour : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
        Handle frame = NewHandle(64);
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                (*frame)[i * 4 + b] = static_cast<char>(colour >> (24 - 8 * b));
        AddMediaSample(media, frame, 0, 64, 100, reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0, nullptr);
        DisposeHandle(frame);
    }
    DisposeHandle(desc);
    // Samples added to the media do not show until they are placed in the track; the three of 100
    // units each make the 300.
    InsertMediaIntoTrack(track, 0, 0, 300, kFixed1);
    return movie;
}

TEST(MovieFrames, DrawsTheAskedFrameTheLastBeyondTheEndAndTheFirstBeforeIt)
{
    struct Case {
        std::int32_t frame;
        std::uint32_t colour;
    };
    // With 100 units a frame, frame 1 starts at 100 and is green. Frame 10 lies past the end and
    // gets the last picture, blue; -1 gets the first, red.
    for (const Case& c : {Case{1, 0xFF00FF00u}, Case{2, 0xFF0000FFu}, Case{10, 0xFF0000FFu}, Case{-1, 0xFFFF0000u}}) {
        SCOPED_TRACE(c.frame);
        Movie movie = ColourMovie();
        const Rect bounds{0, 0, 8, 8};
        GWorldPtr world = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        EXPECT_TRUE(RKDrawMovieFrameIntoPort(movie, c.frame, world, 600, 100));
        PixMapHandle map = GetGWorldPixMap(world);
        std::uint32_t pixel;
        // Reads row 4, column 4 (16 bytes in). A 4 x 4 picture drawn at its own size in the corner
        // would not reach that pixel, so the frame must have been scaled up to the 8 x 8 port.
        std::memcpy(&pixel, GetPixBaseAddr(map) + 4 * GetPixRowBytes(map) + 16, 4);
        EXPECT_EQ(c.colour, pixel);
        EXPECT_EQ(600, GetMovieTimeScale(movie)) << "the movie's scale is given back";
        DisposeGWorld(world);
        DisposeMovie(movie);
    }
    // A null movie is answered with false, even with a null port.
    EXPECT_FALSE(RKDrawMovieFrameIntoPort(nullptr, 0, nullptr, 600, 100));
}

} // namespace
