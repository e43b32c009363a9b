/*
 * Presents an LMMenu through a Qt combo box. The menu holds the items and mSelected the choice,
 * while the combo box is a copy that rebuild() refills after changes made through the button and
 * again just before the list opens. A user's choice runs from the combo box to mSelected, then to
 * the item's own handler or action, and last to the control's. Code that changes the menu directly
 * calls synchronizeTitlesAndSelectedItem to bring the closed button up to date.
 */
#include "platform/loom/views/LMPopUpButton.h"

#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QComboBox>

namespace {

// The combo box shows the menu as it stands when it opens.
class PopUpCombo : public QComboBox {
public:
    std::function<void()> beforeShowing;
    void showPopup() override
    {
        if (beforeShowing)
            beforeShowing();
        QComboBox::showPopup();
    }
};

QComboBox* comboOf(const LMPopUpButton* button)
{
    // Null when the view's widget is no combo box, which rebuild and selectItemAtIndex check for.
    return dynamic_cast<QComboBox*>(LMWidgetOfView(button));
}

} // namespace

LMPopUpButton::LMPopUpButton(LMRect frame, bool pullsDown)
    : LMControl(frame, new BridgedWidget<PopUpCombo>()), mMenu(LMMake<LMMenu>("")), mPullsDown(pullsDown)
{
    auto* combo = static_cast<PopUpCombo*>(comboOf(this));
    combo->setFocusPolicy(Qt::TabFocus);
    combo->beforeShowing = [this] {
        // Validation has to come first, because rebuild greys the rows by each item's enabled
        // state.
        mMenu->update();
        rebuild();
    };
    // Qt sends activated only for a choice by the user, even of the item already selected.
    // Selecting from code therefore sends no action.
    QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), [this](int index) {
        // The item's action may release the button or remove the item; both are held until the
        // work here is done.
        LMRef<LMPopUpButton> keep(this);
        mSelected = index;
        if (LMMenuItem* item = selectedItem()) {
            LMRef<LMMenuItem> keepItem(item);
            if (item->hasHandler() || item->action())
                item->performAction();
        }
        userChangedValue();
    });
}

void LMPopUpButton::addItemWithTitle(std::string_view title)
{
    insertItemWithTitle(title, numberOfItems());
}

LMMenuItem* LMPopUpButton::appendItemWithTitle(std::string_view title, LMObject* representedObject)
{
    auto item = LMMake<LMMenuItem>(title, nullptr, "");
    item->setRepresentedObject(representedObject);
    mMenu->addItem(item.get());
    // With nothing selected, adding an item selects the first one.
    if (mSelected < 0)
        mSelected = 0;
    rebuild();
    return item.get();
}

int32_t LMPopUpButton::indexOfItemWithRepresentedObject(const LMObject* object) const
{
    // Items without a represented object hold nil too, but nil is not a way to find them.
    if (!object)
        return -1;
    for (int32_t i = 0; i < numberOfItems(); ++i)
        if (LMIsEqual(itemAtIndex(i)->representedObject(), object))
            return i;
    return -1;
}

void LMPopUpButton::addItemsWithTitles(const std::vector<std::string>& titles)
{
    for (const auto& title : titles)
        addItemWithTitle(title);
}

void LMPopUpButton::insertItemWithTitle(std::string_view title, int32_t index)
{
    // A title already present moves rather than doubling.
    if (int32_t existing = indexOfItemWithTitle(title); existing >= 0)
        mMenu->removeItemAtIndex(existing);
    // The index counts after the removal: with A, B, C, inserting A at 2 gives B, C, A.
    mMenu->insertItemWithTitle(title, nullptr, "", index);
    if (mSelected < 0)
        mSelected = 0;
    rebuild();
}

void LMPopUpButton::removeItemAtIndex(int32_t index)
{
    mMenu->removeItemAtIndex(index);
    // Keeps the selection in range: with three items and index 2 selected, a removal leaves 1.
    // Removing the only item leaves -1.
    if (mSelected >= numberOfItems())
        mSelected = numberOfItems() - 1;
    rebuild();
}

void LMPopUpButton::removeAllItems()
{
    mMenu->removeAllItems();
    mSelected = -1;
    rebuild();
}

std::vector<std::string> LMPopUpButton::itemTitles() const
{
    std::vector<std::string> titles;
    for (const auto& item : mMenu->itemArray())
        titles.push_back(item->title()->utf8());
    return titles;
}

LMRef<LMString> LMPopUpButton::titleOfSelectedItem() const
{
    LMMenuItem* item = selectedItem();
    return item ? item->title() : LMString::string();
}

void LMPopUpButton::selectItemAtIndex(int32_t index)
{
    // An index out of range clears the selection, so selecting an item or title the menu lacks
    // does so as well.
    mSelected = index >= 0 && index < numberOfItems() ? index : -1;
    if (QComboBox* combo = comboOf(this))
        combo->setCurrentIndex(mSelected);
}

void LMPopUpButton::selectItem(LMMenuItem* item)
{
    selectItemAtIndex(mMenu->indexOfItem(item));
}

void LMPopUpButton::selectItemWithTitle(std::string_view title)
{
    selectItemAtIndex(indexOfItemWithTitle(title));
}

bool LMPopUpButton::selectItemWithTag(int32_t tag)
{
    int32_t index = indexOfItemWithTag(tag);
    if (index < 0)
        return false;
    selectItemAtIndex(index);
    return true;
}

void LMPopUpButton::synchronizeTitlesAndSelectedItem()
{
    rebuild();
}

LMRef<LMObject> LMPopUpButton::objectValue() const
{
    // The control's value is the selected index, -1 for none, and setObjectValue accepts the same
    // form.
    return LMNumber::numberWithInt(mSelected);
}

void LMPopUpButton::setObjectValue(const LMObject* value)
{
    auto* number = LMCast<LMNumber>(value);
    // A value that is not a number clears the selection.
    selectItemAtIndex(number ? number->intValue() : -1);
}

void LMPopUpButton::rebuild()
{
    QComboBox* combo = comboOf(this);
    if (!combo || mRebuilding)
        return;
    mRebuilding = true;
    // Clearing and refilling change the combo box's current index several times; listeners must
    // not take that for changes of selection.
    combo->blockSignals(true);
    combo->clear();
    for (const auto& item : mMenu->itemArray()) {
        combo->addItem(LMQString(item->title().get()));
        const int row = combo->count() - 1;
        if (!item->isEnabled())
            combo->setItemData(row, 0, Qt::UserRole - 1);
    }
    // Refilling moved the combo box's own index, so the selection is put back; -1 shows none.
    combo->setCurrentIndex(mSelected);
    combo->blockSignals(false);
    mRebuilding = false;
}
