// Text drawn for plug-ins: the string drawing routine (alignment, rotation,
// width scale) and the callbacks that draw styled text with its shadow and
// measure text in the title font.
#include "effects/tests/PluginTestHost.h"

#include "effects/RKGraphics.h"
#include "effects/RKHostProcs.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdlib>
#include <string>
#include <tuple>
#include <algorithm>

namespace {

// A 32-bit world made current, filled with blue.
struct CurrentWorld {
    GWorldPtr world = nullptr;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    int width, height;
    CurrentWorld(int w, int h) : width(w), height(h)
    {
        // Rect's fields run top, left, bottom, right, so the height goes in before the width.
        const Rect bounds{0, 0, static_cast<std::int16_t>(h), static_cast<std::int16_t>(w)};
        EXPECT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
        // The current port is read before the switch: after SetGWorld it would be this world, and
        // the destructor would have nothing to go back to.
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(world, nullptr);
        // Opaque blue is no grey: its red is 0 and its blue 255, so CountNear counts no untouched
        // pixel at any level, and Ink can tell drawn pixels from the rest.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                At(x, y) = 0xFF0000FFu;
    }
    ~CurrentWorld()
    {
        // The old port comes back first, so the world is not the current port while it is disposed
        // of.
        SetGWorld(savedPort, savedDevice);
        DisposeGWorld(world);
    }
    // Steps by the row length in bytes, since a row may be longer than width times 4. There is no
    // range check: x and y must lie inside the world.
    std::uint32_t& At(int x, int y)
    {
        PixMapHandle p = GetGWorldPixMap(world);
        return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(p) + y * GetPixRowBytes(p))[x];
    }
    // Pixels within 3 of the grey level in every channel.
    int CountNear(int level)
    {
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = At(x, y);
                // The alpha byte is ignored. For level 0x7F (127) each of red, green and blue must
                // lie in 124 to 130.
                if (std::abs(static_cast<int>((p >> 16) & 0xFF) - level) <= 3 &&
                    std::abs(static_cast<int>((p >> 8) & 0xFF) - level) <= 3 && std::abs(static_cast<int>(p & 0xFF) - level) <= 3)
                    ++count;
            }
        return count;
    }
    // The columns and rows that anything was drawn in: {left, top, right, bottom}.
    Rect Ink()
    {
        // Starts inside out, so the first drawn pixel sets all four sides. With nothing drawn
        // these values come back as they are, and the last check of the styled text test compares
        // against them.
        Rect ink{32767, 32767, -1, -1};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y) != 0xFF0000FFu) {
                    ink.left = std::min<std::int16_t>(ink.left, x);
                    // Right and bottom lie one past the last drawn pixel: a lone pixel at x 5
                    // gives left 5 and right 6, a width of 1.
                    ink.right = std::max<std::int16_t>(ink.right, x + 1);
                    ink.top = std::min<std::int16_t>(ink.top, y);
                    ink.bottom = std::max<std::int16_t>(ink.bottom, y + 1);
                }
        return ink;
    }
};

// A tuple lets one EXPECT_EQ compare the four sides.
auto Sides(const Rect& r) { return std::make_tuple(r.top, r.left, r.bottom, r.right); }

Rect DrawString(const char* text, float x, float y, float angle, std::int16_t alignment, float scale)
{
    CurrentWorld w(200, 200);
    KXDrawStringWithFont("", LMString::stringWithUTF8String(text).get(), 30, x, y, angle, alignment,
                         KXColor{1, 1, 1, 1}, 1, scale);
    return w.Ink();
}

TEST(HostText, StringsAlignTurnAndScale)
{
    // Alignment 0 starts the text at the point, 1 ends it there and 2 centres it.
    const Rect left = DrawString("MMM", 100, 100, 0, 0, 1);
    ASSERT_LT(left.left, left.right) << "something was drawn";
    EXPECT_GE(left.left, 98);
    EXPECT_LE(left.bottom, 110) << "the point is the baseline";
    const Rect right = DrawString("MMM", 100, 100, 0, 1, 1);
    EXPECT_LE(right.right, 102);
    const Rect centred = DrawString("MMM", 100, 100, 0, 2, 1);
    EXPECT_NEAR(100, (centred.left + centred.right) / 2, 3);
    // Equal widths show that alignment moves the text without changing its size.
    EXPECT_EQ(left.right - left.left, centred.right - centred.left);

    const Rect almost = DrawString("MMM", 100, 100, 0.5f, 0, 1);
    EXPECT_EQ(Sides(left), Sides(almost)) << "less than a degree draws unrotated";
    const Rect turned = DrawString("MMM", 100, 100, 90, 0, 1);
    EXPECT_LE(turned.bottom, 102) << "a quarter turn anticlockwise runs the text upward";
    // Unrotated, three Ms are wider than tall, so a box taller than wide shows the turn.
    EXPECT_GT(turned.bottom - turned.top, turned.right - turned.left);
    // Starting at 20 rather than 100 leaves 180 columns for the widened text before the world's
    // edge would cut it.
    const Rect wide = DrawString("MMM", 20, 100, 0, 0, 1.1f);
    const Rect plain = DrawString("MMM", 20, 100, 0, 0, 1);
    EXPECT_NEAR(1.1 * (plain.right - plain.left), wide.right - wide.left, 2) << "the pixel aspect widens the text";
}

