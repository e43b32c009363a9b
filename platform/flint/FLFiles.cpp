/*
 * Implements the toolbox's file calls on POSIX: references and specs, catalog information, and
 * creating, deleting, renaming, moving, exchanging and copying items. A call turns its FLRef or
 * FLSpec into a path, through the file registry or PathForSpec, works on that path and maps errno
 * to a status. Calls that answer a reference to a newly made item end in MakeRefAndSpec, which
 * registers it. A resource fork lives in a file of its own, so calls that move, copy or delete a
 * file deal with that one too. After a rename PathMoved must tell the registry, or it would keep
 * the old path.
 */
#include "platform/flint/FLFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/flint/internal/DeskInfoStore.h"
#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/FolderStream.h"
#include "platform/flint/internal/ForkTable.h"
#include "platform/flint/internal/ResourceForkSidecar.h"

namespace fld = flint::detail;

namespace {

// The limit in bytes of the name in an FLSpec. Longer names appear there in a shortened form,
// which PathForSpec turns back with ResolveSpecName.
constexpr std::size_t kMaxSpecNameBytes = 63;

// The name is counted, so it needs no NUL. Lengths from 1 to 255 bytes pass, then the content is
// checked; *out is already set when bdNamErr is answered.
OSErr NameFromBuffer(std::uint32_t nameLength, const char* name, std::string* out)
{
    if (!name || nameLength == 0)
        return errFSMissingName;
    if (nameLength > 255)
        return errFSNameTooLong;
    *out = std::string(name, nameLength);
    return fld::IsValidItemName(*out) ? noErr : bdNamErr;
}

// The folder that a reference names, as a path.
OSErr FolderPathOfRef(const FLRef* ref, std::string* path)
{
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, path, &st); err != noErr)
        return err;
    return S_ISDIR(st.st_mode) ? noErr : errFSNotAFolder;
}

FLUTCDateTime DateOf(std::int64_t seconds, std::uint32_t nanoseconds)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
    return FLUTCDateTimeFromTimespec(ts);
}

// Counts what a user would see as items: the "." and ".." entries and resource fork files are left
// out. A folder that cannot be opened counts as 0, with no error.
std::uint32_t CountFolderItems(const std::string& path)
{
    fld::FolderStream dir(::opendir(path.c_str()));
    if (!dir)
        return 0;
    std::uint32_t count = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || fld::IsResourceForkSidecar(name))
            continue;
        ++count;
    }
    return count;
}

// Writes a Pascal string: "clip.mov" gives 8 in name[0] and the characters from name[1] on,
// without a NUL. The cut at 63 bytes keeps the copy inside the limit that PathForSpec accepts.
void FillSpecName(FLSpec* spec, const std::string& name)
{
    const std::size_t length = std::min(name.size(), kMaxSpecNameBytes);
    spec->name[0] = static_cast<unsigned char>(length);
    std::memcpy(spec->name + 1, name.data(), length);
}

// The FLSpec and the parent folder of the item at a canonical path.
void SpecForPath(const std::string& path, const struct stat& st, FLSpec* spec, FLDirID* parentID)
{
    FLVolumeRefNum volume = fld::VolumeFor(path, st);
    std::string root;
    fld::VolumeRootPath(volume, &root);
    FLSpec result{};
    result.vRefNum = volume;
    // A volume's root has no parent folder, so it gets the fixed ID fsRtParID and the volume's
    // name. PathForSpec tests for the same ID to find the way back.
    if (path == root) {
        result.parID = fsRtParID;
        FillSpecName(&result, fld::VolumeNameForRoot(root));
    } else {
        const std::string parent = fld::ParentPath(path);
        struct stat parentStat {};
        // The parent may have vanished since the path was looked up; its ID is then 0 while the
        // rest of the spec is still filled.
        result.parID = ::stat(parent.c_str(), &parentStat) == 0 ? fld::FolderIDFor(parent, parentStat, nullptr) : 0;
        // The inode number goes into the making of the spec name along with the full name, so st
        // must describe this very item.
        FillSpecName(&result, fld::SpecNameFor(fld::LastComponent(path), static_cast<std::uint64_t>(st.st_ino)));
    }
    if (spec)
        *spec = result;
    if (parentID)
        *parentID = result.parID;
}

