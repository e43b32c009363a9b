// CopyBits: exact copies, scaling, depth conversion, clipping and overlap.
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The world comes back in an owner that disposes of it at the end of the test's scope. Its bounds
// start at (0, 0), so local coordinates and pixel indices are the same numbers in these tests.
UniqueGWorld sizedWorld(std::int16_t depth, std::int16_t width, std::int16_t height) {
    GWorldPtr world = nullptr;
    // A Rect lists top, left, bottom, right, so the height comes before the width.
    const Rect bounds{0, 0, height, width};
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(world);
}

// Steps by the map's own row bytes, not by width times pixel size, because lines can be padded.
std::uint8_t* lineOf(GWorldPtr world, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    return reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm);
}

std::uint32_t get32(GWorldPtr world, int x, int y) {
    std::uint32_t p;
    // Copied byte by byte, so no aligned or typed access to the buffer is needed; the word has the
    // machine's byte order.
    std::memcpy(&p, lineOf(world, y) + 4 * x, 4);
    return p;
}

void set32(GWorldPtr world, int x, int y, std::uint32_t p) {
    std::memcpy(lineOf(world, y) + 4 * x, &p, 4);
}

std::uint16_t get16(GWorldPtr world, int x, int y) {
    std::uint16_t p;
    std::memcpy(&p, lineOf(world, y) + 2 * x, 2);
    return p;
}

// Every pixel different: position in the colours, alpha varying too.
std::uint32_t patternPixel(int x, int y) {
    // Alpha runs from 0x40 to 0xFF and so is never 0, which keeps a pattern pixel distinct from
    // the zeros of an untouched world. Pixel (3, 2) gives alpha 0x45, red 3, green 2 and blue 21 +
    // 26 = 0x2F: 0x4503022F.
    return (static_cast<std::uint32_t>(0x40 + (x + y) % 0xC0) << 24) | (static_cast<std::uint32_t>(x & 0xFF) << 16) |
           (static_cast<std::uint32_t>(y & 0xFF) << 8) | static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF);
}

