#pragma once
// A slider that tells its delegate when the mouse goes down on it and,
// once its own tracking has ended, when the mouse came up (the clip volume
// slider).
#include "platform/loom/views/LMSlider.h"

class MouseEventSlider;

class MouseEventSliderDelegate {
public:
    virtual ~MouseEventSliderDelegate() = default;
    virtual void mouseDownInSlider(MouseEventSlider* slider) {}
    virtual void mouseUpInSlider(MouseEventSlider* slider) {}
};

class MouseEventSlider : public LMSlider {
public:
    using LMSlider::LMSlider;
    MouseEventSliderDelegate* delegate() const noexcept { return mDelegate; }
    // Not retained.
    void setDelegate(MouseEventSliderDelegate* delegate) { mDelegate = delegate; }
    void mouseDown(LMEvent* event) override;

private:
    MouseEventSliderDelegate* mDelegate = nullptr;
};
