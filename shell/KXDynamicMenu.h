#pragma once
// A menu made at run time and appended to the main menu bar: added at its
// creation, or, when the application has no main menu yet, at the first
// later operation on it; it stays for the life of the process.
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/views/LMResponder.h"

#include <string_view>

class LMMenu;
class LMMenuItem;

class KXDynamicMenu : public LMObject {
public:
    explicit KXDynamicMenu(std::string_view title);
    ~KXDynamicMenu() override;

    LMMenu* getMenu() const noexcept { return mMenu.get(); }
    void setMenu(LMMenu* menu);
    // The item with the tag, or nil.
    LMMenuItem* getItem(int32_t tag);
    // A new enabled item, state off, no key equivalent.
    LMMenuItem* addItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag);
    LMMenuItem* insertItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag, int32_t index);
    void ensureAddedToMenuBar();
    bool isAddedToMenuBar() const noexcept { return mAddedToMenuBar; }

private:
    LMMenuItem* makeItem(std::string_view title, LMResponder* target, LMSelector action, int32_t tag, int32_t index);
    LMRef<LMMenu> mMenu;
    LMRef<LMMenuItem> mItem;
    bool mAddedToMenuBar = false;
};