UniqueGWorld patternWorld(std::int16_t width, std::int16_t height) {
    UniqueGWorld world = sizedWorld(32, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            set32(world.get(), x, y, patternPixel(x, y));
    return world;
}

// QDError is read straight after the call, before another drawing call can replace it. A null mask
// leaves the copy limited by the bounds and clip region.
void copy(GWorldPtr from, GWorldPtr to, Rect fromRect, Rect toRect, RgnHandle mask = nullptr) {
    CopyBits(GetPortBitMapForCopyBits(from), GetPortBitMapForCopyBits(to), &fromRect, &toRect, srcCopy, mask);
    EXPECT_EQ(QDError(), noErr);
}

TEST(CopyBits, SameSizeIsPixelExactAndScalingRepeatsOrDropsPixels) {
    UniqueGWorld source = patternWorld(40, 30);
    // sourceX and sourceY map a destination pixel back to the source pixel it must show. In
    // "offset" the source rectangle has top 10 and left 20, so destination (0, 0) shows source
    // (20, 10); in "half as large" (19, 14) shows (38, 28).
    struct Case {
        const char* name;
        Rect fromRect;
        Rect toRect;
        int (*sourceX)(int);
        int (*sourceY)(int);
    } cases[] = {
        {"same size", {0, 0, 30, 40}, {0, 0, 30, 40}, [](int x) { return x; }, [](int y) { return y; }},
        {"offset", {10, 20, 30, 40}, {0, 0, 20, 20}, [](int x) { return x + 20; }, [](int y) { return y + 10; }},
        {"twice as large", {0, 0, 15, 20}, {0, 0, 30, 40}, [](int x) { return x / 2; }, [](int y) { return y / 2; }},
        {"half as large", {0, 0, 30, 40}, {0, 0, 15, 20}, [](int x) { return 2 * x; }, [](int y) { return 2 * y; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case starts as zeros, so a pixel written outside toRect shows up as
        // nonzero.
        UniqueGWorld destination = sizedWorld(32, 40, 30);
        copy(source.get(), destination.get(), c.fromRect, c.toRect);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inside = y >= c.toRect.top && y < c.toRect.bottom && x >= c.toRect.left && x < c.toRect.right;
                const std::uint32_t expected = inside ? patternPixel(c.sourceX(x), c.sourceY(y)) : 0u;
                ASSERT_EQ(get32(destination.get(), x, y), expected) << x << ", " << y;
            }
    }
}

TEST(CopyBits, ThirtyTwoToSixteenAndBack) {
    UniqueGWorld source = sizedWorld(32, 4, 1);
    // The alphas differ on purpose: 16 bits keep none, so 0x80FFFFFF returns as opaque white and
    // 0x00000000 as opaque black.
    const std::uint32_t pixels[] = {0xFF123456u, 0x80FFFFFFu, 0x00000000u, 0xFF08F0A7u};
    for (int x = 0; x < 4; ++x)
        set32(source.get(), x, 0, pixels[x]);
    UniqueGWorld sixteen = sizedWorld(16, 4, 1);
    UniqueGWorld back = sizedWorld(32, 4, 1);
    const Rect all{0, 0, 1, 4};
    copy(source.get(), sixteen.get(), all, all);
    copy(sixteen.get(), back.get(), all, all);
    // Five top bits of each colour; the unused top bit written as 0.
    const std::uint16_t expected16[] = {(0x12 >> 3) << 10 | (0x34 >> 3) << 5 | (0x56 >> 3), 0x7FFF, 0x0000,
                                        (0x08 >> 3) << 10 | (0xF0 >> 3) << 5 | (0xA7 >> 3)};
    // Back at 32 bits: opaque, each component's five bits repeated into eight.
    const std::uint32_t expected32[] = {0xFF103152u, 0xFFFFFFFFu, 0xFF000000u, 0xFF08F7A5u};
    // For 0xFF123456 the five-bit values are 2, 6 and 10. Going back, each is shifted left by 3
    // and its top three bits fill the gap: 2 gives 0x10, 6 gives 0x30 | 1 = 0x31, 10 gives 0x50 |
    // 2 = 0x52.
    for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(get16(sixteen.get(), x, 0), expected16[x]);
        EXPECT_EQ(get32(back.get(), x, 0), expected32[x]);
    }
}

TEST(CopyBits, ClipsToTheMaskAndTheCurrentPortsClipRegion) {
    UniqueGWorld source = patternWorld(10, 10);
    UniqueGWorld destination = sizedWorld(32, 10, 10);
    const Rect all{0, 0, 10, 10};
    RgnHandle mask = NewRgn();
    // SetRectRgn takes left, top, right, bottom, unlike the order of a Rect.
    SetRectRgn(mask, 0, 0, 5, 10); // left half
    // ClipRect works on the current port, so the destination has to be current before it. With the
    // mask keeping x < 5 and the clip y < 5, only the top left quarter may change.
    SetGWorld(destination.get(), nullptr);
    const Rect top{0, 0, 5, 10};
    ClipRect(&top);
    copy(source.get(), destination.get(), all, all, mask);
    SetGWorld(nullptr, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(get32(destination.get(), x, y), x < 5 && y < 5 ? patternPixel(x, y) : 0u) << x << ", " << y;
    DisposeRgn(mask);

    // The destination's bounds limit a rectangle that runs past them.
    UniqueGWorld small = sizedWorld(32, 4, 4);
    // The rectangles have equal size, so nothing is scaled: destination -2 pairs with source 0,
    // and the first visible pixel (0, 0) shows source (2, 2). No port is current here, and the
    // copy must still succeed.
    copy(source.get(), small.get(), Rect{0, 0, 8, 8}, Rect{-2, -2, 6, 6});
    EXPECT_EQ(get32(small.get(), 0, 0), patternPixel(2, 2));
    EXPECT_EQ(get32(small.get(), 3, 3), patternPixel(5, 5));
}

TEST(CopyBits, OverlappingSourceAndDestinationReadTheOriginal) {
    UniqueGWorld world = patternWorld(8, 8);
    // Moves the picture one column to the right within itself. Copying left to right in place
    // would smear column 0 along each line. Column 0 lies outside the destination, so the check
    // starts at 1.
    copy(world.get(), world.get(), Rect{0, 0, 8, 7}, Rect{0, 1, 8, 8});
    for (int y = 0; y < 8; ++y)
        for (int x = 1; x < 8; ++x)
            ASSERT_EQ(get32(world.get(), x, y), patternPixel(x - 1, y));
}

TEST(CopyBits, RefusesWhatItCannotCopy) {
    UniqueGWorld world = patternWorld(4, 4);
    const Rect all{0, 0, 4, 4};
    const BitMap* bits = GetPortBitMapForCopyBits(world.get());
    BitMap plain = *bits;
    // The flag bit in rowBytes is what marks a pixel map; the mask keeps just the byte count. The
    // change is made to a copy, so the world's own record stays valid for the other cases.
    plain.rowBytes &= kRowBytesCountMask; // a one-bit bitmap, not a pixel map
    struct Case {
        const char* name;
        const BitMap* from;
        const BitMap* to;
        const Rect* rect;
        std::int16_t mode;
    } cases[] = {{"null source", nullptr, bits, &all, srcCopy},
                 {"null rectangle", bits, bits, nullptr, srcCopy},
                 {"bitmap", &plain, bits, &all, srcCopy},
                 {"another mode", bits, bits, &all, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyBits(c.from, c.to, c.rect, c.rect, c.mode, nullptr);
        EXPECT_EQ(QDError(), paramErr);
    }
    // Refused calls must leave the pixels as they were.
    EXPECT_EQ(get32(world.get(), 1, 1), patternPixel(1, 1));
}

} // namespace
