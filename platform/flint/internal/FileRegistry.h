#pragma once
// The process-wide registry behind file references and specifications:
// item identities (device, inode) with the path kept for each, the volume
// reference numbers of devices, and the identifiers of folders. Numbers are
// handed out on first sight and stay for the life of the process.
// Thread-safe.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/flint/FLFiles.h"

namespace flint::detail {

struct NodeKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const NodeKey&) const = default;
};

inline NodeKey KeyOf(const struct stat& st)
{
    return NodeKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FLRef EncodeRef(NodeKey key);
bool DecodeRef(const FLRef* ref, NodeKey* key);

// The absolute path of path with symbolic links and "." and ".." resolved
// (the item must exist); fills st from stat.
OSErr CanonicalPath(const std::string& path, std::string* canonical, struct stat* st);

// The same, but a symbolic link at the end of path is taken as itself (the
// folders above it are resolved); st from lstat.
OSErr CanonicalPathOfLink(const std::string& path, std::string* canonical, struct stat* st);

// Registers the item at a canonical path and makes its reference.
FLRef RegisterItem(const std::string& canonicalPath, const struct stat& st);

// The kept path of the item of ref, checked to lead to it still (fnfErr
// when it does not, errFSBadFSRef for a record that is no reference).
OSErr PathForRef(const FLRef* ref, std::string* path, struct stat* st);

// After the toolbox renamed or moved an item: every kept path at or under
// oldPath now starts with newPath.
void PathMoved(const std::string& oldPath, const std::string& newPath);

// Volume reference number of the device of st (the item at canonicalPath),
// handing out a new one on first sight.
FLVolumeRefNum VolumeFor(const std::string& canonicalPath, const struct stat& st);
// The root folder of a volume; nsvErr when unknown.
OSErr VolumeRootPath(FLVolumeRefNum vRefNum, std::string* rootPath);
// A volume's name: its root folder's name; "Computer" for the root of the
// whole file system.
std::string VolumeNameForRoot(const std::string& rootPath);
// The volumes handed out so far, in order.
std::vector<FLVolumeRefNum> KnownVolumes();

// Folder identifier of the folder at canonicalPath (fsRtDirID for a volume's root).
FLDirID FolderIDFor(const std::string& canonicalPath, const struct stat& st, FLVolumeRefNum* vRefNum);
// The path of a folder by volume and identifier; nsvErr or dirNFErr.
OSErr FolderPath(FLVolumeRefNum vRefNum, FLDirID dirID, std::string* path);

// The name the item at canonicalPath has in an FLSpec: its own name when it
// fits 63 bytes, else the shortened form "start#HEXINODE.ext".
std::string SpecNameFor(const std::string& name, std::uint64_t inode);
// Finds the entry of folderPath whose shortened spec name is specName;
// empty when none.
std::string ResolveSpecName(const std::string& folderPath, const std::string& specName);

// A name of one path component: not empty, no "/" or NUL, not "." or "..",
// at most 255 bytes.
bool IsValidItemName(const std::string& name);

std::string ParentPath(const std::string& canonicalPath);
std::string LastComponent(const std::string& canonicalPath);
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace flint::detail
