/*
 * Links, unlinks, searches and marks records in null-terminated chains that are reached only
 * through a pointer to their first item. The editing calls reject null arguments, then rewire both
 * directions so that the head's prev and the tail's next stay null. Lookups and counts walk from
 * the head, so their cost grows with the list. Selection is a flag inside each record, not a
 * separate set, and it is untouched by linking and unlinking. Nothing here allocates or frees a
 * record; ownership stays with the caller.
 */
#include "core/RKListItem.h"

#include "core/RKException.h"

namespace {

// Catches a pointer that is not a list: only the head's type is looked at.
void checkListHead(const _RKListBaseItem* head)
{
    // A null head passes, because that is how an empty list looks.
    if (head != nullptr && !RKIsValidListItem(head))
        RKThrowArgumentFailure();
}

void checkChainArguments(_RKListBaseItem** list, const _RKListBaseItem* item)
{
    // This concerns the address of the head; the head it points to may still be null for an empty
    // list.
    if (list == nullptr || item == nullptr)
        RKThrowArgumentFailure();
}

// Position of an item without checking the head: the range selection
// checks nothing.
int32_t positionInList(const _RKListBaseItem* head, const _RKListBaseItem* item)
{
    int32_t index = 0;
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next, ++index)
        if (each == item)
            return index;
    return -1;
}

void linkAsHead(_RKListBaseItem** list, _RKListBaseItem* item)
{
    item->prev = nullptr;
    // The old head has to be read into the item before the head pointer is overwritten, or the
    // rest of the chain would be lost.
    item->next = *list;
    if (*list != nullptr)
        (*list)->prev = item;
    *list = item;
}

void linkAfter(_RKListBaseItem* predecessor, _RKListBaseItem* item)
{
    item->prev = predecessor;
    item->next = predecessor->next;
    if (predecessor->next != nullptr)
        predecessor->next->prev = item;
    // This comes last because the steps above still reach the old successor through
    // predecessor->next.
    predecessor->next = item;
}

} // namespace

// Reads through the pointer, so the item must not be null. The test is a plain range, so values
// without an enumerator, such as 3, pass too.
bool RKIsValidListItem(const _RKListBaseItem* item)
{
    return item->itemType >= 1 && item->itemType <= 13;
}

bool RKIsClipItem(const _RKListBaseItem* item)
{
    return item->itemType == kRKVideoClipItem;
}

bool RKIsAudioClipItem(const _RKListBaseItem* item)
{
    return item->itemType == kRKAudioClipItem;
}

void RKAppendListItem(_RKListBaseItem** list, _RKListBaseItem* item)
{
    checkChainArguments(list, item);
    _RKListBaseItem* tail = RKGetLastListItem(*list);
    if (tail == nullptr) {
        item->prev = nullptr;
        *list = item;
    } else {
        tail->next = item;
        item->prev = tail;
    }
    item->next = nullptr;
}

// Without a tail pointer this is the ordinary append, which walks the whole list.
void RKAppendListItemAfterTail(_RKListBaseItem** list, _RKListBaseItem* item, _RKListBaseItem** tail)
{
    checkChainArguments(list, item);
    if (tail == nullptr) {
        RKAppendListItem(list, item);
        return;
    }
    // The kept tail is looked up again when exactly one of tail and head is null, or when
    // something has been linked behind it.
    if ((*tail == nullptr) != (*list == nullptr) || (*tail != nullptr && (*tail)->next != nullptr))
        *tail = RKGetLastListItem(*list);
    if (*tail == nullptr) {
        item->prev = nullptr;
        *list = item;
    } else {
        (*tail)->next = item;
        item->prev = *tail;
    }
    item->next = nullptr;
    *tail = item;
}

// Position is the zero-based index the item will have, clamped at both ends: in a list of three,
// -4 puts it first and 9 puts it last.
void RKInsertListItemAt(_RKListBaseItem** list, _RKListBaseItem* item, int16_t position)
{
    checkChainArguments(list, item);
    const uint32_t count = RKCountListItems(*list);
    if (count == 0) {
        item->next = nullptr;
        item->prev = nullptr;
        *list = item;
    } else if (position <= 0) {
        linkAsHead(list, item);
    } else if (static_cast<uint32_t>(position) > count) {
        RKAppendListItem(list, item);
    } else {
        // The walk stops at index position - 1. For position 2 it takes one step, to the second
        // item, and the new item becomes the third.
        _RKListBaseItem* predecessor = *list;
        for (int16_t step = 1; step < position; ++step)
            predecessor = predecessor->next;
        linkAfter(predecessor, item);
    }
}

void RKInsertListItemAfter(_RKListBaseItem** list, _RKListBaseItem* item, _RKListBaseItem* after)
{
    checkChainArguments(list, item);
    // No predecessor means the item goes to the front.
    if (after == nullptr) {
        linkAsHead(list, item);
        return;
    }
    if (!RKListContainsItem(*list, after))
        RKThrowArgumentFailure();
    linkAfter(after, item);
}

