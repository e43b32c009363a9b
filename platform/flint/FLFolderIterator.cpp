/*
 * Lists the items directly inside a folder in batches, on top of a POSIX directory stream. Opening
 * resolves the container's path and hands the caller a heap record holding the stream, the path
 * and the folder's modification time. Each bulk call picks up where the stream last stopped and
 * fills the caller's arrays, and closing destroys the record. The record has no lock of its own,
 * so calls on one iterator must not overlap.
 */
#include "platform/flint/FLFolderIterator.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/FolderStream.h"
#include "platform/flint/internal/ResourceForkSidecar.h"

struct FLIteratorRecord {
    static constexpr std::uint32_t kMagic = 0x464C4974; // 'FLIt'
    std::uint32_t magic = kMagic;
    std::string path;
    flint::detail::FolderStream stream;
    // Set once at opening and not refreshed, so every batch is compared with the same moment.
    struct timespec modifiedAtOpen {};
    bool ended = false;
};

namespace {

bool IsLiveIterator(FLIterator iterator)
{
    return iterator && iterator->magic == FLIteratorRecord::kMagic;
}

bool FolderChangedSinceOpen(const FLIteratorRecord& it)
{
    struct stat st {};
    // A folder that can no longer be examined under its path counts as changed.
    if (::stat(it.path.c_str(), &st) != 0)
        return true;
    return st.st_mtim.tv_sec != it.modifiedAtOpen.tv_sec || st.st_mtim.tv_nsec != it.modifiedAtOpen.tv_nsec;
}

// The reference of one entry; false when it vanished or is a dangling link.
bool RefForEntry(const std::string& folder, const char* name, FLRef* ref)
{
    const std::string path = flint::detail::JoinPath(folder, name);
    struct stat st {};
    // lstat does not follow links, so a link is seen as one and takes the branch that registers
    // its target instead.
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        std::string canonical;
        if (flint::detail::CanonicalPath(path, &canonical, &st) != noErr)
            return false;
        *ref = flint::detail::RegisterItem(canonical, st);
        return true;
    }
    *ref = flint::detail::RegisterItem(path, st);
    return true;
}

} // namespace

OSErr FLOpenIterator(const FLRef* container, std::uint32_t iteratorFlags, FLIterator* iterator)
{
    if (!iterator)
        return paramErr;
    *iterator = nullptr;
    if (iteratorFlags != kFLIterateFlat)
        return errFSBadIteratorFlags;
    std::string path;
    struct stat st {};
    if (OSErr err = flint::detail::PathForRef(container, &path, &st); err != noErr)
        return err;
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    auto record = std::make_unique<FLIteratorRecord>();
    record->stream.reset(::opendir(path.c_str()));
    if (!record->stream)
        return FLErrnoToOSErr(errno);
    record->path = std::move(path);
    // This time was taken before opendir, so a change that falls between the two steps is still
    // reported.
    record->modifiedAtOpen = st.st_mtim;
    *iterator = record.release();
    return noErr;
}

OSErr FLCloseIterator(FLIterator iterator)
{
    if (!IsLiveIterator(iterator))
        return errFSIteratorNotFound;
    iterator->magic = 0;
    delete iterator;
    return noErr;
}

OSErr FLGetCatalogInfoBulk(FLIterator iterator, std::uint32_t maximumObjects, std::uint32_t* actualObjects,
                           Boolean* containerChanged, FLCatalogInfoBitmap whichInfo, FLCatalogInfo* catalogInfos,
                           FLRef* refs, FLSpec* specs, FLName* names)
{
    if (actualObjects)
        *actualObjects = 0;
    if (containerChanged)
        *containerChanged = 0;
    if (!IsLiveIterator(iterator))
        return errFSIteratorNotFound;
    if (maximumObjects == 0 || !actualObjects)
        return errFSBadItemCount;
    if (whichInfo != kFLCatInfoNone && !catalogInfos)
        return paramErr;
    if (containerChanged)
        *containerChanged = FolderChangedSinceOpen(*iterator) ? 1 : 0;

    std::uint32_t count = 0;
    while (count < maximumObjects && !iterator->ended) {
        // readdir returns null both at the end and on failure. Only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(iterator->stream.get());
        if (!entry) {
            if (errno != 0)
                return FLErrnoToOSErr(errno);
            iterator->ended = true;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || flint::detail::IsResourceForkSidecar(name))
            continue;
        FLRef ref{};
        if (!RefForEntry(iterator->path, entry->d_name, &ref))
            continue;
        // Slots are addressed by count, which grows only after an entry succeeds, so the arrays
        // stay dense. If the second of three entries is dropped, the third lands at index 1.
        FLCatalogInfo* info = catalogInfos ? &catalogInfos[count] : nullptr;
        if (FLGetCatalogInfo(&ref, whichInfo, info, names ? &names[count] : nullptr,
                             specs ? &specs[count] : nullptr, nullptr) != noErr)
            continue; // gone between the listing and the look
        if (refs)
            refs[count] = ref;
        ++count;
    }
    *actualObjects = count;
    // With three items and maximumObjects 3, the first call answers noErr and the next one
    // errFSNoMoreItems with a count of 0. With maximumObjects 4, the first call already answers
    // errFSNoMoreItems, with a count of 3.
    return iterator->ended ? errFSNoMoreItems : noErr;
}
