/*
 * Checks the rectangle helpers, the conversions to 16-bit rectangles, time codes, colours and the
 * shortening of text in its middle. The rectangle and colour expectations are numbers worked out
 * by hand, while the truncation test measures its own candidates so that it assumes no particular
 * font. The window size rule remembers an offset between calls, so that test depends on the order
 * of its calls. The time code test also reads back the call that the neighbour double recorded.
 */
#include "shell/KXMiscUtils.h"
#include "shell/LMStringTruncator.h"
#include "shell/RectUtils.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/gfx/TextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The four checks are non-fatal, so one run shows each field that differs. They allow the few
// units of rounding that EXPECT_FLOAT_EQ accepts.
void expectRect(KXRect actual, KXRect expected)
{
    EXPECT_FLOAT_EQ(actual.origin.x, expected.origin.x);
    EXPECT_FLOAT_EQ(actual.origin.y, expected.origin.y);
    EXPECT_FLOAT_EQ(actual.size.width, expected.size.width);
    EXPECT_FLOAT_EQ(actual.size.height, expected.size.height);
}

TEST(RectUtilsTest, WindowSizeRuleKeepsTheAspect)
{
    // A first call at the zero offset leaves the rule to the next call.
    KXConstrainWindowSize(KXMakeRect(0, 0, 10, 10), KXMakeRect(0, 0, 800, 600));
    // The expected origin comes from the sizes, not from the proposed origin. For 800 × 500 the
    // offset leaves a height of 480, 4:3 makes that 640 × 480, x is (800 - 640) / 2 = 80 and y is
    // 20 + (480 - 480) = 20. For 400 × 420 the width is the limit: 400 × 300, with y = 20 + (400 -
    // 300) = 120.
    struct Case {
        KXRect proposed;
        KXRect result;
    } cases[] = {
        {KXMakeRect(100, 100, 800, 500), KXMakeRect(80, 20, 640, 480)},
        {KXMakeRect(0, 0, 400, 420), KXMakeRect(0, 120, 400, 300)},
        {KXMakeRect(0, 0, 20000, 20000), KXMakeRect(0, 20000 - 20 - 12000 + 20, 16000, 12000)},
    };
    // The offset (0, 20) is fixed by the first call that has one; later
    // offsets are ignored.
    KXRect offset = KXMakeRect(0, 20, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed.size.width);
        KXRect result = KXConstrainWindowSize(offset, c.proposed);
        if (c.proposed.size.width == 20000) {
            // Clamped to 12000 × 12000 first, then to 4:3: 12000 × 9000.
            EXPECT_FLOAT_EQ(result.size.width, 12000);
            EXPECT_FLOAT_EQ(result.size.height, 9000);
            EXPECT_FLOAT_EQ(result.origin.x, 4000);
            EXPECT_FLOAT_EQ(result.origin.y, 20 + (19980 - 9000));
        } else {
            expectRect(result, c.result);
        }
        // The later cases pass (50, 50), yet their expected values still count with (0, 20).
        offset = KXMakeRect(50, 50, 1, 1);
    }
    KXSize fitted = KXConstrainSizeToAspect(KXSize{1000, 1000}, KXSize{16, 9}, KXSize{1, 1}, KXSize{500, 500});
    EXPECT_FLOAT_EQ(fitted.width, 500);
    EXPECT_FLOAT_EQ(fitted.height, 281); // 500 / (16/9) = 281.25
}