// Membership is not checked, so the item must belong to this list.
void RKRemoveListItem(_RKListBaseItem** list, _RKListBaseItem* item)
{
    checkChainArguments(list, item);
    if (*list == nullptr)
        RKThrowFailure(kRKProgrammerFailure, 0, "trying to remove item from NULL list", "UNKNOWN MODULE");
    if (*list == item) {
        *list = item->next;
        if (*list != nullptr)
            (*list)->prev = nullptr;
    } else {
        if (item->prev != nullptr)
            item->prev->next = item->next;
        if (item->next != nullptr)
            item->next->prev = item->prev;
    }
    // The cleared links mean that a loop which removes items must fetch the successor beforehand.
    item->next = nullptr;
    item->prev = nullptr;
}

bool RKListContainsItem(const _RKListBaseItem* head, const _RKListBaseItem* item)
{
    checkListHead(head);
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next)
        if (each == item)
            return true;
    return false;
}

uint32_t RKCountListItems(const _RKListBaseItem* head)
{
    checkListHead(head);
    uint32_t count = 0;
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next)
        ++count;
    return count;
}

// Zero-based; a negative position or one past the end gives null.
_RKListBaseItem* RKGetNthListItem(_RKListBaseItem* head, int16_t position)
{
    checkListHead(head);
    if (position < 0)
        return nullptr;
    _RKListBaseItem* each = head;
    for (int16_t index = 0; each != nullptr && index < position; ++index)
        each = each->next;
    return each;
}

_RKListBaseItem* RKGetLastListItem(_RKListBaseItem* head)
{
    checkListHead(head);
    if (head == nullptr)
        return nullptr;
    while (head->next != nullptr)
        head = head->next;
    return head;
}

int16_t RKGetListItemIndex(const _RKListBaseItem* head, const _RKListBaseItem* item)
{
    checkListHead(head);
    if (head == nullptr || item == nullptr)
        return -1;
    int16_t index = 0;
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next, ++index)
        if (each == item)
            return index;
    return -1;
}

void RKSelectListItem(_RKListBaseItem* item)
{
    if (item == nullptr)
        RKThrowArgumentFailure();
    item->selected = 1;
}

void RKDeselectListItem(_RKListBaseItem* item)
{
    if (item == nullptr)
        RKThrowArgumentFailure();
    item->selected = 0;
}

uint32_t RKCountSelectedListItems(const _RKListBaseItem* head)
{
    checkListHead(head);
    uint32_t count = 0;
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next)
        if (each->selected)
            ++count;
    return count;
}

// Answers how many flags changed, not how many items there are: with two of five already selected
// the result is 3.
int16_t RKSelectAllListItems(_RKListBaseItem* head)
{
    checkListHead(head);
    int16_t newlySelected = 0;
    for (_RKListBaseItem* each = head; each != nullptr; each = each->next) {
        if (!each->selected)
            ++newlySelected;
        each->selected = 1;
    }
    return newlySelected;
}

int16_t RKDeselectAllListItems(_RKListBaseItem* head)
{
    checkListHead(head);
    int16_t wasSelected = 0;
    for (_RKListBaseItem* each = head; each != nullptr; each = each->next) {
        if (each->selected)
            ++wasSelected;
        each->selected = 0;
    }
    return wasSelected;
}

_RKListBaseItem* RKGetFirstSelectedListItem(_RKListBaseItem* head)
{
    checkListHead(head);
    for (_RKListBaseItem* each = head; each != nullptr; each = each->next)
        if (each->selected)
            return each;
    return nullptr;
}

int16_t RKGetFirstSelectedListIndex(const _RKListBaseItem* head)
{
    checkListHead(head);
    int16_t index = 0;
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next, ++index)
        if (each->selected)
            return index;
    return -1;
}

_RKListBaseItem* RKGetLastSelectedListItem(_RKListBaseItem* head)
{
    checkListHead(head);
    // Each later match replaces the earlier one, so the walk has to run to the end.
    _RKListBaseItem* last = nullptr;
    for (_RKListBaseItem* each = head; each != nullptr; each = each->next)
        if (each->selected)
            last = each;
    return last;
}

void RKSelectListRange(_RKListBaseItem* head, _RKListBaseItem* from, _RKListBaseItem* to)
{
    if (from == nullptr || to == nullptr)
        return;
    // The ends may come in either order: from at index 4 and to at index 1 are swapped, and items
    // 1 to 4 get selected. Items outside the range keep their flags.
    if (positionInList(head, to) < positionInList(head, from)) {
        _RKListBaseItem* first = to;
        to = from;
        from = first;
    }
    for (_RKListBaseItem* each = from; each != nullptr; each = each->next) {
        each->selected = 1;
        if (each == to)
            break;
    }
}

bool RKListHasMultipleSelected(const _RKListBaseItem* head)
{
    int selected = 0;
    // The counter only advances on selected items, and the walk ends at the second one.
    for (const _RKListBaseItem* each = head; each != nullptr; each = each->next)
        if (each->selected && ++selected == 2)
            return true;
    return false;
}
