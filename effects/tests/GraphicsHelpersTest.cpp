// The drawing helpers on offscreen worlds: blends at 32 and 16 bits with
// the clip, painting with opacity, rectangle sizes, text bounds, and the
// interlace operations.
#include "effects/RKGraphics.h"

#include "core/RKException.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"
#include "platform/gfx/InkText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Makes a fresh offscreen world the current port for one scope. The helpers under test draw with
// the current port's colour, clip, pen and text size, so anything a test sets after building a
// World lands in that world. When two overlap they must end in reverse order of creation, because
// each one restores the port it found.
struct World {
    GWorldPtr world = nullptr;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    World(std::int16_t depth, std::int16_t width, std::int16_t height)
    {
        // Rect lists top, left, bottom, right, so height comes before width here and in the
        // literals below.
        const Rect bounds{0, 0, height, width};
        EXPECT_EQ(noErr, NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0));
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(world, nullptr);
    }
    ~World()
    {
        // The old port comes back before the world is disposed; otherwise the current port would
        // be left pointing at a freed world.
        SetGWorld(savedPort, savedDevice);
        DisposeGWorld(world);
    }
    std::uint8_t* Row(int y)
    {
        PixMapHandle p = GetGWorldPixMap(world);
        // Rows are stepped by the pixmap's own row bytes, since a row may be padded beyond width
        // times pixel size.
        return reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(p)) + y * GetPixRowBytes(p);
    }
    // The accessor has to match the world's depth: x counts pixels of the accessed type, and
    // neither x nor y is checked against the bounds.
    std::uint32_t& At32(int x, int y) { return reinterpret_cast<std::uint32_t*>(Row(y))[x]; }
    std::uint16_t& At16(int x, int y) { return reinterpret_cast<std::uint16_t*>(Row(y))[x]; }
    void Fill32(const std::function<std::uint32_t(int, int)>& f, int w, int h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                At32(x, y) = f(x, y);
    }
};

TEST(GraphicsHelpers, SwitchingToTheCurrentWorldChangesNothing)
{
    World w(32, 8, 8);
    RKSwitchGWorld(w.world, nullptr);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(w.world, port);
    // Goes back to the port from before w was made; w's destructor then sets the same port again,
    // which changes nothing.
    RKRestoreGWorld(w.savedPort, w.savedDevice);
    GetGWorld(&port, &device);
    EXPECT_EQ(w.savedPort, port);
}