TEST(RectUtilsTest, FittingMappingAndConversions)
{
    KXRect r = KXMakeRect(10, 20, 100, 50);
    expectRect(KXShrinkRectToFitSize(r, KXMakeRect(0, 0, 200, 100)), r);
    // The scale is the smaller of 50/100 and 50/50, so 0.5 applies to both sides and the origin
    // stays.
    expectRect(KXShrinkRectToFitSize(r, KXMakeRect(0, 0, 50, 50)), KXMakeRect(10, 20, 50, 25));
    expectRect(KXShrinkRectToFitSize(r, KXMakeRect(0, 0, 100, 50)), r); // not strictly smaller: scale 1
    expectRect(KXScaleRectToFitSize(r, KXMakeRect(0, 0, 200, 100)), KXMakeRect(10, 20, 200, 100));
    // A target with a zero or negative side gives the rectangle back unchanged.
    expectRect(KXScaleRectToFitSize(r, KXMakeRect(0, 0, 0, 100)), r);
    expectRect(KXShrinkRectToFitSize(r, KXMakeRect(0, 0, 50, -1)), r);

    // The point lies (60 - 10) / 100 = 0.5 across and (45 - 20) / 50 = 0.5 up, which is the middle
    // of 640 × 480.
    KXPoint mapped = KXMapPointBetweenRects(KXPoint{60, 45}, r, KXMakeRect(0, 0, 640, 480));
    EXPECT_FLOAT_EQ(mapped.x, 320);
    EXPECT_FLOAT_EQ(mapped.y, 240);
    // A source without width or height has no ratio to map by, so the answer is zero.
    EXPECT_EQ(KXMapPointBetweenRects(KXPoint{1, 1}, KXMakeRect(0, 0, 0, 5), r), (KXPoint{0, 0}));
    expectRect(KXMapRectBetweenRects(KXMakeRect(10, 20, 50, 25), r, KXMakeRect(0, 0, 200, 100)),
               KXMakeRect(0, 0, 100, 50));
    expectRect(KXMapRectBetweenRects(r, KXMakeRect(0, 0, 5, 0), r), KXRect{});

    // The origin is truncated toward zero first and the size is added to that: 1 + 10.6 gives 11,
    // where 1.7 + 10.6 would give 12.
    Rect iw = KXIWRectFromRect(KXMakeRect(1.7f, -2.5f, 10.6f, 4.2f));
    EXPECT_EQ(iw.top, -2);
    EXPECT_EQ(iw.left, 1);
    EXPECT_EQ(iw.bottom, 2);  // trunc(-2 + 4.2)
    EXPECT_EQ(iw.right, 11); // trunc(1 + 10.6)
    // Rect lists top, left, bottom, right, so x is 20, y is 10 and the size is 60 - 20 by 30 - 10.
    expectRect(KXRectFromIWRect(Rect{10, 20, 30, 60}), KXMakeRect(20, 10, 40, 20));
    // Outside the 16-bit range the low 16 bits are kept, as the store keeps
    // them; no conversion is undefined.
    Rect far = KXIWRectFromRect(KXMakeRect(40000.5f, 0, 1e12f, NAN));
    EXPECT_EQ(far.left, static_cast<int16_t>(40000 - 65536));
    EXPECT_EQ(far.top, 0);

    expectRect(KXStandardizeRect(KXMakeRect(10, 10, -4, -6)), KXMakeRect(6, 4, 4, 6));
    expectRect(KXScaleRect(r, 0.5f), KXMakeRect(5, 10, 50, 25));
    expectRect(KXRectAtZeroOrigin(r), KXMakeRect(0, 0, 100, 50));
    expectRect(KXCenterRectOnPoint(r, KXPoint{0, 0}), KXMakeRect(-50, -25, 100, 50));
    // The bottom is the low y edge here: trimming raises the origin and shortens the height.
    expectRect(KXTrimRectBottom(r, 5), KXMakeRect(10, 25, 100, 45));
    expectRect(KXCenterRectInRect(KXMakeRect(0, 0, 10, 10), r), KXMakeRect(55, 40, 10, 10));
    expectRect(KXCenterRectHorizontallyInRect(KXMakeRect(0, 0, 10, 10), r), KXMakeRect(55, 0, 10, 10));
    expectRect(KXCenterRectVerticallyInRect(KXMakeRect(0, 0, 10, 10), r), KXMakeRect(0, 40, 10, 10));
    // Floor plus one half: -1.2 goes to -2 and then -1.5, where truncation would give -0.5.
    KXPoint centred = KXPixelCenteredPoint(KXPoint{3.7f, -1.2f});
    EXPECT_FLOAT_EQ(centred.x, 3.5f);
    EXPECT_FLOAT_EQ(centred.y, -1.5f);
}

