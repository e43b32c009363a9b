// Switching the current port around offscreen drawing.
#include "effects/RKGraphics.h"

#include "platform/gfx/InkPort.h"

// Works on the pixels of offscreen worlds: it switches ports, measures and draws text, blends the
// foreground colour, mixes rows to deinterlace and carries fields from frame to frame. Painting
// with partial opacity trims its rect and hands it to the blend, and deinterlacing feeds rows to
// the mixer. The blend's clip region and alpha table and the two field buffers stay in file-level
// variables between calls, without locks. Field shifting therefore runs as one sequence at a time:
// begin, a shift per frame, then end.
void RKSwitchGWorld(GWorldPtr port, GDHandle device)
{
    CGrafPtr currentPort = nullptr;
    GDHandle currentDevice = nullptr;
    GetGWorld(&currentPort, &currentDevice);
    // A null device is never matched; the port alone decides then.
    if (currentPort == port || (device && currentDevice == device))
        return;
    SetGWorld(port, device);
}

// Sets both without comparing, so it can also follow a switch that returned early: the saved
// values are simply set again.
void RKRestoreGWorld(GWorldPtr port, GDHandle device)
{
    SetPort(port);
    SetGDevice(device);
}

#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkRegion.h"
#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMString.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Made once and reused; each blend refills it with the current port's clip before testing pixels.
RgnHandle gRKBlendClip = nullptr;
// The 32-bit blend's table of alphas, kept while opacity and level stay.
float gRKAlphaTable[226];
// The opacity and level the table was last filled for; -1 matches no opacity from 0 to 255, so the
// first 32-bit blend fills it.
std::int32_t gRKAlphaOpacity = -1;
std::int32_t gRKAlphaLevel = -1;
// The field buffers of a field shift.
std::uint8_t* gRKField[2] = {nullptr, nullptr};

struct RKPixels {
    std::uint8_t* base;
    std::int32_t rowBytes;
    Rect bounds;
    std::int16_t depth;
    std::int32_t height;
};

RKPixels RKPixelsOf(PixMapHandle pixels)
{
    RKPixels p{};
    p.base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixels));
    p.rowBytes = GetPixRowBytes(pixels);
    GetPixBounds(pixels, &p.bounds);
    p.depth = GetPixDepth(pixels);
    p.height = p.bounds.bottom - p.bounds.top;
    return p;
}

void RKCopyField(std::uint8_t* to, const std::uint8_t* from, const RKPixels& p, std::int32_t field)
{
    // A non-zero selector copies the even rows, zero the odd ones; the last
    // row of the field keeps the frame's own pixels.
    const std::int32_t first = field ? 0 : 1;
    // In a 480-row frame a non-zero field copies rows 0 to 476 and keeps row 478; field zero
    // copies rows 1 to 477 and keeps row 479.
    const std::int32_t limit = field ? p.height - 2 : p.height - 1;
    for (std::int32_t row = first; row < limit; row += 2)
        std::memcpy(to + row * p.rowBytes, from + row * p.rowBytes, static_cast<std::size_t>(p.rowBytes));
}

} // namespace

void RKInitGraphics()
{
    if (!gRKBlendClip)
        gRKBlendClip = NewRgn();
}

float RKMeasureTextBounds(Rect* bounds, ConstStringPtr text, std::int16_t numerator, std::int16_t denominator,
                          std::int16_t level)
{
    if (!text || text[0] == 0)
        return 0.0f;
    if (!bounds)
        RKThrowArgumentFailure();
    Point pen{};
    GetPen(&pen);
    std::int32_t width = StringWidth(text);
    // Multiplied as double, then truncated: a width of 100 at 4 / 3 becomes 133. A zero
    // denominator leaves the width unscaled.
    if (numerator != denominator && denominator != 0)
        width = static_cast<std::int32_t>(std::trunc(static_cast<double>(width) * numerator / denominator));
    FontInfo info{};
    GetFontInfo(&info);
    bounds->top = static_cast<std::int16_t>(pen.v - info.ascent);
    bounds->bottom = static_cast<std::int16_t>(pen.v + info.descent);
    bounds->left = pen.h;
    bounds->right = static_cast<std::int16_t>(pen.h + width);
    if (level > 1) {
        --bounds->top;
        --bounds->left;
        ++bounds->bottom;
        ++bounds->right;
    }
    return static_cast<float>(width);
}

