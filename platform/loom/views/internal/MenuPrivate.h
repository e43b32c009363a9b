#pragma once
#include "platform/loom/views/LMMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <memory>
#include <vector>

struct LMMenuItem::Private {
    std::unique_ptr<QAction> action;
    LMRef<LMMenu> submenu;
};

struct LMMenu::Private {
    std::unique_ptr<QMenu> menu;
    // Menu bars that show this menu's items (the main menu's).
    std::vector<QPointer<QMenuBar>> bars;
};

struct LMMenuAccess {
    // Fills a window's menu bar with the main menu's submenus, and keeps it
    // in step with later changes.
    static void fillMenuBar(LMMenu* menu, QMenuBar* bar);
    static QMenu* qtMenu(LMMenu* menu) { return menu->d->menu.get(); }
    static QAction* qtAction(LMMenuItem* item) { return item->d->action.get(); }
};
