#pragma once
// Menus and menu items. An item carries a title, a tag, a state, a key
// equivalent and either an action sent to its target (nil target: along the
// responder chain) or a handler of its own. Menus that enable their items
// automatically ask, before they show or take a key: an item is enabled when
// someone answers its action and that responder's validateMenuItem agrees.
// The application's main menu shows, one submenu per item, in the menu bar
// of the windows that show it.

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/foundation/LMString.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMMenu;
class LMView;

inline constexpr std::string_view LMMenuDidChangeItemNotification = "LMMenuDidChangeItemNotification";
inline constexpr std::string_view LMMenuDidAddItemNotification = "LMMenuDidAddItemNotification";
inline constexpr std::string_view LMMenuDidRemoveItemNotification = "LMMenuDidRemoveItemNotification";
// Posted by update() just before the menu shows, once it has enabled the
// menu's items when it does so itself; the menu as its object.
inline constexpr std::string_view LMMenuDidUpdateNotification = "LMMenuDidUpdateNotification";
// The user-information key of those notifications: the item's index.
inline constexpr std::string_view LMMenuItemIndexKey = "LMMenuItemIndex";

enum LMCellStateValue : int32_t { LMMixedState = -1, LMOffState = 0, LMOnState = 1 };

class LMMenuItem : public LMObject {
public:
    using Handler = std::function<void(LMMenuItem* item)>;

    static LMRef<LMMenuItem> separatorItem();
    LMMenuItem(std::string_view title, LMSelector action, std::string_view keyEquivalent);
    ~LMMenuItem() override;

    LMRef<LMString> title() const;
    void setTitle(const LMString* title);
    void setTitle(std::string_view title);
    int32_t tag() const noexcept { return mTag; }
    void setTag(int32_t tag) { mTag = tag; }
    LMSelector action() const noexcept { return mAction; }
    void setAction(LMSelector action) { mAction = action; }
    // Not retained.
    LMResponder* target() const noexcept { return mTarget; }
    void setTarget(LMResponder* target) { mTarget = target; }
    // A handler of its own instead of target and action.
    void setHandler(Handler handler) { mHandler = std::move(handler); }
    bool hasHandler() const noexcept { return static_cast<bool>(mHandler); }

    // The key equivalent's character ("" for none; an upper-case letter
    // implies Shift) and its modifiers (Command by default).
    const std::string& keyEquivalent() const noexcept { return mKeyEquivalent; }
    void setKeyEquivalent(std::string_view key);
    uint32_t keyEquivalentModifierMask() const noexcept { return mKeyModifiers; }
    void setKeyEquivalentModifierMask(uint32_t mask);

    bool isEnabled() const noexcept { return mEnabled; }
    void setEnabled(bool enabled);
    int32_t state() const noexcept { return mState; }
    void setState(int32_t state);
    bool isHidden() const noexcept { return mHidden; }
    void setHidden(bool hidden);
    bool isSeparatorItem() const noexcept { return mSeparator; }

    LMMenu* submenu() const;
    bool hasSubmenu() const { return submenu() != nullptr; }
    void setSubmenu(LMMenu* submenu);
    // The menu the item is in (nil when in none).
    LMMenu* menu() const noexcept { return mMenu; }

    LMObject* representedObject() const noexcept { return mRepresentedObject.get(); }
    void setRepresentedObject(LMObject* object) { mRepresentedObject = object; }

    // Sends the action (or runs the handler), as a choice of the item does.
    void performAction();

    std::string description() const override;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

private:
    friend class LMMenu;
    friend struct LMMenuAccess;
    void changed();
    std::unique_ptr<Private> d;
    int32_t mTag = 0;
    LMSelector mAction = nullptr;
    LMResponder* mTarget = nullptr;
    Handler mHandler;
    std::string mKeyEquivalent;
    uint32_t mKeyModifiers = LMCommandKeyMask;
    bool mEnabled = true;
    int32_t mState = LMOffState;
    bool mHidden = false;
    bool mSeparator = false;
    LMMenu* mMenu = nullptr;
    LMRef<LMObject> mRepresentedObject;
};

class LMMenu : public LMObject {
public:
    explicit LMMenu(std::string_view title);
    ~LMMenu() override;

    LMRef<LMString> title() const;
    void setTitle(std::string_view title);

    void addItem(LMMenuItem* item);
    void insertItem(LMMenuItem* item, int32_t index);
    LMMenuItem* addItemWithTitle(std::string_view title, LMSelector action, std::string_view keyEquivalent);
    LMMenuItem* insertItemWithTitle(std::string_view title, LMSelector action, std::string_view keyEquivalent,
                                    int32_t index);
    void removeItem(LMMenuItem* item);
    void removeItemAtIndex(int32_t index);
    void removeAllItems();
    // Makes the menu the submenu of an item of this menu.
    void setSubmenu(LMMenu* submenu, LMMenuItem* item);

    int32_t numberOfItems() const { return static_cast<int32_t>(mItems.size()); }
    const std::vector<LMRef<LMMenuItem>>& itemArray() const noexcept { return mItems; }
    // Nil outside the range.
    LMMenuItem* itemAtIndex(int32_t index) const;
    LMMenuItem* itemWithTag(int32_t tag) const;
    LMMenuItem* itemWithTitle(std::string_view title) const;
    // -1 when absent.
    int32_t indexOfItem(const LMMenuItem* item) const;
    int32_t indexOfItemWithTag(int32_t tag) const;
    int32_t indexOfItemWithTitle(std::string_view title) const;
    LMMenu* supermenu() const noexcept { return mSupermenu; }

    bool autoenablesItems() const noexcept { return mAutoenables; }
    void setAutoenablesItems(bool autoenables) { mAutoenables = autoenables; }
    // Enables the items as validation says (menus that autoenable).
    void update();
    // Performs the item (here or in a submenu) whose key equivalent the key
    // event is; false when none is, or the one that is stays disabled.
    bool performKeyEquivalent(LMEvent* event);

    // Shows the menu at the event's location over the view and returns once
    // the user chose an item or dismissed it.
    static void popUpContextMenu(LMMenu* menu, LMEvent* event, LMView* view);
    // True while the user has a menu open (from the menu bar or a context
    // menu): work that would show a window waits for it to close.
    static bool isTrackingMenu();

    std::string description() const override;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

private:
    friend class LMMenuItem;
    friend struct LMMenuAccess;
    void itemsChanged();
    std::unique_ptr<Private> d;
    std::vector<LMRef<LMMenuItem>> mItems;
    LMMenu* mSupermenu = nullptr;
    bool mAutoenables = true;
};
