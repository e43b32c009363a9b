#pragma once
// Durations typed as whole seconds and frames ("3:07" is 3 seconds and 7
// frames): the text field that keeps the seconds and shows them that way,
// and its delegate, which filters typing, explains refused values and moves
// a coupled slider. The field's own number is whole seconds + frames ÷ 100
// (3.07), shown by the number formatter the pane gives it with ":" as its
// decimal separator.
//
// Frames count at the project format's rate rounded to a whole number: 25
// for every 25-frame format, 30 otherwise.
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTextField.h"

#include <cstdint>
#include <string>
#include <string_view>

// 25 or 30: the current video format's frame rate, rounded.
int32_t KXDurationFramesPerSecond();

class KXDurationTextField : public LMTextField {
public:
    explicit KXDurationTextField(LMRect frame);

    // Takes the number the field was loaded with as its seconds.
    void awakeFromLayout();
    // Stores the seconds and shows them as seconds and frames.
    void setFloatValue(float seconds) override;
    // The stored seconds, not the shown number.
    float floatValue() const override { return mActualFloat; }
    // The shown number (whole seconds + frames ÷ 100).
    float superFloatValue() const;
    // A typed value in the shown form: refused with an alert (and the stored
    // seconds shown again) when its frames reach the frame rate.
    void setFloatValueAsSecondsAndFrames(float value);
    int32_t actualFrames() const noexcept { return mActualFrames; }

private:
    float mActualFloat = 0;
    int32_t mActualFrames = 0;
};

class KXDurationFormatterDelegate : public LMObject, public LMTextFieldDelegate {
public:
    KXDurationFormatterDelegate(float minimum, float maximum, LMSlider* auxSlider, float defaultValue,
                                std::string_view separator = ":");

    void setMin(float value) { mMinVal = value; }
    void setMax(float value) { mMaxVal = value; }
    void setDefault(float value) { mDefaultValue = value; }
    void setAuxSliderIsReversed(bool reversed) { mAuxSliderIsReversed = reversed; }
    bool auxSliderIsScaled() const noexcept { return mAuxSliderIsScaled; }
    float lastValidValue() const noexcept { return mLastValidValue; }
    // A scaled slider (range 0 to 1) takes the value's share of the range,
    // reversed when asked; another slider the value itself.
    void setAuxSliderValue(float value);
    // Seconds as whole seconds and frames.
    void convert(float seconds, int32_t* wholeSeconds, int32_t* frames) const;

    void controlTextDidChange(LMNotification* notification) override;
    bool controlDidFailToFormatString(LMControl* control, LMString* string, LMString* errorDescription) override;

private:
    // The text read as a number, the separator taken as the decimal point
    // (an empty or unreadable text reads 0).
    float valueOfText(const std::string& text) const;
    float mMinVal;
    float mMaxVal;
    LMSlider* mAuxSlider;
    float mDefaultValue;
    bool mAuxSliderIsScaled;
    bool mAuxSliderIsReversed = false;
    std::string mSeparator;
    std::string mAllowableCharset;
    float mLastValidValue = 0;
};
