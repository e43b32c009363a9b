/*
 * Builds a small question panel in code, runs it modally and hands back which button ended it.
 * Constructing the controller registers the layouts, asking for its window has one of them build
 * the views and fill the outlets, and only then can the texts and the box be set. A button press
 * stores the exit value and ends the session, after which the waiting runner reads that value and
 * the box.
 */
#include "shell/KXDontAskAgainPanel.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMException.h"
#include "shell/KXAppController.h"
#include "shell/StringUtil.h"

namespace {

// The two layouts: the question with Cancel, and the big one without.
LMRef<LMWindow> buildPanel(LMObject* owner, bool big)
{
    // A layout is handed a plain LMObject, so the type is checked before any outlet is written
    // through it.
    auto* controller = dynamic_cast<KXDontAskAgainPanel*>(owner);
    if (!controller)
        LMException::raise(LMGenericException, "a don't-ask-again layout needs its panel controller");
    const float width = big ? 480 : 420;
    const float height = big ? 220 : 160;
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    LMView* content = panel->contentView();
    // The rows hang together through height: the message ends at height - 46, 8 below the title at
    // height - 38. With height 160 that is 114 and 122, with 220 it is 174 and 182.
    controller->mTitleText = LMTextField::labelWithString("", LMMakeRect(20, height - 38, width - 40, 20));
    controller->mTitleText->setFont("", 14);
    controller->mMessageText = LMTextField::labelWithString("", LMMakeRect(20, 86, width - 40, height - 132));
    controller->mDontAskAgainCheckbox = LMMake<LMButton>(LMMakeRect(20, 54, width - 40, 22), LMSwitchButton);
    controller->mDontAskAgainCheckbox->setTitle(StringUtil::localizedString("dontAskAgain-checkbox")->utf8());
    controller->mDefaultButton = LMMake<LMButton>(LMMakeRect(width - 110, 12, 90, 30));
    controller->mDefaultButton->setTitle(StringUtil::localizedString("OK")->utf8());
    controller->mDefaultButton->setKeyEquivalent("\r");
    for (LMView* view : {static_cast<LMView*>(controller->mTitleText.get()), static_cast<LMView*>(controller->mMessageText.get()),
                         static_cast<LMView*>(controller->mDontAskAgainCheckbox.get()),
                         static_cast<LMView*>(controller->mDefaultButton.get())})
        content->addSubview(view);
    // Collects the buttons that need a handler; Cancel has no outlet, so this list is how the loop
    // below reaches it.
    std::vector<LMRef<LMButton>> buttons{controller->mDefaultButton};
    if (!big) {
        // Ends at width - 120, which leaves a gap of 10 before the default button at width - 110.
        auto cancel = LMMake<LMButton>(LMMakeRect(width - 210, 12, 90, 30));
        cancel->setTitle(StringUtil::localizedString("Cancel")->utf8());
        cancel->setKeyEquivalent("\x1b");
        content->addSubview(cancel.get());
        buttons.push_back(cancel);
    }
    panel->setDefaultButton(controller->mDefaultButton.get());
    for (const auto& button : buttons) {
        LMButton* raw = button.get();
        // Both captures are plain pointers, because the controller holds the default button and a
        // counted reference back would form a cycle. The controller must therefore outlive its
        // buttons' presses, which the runner's local reference sees to.
        raw->setActionHandler([controller, raw](LMObject*) { controller->buttonPressed(raw); });
    }
    return panel;
}

void registerLayouts()
{
    // The static's initializer runs once, so later panels do not register the names again.
    static const bool registered = [] {
        LMLayout::registerLayout("KXDontAskAgainPanel", [](LMObject* owner) { return buildPanel(owner, false); });
        LMLayout::registerLayout("KXDontAskAgainBigNoCancel", [](LMObject* owner) { return buildPanel(owner, true); });
        return true;
    }();
    (void)registered;
}

} // namespace

KXDontAskAgainPanel::KXDontAskAgainPanel(std::string layoutName) : mLayoutName(std::move(layoutName))
{
    // Must happen before window() is asked for, as the layout is found by name. A custom name
    // other than the two here has to be registered elsewhere.
    registerLayouts();
}

void KXDontAskAgainPanel::buttonPressed(LMButton* button)
{
    // Holds this object until the method returns, even if ending the session drops other
    // references to it.
    LMRef<KXDontAskAgainPanel> keep(this);
    // Stored before the session ends, since the runner reads it once its modal loop returns.
    // Cancel gives 0.
    mExitValue = button == mDefaultButton.get() ? 1 : 0;
    LMApplication& app = LMApplication::sharedApplication();
    LMWindow* panel = window();
    if (panel && panel->isSheet())
        app.endSheet(panel, mExitValue);
    else
        app.stopModalWithCode(mExitValue);
}

int32_t KXDontAskAgainPanel::runModalWithTitleText(const LMString* title, const LMString* message, uint8_t* dontAskAgain,
                                                   const char* customLayoutName)
{
    auto controller = LMMake<KXDontAskAgainPanel>(customLayoutName ? customLayoutName : "KXDontAskAgainPanel");
    // Comes before the outlets are used: they are null until the layout has run.
    LMWindow* panel = controller->window();
    controller->mTitleText->setStringValue(title);
    controller->mMessageText->setStringValue(message);
    if (dontAskAgain)
        controller->mDontAskAgainCheckbox->setState(*dontAskAgain ? LMOnState : LMOffState);
    LMApplication& app = LMApplication::sharedApplication();
    KXAppController* appController = KXAppController::sharedInstance();
    LMWindow* project = appController ? appController->projectWindow() : nullptr;
    // A sheet needs a visible project window that neither carries a sheet nor is one itself.
    // Otherwise, also when there is no app controller, the panel runs centered on its own.
    if (project && project->isVisible() && !project->attachedSheet() && !project->isSheet()) {
        app.beginSheet(panel, project, nullptr);
        app.runModalForWindow(panel);
        app.endSheet(panel, controller->mExitValue);
        panel->orderOut(nullptr);
    } else {
        panel->center();
        app.runModalForWindow(panel);
        panel->orderOut(nullptr);
    }
    // A tick followed by Cancel is dropped, so a flag of 0 stays 0.
    if (dontAskAgain && controller->mExitValue == 1)
        *dontAskAgain = controller->mDontAskAgainCheckbox->state() == LMOnState ? 1 : 0;
    return controller->mExitValue;
}
