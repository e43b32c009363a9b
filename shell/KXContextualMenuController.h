#pragma once
// The contextual menus of the timeline and the shelf: one per kind of
// selected clip, one for the play head and one for the timeline's empty
// space. Each item is the menu bar's item of the same tag (its title,
// action, target and tag), so a right click runs and validates the command
// exactly as the menu bar does. Made from the application's main menu when
// first asked; an item the menu bar lacks is left out.
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

class LMMenu;

class KXContextualMenuController {
public:
    // The menus' names: "timelineVideoClipMenu", "timelineTitleClipMenu",
    // "timelineTransitionClipMenu", "timelineEffectClipMenu",
    // "timelinePhotoClipMenu", "timelineAudioClipMenu",
    // "timelinePlayHeadMenu", "shelfClipMenu" and "timelineMenu".
    static KXContextualMenuController& sharedInstance();

    // The menu of that name; none for an unknown name or while the program
    // has no main menu.
    LMMenu* menuNamed(std::string_view name);
    // Forgets the menus made (a new main menu makes them again).
    void reset();

private:
    LMRef<LMMenu> makeMenu(std::string_view name, std::initializer_list<int32_t> tags) const;

    std::map<std::string, LMRef<LMMenu>, std::less<>> mMenus;
    const LMMenu* mMadeFrom = nullptr;
};
