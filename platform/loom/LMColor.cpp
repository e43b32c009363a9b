/*
 * Builds colours from device RGB or white values and hands them to the drawing code, as packed
 * words or as the current context's fill and stroke. The named colours and the copy with a new
 * alpha all pass through the one constructor, which limits the components, and no method changes
 * them afterwards. Equality, hashing and packing therefore work on values already known to lie
 * between 0 and 1.
 */
#include "platform/loom/LMColor.h"

#include "platform/loom/LMGraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// NaN needs its own test because std::clamp would pass it through: every comparison with NaN is
// false. It becomes 0, while 1.7 becomes 1.
float clampComponent(float value)
{
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

// Rounds to the nearest byte, halves upwards: 0.5 gives 127.5 and so 128. The component must
// already be clamped, or the result could spill into neighbouring bytes of the packed word.
uint32_t byteOf(float component)
{
    return static_cast<uint32_t>(std::lround(component * 255.0f));
}

} // namespace

LMColor::LMColor(float red, float green, float blue, float alpha)
    : mRed(clampComponent(red)), mGreen(clampComponent(green)), mBlue(clampComponent(blue)), mAlpha(clampComponent(alpha))
{
}

LMRef<LMColor> LMColor::colorWithDeviceRed(float red, float green, float blue, float alpha)
{
    return LMMake<LMColor>(red, green, blue, alpha);
}

LMRef<LMColor> LMColor::colorWithDeviceWhite(float white, float alpha)
{
    return LMMake<LMColor>(white, white, white, alpha);
}

LMRef<LMColor> LMColor::blackColor() { return colorWithDeviceWhite(0, 1); }
LMRef<LMColor> LMColor::whiteColor() { return colorWithDeviceWhite(1, 1); }
LMRef<LMColor> LMColor::clearColor() { return colorWithDeviceWhite(0, 0); }
LMRef<LMColor> LMColor::grayColor() { return colorWithDeviceWhite(0.5f, 1); }
LMRef<LMColor> LMColor::lightGrayColor() { return colorWithDeviceWhite(2.0f / 3.0f, 1); }
LMRef<LMColor> LMColor::darkGrayColor() { return colorWithDeviceWhite(1.0f / 3.0f, 1); }
LMRef<LMColor> LMColor::redColor() { return colorWithDeviceRed(1, 0, 0, 1); }
LMRef<LMColor> LMColor::greenColor() { return colorWithDeviceRed(0, 1, 0, 1); }
LMRef<LMColor> LMColor::blueColor() { return colorWithDeviceRed(0, 0, 1, 1); }
LMRef<LMColor> LMColor::yellowColor() { return colorWithDeviceRed(1, 1, 0, 1); }
LMRef<LMColor> LMColor::windowBackgroundColor() { return colorWithDeviceWhite(0.93f, 1); }
LMRef<LMColor> LMColor::controlColor() { return colorWithDeviceWhite(0.93f, 1); }
LMRef<LMColor> LMColor::controlTextColor() { return blackColor(); }

void LMColor::getRed(float* red, float* green, float* blue, float* alpha) const
{
    if (red)
        *red = mRed;
    if (green)
        *green = mGreen;
    if (blue)
        *blue = mBlue;
    if (alpha)
        *alpha = mAlpha;
}

LMRef<LMColor> LMColor::colorWithAlphaComponent(float alpha) const
{
    return LMMake<LMColor>(mRed, mGreen, mBlue, alpha);
}

uint32_t LMColor::argbWord() const
{
    // Opaque 0.5 grey packs to 0xFF808080.
    return byteOf(mAlpha) << 24 | byteOf(mRed) << 16 | byteOf(mGreen) << 8 | byteOf(mBlue);
}

void LMColor::set() const
{
    setFill();
    setStroke();
}

void LMColor::setFill() const
{
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->setFillColor(this);
}

void LMColor::setStroke() const
{
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->setStrokeColor(this);
}

std::string LMColor::description() const
{
    char text[96];
    std::snprintf(text, sizeof text, "LMDeviceRGBColorSpace %g %g %g %g", mRed, mGreen, mBlue, mAlpha);
    return text;
}

bool LMColor::isEqual(const LMObject* other) const
{
    auto* color = dynamic_cast<const LMColor*>(other);
    // Compares the floats exactly, so two colours that round to the same bytes can still be
    // unequal.
    return color && color->mRed == mRed && color->mGreen == mGreen && color->mBlue == mBlue && color->mAlpha == mAlpha;
}

size_t LMColor::hash() const
{
    // Equal colours give equal words, as a hash requires; unequal ones closer than a byte step may
    // collide.
    return argbWord();
}
