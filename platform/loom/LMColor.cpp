#include "platform/loom/LMColor.h"
#include "platform/loom/LMException.h"

#include <algorithm>

namespace {
double LMUnit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}
} // namespace

LMRef<LMColor> LMColor::colorWithDeviceRed(double red, double green, double blue, double alpha)
{
    return LMMake<LMColor>(std::string(LMDeviceRGBColorSpace), LMUnit(red), LMUnit(green), LMUnit(blue), LMUnit(alpha));
}

LMRef<LMColor> LMColor::colorWithCalibratedRed(double red, double green, double blue, double alpha)
{
    return LMMake<LMColor>(std::string(LMCalibratedRGBColorSpace), LMUnit(red), LMUnit(green), LMUnit(blue),
                           LMUnit(alpha));
}

LMRef<LMColor> LMColor::colorWithCalibratedWhite(double white, double alpha)
{
    const double w = LMUnit(white);
    return LMMake<LMColor>(std::string(LMCalibratedWhiteColorSpace), w, w, w, LMUnit(alpha));
}

LMRef<LMColor> LMColor::colorWithPatternNamed(std::string_view)
{
    return LMMake<LMColor>(std::string(LMPatternColorSpace), 0, 0, 0, 1);
}

LMRef<LMColor> LMColor::colorUsingColorSpaceName(std::string_view space) const
{
    if (space == mSpace)
        return const_cast<LMColor*>(this);
    if (mSpace == LMPatternColorSpace)
        return nullptr;
    if (space == LMDeviceRGBColorSpace || space == LMCalibratedRGBColorSpace)
        return LMMake<LMColor>(std::string(space), mRed, mGreen, mBlue, mAlpha);
    if (space == LMDeviceWhiteColorSpace || space == LMCalibratedWhiteColorSpace) {
        // Luminance of the RGB components (Rec. 601 weights).
        const double w = IsWhite() ? mRed : 0.299 * mRed + 0.587 * mGreen + 0.114 * mBlue;
        return LMMake<LMColor>(std::string(space), w, w, w, mAlpha);
    }
    return nullptr;
}

double LMColor::redComponent() const
{
    if (!IsRGB())
        LMException::raise(LMInvalidArgumentException, "redComponent not valid for colour space %s", mSpace.c_str());
    return mRed;
}

double LMColor::greenComponent() const
{
    if (!IsRGB())
        LMException::raise(LMInvalidArgumentException, "greenComponent not valid for colour space %s", mSpace.c_str());
    return mGreen;
}

double LMColor::blueComponent() const
{
    if (!IsRGB())
        LMException::raise(LMInvalidArgumentException, "blueComponent not valid for colour space %s", mSpace.c_str());
    return mBlue;
}

std::string LMColor::description() const
{
    return LMString::stringWithFormat("%s %g %g %g %g", mSpace.c_str(), mRed, mGreen, mBlue, mAlpha)->utf8();
}

bool LMColor::isEqual(const LMObject* other) const
{
    const auto* color = dynamic_cast<const LMColor*>(other);
    return color && color->mSpace == mSpace && color->mRed == mRed && color->mGreen == mGreen &&
           color->mBlue == mBlue && color->mAlpha == mAlpha;
}
