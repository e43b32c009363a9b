// Fitting title text to a width and finding the widest titles, through a
// host callback table like the effects engine's.
#include "support/TitleTextMeasure.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The host's in-place string conversions.
void hostPToC(unsigned char* text) {
    const unsigned length = text[0];
    std::memmove(text, text + 1, length);
    text[length] = '\0';
}

void hostCToP(char* text) {
    std::size_t length = std::strlen(text);
    if (length > 255)
        length = 255;
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

// Widths proportional to size and length, so the fitting is known exactly.
float proportionalWidthInFont(const unsigned char* text, float size) {
    return size * text[0] * 0.5f;
}

// What the host measures with: the port's font at the size asked.
float portWidthInFont(const unsigned char* text, float size) {
    CGrafPtr port = nullptr;
    GetPort(&port);
    const std::int16_t saved = GetPortTextSize(port);
    TextSize(static_cast<std::int16_t>(size));
    const float width = StringWidth(text);
    TextSize(saved);
    return width;
}

struct Measured {
    std::string text;
    std::int16_t font;
    std::int16_t size;
};
std::vector<Measured> gMeasured;

// A title's width is its length; what was measured, and in which font, is kept.
float lengthWidth(const unsigned char* text) {
    CGrafPtr port = nullptr;
    GetPort(&port);
    gMeasured.push_back({std::string(reinterpret_cast<const char*>(text + 1), text[0]), GetPortTextFont(port),
                         GetPortTextSize(port)});
    return text[0];
}

_RKProcs hostProcs(float (*widthInFont)(const unsigned char*, float)) {
    _RKProcs procs{};
    procs.pToCString = hostPToC;
    procs.cToPString = hostCToP;
    procs.textWidth = lengthWidth;
    procs.textWidthInFont = widthInFont;
    return procs;
}

std::string pascal(const std::string& text) {
    return std::string(1, static_cast<char>(text.size())) + text;
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

class TitlePort : public ::testing::Test {
protected:
    void SetUp() override {
        const Rect bounds{0, 0, 100, 400};
        GWorldPtr made = nullptr;
        ASSERT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
        world.reset(made);
        SetGWorld(world.get(), nullptr);
        TextFont(FontNumberForFamily("DejaVu Sans"));
        TextSize(9);
        gMeasured.clear();
    }
    void TearDown() override { SetGWorld(nullptr, nullptr); }
    UniqueGWorld world;
};

TEST_F(TitlePort, TextSizeShrinksToTheLargestSizeThatFits) {
    const _RKProcs procs = hostProcs(proportionalWidthInFont);
    const std::string ten = pascal("abcdefghij"); // width 5 × size
    struct Case {
        const char* name;
        float start;
        std::int16_t maxWidth;
        std::int16_t expected;
    } cases[] = {
        {"already fits: the start size, rounded, not grown", 12.4f, 100, 12},
        {"start size rounds up", 12.6f, 100, 13},
        {"proportional step lands exactly", 40, 100, 20},
        {"stepping up to the largest that fits", 40, 103, 20},
        {"far too wide", 200, 33, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int16_t shift = 99;
        const std::int16_t size = CalculateTextSize(&procs, bytes(ten), 0, c.start, c.maxWidth, shift);
        EXPECT_EQ(size, c.expected);
        EXPECT_LE(shift, 0);
        // The port the caller made current now has that size.
        EXPECT_EQ(GetPortTextSize(world.get()), c.expected);
    }
}

TEST_F(TitlePort, RealWidthsFitAndTheBaselineShiftFollowsDescenders) {
    const _RKProcs procs = hostProcs(portWidthInFont);
    const std::string text = pascal("Typography gets tight");
    std::int16_t shift = 0;
    const std::int16_t size = CalculateTextSize(&procs, bytes(text), 0, 72, 200, shift);
    ASSERT_GT(size, 4);
    EXPECT_LE(portWidthInFont(bytes(text), size), 200);
    EXPECT_GT(portWidthInFont(bytes(text), size + 1), 200);
    std::int16_t flatShift = 0;
    CalculateTextSize(&procs, bytes(pascal("NOON")), 0, static_cast<float>(size), 400, flatShift);
    // Round letters overshoot the baseline by a pixel at most; descenders reach well below it.
    EXPECT_GE(flatShift, -1);
    EXPECT_LT(shift, flatShift - 1);
}

TEST_F(TitlePort, WidestTitlesAtTwentyFourPointsInTheTitleFont) {
    const _RKProcs procs = hostProcs(proportionalWidthInFont);
    std::string longTitle(300, 'z');
    char t0[] = "aaa", s0[] = "b", t1[] = "ccc", s1[] = "dddd", s2[] = "eeeee", t3[] = "ffff";
    RKTitlePair pairs[] = {{t0, s0}, {t1, s1}, {nullptr, s2}, {t3, nullptr}};
    _RKPluginTitleInfo info{};
    info.fontID = FontNumberForFamily("DejaVu Serif");
    info.pairCount = 4;
    info.pairs = pairs;
    std::int32_t title = -1, subtitle = -1, pair = -1;
    FindLongestTitleInfo(&procs, &info, title, subtitle, pair);
    // Titles 3, 3, (3 kept), 4; subtitles 1, 4, 5, (5 kept); sums 4, 7, 8, 9.
    EXPECT_EQ(title, 3);
    EXPECT_EQ(subtitle, 2);
    EXPECT_EQ(pair, 3);
    ASSERT_FALSE(gMeasured.empty());
    for (const Measured& m : gMeasured) {
        EXPECT_EQ(m.font, info.fontID);
        EXPECT_EQ(m.size, 24);
    }
    // The port's text state is back, the caller's strings untouched.
    EXPECT_EQ(GetPortTextFont(world.get()), FontNumberForFamily("DejaVu Sans"));
    EXPECT_EQ(GetPortTextSize(world.get()), 9);
    EXPECT_STREQ(t0, "aaa");
    EXPECT_STREQ(s2, "eeeee");

    // Equal widths keep the first pair; a title too long for one
    // length-prefixed string is measured on its first 255 bytes and kept whole.
    char e0[] = "same", e1[] = "same";
    RKTitlePair ties[] = {{e0, nullptr}, {e1, nullptr}, {longTitle.data(), nullptr}};
    info.pairs = ties;
    info.pairCount = 2;
    FindLongestTitleInfo(&procs, &info, title, subtitle, pair);
    EXPECT_EQ(title, 0);
    EXPECT_EQ(subtitle, 0);
    EXPECT_EQ(pair, 0);
    info.pairCount = 3;
    gMeasured.clear();
    FindLongestTitleInfo(&procs, &info, title, subtitle, pair);
    EXPECT_EQ(title, 2);
    EXPECT_EQ(gMeasured.back().text.size(), 255u);
    EXPECT_EQ(std::strlen(longTitle.c_str()), 300u);

    info.pairs = nullptr;
    FindLongestTitleInfo(&procs, &info, title, subtitle, pair);
    EXPECT_EQ(title + subtitle + pair, 0);
}

} // namespace