void RKBlendForeColor(const std::uint8_t* mask, const Rect* rect, std::int16_t opacity, std::int16_t level)
{
    if (!rect)
        RKThrowArgumentFailure();
    RKInitGraphics();
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    PixMapHandle pixels = GetPortPixMap(port);
    if (!pixels)
        RKThrowArgumentFailure();
    const RKPixels p = RKPixelsOf(pixels);
    if (p.depth != 32 && p.depth != 16)
        RKThrowArgumentFailure();
    // Read before locking, so that both exits can put back the lock state the caller had.
    const GWorldFlags state = GetPixelsState(pixels);
    LockPixels(pixels);
    GetClip(gRKBlendClip);
    RGBColor colour{};
    GetForeColor(&colour);
    // The mask value that means full coverage: level 4 gives 16, so a byte of 8 is half. It is at
    // least 1 because it divides below.
    const std::int32_t squares = std::max<std::int32_t>(1, level * level);
    const double strength = opacity / 255.0;
    if (p.depth == 32 && opacity == 0) {
        SetPixelsState(pixels, state);
        return;
    }
    // Refilled only when opacity or level changed. At level 4 and opacity 255, entry 8 holds 0.5.
    // The cap of 225 is level 15 squared and the table's last index.
    if (p.depth == 32 && (opacity != gRKAlphaOpacity || level != gRKAlphaLevel)) {
        for (std::int32_t i = 0; i <= std::min<std::int32_t>(squares, 225); ++i)
            gRKAlphaTable[i] = static_cast<float>((static_cast<double>(i) / squares) * strength);
        gRKAlphaOpacity = opacity;
        gRKAlphaLevel = level;
    }
    const auto red8 = static_cast<std::int32_t>(std::trunc(colour.red / 65535.0 * 255));
    const auto green8 = static_cast<std::int32_t>(std::trunc(colour.green / 65535.0 * 255));
    const auto blue8 = static_cast<std::int32_t>(std::trunc(colour.blue / 65535.0 * 255));
    // The 16-bit components stay fractional, so truncation happens only once, after mixing.
    const double red5 = colour.red / 65535.0 * 31, green5 = colour.green / 65535.0 * 31, blue5 = colour.blue / 65535.0 * 31;
    const std::uint8_t* weight = mask;
    for (std::int32_t row = 0; row < rect->bottom - rect->top; ++row) {
        const std::int32_t y = rect->top - p.bounds.top + row;
        std::uint8_t* line = p.base + static_cast<std::ptrdiff_t>(y) * p.rowBytes;
        for (std::int32_t column = 0; column < rect->right - rect->left; ++column) {
            const std::int32_t x = rect->left - p.bounds.left + column;
            // Read before the clip test, so the mask advances over clipped pixels too; otherwise
            // the remaining weights would fall on the wrong pixels.
            const std::uint8_t coverage = weight ? *weight++ : 0;
            if (!PtInRgn(Point{static_cast<std::int16_t>(y), static_cast<std::int16_t>(x)}, gRKBlendClip))
                continue;
            if (p.depth == 32) {
                const float alpha = weight ? gRKAlphaTable[std::min<std::int32_t>(coverage, 225)]
                                           : static_cast<float>(strength);
                // The pixel keeps even its alpha byte here, while a blended one gets alpha 255.
                if (alpha <= 0)
                    continue;
                auto* pixel = reinterpret_cast<std::uint32_t*>(line) + x;
                std::int32_t r = red8, g = green8, b = blue8;
                if (alpha < 1) {
                    const auto mixed = [alpha](std::int32_t old, std::int32_t c) {
                        return static_cast<std::int32_t>(std::trunc((1 - alpha) * old + alpha * c));
                    };
                    r = mixed((*pixel >> 16) & 0xFF, red8);
                    g = mixed((*pixel >> 8) & 0xFF, green8);
                    b = mixed(*pixel & 0xFF, blue8);
                }
                *pixel = 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
                         static_cast<std::uint32_t>(b);
            } else {
                const double alpha = weight ? (static_cast<double>(coverage) / squares) * strength : strength;
                auto* pixel = reinterpret_cast<std::uint16_t*>(line) + x;
                const auto mixed = [alpha](std::int32_t old, double c) {
                    return alpha >= 1 ? static_cast<std::int32_t>(std::trunc(c))
                                      : static_cast<std::int32_t>(std::trunc((1 - alpha) * old + alpha * c));
                };
                const std::int32_t r = mixed((*pixel >> 10) & 0x1F, red5);
                const std::int32_t g = mixed((*pixel >> 5) & 0x1F, green5);
                const std::int32_t b = mixed(*pixel & 0x1F, blue5);
                *pixel = static_cast<std::uint16_t>((r & 0x1F) << 10 | (g & 0x1F) << 5 | (b & 0x1F));
            }
        }
    }
    SetPixelsState(pixels, state);
}

