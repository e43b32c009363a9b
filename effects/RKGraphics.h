#pragma once
// Switching the current port around offscreen drawing.
#include "platform/gfx/InkTypes.h"

// Makes the world current unless it, or the device, is current already.
void RKSwitchGWorld(GWorldPtr port, GDHandle device);
// Puts back a port and device saved with GetGWorld before a switch.
void RKRestoreGWorld(GWorldPtr port, GDHandle device);

#include <cstdint>

class LMString;

// A colour with components from 0 to 1.
struct KXColor {
    float red = 0, green = 0, blue = 0, alpha = 1;
};
// Draws the string into the current port with its baseline starting at
// (x, y) (alignment 1: ending there, 2: centred there), turned anticlockwise
// by angle degrees when at least 1 degree, its width scaled by
// horizontalScale, in the font family at size (the system font when the
// family is empty), the colour and alpha (0 to 1) over what is there. Draws
// nothing without a current 32-bit port.
void KXDrawStringWithFont(const char* fontName, const LMString* string, float size, float x, float y, float angle,
                          std::int16_t alignment, const KXColor& colour, float alpha, float horizontalScale);

// Creates the blend clip region when it does not exist yet (at launch).
void RKInitGraphics();
// The text's bounds at the pen in the current port's font, its width scaled
// by numerator / denominator; level above 1 outsets the rect by one pixel.
// An empty text answers 0 and leaves the rect alone.
float RKMeasureTextBounds(Rect* bounds, ConstStringPtr text, std::int16_t numerator, std::int16_t denominator,
                          std::int16_t level);
// Blends the port's foreground colour into the rect of its pixels (32 or 16
// bits deep; any other depth throws failure mode 16), inside the port's clip
// only; a mask of rect-sized bytes weighs each pixel (0 to level²).
void RKBlendForeColor(const std::uint8_t* mask, const Rect* rect, std::int16_t opacity, std::int16_t level);
// Opacity 255, or a world neither 16 nor 32 bits deep, paints opaquely.
void RKPaintRectWithOpacity(const Rect* rect, std::int16_t opacity);
bool RKEqualRGBColors(const RGBColor* a, const RGBColor* b);
// 0 same size; 1 a zero side or different truncated quotients; 3 when b is
// wider, else 2.
std::int16_t RKCompareRectSizes(const Rect* a, const Rect* b);

// Rows of 32-bit pixels mixed with three weights (previous, current, next);
// the destination's alpha bytes are left as they were.
struct RKRowMixer {
    std::int32_t count = 0;
    std::uint8_t ownsBuffers = 0;
    std::uint32_t* rows[3] = {nullptr, nullptr, nullptr};
    double weights[3] = {0, 0, 0};
};
// With ownsBuffers, three rows of count pixels (failures free what was made).
void RKNewRowMixer(RKRowMixer* mixer, std::int32_t count, bool ownsBuffers);
void RKDisposeRowMixer(RKRowMixer* mixer);
void RKMixRows(const RKRowMixer* mixer, std::uint32_t* destination);
// Mode 0: odd rows become the average of their neighbours; otherwise a
// vertical 1-2-1 filter of every row. A frame not 32 bits deep throws
// failure mode 16 and is left as it was.
void RKDeinterlacePixMap(PixMapHandle pixels, std::int32_t mode);
// Field shifting across a run of frames: the previous frame's untouched
// pixels supply one field of the next.
void RKBeginFieldShift(PixMapHandle pixels);
void RKShiftField(PixMapHandle pixels, std::int32_t field);
void RKEndFieldShift(PixMapHandle pixels, std::int32_t field);
