/*
 * Turns the kernel's mount list into entries and answers questions about them. ReadMountTable
 * takes the whole text in one go and passes it to ParseMountInfo, which drops a line it cannot
 * read and goes on with the next. MountForPath then picks the entry that covers a path, relying on
 * the order the parser kept. No state is held between calls, so a caller sees later mounts by
 * reading again.
 */
#include "platform/flint/internal/MountTable.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

namespace flint::detail {

namespace {

// Mount points are written with octal escapes for blanks and backslashes.
std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, and a first digit up to 3 keeps the value
        // within a byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

constexpr std::string_view kDiskFileSystems[] = {
    "ext2", "ext3", "ext4", "btrfs", "xfs", "jfs", "reiserfs", "f2fs", "zfs", "bcachefs", "vfat", "msdos",
    "exfat", "ntfs", "ntfs3", "fuseblk", "hfs", "hfsplus", "iso9660", "udf", "nilfs2",
};

constexpr std::string_view kNetworkFileSystems[] = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "afs", "ceph", "9p", "fuse.sshfs", "fuse.gvfsd-fuse", "davfs",
};

} // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint, options;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options))
            continue;
        std::string field;
        // The number of optional fields varies, so they are skipped up to the lone dash. Without a
        // dash the line runs out, and the next read fails and drops it.
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.fileSystemType >> entry.source))
            continue;
        const std::size_t colon = majorMinor.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            entry.device = makedev(std::stoul(majorMinor.substr(0, colon)), std::stoul(majorMinor.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        entry.mountPoint = UnescapeMountField(mountPoint);
        entry.source = UnescapeMountField(entry.source);
        // Looks at the first option, so "ro,relatime" counts and "rw,errors=remount-ro" does not.
        entry.readOnly = options == "ro" || options.rfind("ro,", 0) == 0;
        table.push_back(std::move(entry));
    }
    return table;
}

std::vector<MountEntry> ReadMountTable()
{
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

bool IsNetworkFileSystem(const std::string& fileSystemType)
{
    return std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), fileSystemType) !=
           std::end(kNetworkFileSystems);
}

bool IsUserVolume(const MountEntry& entry)
{
    // The root counts whatever its type, such as overlay, which neither list has.
    if (entry.mountPoint == "/")
        return true;
    return IsNetworkFileSystem(entry.fileSystemType) ||
           std::find(std::begin(kDiskFileSystems), std::end(kDiskFileSystems), entry.fileSystemType) !=
               std::end(kDiskFileSystems);
}

const MountEntry* MountForPath(const std::vector<MountEntry>& table, const std::string& path)
{
    // The result points into table and lasts no longer than it.
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table) {
        const std::string& mp = entry.mountPoint;
        // The slash test keeps /media/usb from covering /media/usb2/clip.
        const bool covers = mp == "/" || path == mp || (path.size() > mp.size() && path.compare(0, mp.size(), mp) == 0 &&
                                                         path[mp.size()] == '/');
        // Later entries mounted over earlier ones win at equal length.
        if (covers && (!best || mp.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

} // namespace flint::detail
