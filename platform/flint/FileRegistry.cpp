/*
 * Keeps the process-wide record that ties files, folders and volumes to stable numbers and
 * references. A reference carries only device and inode; the path is looked up in the registry and
 * checked against the disk before it is handed out, so a stale path yields an error and not
 * another item. Items must therefore be registered, or folders numbered, before they can be
 * resolved. One mutex guards the shared maps, and helpers ending in Locked expect the caller to
 * hold it. The remaining functions handle paths and the shortened names that fit a 63-byte limit.
 */
#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/FolderStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace flint::detail {

namespace {

constexpr std::uint32_t kRefMagic = 0x464C5266; // 'FLRf'

// One known device. Entries are appended and never removed, because the next volume number is
// derived from the list's size.
struct VolumeEntry {
    FLVolumeRefNum vRefNum;
    std::uint64_t device;
    std::string root;
};

// The shared state. paths holds the last known path of an item; folderIDs and folders are two
// directions of one numbering and must be changed together. Nothing is dropped during the
// process's life, so numbers are not reused.
struct Registry {
    std::mutex mutex;
    std::map<NodeKey, std::string> paths;
    std::vector<VolumeEntry> volumes;
    std::map<NodeKey, FLDirID> folderIDs;
    std::map<std::pair<FLVolumeRefNum, FLDirID>, NodeKey> folders;
    FLDirID nextFolderID = 16; // numbers below 16 are the file system's own
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Tells whether path still names the item with this key, which catches items deleted, moved or
// replaced since the path was kept. When st is given it receives the lstat result, sparing the
// caller a second call.
bool StillLeadsTo(const std::string& path, NodeKey key, struct stat* st)
{
    struct stat local {};
    struct stat* target = st ? st : &local;
    // lstat: a reference may name a symbolic link itself (an alias file).
    return ::lstat(path.c_str(), target) == 0 && KeyOf(*target) == key;
}

// The highest folder above path (the item's folder for a file) that is on
// the same device: the root of the volume.
std::string FindVolumeRoot(const std::string& canonicalPath, const struct stat& st)
{
    std::string root = S_ISDIR(st.st_mode) ? canonicalPath : ParentPath(canonicalPath);
    while (root != "/") {
        // For /media/disk/a/file with a disk mounted at /media/disk, the climb starts at
        // /media/disk/a and stops at /media/disk, because /media is on another device. A parent
        // that cannot be read also ends it.
        const std::string up = ParentPath(root);
        struct stat upStat {};
        if (::stat(up.c_str(), &upStat) != 0 || upStat.st_dev != st.st_dev)
            break;
        root = up;
    }
    return root;
}

// Finds the device's volume number or assigns one. The root is worked out only when the device is
// first seen, and later paths on that device do not change it.
FLVolumeRefNum VolumeForLocked(Registry& r, const std::string& canonicalPath, const struct stat& st)
{
    for (const VolumeEntry& v : r.volumes) {
        if (v.device == static_cast<std::uint64_t>(st.st_dev))
            return v.vRefNum;
    }
    // Numbers run -1, -2, -3 in order of discovery. The size is made signed before it is negated.
    const auto vRefNum = static_cast<FLVolumeRefNum>(-static_cast<int>(r.volumes.size()) - 1);
    r.volumes.push_back(VolumeEntry{vRefNum, static_cast<std::uint64_t>(st.st_dev), FindVolumeRoot(canonicalPath, st)});
    return vRefNum;
}

// The pointer leads into the vector, so it holds only while the mutex is held and no volume is
// added.
const VolumeEntry* FindVolumeLocked(const Registry& r, FLVolumeRefNum vRefNum)
{
    for (const VolumeEntry& v : r.volumes) {
        if (v.vRefNum == vRefNum)
            return &v;
    }
    return nullptr;
}

// Records a path for an item. A known item gets the new path only if the old one no longer leads
// to it, as after a rename by another program.
void RememberLocked(Registry& r, NodeKey key, const std::string& canonicalPath)
{
    auto it = r.paths.find(key);
    if (it == r.paths.end()) {
        r.paths.emplace(key, canonicalPath);
        return;
    }
    // A second path to the same item (a hard link) keeps the first one
    // while that still leads to it, so the item's name stays steady.
    if (it->second != canonicalPath && !StillLeadsTo(it->second, key, nullptr))
        it->second = canonicalPath;
}

// Rewrites path if it is oldPath or lies below it. Moving /a/b to /a/c turns /a/b/x into /a/c/x,
// while /a/bc stays as it is because no slash follows the prefix.
void ReplacePrefix(std::string& path, const std::string& oldPath, const std::string& newPath)
{
    if (path == oldPath) {
        path = newPath;
        return;
    }
    // The root folder never moves, so oldPath is never "/".
    if (path.size() > oldPath.size() && path.compare(0, oldPath.size(), oldPath) == 0 &&
        path[oldPath.size()] == '/') {
        path = newPath + path.substr(oldPath.size());
    }
}

std::string HexInode(std::uint64_t inode)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Digits are put in front, lowest first, so 255 gives "FF". The loop runs at least once so
    // that zero gives "0".
    do {
        text.insert(text.begin(), digits[inode & 0xF]);
        inode >>= 4;
    } while (inode != 0);
    return text;
}

// The extension kept in a shortened name: a short one only, so that the
// start of the name keeps some room.
std::string ShortExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // The limit of 8 counts the dot, so ".jpeg" is kept. A dot at the very start marks a hidden
    // file and not an extension.
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 8)
        return {};
    return name.substr(dot);
}

} // namespace

