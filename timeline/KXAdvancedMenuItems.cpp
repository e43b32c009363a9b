/*
 * Finds the first main menu item that has a submenu and bears the localized Advanced title, and
 * appends a separator and the given entries there.
 */
#include "timeline/KXAdvancedMenuItems.h"

#include "shell/StringUtil.h"

#include "platform/loom/views/LMMenu.h"

#include <string>

void KXAddAdvancedMenuItems(LMMenu* mainMenu, std::span<const KXAdvancedMenuEntry> entries, LMResponder* target)
{
    if (!mainMenu)
        return;
    const std::string advancedTitle = StringUtil::localizedString("menuAdvanced")->utf8();
    for (const LMRef<LMMenuItem>& item : mainMenu->itemArray()) {
        LMMenu* advanced = item->submenu();
        // The match is on the displayed text, so the menu's title and the localized string must be
        // identical.
        if (!advanced || !item->title() || item->title()->utf8() != advancedTitle)
            continue;
        advanced->addItem(LMMenuItem::separatorItem().get());
        for (const KXAdvancedMenuEntry& entry : entries) {
            LMMenuItem* added = advanced->addItemWithTitle(StringUtil::localizedString(entry.titleKey)->utf8(),
                                                           entry.action, entry.keyEquivalent);
            added->setTag(entry.tag);
            added->setTarget(target);
        }
        // Stops at the first match; a repeated call would append a second separator and group.
        return;
    }
}
