// The port's text, font numbers, measuring, drawing and laid-out text.
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// Exercises text on 32-bit off-screen worlds, checking measurements by how they relate to each
// other and drawing by reading pixels back. The classic calls take a string with a leading length
// byte and act on whichever world is current, so the fixture makes one current before each test
// and unsets it afterwards. The layout calls take UTF-16 text and a world as an argument, and
// report through the same error call. The last test depends on process state: it can only check
// its refusal if no earlier text call has already made the application.
std::string pascal(const char* text) {
    // The length goes into one byte, so the text may hold at most 255 characters; the saturation
    // test below uses exactly that many.
    std::string s(1, static_cast<char>(std::strlen(text)));
    return s + text;
}

// The result points into s. A temporary such as pascal("Hello") lives only to the end of the full
// expression, so it may be passed straight to a call but its pointer must not be kept.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Steps down by the world's own row bytes, since a row may be longer than its pixels, and copies
// four bytes into a native word with alpha on top. Nothing checks x and y, so they must lie inside
// the world.
std::uint32_t inkAt(GWorldPtr world, int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    std::uint32_t p;
    std::memcpy(&p, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, 4);
    return p;
}

class PortText : public ::testing::Test {
protected:
    void SetUp() override {
        // A Rect is top, left, bottom, right, so this world is 200 wide and 60 high; the pixel
        // loops below rely on those sizes.
        const Rect bounds{0, 0, 60, 200};
        GWorldPtr made = nullptr;
        ASSERT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
        world.reset(made);
        SetGWorld(world.get(), nullptr);
        // Erased to opaque white, because the drawing test counts each pixel other than 0xFFFFFFFF
        // as ink.
        EraseRect(&bounds);
    }
    // Runs before the world member is destroyed, so the current world never refers to one already
    // released.
    void TearDown() override { SetGWorld(nullptr, nullptr); }
    UniqueGWorld world;
};

TEST(FontNumbers, ClassicNamesKeepTheirNumbersOthersGetTheirOwn) {
    std::int16_t number = -1;
    GetFNum(bytes(pascal("Courier")), &number);
    EXPECT_EQ(number, 22);
    GetFNum(bytes(pascal("")), &number);
    EXPECT_EQ(number, 0);
    GetFNum(bytes(pascal("DejaVu Serif")), &number);
    // Families without a classic number get one from 1024 up, and asking again must give the same
    // number, since the number alone leads back to the name below.
    EXPECT_GE(number, 1024);
    std::int16_t again = 0;
    GetFNum(bytes(pascal("DejaVu Serif")), &again);
    EXPECT_EQ(again, number);
    unsigned char name[256];
    GetFontName(number, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "DejaVu Serif");
    // A number that belongs to no family gives an empty name, a zero length byte, rather than
    // leaving the buffer as it was.
    GetFontName(30000, name);
    EXPECT_EQ(name[0], 0);
    // Installed families are found as they are; others fall back.
    EXPECT_TRUE(TextFontExists("DejaVu Sans"));
    EXPECT_FALSE(TextFontExists("No Such Family Anywhere"));
}