// The path an FLSpec names, whether or not the item exists.
OSErr PathForSpec(const FLSpec* spec, std::string* path)
{
    if (!spec || spec->name[0] > kMaxSpecNameBytes)
        return paramErr;
    const std::string name(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    // Under fsRtParID the volume number alone decides; the name in the spec is not compared.
    if (spec->parID == fsRtParID)
        return fld::VolumeRootPath(spec->vRefNum, path);
    std::string folder;
    if (OSErr err = fld::FolderPath(spec->vRefNum, spec->parID, &folder); err != noErr)
        return err;
    // An empty name stands for the folder itself. Calls that create an item refuse this case
    // themselves, after this function has answered.
    if (name.empty()) {
        *path = folder;
        return noErr;
    }
    if (!fld::IsValidItemName(name))
        return bdNamErr;
    std::string candidate = fld::JoinPath(folder, name);
    struct stat st {};
    // The name as written wins, and lstat lets a link with a missing target count as present.
    // Failing that, the name may be the short form of a longer one. If neither exists, the plain
    // path stays, which is what FLpCreate needs.
    if (::lstat(candidate.c_str(), &st) != 0) {
        const std::string longName = fld::ResolveSpecName(folder, name);
        if (!longName.empty())
            candidate = fld::JoinPath(folder, longName);
    }
    *path = std::move(candidate);
    return noErr;
}

OSErr ApplyCatalogInfo(const std::string& path, const struct stat& st, FLCatalogInfoBitmap whichInfo,
                       const FLCatalogInfo* info)
{
    // Bits that cannot be set are refused before the first change, so such a call has no effect on
    // the item.
    if ((whichInfo & ~kFLCatInfoSettableInfo) != 0)
        return errFSBadInfoBitmap;
    if (whichInfo == kFLCatInfoNone)
        return noErr;
    if (!info)
        return paramErr;
    const bool isFolder = S_ISDIR(st.st_mode);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits, which
    // chmod does not take.
    mode_t mode = st.st_mode & 07777;
    if (whichInfo & kFLCatInfoPermissions)
        mode = info->permissions.mode & 07777;
    // An item counts as locked when its owner has no write permission. FLGetCatalogInfo and
    // FLDeleteObject apply the same test.
    const bool wasLocked = (st.st_mode & S_IWUSR) == 0;
    bool lock = wasLocked;
    // When both are given, the node flags decide the lock and the permissions supply the other
    // bits. Permissions alone lock the item if they lack the owner's write bit.
    if (whichInfo & kFLCatInfoNodeFlags)
        lock = (info->nodeFlags & kFLNodeLockedMask) != 0;
    else if (whichInfo & kFLCatInfoPermissions)
        lock = (mode & S_IWUSR) == 0;

    // Unlock first and lock last, so that the other changes can be written.
    if (wasLocked && !lock && ::chmod(path.c_str(), mode | S_IWUSR) != 0)
        return FLErrnoToOSErr(errno);

    if (whichInfo & (kFLCatInfoDeskInfo | kFLCatInfoExtDeskInfo)) {
        // A part that was not asked for is passed as null, which WriteDeskInfo takes as an order
        // to keep the stored value.
        const FLDeskInfo* desk = (whichInfo & kFLCatInfoDeskInfo) ? &info->deskInfo : nullptr;
        const std::uint8_t* ext = (whichInfo & kFLCatInfoExtDeskInfo) ? info->extDeskInfo : nullptr;
        // A locked file's Desk information still changes (its contents do
        // not); the system asks for write access to extended attributes, so
        // the lock is lifted for the moment of the write.
        const bool lift = wasLocked && lock;
        if (lift && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
            return FLErrnoToOSErr(errno);
        const OSErr err = fld::WriteDeskInfo(path, isFolder, desk, ext);
        // The lock is put back even when the write failed. The error of the write comes first; a
        // failing chmod is reported only if there was none.
        if (lift && ::chmod(path.c_str(), st.st_mode & 07777) != 0 && err == noErr)
            return FLErrnoToOSErr(errno);
        if (err != noErr)
            return err;
    }
    if (whichInfo & (kFLCatInfoContentMod | kFLCatInfoAccessDate)) {
        // UTIME_OMIT leaves a time as it is, so asking for one date does not disturb the other.
        // Index 0 is the access time, index 1 the modification time.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (whichInfo & kFLCatInfoAccessDate)
            times[0] = FLTimespecFromUTCDateTime(info->accessDate);
        if (whichInfo & kFLCatInfoContentMod)
            times[1] = FLTimespecFromUTCDateTime(info->contentModDate);
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return FLErrnoToOSErr(errno);
    }
    // Locking takes the write bit from everyone, unlocking gives it back to the owner alone: 0755
    // becomes 0555 when locked, and 0444 becomes 0644 when unlocked.
    mode_t finalMode = lock ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (!(whichInfo & (kFLCatInfoNodeFlags | kFLCatInfoPermissions)))
        finalMode = st.st_mode & 07777;
    if (finalMode != (st.st_mode & 07777) || (wasLocked && !lock)) {
        if (::chmod(path.c_str(), finalMode) != 0)
            return FLErrnoToOSErr(errno);
    }
    return noErr;
}

// The item must exist, since its canonical path and stat come from the disk. The three outputs are
// optional; newDirID gets 0 for an item that is no folder.
OSErr MakeRefAndSpec(const std::string& path, FLRef* newRef, FLSpec* newSpec, FLDirID* newDirID)
{
    std::string canonical;
    struct stat st {};
    if (OSErr err = fld::CanonicalPath(path, &canonical, &st); err != noErr)
        return err;
    const FLRef ref = fld::RegisterItem(canonical, st);
    if (newRef)
        *newRef = ref;
    if (newSpec)
        SpecForPath(canonical, st, newSpec, nullptr);
    if (newDirID)
        *newDirID = S_ISDIR(st.st_mode) ? fld::FolderIDFor(canonical, st, nullptr) : 0;
    return noErr;
}

// Creates an empty file; the new file is removed again when its catalog
// information cannot be set, so a failure leaves nothing behind.
OSErr CreateFileAt(const std::string& path, FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* info)
{
    // O_EXCL makes the check for an existing name and the creation one step, so an existing file
    // is never opened or emptied; the caller gets dupFNErr. Mode 0600 keeps the file to its owner
    // until the catalog information is applied.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return FLErrnoToOSErr(errno);
    ::close(fd);
    // A resource fork left behind by an earlier file of that name is not this file's.
    ::unlink(fld::ResourceForkPath(path).c_str());
    struct stat st {};
    OSErr err = ::stat(path.c_str(), &st) == 0 ? noErr : FLErrnoToOSErr(errno);
    if (err == noErr)
        err = ApplyCatalogInfo(path, st, whichInfo, info);
    if (err != noErr)
        ::unlink(path.c_str());
    return err;
}

OSErr CreateFolderAt(const std::string& path, FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* info)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        return FLErrnoToOSErr(errno);
    struct stat st {};
    OSErr err = ::stat(path.c_str(), &st) == 0 ? noErr : FLErrnoToOSErr(errno);
    if (err == noErr)
        err = ApplyCatalogInfo(path, st, whichInfo, info);
    // Reached only for a folder made just above, as a failed mkdir has already returned. rmdir
    // would refuse to remove it if something had been put inside meanwhile.
    if (err != noErr)
        ::rmdir(path.c_str());
    return err;
}

// Renames without replacing: dupFNErr when the destination exists.
OSErr RenameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one step here. EINVAL or ENOSYS means the flag is not
    // available; other errors are final, among them EEXIST, which becomes dupFNErr.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return noErr;
    if (errno != EINVAL && errno != ENOSYS)
        return FLErrnoToOSErr(errno);
    // A file system without the no-replace rename: a hard link refuses an
    // existing name just as well (files only; folders fall back to a check).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return dupFNErr;
    return ::rename(from.c_str(), to.c_str()) == 0 ? noErr : FLErrnoToOSErr(errno);
}

