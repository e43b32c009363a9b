/*
 * Makes a uniquely named folder, keeps its resolved path in mPath for the other methods, and
 * removes the whole tree on destruction. Cleanup and queries use error codes, so a folder already
 * gone raises nothing from the filesystem calls.
 */
#include "testsupport/TempFolder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace torvel::testsupport {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    // mkdtemp has filled in the X characters, so pattern now names the real folder; it stays the
    // path if resolving fails.
    std::error_code ec;
    const fs::path canonical = fs::canonical(pattern, ec);
    mPath = ec ? pattern : canonical.string();
}

TempFolder::~TempFolder()
{
    // Tests take permissions away to provoke errors; give them back so that
    // everything inside can be removed.
    std::error_code ec;
    fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder gets its permissions before increment descends into it, since a locked one could
    // not be opened. Symlinks are skipped because permissions follows them and would change a
    // target outside the tree.
    for (auto it = fs::recursive_directory_iterator(mPath, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}

std::string TempFolder::operator/(std::string_view name) const
{
    return mPath + "/" + std::string(name);
}

bool TempFolder::valid() const
{
    std::error_code ec;
    return fs::is_directory(mPath, ec);
}

std::vector<std::string> TempFolder::list() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(mPath, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace torvel::testsupport
