#pragma once
// The about box: the application's name and version in a window of its
// own, run application-modally until the user closes it (a click in it,
// Return, Escape or Command-W), the application is left or it terminates.
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/LMWindowController.h"

#include <string>

// The window: it can become key without a title bar, and closing it ends
// its modal run first.
class KXAboutWindow : public LMPanel {
public:
    using LMPanel::LMPanel;
    bool canBecomeKeyWindow() const override { return true; }
    void close() override;
    void mouseDown(LMEvent* event) override;
    void keyDown(LMEvent* event) override;
};

class KXAboutWindowController : public LMWindowController {
public:
    // The program's build number.
    static constexpr double kBuildNumber = 111;

    // Shows the about box modally; returns when it has ended.
    static void runAboutWindow();
    static KXAboutWindowController& sharedInstance();
    // "AboutFormat" filled with the application's name and the version text:
    // the bundle version and the build number ("x (111)", or "x (111.5)").
    static LMRef<LMString> versionLine(const LMString* bundleVersion, double buildNumber);

    std::string windowLayoutName() const override { return "KXAboutWindow"; }
    void awakeFromLayout() override;
    void appSwitchOut(LMNotification* notification);

    // Outlet: the version line (may be absent).
    LMRef<LMTextField> mVersionText;
};
