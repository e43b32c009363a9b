/*
 * Menus and their items, each wrapping a Qt object it owns: a QMenu for a menu, a QAction for an
 * item. The item list is kept twice, in mItems and in the QMenu, and insertion and removal change
 * both before refilling the attached menu bars and posting a notification. A command starts either
 * from Qt's triggered signal or from performKeyEquivalent, and both end in performAction. Enabling
 * is settled by update, which runs before a menu shows and before a key equivalent is carried out.
 */
#include "platform/loom/views/LMMenu.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/MenuPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QApplication>
#include <QCursor>
#include <QKeySequence>

#include <algorithm>
#include <cctype>

namespace {

// Qt reads "&" as a mnemonic marker; the framework's titles show it.
QString menuText(std::string_view title)
{
    QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

// Only the first UTF-16 unit of the key counts. Command becomes Qt's CTRL and Control becomes
// META. A capital letter implies Shift: "S" with the Command mask gives CTRL+SHIFT+S, while "s"
// gives CTRL+S.
QKeySequence sequenceFor(const std::string& key, uint32_t mask)
{
    if (key.empty())
        return QKeySequence();
    QString text = QString::fromStdString(key);
    const QChar c = text.at(0);
    int code = c.toUpper().unicode();
    switch (c.unicode()) {
    case LMCarriageReturnCharacter: code = Qt::Key_Return; break;
    case LMEscapeCharacter: code = Qt::Key_Escape; break;
    case LMDeleteCharacter: code = Qt::Key_Backspace; break;
    case LMTabCharacter: code = Qt::Key_Tab; break;
    case LMLeftArrowFunctionKey: code = Qt::Key_Left; break;
    case LMRightArrowFunctionKey: code = Qt::Key_Right; break;
    case LMUpArrowFunctionKey: code = Qt::Key_Up; break;
    case LMDownArrowFunctionKey: code = Qt::Key_Down; break;
    default: break;
    }
    int modifiers = 0;
    if (mask & LMCommandKeyMask)
        modifiers |= Qt::CTRL;
    if (mask & LMAlternateKeyMask)
        modifiers |= Qt::ALT;
    if (mask & LMControlKeyMask)
        modifiers |= Qt::META;
    if ((mask & LMShiftKeyMask) || (c.isLetter() && c.isUpper()))
        modifiers |= Qt::SHIFT;
    return QKeySequence(code | modifiers);
}

// The index is where the item stands, or for a removal where it stood. An item outside a menu has
// nothing to report on, hence the null check.
void postMenuChange(std::string_view name, LMMenu* menu, int32_t index)
{
    if (!menu)
        return;
    auto info = LMMutableDictionary::dictionary();
    info->setObject(LMNumber::numberWithInt(index).get(), LMMenuItemIndexKey);
    LMNotificationCenter::defaultCenter().postNotificationName(name, LMRef<LMObject>(menu), info);
}

} // namespace

// Items.

LMRef<LMMenuItem> LMMenuItem::separatorItem()
{
    auto item = LMMake<LMMenuItem>("", nullptr, "");
    item->mSeparator = true;
    // update passes over separators, so this stays false.
    item->mEnabled = false;
    item->d->action->setSeparator(true);
    return item;
}

LMMenuItem::LMMenuItem(std::string_view title, LMSelector action, std::string_view keyEquivalent)
    : d(std::make_unique<Private>()), mAction(action)
{
    LMApplication::sharedApplication();
    d->action = std::make_unique<QAction>(menuText(title));
    // This is Qt's narrowest context: the sequence acts only through a focused widget that holds
    // the action, not across the whole window as by default. Key matching for the menus is done by
    // performKeyEquivalent.
    d->action->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(d->action.get(), &QAction::triggered, [this] {
        // The action may drop the last other reference to this item, so one is held until the call
        // returns.
        LMRef<LMMenuItem> keep(this);
        if (LMApplication::sharedApplication().currentEvent()) {
            performAction();
            return;
        }
        // Chosen in an open menu: the action sees the modifier keys held as
        // the item was chosen (Option changes what some commands do).
        LMApplicationInternal::runWithCurrentEvent(
            LMEvent::otherEventWithType(LMAppKitDefined, LMEvent::mouseLocation(), LMEvent::currentModifierFlags(),
                                        LMEvent::currentTimestamp(), nullptr, 0, 0, 0),
            [this] { performAction(); });
    });
    setKeyEquivalent(keyEquivalent);
}

LMMenuItem::~LMMenuItem()
{
    // The connected lambda holds a bare this, so it is cut off before the members go.
    if (d->action)
        d->action->disconnect();
}

LMRef<LMString> LMMenuItem::title() const
{
    // The QAction's text is the only store of the title, so the doubling is undone on reading:
    // "Cut & Paste" is kept as "Cut && Paste" and comes back as it was given.
    QString text = d->action->text();
    text.replace(QLatin1String("&&"), QLatin1String("&"));
    return LMStringFromQString(text);
}

void LMMenuItem::setTitle(const LMString* title)
{
    setTitle(title ? std::string_view(title->utf8()) : std::string_view());
}

void LMMenuItem::setTitle(std::string_view title)
{
    d->action->setText(menuText(title));
    changed();
}

void LMMenuItem::setKeyEquivalent(std::string_view key)
{
    mKeyEquivalent = std::string(key);
    d->action->setShortcut(sequenceFor(mKeyEquivalent, mKeyModifiers));
}

void LMMenuItem::setKeyEquivalentModifierMask(uint32_t mask)
{
    mKeyModifiers = mask;
    d->action->setShortcut(sequenceFor(mKeyEquivalent, mKeyModifiers));
}

void LMMenuItem::setEnabled(bool enabled)
{
    mEnabled = enabled;
    d->action->setEnabled(enabled);
}

void LMMenuItem::setState(int32_t state)
{
    // Qt shows just checked or not, so every state other than off looks checked there; mState
    // keeps the exact value. Checkable is set first because Qt shows no check on an action that is
    // not checkable.
    mState = state;
    d->action->setCheckable(state != LMOffState);
    d->action->setChecked(state != LMOffState);
    changed();
}

void LMMenuItem::setHidden(bool hidden)
{
    mHidden = hidden;
    d->action->setVisible(!hidden);
    changed();
}

LMMenu* LMMenuItem::submenu() const
{
    return d->submenu.get();
}

void LMMenuItem::setSubmenu(LMMenu* submenu)
{
    // The old submenu's back pointer is cleared while d->submenu still leads to it. Doing this
    // first also lets the same submenu be set again, as its pointer is restored below.
    if (d->submenu)
        d->submenu->mSupermenu = nullptr;
    d->submenu = submenu;
    if (submenu) {
        // mMenu is null while the item is in no menu; insertItem fills in the supermenu later.
        submenu->mSupermenu = mMenu;
        d->action->setMenu(LMMenuAccess::qtMenu(submenu));
    } else {
        d->action->setMenu(nullptr);
    }
    changed();
}

void LMMenuItem::performAction()
{
    // A handler takes the place of the action; the selector is sent only when there is no handler.
    if (mHandler) {
        mHandler(this);
        return;
    }
    if (mAction)
        LMApplication::sharedApplication().sendAction(mAction, mTarget, this);
}

void LMMenuItem::changed()
{
    if (mMenu)
        postMenuChange(LMMenuDidChangeItemNotification, mMenu, mMenu->indexOfItem(this));
}

std::string LMMenuItem::description() const
{
    return "<LMMenuItem \"" + title()->utf8() + "\" tag " + std::to_string(mTag) + ">";
}

// Menus.

LMMenu::LMMenu(std::string_view title) : d(std::make_unique<Private>())
{
    // Called for its effect alone, before the QMenu is made: Qt widgets need an application object
    // to exist first.
    LMApplication::sharedApplication();
    d->menu = std::make_unique<QMenu>(menuText(title));
    // Enabling is decided just before the menu shows.
    QObject::connect(d->menu.get(), &QMenu::aboutToShow, [this] {
        // update calls out to targets and observers, which may release this menu.
        LMRef<LMMenu> keep(this);
        update();
    });
}

LMMenu::~LMMenu()
{
    // Items can outlive the menu through references held elsewhere, so their bare back pointers
    // are cleared.
    for (const auto& item : mItems)
        item->mMenu = nullptr;
    d->menu->disconnect();
}

LMRef<LMString> LMMenu::title() const
{
    QString text = d->menu->title();
    text.replace(QLatin1String("&&"), QLatin1String("&"));
    return LMStringFromQString(text);
}

void LMMenu::setTitle(std::string_view title)
{
    d->menu->setTitle(menuText(title));
}

void LMMenu::addItem(LMMenuItem* item)
{
    insertItem(item, numberOfItems());
}

void LMMenu::insertItem(LMMenuItem* item, int32_t index)
{
    if (!item)
        return;
    // An item sits in one menu at a time. Removal comes before the clamp because a move within the
    // same menu shortens the list: in A, B, C, inserting A at 3 first leaves B, C, then 3 is
    // clamped to 2 and A lands at the end.
    if (item->mMenu)
        item->mMenu->removeItem(item);
    index = std::clamp(index, 0, numberOfItems());
    // Looked up before mItems grows, while index still names the item that will follow. A null
    // pointer makes Qt append the action.
    QAction* before = index < numberOfItems() ? LMMenuAccess::qtAction(mItems[index].get()) : nullptr;
    mItems.insert(mItems.begin() + index, LMRef<LMMenuItem>(item));
    item->mMenu = this;
    if (LMMenu* sub = item->submenu())
        sub->mSupermenu = this;
    d->menu->insertAction(before, LMMenuAccess::qtAction(item));
    itemsChanged();
    postMenuChange(LMMenuDidAddItemNotification, this, index);
}

LMMenuItem* LMMenu::addItemWithTitle(std::string_view title, LMSelector action, std::string_view keyEquivalent)
{
    return insertItemWithTitle(title, action, keyEquivalent, numberOfItems());
}

LMMenuItem* LMMenu::insertItemWithTitle(std::string_view title, LMSelector action, std::string_view keyEquivalent,
                                        int32_t index)
{
    auto item = LMMake<LMMenuItem>(title, action, keyEquivalent);
    insertItem(item.get(), index);
    // The menu's reference keeps the item alive after the local one goes; the caller gets a
    // borrowed pointer.
    return item.get();
}

void LMMenu::removeItem(LMMenuItem* item)
{
    int32_t index = indexOfItem(item);
    if (index >= 0)
        removeItemAtIndex(index);
}

void LMMenu::removeItemAtIndex(int32_t index)
{
    if (index < 0 || index >= numberOfItems())
        return;
    // Holds the item past the erase, since its action and back pointer are still needed below.
    LMRef<LMMenuItem> item = mItems[index];
    mItems.erase(mItems.begin() + index);
    d->menu->removeAction(LMMenuAccess::qtAction(item.get()));
    item->mMenu = nullptr;
    itemsChanged();
    postMenuChange(LMMenuDidRemoveItemNotification, this, index);
}

void LMMenu::removeAllItems()
{
    // Going from the end means no remaining item shifts; three items are reported as removed at 2,
    // 1 and 0.
    while (numberOfItems() > 0)
        removeItemAtIndex(numberOfItems() - 1);
}

void LMMenu::setSubmenu(LMMenu* submenu, LMMenuItem* item)
{
    // An item that belongs to another menu is left as it is.
    if (item && item->mMenu == this)
        item->setSubmenu(submenu);
}

LMMenuItem* LMMenu::itemAtIndex(int32_t index) const
{
    return index >= 0 && index < numberOfItems() ? mItems[index].get() : nullptr;
}

LMMenuItem* LMMenu::itemWithTag(int32_t tag) const
{
    int32_t index = indexOfItemWithTag(tag);
    return index >= 0 ? mItems[index].get() : nullptr;
}

LMMenuItem* LMMenu::itemWithTitle(std::string_view title) const
{
    int32_t index = indexOfItemWithTitle(title);
    return index >= 0 ? mItems[index].get() : nullptr;
}

int32_t LMMenu::indexOfItem(const LMMenuItem* item) const
{
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].get() == item)
            return static_cast<int32_t>(i);
    return -1;
}

