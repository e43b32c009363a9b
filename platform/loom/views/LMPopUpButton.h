#pragma once
// Pop-up buttons (Qt's combo box): a menu of items with titles and tags, one
// of them selected. Choosing an item selects it and sends the action.

#include "platform/loom/views/LMControl.h"
#include "platform/loom/views/LMMenu.h"

#include <string_view>
#include <vector>

class LMPopUpButton : public LMControl {
public:
    LMPopUpButton(LMRect frame, bool pullsDown = false);

    LMMenu* menu() const noexcept { return mMenu.get(); }
    bool pullsDown() const noexcept { return mPullsDown; }

    // A title already present moves to the new place rather than doubling.
    void addItemWithTitle(std::string_view title);
    // Adds an item at the end beside any of the same title: items that are
    // told apart by what they represent, not by their titles.
    LMMenuItem* appendItemWithTitle(std::string_view title, LMObject* representedObject);
    void addItemsWithTitles(const std::vector<std::string>& titles);
    void insertItemWithTitle(std::string_view title, int32_t index);
    void removeItemAtIndex(int32_t index);
    void removeAllItems();
    int32_t numberOfItems() const { return mMenu->numberOfItems(); }
    LMMenuItem* itemAtIndex(int32_t index) const { return mMenu->itemAtIndex(index); }
    LMMenuItem* itemWithTitle(std::string_view title) const { return mMenu->itemWithTitle(title); }
    LMMenuItem* lastItem() const { return mMenu->itemAtIndex(numberOfItems() - 1); }
    std::vector<std::string> itemTitles() const;
    int32_t indexOfItemWithTag(int32_t tag) const { return mMenu->indexOfItemWithTag(tag); }
    int32_t indexOfItemWithTitle(std::string_view title) const { return mMenu->indexOfItemWithTitle(title); }
    // The first item whose represented object is equal to the object (a
    // text by its characters, any other object as its own class says); -1
    // when none is.
    int32_t indexOfItemWithRepresentedObject(const LMObject* object) const;

    // -1 when nothing is selected.
    int32_t indexOfSelectedItem() const noexcept { return mSelected; }
    LMMenuItem* selectedItem() const { return itemAtIndex(mSelected); }
    LMRef<LMString> titleOfSelectedItem() const;
    void selectItemAtIndex(int32_t index);
    void selectItem(LMMenuItem* item);
    void selectItemWithTitle(std::string_view title);
    // False (selection unchanged) when no item has the tag.
    bool selectItemWithTag(int32_t tag);
    // Brings the shown list in line with the menu after items changed.
    void synchronizeTitlesAndSelectedItem();

    LMRef<LMObject> objectValue() const override;
    void setObjectValue(const LMObject* value) override;

private:
    void rebuild();
    LMRef<LMMenu> mMenu;
    bool mPullsDown;
    int32_t mSelected = -1;
    bool mRebuilding = false;
};
