/*
 * Locates the current user's standard folders, moves items into the Trash and tells whether a path
 * lies in one. Folder paths are worked out afresh at each call and turned into references at the
 * end. Trashing runs in a fixed order: make the Trash folders, claim a free name by writing its
 * info file, move the item under that name, and remove the info file again if the move fails. The
 * Trash test works on paths alone, comparing each folder above the item with the known Trash
 * layouts.
 */
#include "platform/flint/FLFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/ResourceForkSidecar.h"
#include "platform/flint/internal/UserFolders.h"

namespace {

// A range test, which relies on the domain constants being consecutive, from -32768 to -32763. A
// new domain outside that range would be looked up as a volume.
bool IsDomain(FLVolumeRefNum vRefNum)
{
    return vRefNum >= kOnSystemDisk && vRefNum <= kUserDomain;
}

// The path of a folder type; empty for a type that is not known.
std::string FolderPathForType(OSType folderType)
{
    // The temporary folder is absent because FLFindFolder gets it from a helper that makes it and
    // reports its own error.
    switch (folderType) {
    case kCurrentUserFolderType:
        return flint::detail::HomeFolder();
    case kDocumentsFolderType:
        return flint::detail::UserDirectory("DOCUMENTS", "Documents");
    case kMovieDocumentsFolderType:
        return flint::detail::UserDirectory("VIDEOS", "Videos");
    case kPictureDocumentsFolderType:
        return flint::detail::UserDirectory("PICTURES", "Pictures");
    case kPreferencesFolderType:
        return flint::detail::ConfigHome() + "/Torvel";
    case kApplicationSupportFolderType:
        return flint::detail::DataHome() + "/Torvel";
    case kTrashFolderType:
        return flint::detail::DataHome() + "/Trash/files";
    default:
        return {};
    }
}

// Makes each level in turn: for "/a/b" it tries "/", "/a" and "/a/b". EEXIST is accepted, so
// levels already there, or made by another program meanwhile, do not stop the walk.
OSErr MakeFolders(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path partial;
    for (const auto& part : std::filesystem::path(path)) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return FLErrnoToOSErr(errno);
    }
    return noErr;
}

// Percent-encodes a path for the Path= line of a .trashinfo file.
std::string EncodeTrashPath(const std::string& path)
{
    // Works byte by byte and leaves slashes plain, so "/a b" becomes "/a%20b". The loop variable
    // is unsigned so that bytes above 0x7F shift down to an index from 0 to 15 and not to a
    // negative one.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// "clip.dv" -> "clip.2.dv" for n = 2; names without an extension get ".2".
std::string NumberedName(const std::string& name, int n)
{
    if (n == 1)
        return name;
    // Only the last dot counts, so "a.tar.gz" becomes "a.tar.2.gz" for n = 2. A leading dot does
    // not start an extension: ".profile" becomes ".profile.2".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    // write may take only part of the text or be interrupted by a signal, so the loop goes on from
    // the bytes already taken.
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Claims a name in the Trash by creating its .trashinfo file (O_EXCL, as
// the freedesktop Trash layout asks, so two programs never take the same
// name).
OSErr ClaimTrashName(const std::string& trash, const std::string& name, const std::string& originalPath,
                     std::string* claimed)
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Built once, since the text does not depend on which numbered name is won in the end. The
    // date is local time.
    const std::string info = "[Trash Info]\nPath=" + EncodeTrashPath(originalPath) + "\nDeletionDate=" + date + "\n";

    for (int n = 1; n < 100000; ++n) {
        const std::string candidate = NumberedName(name, n);
        // The 10 is the length of ".trashinfo" and 255 the usual limit in bytes for one file name
        // on Linux, so a candidate may have at most 245 bytes. Higher numbers only make the name
        // longer, so the search ends here.
        if (candidate.size() + 10 > 255)
            return errFSNameTooLong;
        const std::string infoPath = trash + "/info/" + candidate + ".trashinfo";
        const int fd = ::open(infoPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return FLErrnoToOSErr(errno);
        }
        const bool written = WriteAll(fd, info);
        const bool closed = ::close(fd) == 0;
        struct stat st {};
        // Winning the info file is not enough: an item without one may already sit in files under
        // this name. lstat also notices a dangling link there. In that case the claim is withdrawn
        // and the next number tried, while a failed write or close ends the search with ioErr.
        const bool taken = ::lstat((trash + "/files/" + candidate).c_str(), &st) == 0;
        if (!written || !closed || taken) {
            ::unlink(infoPath.c_str());
            if (taken)
                continue;
            return ioErr;
        }
        *claimed = candidate;
        return noErr;
    }
    return dirFulErr;
}

} // namespace

OSErr FLFindFolder(FLVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FLRef* foundRef)
{
    if (!foundRef)
        return paramErr;
    // A volume number is only checked for existence. Its root plays no part in the folder that is
    // found.
    if (!IsDomain(vRefNum)) {
        std::string root;
        if (flint::detail::VolumeRootPath(vRefNum, &root) != noErr)
            return nsvErr;
    }
    std::string path;
    if (folderType == kTemporaryFolderType) {
        int error = 0;
        path = flint::detail::PrivateTemporaryFolder(&error);
        if (path.empty())
            return FLErrnoToOSErr(error);
    } else {
        path = FolderPathForType(folderType);
        if (path.empty())
            return fnfErr;
        struct stat st {};
        // stat follows links, so a standard folder that is a link to a real one counts as present.
        if (::stat(path.c_str(), &st) != 0) {
            if (!createFolder)
                return fnfErr;
            if (OSErr err = MakeFolders(path); err != noErr)
                return err;
        }
    }
    return FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), foundRef, nullptr);
}