void RKPaintRectWithOpacity(const Rect* rect, std::int16_t opacity)
{
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    PixMapHandle pixels = GetPortPixMap(port);
    const std::int16_t depth = pixels ? GetPixDepth(pixels) : 0;
    if (opacity == 255 || (depth != 16 && depth != 32)) {
        PaintRect(rect);
        return;
    }
    Rect bounds{};
    GetPortBounds(port, &bounds);
    // The blend does not trim its rect to the port, so it is done here. Cutting the top or left is
    // possible because no mask is passed whose bytes would have to line up.
    const Rect area{std::max(rect->top, bounds.top), std::max(rect->left, bounds.left),
                    std::min(rect->bottom, bounds.bottom), std::min(rect->right, bounds.right)};
    if (area.bottom <= area.top || area.right <= area.left)
        return;
    RKBlendForeColor(nullptr, &area, opacity, 1);
}

bool RKEqualRGBColors(const RGBColor* a, const RGBColor* b)
{
    return a && b && a->red == b->red && a->green == b->green && a->blue == b->blue;
}

std::int16_t RKCompareRectSizes(const Rect* a, const Rect* b)
{
    const std::int32_t wa = a->right - a->left, ha = a->bottom - a->top;
    const std::int32_t wb = b->right - b->left, hb = b->bottom - b->top;
    if (wa == wb && ha == hb)
        return 0;
    // The zero tests guard the divisions. Quotients are whole numbers: 720x480 against 360x240
    // gives 2 and 2 and goes on, against 300x480 it gives 2 and 1 and answers 1.
    if (wa == 0 || ha == 0 || wb == 0 || hb == 0 || wa / wb != ha / hb)
        return 1;
    return wb > wa ? 3 : 2;
}

void RKNewRowMixer(RKRowMixer* mixer, std::int32_t count, bool ownsBuffers)
{
    *mixer = RKRowMixer{};
    mixer->count = count;
    // Set before the rows are allocated, so that after a failure partway the dispose call frees
    // those already made.
    mixer->ownsBuffers = ownsBuffers ? 1 : 0;
    if (!ownsBuffers)
        return;
    try {
        for (auto& row : mixer->rows)
            row = reinterpret_cast<std::uint32_t*>(RKNewPtr(count * 4));
    } catch (...) {
        RKDisposeRowMixer(mixer);
        throw;
    }
}

// Borrowed rows are left to their owner. The reset clears flag and pointers, so a second call
// frees nothing.
void RKDisposeRowMixer(RKRowMixer* mixer)
{
    if (mixer->ownsBuffers)
        for (auto& row : mixer->rows)
            if (row)
                RKDisposePtr(row);
    *mixer = RKRowMixer{};
}

// Each pixel is summed completely before it is written, so the destination may be one of the mixed
// rows. The weights must keep the sum within 0 to 255, as nothing clamps it.
void RKMixRows(const RKRowMixer* mixer, std::uint32_t* destination)
{
    for (std::int32_t i = 0; i < mixer->count; ++i) {
        std::uint32_t out = destination[i] & 0xFF000000u;
        for (int shift : {16, 8, 0}) {
            double sum = 0;
            for (int r = 0; r < 3; ++r)
                sum += mixer->weights[r] * ((mixer->rows[r][i] >> shift) & 0xFF);
            // In the default rounding mode halves go to the even number: 100 and 103 at 0.5 each
            // give 101.5, stored as 102.
            out |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(std::rint(sum))) << shift;
        }
        destination[i] = out;
    }
}

