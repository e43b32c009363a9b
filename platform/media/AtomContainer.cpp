// Atom containers kept in handles in their file layout, edited in place.
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSErrors.h"
#include "platform/flint/FLMemory.h"

#include <cstring>
#include <vector>

namespace {

// Keeps a tree of atoms as one big-endian byte block in a resizable handle, and names an atom by
// its byte offset from the start of that block. Queries and edits first turn the offset into the
// path of offsets down from the root, which also validates the whole block. An edit then splices
// bytes, views the handle afresh and repairs the size fields along the path and, where a child
// came or went, the parent's child count. Atoms stored after the edited place shift, so offsets a
// caller kept for them no longer hold.
constexpr std::size_t kContainerHeader = 12;
// An atom header holds the size at byte 0 (header included), the type at 4, the ID at 8 and the
// child count at 14; children or data start at 20.
constexpr std::size_t kAtomHeader = 20;
constexpr std::size_t kRoot = kContainerHeader;
// Bounds the recursion over blocks that callers hand in. The root is level 0.
constexpr int kDeepestNesting = 64;

// Borrows the handle's current block and checks no bounds. A resize can move the block and changes
// its length, so a new view is needed after each KSReplaceBytes.
struct AtomView {
    std::uint8_t* bytes;
    std::size_t size;

    std::uint32_t AtomSize(std::size_t at) const { return KSReadBE32(bytes + at); }
    OSType AtomType(std::size_t at) const { return KSReadBE32(bytes + at + 4); }
    KSAtomID AtomID(std::size_t at) const { return static_cast<KSAtomID>(KSReadBE32(bytes + at + 8)); }
    std::uint16_t ChildCount(std::size_t at) const { return KSReadBE16(bytes + at + 14); }
};

// Shows only that a block exists with room for the container header and a root atom, 32 bytes in
// all; KSAncestry checks the structure.
bool KSContainerUsable(KSAtomContainer container)
{
    return container && *container && static_cast<std::size_t>(GetHandleSize(container)) >= kRoot + kAtomHeader;
}

AtomView KSView(KSAtomContainer container)
{
    return {reinterpret_cast<std::uint8_t*>(*container), static_cast<std::size_t>(GetHandleSize(container))};
}

// The offsets from the root down to the atom (inclusive); empty when the
// offset names no atom of the container.
bool KSPathTo(const AtomView& v, std::size_t from, std::size_t target, std::vector<std::size_t>* path, int depth)
{
    if (depth > kDeepestNesting)
        return false;
    path->push_back(from);
    if (from == target)
        return true;
    const std::uint16_t children = v.ChildCount(from);
    std::size_t at = from + kAtomHeader;
    for (std::uint16_t i = 0; i < children; ++i) {
        if (at + kAtomHeader > v.size)
            break;
        // Only the child whose bytes cover the target can lead to it. For target 40 and a leaf
        // spanning 32 to 55, the search enters the leaf, finds no atom starting at 40 and fails.
        if (target >= at && target < at + v.AtomSize(at) && KSPathTo(v, at, target, path, depth + 1))
            return true;
        at += v.AtomSize(at);
    }
    // A failed branch must take its offset back, or it would stay in the caller's path.
    path->pop_back();
    return false;
}

std::vector<std::size_t> KSAncestry(KSAtomContainer container, KSAtom atom)
{
    std::vector<std::size_t> path;
    if (!KSContainerUsable(container) || atom < 0)
        return path;
    const AtomView v = KSView(container);
    // Handles come from callers: a damaged one names no atom at all.
    if (!KSIsValidAtomContainer(v.bytes, v.size))
        return path;
    // The root answers to the constant and also to its own offset, 12.
    const std::size_t target = atom == kParentAtomIsContainer ? kRoot : static_cast<std::size_t>(atom);
    if (!KSPathTo(v, kRoot, target, &path, 0))
        path.clear();
    return path;
}

// Calls visit(offset, id, indexOfType) for each child of the parent with
// that type, until it answers false.
template <class Visit>
void KSForEachChildOfType(const AtomView& v, std::size_t parent, KSAtomType type, Visit visit)
{
    const std::uint16_t children = v.ChildCount(parent);
    std::size_t at = parent + kAtomHeader;
    short index = 0;
    for (std::uint16_t i = 0; i < children; ++i) {
        // The index counts matching children only, from 1: with types A, B, A the second A is
        // visited as 2. Offsets are not checked here, so the container must have passed KSAncestry
        // first.
        if (v.AtomType(at) == type && !visit(at, v.AtomID(at), ++index))
            return;
        at += v.AtomSize(at);
    }
}

// Grows or shrinks the size field of every atom on the path by delta.
void KSAdjustSizes(std::uint8_t* bytes, const std::vector<std::size_t>& path, std::int64_t delta)
{
    for (std::size_t at : path)
        KSWriteBE32(bytes + at, static_cast<std::uint32_t>(KSReadBE32(bytes + at) + delta));
}

// Edits a copy and writes it back only once the resize has succeeded, so the added bytes may lie
// in the same container. Size fields and child counts are not touched; the caller repairs them
// afterwards.
OSErr KSReplaceBytes(KSAtomContainer container, std::size_t at, std::size_t removed, const std::uint8_t* added,
                     std::size_t addedCount)
{
    const std::size_t old = static_cast<std::size_t>(GetHandleSize(container));
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(*container),
                                    reinterpret_cast<std::uint8_t*>(*container) + old);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + removed));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), added, added + addedCount);
    SetHandleSize(container, static_cast<Size>(bytes.size()));
    if (MemError() != noErr)
        return MemError();
    std::memcpy(*container, bytes.data(), bytes.size());
    return noErr;
}

