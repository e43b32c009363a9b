// Worlds, pixel state, the per-thread current port, painting and clipping.
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// Unlike a world that starts at (0, 0), the bounds may begin anywhere; the returned owner disposes
// of the world.
UniqueGWorld makeWorld(std::int16_t depth, Rect bounds) {
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(world);
}

// x and y count from the first pixel of the buffer, not in local coordinates. In a world whose
// bounds have left 200 and top 100, pixel (4, 5) is local x 204, y 105.
std::uint32_t pixel32(GWorldPtr world, int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    std::uint32_t p;
    std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, 4);
    return p;
}

// Leaves the thread with no current port whatever the test did.
class PortTest : public ::testing::Test {
protected:
    // The current port is state of the thread, which the tests share, so a port left set would
    // carry over into the next one. This also runs after a failed ASSERT has left the test body
    // early.
    void TearDown() override { SetGWorld(nullptr, nullptr); }
};

TEST(GWorld, NewWorldDescribesItsPixels) {
    // Depth 0 asks for no particular depth and yields a 32-bit world.
    struct Case {
        std::int16_t depth;
        std::int16_t pixelSize;
        OSType format;
    } cases[] = {{0, 32, k32ARGBPixelFormat}, {32, 32, k32ARGBPixelFormat}, {16, 16, k16RGB555PixelFormat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // Top 10, left 20, bottom 490, right 740: 720 pixels wide and 480 high, with an origin
        // away from (0, 0) so that lost offsets would show.
        const Rect bounds{10, 20, 490, 740};
        UniqueGWorld world = makeWorld(c.depth, bounds);
        ASSERT_TRUE(world);
        PixMapHandle pm = GetGWorldPixMap(world.get());
        ASSERT_TRUE(pm);
        EXPECT_EQ((*pm)->pixelSize, c.pixelSize);
        EXPECT_EQ((*pm)->pixelFormat, c.format);
        EXPECT_TRUE((*pm)->rowBytes & kPixMapRowBytesFlag);
        // A lower limit, since lines may be padded: 2880 bytes at 32 bits, 1440 at 16.
        EXPECT_GE(GetPixRowBytes(pm), 720 * c.pixelSize / 8);
        Rect got;
        EXPECT_TRUE(EqualRect(GetPortBounds(world.get(), &got), &bounds));
        EXPECT_TRUE(EqualRect(GetPixBounds(pm, &got), &bounds));
        // A new world is all zeros.
        const Ptr base = GetPixBaseAddr(pm);
        // Runs over the full row bytes, so any padding must be zero too.
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < GetPixRowBytes(pm); ++x)
                ASSERT_EQ(base[y * GetPixRowBytes(pm) + x], 0);
    }
}

TEST(GWorld, RefusesWhatItCannotMake) {
    // Starts as a non-null value, so the null checks below prove that a refused call clears the
    // result.
    GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
    const Rect good{0, 0, 10, 10};
    const Rect empty{0, 0, 0, 10};
    // 5000 pixels of 4 bytes need 20000 bytes a line, more than the row-byte field can describe.
    const Rect tooWide{0, 0, 10, 5000};
    EXPECT_EQ(NewGWorld(nullptr, 32, &good, nullptr, nullptr, 0), paramErr);
    EXPECT_EQ(NewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), paramErr);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(NewGWorld(&world, 32, &empty, nullptr, nullptr, 0), paramErr);
    EXPECT_EQ(NewGWorld(&world, 8, &good, nullptr, nullptr, 0), cDepthErr);
    EXPECT_EQ(NewGWorld(&world, 32, &tooWide, nullptr, nullptr, 0), rgnOverflowErr);
    EXPECT_EQ(world, nullptr);
    // Null worlds and handles answer nothing and change nothing.
    EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
    EXPECT_FALSE(LockPixels(nullptr));
    EXPECT_EQ(GetPixelsState(nullptr), 0u);
    DisposeGWorld(nullptr);
}

