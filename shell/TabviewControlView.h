#pragma once
// The row of seven pane buttons under the pane tab view (clips, photos,
// audio, titles, transitions, effects, disc). A click marks its button at
// once and asks the target to switch the pane at the next turn of the event
// loop; a pane change made any other way is mirrored back onto the buttons,
// so that exactly one shows the selected look. The buttons follow the
// appearance theme (blue or graphite).
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMView.h"
#include "shell/RolloverButton.h"
#include "shell/UIElement.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class LMButton;
class LMTabView;

// What the row asks of the object that switches the pane tab view (the
// application controller).
class KXPaneSwitchTarget {
public:
    virtual ~KXPaneSwitchTarget() = default;
    virtual void selectTabViewTabFromController(LMButton* button) = 0;
    virtual LMTabView* pluginsTabView() const = 0;
};

extern const LMSelectorName KXSelectClipsTabAction;
extern const LMSelectorName KXSelectPhotosTabAction;
extern const LMSelectorName KXSelectAudioTabAction;
extern const LMSelectorName KXSelectTitlesTabAction;
extern const LMSelectorName KXSelectTransitionsTabAction;
extern const LMSelectorName KXSelectEffectsTabAction;
extern const LMSelectorName KXSelectDVDTabAction;

class TabviewControlView : public LMView {
public:
    explicit TabviewControlView(LMRect frame);
    ~TabviewControlView() override;

    void setTarget(KXPaneSwitchTarget* target) { mTarget = target; }
    KXPaneSwitchTarget* target() const noexcept { return mTarget; }

    void drawRect(LMRect dirtyRect) override;
    void ensureInitialization();
    void configureButtons();
    void formatButton(RolloverButton* button, const LMString* title);
    void distributeTarget();

    void selectClipsTab();
    void selectPhotosTab();
    void selectAudioTab();
    void selectTitlesTab();
    void selectTransitionsTab();
    void selectEffectsTab();
    void selectDVDTab();

    void selectTabViewTab(RolloverButton* button);
    void selectTabWithIdentifier(std::string_view identifier);
    void tabViewDidChange(LMNotification* notification);
    void setNotificationEnabled(bool enabled) { mNotificationsEnabled = enabled; }
    bool notificationsEnabled() const noexcept { return mNotificationsEnabled; }

    void reconfigureButtonsForCurrentTheme();
    void themeDidChange(LMNotification* notification);
    LMString* lastTheme() const noexcept { return mLastTheme.get(); }
    void setLastTheme(LMString* theme) { mLastTheme = theme; }

    // The buttons, in the row's order (clips, photos, audio, titles,
    // transitions, effects, disc); empty before the first drawing or
    // selection.
    std::vector<RolloverButton*> buttons() const;
    RolloverButton* buttonForIdentifier(std::string_view identifier) const;
    UIElement* elementForButton(const RolloverButton* button) const;

    ActionHandler handlerForAction(LMSelector action) override;

private:
public:
    struct Pane;

private:
    // The seven buttons' table, in the row's order.
    static constexpr size_t kPaneCount = 7;
    static const Pane* paneTable();
    const Pane* paneOfButton(const RolloverButton* button) const;

    LMRef<RolloverButton> mClipsButton, mPhotosButton, mAudioButton, mTitlesButton, mTransitionsButton,
        mEffectsButton, mDVDButton;
    LMRef<UIElement> mClipsElement, mPhotosElement, mAudioElement, mTitlesElement, mTransitionsElement,
        mEffectsElement, mDVDElement;
    KXPaneSwitchTarget* mTarget = nullptr;
    bool mNotificationsEnabled = true;
    bool mInitialized = false;
    LMRef<LMString> mLastTheme;
    // Pane switches asked for and not yet run: the button and the flag that
    // cancels the request.
    std::vector<std::pair<RolloverButton*, std::shared_ptr<bool>>> mPendingSwitches;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
