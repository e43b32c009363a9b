// World copies, the pixel lock around them, field views and interlaced copies.
#include "support/GWorldCopies.h"
#include "support/InterlacedPixMaps.h"
#include "support/SupportColors.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds 32-bit offscreen worlds whose pixels encode their own coordinates, copies them whole,
// scaled or field by field, and reads the result back to see which source pixel landed where. A
// wrong offset, stride or field therefore shows up as a wrong coordinate. Field views alias the
// pixels of the frame they were made from, so a test releases them while that frame's world is
// still alive. The interlaced copies run with a current port set, and the port is reset before the
// world behind it is destroyed.
UniqueGWorld newWorld(std::int16_t depth, std::int16_t width, std::int16_t height) {
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, height, width};
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(world);
}

// For 32-bit worlds only: pixel (2, 3) starts 3 * rowBytes + 8 bytes after the base address. The
// row stride comes from the pixel map because rows may be longer than 4 * width.
std::uint32_t pixelAt(GWorldPtr world, int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    std::uint32_t p;
    std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, 4);
    return p;
}

void setPixel(GWorldPtr world, int x, int y, std::uint32_t p) {
    PixMapHandle pm = GetGWorldPixMap(world);
    std::memcpy(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, &p, 4);
}

// The top byte is 0xFF, y starts at bit 12 and x fills the low 12 bits, so (15, 7) gives
// 0xFF00700F. Values are unique while x and y stay below 4096, and none equals the 0 expected of a
// pixel that was not copied.
std::uint32_t frameValue(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(y) << 12 | static_cast<std::uint32_t>(x);
}

