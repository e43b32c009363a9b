#pragma once
// Progress bars (Qt's own): determinate between a minimum and a maximum,
// or indeterminate, animated between startAnimation and stopAnimation.

#include "platform/loom/views/LMView.h"

class LMProgressIndicator : public LMView {
public:
    explicit LMProgressIndicator(LMRect frame);

    double doubleValue() const noexcept { return mValue; }
    void setDoubleValue(double value);
    void incrementBy(double delta) { setDoubleValue(mValue + delta); }
    double minValue() const noexcept { return mMin; }
    void setMinValue(double value);
    double maxValue() const noexcept { return mMax; }
    void setMaxValue(double value);
    bool isIndeterminate() const noexcept { return mIndeterminate; }
    void setIndeterminate(bool indeterminate);
    // Drawing happens on the interface thread here; the flag is kept.
    bool usesThreadedAnimation() const noexcept { return mThreaded; }
    void setUsesThreadedAnimation(bool threaded) { mThreaded = threaded; }
    void startAnimation(LMObject* sender);
    void stopAnimation(LMObject* sender);
    bool isAnimating() const noexcept { return mAnimating; }

private:
    void sync();
    double mValue = 0;
    double mMin = 0;
    double mMax = 100;
    bool mIndeterminate = true;
    bool mThreaded = false;
    bool mAnimating = false;
};
