/*
 * Builds the welcome window in code and ties its buttons to the commands behind them. The first
 * use of the controller registers the builder under the layout name the controller reports, so the
 * layout is known before a window is asked for. The builder stores the three large buttons in the
 * controller, and awakeFromLayout gives them their artwork. New and open clicks pass through the
 * controller to the functions handed to setCommands, which must be installed before a click
 * arrives.
 */
#include "shell/KXWelcomeWindowController.h"

#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/GraphicalButton.h"
#include "shell/KXAppController.h"
#include "shell/KXAutoreelHook.h"
#include "shell/StringUtil.h"

namespace {

struct ButtonArt {
    const char* stem;
    const char* label;
};
// The order is create, open, autoreel, as in the outlets array of buildWelcomeWindow and the
// buttons array of awakeFromLayout. One index walks them together, so reordering a single one
// would put the wrong label or artwork on a button.
constexpr ButtonArt kButtons[] = {
    {"welcome_create", "welcome-create"}, {"welcome_open", "welcome-open"}, {"welcome_autoreel", "welcome-autoreel"}};

LMRef<LMWindow> buildWelcomeWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXWelcomeWindowController*>(owner);
    // The cast gives null for a null owner as well as for one of another class, so both raise
    // before an outlet is touched.
    if (!controller)
        LMException::raise(LMGenericException, "the welcome window's layout needs its controller");
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, 600, 300), LMTitledWindowMask | LMClosableWindowMask);
    window->setTitle(StringUtil::localizedString("welcome-title")->utf8());
    LMView* content = window->contentView();
    auto heading = LMTextField::labelWithString(StringUtil::localizedString("welcome-heading")->utf8(),
                                                LMMakeRect(20, 250, 560, 30));
    heading->setAlignment(LMCenterTextAlignment);
    heading->setFont("", 15);
    content->addSubview(heading.get());
    GraphicalButton** outlets[] = {&controller->mCreateButton, &controller->mOpenButton, &controller->mAutoreelButton};
    for (size_t i = 0; i < 3; ++i) {
        // Buttons 160 wide start at x = 30, 220 and 410. That leaves gaps of 30, and the last one
        // ends at 570, 30 short of the window's width.
        const float x = 30 + 190 * static_cast<float>(i);
        auto button = LMMake<GraphicalButton>(LMMakeRect(x, 90, 160, 140));
        content->addSubview(button.get());
        *outlets[i] = button.get();
        auto label = LMTextField::labelWithString(StringUtil::localizedString(kButtons[i].label)->utf8(),
                                                  LMMakeRect(x - 10, 60, 180, 22));
        label->setAlignment(LMCenterTextAlignment);
        content->addSubview(label.get());
    }
    // The handlers hold a bare controller pointer, which stays good because instance() never frees
    // its controller.
    controller->mCreateButton->setActionHandler([controller](LMObject* s) { controller->createNewProject(s); });
    controller->mOpenButton->setActionHandler([controller](LMObject* s) { controller->openExistingProject(s); });
    controller->mAutoreelButton->setActionHandler(
        [](LMObject*) { KXMakeAutoreel(KXAppController::sharedInstance()); });
    // The hook is asked for once, while the window is being built.
    controller->mAutoreelButton->setEnabled(KXAutoreelRunInstalled());
    auto quit = LMMake<LMButton>(LMMakeRect(490, 14, 90, 30));
    quit->setTitle(StringUtil::localizedString("welcome-quit")->utf8());
    quit->setActionHandler([controller](LMObject* s) { controller->quitApplication(s); });
    content->addSubview(quit.get());
    return window;
}

} // namespace

KXWelcomeWindowController& KXWelcomeWindowController::instance()
{
    // Lives until the process ends, like its window.
    static const LMRef<KXWelcomeWindowController>& controller = *new LMRef<KXWelcomeWindowController>([] {
        LMLayout::registerLayout("KXWelcomeWindow", buildWelcomeWindow);
        return LMMake<KXWelcomeWindowController>();
    }());
    return *controller;
}

void KXWelcomeWindowController::awakeFromLayout()
{
    GraphicalButton* buttons[] = {mCreateButton, mOpenButton, mAutoreelButton};
    for (const char* theme : {"blue", "graphite"}) {
        // The theme picks the identifier and also ends the pressed image's name, while the normal
        // image is shared: "welcome_open" in graphite uses "welcome_open-N" and
        // "welcome_open-P-graphite".
        const std::string_view id =
            std::string_view(theme) == "blue" ? LMAppearanceBlueThemeIdentifier : LMAppearanceGraphiteThemeIdentifier;
        for (size_t i = 0; i < 3; ++i) {
            if (!buttons[i])
                continue;
            KXStateImageNames names;
            names.off = std::string(kButtons[i].stem) + "-N";
            names.offPressed = std::string(kButtons[i].stem) + "-P-" + theme;
            buttons[i]->setImageNamesForTheme(id, names);
        }
    }
}

void KXWelcomeWindowController::showWelcomeWindowIfNoProject()
{
    if (RKIsProjectOpen())
        return;
    LMWindow* w = window();
    if (!w)
        LMException::raise(LMGenericException, "the welcome window could not be made");
    // Centred whenever it comes back from hidden; a window already on screen stays where the user
    // put it.
    if (!w->isVisible())
        w->center();
    showWindow(this);
}

void KXWelcomeWindowController::closeWelcomeWindow()
{
    // The loaded test comes first, so window() is not called for a window that was never loaded.
    if (isWindowLoaded() && window())
        window()->orderOut(nullptr);
}

bool KXWelcomeWindowController::isWelcomeWindowVisible()
{
    return isWindowLoaded() && window() && window()->isVisible();
}

void KXWelcomeWindowController::setCommands(std::function<void()> createNew, std::function<void()> openExisting)
{
    mCreate = std::move(createNew);
    mOpen = std::move(openExisting);
}

void KXWelcomeWindowController::createNewProject(LMObject*)
{
    if (!mCreate)
        LMException::raise(LMGenericException, "no new-project command is installed");
    mCreate();
}

void KXWelcomeWindowController::openExistingProject(LMObject*)
{
    if (!mOpen)
        LMException::raise(LMGenericException, "no open command is installed");
    mOpen();
}

void KXWelcomeWindowController::quitApplication(LMObject* sender)
{
    LMApplication::sharedApplication().terminate(sender);
}