// Moves a file's resource fork after its file; a missing one is no failure.
void MoveResourceFork(const std::string& from, const std::string& to)
{
    const std::string fromFork = fld::ResourceForkPath(from);
    if (::access(fromFork.c_str(), F_OK) == 0)
        ::rename(fromFork.c_str(), fld::ResourceForkPath(to).c_str());
}

// Swaps the names of two items at once; where the file system cannot, by
// three renames through a free name beside the first.
OSErr ExchangeNames(const std::string& a, const std::string& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return noErr;
    if (errno != EINVAL && errno != ENOSYS)
        return FLErrnoToOSErr(errno);
    std::string aside;
    // For "/d/x" the names tried are "/d/x.exchange-0", "/d/x.exchange-1" and so on. dupFNErr
    // moves on to the next number, and another error ends the exchange with nothing changed.
    for (int n = 0;; ++n) {
        aside = a + ".exchange-" + std::to_string(n);
        if (OSErr err = RenameNoReplace(a, aside); err == noErr)
            break;
        else if (err != dupFNErr)
            return err;
    }
    if (::rename(b.c_str(), a.c_str()) != 0) {
        // The status is taken before the next rename, which puts the first item back and may
        // overwrite errno.
        const OSErr err = FLErrnoToOSErr(errno);
        ::rename(aside.c_str(), a.c_str());
        return err;
    }
    return ::rename(aside.c_str(), b.c_str()) == 0 ? noErr : FLErrnoToOSErr(errno);
}

// The file goes first, its resource fork follows, and the registry is told last. If the first
// rename fails, the fork and the kept paths still match the file.
OSErr MoveItem(const std::string& from, const std::string& to, bool isFolder)
{
    if (OSErr err = RenameNoReplace(from, to); err != noErr)
        return err;
    if (!isFolder)
        MoveResourceFork(from, to);
    fld::PathMoved(from, to);
    return noErr;
}

