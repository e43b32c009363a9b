#pragma once
// The mount table of this process (/proc/self/mountinfo).

#include <cstdint>
#include <string>
#include <vector>

namespace flint::detail {

struct MountEntry {
    std::uint64_t device = 0; // as stat reports st_dev
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
    bool readOnly = false;
};

std::vector<MountEntry> ReadMountTable();

// Parses the text of a mountinfo file.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// Whether a mount holds the user's files (see FLVolumes.h).
bool IsUserVolume(const MountEntry& entry);
bool IsNetworkFileSystem(const std::string& fileSystemType);

// The entry whose mount point is the longest prefix of path.
const MountEntry* MountForPath(const std::vector<MountEntry>& table, const std::string& path);

} // namespace flint::detail