OSErr FLMoveObjectToTrash(const FLRef* ref, FLRef* trashedRef)
{
    std::string path;
    struct stat st {};
    if (OSErr err = flint::detail::PathForRef(ref, &path, &st); err != noErr)
        return err;
    const std::string trash = flint::detail::DataHome() + "/Trash";
    // The slash in the prefix keeps a sibling such as "Trash2" from matching.
    if (path == trash || path.rfind(trash + "/", 0) == 0)
        return badMovErr; // already in the Trash, or the Trash itself
    for (const char* sub : {"/files", "/info"}) {
        if (OSErr err = MakeFolders(trash + sub); err != noErr)
            return err;
    }
    struct stat trashStat {};
    if (::stat((trash + "/files").c_str(), &trashStat) != 0)
        return FLErrnoToOSErr(errno);
    // A rename cannot cross file systems, so the device numbers choose between renaming and
    // copying. Folders on another device are refused before a name is claimed, which leaves
    // nothing to undo.
    const bool sameVolume = trashStat.st_dev == st.st_dev;
    if (!sameVolume && S_ISDIR(st.st_mode))
        return badMovErr;

    std::string name;
    // From here on an info file exists for the name, so every failure below has to reach the
    // unlink near the end.
    if (OSErr err = ClaimTrashName(trash, flint::detail::LastComponent(path), path, &name); err != noErr)
        return err;
    const std::string target = trash + "/files/" + name;
    const std::string infoPath = trash + "/info/" + name + ".trashinfo";

    FLRef moved{};
    OSErr err = noErr;
    if (sameVolume) {
        // RENAME_NOREPLACE makes the move fail rather than overwrite an item that took the name
        // after the check. EINVAL is the answer of a file system without that flag, and only then
        // is plain rename tried.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || ::rename(path.c_str(), target.c_str()) != 0))
            err = FLErrnoToOSErr(errno);
        if (err == noErr) {
            // The resource fork is a separate file named after its item, so it has to follow under
            // the new name.
            const std::string fork = flint::detail::ResourceForkPath(path);
            if (::access(fork.c_str(), F_OK) == 0)
                ::rename(fork.c_str(), flint::detail::ResourceForkPath(target).c_str());
            // The registry learns the new path, which is why the caller's own reference can be
            // handed back as the trashed item.
            flint::detail::PathMoved(path, target);
            moved = *ref;
        }
    } else {
        // The copy is a new file with its own reference. The original is deleted only once the
        // copy has succeeded, and if that deletion fails the copy is removed, so the item does not
        // end up in both places.
        FLRef filesFolder{};
        err = FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((trash + "/files").c_str()), &filesFolder, nullptr);
        if (err == noErr)
            err = FLCopyObject(ref, &filesFolder, static_cast<std::uint32_t>(name.size()), name.c_str(), &moved);
        if (err == noErr) {
            err = FLDeleteObject(ref);
            if (err != noErr)
                FLDeleteObject(&moved); // keep the original: nothing is lost
        }
    }
    if (err != noErr) {
        ::unlink(infoPath.c_str());
        return err;
    }
    if (trashedRef)
        *trashedRef = moved;
    return noErr;
}

namespace {

// Empty text is refused, so a folder named just ".Trash-" does not pass as a per-user Trash.
bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A "files" folder of the desktop's Trash layout: the user's own, or a
// volume's per-user one.
bool IsTrashFilesFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& homeTrashes)
{
    if (folder.filename() != "files")
        return false;
    const std::filesystem::path trash = folder.parent_path();
    for (const auto& home : homeTrashes)
        if (trash == home)
            return true;
    // The two volume layouts look like "/mnt/disk/.Trash-1000/files" and
    // "/mnt/disk/.Trash/1000/files". The 7 skips ".Trash-" to leave the user number.
    const std::string name = trash.filename().string();
    if (name.rfind(".Trash-", 0) == 0 && AllDigits(name.substr(7)))
        return true;
    return AllDigits(name) && trash.parent_path().filename() == ".Trash";
}

bool BelowTrashFolder(const std::filesystem::path& path, const std::vector<std::filesystem::path>& homeTrashes)
{
    // Starts at the parent, so a Trash's files folder is not inside itself. The root is its own
    // parent, so without the check at the bottom the loop would not end for an absolute path.
    for (std::filesystem::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (IsTrashFilesFolder(folder, homeTrashes))
            return true;
        if (folder == folder.root_path())
            break;
    }
    return false;
}

} // namespace

bool FLIsPathInTrash(const std::string& path)
{
    if (path.empty())
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path home = fs::path(flint::detail::DataHome()) / "Trash";
    // The home Trash is kept both as spelled and with links resolved, because the path is tested
    // in both forms below.
    std::vector<fs::path> homeTrashes{home.lexically_normal()};
    if (fs::path resolved = fs::weakly_canonical(home, ec); !ec)
        homeTrashes.push_back(resolved);
    const fs::path written = fs::absolute(path, ec).lexically_normal();
    if (!ec && BelowTrashFolder(written, homeTrashes))
        return true;
    ec.clear();
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so an item
    // that is already gone can still be tested.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return !ec && BelowTrashFolder(resolved, homeTrashes);
}

bool FLIsInTrash(const FLRef* ref)
{
    std::string path;
    struct stat st {};
    // A reference that cannot be resolved counts as not in the Trash.
    if (ref == nullptr || flint::detail::PathForRef(ref, &path, &st) != noErr)
        return false;
    return FLIsPathInTrash(path);
}
