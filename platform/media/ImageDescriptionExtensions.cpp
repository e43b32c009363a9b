// Extensions of image descriptions: atoms after the fixed 86 bytes, each a
// 32-bit big-endian size (header included), a type and data.
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Appends, fetches and counts typed extensions stored behind the fixed part of an image
// description. Fetching and counting share one bounded walk, which passes each match to a callback
// that can stop it. Appending grows the handle, writes the new atom at the old idSize and then
// advances idSize, so idSize marks where the next extension goes.
constexpr long kKSExtensionHeader = 8;

// The bytes that hold extensions: from the fixed part to the smaller of the
// description's own size and its handle's.
long KSExtensionsEnd(ImageDescriptionHandle desc)
{
    const long handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
    // Tested before idSize is read, since a shorter handle may not hold that field. The 0 makes
    // walks visit nothing and appending fail.
    if (handleSize < static_cast<long>(sizeof(ImageDescription)))
        return 0;
    return std::min<long>(handleSize, (*desc)->idSize);
}

// Calls visit(offset, size) for each well-formed extension of the type (0:
// any) until it answers true; a malformed atom ends the walk.
template <class Visit>
void KSForEachExtension(ImageDescriptionHandle desc, long idType, Visit visit)
{
    const long end = KSExtensionsEnd(desc);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*desc);
    // With one 12-byte extension, end is 98: the atom at 86 is visited, then at becomes 98 and no
    // header fits.
    for (long at = sizeof(ImageDescription); at + kKSExtensionHeader <= end;) {
        const long size = static_cast<long>(KSReadBE32(bytes + at));
        // A size under 8 could stall the walk, and one past end would let visitors read outside
        // the description.
        if (size < kKSExtensionHeader || size > end - at)
            return;
        if ((!idType || static_cast<long>(KSReadBE32(bytes + at + 4)) == idType) && visit(at, size))
            return;
        at += size;
    }
}

} // namespace

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, long idType)
{
    if (!desc || !*desc || !extension || KSExtensionsEnd(desc) < static_cast<long>(sizeof(ImageDescription)))
        return paramErr;
    const long dataSize = GetHandleSize(extension);
    const long oldSize = (*desc)->idSize;
    // Adding 4 bytes to a bare 86-byte description gives 86 + 8 + 4 = 98.
    const long newSize = oldSize + kKSExtensionHeader + dataSize;
    if (newSize > INT32_MAX - 16)
        return paramErr;
    SetHandleSize(reinterpret_cast<Handle>(desc), newSize);
    // On failure idSize is still the old value, so the earlier extensions stay readable.
    if (const OSErr status = MemError())
        return status;
    // Dereferenced again because resizing may move the block.
    auto* atom = reinterpret_cast<std::uint8_t*>(*desc) + oldSize;
    KSWriteBE32(atom, static_cast<std::uint32_t>(kKSExtensionHeader + dataSize));
    KSWriteBE32(atom + 4, static_cast<std::uint32_t>(idType));
    if (dataSize)
        std::memcpy(atom + kKSExtensionHeader, *extension, static_cast<std::size_t>(dataSize));
    (*desc)->idSize = static_cast<std::int32_t>(newSize);
    return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, long idType, long index)
{
    if (!extension)
        return paramErr;
    *extension = nullptr;
    if (!desc || !*desc || index < 1)
        return paramErr;
    long seen = 0;
    OSErr status = paramErr;
    KSForEachExtension(desc, idType, [&](long at, long size) {
        if (++seen != index)
            return false;
        // NewHandle may move memory, so the copy below dereferences desc afresh. Both paths after
        // it answer true, ending the walk before its older pointer is used again.
        const long dataSize = size - kKSExtensionHeader;
        *extension = NewHandle(dataSize);
        if (!*extension) {
            status = memFullErr;
            return true;
        }
        if (dataSize)
            std::memcpy(**extension, reinterpret_cast<const std::uint8_t*>(*desc) + at + kKSExtensionHeader,
                        static_cast<std::size_t>(dataSize));
        status = noErr;
        return true;
    });
    return status;
}

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, long idType, long* count)
{
    if (!count)
        return paramErr;
    *count = 0;
    if (!desc || !*desc)
        return paramErr;
    // Answering false keeps the walk going; a malformed atom ends it with the count so far and
    // noErr.
    KSForEachExtension(desc, idType, [&](long, long) {
        ++*count;
        return false;
    });
    return noErr;
}