void RKDeinterlacePixMap(PixMapHandle pixels, std::int32_t mode)
{
    // Rows are read and written as 32-bit pixels: any other depth would be
    // walked past its rows' ends.
    if (!pixels || GetPixDepth(pixels) != 32)
        RKThrowArgumentFailure();
    const RKPixels p = RKPixelsOf(pixels);
    const std::int32_t width = p.bounds.right - p.bounds.left;
    auto row = [&](std::int32_t y) { return reinterpret_cast<std::uint32_t*>(p.base + y * p.rowBytes); };
    RKRowMixer mixer;
    if (mode == 0) {
        RKNewRowMixer(&mixer, width, false);
        mixer.weights[0] = 0.5;
        mixer.weights[2] = 0.5;
        // Only odd rows are written and only even rows have weight, so no result feeds another.
        // With 480 rows the last pass writes row 477 from 476 and 478; row 479 has no row below
        // and stays.
        for (std::int32_t y = 0; y < p.height - 3; y += 2) {
            mixer.rows[0] = row(y);
            mixer.rows[1] = row(y + 1);
            mixer.rows[2] = row(y + 2);
            RKMixRows(&mixer, row(y + 1));
        }
        return;
    }
    RKNewRowMixer(&mixer, width, true);
    mixer.weights[0] = 0.25;
    mixer.weights[1] = 0.5;
    mixer.weights[2] = 0.25;
    const std::size_t bytes = static_cast<std::size_t>(width) * 4;
    // The three buffers hold the unfiltered rows above, at and below.
    std::memcpy(mixer.rows[0], row(0), bytes);
    // The top row stands in for the missing row above it: with values 40 and 80 in the first two
    // rows, row 0 becomes 10 + 20 + 20 = 50.
    std::memcpy(mixer.rows[1], row(0), bytes);
    std::memcpy(mixer.rows[2], row(std::min(1, p.height - 1)), bytes);
    for (std::int32_t y = 0; y < p.height; ++y) {
        RKMixRows(&mixer, row(y));
        std::uint32_t* spent = mixer.rows[0];
        mixer.rows[0] = mixer.rows[1];
        mixer.rows[1] = mixer.rows[2];
        mixer.rows[2] = spent;
        // Row y + 2 is still unfiltered when loaded. At y = height - 2 the last row is loaded a
        // second time, before its own filtering, to serve as its own lower neighbour.
        std::memcpy(mixer.rows[2], row(std::min(y + 2, p.height - 1)), bytes);
    }
    RKDisposeRowMixer(&mixer);
}

// Existing buffers are kept at their size, so the frames of a run must share row bytes and height.
void RKBeginFieldShift(PixMapHandle pixels)
{
    const RKPixels p = RKPixelsOf(pixels);
    const std::int32_t size = p.rowBytes * p.height;
    for (auto& buffer : gRKField)
        if (!buffer)
            buffer = reinterpret_cast<std::uint8_t*>(RKNewPtr(size));
    std::memcpy(gRKField[0], p.base, static_cast<std::size_t>(size));
}

void RKShiftField(PixMapHandle pixels, std::int32_t field)
{
    if (!gRKField[0] || !gRKField[1])
        return;
    const RKPixels p = RKPixelsOf(pixels);
    // The frame is saved before its rows are replaced, and the swap makes that copy the next
    // source. With frames A, B and C, B takes a field from A, and C takes one from B as it was
    // before mixing.
    std::memcpy(gRKField[1], p.base, static_cast<std::size_t>(p.rowBytes * p.height));
    RKCopyField(p.base, gRKField[0], p, field);
    std::swap(gRKField[0], gRKField[1]);
}

// No frame follows, so this one is not saved. Clearing the freed pointers makes further shift or
// end calls do nothing until the next begin.
void RKEndFieldShift(PixMapHandle pixels, std::int32_t field)
{
    if (!gRKField[0] || !gRKField[1])
        return;
    const RKPixels p = RKPixelsOf(pixels);
    RKCopyField(p.base, gRKField[0], p, field);
    for (auto& buffer : gRKField) {
        RKDisposePtr(buffer);
        buffer = nullptr;
    }
}

void KXDrawStringWithFont(const char* fontName, const LMString* string, float size, float x, float y, float angle,
                          std::int16_t alignment, const KXColor& colour, float alpha, float horizontalScale)
{
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    if (!port || !string)
        return;
    TextAttributes attributes;
    attributes.fontName = fontName ? fontName : "";
    attributes.pointSize = size;
    attributes.red = colour.red;
    attributes.green = colour.green;
    attributes.blue = colour.blue;
    attributes.alpha = colour.alpha * alpha;
    // Turns under 1 degree either way are drawn level: 0.9 becomes 0, -1.5 stays.
    const float turn = std::fabs(angle) >= 1.0f ? angle : 0.0f;
    TextDrawLineInWorld(port, FLUTF8ToUTF16(string->utf8()), attributes, x, y, turn, alignment, horizontalScale);
}