// Copies the data alone, into a file that must not exist yet (dupFNErr otherwise). A failure later
// on leaves a partial file, which FLCopyObject removes.
OSErr CopyBytes(const std::string& from, const std::string& to, mode_t mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FLErrnoToOSErr(errno);
    const int out = ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved because close may change errno.
        const int err = errno;
        ::close(in);
        return FLErrnoToOSErr(err);
    }
    OSErr result = noErr;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result = FLErrnoToOSErr(errno);
            break;
        }
        ssize_t done = 0;
        // write may take fewer bytes than offered. With 65536 bytes read and 40000 written, the
        // next round offers the remaining 25536 from that offset. EINTR repeats the same piece;
        // another error sets result, which ends both loops.
        while (done < got && result == noErr) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno != EINTR)
                    result = FLErrnoToOSErr(errno);
                continue;
            }
            done += put;
        }
        if (result != noErr)
            break;
    }
    // The copy stays at 0600 while its data is incomplete. The mask 0777 drops the setuid, setgid
    // and sticky bits, so a copy does not inherit them.
    if (result == noErr && ::fchmod(out, mode & 0777) != 0)
        result = FLErrnoToOSErr(errno);
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts as part of the
    // copy.
    if (::close(out) != 0 && result == noErr)
        result = FLErrnoToOSErr(errno);
    return result;
}

struct ExtensionCodes {
    const char* extension;
    OSType type;
    OSType creator;
};

// Extensions must be entered in lower case, since the lookup converts the name's extension and
// then compares exactly. The first match wins.
constexpr ExtensionCodes kExtensionCodes[] = {
    {"dv", FourCC("dvc!"), kUnknownType},   {"dif", FourCC("dvc!"), kUnknownType},
    {"mov", FourCC("MooV"), kUnknownType},  {"qt", FourCC("MooV"), kUnknownType},
    {"mp4", FourCC("mpg4"), kUnknownType},  {"m4v", FourCC("mpg4"), kUnknownType},
    {"3gp", FourCC("mpg4"), kUnknownType},  {"aif", FourCC("AIFF"), kUnknownType},
    {"aiff", FourCC("AIFF"), kUnknownType}, {"aifc", FourCC("AIFC"), kUnknownType},
    {"mp3", FourCC("MPG3"), kUnknownType},  {"m4a", FourCC("M4A "), kUnknownType},
    {"m4p", FourCC("m4p "), kUnknownType},  {"wav", FourCC("WAVE"), kUnknownType},
    {"jpg", FourCC("JPEG"), kUnknownType},  {"jpeg", FourCC("JPEG"), kUnknownType},
    {"png", FourCC("PNGf"), kUnknownType},  {"gif", FourCC("GIFf"), kUnknownType},
    {"tif", FourCC("TIFF"), kUnknownType},  {"tiff", FourCC("TIFF"), kUnknownType},
    {"bmp", FourCC("BMPf"), kUnknownType},  {"pct", FourCC("PICT"), kUnknownType},
    {"pict", FourCC("PICT"), kUnknownType}, {"psd", FourCC("8BPS"), kUnknownType},
    {"txt", FourCC("TEXT"), kUnknownType},  {"torvelproj", FourCC("TeXT"), FourCC("Qlmk")},
};

} // namespace

// Goes by the name alone and does not touch the disk. "Clip.MOV" gives the extension "mov" and so
// the type 'MooV', with kUnknownType as creator. A null name or an unknown extension gives
// kUnknownType for both, and either output may be null.
void FLTypeAndCreatorForName(const char* name, OSType* fileType, OSType* creator)
{
    OSType type = kUnknownType;
    OSType maker = kUnknownType;
    const std::string_view text = name ? std::string_view(name) : std::string_view();
    const std::size_t dot = text.rfind('.');
    // A dot at the very start marks a hidden file and one at the end has nothing after it, so
    // ".mov" and "clip." have no extension here.
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < text.size()) {
        std::string extension(text.substr(dot + 1));
        // The lambda takes unsigned char because tolower is undefined for negative values, which
        // bytes above 0x7F would be where char is signed.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const ExtensionCodes& codes : kExtensionCodes) {
            if (extension == codes.extension) {
                type = codes.type;
                maker = codes.creator;
                break;
            }
        }
    }
    if (fileType)
        *fileType = type;
    if (creator)
        *creator = maker;
}

OSStatus FLPathMakeRef(const std::uint8_t* path, FLRef* ref, Boolean* isDirectory)
{
    if (!path || !ref)
        return paramErr;
    std::string canonical;
    struct stat st {};
    if (OSErr err = fld::CanonicalPath(reinterpret_cast<const char*>(path), &canonical, &st); err != noErr)
        return err;
    *ref = fld::RegisterItem(canonical, st);
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    return noErr;
}

OSStatus FLRefMakePath(const FLRef* ref, std::uint8_t* path, std::uint32_t maxPathSize)
{
    if (!path || maxPathSize == 0)
        return paramErr;
    std::string kept;
    if (OSErr err = fld::PathForRef(ref, &kept, nullptr); err != noErr)
        return err;
    // Counts the NUL too: a path of 10 bytes needs a buffer of 11. The caller's buffer is not
    // touched when it is too small.
    if (kept.size() + 1 > maxPathSize)
        return pathTooLongErr;
    std::memcpy(path, kept.c_str(), kept.size() + 1);
    return noErr;
}

