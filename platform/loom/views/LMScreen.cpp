/*
 * Wraps Qt's screens in framework objects, one for each QScreen, created when first asked for and
 * kept in a shared table. Lookups go through LMScreenForQScreen, so asking twice for a screen
 * gives the same object. Sizes and depth are read from Qt on each call, not stored.
 */
#include "platform/loom/views/LMScreen.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QGuiApplication>
#include <QScreen>

#include <map>

namespace {

std::map<QScreen*, LMRef<LMScreen>>& screenTable()
{
    static std::map<QScreen*, LMRef<LMScreen>> table;
    return table;
}

} // namespace

LMScreen* LMScreenForQScreen(QScreen* screen)
{
    if (!screen)
        return nullptr;
    auto& table = screenTable();
    auto it = table.find(screen);
    if (it == table.end()) {
        it = table.emplace(screen, LMMake<LMScreen>(screen)).first;
        // Removes the entry when Qt destroys the screen; otherwise a later QScreen at the same
        // address would be given the old wrapper.
        QObject::connect(screen, &QObject::destroyed, [screen] { screenTable().erase(screen); });
    }
    return it->second.get();
}

LMScreen::LMScreen(void* qtScreen) : mScreen(qtScreen) {}

// The screen that holds the key window, or the primary screen when there is no such window.
LMScreen* LMScreen::mainScreen()
{
    LMApplication& application = LMApplication::sharedApplication();
    if (LMWindow* key = application.keyWindow())
        if (QWidget* widget = LMWidgetOfWindow(key); widget && widget->screen())
            return LMScreenForQScreen(widget->screen());
    return LMScreenForQScreen(QGuiApplication::primaryScreen());
}

std::vector<LMRef<LMScreen>> LMScreen::screens()
{
    LMApplication::sharedApplication();
    std::vector<LMRef<LMScreen>> result;
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen goes first, and the loop skips it so that it is not listed twice.
    if (primary)
        result.emplace_back(LMScreenForQScreen(primary));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            result.emplace_back(LMScreenForQScreen(screen));
    return result;
}

LMRect LMScreen::frame() const
{
    return LMScreenRectFromGlobal(static_cast<QScreen*>(mScreen)->geometry());
}

LMRect LMScreen::visibleFrame() const
{
    // Qt's available geometry leaves out areas reserved by the desktop, such as panels.
    return LMScreenRectFromGlobal(static_cast<QScreen*>(mScreen)->availableGeometry());
}

int32_t LMScreen::depth() const
{
    return static_cast<QScreen*>(mScreen)->depth();
}