// Layout: the magic at byte 0, the device at 8, the inode at 16. DecodeRef reads the same offsets,
// so both must change together. Bytes in between stay zero, so equal keys give equal references.
FLRef EncodeRef(NodeKey key)
{
    FLRef ref{};
    std::memcpy(ref.hidden, &kRefMagic, sizeof kRefMagic);
    std::memcpy(ref.hidden + 8, &key.device, sizeof key.device);
    std::memcpy(ref.hidden + 16, &key.inode, sizeof key.inode);
    return ref;
}

bool DecodeRef(const FLRef* ref, NodeKey* key)
{
    if (!ref)
        return false;
    std::uint32_t magic = 0;
    std::memcpy(&magic, ref->hidden, sizeof magic);
    // Rejects a zeroed reference or one not made by EncodeRef; key is then left unwritten.
    if (magic != kRefMagic)
        return false;
    std::memcpy(&key->device, ref->hidden + 8, sizeof key->device);
    std::memcpy(&key->inode, ref->hidden + 16, sizeof key->inode);
    return true;
}

// Resolves symbolic links, the last component included, and describes the item they lead to.
// canonical is written only on success.
OSErr CanonicalPath(const std::string& path, std::string* canonical, struct stat* st)
{
    // An embedded zero byte would cut the path short in the C calls and name a different item.
    if (path.empty() || path.find('\0') != std::string::npos)
        return paramErr;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        // Saved at once, since the stat below can overwrite errno.
        const int err = errno;
        if (err == ENOENT) {
            // Tell a missing item from a missing folder on the way to it.
            const std::size_t slash = path.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
            struct stat folderStat {};
            if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
                return dirNFErr;
            return fnfErr;
        }
        return err == ENOTDIR ? dirNFErr : FLErrnoToOSErr(err);
    }
    if (::stat(resolved.get(), st) != 0)
        return FLErrnoToOSErr(errno);
    *canonical = resolved.get();
    return noErr;
}

// Like CanonicalPath, but a symbolic link in the last place is kept: only its folder is resolved,
// and lstat describes the link itself.
OSErr CanonicalPathOfLink(const std::string& path, std::string* canonical, struct stat* st)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return paramErr;
    std::string trimmed = path;
    // With a trailing slash the system would follow the link, and the last component would come
    // out empty.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // These name a folder through its position and have no name of their own to keep, so they need
    // full resolution.
    if (leaf == "." || leaf == ".." || trimmed == "/")
        return CanonicalPath(path, canonical, st);
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    std::string canonicalFolder;
    struct stat folderStat {};
    // What is missing here is the folder on the way, so "not found" is reported as a missing
    // folder.
    if (OSErr err = CanonicalPath(folder, &canonicalFolder, &folderStat); err != noErr)
        return err == fnfErr ? dirNFErr : err;
    if (!S_ISDIR(folderStat.st_mode))
        return dirNFErr;
    const std::string joined = JoinPath(canonicalFolder, leaf);
    if (::lstat(joined.c_str(), st) != 0)
        return FLErrnoToOSErr(errno);
    *canonical = joined;
    return noErr;
}

// Makes the item resolvable by PathForRef and gives its device a volume number. st must describe
// canonicalPath, since the key is taken from it.
FLRef RegisterItem(const std::string& canonicalPath, const struct stat& st)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    RememberLocked(r, KeyOf(st), canonicalPath);
    VolumeForLocked(r, canonicalPath, st);
    return EncodeRef(KeyOf(st));
}

// Answers errFSBadFSRef for a reference that does not decode, and fnfErr for an item that was
// never registered or is no longer at its kept path.
OSErr PathForRef(const FLRef* ref, std::string* path, struct stat* st)
{
    NodeKey key;
    if (!DecodeRef(ref, &key))
        return errFSBadFSRef;
    std::string kept;
    {
        // The path is copied inside this block so that the disk check below runs without holding
        // the mutex.
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.paths.find(key);
        if (it == r.paths.end())
            return fnfErr;
        kept = it->second;
    }
    struct stat local {};
    if (!StillLeadsTo(kept, key, st ? st : &local))
        return fnfErr;
    *path = std::move(kept);
    return noErr;
}

// Must follow a move made by this process: until then, references to the item and to anything
// below it still hold the old path and answer fnfErr. Keys and folder numbers are unaffected.
void PathMoved(const std::string& oldPath, const std::string& newPath)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto& entry : r.paths)
        ReplacePrefix(entry.second, oldPath, newPath);
}

