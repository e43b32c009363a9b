#pragma once
// Colours in the device RGB space, components 0 to 1 with straight alpha.
// set() makes a colour the fill and stroke colour of the current graphics
// context.

#include "platform/loom/LMObject.h"

class LMColor : public LMObject {
public:
    static LMRef<LMColor> colorWithDeviceRed(float red, float green, float blue, float alpha);
    static LMRef<LMColor> colorWithDeviceWhite(float white, float alpha);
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

    float redComponent() const noexcept { return mRed; }
    float greenComponent() const noexcept { return mGreen; }
    float blueComponent() const noexcept { return mBlue; }
    float alphaComponent() const noexcept { return mAlpha; }
    void getRed(float* red, float* green, float* blue, float* alpha) const;
    LMRef<LMColor> colorWithAlphaComponent(float alpha) const;
    // The native 32-bit word 0xAARRGGBB.
    uint32_t argbWord() const;

    // Fill and stroke colour of the current context (nothing without one).
    void set() const;
    void setFill() const;
    void setStroke() const;

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    LMColor(float red, float green, float blue, float alpha);

private:
    float mRed, mGreen, mBlue, mAlpha;
};