UniqueGWorld frame(std::int16_t width, std::int16_t height) {
    UniqueGWorld world = newWorld(32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setPixel(world.get(), x, y, frameValue(x, y));
    return world;
}

class CurrentPort : public ::testing::Test {
protected:
    void SetUp() override {
        port = newWorld(32, 4, 4);
        SetGWorld(port.get(), nullptr);
    }
    // Runs before the fixture's members are destroyed, so the port is no longer current when its
    // world is freed.
    void TearDown() override { SetGWorld(nullptr, nullptr); }
    UniqueGWorld port;
};

TEST(OffscreenCopies, DuplicateGWorldCopiesEveryPixelAtThirtyTwoBits) {
    UniqueGWorld source = frame(720, 480);
    GWorldPtr copy = nullptr;
    ASSERT_EQ(DuplicateGWorld(source.get(), copy), 0);
    // The caller owns the copy. Wrapping it at once frees it even when an assertion below leaves
    // the test early.
    UniqueGWorld owned(copy);
    Rect bounds;
    GetPortBounds(copy, &bounds);
    EXPECT_EQ(bounds.right, 720);
    EXPECT_EQ(bounds.bottom, 480);
    EXPECT_EQ(GetPixDepth(GetGWorldPixMap(copy)), 32);
    // ASSERT stops at the first wrong pixel; EXPECT could report up to 345,600 of them.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x)
            ASSERT_EQ(pixelAt(copy, x, y), frameValue(x, y)) << x << ", " << y;

    // Starts as a non-null value that is never dereferenced, so the check for null proves that the
    // failing call clears its output.
    GWorldPtr none = reinterpret_cast<GWorldPtr>(1);
    EXPECT_EQ(DuplicateGWorld(nullptr, none), 4);
    EXPECT_EQ(none, nullptr);
}

TEST(OffscreenCopies, CopyKeepsEachWorldsLockState) {
    UniqueGWorld source = frame(16, 8);
    UniqueGWorld destination = newWorld(32, 32, 16);
    PixMapHandle locked = GetGWorldPixMap(source.get());
    // Only the source is locked beforehand. The copy needs the pixels of both worlds, yet must
    // leave the source locked and the destination unlocked.
    ASSERT_TRUE(LockPixels(locked));
    CopyGWorldBits(source.get(), destination.get());
    EXPECT_NE(GetPixelsState(locked) & pixelsLocked, 0u);
    EXPECT_EQ(GetPixelsState(GetGWorldPixMap(destination.get())) & pixelsLocked, 0u);
    // Scaled onto the destination's bounds: each source pixel twice each way.
    EXPECT_EQ(pixelAt(destination.get(), 31, 15), frameValue(15, 7));
    // The scale is 2 each way, so destination (2, 3) comes from source (1, 1), the 3 being halved
    // and rounded down.
    EXPECT_EQ(pixelAt(destination.get(), 2, 3), frameValue(1, 1));

    // Rect lists top, left, bottom, right: this covers rows 2 to 5 and columns 4 to 11. The target
    // has the same size, so nothing is scaled and (7, 3) comes from (4 + 7, 2 + 3).
    const Rect from{2, 4, 6, 12};
    const Rect to{0, 0, 4, 8};
    CopyGWorldBits(source.get(), destination.get(), from, to);
    EXPECT_EQ(pixelAt(destination.get(), 0, 0), frameValue(4, 2));
    EXPECT_EQ(pixelAt(destination.get(), 7, 3), frameValue(11, 5));

    // A null world locks and restores nothing, and copies nothing.
    StGWorldLock none(nullptr);
    none.Restore();
    CopyGWorldBits(nullptr, destination.get());
}

TEST(OffscreenCopies, FieldViewsSplitAFrameIntoItsTwoFields) {
    // The line counts follow from the rectangle's height, with the odd view taking the extra line.
    // Rows 10 to 30 are 21 lines: 10, 12, ... 30 make 11 and 11, 13, ... 29 make 10. "Odd" counts
    // the lines of the rectangle from one, so its top line belongs to the odd view even when its
    // row number is even.
    struct Case {
        const char* name;
        std::int16_t height;
        Rect rect;
        bool useRect;
        std::int16_t oddLines;
        std::int16_t evenLines;
    } cases[] = {
        {"480 lines", 480, {}, false, 240, 240},
        {"481 lines", 481, {}, false, 241, 240},
        {"off the origin", 480, {10, 20, 31, 52}, true, 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueGWorld world = frame(64, c.height);
        PixMapHandle pm = GetGWorldPixMap(world.get());
        InterlacedPMH views;
        ASSERT_EQ(CreateOddAndEvenPixMapHandles(pm, views, c.useRect ? &c.rect : nullptr), 0);
        const Rect r = c.useRect ? c.rect : (*pm)->bounds;
        const std::int32_t rowBytes = GetPixRowBytes(pm);
        // Doubling the stride makes one step down a view skip a line of the frame: a 256-byte row
        // becomes 512. The flag is combined with the count in the same 16-bit field.
        EXPECT_EQ((*views.odd)->rowBytes, static_cast<std::int16_t>(kPixMapRowBytesFlag | (rowBytes * 2)));
        EXPECT_EQ((*views.even)->rowBytes, (*views.odd)->rowBytes);
        EXPECT_EQ((*views.odd)->bounds.bottom - (*views.odd)->bounds.top, c.oddLines);
        EXPECT_EQ((*views.even)->bounds.bottom - (*views.even)->bounds.top, c.evenLines);
        EXPECT_EQ((*views.odd)->bounds.right - (*views.odd)->bounds.left, r.right - r.left);
        // Line k of the odd view is line r.top + 2k of the frame, from r.left;
        // line k of the even view is line r.top + 2k + 1.
        const PixMapHandle fields[] = {views.odd, views.even};
        for (int field = 0; field < 2; ++field) {
            const PixMap& v = **fields[field];
            for (int k = 0; k < v.bounds.bottom - v.bounds.top; ++k) {
                std::uint32_t first;
                // The mask strips the flag from rowBytes; without it the offset to line k would be
                // wrong.
                std::memcpy(&first, v.baseAddr + k * (v.rowBytes & kRowBytesCountMask), 4);
                ASSERT_EQ(first, frameValue(r.left, r.top + 2 * k + field)) << "field " << field << " line " << k;
            }
        }
        // Must come before the world goes out of scope at the end of this pass. It also nulls both
        // handles, so no stale view is left in the pair.
        ReleaseOddAndEvenPixMapHandles(views);
        EXPECT_EQ(views.odd, nullptr);
        EXPECT_EQ(views.even, nullptr);
    }
}

TEST(OffscreenCopies, FieldViewsRefuseWhatTheyCannotView) {
    UniqueGWorld world = frame(8, 8);
    PixMapHandle pm = GetGWorldPixMap(world.get());
    InterlacedPMH views;
    const PixMapHandle marker = pm;
    // Any recognisable non-null handle would do to show that a refused call leaves the pair alone.
    // These handles belong to the world, so the pair is not released as views.
    views.odd = views.even = marker;
    EXPECT_EQ(CreateOddAndEvenPixMapHandles(nullptr, views), -50);
    // One row taller than the 8-line frame, so a view of it would reach past the last line.
    const Rect outside{0, 0, 9, 8};
    EXPECT_EQ(CreateOddAndEvenPixMapHandles(pm, views, &outside), -50);
    EXPECT_EQ(views.odd, marker);
    EXPECT_EQ(views.even, marker);
    // A pair that was never filled in must be accepted for release too.
    InterlacedPMH empty;
    ReleaseOddAndEvenPixMapHandles(empty);
}

TEST_F(CurrentPort, InterlacedCopiesTouchOnlyTheFieldsAskedForAndKeepTheColours) {
    const RGBColor red{0xFFFF, 0, 0};
    const RGBColor blue{0, 0, 0xFFFF};
    // With red and blue set, a copy that tinted pixels with the port's colours would fail the
    // pixel check, and one that left its own colours behind would fail the colour check.
    RGBForeColor(&red);
    RGBBackColor(&blue);
    // The mask uses bit 1 for the odd field and bit 2 for the even one, so 3 copies both and 0
    // neither.
    struct Case {
        std::int32_t fields;
        bool oddCopied;
        bool evenCopied;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    UniqueGWorld source = frame(32, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        // A fresh destination for each mask, so lines copied in an earlier pass cannot hide a
        // field that was skipped in this one.
        UniqueGWorld destination = newWorld(32, 32, 10);
        InterlacedPMH from, to;
        ASSERT_EQ(CreateOddAndEvenPixMapHandles(GetGWorldPixMap(source.get()), from), 0);
        ASSERT_EQ(CreateOddAndEvenPixMapHandles(GetGWorldPixMap(destination.get()), to), 0);
        CopyInterlacedPMH(from, to, c.fields);
        ReleaseOddAndEvenPixMapHandles(from);
        ReleaseOddAndEvenPixMapHandles(to);
        for (int y = 0; y < 10; ++y) {
            // Row 0 is the first line of the odd view, so rows with an even number follow
            // oddCopied. With mask 2, rows 1, 3, 5, 7 and 9 are copied and the others stay 0.
            const bool copied = y % 2 == 0 ? c.oddCopied : c.evenCopied;
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(pixelAt(destination.get(), x, y), copied ? frameValue(x, y) : 0u) << x << ", " << y;
        }
        RGBColor fore, back;
        GetForeColor(&fore);
        GetBackColor(&back);
        EXPECT_EQ(fore.red, 0xFFFF);
        EXPECT_EQ(back.blue, 0xFFFF);
        EXPECT_EQ(back.red, 0);
    }

    UniqueGWorld whole = newWorld(32, 32, 10);
    CopyGWorldBitsInterlaced(source.get(), whole.get());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(pixelAt(whole.get(), x, y), frameValue(x, y));
}

// Field views share the frame's pixels but not its coordinates: copying
// into the fields of the current port's frame keeps both fields whatever
// the port's clip region, which belongs to the port's own pixel map.
TEST(OffscreenCopies, InterlacedCopiesIntoTheCurrentPortKeepBothFields) {
    UniqueGWorld source = frame(32, 10);
    UniqueGWorld destination = newWorld(32, 32, 10);
    SetGWorld(destination.get(), nullptr);
    // Covers rows 5 to 9 of the port. If this clip were applied to the field copies, some lines
    // would be left out and the loop at the end would find them.
    const Rect lowerHalf{5, 0, 10, 32};
    ClipRect(&lowerHalf);
    InterlacedPMH from, to;
    ASSERT_EQ(CreateOddAndEvenPixMapHandles(GetGWorldPixMap(source.get()), from), 0);
    ASSERT_EQ(CreateOddAndEvenPixMapHandles(GetGWorldPixMap(destination.get()), to), 0);
    CopyInterlacedPMH(from, to, 3);
    ReleaseOddAndEvenPixMapHandles(from);
    ReleaseOddAndEvenPixMapHandles(to);
    // The destination must stop being the current port before its world is freed at the end of the
    // test.
    SetGWorld(nullptr, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(pixelAt(destination.get(), x, y), frameValue(x, y)) << x << ", " << y;
}

TEST(OffscreenCopies, Colours) {
    struct Case {
        // A pointer, so the check reads the library's own constant when the loop runs, not a copy
        // made for the table.
        const RGBColor* colour;
        std::uint16_t red, green, blue;
    } cases[] = {{&gRGBWhite, 0xFFFF, 0xFFFF, 0xFFFF}, {&gRGBWhiteTV, 0xEA00, 0xEA00, 0xEA00},
                 {&gRGBBlack, 0, 0, 0},                {&gRGBBlackTV, 0, 0, 0},
                 {&gRGBDkGray, 0x2FFF, 0x2FFF, 0x2FFF}, {&gRGBLtGray, 0x7FFF, 0x7FFF, 0x7FFF},
                 {&gRGBRedTV, 0xEA00, 0, 0},           {&gRGBGreenTV, 0, 0xEA00, 0},
                 {&gRGBBlueTV, 0, 0, 0xEA00}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.colour->red, c.red);
        EXPECT_EQ(c.colour->green, c.green);
        EXPECT_EQ(c.colour->blue, c.blue);
    }
}

} // namespace