TEST(GraphicsHelpers, BlendsAndPaints)
{
    struct Case {
        const char* what;
        std::int16_t depth;
        std::int16_t opacity;
        std::uint32_t want; // the first pixel afterwards (16 or 32 bits)
    };
    // Red tells the two conversions apart at 16 bits: the opaque paint keeps the top five bits,
    // 0xEA00 >> 11 = 29, while the blend scales, trunc(59904 / 65535 * 31) = 28.
    const RGBColor colour{0xEA00, 0x8000, 0x0000};
    // Half way at 32 bits, red: old 32, colour 233, so 0.498 * 32 + 0.502 * 233 = 132.9, cut to
    // 0x84. At 16 bits: 0.498 * 8 + 0.502 * 28 = 18.04, cut to 18.
    const Case cases[] = {
        // Opaque paints as the port does: 8 bits by the high byte.
        {"32 bits opaque: the exact colour, alpha 255", 32, 255, 0xFFEA8000},
        {"32 bits at 0: nothing changes", 32, 0, 0x00204060},
        // trunc((1 - a) old + a c) with a = 128 / 255 and c = trunc(c16 / 65535 * 255).
        {"32 bits half way", 32, 128, 0xFF845F2F},
        {"16 bits half way, bit 15 clear", 16, 128, (18 << 10) | (15 << 5) | 3},
        {"16 bits opaque", 16, 255, (29 << 10) | (16 << 5) | 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each case, so no blend starts from the result of the one before. The
        // 16-bit fill sets bit 15, which lets the half-way case show that the blend clears it.
        World w(c.depth, 8, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                if (c.depth == 32)
                    w.At32(x, y) = 0x00204060;
                else
                    w.At16(x, y) = static_cast<std::uint16_t>(0x8000 | (8 << 10) | (16 << 5) | 8);
            }
        RGBForeColor(&colour);
        const Rect all{0, 0, 4, 8};
        RKPaintRectWithOpacity(&all, c.opacity);
        EXPECT_EQ(c.want, c.depth == 32 ? w.At32(0, 0) : w.At16(0, 0));
    }
}

TEST(GraphicsHelpers, BlendKeepsToTheClipAndOtherDepthsPaint)
{
    World w(32, 8, 8);
    w.Fill32([](int, int) { return 0xFF000000u; }, 8, 8);
    // The left four columns over all eight rows: x = 3 is the last column inside and x = 4 the
    // first outside.
    const Rect clip{0, 0, 8, 4};
    ClipRect(&clip);
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    RGBForeColor(&white);
    const Rect all{0, 0, 8, 8};
    RKBlendForeColor(nullptr, &all, 255, 1);
    EXPECT_EQ(0xFFFFFFFFu, w.At32(3, 7));
    EXPECT_EQ(0xFF000000u, w.At32(4, 0)) << "outside the clip nothing changes";
    // A mask weighs each pixel: full, half and none at level 2 (0 to 4).
    const std::uint8_t mask[3] = {4, 2, 0};
    // Three pixels of one row, one for each mask byte. The clip set above still holds and contains
    // them.
    const Rect three{0, 0, 1, 3};
    w.Fill32([](int, int) { return 0x00000000u; }, 8, 8);
    RKBlendForeColor(mask, &three, 255, 2);
    EXPECT_EQ(0xFFFFFFFFu, w.At32(0, 0));
    // Half of 255 is 127.5, cut to 0x7F. Alpha is weighed like the colours here, so it also ends
    // at 0x7F.
    EXPECT_EQ(0xFF7F7F7Fu, w.At32(1, 0));
    EXPECT_EQ(0x00000000u, w.At32(2, 0));
}

TEST(GraphicsHelpers, RectSizesAndColours)
{
    const Rect small{0, 0, 240, 360}, large{0, 0, 480, 720}, flat{0, 0, 480, 0};
    // The answer describes the first rectangle against the second: 3 smaller, 2 larger, 0 the same
    // size, 1 when the first is empty, as flat is with its width of 0.
    EXPECT_EQ(3, RKCompareRectSizes(&small, &large));
    EXPECT_EQ(2, RKCompareRectSizes(&large, &small));
    EXPECT_EQ(0, RKCompareRectSizes(&large, &large));
    EXPECT_EQ(1, RKCompareRectSizes(&flat, &large));
    const RGBColor a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4};
    EXPECT_TRUE(RKEqualRGBColors(&a, &b));
    EXPECT_FALSE(RKEqualRGBColors(&a, &c));
    EXPECT_FALSE(RKEqualRGBColors(&a, nullptr));
}

TEST(GraphicsHelpers, TextBoundsGrowByOnePixelAboveLevelOne)
{
    World w(32, 200, 60);
    TextSize(24);
    // The bounds are placed at the pen: the left edge is the pen's x of 10, and the top lies above
    // the baseline at 40.
    MoveTo(10, 40);
    Rect one{}, two{};
    // A Pascal string: the first byte is the length, 5.
    const unsigned char text[] = "\005Title";
    const float width = RKMeasureTextBounds(&one, text, 1, 1, 1);
    RKMeasureTextBounds(&two, text, 1, 1, 2);
    EXPECT_GT(width, 10.0f);
    EXPECT_EQ(one.left - 1, two.left);
    EXPECT_EQ(one.bottom + 1, two.bottom);
    EXPECT_EQ(10, one.left);
    EXPECT_LT(one.top, 40);
    EXPECT_EQ(std::trunc(width * 11 / 10), RKMeasureTextBounds(&one, text, 11, 10, 1)) << "DV NTSC's text scale";
    Rect untouched{1, 2, 3, 4};
    // With a length byte of 0 the width is 0 and the rectangle is not written, not even for the
    // one-pixel growth of level 2.
    const unsigned char empty[] = "\000";
    EXPECT_EQ(0.0f, RKMeasureTextBounds(&untouched, empty, 1, 1, 2));
    EXPECT_EQ(1, untouched.top);
}

