#pragma once
// Laid-out text for text textures and titles: a string with attributes
// (font family by name, size, colour, alignment) measured, broken into lines
// and drawn into a world. Sizes are pixels (a point is a pixel); text is
// UTF-16, as the framework's strings count characters.

#include "platform/gfx/InkTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TextAttributes {
    std::string fontName; // a family name; empty or unknown: see textFontExists
    float pointSize = 12;
    // Straight colour, components 0 to 1.
    float red = 1, green = 1, blue = 1, alpha = 1;
    bool centered = false;
};

struct TextSize2D {
    float width;
    float height;
};

// True when the machine has a family of that name (no fallback taken);
// callers that want the system font otherwise pass an empty name.
bool TextFontExists(const std::string& fontName);

// One face of the machine's fonts: its PostScript name, the name people
// see (fontconfig's full name, else family and style) and its family.
struct InstalledFont {
    std::string postScriptName;
    std::string displayName;
    std::string family;
};
// The machine's font faces in fontconfig's order; faces without a
// PostScript name are left out.
std::vector<InstalledFont> InstalledFonts();

// The size of the text on one line per line end, unbounded.
TextSize2D TextMeasure(std::u16string_view text, const TextAttributes& attributes);
// The height the text takes when laid out in a container of that width,
// wrapped at word boundaries.
float TextHeightForWidth(std::u16string_view text, const TextAttributes& attributes, float width);
// The width of the text on one line (line ends count as characters).
float TextWidthOfLine(std::u16string_view text, const TextAttributes& attributes);
// A line-break position before index in the range [start, start + length):
// the start of the word that holds index (after spaces), or 0 when the range
// offers none.
std::size_t TextLineBreakBefore(std::u16string_view text, std::size_t index, std::size_t start, std::size_t length);

// The lines of the text laid out in a column of that width, wrapped at word
// boundaries (anywhere in a word wider than the column) and at line ends:
// each line's first UTF-16 character and count, line ends included.
struct TextLineRange {
    std::size_t start;
    std::size_t length;
};
std::vector<TextLineRange> TextLineRanges(std::u16string_view text, const TextAttributes& attributes, float width);

// Draws the text, wrapped to the rectangle's width, into the world's pixels
// (over what is there, source-over, straight alpha kept; pixels no glyph
// covers are left as they are) with the rectangle's top-left at (x, y) from
// the world's top-left (16-bit worlds, without alpha, are painted over).
// QDError paramErr for a null world.
void TextDrawInWorld(GWorldPtr world, std::u16string_view text, const TextAttributes& attributes, float x, float y,
                     float width, float height);
// The same into 32-bit 0xAARRGGBB pixels of any size the caller owns, lines
// rowBytes apart (for pictures wider than a world's lines can be).
void TextDrawInPixels(std::uint32_t* pixels, int pixelsWide, int pixelsHigh, std::ptrdiff_t rowBytes,
                      std::u16string_view text, const TextAttributes& attributes, float x, float y, float width,
                      float height);

// Draws one line of text with its baseline's start at (x, y) from the
// world's top-left, turned anticlockwise by angle degrees about that point and
// its width scaled by horizontalScale; alignment 1 ends the line at the
// point, 2 centres it there (0 starts it there). Composited like
// TextDrawInWorld; alpha multiplies the colour's own. 32-bit worlds only
// (others: paramErr).
void TextDrawLineInWorld(GWorldPtr world, std::u16string_view text, const TextAttributes& attributes, float x, float y,
                         float angle, int alignment, float horizontalScale);
