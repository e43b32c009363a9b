#pragma once
// The data source of the plug-in and sound-effect lists of the titles,
// transitions, effects and audio panes. A list is an array whose entries are
// KXListItem wrappers of core records or groups: a dictionary of one entry,
// the group's name mapped to the array of its KXListItem entries. Groups do
// not nest.
#include "core/RKListItem.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTableView.h"

#include <cstdint>
#include <string_view>

struct _PluginRec;

// What a dragged title or transition plug-in, or a dragged sound effect,
// travels as: the record's address, readable only by this process.
inline constexpr std::string_view KXPluginPboardType = "KXPluginPboardType";
inline constexpr std::string_view KXSoundFXPboardType = "KXSoundFXPboardType";

// One core record of a list; the record belongs to the core.
class KXListItem : public LMObject {
public:
    explicit KXListItem(_RKListBaseItem* listItem) : mListItem(listItem) {}
    _RKListBaseItem* rkListItem() const noexcept { return mListItem; }
    // The record as a plug-in (title, transition or effect); nil for any
    // other record.
    _PluginRec* pluginRecord() const;

private:
    _RKListBaseItem* mListItem;
};

class KXListDataSource : public LMObject, public LMOutlineViewDataSource, public LMPasteboardOwner {
public:
    // The array is not held: whoever built the list keeps it alive while
    // the data source is in use.
    explicit KXListDataSource(LMArray* listItemArray) : mListItemArray(listItemArray) {}
    LMArray* listItemArray() const noexcept { return mListItemArray; }

    // The group's name, or nil when the entry is not a group.
    static LMRef<LMString> groupName(const LMObject* entry);
    // The group's entries, or nil when the entry is not a group.
    static LMArray* groupChildren(const LMObject* entry);

    int32_t numberOfChildrenOfItem(LMOutlineView* outline, LMObject* item) override;
    LMObject* childOfItem(LMOutlineView* outline, int32_t index, LMObject* item) override;
    bool isItemExpandable(LMOutlineView* outline, LMObject* item) override;
    LMRef<LMObject> objectValueForTableColumn(LMOutlineView* outline, LMTableColumn* column, LMObject* item) override;
    bool writeItemsToPasteboard(LMOutlineView* outline, const LMArray* items, LMPasteboard* pasteboard) override;
    LMRef<LMObject> persistentObjectForItem(LMOutlineView* outline, LMObject* item) override;
    LMObject* itemForPersistentObject(LMOutlineView* outline, LMObject* object) override;

    // The row of the plug-in with that menu name (exact) in the outline when
    // the array is shown with its expanded groups open; -1 when none.
    static int32_t indexOfCellNamedInArray(const LMString* name, const LMArray* array, const LMOutlineView* outline);
    // Selects and reveals the row of the plug-in with that menu name, inside
    // the group of the parent plug-in (expanded first) when one is given.
    static void selectCellNamedInOutlineView(const LMString* name, LMOutlineView* outline, _PluginRec* parent);

private:
    LMArray* mListItemArray;
};
