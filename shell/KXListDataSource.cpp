/*
 * Feeds outline views whose rows are plug-ins, sound effects or named groups, and finds and
 * selects plug-in rows by name. The outline asks for child counts, then children, then cell
 * values; each answer is worked out from the item itself, with a null item meaning the root list.
 * groupName and groupChildren are the shared test for a group, and the drag, the saved expansion
 * state and the name search build on them. Row numbers depend on which groups are open at that
 * moment, so they must be worked out afresh and not stored.
 */
#include "shell/KXListDataSource.h"

#include "core/RKAudioServices.h"
#include "core/RKEffectsServices.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "shell/KXNeighbourServices.h"

#include <cmath>
#include <limits>

namespace {

// A dictionary counts as a group just when it has a single entry. The callers read that entry
// through begin(), which would be invalid on an empty dictionary, so this test has to come first.
const LMDictionary* AsGroup(const LMObject* entry)
{
    const LMDictionary* group = LMCast<LMDictionary>(entry);
    return group && group->count() == 1 ? group : nullptr;
}

bool IsPlugin(const _RKListBaseItem* record)
{
    return record->itemType == kRKTitlePluginItem || record->itemType == kRKTransitionPluginItem ||
           record->itemType == kRKPluginItem;
}

// The cast keeps the address and changes the type alone, so it holds only for the three plug-in
// item types. Testing the type first keeps a sound effect from being read as a plug-in; null stays
// null.
_PluginRec* AsPlugin(_RKListBaseItem* record)
{
    return record && IsPlugin(record) ? reinterpret_cast<_PluginRec*>(record) : nullptr;
}

// An exact comparison of the UTF-8 bytes, case included. A null on either side matches nothing,
// not even another null, so a missing name cannot pick a row.
bool SameText(const LMString* a, const LMString* b) { return a && b && a->utf8() == b->utf8(); }

// The name without its last extension ("Rain.aiff" shows as "Rain").
LMRef<LMString> WithoutExtension(const LMString* name)
{
    if (!name)
        return LMString::string();
    const std::string& text = name->utf8();
    const size_t dot = text.rfind('.');
    // A dot in first place is part of the name, so ".aiff" stays whole, while "Rain.loud.aiff"
    // loses its last part alone and becomes "Rain.loud". A null name was already answered with an
    // empty string.
    if (dot == std::string::npos || dot == 0)
        return LMString::string(text);
    return LMString::string(text.substr(0, dot));
}

// Toward zero: 1.5 s at 25 frames is 37 frames, not 38. A duration read
// from a damaged file (negative, not a number, or past what a frame count
// holds) shows as no frames or the largest count.
int32_t WholeFrames(double frames)
{
    // Written as a negated comparison because comparisons with a not-a-number value are false;
    // "frames <= 0" would let it through to the cast.
    if (!(frames > 0))
        return 0;
    // The limit is tested before the cast, since converting a double beyond the range of int32_t
    // is undefined in C++.
    if (frames >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(frames));
}

} // namespace

LMRef<LMString> KXListDataSource::groupName(const LMObject* entry)
{
    const LMDictionary* group = AsGroup(entry);
    return group ? LMString::string(group->entries().begin()->first) : nullptr;
}

LMArray* KXListDataSource::groupChildren(const LMObject* entry)
{
    const LMDictionary* group = AsGroup(entry);
    return group ? LMCast<LMArray>(group->entries().begin()->second.get()) : nullptr;
}

_PluginRec* KXListItem::pluginRecord() const
{
    return AsPlugin(mListItem);
}

// A null item has no group children and so falls through to the count of the top-level array. A
// list without an array counts as empty.
int32_t KXListDataSource::numberOfChildrenOfItem(LMOutlineView*, LMObject* item)
{
    if (LMArray* children = groupChildren(item))
        return static_cast<int32_t>(children->count());
    return mListItemArray ? static_cast<int32_t>(mListItemArray->count()) : 0;
}

LMObject* KXListDataSource::childOfItem(LMOutlineView*, int32_t index, LMObject* item)
{
    const LMArray* array = groupChildren(item);
    if (!array)
        array = mListItemArray;
    // The sign is tested before the conversion to size_t, which would turn -1 into a huge index.
    // An index past the end gives null instead of reaching the array.
    if (!array || index < 0 || static_cast<size_t>(index) >= array->count())
        return nullptr;
    return array->objectAtIndex(static_cast<size_t>(index));
}

bool KXListDataSource::isItemExpandable(LMOutlineView*, LMObject* item) { return AsGroup(item) != nullptr; }

// Gives the text of one cell, or null for a cell that stays empty. A plug-in shows its menu name
// whatever the column is, while sound effects and groups look at the column's identifier.
LMRef<LMObject> KXListDataSource::objectValueForTableColumn(LMOutlineView*, LMTableColumn* column, LMObject* item)
{
    if (!item)
        return nullptr;
    const std::string identifier = column ? column->identifier() : std::string();
    if (KXListItem* entry = LMCast<KXListItem>(item)) {
        _RKListBaseItem* record = entry->rkListItem();
        if (!record)
            return nullptr;
        if (_PluginRec* plugin = AsPlugin(record))
            return RKEffects().RKGetPluginMenuName(plugin);
        if (record->itemType != kRKSoundEffectItem)
            return nullptr;
        if (identifier == "name")
            return WithoutExtension(RKAudio().soundEffectName(record).get());
        if (identifier != "duration")
            return nullptr;
        // A folder's duration cell gets an empty string, not null, and its duration is not asked
        // for.
        if (RKAudio().soundEffectIsFolder(record))
            return LMString::string();
        // The duration times the project's frame rate gives a frame count, cut to whole frames
        // before it is formatted: 2.5 at a rate of 30 gives 75 frames.
        const double frames = RKAudio().soundEffectDuration(record) * RKMediaLayer().KXGetVideoFrameRate();
        return LMString::string(KXNeighbours().framesToTimecode(WholeFrames(frames), 8));
    }
    if (LMRef<LMString> name = groupName(item)) {
        if (identifier == "duration")
            return nullptr;
        return name;
    }
    return nullptr;
}