TEST(GraphicsHelpers, DeinterlaceAndFieldShift)
{
    const int width = 4, height = 480;
    {
        World w(32, width, height);
        // Even rows are grey and odd rows black, so an averaged odd row turns from 0x00 to 0x64,
        // the value of both its neighbours.
        w.Fill32([](int, int y) { return 0x80000000u | static_cast<std::uint32_t>(y % 2 ? 0 : 0x00646464); }, width,
                 height);
        RKDeinterlacePixMap(GetGWorldPixMap(w.world), 0);
        EXPECT_EQ(0x80646464u, w.At32(0, 1)) << "odd rows become their neighbours' average";
        EXPECT_EQ(0x80646464u, w.At32(0, 477));
        // Row 479 has no row below it to average with; row 477 still has 476 and 478.
        EXPECT_EQ(0x80000000u, w.At32(0, 479)) << "the last odd row is left";
        w.Fill32([](int, int) { return 0x11223344u; }, width, height);
        RKDeinterlacePixMap(GetGWorldPixMap(w.world), 1);
        EXPECT_EQ(0x11223344u, w.At32(2, 200)) << "a uniform frame stays as it is";
    }
    World frame(32, width, height);
    PixMapHandle pixels = GetGWorldPixMap(frame.world);
    auto fill = [&](std::uint32_t v) { frame.Fill32([v](int, int) { return v; }, width, height); };
    fill(1);
    RKShiftField(pixels, 1); // before a begin: nothing
    EXPECT_EQ(1u, frame.At32(0, 0));
    // Keeps the frame of 1s as the previous frame for the next shift.
    RKBeginFieldShift(pixels);
    fill(2);
    // Field 1 is the even rows, field 0 in the closing call below the odd ones.
    RKShiftField(pixels, 1);
    EXPECT_EQ(1u, frame.At32(0, 0)) << "even rows from the previous frame";
    EXPECT_EQ(1u, frame.At32(0, 476));
    EXPECT_EQ(2u, frame.At32(0, 478)) << "the field's last row keeps the frame's own";
    EXPECT_EQ(2u, frame.At32(0, 1));
    fill(3);
    RKEndFieldShift(pixels, 0);
    // A 2 and not a 1: the shift replaced the kept frame with the one it was given, so each call
    // looks back exactly one frame.
    EXPECT_EQ(2u, frame.At32(0, 1)) << "odd rows from the previous frame's untouched pixels";
    EXPECT_EQ(3u, frame.At32(0, 0));
    // Row 479 is the last of the odd field and keeps its own pixels, as row 478 did for the even
    // field.
    EXPECT_EQ(3u, frame.At32(0, 479));
    fill(4);
    RKShiftField(pixels, 1); // after the end: nothing
    EXPECT_EQ(4u, frame.At32(0, 0));
}

// The interlace operations read and write 32-bit rows: a frame of any
// other depth is refused before a pixel is touched.
TEST(GraphicsHelpers, DeinterlaceRefusesFramesNotThirtyTwoBitsDeep)
{
    const int width = 6, height = 11;
    // Rows of 16-bit pixels are half as long as 32-bit ones, so 32-bit access across the width
    // would run past each row's six pixels. The alternating rows would show any averaging in row
    // 1.
    World w(16, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            w.At16(x, y) = static_cast<std::uint16_t>(y % 2 ? 0 : 0x7FFF);
    // Both modes run on the same world, so the second also relies on the first refusal having left
    // the pattern whole.
    for (std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Caught by hand because the failure mode is checked as well as the type.
        try {
            RKDeinterlacePixMap(GetGWorldPixMap(w.world), mode);
            ADD_FAILURE() << "a 16-bit frame was deinterlaced";
        } catch (const RKException& failure) {
            EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        }
        EXPECT_EQ(0u, w.At16(3, 1));
        EXPECT_EQ(0x7FFFu, w.At16(3, 2));
    }
}

TEST(GraphicsHelpers, RowMixerLeavesAlpha)
{
    std::uint32_t a[2] = {0x000A0A0A, 0x00FFFFFF}, b[2] = {0x00141414, 0}, c[2] = {0x001E1E1E, 0};
    std::uint32_t out[2] = {0x7F000000, 0x01000000};
    RKRowMixer mixer;
    RKNewRowMixer(&mixer, 2, false);
    // The mixer is pointed at the caller's arrays, which must stay alive until the rows are mixed.
    mixer.rows[0] = a;
    mixer.rows[1] = b;
    mixer.rows[2] = c;
    mixer.weights[0] = 0.25;
    mixer.weights[1] = 0.5;
    mixer.weights[2] = 0.25;
    RKMixRows(&mixer, out);
    // 0.25 * 10 + 0.5 * 20 + 0.25 * 30 = 20, which is 0x14; the top byte 0x7F is what out held
    // before.
    EXPECT_EQ(0x7F141414u, out[0]);
    // 0.25 * 255 = 63.75 becomes 64, 0x40: the mixer rounds to nearest where the blends above cut
    // off.
    EXPECT_EQ(0x01404040u, out[1]);
}

} // namespace
