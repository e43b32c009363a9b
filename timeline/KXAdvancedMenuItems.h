// A group of items the timeline's controllers add to the Advanced menu,
// after a separator, each with its title's key, action, tag and key
// equivalent, all aimed at one controller.
#pragma once

#include "platform/loom/views/LMResponder.h"

#include <cstdint>
#include <span>

class LMMenu;

struct KXAdvancedMenuEntry {
    const char* titleKey;
    const LMSelectorName* action;
    int32_t tag;
    const char* keyEquivalent = "";
};

// Adds the entries to the main menu's Advanced menu; a menu without one is
// left as it is.
void KXAddAdvancedMenuItems(LMMenu* mainMenu, std::span<const KXAdvancedMenuEntry> entries, LMResponder* target);