// Returns whether a drag may start. Titles, transitions and single sound effects can be dragged;
// effect plug-ins, sound-effect folders and groups reach the final false.
bool KXListDataSource::writeItemsToPasteboard(LMOutlineView*, const LMArray* items, LMPasteboard* pasteboard)
{
    if (!items || items->count() == 0 || !pasteboard)
        return false;
    // Only the first dragged entry counts.
    KXListItem* entry = LMCast<KXListItem>(items->firstObject());
    _RKListBaseItem* record = entry ? entry->rkListItem() : nullptr;
    if (!record)
        return false;
    // The pasteboard carries the bare address and not the record's contents, so the record must
    // stay alive until the drop has been handled.
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    if (record->itemType == kRKTitlePluginItem || record->itemType == kRKTransitionPluginItem) {
        pasteboard->declareTypes({std::string(KXPluginPboardType)}, this);
        pasteboard->setRecordAddresses({address}, KXPluginPboardType);
        return true;
    }
    if (record->itemType == kRKSoundEffectItem && !RKAudio().soundEffectIsFolder(record)) {
        pasteboard->declareTypes({std::string(KXSoundFXPboardType)}, this);
        pasteboard->setRecordAddresses({address}, KXSoundFXPboardType);
        // A sound effect lands on the timeline's audio tracks.
        RKTimeline().changeViewToTimelineModeAndAnimate(true);
        return true;
    }
    return false;
}

// A group is remembered by its name, which itemForPersistentObject later looks up. Other entries
// give null and are not remembered.
LMRef<LMObject> KXListDataSource::persistentObjectForItem(LMOutlineView*, LMObject* item)
{
    return groupName(item);
}

LMObject* KXListDataSource::itemForPersistentObject(LMOutlineView* outline, LMObject* object)
{
    const LMString* saved = LMCast<LMString>(object);
    if (!outline || !saved)
        return nullptr;
    const int32_t rows = outline->numberOfRows();
    // Walks the rows the outline shows at present and takes the first group with the saved name.
    // Of two groups with the same name, the upper one is found.
    for (int32_t row = 0; row < rows; ++row) {
        LMObject* item = outline->itemAtRow(row);
        if (SameText(groupName(item).get(), saved))
            return item;
    }
    return nullptr;
}

int32_t KXListDataSource::indexOfCellNamedInArray(const LMString* name, const LMArray* array, const LMOutlineView* outline)
{
    if (!name || !array)
        return -1;
    // Counts the rows that open groups add above the current entry. With an open group of three at
    // index 0 and the wanted plug-in at index 1, the row is 1 + 3 = 4. Plug-ins inside groups are
    // not searched here.
    int32_t offset = 0;
    for (size_t index = 0; index < array->count(); ++index) {
        LMObject* entry = array->objectAtIndex(index);
        if (KXListItem* item = LMCast<KXListItem>(entry)) {
            if (_PluginRec* plugin = AsPlugin(item->rkListItem());
                plugin && SameText(RKEffects().RKGetPluginMenuName(plugin).get(), name))
                return static_cast<int32_t>(index) + offset;
        } else if (LMArray* children = groupChildren(entry); children && outline && outline->isItemExpanded(entry)) {
            offset += static_cast<int32_t>(children->count());
        }
    }
    return -1;
}

// Does nothing when the outline's data source is of another class, has no list, or the name or
// group is not found, so the present selection then stays.
void KXListDataSource::selectCellNamedInOutlineView(const LMString* name, LMOutlineView* outline, _PluginRec* parent)
{
    if (!outline)
        return;
    auto* source = dynamic_cast<KXListDataSource*>(outline->outlineDataSource());
    if (!source)
        return;
    const LMArray* top = source->listItemArray();
    if (!top)
        return;
    int32_t row = -1;
    if (!parent) {
        row = indexOfCellNamedInArray(name, top, outline);
    } else {
        LMRef<LMString> parentName = RKEffects().RKGetPluginProgrammerName(parent);
        int32_t offset = 0;
        bool found = false;
        for (size_t index = 0; index < top->count(); ++index) {
            LMObject* entry = top->objectAtIndex(index);
            LMArray* children = groupChildren(entry);
            if (!children)
                continue;
            if (SameText(groupName(entry).get(), parentName.get())) {
                // The group has to be open before its row is selected, since a closed group's
                // entries have no rows of their own.
                if (!outline->isItemExpanded(entry))
                    outline->expandItem(entry);
                // A name missing from the group leaves the group's own row.
                row = static_cast<int32_t>(index) + offset + indexOfCellNamedInArray(name, children, outline) + 1;
                found = true;
                break;
            }
            if (outline->isItemExpanded(entry))
                offset += static_cast<int32_t>(children->count());
        }
        if (!found)
            return;
    }
    if (row < 0)
        return;
    outline->selectRow(row, false);
    outline->scrollRowToVisible(row);
}