// Compares the node keys inside the references and not their paths, so two references to an item
// still match after it was renamed.
OSErr FLCompareRefs(const FLRef* ref1, const FLRef* ref2)
{
    fld::NodeKey a;
    fld::NodeKey b;
    if (!fld::DecodeRef(ref1, &a) || !fld::DecodeRef(ref2, &b))
        return errFSBadFSRef;
    return a == b ? noErr : errFSRefsDifferent;
}

OSErr FLpMakeFLRef(const FLSpec* spec, FLRef* newRef)
{
    if (!newRef)
        return paramErr;
    std::string path;
    if (OSErr err = PathForSpec(spec, &path); err != noErr)
        return err;
    return MakeRefAndSpec(path, newRef, nullptr, nullptr);
}

// Covers three cases: the volume itself under fsRtParID, the folder dirID itself when the name is
// empty or null, and an item inside that folder.
OSErr FLMakeFLSpec(FLVolumeRefNum vRefNum, FLDirID dirID, ConstStringPtr name, FLSpec* spec)
{
    if (!spec)
        return paramErr;
    const std::string itemName = name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
    if (itemName.size() > kMaxSpecNameBytes)
        return bdNamErr;
    std::string folder;
    if (dirID == fsRtParID) {
        // The parent of the roots holds the volumes by name.
        if (OSErr err = fld::VolumeRootPath(vRefNum, &folder); err != noErr)
            return err;
        // An empty name accepts the volume that vRefNum names; a name that is given must match it
        // exactly.
        if (!itemName.empty() && itemName != fld::VolumeNameForRoot(folder))
            return nsvErr;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return nsvErr;
        SpecForPath(folder, st, spec, nullptr);
        return noErr;
    }
    if (OSErr err = fld::FolderPath(vRefNum, dirID, &folder); err != noErr)
        return err;
    if (itemName.empty()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return dirNFErr;
        SpecForPath(folder, st, spec, nullptr);
        return noErr;
    }
    if (!fld::IsValidItemName(itemName))
        return bdNamErr;
    FLSpec result{};
    result.vRefNum = vRefNum;
    result.parID = dirID;
    FillSpecName(&result, itemName);
    *spec = result;
    // *spec is filled before the item is looked for, so fnfErr still leaves a spec that FLpCreate
    // or FLpDirCreate can use.
    std::string path;
    if (OSErr err = PathForSpec(spec, &path); err != noErr)
        return err;
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // item.
    return ::lstat(path.c_str(), &st) == 0 ? noErr : fnfErr;
}

// The item need not exist: the path is built from the spec, so a caller can ask where a new file
// would go.
OSStatus FLSpecMakePath(const FLSpec* spec, std::uint8_t* path, std::uint32_t maxPathSize)
{
    if (!path || maxPathSize == 0)
        return paramErr;
    std::string result;
    if (OSErr err = PathForSpec(spec, &result); err != noErr)
        return err;
    if (result.size() + 1 > maxPathSize)
        return pathTooLongErr;
    std::memcpy(path, result.c_str(), result.size() + 1);
    return noErr;
}