FLVolumeRefNum VolumeFor(const std::string& canonicalPath, const struct stat& st)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return VolumeForLocked(r, canonicalPath, st);
}

OSErr VolumeRootPath(FLVolumeRefNum vRefNum, std::string* rootPath)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const VolumeEntry* v = FindVolumeLocked(r, vRefNum);
    if (!v)
        return nsvErr;
    *rootPath = v->root;
    return noErr;
}

std::string VolumeNameForRoot(const std::string& rootPath)
{
    return rootPath == "/" ? std::string("Computer") : LastComponent(rootPath);
}

std::vector<FLVolumeRefNum> KnownVolumes()
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::vector<FLVolumeRefNum> result;
    for (const VolumeEntry& v : r.volumes)
        result.push_back(v.vRefNum);
    return result;
}

FLDirID FolderIDFor(const std::string& canonicalPath, const struct stat& st, FLVolumeRefNum* vRefNum)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const FLVolumeRefNum volume = VolumeForLocked(r, canonicalPath, st);
    if (vRefNum)
        *vRefNum = volume;
    const VolumeEntry* v = FindVolumeLocked(r, volume);
    // The volume's root has the fixed number fsRtDirID and is not entered in the maps; FolderPath
    // answers it from the volume entry.
    if (v && v->root == canonicalPath)
        return fsRtDirID;
    const NodeKey key = KeyOf(st);
    // FolderPath goes from number to key to path, so the path has to be on record as well.
    RememberLocked(r, key, canonicalPath);
    auto it = r.folderIDs.find(key);
    if (it != r.folderIDs.end())
        return it->second;
    // Numbers are handed out from 16 upward across all volumes, and a folder keeps its number for
    // as long as the process runs.
    const FLDirID id = r.nextFolderID++;
    r.folderIDs.emplace(key, id);
    r.folders.emplace(std::make_pair(volume, id), key);
    return id;
}

OSErr FolderPath(FLVolumeRefNum vRefNum, FLDirID dirID, std::string* path)
{
    std::string kept;
    NodeKey key;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        const VolumeEntry* v = FindVolumeLocked(r, vRefNum);
        if (!v)
            return nsvErr;
        if (dirID == fsRtDirID) {
            *path = v->root;
            return noErr;
        }
        // The volume is part of the key, so a folder number paired with the wrong volume answers
        // dirNFErr.
        auto it = r.folders.find(std::make_pair(vRefNum, dirID));
        if (it == r.folders.end())
            return dirNFErr;
        key = it->second;
        auto p = r.paths.find(key);
        if (p == r.paths.end())
            return dirNFErr;
        kept = p->second;
    }
    struct stat st {};
    // The item must still be the same one and a folder.
    if (!StillLeadsTo(kept, key, &st) || !S_ISDIR(st.st_mode))
        return dirNFErr;
    *path = std::move(kept);
    return noErr;
}

std::string SpecNameFor(const std::string& name, std::uint64_t inode)
{
    constexpr std::size_t kMaxSpecName = 63;
    if (name.size() <= kMaxSpecName)
        return name;
    const std::string tag = "#" + HexInode(inode);
    const std::string ext = ShortExtension(name);
    // An 80-byte name ending in ".txt" with inode 255 keeps 63 - 3 - 4 = 56 bytes, then "#FF" and
    // ".txt". The tag takes at most 17 bytes and the extension 8, so at least 38 remain and the
    // subtraction cannot go below zero.
    std::size_t keep = kMaxSpecName - tag.size() - ext.size();
    // Cut at a character boundary of the UTF-8 text.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + tag + ext;
}

// Finds the full name behind a shortened one. The shortening cannot be undone, so it is repeated
// for the long names in the folder and compared. An empty result means no match or an unreadable
// folder.
std::string ResolveSpecName(const std::string& folderPath, const std::string& specName)
{
    // Shortened names contain the tag's '#', so other names need no folder scan.
    if (specName.find('#') == std::string::npos)
        return {};
    FolderStream dir(::opendir(folderPath.c_str()));
    if (!dir)
        return {};
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Names this short are passed through unshortened and cannot be the source.
        if (name.size() <= 63)
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, 0) != 0)
            continue;
        if (SpecNameFor(name, static_cast<std::uint64_t>(st.st_ino)) == specName)
            return name;
    }
    return {};
}

// Lengths are in bytes, not characters. A slash or zero byte would end the component early, and
// the dot names stand for existing folders.
bool IsValidItemName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ParentPath(const std::string& canonicalPath)
{
    // "/a" and "/" both give "/", so climbing from an absolute path ends at the root.
    const std::size_t slash = canonicalPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return canonicalPath.substr(0, slash);
}

std::string LastComponent(const std::string& canonicalPath)
{
    if (canonicalPath == "/")
        return "/";
    const std::size_t slash = canonicalPath.find_last_of('/');
    return slash == std::string::npos ? canonicalPath : canonicalPath.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    // The root already ends in a slash; adding another would give "//name", which would not match
    // the canonical form in path comparisons.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace flint::detail
