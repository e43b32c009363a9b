#include "shell/KXAppController.h"

#include "core/RKUndo.h"
#include "platform/loom/LMAlert.h"
#include "platform/loom/LMMenu.h"
#include "shell/KXAboutWindowController.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXLaunch.h"
#include "shell/StringUtil.h"

#include <cstdio>

const LMSelectorName KXShowAboutBoxAction{"showAboutBox:"};

namespace {

KXAppController* gShared = nullptr;

} // namespace

KXAppController* KXAppController::sharedInstance()
{
    return gShared;
}

KXAppController::KXAppController()
{
    gShared = this;
}

KXAppController::~KXAppController()
{
    if (gShared == this)
        gShared = nullptr;
}

void KXAppController::makeProjectWindow()
{
    if (mProjectWindow)
        return;
    mProjectWindow = LMMake<LMWindow>(LMMakeRect(0, 0, 1016, 702), LMTitledWindowMask | LMClosableWindowMask |
                                                                          LMMiniaturizableWindowMask |
                                                                          LMResizableWindowMask);
    mProjectWindow->setTitle(StringUtil::localizedString("AppName")->utf8());
    mProjectWindow->setContentMinSize(LMMakeSize(740, 520));
    mProjectWindow->setShowsMainMenu(true);
    if (!mProjectWindow->setFrameUsingName("metalwindowframe"))
        mProjectWindow->center();
    mProjectWindow->setFrameAutosaveName("metalwindowframe");
    mProjectWindow->setDelegate(this);
}

void KXAppController::makeMainMenu()
{
    LMApplication& app = LMApplication::sharedApplication();
    if (app.mainMenu())
        return;
    auto main = LMMake<LMMenu>("Main");
    auto application = LMMake<LMMenu>(StringUtil::localizedString("AppName")->utf8());
    LMMenuItem* about = application->addItemWithTitle(StringUtil::localizedString("menuAbout")->utf8(),
                                                      &KXShowAboutBoxAction, "");
    about->setTarget(this);
    application->addItem(LMMenuItem::separatorItem().get());
    application->addItemWithTitle(StringUtil::localizedString("menuQuit")->utf8(), &LMTerminateAction, "q");
    main->addItemWithTitle(StringUtil::localizedString("AppName")->utf8(), nullptr, "")->setSubmenu(application.get());
    app.setMainMenu(main.get());
}

bool KXAppController::windowShouldClose(LMWindow* window)
{
    // Closing the project window quits, through the quit handler.
    if (window == mProjectWindow.get() && !mTerminating) {
        LMApplication::sharedApplication().terminate(window);
        return false;
    }
    return true;
}

void KXAppController::applicationDidFinishLaunching()
{
    KXRegisterHelpBook();
    if (KXIsAnotherCopyRunning()) {
        std::fprintf(stderr, "Torvel: another copy is running in this session; this one ends\n");
        LMBeep();
        LMRunAlertPanel(StringUtil::localizedString("AlreadyRunning").get(), StringUtil::localizedString("MustQuit").get(),
                        StringUtil::localizedString("OK").get(), nullptr, nullptr);
        mTerminating = true;
        LMApplicationTerminate(0);
        return;
    }
    KXSetApplicationRunning(true);
    KXMarkMemoryAlertReferenceTick();
    makeMainMenu();
    makeProjectWindow();
    mProjectWindow->makeKeyAndOrderFront(nullptr);
}

LMTerminateReply KXAppController::applicationShouldTerminate()
{
    if (mProjectWindow)
        mProjectWindow->saveFrameUsingName("metalwindowframe");
    const int16_t answer = KXPrepareToQuit();
    if (answer == 2)
        return LMTerminateReply::Cancel;
    if (answer == 3)
        RKRevertToSavedSnapshot(false);
    mTerminating = true;
    return LMTerminateReply::Now;
}

void KXAppController::showAboutBox(LMObject*)
{
    KXAboutWindowController::runAboutWindow();
}

LMResponder::ActionHandler KXAppController::handlerForAction(LMSelector action)
{
    if (action == &KXShowAboutBoxAction)
        return [this](LMObject* sender) { showAboutBox(sender); };
    return LMResponder::handlerForAction(action);
}