bool KSValidAtom(const std::uint8_t* bytes, std::size_t at, std::size_t end, int depth)
{
    if (depth > kDeepestNesting || at + kAtomHeader > end)
        return false;
    const std::uint32_t size = KSReadBE32(bytes + at);
    // A header is known to fit, so the subtraction cannot wrap. The lower bound makes each step
    // over siblings move forward by at least a header.
    if (size < kAtomHeader || size > end - at)
        return false;
    const std::uint16_t children = KSReadBE16(bytes + at + 14);
    // Without children, whatever follows the header is plain data of any length.
    if (children == 0)
        return true;
    std::size_t child = at + kAtomHeader;
    for (std::uint16_t i = 0; i < children; ++i) {
        if (!KSValidAtom(bytes, child, at + size, depth + 1))
            return false;
        child += KSReadBE32(bytes + child);
    }
    // Children must fill their parent exactly: a 64-byte parent with one child needs that child to
    // be 44 bytes.
    return child == at + size;
}

} // namespace

OSErr KSNewAtomContainer(KSAtomContainer* container)
{
    if (!container)
        return paramErr;
    // The cleared block already gives the root a child count of 0, so only its size, type and ID
    // are written.
    Handle h = NewHandleClear(kRoot + kAtomHeader);
    if (!h)
        return memFullErr;
    auto* bytes = reinterpret_cast<std::uint8_t*>(*h);
    KSWriteBE32(bytes + kRoot, kAtomHeader);
    KSWriteBE32(bytes + kRoot + 4, FourCC("sean"));
    KSWriteBE32(bytes + kRoot + 8, 1);
    *container = h;
    return noErr;
}

OSErr KSDisposeAtomContainer(KSAtomContainer container)
{
    if (!container)
        return nilHandleErr;
    DisposeHandle(container);
    return noErr;
}