// Collects the answers in a local record first and then copies the requested fields. The name,
// spec and parent outputs are independent of whichInfo and may each be null; with kFLCatInfoNone
// so may catalogInfo.
OSErr FLGetCatalogInfo(const FLRef* ref, FLCatalogInfoBitmap whichInfo, FLCatalogInfo* catalogInfo,
                       FLName* outName, FLSpec* spec, FLRef* parentRef)
{
    if (whichInfo != kFLCatInfoNone && !catalogInfo)
        return paramErr;
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, &path, &st); err != noErr)
        return err;
    const bool isFolder = S_ISDIR(st.st_mode);

    if (whichInfo != kFLCatInfoNone) {
        FLCatalogInfo info{};
        if (whichInfo & kFLCatInfoNodeFlags) {
            info.nodeFlags = fld::OpenForkNodeFlags(fld::KeyOf(st));
            if (isFolder)
                info.nodeFlags |= kFLNodeIsDirectoryMask;
            if ((st.st_mode & S_IWUSR) == 0)
                info.nodeFlags |= kFLNodeLockedMask;
        }
        if (whichInfo & (kFLCatInfoVolume | kFLCatInfoParentDirID))
            SpecForPath(path, st, nullptr, &info.parentDirID);
        if (whichInfo & kFLCatInfoVolume)
            info.volume = fld::VolumeFor(path, st);
        // For a file the zero from the cleared record stays, as only folders have an ID here.
        if ((whichInfo & kFLCatInfoNodeID) && isFolder)
            info.nodeID = fld::FolderIDFor(path, st, nullptr);
        if (whichInfo & (kFLCatInfoCreateDate | kFLCatInfoContentMod | kFLCatInfoAttrMod | kFLCatInfoAccessDate)) {
            struct statx sx {};
            // stat has no creation time, so statx is asked for it. stx_mask tells whether the file
            // system really supplied one; if not, the time of the last attribute change stands in.
            const bool haveStatx = ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
            info.contentModDate = DateOf(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
            info.attributeModDate = DateOf(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
            info.accessDate = DateOf(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec));
            info.createDate = (haveStatx && (sx.stx_mask & STATX_BTIME))
                                  ? DateOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                  : info.attributeModDate;
        }
        if (whichInfo & kFLCatInfoPermissions) {
            info.permissions.userID = st.st_uid;
            info.permissions.groupID = st.st_gid;
            info.permissions.mode = static_cast<std::uint16_t>(st.st_mode & 07777);
        }
        if (whichInfo & (kFLCatInfoDeskInfo | kFLCatInfoExtDeskInfo)) {
            fld::ReadDeskInfo(path, isFolder, &info.deskInfo, info.extDeskInfo);
            // Set in the answer only and not stored, so it follows what the item is on disk.
            if (S_ISLNK(st.st_mode))
                info.deskInfo.file.deskFlags |= kIsAlias;
        }
        if ((whichInfo & kFLCatInfoValence) && isFolder)
            info.valence = CountFolderItems(path);
        if ((whichInfo & kFLCatInfoDataSizes) && !isFolder) {
            info.dataLogicalSize = static_cast<std::uint64_t>(st.st_size);
            // st_blocks counts units of 512 bytes whatever the block size of the file system: 8
            // blocks are 4096 bytes. For a sparse file this can be less than the logical size.
            info.dataPhysicalSize = static_cast<std::uint64_t>(st.st_blocks) * 512u;
        }
        if ((whichInfo & kFLCatInfoRsrcSizes) && !isFolder) {
            struct stat rs {};
            // A file without a resource fork is no error; both sizes stay 0.
            if (::stat(fld::ResourceForkPath(path).c_str(), &rs) == 0) {
                info.rsrcLogicalSize = static_cast<std::uint64_t>(rs.st_size);
                info.rsrcPhysicalSize = static_cast<std::uint64_t>(rs.st_blocks) * 512u;
            }
        }
        // Only the fields asked for change in the caller's record.
        const FLCatalogInfoBitmap w = whichInfo;
        if (w & kFLCatInfoNodeFlags) catalogInfo->nodeFlags = info.nodeFlags;
        if (w & kFLCatInfoVolume) catalogInfo->volume = info.volume;
        if (w & kFLCatInfoParentDirID) catalogInfo->parentDirID = info.parentDirID;
        if (w & kFLCatInfoNodeID) catalogInfo->nodeID = info.nodeID;
        if (w & kFLCatInfoCreateDate) catalogInfo->createDate = info.createDate;
        if (w & kFLCatInfoContentMod) catalogInfo->contentModDate = info.contentModDate;
        if (w & kFLCatInfoAttrMod) catalogInfo->attributeModDate = info.attributeModDate;
        if (w & kFLCatInfoAccessDate) catalogInfo->accessDate = info.accessDate;
        if (w & kFLCatInfoPermissions) catalogInfo->permissions = info.permissions;
        if (w & kFLCatInfoDeskInfo) catalogInfo->deskInfo = info.deskInfo;
        if (w & kFLCatInfoExtDeskInfo) std::memcpy(catalogInfo->extDeskInfo, info.extDeskInfo, 16);
        if (w & kFLCatInfoValence) catalogInfo->valence = info.valence;
        if (w & kFLCatInfoDataSizes) {
            catalogInfo->dataLogicalSize = info.dataLogicalSize;
            catalogInfo->dataPhysicalSize = info.dataPhysicalSize;
        }
        if (w & kFLCatInfoRsrcSizes) {
            catalogInfo->rsrcLogicalSize = info.rsrcLogicalSize;
            catalogInfo->rsrcPhysicalSize = info.rsrcPhysicalSize;
        }
    }

    std::string root;
    fld::VolumeRootPath(fld::VolumeFor(path, st), &root);
    if (outName) {
        // The root is shown by its volume name, since its path has no useful last part. This is
        // the full name up to 255 bytes, while the spec carries the form limited to 63.
        const std::string name = path == root ? fld::VolumeNameForRoot(root) : fld::LastComponent(path);
        outName->length = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 255));
        std::memcpy(outName->text, name.data(), outName->length);
        outName->text[outName->length] = '\0';
    }
    if (spec)
        SpecForPath(path, st, spec, nullptr);
    if (parentRef) {
        if (path == root) {
            *parentRef = FLRef{}; // the roots have no folder above them
        } else {
            const std::string parent = fld::ParentPath(path);
            struct stat parentStat {};
            if (::stat(parent.c_str(), &parentStat) != 0)
                return FLErrnoToOSErr(errno);
            *parentRef = fld::RegisterItem(parent, parentStat);
        }
    }
    return noErr;
}

