#pragma once
// Controls: views that hold a value and send an action when the user
// changes it. The action goes to the handler given to setActionHandler, or
// else the selector to the target (nil target: along the responder chain).
// The value is kept as an object and read in the form asked for.

#include "platform/loom/views/LMView.h"

#include <functional>

class LMFont;
class LMFormatter;

enum LMTextAlignment : int32_t {
    LMLeftTextAlignment = 0,
    LMRightTextAlignment = 1,
    LMCenterTextAlignment = 2,
    LMJustifiedTextAlignment = 3,
    LMNaturalTextAlignment = 4,
};

class LMControl : public LMView {
public:
    explicit LMControl(LMRect frame);

    // The action.
    LMResponder* target() const noexcept { return mTarget; }
    void setTarget(LMResponder* target) { mTarget = target; }
    LMSelector action() const noexcept { return mAction; }
    void setAction(LMSelector action) { mAction = action; }
    void setActionHandler(ActionHandler handler) { mActionHandler = std::move(handler); }
    // Sends the given action to the target (or runs the handler for the
    // control's own action); false when nobody took it.
    bool sendAction(LMSelector action, LMResponder* target);
    // Sends the control's action.
    bool sendAction() { return sendAction(mAction, mTarget); }
    // While tracking a continuous control sends its action on every change.
    bool isContinuous() const noexcept { return mContinuous; }
    virtual void setContinuous(bool continuous) { mContinuous = continuous; }

    virtual bool isEnabled() const;
    virtual void setEnabled(bool enabled);

    // The value; the typed forms read numbers and numeric text alike.
    virtual LMRef<LMObject> objectValue() const;
    virtual void setObjectValue(const LMObject* value);
    LMRef<LMString> stringValue() const;
    void setStringValue(const LMString* value);
    void setStringValue(std::string_view value);
    int32_t intValue() const;
    void setIntValue(int32_t value);
    virtual float floatValue() const;
    virtual void setFloatValue(float value);
    double doubleValue() const;
    void setDoubleValue(double value);

    LMFormatter* formatter() const;
    virtual void setFormatter(LMFormatter* formatter);
    LMTextAlignment alignment() const noexcept { return mAlignment; }
    virtual void setAlignment(LMTextAlignment alignment) { mAlignment = alignment; }
    // The font of the control's text: a family ("" for the system font) and
    // a size in points.
    virtual void setFont(std::string_view family, float size);
    float fontSize() const;
    std::string fontFamily() const;
    // The font of the control's text with its traits (bold, italic).
    LMRef<LMFont> font() const;
    void setFont(const LMFont* font);

    // Tracking controls (buttons, sliders) follow the mouse in mouseDown
    // until the button goes up; the others leave it to Qt.
    void mouseDown(LMEvent* event) override;

protected:
    LMControl(LMRect frame, LMViewBacking* backing);
    // The change the user made: the action, unless the subclass waits for
    // the end of tracking.
    void userChangedValue();
    bool mTracksMouse = false;
    bool mTracking = false;

private:
    LMResponder* mTarget = nullptr;
    LMSelector mAction = nullptr;
    ActionHandler mActionHandler;
    bool mContinuous = false;
    LMTextAlignment mAlignment = LMNaturalTextAlignment;
    LMRef<LMObject> mValue;
    LMRef<LMObject> mFormatter;
};