// An ID of 0 asks for a free one, and an index of 0 appends after the parent's last child.
// Arguments are checked before the splice, so paramErr leaves the container as it was.
OSErr KSInsertChild(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, KSAtomID id, short index,
                    long dataSize, const void* data, KSAtom* newAtom)
{
    if (!KSContainerUsable(container) || dataSize < 0 || (dataSize > 0 && !data) || index < 0 || id < 0)
        return paramErr;
    const std::vector<std::size_t> path = KSAncestry(container, parentAtom);
    if (path.empty())
        return paramErr;
    AtomView v = KSView(container);
    const std::size_t parent = path.back();
    if (v.ChildCount(parent) == 0 && v.AtomSize(parent) > kAtomHeader)
        return paramErr; // a leaf holding data takes no children
    // One more child than 0xFFFF would wrap the count to 0, which reads as a leaf. The size test
    // keeps the block within 0x7FFFFFFF bytes: a 32-byte container accepts at most 2147483595
    // bytes of data.
    if (v.ChildCount(parent) == 0xFFFF || static_cast<std::uint64_t>(dataSize) > 0x7FFFFFFF - kAtomHeader - v.size)
        return paramErr;
    if (id == 0) {
        // The smallest ID the siblings of that type leave free.
        for (id = 1;; ++id) {
            bool used = false;
            KSForEachChildOfType(v, parent, type, [&](std::size_t, KSAtomID other, short) {
                // Stopping at the match keeps a later sibling from clearing the flag. With IDs 1,
                // 2 and 4 in use, the search settles on 3.
                used = other == id;
                return !used;
            });
            if (!used)
                break;
        }
    } else {
        // IDs are unique per type under one parent; siblings of another type may share the number.
        bool taken = false;
        KSForEachChildOfType(v, parent, type, [&](std::size_t, KSAtomID other, short) {
            taken = other == id;
            return !taken;
        });
        if (taken)
            return paramErr;
    }
    std::size_t at = parent + v.AtomSize(parent);
    if (index > 0) {
        const short count = KSCountChildrenOfType(container, parentAtom, type);
        // With two children of the type, index 2 takes the second one's place and pushes it to 3,
        // index 3 stays at the parent's end, and 4 is refused.
        if (index > count + 1)
            return paramErr;
        KSForEachChildOfType(v, parent, type, [&](std::size_t offset, KSAtomID, short i) {
            if (i == index)
                at = offset;
            return i != index;
        });
    }
    std::vector<std::uint8_t> atom(kAtomHeader + static_cast<std::size_t>(dataSize), 0);
    KSWriteBE32(atom.data(), static_cast<std::uint32_t>(atom.size()));
    KSWriteBE32(atom.data() + 4, type);
    KSWriteBE32(atom.data() + 8, static_cast<std::uint32_t>(id));
    if (dataSize > 0)
        std::memcpy(atom.data() + kAtomHeader, data, static_cast<std::size_t>(dataSize));
    if (OSErr status = KSReplaceBytes(container, at, 0, atom.data(), atom.size()))
        return status;
    v = KSView(container);
    // Ancestors start before the insertion point, so the path still holds. An atom with 4 data
    // bytes adds 24 to each of them.
    KSAdjustSizes(v.bytes, path, static_cast<std::int64_t>(atom.size()));
    KSWriteBE16(v.bytes + parent + 14, static_cast<std::uint16_t>(v.ChildCount(parent) + 1));
    if (newAtom)
        *newAtom = static_cast<KSAtom>(at);
    return noErr;
}

// Also answers 0 when the container or parent is not valid.
short KSCountChildrenOfType(KSAtomContainer container, KSAtom parentAtom, KSAtomType type)
{
    const std::vector<std::size_t> path = KSAncestry(container, parentAtom);
    if (path.empty())
        return 0;
    short count = 0;
    KSForEachChildOfType(KSView(container), path.back(), type, [&](std::size_t, KSAtomID, short) {
        ++count;
        return true;
    });
    return count;
}

// Answers 0 for not found, which no atom can have as its offset since the root sits at 12. The ID
// is written only on success.
KSAtom KSFindChildByIndex(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, short index, KSAtomID* id)
{
    const std::vector<std::size_t> path = KSAncestry(container, parentAtom);
    if (path.empty() || index < 1)
        return 0;
    KSAtom found = 0;
    KSForEachChildOfType(KSView(container), path.back(), type, [&](std::size_t at, KSAtomID atomID, short i) {
        if (i != index)
            return true;
        found = static_cast<KSAtom>(at);
        if (id)
            *id = atomID;
        return false;
    });
    return found;
}

// The reported index counts siblings of the same type only, so it can be passed back to
// KSFindChildByIndex.
KSAtom KSFindChildByID(KSAtomContainer container, KSAtom parentAtom, KSAtomType type, KSAtomID id, short* index)
{
    const std::vector<std::size_t> path = KSAncestry(container, parentAtom);
    if (path.empty())
        return 0;
    KSAtom found = 0;
    KSForEachChildOfType(KSView(container), path.back(), type, [&](std::size_t at, KSAtomID atomID, short i) {
        if (atomID != id)
            return true;
        found = static_cast<KSAtom>(at);
        if (index)
            *index = i;
        return false;
    });
    return found;
}

