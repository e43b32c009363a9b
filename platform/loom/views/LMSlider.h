#pragma once
// Sliders (Qt's own): a double value between a minimum and a maximum, with
// optional tick marks. A continuous slider sends its action while it moves,
// another once the mouse goes up. The slider follows the mouse inside
// mouseDown until the button is released.

#include "platform/loom/views/LMControl.h"

class LMSlider : public LMControl {
public:
    explicit LMSlider(LMRect frame);

    double minValue() const noexcept { return mMin; }
    void setMinValue(double value);
    double maxValue() const noexcept { return mMax; }
    void setMaxValue(double value);
    // Vertical when taller than wide.
    bool isVertical() const;

    int32_t numberOfTickMarks() const noexcept { return mTicks; }
    void setNumberOfTickMarks(int32_t count);
    bool allowsTickMarkValuesOnly() const noexcept { return mTicksOnly; }
    void setAllowsTickMarkValuesOnly(bool only) { mTicksOnly = only; }
    double tickMarkValueAtIndex(int32_t index) const;
    double closestTickMarkValueToValue(double value) const;

    LMRef<LMObject> objectValue() const override;
    void setObjectValue(const LMObject* value) override;
    void setFrame(LMRect frame) override;

private:
    void syncWidget();
    void widgetMoved(int position);
    void widgetReleased();
    double mMin = 0;
    double mMax = 1;
    double mValue = 0;
    int32_t mTicks = 0;
    bool mTicksOnly = false;
    bool mSyncing = false;
};
