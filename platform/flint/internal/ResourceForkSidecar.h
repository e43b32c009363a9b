/*
 * Maps a file path to the path of its resource fork and recognises the names made that way.
 */
#pragma once
// Where a file's resource fork lives: the hidden file ".NAME.torvel-rsrc"
// in the same folder.

#include <string>
#include <string_view>

namespace flint::detail {

inline constexpr std::string_view kResourceForkSuffix = ".torvel-rsrc";

// media/a.dv gives media/.a.dv.torvel-rsrc; without a slash the folder part is empty.
inline std::string ResourceForkPath(const std::string& filePath)
{
    const std::size_t slash = filePath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : filePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    return folder + "." + name + std::string(kResourceForkSuffix);
}

inline bool IsResourceForkSidecar(std::string_view name)
{
    // The size test asks for at least one character between the leading dot and the suffix.
    return name.size() > kResourceForkSuffix.size() + 1 && name.front() == '.' &&
           name.substr(name.size() - kResourceForkSuffix.size()) == kResourceForkSuffix;
}

} // namespace flint::detail
