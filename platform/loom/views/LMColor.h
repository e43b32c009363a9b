#pragma once
// Colours with the colour space they were made in, components 0 to 1 with
// straight alpha. Device and calibrated RGB and grey convert into each
// other (the stand-in keeps no colour profiles, so the components carry
// over); a pattern colour has no components and converts into no other
// space. set() makes a colour the fill and stroke colour of the current
// graphics context.
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view LMCalibratedRGBColorSpace = "LMCalibratedRGBColorSpace";
inline constexpr std::string_view LMDeviceRGBColorSpace = "LMDeviceRGBColorSpace";
inline constexpr std::string_view LMCalibratedWhiteColorSpace = "LMCalibratedWhiteColorSpace";
inline constexpr std::string_view LMDeviceWhiteColorSpace = "LMDeviceWhiteColorSpace";
inline constexpr std::string_view LMPatternColorSpace = "LMPatternColorSpace";

class LMColor : public LMObject {
public:
    // Components are clamped to 0 … 1 (NaN counts as 0).
    static LMRef<LMColor> colorWithDeviceRed(float red, float green, float blue, float alpha);
    static LMRef<LMColor> colorWithDeviceWhite(float white, float alpha);
    static LMRef<LMColor> colorWithCalibratedRed(float red, float green, float blue, float alpha);
    static LMRef<LMColor> colorWithCalibratedWhite(float white, float alpha);
    // A colour that paints with a tiled picture (named by the caller).
    static LMRef<LMColor> colorWithPatternNamed(std::string_view name);
    static LMRef<LMColor> blackColor();
    static LMRef<LMColor> whiteColor();
    static LMRef<LMColor> clearColor();
    static LMRef<LMColor> grayColor();      // 0.5
    static LMRef<LMColor> lightGrayColor(); // 2/3
    static LMRef<LMColor> darkGrayColor();  // 1/3
    static LMRef<LMColor> redColor();
    static LMRef<LMColor> greenColor();
    static LMRef<LMColor> blueColor();
    static LMRef<LMColor> yellowColor();
    // The window and control backgrounds of the current style.
    static LMRef<LMColor> windowBackgroundColor();
    static LMRef<LMColor> controlColor();
    static LMRef<LMColor> controlTextColor();

    const std::string& colorSpaceName() const noexcept { return mSpace; }
    // The same colour in another space; nil when it cannot be expressed there.
    LMRef<LMColor> colorUsingColorSpaceName(std::string_view space) const;

    // Components of an RGB colour (asking another space's colour raises
    // LMInvalidArgumentException, as the framework does).
    float redComponent() const;
    float greenComponent() const;
    float blueComponent() const;
    float alphaComponent() const noexcept { return mAlpha; }
    // The colour as drawn, in any space (a pattern draws black here).
    void getRed(float* red, float* green, float* blue, float* alpha) const;
    LMRef<LMColor> colorWithAlphaComponent(float alpha) const;
    // The native 32-bit word 0xAARRGGBB, as drawn.
    uint32_t argbWord() const;

    // Fill and stroke colour of the current context (nothing without one).
    void set() const;
    void setFill() const;
    void setStroke() const;

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    LMColor(std::string space, float red, float green, float blue, float alpha);

private:
    bool isRGB() const noexcept { return mSpace == LMCalibratedRGBColorSpace || mSpace == LMDeviceRGBColorSpace; }
    bool isWhite() const noexcept { return mSpace == LMCalibratedWhiteColorSpace || mSpace == LMDeviceWhiteColorSpace; }

    std::string mSpace;
    float mRed, mGreen, mBlue, mAlpha;
};
