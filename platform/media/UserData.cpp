// User data: typed items in the order they were added.
#include "platform/media/internal/MovieModel.h"
#include "platform/flint/FLMemory.h"

#include <cstring>

namespace {
// The index counts from 1 among items of the same type: in A, B, A, type A with index 2 finds the
// third item. Zero or a negative index finds nothing. The pointer holds only until the list
// changes.
ksmodel::UserDataItem* KSFindUserData(UserData userData, OSType type, long index)
{
    long seen = 0;
    for (auto& item : userData->items)
        if (item.type == type && ++seen == index)
            return &item;
    return nullptr;
}
} // namespace

OSErr AddUserData(UserData userData, Handle data, OSType type)
{
    if (!userData || !data)
        return ksmodel::Fail(paramErr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*data);
    // The bytes are copied, so the caller still owns the handle.
    userData->items.push_back({type, std::vector<std::uint8_t>(bytes, bytes + GetHandleSize(data))});
    return ksmodel::Succeed();
}

OSErr GetUserData(UserData userData, Handle data, OSType type, long index)
{
    if (!userData)
        return ksmodel::Fail(paramErr);
    ksmodel::UserDataItem* item = KSFindUserData(userData, type, index);
    if (!item)
        return ksmodel::Fail(userDataItemNotFound);
    // With a null handle the call only tests whether the item exists.
    if (data) {
        SetHandleSize(data, static_cast<Size>(item->data.size()));
        if (MemError() != noErr)
            return ksmodel::Fail(memFullErr);
        if (!item->data.empty())
            std::memcpy(*data, item->data.data(), item->data.size());
    }
    return ksmodel::Succeed();
}

OSErr RemoveUserData(UserData userData, OSType type, long index)
{
    if (!userData)
        return ksmodel::Fail(paramErr);
    ksmodel::UserDataItem* item = KSFindUserData(userData, type, index);
    if (!item)
        return ksmodel::Fail(userDataItemNotFound);
    // Later items of the same type move down one index, so removing them all means repeating index
    // 1.
    userData->items.erase(userData->items.begin() + (item - userData->items.data()));
    return ksmodel::Succeed();
}

short CountUserDataType(UserData userData, OSType type)
{
    if (!userData) {
        // Zero is also a valid count; the error set here tells the two cases apart.
        ksmodel::SetError(paramErr);
        return 0;
    }
    short count = 0;
    for (const auto& item : userData->items)
        if (item.type == type)
            ++count;
    ksmodel::SetError(noErr);
    return count;
}
