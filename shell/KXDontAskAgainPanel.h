#pragma once
// A question with a "don't ask again" check box, shown as a sheet on the
// project window (or free without one); the caller stores the box's answer
// in a preference.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"

#include <cstdint>
#include <string>

class KXDontAskAgainPanel : public LMWindowController {
public:
    // Runs the panel from the named layout ("KXDontAskAgainPanel" when
    // none) and answers its exit value: 1 when the default button ended it,
    // 0 for any other. With a flag and an exit value of 1 the flag becomes
    // the box's state; otherwise it is left alone. A box shows the flag.
    static int32_t runModalWithTitleText(const LMString* title, const LMString* message, uint8_t* dontAskAgain,
                                         const char* customLayoutName);

    explicit KXDontAskAgainPanel(std::string layoutName);
    std::string windowLayoutName() const override { return mLayoutName; }
    void buttonPressed(LMButton* button);
    LMTextField* titleText() const noexcept { return mTitleText.get(); }
    LMTextField* messageText() const noexcept { return mMessageText.get(); }
    LMButton* dontAskAgainCheckbox() const noexcept { return mDontAskAgainCheckbox.get(); }
    int32_t exitValue() const noexcept { return mExitValue; }

    // Outlets, connected by the layouts.
    LMRef<LMTextField> mTitleText;
    LMRef<LMTextField> mMessageText;
    LMRef<LMButton> mDontAskAgainCheckbox;
    LMRef<LMButton> mDefaultButton;

private:
    std::string mLayoutName;
    int32_t mExitValue = 0;
};
