#pragma once
// Colours with the colour space they were made in. Device and calibrated
// RGB and grey convert into each other (the stand-in keeps no colour
// profiles, so the components carry over); a pattern colour has no
// components and converts into no other space.
#include "platform/loom/LMObject.h"

#include <string>
#include <string_view>

inline constexpr std::string_view LMCalibratedRGBColorSpace = "LMCalibratedRGBColorSpace";
inline constexpr std::string_view LMDeviceRGBColorSpace = "LMDeviceRGBColorSpace";
inline constexpr std::string_view LMCalibratedWhiteColorSpace = "LMCalibratedWhiteColorSpace";
inline constexpr std::string_view LMDeviceWhiteColorSpace = "LMDeviceWhiteColorSpace";
inline constexpr std::string_view LMPatternColorSpace = "LMPatternColorSpace";

class LMColor : public LMObject {
public:
    // Components are clamped to 0 … 1.
    static LMRef<LMColor> colorWithDeviceRed(double red, double green, double blue, double alpha);
    static LMRef<LMColor> colorWithCalibratedRed(double red, double green, double blue, double alpha);
    static LMRef<LMColor> colorWithCalibratedWhite(double white, double alpha);
    // A colour that paints with a tiled picture (named by the caller).
    static LMRef<LMColor> colorWithPatternNamed(std::string_view name);
    static LMRef<LMColor> blackColor() { return colorWithCalibratedWhite(0, 1); }
    static LMRef<LMColor> whiteColor() { return colorWithCalibratedWhite(1, 1); }

    const std::string& colorSpaceName() const noexcept { return mSpace; }
    // The same colour in another space; nil when it cannot be expressed there.
    LMRef<LMColor> colorUsingColorSpaceName(std::string_view space) const;

    // Components of an RGB colour (asking another space's colour raises
    // LMInvalidArgumentException, as the framework does).
    double redComponent() const;
    double greenComponent() const;
    double blueComponent() const;
    double alphaComponent() const noexcept { return mAlpha; }

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;

    LMColor(std::string space, double red, double green, double blue, double alpha)
        : mSpace(std::move(space)), mRed(red), mGreen(green), mBlue(blue), mAlpha(alpha) {}

private:
    bool IsRGB() const noexcept { return mSpace == LMCalibratedRGBColorSpace || mSpace == LMDeviceRGBColorSpace; }
    bool IsWhite() const noexcept { return mSpace == LMCalibratedWhiteColorSpace || mSpace == LMDeviceWhiteColorSpace; }

    std::string mSpace;
    double mRed;
    double mGreen;
    double mBlue;
    double mAlpha;
};