OSErr FLSetCatalogInfo(const FLRef* ref, FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo)
{
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, &path, &st); err != noErr)
        return err;
    // A symbolic link keeps no information of its own: the changes (modes,
    // dates, extended attributes) go to what it points at, judged by that.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return FLErrnoToOSErr(errno);
    // The bitmap and the null record are checked there, after the reference has been resolved, so
    // a bad reference is reported first.
    return ApplyCatalogInfo(path, st, whichInfo, catalogInfo);
}

OSErr FLCreateFileUnicode(const FLRef* parentRef, std::uint32_t nameLength, const char* name,
                          FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo, FLRef* newRef,
                          FLSpec* newSpec)
{
    std::string folder;
    if (OSErr err = FolderPathOfRef(parentRef, &folder); err != noErr)
        return err;
    std::string itemName;
    if (OSErr err = NameFromBuffer(nameLength, name, &itemName); err != noErr)
        return err;
    const std::string path = fld::JoinPath(folder, itemName);
    if (OSErr err = CreateFileAt(path, whichInfo, catalogInfo); err != noErr)
        return err;
    // Runs after the catalog information is applied, so the reference and spec describe the
    // finished file.
    return MakeRefAndSpec(path, newRef, newSpec, nullptr);
}

OSErr FLCreateDirectoryUnicode(const FLRef* parentRef, std::uint32_t nameLength, const char* name,
                               FLCatalogInfoBitmap whichInfo, const FLCatalogInfo* catalogInfo, FLRef* newRef,
                               FLSpec* newSpec, FLDirID* newDirID)
{
    std::string folder;
    if (OSErr err = FolderPathOfRef(parentRef, &folder); err != noErr)
        return err;
    std::string itemName;
    if (OSErr err = NameFromBuffer(nameLength, name, &itemName); err != noErr)
        return err;
    const std::string path = fld::JoinPath(folder, itemName);
    if (OSErr err = CreateFolderAt(path, whichInfo, catalogInfo); err != noErr)
        return err;
    return MakeRefAndSpec(path, newRef, newSpec, newDirID);
}

OSErr FLpCreate(const FLSpec* spec, OSType creator, OSType fileType)
{
    std::string path;
    if (OSErr err = PathForSpec(spec, &path); err != noErr)
        return err;
    // spec cannot be null here, as PathForSpec has refused that. An empty name would otherwise
    // mean creating the parent folder itself.
    if (spec->name[0] == 0)
        return errFSMissingName;
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = fileType;
    info.deskInfo.file.fileCreator = creator;
    return CreateFileAt(path, kFLCatInfoDeskInfo, &info);
}

OSErr FLpDirCreate(const FLSpec* spec, FLDirID* createdDirID)
{
    std::string path;
    if (OSErr err = PathForSpec(spec, &path); err != noErr)
        return err;
    if (spec->name[0] == 0)
        return errFSMissingName;
    if (OSErr err = CreateFolderAt(path, kFLCatInfoNone, nullptr); err != noErr)
        return err;
    return MakeRefAndSpec(path, nullptr, nullptr, createdDirID);
}

OSErr FLDeleteObject(const FLRef* ref)
{
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, &path, &st); err != noErr)
        return err;
    // rmdir takes only an empty folder; a full one gives ENOTEMPTY, which becomes fBsyErr.
    // Contents are not deleted along with it.
    if (S_ISDIR(st.st_mode))
        return ::rmdir(path.c_str()) == 0 ? noErr : FLErrnoToOSErr(errno);
    // POSIX would let an open file be unlinked, so the fork table has to be asked.
    if (fld::OpenForkNodeFlags(fld::KeyOf(st)) != 0)
        return fBsyErr;
    // unlink needs write permission on the folder and not on the file, so the lock has an effect
    // only through this test.
    if ((st.st_mode & S_IWUSR) == 0)
        return fLckdErr;
    // The file goes first: if that fails, its resource fork is still there.
    if (::unlink(path.c_str()) != 0)
        return FLErrnoToOSErr(errno);
    ::unlink(fld::ResourceForkPath(path).c_str());
    return noErr;
}

OSErr FLRenameUnicode(const FLRef* ref, std::uint32_t nameLength, const char* name, FLRef* newRef)
{
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, &path, &st); err != noErr)
        return err;
    std::string itemName;
    if (OSErr err = NameFromBuffer(nameLength, name, &itemName); err != noErr)
        return err;
    const std::string target = fld::JoinPath(fld::ParentPath(path), itemName);
    // The present name is accepted and changes nothing; passed on to MoveItem, it would meet
    // itself and answer dupFNErr.
    if (target != path) {
        if (OSErr err = MoveItem(path, target, S_ISDIR(st.st_mode)); err != noErr)
            return err;
    }
    if (newRef)
        *newRef = fld::EncodeRef(fld::KeyOf(st));
    return noErr;
}