// A packed 4:2:2 world starts black in video range and says its format;
// an odd width (half a pixel pair) and unknown formats are refused.
TEST(GWorld, PackedWorldsStartBlackAndKeepWholePairs) {
    GWorldPtr world = nullptr;
    // Six pixels wide makes three whole pairs, 12 bytes a line at 16 bits per pixel.
    const Rect bounds{0, 0, 3, 6};
    ASSERT_EQ(QTNewGWorld(&world, k2vuyPixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    UniqueGWorld owner(world);
    PixMapHandle pm = GetGWorldPixMap(world);
    EXPECT_EQ((*pm)->pixelFormat, k2vuyPixelFormat);
    EXPECT_EQ(GetPixDepth(pm), 16);
    // Even bytes hold the colour difference, neutral at 128, and odd bytes the brightness, black
    // at 16. A zeroed buffer would not be black in this format, so it must be filled.
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(static_cast<std::uint8_t>(GetPixBaseAddr(pm)[y * GetPixRowBytes(pm) + i]), i % 2 ? 16 : 128);
    const Rect odd{0, 0, 3, 5};
    GWorldPtr refused = reinterpret_cast<GWorldPtr>(1);
    EXPECT_EQ(QTNewGWorld(&refused, k2vuyPixelFormat, &odd, nullptr, nullptr, 0), paramErr);
    EXPECT_EQ(refused, nullptr);
    // The bounds are the valid ones from above, so the refusal can only come from the format.
    EXPECT_EQ(QTNewGWorld(&refused, 0x79757632, &bounds, nullptr, nullptr, 0), cDepthErr);
    EXPECT_EQ(refused, nullptr);
}

// The widest worlds the row-byte field can describe: lines rounded to 16
// bytes where that fits, exactly the width where it does not.
TEST(GWorld, TheWidestWorldsFitTheirRowBytes) {
    // At 32 bits, 4092 pixels take 16368 bytes, already a multiple of 16. 4093 take 16372, and
    // rounding up would give 16384, one past the largest count, so the exact width is kept. 4096
    // pixels need 16384 even unrounded and are refused. The 16-bit rows meet the same limit at
    // twice the width.
    struct Case {
        std::int16_t depth;
        std::int16_t width;
        OSErr status;
        std::int32_t rowBytes;
    } cases[] = {
        {32, 4092, noErr, 16368}, {32, 4093, noErr, 16372}, {32, 4095, noErr, 16380}, {32, 4096, rgnOverflowErr, 0},
        {16, 8184, noErr, 16368}, {16, 8185, noErr, 16370}, {16, 8191, noErr, 16382}, {16, 8192, rgnOverflowErr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.width) + " wide");
        GWorldPtr world = nullptr;
        // Three lines, so the last one starts at twice the row bytes; filling its full width
        // touches the end of the buffer.
        const Rect bounds{0, 0, 3, c.width};
        ASSERT_EQ(NewGWorld(&world, c.depth, &bounds, nullptr, nullptr, 0), c.status);
        // The refused widths end here, as there is no world to measure.
        if (!world)
            continue;
        UniqueGWorld owned(world);
        PixMapHandle pm = GetGWorldPixMap(world);
        EXPECT_EQ(GetPixRowBytes(pm), c.rowBytes);
        // The last pixel of the last line is the world's own.
        std::memset(GetPixBaseAddr(pm) + 2 * c.rowBytes, 0x5A, static_cast<std::size_t>(c.width * c.depth / 8));
    }
}

TEST(GWorld, PixelStateIsSavedAndRestored) {
    UniqueGWorld world = makeWorld(32, Rect{0, 0, 4, 4});
    PixMapHandle pm = GetGWorldPixMap(world.get());
    EXPECT_EQ(GetPixelsState(pm) & pixelsLocked, 0u);
    // The saved state is passed back whole to SetPixelsState, which undoes the lock without a call
    // to UnlockPixels.
    const GWorldFlags before = GetPixelsState(pm);
    EXPECT_TRUE(LockPixels(pm));
    EXPECT_NE(GetPixelsState(pm) & pixelsLocked, 0u);
    SetPixelsState(pm, before);
    EXPECT_EQ(GetPixelsState(pm), before);

    // A copy of the record views the same pixels and the same lock.
    PixMapHandle view = pm;
    // HandToHand replaces the handle in view with one to a duplicate of the record. The pixel
    // address and the owning world are copied as pointers, and the lock is kept in that world, so
    // both records see one lock.
    ASSERT_EQ(HandToHand(&view), noErr);
    ASSERT_NE(view, pm);
    EXPECT_EQ((*view)->baseAddr, (*pm)->baseAddr);
    EXPECT_TRUE(LockPixels(view));
    EXPECT_NE(GetPixelsState(pm) & pixelsLocked, 0u);
    // Unlocking through one record must clear the lock seen through the other.
    UnlockPixels(pm);
    EXPECT_EQ(GetPixelsState(view) & pixelsLocked, 0u);
    // Frees just the duplicate record; the pixels still belong to the world.
    DisposeHandle(view);
}

TEST_F(PortTest, CurrentPortBelongsToTheThread) {
    UniqueGWorld world = makeWorld(32, Rect{0, 0, 8, 8});
    // A non-null start shows that GetGWorld really writes null when the thread has no port. The
    // device is then the main one.
    CGrafPtr savedPort = reinterpret_cast<CGrafPtr>(1);
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    EXPECT_EQ(savedPort, nullptr);
    EXPECT_EQ(savedDevice, GetMainDevice());

    // A null device stands for the world's own device, as the check below confirms.
    SetGWorld(world.get(), nullptr);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(port, world.get());
    EXPECT_EQ(device, GetGWorldDevice(world.get()));

    CGrafPtr otherThreadPort = reinterpret_cast<CGrafPtr>(1);
    // The new thread has its own state and so finds no port, although this thread has one. Joining
    // at once makes the result safe to read.
    std::thread([&] { GetPort(&otherThreadPort); }).join();
    EXPECT_EQ(otherThreadPort, nullptr);

    // Disposing of the current world leaves the thread without a port.
    world.reset();
    GetPort(&port);
    EXPECT_EQ(port, nullptr);
    const Rect r{0, 0, 1, 1};
    PaintRect(&r);
    EXPECT_EQ(QDError(), paramErr);
}

TEST_F(PortTest, PaintAndEraseFillInsideTheClipRegion) {
    UniqueGWorld world = makeWorld(32, Rect{100, 200, 110, 210});
    SetGWorld(world.get(), nullptr);
    // Components have 16 bits and a pixel keeps the high byte of each: 0xEA00 gives 0xEA, 0x1234
    // gives 0x12 and 0x00FF gives 0, not 0xFF.
    const RGBColor tv{0xEA00, 0x1234, 0x00FF};
    RGBForeColor(&tv);
    const Rect all{100, 200, 110, 210};
    PaintRect(&all);
    EXPECT_EQ(QDError(), noErr);
    EXPECT_EQ(pixel32(world.get(), 0, 0), 0xFFEA1200u); // each component's high byte, opaque
    EXPECT_EQ(pixel32(world.get(), 9, 9), 0xFFEA1200u);

    // Erase only what the clip region lets through: the port's left half.
    RgnHandle left = NewRgn();
    // Left 200, top 100, right 205, bottom 110. The right edge is exclusive: pixel 4 (local x 204)
    // is erased, while pixel 5 (local x 205) keeps the painted colour.
    SetRectRgn(left, 200, 100, 205, 110);
    SetClip(left);
    EraseRect(&all);
    EXPECT_EQ(pixel32(world.get(), 4, 5), 0xFFFFFFFFu);
    EXPECT_EQ(pixel32(world.get(), 5, 5), 0xFFEA1200u);

    RgnHandle got = NewRgn();
    GetClip(got);
    Rect bounds;
    // The same rectangle in Rect order: top, left, bottom, right.
    const Rect expected{100, 200, 110, 205};
    EXPECT_TRUE(EqualRect(GetRegionBounds(got, &bounds), &expected));
    DisposeRgn(got);
    DisposeRgn(left);

    // Colours stay with the port.
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    // The port returns the full 16-bit component it was given, not the byte that reached the
    // pixels. The background was never set, so it is still white.
    EXPECT_EQ(fore.red, 0xEA00);
    EXPECT_EQ(back.blue, 0xFFFF);
}

TEST(InkRegion, UnionAndIntersection) {
    RgnHandle a = NewRgn(), b = NewRgn(), out = NewRgn();
    SetRectRgn(a, 0, 0, 10, 10);
    SetRectRgn(b, 5, 5, 20, 20);
    // The union's bounding box is 0 to 20 both ways. The point (15, 2) lies in that box but in
    // neither rectangle, so the region must keep its shape and not just its bounds.
    UnionRgn(a, b, out);
    EXPECT_TRUE(PtInRgn(Point{15, 15}, out));
    EXPECT_FALSE(PtInRgn(Point{15, 2}, out));
    SectRgn(a, b, out);
    Rect bounds;
    const Rect both{5, 5, 10, 10};
    EXPECT_TRUE(EqualRect(GetRegionBounds(out, &bounds), &both));
    SetRectRgn(b, 30, 30, 40, 40);
    // The output region is reused: its earlier rectangle must be replaced, and two areas that do
    // not meet must leave it empty.
    SectRgn(a, b, out);
    EXPECT_TRUE(EmptyRgn(out));
    DisposeRgn(a);
    DisposeRgn(b);
    DisposeRgn(out);
}

} // namespace