// Tags need not be unique; the first match wins, and -1 means there is none.
int32_t LMMenu::indexOfItemWithTag(int32_t tag) const
{
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i]->tag() == tag)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t LMMenu::indexOfItemWithTitle(std::string_view title) const
{
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i]->title()->utf8() == title)
            return static_cast<int32_t>(i);
    return -1;
}

// Decides each item's enabling anew, then reports the update. The loop runs over a copy of the
// list because validateMenuItem is outside code that may add or remove items.
void LMMenu::update()
{
    LMApplication& application = LMApplication::sharedApplication();
    // A menu that does not enable its items itself keeps them as they are;
    // it is still reported as about to show.
    for (const auto& item : std::vector<LMRef<LMMenuItem>>(mAutoenables ? mItems : std::vector<LMRef<LMMenuItem>>())) {
        if (item->isSeparatorItem())
            continue;
        bool enabled;
        // An item with a submenu or handler needs no action to be usable, so it is enabled unless
        // its own target says otherwise.
        if (item->hasSubmenu() || item->hasHandler()) {
            enabled = true;
            if (item->target())
                enabled = item->target()->validateMenuItem(item.get());
        } else if (!item->action()) {
            enabled = false;
        } else {
            // The application picks the responder that would get the action; when it finds none,
            // the item is disabled.
            LMResponder* target = application.targetForAction(item->action(), item->target());
            enabled = target && target->validateMenuItem(item.get());
        }
        item->setEnabled(enabled);
    }
    LMNotificationCenter::defaultCenter().postNotificationName(LMMenuDidUpdateNotification, LMRef<LMObject>(this));
}