TEST(KXMiscUtilsTest, TimeCodeColoursAndHostVersion)
{
    ShellTest::NeighbourDouble neighbours;
    EXPECT_EQ(KXMiscUtils::framesToTimeCode(37, 0x20)->utf8(), "0:01:12");
    ASSERT_EQ(neighbours.timecodeCalls.size(), 1u);
    EXPECT_EQ(neighbours.timecodeCalls[0], (std::pair<int32_t, int32_t>{37, 0x20}));

    // Full scale is 65534, not 65535, which makes 32767 exactly one half and lets the values
    // return unchanged below.
    KXDeviceRGBColor colour = KXMiscUtils::colorFromRGBColor(RGBColor{65534, 32767, 0});
    EXPECT_FLOAT_EQ(colour.red, 1.0f);
    EXPECT_FLOAT_EQ(colour.green, 0.5f);
    EXPECT_FLOAT_EQ(colour.blue, 0.0f);
    EXPECT_FLOAT_EQ(colour.alpha, 1.0f);
    RGBColor back{};
    KXMiscUtils::rgbColor(&back, colour);
    EXPECT_EQ(back.red, 65534);
    EXPECT_EQ(back.green, 32767);
    EXPECT_EQ(back.blue, 0);

    EXPECT_TRUE(KXMiscUtils::systemIsAtLeastBrisca());
    EXPECT_EQ(KXMiscUtils::fontIDFromPostScriptName("NoSuchFontAnywhere-Bold"), 0);
    EXPECT_EQ(KXMiscUtils::fontIDFromPostScriptName(""), 0);
}

// The truncator measured through the text stand-in: every candidate is
// checked against the measured width, so the test holds for any font.
TEST(LMStringTruncatorTest, ShortensInTheMiddle)
{
    TextAttributes plain;
    // Widens byte by byte, which is right for ASCII text only.
    auto width = [&](const std::string& text) {
        std::u16string units(text.begin(), text.end());
        return TextWidthOfLine(units, plain);
    };
    LMRef<LMString> text = LMString::string("ABCDEFGH");
    // Text that fits comes back as the same object, hence the comparison of pointers.
    EXPECT_EQ(LMStringTruncator::centerTruncateString(text.get(), width("ABCDEFGH") + 1).get(), text.get());

    // The candidates in the order they are tried; the answer is the first
    // that fits, whatever the font's widths are.
    const std::vector<std::string> order = {"ABCD...FGH", "ABC...FGH", "ABC...GH", "AB...GH",
                                            "AB...H",     "A...H",     "A...",     "..."};
    const float full = width("ABCDEFGH");
    const float ellipsis = width("...");
    for (const std::string& candidate : order) {
        SCOPED_TRACE(candidate);
        float limit = width(candidate);
        // At these limits the whole text would come back, so the candidate says nothing about
        // shortening.
        if (limit >= full || limit <= ellipsis)
            continue;
        size_t expected = 0;
        // The search ends at the candidate itself at the latest, since its own width is the limit.
        while (width(order[expected]) > limit)
            ++expected;
        EXPECT_EQ(LMStringTruncator::centerTruncateString(text.get(), limit)->utf8(), order[expected]);
    }
    // When not even the ellipsis leaves room for a letter, the text comes back whole.
    EXPECT_EQ(LMStringTruncator::centerTruncateString(text.get(), ellipsis)->utf8(), "ABCDEFGH");
    std::string shorter = LMStringTruncator::centerTruncateString(text.get(), full - 1)->utf8();
    EXPECT_NE(shorter.find("..."), std::string::npos);
    EXPECT_LE(width(shorter), full - 1);
    EXPECT_EQ(LMStringTruncator::centerTruncateString(text.get(), width("A...H"))->utf8().substr(0, 1), "A");

    // Composed characters go whole.
    LMRef<LMString> accents = LMString::string("abcde\u0301fgh");
    std::string cut = LMStringTruncator::centerTruncateString(accents.get(), width("abc...fgh"))->utf8();
    EXPECT_EQ(cut.find("\u0301"), std::string::npos);
    EXPECT_NE(cut.find("..."), std::string::npos);

    // Another ellipsis and attributes.
    LMRef<LMString> dots = LMString::string("~");
    TextAttributes big;
    big.pointSize = 24;
    // The limit is 1.5 times the plain width, so measuring with the plain attributes would return
    // the text uncut and without the mark.
    std::string custom =
        LMStringTruncator::centerTruncateString(text.get(), width("ABCDEFGH") * 1.5f, &big, dots.get())->utf8();
    EXPECT_NE(custom.find('~'), std::string::npos);
}

} // namespace