TEST_F(PortText, WidthsGrowWithSizeAndDrawingStaysWhereTheTextIs) {
    const std::string hello = pascal("Hello");
    TextFont(FontNumberForFamily("DejaVu Sans"));
    TextSize(12);
    const std::int16_t small = StringWidth(bytes(hello));
    TextSize(24);
    const std::int16_t large = StringWidth(bytes(hello));
    EXPECT_GT(small, 10);
    // Widths are whole pixels, so any rounding at size 12 counts double here; three pixels of
    // slack absorb it.
    EXPECT_NEAR(large, 2 * small, 3);
    EXPECT_EQ(StringWidth(bytes(pascal(""))), 0);
    // The two numbers are a byte offset and a byte count: skipping one and taking five measures
    // just "Hello", which must match the string call exactly.
    EXPECT_EQ(TextWidth("xHellox", 1, 5), large);
    FontInfo info;
    GetFontInfo(&info);
    EXPECT_GT(info.ascent, 10);
    EXPECT_GT(info.descent, 0);

    const RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    MoveTo(20, 40);
    DrawString(bytes(hello));
    Point pen;
    GetPen(&pen);
    // Drawing advances the pen by precisely the measured width, so text drawn piece by piece joins
    // up; the baseline at 40 does not move.
    EXPECT_EQ(pen.h, 20 + large);
    EXPECT_EQ(pen.v, 40);
    int inked = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint32_t p = inkAt(world.get(), x, y);
            if (p == 0xFFFFFFFFu)
                continue;
            ++inked;
            // Red ink over white (green and blue fall together), inside the text's box.
            EXPECT_EQ((p >> 16) & 0xFF, 0xFFu) << x << ", " << y;
            EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF) << x << ", " << y;
            // One pixel of slack on the left allows for a softened glyph edge just before the
            // pen's start.
            EXPECT_GE(x, 19);
            EXPECT_LE(x, 20 + large);
            EXPECT_GE(y, 40 - info.ascent);
            EXPECT_LE(y, 40 + info.descent);
        }
    // Without this the loop would pass on an empty picture, as its checks run only on inked
    // pixels.
    EXPECT_GT(inked, 30);
}

TEST_F(PortText, CopyModeFillsTheLineBoxWithTheBackgroundColour) {
    EXPECT_EQ(GetPortTextMode(world.get()), srcOr);
    const std::string text = pascal("ab");
    TextFont(FontNumberForFamily("DejaVu Sans"));
    TextSize(20);
    const RGBColor blue{0, 0, 0xFFFF};
    // Set after the fixture's erase, so the world itself stays white and blue can appear only
    // where copy mode fills it.
    RGBBackColor(&blue);
    FontInfo info;
    GetFontInfo(&info);
    // Over: only the glyphs change the white; the gap above them stays white.
    MoveTo(10, 40);
    DrawString(bytes(text));
    // The sampled pixel is one to the right of the pen's start and one row below the top of the
    // line box, above the low letter "a", so no glyph covers it in either mode.
    EXPECT_EQ(inkAt(world.get(), 11, 40 - info.ascent + 1), 0xFFFFFFFFu);
    TextMode(srcCopy);
    EXPECT_EQ(GetPortTextMode(world.get()), srcCopy);
    MoveTo(100, 40);
    DrawString(bytes(text));
    EXPECT_EQ(inkAt(world.get(), 101, 40 - info.ascent + 1), 0xFF0000FFu);
    // With no world the mode reads as the default, srcOr.
    EXPECT_EQ(GetPortTextMode(nullptr), srcOr);
}

TEST_F(PortText, OutlineMetricsReachBelowTheBaselineOnlyForDescenders) {
    TextFont(FontNumberForFamily("DejaVu Sans"));
    TextSize(48);
    std::int16_t yMax = 0, yMin = 0;
    // Heights are measured from the baseline with up as positive, so the tail of "g" or "y" makes
    // the minimum negative. Both scale points are 1 to 1, leaving the size as set.
    ASSERT_EQ(OutlineMetrics(2, "gy", Point{1, 1}, Point{1, 1}, &yMax, &yMin, nullptr, nullptr, nullptr), noErr);
    EXPECT_LT(yMin, -5);
    EXPECT_GT(yMax, 15);
    Fixed advances[2];
    ASSERT_EQ(OutlineMetrics(2, "xx", Point{1, 1}, Point{1, 1}, &yMax, &yMin, advances, nullptr, nullptr), noErr);
    EXPECT_GE(yMin, 0);
    // Advances are 16.16 fixed point, so 10 << 16 stands for ten pixels.
    EXPECT_GT(advances[0], 10 << 16);
    EXPECT_EQ(advances[0], advances[1]);
    SetGWorld(nullptr, nullptr);
    // Metrics need a current world for their font and size; without one the call returns paramErr.
    EXPECT_EQ(OutlineMetrics(2, "xx", Point{1, 1}, Point{1, 1}, &yMax, &yMin, nullptr, nullptr, nullptr), paramErr);
}

