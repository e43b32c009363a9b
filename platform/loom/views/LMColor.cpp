/*
 * Keeps a colour as four components and the name of its space, converts it between spaces and
 * hands it to the current graphics context. Greys store the same number in red, green and blue, so
 * packing, comparing and getRed need not ask for the space. No method changes a colour after it is
 * made: conversions to another space and alpha changes build a new one through the same
 * constructor, which does the clamping.
 */
#include "platform/loom/views/LMColor.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMGraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

float clampComponent(float value)
{
    // NaN is tested first because clamping would let it through, and rounding it to a byte later
    // has no defined result.
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

uint32_t byteOf(float component)
{
    // Relies on a component already between 0 and 1, so the result fits a byte: 0.5 becomes 127.5
    // and rounds to 128.
    return static_cast<uint32_t>(std::lround(component * 255.0f));
}

} // namespace

// Clamping here is what lets byteOf and the packing in argbWord trust their range.
LMColor::LMColor(std::string space, float red, float green, float blue, float alpha)
    : mSpace(std::move(space)), mRed(clampComponent(red)), mGreen(clampComponent(green)), mBlue(clampComponent(blue)),
      mAlpha(clampComponent(alpha))
{
}

LMRef<LMColor> LMColor::colorWithDeviceRed(float red, float green, float blue, float alpha)
{
    return LMMake<LMColor>(std::string(LMDeviceRGBColorSpace), red, green, blue, alpha);
}

LMRef<LMColor> LMColor::colorWithDeviceWhite(float white, float alpha)
{
    return LMMake<LMColor>(std::string(LMDeviceWhiteColorSpace), white, white, white, alpha);
}

LMRef<LMColor> LMColor::colorWithCalibratedRed(float red, float green, float blue, float alpha)
{
    return LMMake<LMColor>(std::string(LMCalibratedRGBColorSpace), red, green, blue, alpha);
}

LMRef<LMColor> LMColor::colorWithCalibratedWhite(float white, float alpha)
{
    return LMMake<LMColor>(std::string(LMCalibratedWhiteColorSpace), white, white, white, alpha);
}

LMRef<LMColor> LMColor::colorWithPatternNamed(std::string_view)
{
    return LMMake<LMColor>(std::string(LMPatternColorSpace), 0, 0, 0, 1);
}

LMRef<LMColor> LMColor::blackColor() { return colorWithCalibratedWhite(0, 1); }
LMRef<LMColor> LMColor::whiteColor() { return colorWithCalibratedWhite(1, 1); }
LMRef<LMColor> LMColor::clearColor() { return colorWithCalibratedWhite(0, 0); }
LMRef<LMColor> LMColor::grayColor() { return colorWithCalibratedWhite(0.5f, 1); }
LMRef<LMColor> LMColor::lightGrayColor() { return colorWithCalibratedWhite(2.0f / 3.0f, 1); }
LMRef<LMColor> LMColor::darkGrayColor() { return colorWithCalibratedWhite(1.0f / 3.0f, 1); }
LMRef<LMColor> LMColor::redColor() { return colorWithCalibratedRed(1, 0, 0, 1); }
LMRef<LMColor> LMColor::greenColor() { return colorWithCalibratedRed(0, 1, 0, 1); }
LMRef<LMColor> LMColor::blueColor() { return colorWithCalibratedRed(0, 0, 1, 1); }
LMRef<LMColor> LMColor::yellowColor() { return colorWithCalibratedRed(1, 1, 0, 1); }
LMRef<LMColor> LMColor::windowBackgroundColor() { return colorWithCalibratedWhite(0.93f, 1); }
LMRef<LMColor> LMColor::controlColor() { return colorWithCalibratedWhite(0.93f, 1); }
LMRef<LMColor> LMColor::controlTextColor() { return blackColor(); }

LMRef<LMColor> LMColor::colorUsingColorSpaceName(std::string_view space) const
{
    // Sharing the same object is fine since colours do not change. Standing before the pattern
    // test, this also lets a pattern colour answer a request for its own space.
    if (space == mSpace)
        return LMRef<LMColor>(const_cast<LMColor*>(this));
    // Must come before the conversions, or the black stored for a pattern would turn into a real
    // black.
    if (mSpace == LMPatternColorSpace)
        return nullptr;
    // Works for greys too, as their three components are equal: white 0.5 becomes 0.5, 0.5, 0.5.
    if (space == LMDeviceRGBColorSpace || space == LMCalibratedRGBColorSpace)
        return LMMake<LMColor>(std::string(space), mRed, mGreen, mBlue, mAlpha);
    // A grey keeps its exact value instead of passing through the weights, while pure green
    // becomes 0.587. Alpha carries over either way.
    if (space == LMDeviceWhiteColorSpace || space == LMCalibratedWhiteColorSpace) {
        // Luminance of the RGB components (Rec. 601 weights).
        const float white = isWhite() ? mRed : 0.299f * mRed + 0.587f * mGreen + 0.114f * mBlue;
        return LMMake<LMColor>(std::string(space), white, white, white, mAlpha);
    }
    // An unknown space name gives null, not an exception, so callers have to check the result.
    return nullptr;
}

float LMColor::redComponent() const
{
    // Greys are refused as well, although they hold a red value; getRed reads the components in
    // any space.
    if (!isRGB())
        LMException::raise(LMInvalidArgumentException, "redComponent not valid for colour space %s", mSpace.c_str());
    return mRed;
}

float LMColor::greenComponent() const
{
    if (!isRGB())
        LMException::raise(LMInvalidArgumentException, "greenComponent not valid for colour space %s", mSpace.c_str());
    return mGreen;
}

float LMColor::blueComponent() const
{
    if (!isRGB())
        LMException::raise(LMInvalidArgumentException, "blueComponent not valid for colour space %s", mSpace.c_str());
    return mBlue;
}

// Each pointer may be null when the caller does not want that component.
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
    // The space is kept and the constructor clamps the new alpha, so 1.5 becomes 1.
    return LMMake<LMColor>(mSpace, mRed, mGreen, mBlue, alpha);
}

uint32_t LMColor::argbWord() const
{
    // Each byte is at most 255, so the shifted parts cannot overlap: opaque grey 0.5 gives
    // 0xFF808080.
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
    char text[128];
    // The size limit cuts an overlong space name short instead of writing past the buffer.
    std::snprintf(text, sizeof text, "%s %g %g %g %g", mSpace.c_str(), mRed, mGreen, mBlue, mAlpha);
    return text;
}

// The space counts, so device white and calibrated white differ although their components match.
// Components are compared exactly, and a null or another kind of object is unequal.
bool LMColor::isEqual(const LMObject* other) const
{
    auto* color = dynamic_cast<const LMColor*>(other);
    return color && color->mSpace == mSpace && color->mRed == mRed && color->mGreen == mGreen &&
           color->mBlue == mBlue && color->mAlpha == mAlpha;
}

size_t LMColor::hash() const
{
    // Equal colours give the same word, as a hash requires. Unequal ones may share it, since the
    // space is left out and components are rounded to bytes.
    return argbWord();
}
