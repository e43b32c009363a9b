/*
 * Answers questions about mounted volumes by joining the mount table, the volume registry and the
 * file system's own figures. A call by index first turns a mount table position into a registry
 * number, and from there takes the same path as a call by reference: registry root, stat and
 * statvfs, then the requested outputs. Outputs are written only after those lookups succeed, so an
 * error leaves them untouched.
 */
#include "platform/flint/FLVolumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/flint/internal/FileRegistry.h"
#include "platform/flint/internal/MountTable.h"

namespace {

// The volumes of the mount table, one entry per device, in table order.
std::vector<flint::detail::MountEntry> UserVolumes(const std::vector<flint::detail::MountEntry>& table)
{
    std::vector<flint::detail::MountEntry> volumes;
    for (const auto& entry : table) {
        if (!flint::detail::IsUserVolume(entry))
            continue;
        // One device can be mounted in several places; only its first entry counts, so that an
        // index stands for one device.
        const bool seen = std::any_of(volumes.begin(), volumes.end(),
                                      [&](const auto& v) { return v.device == entry.device; });
        if (!seen)
            volumes.push_back(entry);
    }
    return volumes;
}

void FillVolumeInfo(const struct stat& rootStat, const struct statvfs& vfs,
                    const flint::detail::MountEntry* mount, FLVolumeInfo* info)
{
    FLVolumeInfo v{};
    v.createDate = FLUTCDateTimeFromTimespec(rootStat.st_ctim);
    v.modifyDate = FLUTCDateTimeFromTimespec(rootStat.st_mtim);
    // Inodes in use, held at the 32-bit maximum rather than wrapping on huge file systems.
    v.fileCount = static_cast<std::uint32_t>(std::min<fsfilcnt_t>(vfs.f_files - vfs.f_ffree, UINT32_MAX));
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    v.blockSize = static_cast<std::uint32_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    v.totalBlocks = vfs.f_blocks;
    v.freeBlocks = vfs.f_bavail;
    // The block counts are 64 bits wide, so the products are computed in 64 bits too.
    v.totalBytes = v.totalBlocks * v.blockSize;
    v.freeBytes = v.freeBlocks * v.blockSize;
    if (vfs.f_flag & ST_RDONLY)
        v.flags |= kFLVolFlagHardwareLockedMask;
    // Without a mount entry the network flag, type name and signature stay zero.
    if (mount) {
        if (mount->readOnly)
            v.flags |= kFLVolFlagHardwareLockedMask;
        v.isNetworkVolume = flint::detail::IsNetworkFileSystem(mount->fileSystemType) ? 1 : 0;
        // The copy stops one byte short, and the zeroed struct supplies the terminator for a long
        // type name.
        std::strncpy(v.fileSystemName, mount->fileSystemType.c_str(), sizeof v.fileSystemName - 1);
        const std::string& type = mount->fileSystemType;
        // The first character goes in the high byte: "ext4" gives 0x6578.
        if (type.size() >= 2)
            v.signature = static_cast<std::uint16_t>((static_cast<unsigned char>(type[0]) << 8) |
                                                     static_cast<unsigned char>(type[1]));
    }
    *info = v;
}

} // namespace

OSErr FLGetVolumeInfo(FLVolumeRefNum volume, std::uint32_t volumeIndex, FLVolumeRefNum* actualVolume,
                      FLVolumeInfo* info, FLName* volumeName, FLRef* rootDirectory)
{
    const std::vector<flint::detail::MountEntry> table = flint::detail::ReadMountTable();
    std::string root;
    if (volumeIndex > 0) {
        const std::vector<flint::detail::MountEntry> volumes = UserVolumes(table);
        // Callers can list volumes by counting up from 1 until nsvErr.
        if (volumeIndex > volumes.size())
            return nsvErr;
        std::string canonical;
        struct stat st {};
        // A mount point that has vanished since the table was read counts as a missing volume.
        if (OSErr err = flint::detail::CanonicalPath(volumes[volumeIndex - 1].mountPoint, &canonical, &st);
            err != noErr)
            return err == fnfErr || err == dirNFErr ? nsvErr : err;
        // Registers the device if it is new. If it is already known, the earlier number and root
        // are used, whatever this mount point is.
        volume = flint::detail::VolumeFor(canonical, st);
    }
    if (OSErr err = flint::detail::VolumeRootPath(volume, &root); err != noErr)
        return err;
    struct stat rootStat {};
    struct statvfs vfs {};
    if (::stat(root.c_str(), &rootStat) != 0 || ::statvfs(root.c_str(), &vfs) != 0)
        return errno == ENOENT ? nsvErr : FLErrnoToOSErr(errno);

    if (actualVolume)
        *actualVolume = volume;
    if (info)
        FillVolumeInfo(rootStat, vfs, flint::detail::MountForPath(table, root), info);
    if (volumeName) {
        const std::string name = flint::detail::VolumeNameForRoot(root);
        // Cut to 255 bytes, which leaves index 255 for the terminator.
        volumeName->length = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 255));
        std::memcpy(volumeName->text, name.data(), volumeName->length);
        volumeName->text[volumeName->length] = '\0';
    }
    if (rootDirectory)
        *rootDirectory = flint::detail::RegisterItem(root, rootStat);
    return noErr;
}