TEST(CharacterBytes, MultiByteCharactersHaveOneFirstByte) {
    const char text[] = "a\xC3\xA9\xE6\x97\xA5";
    const ScriptCode script = FontToScript(22);
    // The text is one character of one byte, one of two and one of three. A middle byte, such as
    // 0x97 at index 4, counts as a last byte, so only the first byte marks where a character
    // starts.
    const std::int16_t expected[] = {smSingleByte, smFirstByte, smLastByte, smFirstByte, smLastByte, smLastByte};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CharacterByteType(text, static_cast<std::int16_t>(i), script), expected[i]) << i;
}

TEST(TextLayout, MeasuresWrapsAndDraws) {
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.pointSize = 20;
    const TextSize2D one = TextMeasure(u"abc", attributes);
    const TextSize2D two = TextMeasure(u"abc\ndef", attributes);
    EXPECT_GT(one.width, 20);
    EXPECT_NEAR(two.height, 2 * one.height, 1);
    EXPECT_NEAR(TextWidthOfLine(u"abc", attributes), one.width, 1);
    // Narrower containers take more lines.
    const std::u16string words = u"one two three four five six seven";
    EXPECT_NEAR(TextHeightForWidth(words, attributes, 10000), one.height, 1);
    EXPECT_GT(TextHeightForWidth(words, attributes, 80), 3 * one.height);
    EXPECT_EQ(TextHeightForWidth(u"", attributes, 80), 0);
    // Breaks fall at the start of the word holding the index.
    EXPECT_EQ(TextLineBreakBefore(u"abc def", 5, 0, 6), 4u);
    // No word starts between the line's start and index 4, so the answer is the start itself, 0.
    // In the line above, index 5 lies in "def", which starts at 4.
    EXPECT_EQ(TextLineBreakBefore(u"abcdef", 4, 0, 5), 0u);

    const Rect bounds{0, 0, 40, 100};
    GWorldPtr made = nullptr;
    ASSERT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
    UniqueGWorld world(made);
    TextDrawInWorld(world.get(), u"Hi", attributes, 0, 0, 100, 40);
    EXPECT_EQ(QDError(), noErr);
    int white = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            const std::uint32_t p = inkAt(world.get(), x, y);
            // Colour is stored straight, not multiplied by alpha: half-covered white ink reads
            // 0x80FFFFFF, not 0x80808080. Pixels with zero alpha hold no ink and are passed over.
            if (p >> 24) {
                EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu) << "straight white ink";
            }
            white += (p >> 24) == 0xFF;
        }
    EXPECT_GT(white, 10);
    TextDrawInWorld(nullptr, u"Hi", attributes, 0, 0, 10, 10);
    EXPECT_EQ(QDError(), paramErr);
}

// Text drawn over pixels that are transparent but coloured composites only
// where the glyphs cover them: the rest keeps its colour, and covered
// pixels blend in straight alpha.
TEST(TextLayout, DrawingKeepsThePixelsTheGlyphsDoNotCover) {
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.pointSize = 30;
    const Rect bounds{0, 0, 40, 100};
    GWorldPtr made = nullptr;
    ASSERT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
    UniqueGWorld world(made);
    struct Under {
        const char* name;
        std::uint32_t pixel;
    } unders[] = {{"transparent red", 0x00FF0000u}, {"half-transparent blue", 0x800000FFu}, {"opaque green", 0xFF00FF00u}};
    for (const Under& under : unders) {
        SCOPED_TRACE(under.name);
        PixMapHandle pm = GetGWorldPixMap(world.get());
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 100; ++x)
                std::memcpy(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, &under.pixel, 4);
        // The box spans x from 5 to 95, so both corner pixels checked at the end lie outside it.
        TextDrawInWorld(world.get(), u"Hi", attributes, 5, 0, 90, 40);
        int covered = 0, untouched = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 100; ++x) {
                const std::uint32_t p = inkAt(world.get(), x, y);
                if (p == under.pixel) {
                    ++untouched;
                    continue;
                }
                ++covered;
                // White ink over the colour: alpha never drops, and full
                // coverage gives opaque white.
                ASSERT_GE(p >> 24, under.pixel >> 24) << x << ", " << y;
                // Where the colour underneath had zero alpha it must add nothing: a fully covered
                // pixel is pure white, with no trace of the hidden red.
                if (p >> 24 == 0xFF && (under.pixel >> 24) == 0) {
                    ASSERT_EQ(p, 0xFFFFFFFFu) << x << ", " << y;
                }
            }
        EXPECT_GT(covered, 50);
        // Half of the 4,000 pixels; a draw that rewrote the whole box would change nearly all of
        // them.
        EXPECT_GT(untouched, 2000);
        EXPECT_EQ(inkAt(world.get(), 0, 0), under.pixel);
        EXPECT_EQ(inkAt(world.get(), 99, 39), under.pixel);
    }
}

