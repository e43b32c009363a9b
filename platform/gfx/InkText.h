#pragma once
// The current port's text: font by number, size in pixels (one point is one
// pixel), face; measuring and drawing of length-prefixed strings and of
// text runs at the pen.
//
// Font numbers: 0 is the system font and 1 the application font (both the
// desktop's sans-serif); the classic names keep their classic numbers
// (Geneva 3, Monaco 4, Times 20, Helvetica 21, Courier 22, Symbol 23);
// any other family gets a number of its own the first time GetFNum sees it.
// A family the machine lacks is drawn in the font fontconfig chooses for
// that name. Text is UTF-8 in every font (the system encoding); bytes that
// are not UTF-8 are taken as Halcyon Roman.

//
// Text needs the application (fonts belong to it). The first text call on
// the process's main thread makes it; a text call on another thread before
// it exists is refused: it answers 0 or nothing and QDError answers
// threadProtocolErr.

#include "platform/gfx/InkTypes.h"

#include <cstdint>
#include <string>

inline constexpr OSErr threadProtocolErr = -619; // a call this thread may not make yet

inline constexpr std::int16_t systemFont = 0;
inline constexpr std::int16_t applFont = 1;

void TextFont(std::int16_t font);
void TextSize(std::int16_t size); // 0: the default size, 12
void TextFace(Style face);
// How text is drawn: srcOr (a new port's mode, and any mode but srcCopy)
// draws the glyphs over what is there; srcCopy first fills the text's line
// box with the background colour.
void TextMode(std::int16_t mode);
// The current port's text state (0, 0, normal, srcOr without a port).
std::int16_t GetPortTextFont(CGrafPtr port);
std::int16_t GetPortTextSize(CGrafPtr port);
Style GetPortTextFace(CGrafPtr port);
std::int16_t GetPortTextMode(CGrafPtr port);

// The number of the family named by the length-prefixed name; 0 for an
// empty name.
void GetFNum(ConstStringPtr name, std::int16_t* familyID);
// The family name of a number as a length-prefixed string; empty for a
// number never handed out.
void GetFontName(std::int16_t familyID, StringPtr name);
// The same in UTF-8, for C++ callers; empty for an unknown number.
std::int16_t FontNumberForFamily(const std::string& family);
std::string FamilyForFontNumber(std::int16_t familyID);

struct FontInfo {
    std::int16_t ascent;
    std::int16_t descent;
    std::int16_t widMax;
    std::int16_t leading;
};

// Measurements in the current port's font, size and face, rounded to whole
// pixels and held at 32767 for text wider than that; 0 without a current
// port (QDError paramErr).
std::int16_t StringWidth(ConstStringPtr s);
std::int16_t TextWidth(const void* textBuf, std::int16_t firstByte, std::int16_t byteCount);
void GetFontInfo(FontInfo* info);

// Outline metrics of a run in the current port's font: the highest and
// lowest points of the glyphs (y up from the baseline, so yMin is negative
// for descending letters), and per byte the advance widths and left side
// bearings (16.16 fixed) and glyph bounds; each array may be null. Scaling
// is numer/denom. paramErr without a current port.
using Fixed = std::int32_t;
OSErr OutlineMetrics(std::int16_t byteCount, const void* textPtr, Point numer, Point denom, std::int16_t* yMax,
                     std::int16_t* yMin, Fixed* awArray, Fixed* lsbArray, Rect* boundsArray);

// Draws at the pen in the foreground colour (inside the clip region) and
// moves the pen by the width drawn, held at the coordinate range's ends.
void DrawString(ConstStringPtr s);
void DrawText(const void* textBuf, std::int16_t firstByte, std::int16_t byteCount);

// Scripts and byte types: every font is in the system encoding, UTF-8, so a
// lead byte of a multi-byte character is a first byte and every byte after
// it a last byte (only the byte at the offset is read).
using ScriptCode = std::int16_t;
inline constexpr ScriptCode smUnicodeScript = 0x7E;
inline constexpr std::int16_t smSingleByte = 0;
inline constexpr std::int16_t smFirstByte = -1;
inline constexpr std::int16_t smLastByte = 1;
inline constexpr std::int16_t smMiddleByte = 2;
ScriptCode FontToScript(std::int16_t fontNumber);
// The type of the byte at textOffset of the text.
std::int16_t CharacterByteType(const char* textBuf, std::int16_t textOffset, ScriptCode script);
