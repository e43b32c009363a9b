#pragma once
// File URLs: an absolute path that names a file or, with a trailing slash,
// a folder. The framework's other URL schemes are not needed yet.
#include "platform/loom/LMObject.h"

#include <string>
#include <string_view>

class LMURL final : public LMObject {
public:
    // Nil for an empty path. A relative path is taken from the working
    // folder; repeated slashes collapse. Nothing is looked up on disk.
    static LMRef<LMURL> fileURLWithPath(std::string_view path, bool isDirectory = false);

    // The path without a trailing slash ("/" for the root).
    const std::string& path() const noexcept { return mPath; }
    bool hasDirectoryPath() const noexcept { return mDirectory; }
    // The last component of the path; empty for the root.
    std::string lastPathComponent() const;
    // The folder that holds the item, as a directory URL (the root for the root).
    LMRef<LMURL> URLByDeletingLastPathComponent() const;
    // Nil when the component is empty or holds a slash.
    LMRef<LMURL> URLByAppendingPathComponent(std::string_view component, bool isDirectory = false) const;

    // "file://" and the path, with bytes outside the unreserved set and "/" escaped as %XX.
    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

private:
    LMURL(std::string path, bool isDirectory) : mPath(std::move(path)), mDirectory(isDirectory) {}

    std::string mPath;
    bool mDirectory;
};
