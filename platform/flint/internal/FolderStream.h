#pragma once
// An open folder listing that closes itself.

#include <dirent.h>

#include <memory>

namespace flint::detail {

struct FolderCloser {
    void operator()(DIR* dir) const
    {
        if (dir)
            ::closedir(dir);
    }
};

using FolderStream = std::unique_ptr<DIR, FolderCloser>;

} // namespace flint::detail
