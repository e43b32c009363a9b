/*
 * Keeps a table of named window builders and lets a controller build its window on first request.
 * window() goes through loadWindow(), which runs the builder registered under windowLayoutName()
 * and links window and controller to each other. The layout must be registered by then, or load()
 * raises.
 */
#include "platform/loom/views/LMWindowController.h"

#include "platform/loom/foundation/LMException.h"

#include <map>
#include <mutex>

namespace {

std::map<std::string, LMLayout::Builder, std::less<>>& layouts()
{
    // Built on first call, so registrations made during static initialisation work in whatever
    // order source files are initialised.
    static std::map<std::string, LMLayout::Builder, std::less<>> table;
    return table;
}

} // namespace

void LMLayout::registerLayout(std::string_view name, Builder builder)
{
    // A repeated name replaces the earlier builder.
    layouts()[std::string(name)] = std::move(builder);
}

bool LMLayout::hasLayout(std::string_view name)
{
    return layouts().count(name) > 0;
}

LMRef<LMWindow> LMLayout::load(std::string_view name, LMObject* owner)
{
    auto it = layouts().find(name);
    if (it == layouts().end())
        LMException::raise(LMGenericException, "no layout named %s", std::string(name));
    LMRef<LMWindow> window = it->second(owner);
    if (!window)
        LMException::raise(LMGenericException, "the layout %s made no window", std::string(name));
    return window;
}

LMWindowController::LMWindowController() = default;

LMWindowController::LMWindowController(LMWindow* window)
{
    setWindow(window);
}

LMWindowController::~LMWindowController()
{
    // Another controller may have taken the window over; its link must survive.
    if (mWindow && mWindow->windowController() == this)
        mWindow->setWindowController(nullptr);
}

LMWindow* LMWindowController::window()
{
    if (!mWindow)
        loadWindow();
    return mWindow.get();
}

void LMWindowController::setWindow(LMWindow* window)
{
    if (mWindow && mWindow->windowController() == this)
        mWindow->setWindowController(nullptr);
    mWindow = window;
    if (window)
        window->setWindowController(this);
}

void LMWindowController::loadWindow()
{
    if (mWindow)
        return;
    std::string name = windowLayoutName();
    if (name.empty())
        return;
    LMRef<LMWindow> window = LMLayout::load(name, this);
    // Attached before the hooks run, so window() called inside them returns this window instead of
    // loading another.
    setWindow(window.get());
    windowDidLoad();
    awakeFromLayout();
}

void LMWindowController::showWindow(LMObject* sender)
{
    if (LMWindow* w = window())
        w->makeKeyAndOrderFront(sender);
}

void LMWindowController::close()
{
    // Tests mWindow, not window(), so closing never builds a window.
    if (mWindow)
        mWindow->close();
}

LMResponder* LMWindowController::nextResponder() const
{
    return LMResponder::nextResponder();
}
