#pragma once
// Drawing text with attributes in the current graphics context: a font, a
// foreground colour (the control-text colour when none) and a paragraph
// alignment. Text is laid out upright in either flip: a point is the
// line's lower left in an unflipped context, its upper left in a flipped one.
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMControl.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <string_view>

struct LMStringAttributes {
    LMRef<LMFont> font;               // nil: the system font
    LMRef<LMColor> foregroundColor;   // nil: the control-text colour
    LMTextAlignment alignment = LMNaturalTextAlignment;
};

// The size of the text on one line per paragraph (the widest line, the
// height of all lines).
LMSize LMStringSize(std::string_view text, const LMStringAttributes& attributes);
// Unwrapped, from the point.
void LMStringDrawAtPoint(std::string_view text, LMPoint point, const LMStringAttributes& attributes);
// Wrapped to the rectangle's width, aligned in it, from its top, clipped to it.
void LMStringDrawInRect(std::string_view text, LMRect rect, const LMStringAttributes& attributes);
