#pragma once
// The progress panel that long operations show while they run on the main
// thread: a title, an upper and a lower line, a bar and an optional Stop
// button, shown as a sheet on the project window or as a free panel, inside
// an application-modal session that the running work pumps (beResponsive)
// at most every 15 ticks. Progress arrives by calls, or by
// KXProgressPanelUpdateRequestNotification, which every shown panel follows.
// A panel may be shown only once the work has lasted more than a second.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMProgressIndicator.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view KXProgressPanelUpdateRequestNotification = "KXProgressPanelUpdateRequestNotification";
inline constexpr std::string_view KXProgressPanelCanceledNotification = "KXProgressPanelCanceledNotification";
// User-information keys of the update notification.
inline constexpr std::string_view KXProgressPanelValue = "KXProgressPanelValue";
inline constexpr std::string_view KXProgressPanelPercent = "KXProgressPanelPercent";
inline constexpr std::string_view KXProgressPanelUpperText = "KXProgressPanelUpperText";
inline constexpr std::string_view KXProgressPanelLowerText = "KXProgressPanelLowerText";

class KXProgressPanelController : public LMWindowController {
public:
    // Made and initialised; nil when the window cannot be made.
    static LMRef<KXProgressPanelController> panel(const LMString* title, const LMString* upperText,
                                                  const LMString* lowerText, bool indeterminate, double maxValue,
                                                  bool allowsCancel);
    // Nil when the value and the percent are both 0.0 and both texts are
    // missing; otherwise the entries that are given (numbers only when not 0.0).
    static LMRef<LMDictionary> progressDictionaryWithValue(double value, double percent, const LMString* upperText,
                                                           const LMString* lowerText);
    // The localized "progressElipisString", fetched once.
    static LMString* elipsisString();

    KXProgressPanelController() = default;
    ~KXProgressPanelController() override;
    // The designated initialisation; false (nothing else done) when the
    // window cannot be made.
    virtual bool initWithTitle(const LMString* title, const LMString* upperText, const LMString* lowerText,
                               bool indeterminate, double maxValue, bool allowsCancel);
    std::string windowLayoutName() const override { return "KXProgressPanel"; }

    void showWindow(LMObject* sender = nullptr) override;
    void showWindowWithDelay();
    virtual void closeWindow();
    void closeWindowForException();
    void closeWindowAndEndModalSession(bool endModalSession);
    void hasProgress(LMNotification* notification);
    void beResponsive();
    // Nil for an indeterminate bar.
    LMRef<LMString> timeStringForPercent(float fractionDone);
    virtual void cancel(LMObject* sender);
    virtual bool cancelHasBeenRequested() const { return mCancelRequested; }
    bool allowsCancel() const noexcept { return mAllowsCancel; }
    bool isIndeterminate() const;
    bool isShown() const noexcept { return mSessionId != nullptr; }
    bool isSheet() const noexcept { return mIsSheet; }

    double value() const;
    void setValue(double value);
    void incrementBy(double delta);
    double maxValue() const;
    void setMaxValue(double value);
    LMRef<LMString> titleText() const;
    void setTitleText(const LMString* text);
    LMRef<LMString> upperText() const;
    void setUpperText(const LMString* text);
    LMRef<LMString> lowerText() const;
    void setLowerText(const LMString* text);
    void showProgressIndicator();
    void hideProgressIndicator();
    void startAnimation();
    void stopAnimation();
    LMButton* cancelButton() const noexcept { return mCancelButton.get(); }
    LMProgressIndicator* progressIndicator() const noexcept { return mProgressIndicator.get(); }
    LMTextField* upperTextField() const noexcept { return mUpperTextField.get(); }
    LMTextField* lowerTextField() const noexcept { return mLowerTextField.get(); }
    LMDate* startDate() const noexcept { return mStartDate.get(); }
    void setStartDate(LMDate* date) { mStartDate = date; }

    // The panel's views, $height points tall: title, upper line, bar, lower
    // line and the cancel button titled by $cancelTitleKey, from the top,
    // each keeping its distance to the top when the panel shrinks; the
    // outlets are connected. A panel of more views builds on it.
    LMRef<LMPanel> makePanel(float height, const char* cancelTitleKey);

    // Outlets, connected by the layout.
    LMRef<LMTextField> mTitleTextField;
    LMRef<LMTextField> mUpperTextField;
    LMRef<LMTextField> mLowerTextField;
    LMRef<LMProgressIndicator> mProgressIndicator;
    LMRef<LMButton> mCancelButton;

protected:
    bool mCancelRequested = false;
    bool mIsSheet = false;
    bool mDoneBeforeShow = false;
    LMRef<LMDate> mStartDate;
    uint32_t mNextUpdate = 0;
    uint32_t mStartTicks = 0;
    LMModalSession mSessionId = nullptr;
    bool mAllowsCancel = false;

private:
    // The delayed show, when due.
    void showIfDue();
    void stopFollowing();
};

// The editing core's way to move the main panel: the notification with the
// dictionary of the value and the percent (none when both are 0.0).
void RKPostLoomNotification_UpdateProgressWindow(double value, double percent);