// Searches this menu and its submenus in order for the item whose key matches, and returns true
// only once an item has been performed.
bool LMMenu::performKeyEquivalent(LMEvent* event)
{
    if (!event || event->type() != LMKeyDown)
        return false;
    LMString* typed = event->charactersIgnoringModifiers();
    if (!typed || typed->empty())
        return false;
    // Other flags, such as Caps Lock, are masked off so they cannot spoil the exact comparison
    // below.
    const uint32_t relevant = LMCommandKeyMask | LMAlternateKeyMask | LMControlKeyMask | LMShiftKeyMask;
    const uint32_t flags = event->modifierFlags() & relevant;
    for (const auto& item : std::vector<LMRef<LMMenuItem>>(mItems)) {
        if (item->isHidden() || item->isSeparatorItem())
            continue;
        if (LMMenu* sub = item->submenu()) {
            LMRef<LMMenu> keep(sub);
            if (sub->performKeyEquivalent(event))
                return true;
            // An item with a submenu only leads into it; its own key equivalent is not tried.
            continue;
        }
        const std::string& key = item->keyEquivalent();
        if (key.empty())
            continue;
        uint32_t wanted = item->keyEquivalentModifierMask() & relevant;
        std::string expected = key;
        const unsigned char first = static_cast<unsigned char>(key[0]);
        // Letter case is turned into a Shift requirement and then both sides are compared in lower
        // case. Key "S" with the Command mask wants Command and Shift plus "s"; typing "S" with
        // both held matches, while Command alone does not.
        if (key.size() == 1 && std::isalpha(first) && std::isupper(first))
            wanted |= LMShiftKeyMask;
        std::string got = typed->utf8();
        if (key.size() == 1 && std::isalpha(first)) {
            expected = std::string(1, static_cast<char>(std::tolower(first)));
            if (got.size() == 1)
                got = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(got[0]))));
        }
        if (got != expected || flags != wanted)
            continue;
        // Enabling may be out of date as the menu need not have been shown, so it is decided now.
        // A disabled match ends the search of this menu, and later items with the same key are not
        // tried; a parent menu goes on to its next item.
        update();
        if (!item->isEnabled())
            return false;
        LMRef<LMMenuItem> keep(item);
        item->performAction();
        return true;
    }
    return false;
}

