/*
 * Keeps a menu and the menu bar item that opens it, and adds or finds entries by tag. The
 * application may have no main menu yet at construction, so each lookup or addition tries again to
 * attach the item until that has worked once.
 */
#include "shell/KXDynamicMenu.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMMenu.h"

KXDynamicMenu::KXDynamicMenu(std::string_view title)
{
    auto menu = LMMake<LMMenu>(title);
    // Enabled states are set by hand here and in makeItem.
    menu->setAutoenablesItems(false);
    setMenu(menu.get());
    // The menu bar shows the menu by its item's title, so the item carries
    // the menu's title.
    mItem = LMMake<LMMenuItem>(title, nullptr, "");
    mItem->setEnabled(true);
    mItem->setSubmenu(mMenu.get());
    ensureAddedToMenuBar();
}

KXDynamicMenu::~KXDynamicMenu() = default;

void KXDynamicMenu::setMenu(LMMenu* menu)
{
    mMenu = menu;
}

void KXDynamicMenu::ensureAddedToMenuBar()
{
    // Guards against adding the same item to the menu bar twice.
    if (mAddedToMenuBar)
        return;
    LMMenu* main = LMApplication::sharedApplication().mainMenu();
    if (!main)
        return;
    main->addItem(mItem.get());
    mAddedToMenuBar = true;
}

LMMenuItem* KXDynamicMenu::getItem(int32_t tag)
{
    LMMenuItem* item = mMenu ? mMenu->itemWithTag(tag) : nullptr;
    ensureAddedToMenuBar();
    return item;
}

LMMenuItem* KXDynamicMenu::makeItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag,
                                    int32_t index)
{
    // Needs mMenu to be set, unlike getItem, which checks for it.
    auto item = LMMake<LMMenuItem>(title, action, "");
    item->setTarget(target);
    item->setTag(tag);
    item->setEnabled(true);
    item->setState(LMOffState);
    // A negative index appends; addItem passes -1 for this.
    if (index < 0)
        mMenu->addItem(item.get());
    else
        mMenu->insertItem(item.get(), index);
    ensureAddedToMenuBar();
    // The local reference ends here, so the returned pointer lasts only as long as the menu keeps
    // the item.
    return item.get();
}

LMMenuItem* KXDynamicMenu::addItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag)
{
    return makeItem(title, target, action, tag, -1);
}

LMMenuItem* KXDynamicMenu::insertItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag,
                                      int32_t index)
{
    return makeItem(title, target, action, tag, index);
}