// Widths and the pen past 32,767 pixels are held there, not wrapped round.
TEST_F(PortText, WidthsAndThePenSaturateAtTheCoordinateRange) {
    const std::string ws(32767, 'W');
    TextFont(FontNumberForFamily("DejaVu Sans"));
    TextSize(12);
    // Each W is wider than one pixel at size 12, so the true sum passes 32,767 and a 16-bit result
    // would wrap negative.
    EXPECT_EQ(TextWidth(ws.data(), 0, 32767), 32767);
    const std::string pascalWs = pascal(std::string(255, 'W').c_str());
    TextSize(200);
    // The 255 letters pass the limit once they average more than 128.5 pixels each, as they do at
    // size 200.
    EXPECT_EQ(StringWidth(bytes(pascalWs)), 32767);
    MoveTo(30000, 40);
    // Only 2,767 pixels remain to the right of 30,000, and a hundred letters of this size need far
    // more, so the pen must stop at the limit.
    DrawText(ws.data(), 0, 100);
    Point pen{};
    GetPen(&pen);
    EXPECT_EQ(pen.h, 32767);
    // Sizes below a pixel and far past any picture still measure.
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    // Too small, too large and negative: each must still give a positive, bounded width, so the
    // size is brought into a usable range before measuring.
    for (float size : {0.3f, 1e10f, -4.0f}) {
        SCOPED_TRACE(size);
        attributes.pointSize = size;
        const float width = TextWidthOfLine(u"W", attributes);
        EXPECT_GT(width, 0);
        EXPECT_LT(width, 20000);
    }
}

// The first text call of a process made on a worker thread is refused (the
// application is made on the main thread only); once the main thread has
// made it, workers measure too.
TEST(TextThreads, AWorkerThreadsFirstTextCallIsRefused) {
    const Rect bounds{0, 0, 20, 20};
    GWorldPtr made = nullptr;
    ASSERT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
    UniqueGWorld world(made);
    const std::string hello = pascal("Hello");
    auto measureOnAWorker = [&](OSErr* status) {
        std::int16_t width = -1;
        // The worker sets its own current world and reads the error itself, right after measuring.
        // Width and status are read by the caller only after the join, so they need no lock.
        std::thread worker([&] {
            SetGWorld(world.get(), nullptr);
            width = StringWidth(bytes(hello));
            *status = QDError();
            SetGWorld(nullptr, nullptr);
        });
        worker.join();
        return width;
    };
    OSErr status = noErr;
    const std::int16_t refused = measureOnAWorker(&status);
    // Success here means the application already existed, so the refusal cannot be seen; the test
    // checks it only when it is the first text user in its process.
    if (status == noErr)
        GTEST_SKIP() << "an earlier test of this process made the application";
    EXPECT_EQ(status, threadProtocolErr);
    EXPECT_EQ(refused, 0);
    SetGWorld(world.get(), nullptr);
    // This main-thread call makes the application, so it has to come before the second worker run,
    // which must then measure the same width.
    const std::int16_t onMain = StringWidth(bytes(hello));
    SetGWorld(nullptr, nullptr);
    EXPECT_GT(onMain, 10);
    EXPECT_EQ(measureOnAWorker(&status), onMain);
    EXPECT_EQ(status, noErr);
}

} // namespace