bool LMMenu::isTrackingMenu()
{
    // Qt reports any open popup here, so one that is not a menu counts too.
    return QApplication::activePopupWidget() != nullptr;
}

// Blocks until the menu closes, since QMenu::exec runs its own event loop. The reference held here
// keeps the menu alive through that loop.
void LMMenu::popUpContextMenu(LMMenu* menu, LMEvent* event, LMView* view)
{
    if (!menu)
        return;
    LMRef<LMMenu> keep(menu);
    menu->update();
    // The native event's global position is taken first; without one, the event's window point is
    // converted to the screen and then to Qt's coordinates. With neither, the menu opens at the
    // mouse pointer.
    QPointF global;
    if (event && event->native())
        global = event->native()->globalPosition;
    else if (event && event->window())
        global = LMGlobalFromScreenPoint(event->window()->convertBaseToScreen(event->locationInWindow()));
    else
        global = QCursor::pos();
    // The run loop stays in the tracking mode for as long as this scope lives, which spans the
    // whole of exec.
    LMRunLoop::ModeScope scope(LMRunLoop::currentRunLoop(), LMEventTrackingRunLoopMode);
    menu->d->menu->exec(global.toPoint());
}

void LMMenu::itemsChanged()
{
    // A QPointer turns null when its menu bar is destroyed, so dead entries are dropped before the
    // refill. Each bar left is already listed, so fillMenuBar adds nothing to d->bars while the
    // loop walks it.
    std::erase_if(d->bars, [](const QPointer<QMenuBar>& bar) { return !bar; });
    for (const auto& bar : d->bars)
        LMMenuAccess::fillMenuBar(this, bar.data());
}

std::string LMMenu::description() const
{
    return "<LMMenu \"" + title()->utf8() + "\" " + std::to_string(mItems.size()) + " items>";
}

void LMMenuAccess::fillMenuBar(LMMenu* menu, QMenuBar* bar)
{
    if (!menu || !bar)
        return;
    // The bar is rebuilt from nothing on each call. Clearing only detaches the actions, which
    // belong to their items and are shared with the QMenu.
    bar->clear();
    for (const auto& item : menu->mItems)
        if (!item->isHidden() && !item->isSeparatorItem())
            bar->addAction(LMMenuAccess::qtAction(item.get()));
    // Records the bar once, so that itemsChanged refills it after later insertions and removals.
    if (std::none_of(menu->d->bars.begin(), menu->d->bars.end(), [bar](const QPointer<QMenuBar>& b) { return b == bar; }))
        menu->d->bars.emplace_back(bar);
}