TEST(HostText, StyledTextPicksItsShadow)
{
    PluginTestServices services;
    const RKPluginColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
    struct Case {
        const char* name;
        const RKPluginColor* text;
        const RKPluginColor* shadow;
        float dx, dy;
        int shadowLevel; // -1: no shadow drawn
        int textLevel;
    } const cases[] = {
        {"black text: a light grey shadow", &black, nullptr, 4, 4, 0x7F, 0},
        {"white text: a black shadow", &white, nullptr, 4, 4, 0, 0xFF},
        {"no colour: TV white over black", nullptr, nullptr, 4, 4, 0, 0xE9},
        {"a shadow like the text: grey under black", &black, &black, 4, 4, 0x7F, 0},
        {"offsets (3, 0): no shadow", &white, nullptr, 3, 0, -1, 0xFF},
    };
    // A Pascal string: the first byte is the length. The hex escape ends at M, which is no hex
    // digit.
    const unsigned char text[] = "\x03MMM";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case keeps one case's pixels out of the next one's counts.
        CurrentWorld w(200, 120);
        EXPECT_EQ(kRKPluginResultSuccess,
                  RKGetHostProcs()->drawStyledText(text, 0, 0, 0, c.text, 40, 0, 255, c.shadow, 20, 80, c.dx, c.dy));
        EXPECT_GT(w.CountNear(c.textLevel), 20);
        // White text gets a black shadow by default, as the second case shows, so black is the
        // level to look for when the offsets should suppress it.
        if (c.shadowLevel >= 0)
            EXPECT_GT(w.CountNear(c.shadowLevel), 20);
        else
            EXPECT_EQ(0, w.CountNear(0)) << "nothing black was drawn";
        // The callback must leave the port that was current as it found it.
        EXPECT_EQ(w.world, [] { CGrafPtr p; GDHandle d; GetGWorld(&p, &d); return p; }());
    }
    // The four calls below share this world and its ink is read after the last, so a stray pixel
    // from a refused call would show too.
    CurrentWorld w(40, 40);
    const unsigned char empty[] = "";
    // The opacity of 256 is past the limit, yet the call succeeds: an empty text is answered
    // before the opacity is checked. With real text, 255.5 and 256 are refused.
    EXPECT_EQ(kRKPluginResultSuccess, RKGetHostProcs()->drawStyledText(empty, 0, 0, 0, &white, 40, 0, 256, nullptr, 5, 30, 1, 1));
    EXPECT_EQ(kRKPluginResultNoBlock, RKGetHostProcs()->drawStyledText(text, 0, 0, 0, &white, 40, 0, 255.5f, nullptr, 5, 30, 1, 1));
    EXPECT_EQ(kRKPluginResultNoBlock, RKGetHostProcs()->drawText(text, 0, &white, 256, 40, 5, 30, nullptr, 1, 1));
    EXPECT_EQ(kRKPluginResultSuccess, RKGetHostProcs()->drawText(text, 0, &white, 0, 40, 5, 30, nullptr, 1, 1));
    EXPECT_EQ(Sides(Rect{32767, 32767, -1, -1}), Sides(w.Ink())) << "an empty text and opacity 0 draw nothing";
}

TEST(HostText, WidthInTheTitleFont)
{
    PluginTestServices services;
    const unsigned char text[] = "\x05Hello";
    const unsigned char empty[] = "";
    EXPECT_EQ(0.0f, RKGetHostProcs()->textWidthInFont(empty, 24));
    const float small = RKGetHostProcs()->textWidthInFont(text, 24);
    EXPECT_GT(small, 20);
    // Twice the size gives twice the width, with 3 to spare for rounding.
    EXPECT_NEAR(2 * small, RKGetHostProcs()->textWidthInFont(text, 48), 3);
}

} // namespace
