/*
 * Builds context menus on demand by copying title, action, target and tag from the matching items
 * of the application's main menu. menuNamed picks the tag list for a name, makeMenu turns that
 * list into a menu, and commandWithTag finds each source item by walking the bar's submenus.
 * Finished menus stay in a cache keyed by name, valid just for the bar held in mMadeFrom; another
 * bar empties it.
 */
#include "shell/KXContextualMenuController.h"

#include "shell/KXMenuValidator.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMMenu.h"

namespace {

namespace T = KXMenuTag;

// A tag of 0 in a list stands for a separator.
constexpr int32_t kSeparator = 0;
// These equal the tags of the Window menu's pane items, from which selectTabViewTab takes the tab
// index as tag minus one: 2 selects index 1.
constexpr int32_t kTitlesPane = 2;
constexpr int32_t kTransitionsPane = 3;
constexpr int32_t kEffectsPane = 4;
constexpr int32_t kPhotosPane = 5;

// The menu bar's item with the tag that sends an action, searched through
// every submenu.
LMMenuItem* commandWithTag(const LMMenu* menu, int32_t tag)
{
    // Depth first, and the first match wins, so tags must be unique across the bar. An item that
    // opens a submenu is searched but not matched itself. A null menu yields null.
    for (int32_t i = 0; menu && i < menu->numberOfItems(); ++i) {
        LMMenuItem* item = menu->itemAtIndex(i);
        if (LMMenu* sub = item->submenu()) {
            if (LMMenuItem* found = commandWithTag(sub, tag))
                return found;
        } else if (!item->isSeparatorItem() && item->tag() == tag && item->action()) {
            return item;
        }
    }
    return nullptr;
}

} // namespace

KXContextualMenuController& KXContextualMenuController::sharedInstance()
{
    // Never destroyed: its menus must not outlive the window system's
    // objects at exit.
    static auto* shared = new KXContextualMenuController;
    return *shared;
}

void KXContextualMenuController::reset()
{
    mMenus.clear();
    mMadeFrom = nullptr;
}

LMRef<LMMenu> KXContextualMenuController::makeMenu(std::string_view name, std::initializer_list<int32_t> tags) const
{
    auto menu = LMMake<LMMenu>(name);
    bool separatorDue = false;
    for (int32_t tag : tags) {
        if (tag == kSeparator) {
            // The separator is only noted here and added with the next item found, so none can
            // lead, trail or double up.
            separatorDue = menu->numberOfItems() > 0;
            continue;
        }
        LMMenuItem* command = commandWithTag(mMadeFrom, tag);
        if (!command)
            continue;
        if (separatorDue)
            menu->addItem(LMMenuItem::separatorItem().get());
        separatorDue = false;
        LMRef<LMString> title = command->title();
        // The key equivalent is left empty; the shortcut stays with the menu bar's item.
        LMMenuItem* item = menu->addItemWithTitle(title ? title->utf8() : std::string(), command->action(), "");
        item->setTarget(command->target());
        item->setTag(tag);
    }
    return menu;
}

LMMenu* KXContextualMenuController::menuNamed(std::string_view name)
{
    const LMMenu* bar = LMApplication::sharedApplication().mainMenu();
    if (!bar)
        return nullptr;
    // The bar is compared by address, so a change inside the same bar reaches a cached menu only
    // after reset().
    if (bar != mMadeFrom) {
        mMenus.clear();
        mMadeFrom = bar;
    }
    if (auto found = mMenus.find(name); found != mMenus.end())
        return found->second.get();
    const std::initializer_list<int32_t> edit = {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection};
    LMRef<LMMenu> menu;
    if (name == "timelineVideoClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, T::kSplit, T::kClipInfo,
                               T::kSelectSimilarClips, kSeparator, kEffectsPane});
    else if (name == "timelineTitleClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, T::kClipInfo,
                               kSeparator, kTitlesPane});
    else if (name == "timelineTransitionClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, kTransitionsPane});
    else if (name == "timelineEffectClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, T::kSplit, T::kClipInfo,
                               kSeparator, kEffectsPane});
    else if (name == "timelinePhotoClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, T::kSplit, T::kClipInfo,
                               kSeparator, kPhotosPane});
    else if (name == "timelineAudioClipMenu")
        menu = makeMenu(name, {T::kCut, T::kCopy, T::kPaste, T::kDeleteSelection, kSeparator, T::kSplit, T::kLockAudio});
    else if (name == "timelinePlayHeadMenu")
        menu = makeMenu(name, {T::kSplit, T::kLockAudio, kSeparator, T::kPaste});
    else if (name == "shelfClipMenu")
        menu = makeMenu(name, edit);
    else if (name == "timelineMenu")
        menu = makeMenu(name, {T::kPaste, kSeparator, T::kSelectAll, T::kSelectNone, kSeparator, T::kZoomToSelection});
    if (!menu)
        return nullptr;
    // Taken before the move empties the reference. The cache owns the menu, so the returned
    // pointer holds until reset() or a change of bar.
    LMMenu* made = menu.get();
    mMenus.emplace(std::string(name), std::move(menu));
    return made;
}