// The pointer leads into the handle's own block, so it holds only until that block moves or is
// edited. Atoms with children are refused.
OSErr KSGetAtomDataPtr(KSAtomContainer container, KSAtom atom, long* dataSize, Ptr* atomData)
{
    const std::vector<std::size_t> path = KSAncestry(container, atom);
    if (path.empty() || atom == kParentAtomIsContainer)
        return paramErr;
    const AtomView v = KSView(container);
    const std::size_t at = path.back();
    if (v.ChildCount(at) != 0)
        return paramErr;
    if (dataSize)
        *dataSize = static_cast<long>(v.AtomSize(at) - kAtomHeader);
    if (atomData)
        *atomData = reinterpret_cast<Ptr>(v.bytes + at + kAtomHeader);
    return noErr;
}

OSErr KSCopyAtomDataToPtr(KSAtomContainer container, KSAtom atom, Boolean sizeOrLessOK, long maxSize, void* data,
                          long* actualSize)
{
    long size = 0;
    Ptr bytes = nullptr;
    if (OSErr status = KSGetAtomDataPtr(container, atom, &size, &bytes))
        return status;
    if (size > maxSize && !sizeOrLessOK)
        return paramErr;
    // With sizeOrLessOK, a 10-byte atom copied into 4 bytes yields 4, and actualSize reports that
    // 4 rather than the full length.
    const long copied = size < maxSize ? size : maxSize;
    if (copied > 0 && data)
        std::memcpy(data, bytes, static_cast<std::size_t>(copied));
    if (actualSize)
        *actualSize = copied;
    return noErr;
}

OSErr KSSetAtomData(KSAtomContainer container, KSAtom atom, long dataSize, const void* data)
{
    const std::vector<std::size_t> path = KSAncestry(container, atom);
    if (path.empty() || atom == kParentAtomIsContainer || dataSize < 0 || (dataSize > 0 && !data))
        return paramErr;
    AtomView v = KSView(container);
    const std::size_t at = path.back();
    if (v.ChildCount(at) != 0)
        return paramErr;
    const std::size_t oldData = v.AtomSize(at) - kAtomHeader;
    if (OSErr status = KSReplaceBytes(container, at + kAtomHeader, oldData, static_cast<const std::uint8_t*>(data),
                                      static_cast<std::size_t>(dataSize)))
        return status;
    v = KSView(container);
    // Here the path includes the atom itself, whose size changes too. Both operands are signed
    // before subtracting, so going from 10 bytes to 4 gives -6.
    KSAdjustSizes(v.bytes, path, static_cast<std::int64_t>(dataSize) - static_cast<std::int64_t>(oldData));
    return noErr;
}

OSErr KSRemoveAtom(KSAtomContainer container, KSAtom atom)
{
    std::vector<std::size_t> path = KSAncestry(container, atom);
    // An empty path means no such atom, and a path of one is the root, which cannot be removed.
    if (path.size() < 2)
        return paramErr;
    AtomView v = KSView(container);
    const std::size_t at = path.back();
    const std::uint32_t size = v.AtomSize(at);
    // The atom's size spans its whole subtree, which goes with it, so only the ancestors are left
    // to adjust.
    path.pop_back();
    if (OSErr status = KSReplaceBytes(container, at, size, nullptr, 0))
        return status;
    v = KSView(container);
    KSAdjustSizes(v.bytes, path, -static_cast<std::int64_t>(size));
    const std::size_t parent = path.back();
    KSWriteBE16(v.bytes + parent + 14, static_cast<std::uint16_t>(v.ChildCount(parent) - 1));
    return noErr;
}

// Keeps the block in place while a caller uses a pointer from KSGetAtomDataPtr.
OSErr KSLockContainer(KSAtomContainer container)
{
    if (!container)
        return nilHandleErr;
    HLock(container);
    return MemError();
}

OSErr KSUnlockContainer(KSAtomContainer container)
{
    if (!container)
        return nilHandleErr;
    HUnlock(container);
    return MemError();
}

bool KSIsValidAtomContainer(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes || size < kRoot + kAtomHeader)
        return false;
    // The root must reach exactly to the end, so a 32-byte block needs a root size of 20. The 12
    // bytes before it are not examined.
    return KSReadBE32(bytes + kRoot) == size - kRoot && KSValidAtom(bytes, kRoot, size, 0);
}
