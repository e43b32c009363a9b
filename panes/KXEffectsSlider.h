#pragma once
// The panes' sliders, which tell their pane when the mouse goes down on
// them and when it comes up, so the pane can put its black placeholder or
// its live preview in front around a drag and store the final value.
#include "platform/loom/views/LMSlider.h"

class KXEffectsSlider : public LMSlider {
public:
    using LMSlider::LMSlider;
    // The hook runs, then the slider follows the mouse until the release;
    // the release's hook runs when that tracking ends.
    void mouseDown(LMEvent* event) override;
    virtual void mouseDownTask() {}
    virtual void mouseUpTask() {}
};

// The effects pane's three setting sliders.
class KXEffectsSettingsSlider : public KXEffectsSlider {
public:
    using KXEffectsSlider::KXEffectsSlider;
    void mouseDownTask() override;
    void mouseUpTask() override;
};

// The effects pane's fade-in and fade-out sliders.
class KXEffectsFadeSlider : public KXEffectsSlider {
public:
    using KXEffectsSlider::KXEffectsSlider;
    void mouseDownTask() override;
    void mouseUpTask() override;
};

// The transitions pane's speed slider.
class KXTransitionSpeedSlider : public KXEffectsSlider {
public:
    using KXEffectsSlider::KXEffectsSlider;
    void mouseDownTask() override;
    void mouseUpTask() override;
};

// The titles pane's speed, pause and extra sliders.
class KXTitleSlider : public KXEffectsSlider {
public:
    using KXEffectsSlider::KXEffectsSlider;
    void mouseDownTask() override;
};
