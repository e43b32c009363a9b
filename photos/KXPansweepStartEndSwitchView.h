#pragma once
// The pan-and-zoom panel's Start/End switch: which framing of the move the
// user edits. Its position is a tag (0 start, 1 end); a click flips it,
// except on the half already shown or while it is disabled, and tells the
// owner (the still preview) through the flip action.
#include "photos/KXStillFraming.h"
#include "platform/loom/views/LMView.h"

#include <functional>

class KXPansweepStartEndSwitchView : public LMView {
public:
    // 34 × 15 at the frame's origin; starts at Start, enabled.
    explicit KXPansweepStartEndSwitchView(LMRect frame);

    KXSwitchState state() const noexcept { return mState; }
    int32_t tag() const override;
    // 0 start, anything else end; the disabled look stays.
    void selectCellWithTag(int32_t tag);
    void setEnabled(bool enabled);
    bool isEnabled() const;
    // Called after every flip, with the switch.
    void setFlipAction(std::function<void(KXPansweepStartEndSwitchView*)> action) { mFlip = std::move(action); }

    // The state element's action: event is the mouse-up that ends a click
    // (nil for a flip asked without one).
    void switchElementClicked(LMEvent* event);

    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }

private:
    KXSwitchState mState = KXSwitchState::Start;
    // Between a press inside the switch and its release: the pressed picture.
    bool mPressed = false;
    std::function<void(KXPansweepStartEndSwitchView*)> mFlip;
};