OSErr FLMoveObject(const FLRef* ref, const FLRef* destDirectory, FLRef* newRef)
{
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(ref, &path, &st); err != noErr)
        return err;
    std::string folder;
    if (OSErr err = FolderPathOfRef(destDirectory, &folder); err != noErr)
        return err;
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0)
        return FLErrnoToOSErr(errno);
    // A rename cannot cross devices, and this call does not fall back to copying.
    if (folderStat.st_dev != st.st_dev)
        return badMovErr;
    // Refuses to move a folder into itself or below. With path "/a" the folder "/a/b" begins with
    // "/a/" and is refused, while "/ab" is not, thanks to the added slash.
    if (S_ISDIR(st.st_mode) && (folder == path || folder.rfind(path + "/", 0) == 0))
        return badMovErr;
    const std::string target = fld::JoinPath(folder, fld::LastComponent(path));
    if (target != path) {
        if (OSErr err = MoveItem(path, target, S_ISDIR(st.st_mode)); err != noErr)
            return err;
    }
    if (newRef)
        *newRef = fld::EncodeRef(fld::KeyOf(st));
    return noErr;
}

OSErr FLExchangeObjects(const FLRef* ref1, const FLRef* ref2)
{
    std::string path1;
    std::string path2;
    struct stat st1 {};
    struct stat st2 {};
    if (OSErr err = fld::PathForRef(ref1, &path1, &st1); err != noErr)
        return err;
    if (OSErr err = fld::PathForRef(ref2, &path2, &st2); err != noErr)
        return err;
    // Only items that are no folders can be swapped, because the steps below handle each one's
    // resource fork.
    if (S_ISDIR(st1.st_mode) || S_ISDIR(st2.st_mode))
        return notAFileErr;
    if (st1.st_dev != st2.st_dev)
        return badMovErr;
    if (path1 == path2)
        return noErr;
    if (OSErr err = ExchangeNames(path1, path2); err != noErr)
        return err;
    // The resource forks go with their files.
    const std::string fork1 = fld::ResourceForkPath(path1);
    const std::string fork2 = fld::ResourceForkPath(path2);
    // Looked up after the files have changed names, but the forks still lie under their old ones,
    // so fork1 belongs to the file now at path2.
    const bool hasFork1 = ::access(fork1.c_str(), F_OK) == 0;
    const bool hasFork2 = ::access(fork2.c_str(), F_OK) == 0;
    if (hasFork1 && hasFork2)
        ExchangeNames(fork1, fork2);
    else if (hasFork1)
        ::rename(fork1.c_str(), fork2.c_str());
    else if (hasFork2)
        ::rename(fork2.c_str(), fork1.c_str());
    // Each kept path now belongs to the other file.
    const std::string marker = std::string("//exchanging") + path1;
    // The swap goes through a third name. Moving path1 straight to path2 would put both files
    // under one path, and the next call could no longer tell them apart.
    fld::PathMoved(path1, marker);
    fld::PathMoved(path2, path1);
    fld::PathMoved(marker, path2);
    return noErr;
}

// Copies data, user attributes, resource fork and modification date, in that order. An existing
// target is not replaced, and folders are refused with notAFileErr.
OSErr FLCopyObject(const FLRef* source, const FLRef* destDirectory, std::uint32_t nameLength, const char* newName,
                   FLRef* newRef)
{
    std::string path;
    struct stat st {};
    if (OSErr err = fld::PathForRef(source, &path, &st); err != noErr)
        return err;
    // Copying a symbolic link copies what it points at, with that file's modes.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return FLErrnoToOSErr(errno);
    if (S_ISDIR(st.st_mode))
        return notAFileErr;
    std::string folder;
    if (OSErr err = FolderPathOfRef(destDirectory, &folder); err != noErr)
        return err;
    std::string itemName = fld::LastComponent(path);
    // Without newName the copy keeps the source's name and nameLength is ignored.
    if (newName) {
        if (OSErr err = NameFromBuffer(nameLength, newName, &itemName); err != noErr)
            return err;
    }
    const std::string target = fld::JoinPath(folder, itemName);
    OSErr err = CopyBytes(path, target, st.st_mode);
    if (err == noErr)
        err = fld::CopyExtendedAttributes(path, target);
    const std::string sourceFork = fld::ResourceForkPath(path);
    const std::string targetFork = fld::ResourceForkPath(target);
    if (err == noErr && ::access(sourceFork.c_str(), F_OK) == 0) {
        ::unlink(targetFork.c_str());
        // CopyBytes insists on a new file, so a fork left under the target's name had to go first.
        err = CopyBytes(sourceFork, targetFork, 0600);
    }
    if (err == noErr) {
        // A copy keeps the date its content was last changed, as the user expects.
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        // Comes after the data is written, since writing sets the modification time to the
        // present.
        if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
            err = FLErrnoToOSErr(errno);
    }
    if (err != noErr) {
        // dupFNErr means the target was there before this call and belongs to someone else, so it
        // must stay. After other errors the partial copy is removed.
        if (err != dupFNErr) {
            ::unlink(target.c_str());
            ::unlink(targetFork.c_str());
        }
        return err;
    }
    return MakeRefAndSpec(target, newRef, nullptr, nullptr);
}
