#pragma once
// Alerts: a message, an informative text, an icon by style and buttons in
// the order they are added (the first is the default button and answers
// Return; one titled Cancel answers Escape). runModal answers 1000 for the
// first button, 1001 for the second, 1002 for the third; as a sheet the
// completion hears the same codes, after the alert has gone.
//
// The older panel functions show a title, a message and up to three buttons
// (default, alternate, other) and answer LMAlertDefaultReturn,
// LMAlertAlternateReturn or LMAlertOtherReturn.

#include "platform/loom/views/LMButton.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMWindow.h"

#include <functional>
#include <string_view>
#include <vector>

class LMImage;
class LMTextField;

enum LMAlertStyle : int32_t {
    LMWarningAlertStyle = 0,
    LMInformationalAlertStyle = 1,
    LMCriticalAlertStyle = 2,
};

inline constexpr int32_t LMAlertFirstButtonReturn = 1000;
inline constexpr int32_t LMAlertSecondButtonReturn = 1001;
inline constexpr int32_t LMAlertThirdButtonReturn = 1002;

inline constexpr int32_t LMAlertDefaultReturn = 1;
inline constexpr int32_t LMAlertAlternateReturn = 0;
inline constexpr int32_t LMAlertOtherReturn = -1;
inline constexpr int32_t LMAlertErrorReturn = -2;

class LMAlert : public LMObject {
public:
    LMAlert();
    ~LMAlert() override;

    LMRef<LMString> messageText() const;
    void setMessageText(const LMString* text);
    void setMessageText(std::string_view text);
    LMRef<LMString> informativeText() const;
    void setInformativeText(const LMString* text);
    void setInformativeText(std::string_view text);
    LMAlertStyle alertStyle() const noexcept { return mStyle; }
    void setAlertStyle(LMAlertStyle style) { mStyle = style; }
    // Nil: the style's own icon.
    void setIcon(LMImage* image);

    LMButton* addButtonWithTitle(std::string_view title);
    const std::vector<LMRef<LMButton>>& buttons() const noexcept { return mButtons; }
    LMPanel* window() const noexcept { return mWindow.get(); }

    int32_t runModal();
    void beginSheetModalForWindow(LMWindow* window, std::function<void(int32_t returnCode)> completion);

private:
    void layout();
    void finish(int32_t code);
    LMRef<LMPanel> mWindow;
    LMRef<LMTextField> mMessage;
    LMRef<LMTextField> mInformative;
    LMRef<LMView> mIcon;
    std::vector<LMRef<LMButton>> mButtons;
    LMAlertStyle mStyle = LMWarningAlertStyle;
    bool mSheet = false;
};

// The framework's standard alert panels. A nil default title is "OK"; nil
// alternate and other titles give no such button. The message is shown as
// it is.
int32_t LMRunAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                        const LMString* alternateButton, const LMString* otherButton);
int32_t LMRunInformationalAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                                     const LMString* alternateButton, const LMString* otherButton);
int32_t LMRunCriticalAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                                const LMString* alternateButton, const LMString* otherButton);
