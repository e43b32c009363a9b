#pragma once
// Buttons: push buttons, check boxes and radio buttons (Qt's own widgets),
// with a title, a state and a key equivalent. A push button whose key
// equivalent is "\r" is the window's default button; "\x1b" answers Escape.

#include "platform/loom/views/LMControl.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMMenu.h"

class LMImage;
class LMTimer;

enum LMButtonType : int32_t {
    LMMomentaryLightButton = 0,
    LMPushOnPushOffButton = 1,
    LMToggleButton = 2,
    LMSwitchButton = 3,
    LMRadioButton = 4,
    LMMomentaryChangeButton = 5,
    LMOnOffButton = 6,
    LMMomentaryPushInButton = 7,
};

enum LMBezelStyle : int32_t {
    LMRoundedBezelStyle = 1,
    LMRegularSquareBezelStyle = 2,
    LMShadowlessSquareBezelStyle = 6,
    LMSmallSquareBezelStyle = 10,
    LMTexturedSquareBezelStyle = 8,
};

// Where a button's image stands beside its title.
enum LMCellImagePosition : int32_t {
    LMNoImage = 0,
    LMImageOnly = 1,
    LMImageLeft = 2,
    LMImageRight = 3,
    LMImageBelow = 4,
    LMImageAbove = 5,
    LMImageOverlaps = 6,
};

// How a pressed button shows it is pressed (a mask).
enum LMCellHighlightMask : uint32_t {
    LMNoCellMask = 0,
    LMContentsCellMask = 1,    // the alternate image
    LMPushInCellMask = 2,
    LMChangeGrayCellMask = 4,  // shaded
    LMChangeBackgroundCellMask = 8,
};

// A button without a border that has an image draws it itself: the
// alternate image while pressed when it highlights by contents (or is a
// momentary-change button), the image shaded while pressed when it
// highlights by grey or background, dimmed when disabled unless told not
// to, and its title beside it as the image position says.
class LMButton : public LMControl {
public:
    explicit LMButton(LMRect frame);
    LMButton(LMRect frame, LMButtonType type);
    ~LMButton() override;

    LMButtonType buttonType() const noexcept { return mType; }
    // Switching between push, check box and radio kinds changes the widget.
    void setButtonType(LMButtonType type);

    LMRef<LMString> title() const;
    void setTitle(const LMString* title);
    void setTitle(std::string_view title);
    int32_t state() const;
    void setState(int32_t state);
    bool allowsMixedState() const noexcept { return mAllowsMixed; }
    void setAllowsMixedState(bool allows);
    void setNextState();

    const std::string& keyEquivalent() const noexcept { return mKeyEquivalent; }
    void setKeyEquivalent(std::string_view key);
    uint32_t keyEquivalentModifierMask() const noexcept { return mKeyModifiers; }
    void setKeyEquivalentModifierMask(uint32_t mask) { mKeyModifiers = mask; }

    bool isBordered() const noexcept { return mBordered; }
    void setBordered(bool bordered);
    LMBezelStyle bezelStyle() const noexcept { return mBezelStyle; }
    void setBezelStyle(LMBezelStyle style) { mBezelStyle = style; }
    LMImage* image() const;
    virtual void setImage(LMImage* image);
    LMImage* alternateImage() const;
    virtual void setAlternateImage(LMImage* image);
    LMCellImagePosition imagePosition() const noexcept { return mImagePosition; }
    void setImagePosition(LMCellImagePosition position);
    uint32_t highlightsBy() const noexcept { return mHighlightsBy; }
    void setHighlightsBy(uint32_t mask) { mHighlightsBy = mask; }
    bool imageDimsWhenDisabled() const noexcept { return mImageDims; }
    void setImageDimsWhenDisabled(bool dims) { mImageDims = dims; }
    // Whether the button is held down now.
    bool isHighlighted() const;

    void drawRect(LMRect dirtyRect) override;

    // When the button sends its action: a mask of LMLeftMouseDownMask (when
    // it is pressed), LMLeftMouseUpMask (when it is let go, also outside
    // it) and LMPeriodicMask (while it is held, after the periodic delay and
    // then every interval). The default, LMLeftMouseUpMask alone, is a
    // click: let go inside the button. Answers the mask it had.
    uint64_t sendActionOn(uint64_t mask);
    void setPeriodicDelay(float delay, float interval);
    void getPeriodicDelay(float* delay, float* interval) const;
    // Which of those sent the action under way: LMLeftMouseDown,
    // LMLeftMouseUp or LMPeriodic; LMLeftMouseUp for a click, a key or
    // performClick.
    LMEventType actionEventType() const noexcept { return mActionEventType; }

    // As a click does: the state moves on and the action is sent.
    void performClick(LMObject* sender);
    bool performKeyEquivalent(LMEvent* event) override;

    LMRef<LMObject> objectValue() const override;
    void setObjectValue(const LMObject* value) override;

protected:
    // The drawing of drawRect, with the title left out when told (a
    // subclass that places the title itself); laid out as for no title.
    void drawButton(LMRect dirtyRect, bool withTitle);

private:
    void makeWidget();
    void connectWidget();
    void sendActionFor(LMEventType type);
    void pressed();
    void released();
    void stopPeriodic();
    uint64_t mSendActionOn = LMLeftMouseUpMask;
    float mPeriodicDelay = 0.4f;
    float mPeriodicInterval = 0.075f;
    LMRef<LMTimer> mPeriodicTimer;
    LMEventType mActionEventType = LMLeftMouseUp;
    LMButtonType mType;
    std::string mKeyEquivalent;
    uint32_t mKeyModifiers = 0;
    bool mAllowsMixed = false;
    bool mBordered = true;
    LMBezelStyle mBezelStyle = LMRoundedBezelStyle;
    LMRef<LMObject> mImage;
    LMRef<LMObject> mAlternateImage;
    LMCellImagePosition mImagePosition = LMImageOnly;
    uint32_t mHighlightsBy = LMPushInCellMask | LMChangeGrayCellMask;
    bool mImageDims = true;
};
