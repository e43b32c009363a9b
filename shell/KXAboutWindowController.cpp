/*
 * Builds the about window in code, fills in its version line and runs it as an application-modal
 * window. runAboutWindow gets the shared controller, listens for the application being left or
 * ending, and stays in the modal loop until something aborts it. Key presses and clicks abort it
 * through the window's close, the two notifications through appSwitchOut. Either way control
 * returns to runAboutWindow, which hides the window and removes the observers.
 */
#include "shell/KXAboutWindowController.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/StringUtil.h"

#include <cmath>

namespace {

LMRef<LMWindow> buildAboutWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXAboutWindowController*>(owner);
    // The layout fills the controller's mVersionText, so an owner of another type cannot be served
    // and raises an exception.
    if (!controller)
        LMException::raise(LMGenericException, "the about window's layout needs its controller");
    auto window = LMMake<KXAboutWindow>(LMMakeRect(0, 0, 360, 200), LMBorderlessWindowMask);
    window->setBackgroundColor(LMColor::colorWithDeviceWhite(0.97f, 1).get());
    LMView* content = window->contentView();
    auto name = LMTextField::labelWithString(StringUtil::localizedString("AppName")->utf8(), LMMakeRect(20, 110, 320, 40));
    name->setFont("", 28);
    name->setAlignment(LMCenterTextAlignment);
    content->addSubview(name.get());
    controller->mVersionText = LMTextField::labelWithString("", LMMakeRect(20, 60, 320, 40));
    controller->mVersionText->setAlignment(LMCenterTextAlignment);
    content->addSubview(controller->mVersionText.get());
    return window;
}

} // namespace

void KXAboutWindow::close()
{
    // The modal run is aborted before the panel closes, so that runAboutWindow is not left waiting
    // on a closed window. When another window is modal, its run is left alone.
    LMApplication& app = LMApplication::sharedApplication();
    if (app.modalWindow() == this)
        app.abortModal();
    LMPanel::close();
}

void KXAboutWindow::mouseDown(LMEvent*)
{
    close();
}

void KXAboutWindow::keyDown(LMEvent* event)
{
    // Without an event the key is 0, which matches none of the closing keys and goes on to the
    // base class.
    const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
    const bool commandW = key == u'w' && event && (event->modifierFlags() & LMCommandKeyMask);
    if (key == LMEscapeCharacter || key == LMCarriageReturnCharacter || key == LMEnterCharacter || commandW) {
        close();
        return;
    }
    LMPanel::keyDown(event);
}

KXAboutWindowController& KXAboutWindowController::sharedInstance()
{
    // Its window lives until the process ends, like the application's own:
    // windows are never torn down from an exit handler.
    static const LMRef<KXAboutWindowController>& controller = *new LMRef<KXAboutWindowController>([] {
        // Registered before the controller is made, under the same name that its windowLayoutName
        // returns.
        LMLayout::registerLayout("KXAboutWindow", buildAboutWindow);
        return LMMake<KXAboutWindowController>();
    }());
    return *controller;
}

LMRef<LMString> KXAboutWindowController::versionLine(const LMString* bundleVersion, double buildNumber)
{
    // The const_cast only lets the reference hold the string; the text is read here, not changed.
    // A missing bundle version becomes an empty string.
    LMRef<LMString> version = bundleVersion ? LMRef<LMString>(const_cast<LMString*>(bundleVersion)) : LMString::string();
    // A whole number prints without decimals; another is rounded to one, so 111.27 shows as 111.3.
    LMRef<LMString> text = buildNumber == std::trunc(buildNumber)
                               ? LMString::stringWithFormat("%@ (%d)", version, static_cast<int32_t>(buildNumber))
                               : LMString::stringWithFormat("%@ (%3.1f)", version, buildNumber);
    return LMString::stringWithFormat(StringUtil::localizedString("AboutFormat")->UTF8String(),
                                      StringUtil::localizedString("AppName"), text);
}

void KXAboutWindowController::awakeFromLayout()
{
    if (!mVersionText)
        return;
    LMBundle* bundle = LMBundle::mainBundle();
    LMRef<LMObject> entry = bundle ? bundle->objectForInfoDictionaryKey("LCBundleVersion") : nullptr;
    auto* version = LMCast<LMString>(entry);
    mVersionText->setStringValue(versionLine(version, kBuildNumber).get());
}

void KXAboutWindowController::appSwitchOut(LMNotification*)
{
    LMBeep();
    LMApplication& app = LMApplication::sharedApplication();
    // Without the first test, a missing modal window and a missing window of this controller would
    // both be null and count as a match.
    if (app.modalWindow() && app.modalWindow() == window())
        app.abortModal();
}

void KXAboutWindowController::runAboutWindow()
{
    KXAboutWindowController& controller = sharedInstance();
    LMRef<KXAboutWindowController> keep(&controller);
    LMWindow* window = controller.window();
    LMApplication& app = LMApplication::sharedApplication();
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // Both observers are in place before the modal loop starts, as runModalForWindow does not
    // return until the run ends.
    center.addObserver(&controller, &KXAboutWindowController::appSwitchOut, LMApplicationWillResignActiveNotification, &app);
    center.addObserver(&controller, &KXAboutWindowController::appSwitchOut, LMApplicationWillTerminateNotification, &app);
    window->center();
    window->makeKeyAndOrderFront(nullptr);
    app.runModalForWindow(window);
    window->orderOut(nullptr);
    center.removeObserver(&controller, LMApplicationWillResignActiveNotification);
    center.removeObserver(&controller, LMApplicationWillTerminateNotification);
}
