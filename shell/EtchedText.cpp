/*
 * Takes over the field's drawing while etching is on, working out the text position from font
 * width and alignment, and hands it back to LMTextField when etching is off.
 */
#include "shell/EtchedText.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMStringDrawing.h"

EtchedText::EtchedText(LMRect frame) : LMTextField(frame)
{
    setHasEtching(true);
}

void EtchedText::setHasEtching(bool hasEtching)
{
    if (hasEtching == mHasEtching)
        return;
    mHasEtching = hasEtching;
    setNeedsDisplay(true);
}

bool EtchedText::hasBoldFont() const
{
    return (LMFontManager::sharedFontManager().traitsOfFont(font().get()) & LMBoldFontMask) != 0;
}

void EtchedText::setHasBoldFont(bool bold)
{
    if (bold == hasBoldFont())
        return;
    LMRef<LMFont> converted =
        LMFontManager::sharedFontManager().convertFont(font().get(), bold ? LMBoldFontMask : LMUnboldFontMask);
    setFont(converted.get());
}

float EtchedText::etchedTextStartX() const
{
    LMRef<LMString> text = stringValue();
    // A 100-point field with 60 points of text leaves 40: right-aligned text starts at 40, centred
    // text at 20. Text wider than the field makes this negative and moves the start past the left
    // edge.
    const float spare = frame().size.width - font()->widthOfString(text ? text->utf8() : std::string());
    switch (alignment()) {
    case LMRightTextAlignment: return spare;
    case LMCenterTextAlignment: return spare / 2;
    default: return 0;
    }
}

void EtchedText::drawRect(LMRect dirtyRect)
{
    if (!mHasEtching) {
        LMTextField::drawRect(dirtyRect);
        return;
    }
    LMRef<LMString> text = stringValue();
    if (!text)
        return;
    const float x = etchedTextStartX();
    LMStringAttributes attributes;
    attributes.font = font();
    attributes.foregroundColor = LMColor::whiteColor();
    // The view is flipped, so y = 1 is the lower position; white goes first so that the coloured
    // text covers it.
    LMStringDrawAtPoint(text->utf8(), LMMakePoint(x, 1), attributes);
    attributes.foregroundColor = textColor();
    LMStringDrawAtPoint(text->utf8(), LMMakePoint(x, 0), attributes);
}
