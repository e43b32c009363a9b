#pragma once
// The header every core record begins with, and the intrusive doubly linked
// lists built on it. A list is nothing but a pointer to its first item.
#include <cstdint>

enum RKItemType : uint8_t {
    kRKVideoClipItem = 1,
    kRKAudioClipItem = 2,
    kRKSoundEffectItem = 5,
    kRKTitlePluginItem = 6,
    kRKTransitionPluginItem = 7,
    kRKClipFileRefItem = 8,
    kRKFrameRunItem = 9,
    kRKPluginItem = 12,
    kRKEffectItem = 13,
};

// Records derive from the header, so a record is its own list item.
struct _RKListBaseItem {
    _RKListBaseItem* next;
    _RKListBaseItem* prev;
    RKItemType itemType; // 1 to 13 are valid
    uint8_t selected;    // any non-zero value counts as selected
};

// Operations that may change the first item take the address of the head.
void RKAppendListItem(_RKListBaseItem** list, _RKListBaseItem* item);
// Appends in constant time after *tail, the list's last item as the caller
// keeps it while it appends many records (null while the list is empty),
// and makes item the new tail. A tail that is not last any more (or a null
// one before a list that is not empty) is looked up again.
void RKAppendListItemAfterTail(_RKListBaseItem** list, _RKListBaseItem* item, _RKListBaseItem** tail);
void RKInsertListItemAt(_RKListBaseItem** list, _RKListBaseItem* item, int16_t position);
void RKInsertListItemAfter(_RKListBaseItem** list, _RKListBaseItem* item, _RKListBaseItem* after);
void RKRemoveListItem(_RKListBaseItem** list, _RKListBaseItem* item);

bool RKListContainsItem(const _RKListBaseItem* head, const _RKListBaseItem* item);
uint32_t RKCountListItems(const _RKListBaseItem* head);
_RKListBaseItem* RKGetNthListItem(_RKListBaseItem* head, int16_t position);
_RKListBaseItem* RKGetLastListItem(_RKListBaseItem* head);
int16_t RKGetListItemIndex(const _RKListBaseItem* head, const _RKListBaseItem* item);
void RKSelectListItem(_RKListBaseItem* item);
void RKDeselectListItem(_RKListBaseItem* item);
uint32_t RKCountSelectedListItems(const _RKListBaseItem* head);
int16_t RKSelectAllListItems(_RKListBaseItem* head);
int16_t RKDeselectAllListItems(_RKListBaseItem* head);
_RKListBaseItem* RKGetFirstSelectedListItem(_RKListBaseItem* head);
int16_t RKGetFirstSelectedListIndex(const _RKListBaseItem* head);
_RKListBaseItem* RKGetLastSelectedListItem(_RKListBaseItem* head);
void RKSelectListRange(_RKListBaseItem* head, _RKListBaseItem* from, _RKListBaseItem* to);
bool RKListHasMultipleSelected(const _RKListBaseItem* head);
bool RKIsValidListItem(const _RKListBaseItem* item);
bool RKIsClipItem(const _RKListBaseItem* item);
bool RKIsAudioClipItem(const _RKListBaseItem* item);

// Typed heads (a project's `_RKClip*` timeline, say) go through these, which
// work on a copy of the head and store it back, so no pointer is read through
// a type it was not written as.
template <class Record>
void RKAppendListItem(Record** list, _RKListBaseItem* item)
{
    _RKListBaseItem* head = list ? *list : nullptr;
    RKAppendListItem(list ? &head : nullptr, item);
    *list = static_cast<Record*>(head);
}

template <class Record>
void RKAppendListItemAfterTail(Record** list, _RKListBaseItem* item, _RKListBaseItem** tail)
{
    _RKListBaseItem* head = list ? *list : nullptr;
    RKAppendListItemAfterTail(list ? &head : nullptr, item, tail);
    *list = static_cast<Record*>(head);
}

template <class Record>
void RKInsertListItemAt(Record** list, _RKListBaseItem* item, int16_t position)
{
    _RKListBaseItem* head = list ? *list : nullptr;
    RKInsertListItemAt(list ? &head : nullptr, item, position);
    *list = static_cast<Record*>(head);
}

template <class Record>
void RKInsertListItemAfter(Record** list, _RKListBaseItem* item, _RKListBaseItem* after)
{
    _RKListBaseItem* head = list ? *list : nullptr;
    RKInsertListItemAfter(list ? &head : nullptr, item, after);
    *list = static_cast<Record*>(head);
}

template <class Record>
void RKRemoveListItem(Record** list, _RKListBaseItem* item)
{
    _RKListBaseItem* head = list ? *list : nullptr;
    RKRemoveListItem(list ? &head : nullptr, item);
    *list = static_cast<Record*>(head);
}
