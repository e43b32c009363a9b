/*
 * Builds paths under the open project's Cache folder and makes folders there on demand. Nothing is
 * kept between calls: pathToCacheFolder works the path out afresh from the project,
 * createCacheFolderIfAbsent makes that folder, and the two calls that take a name go through it
 * before they append the name. A failed step is passed up as null.
 */
#include "shell/KXCacheFolder.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "shell/KXIconUtil.h"
#include "shell/KXProject.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectFolderIcon = "ProjectFolder";

bool isPlainName(const std::string& name)
{
    // The slash test also keeps out absolute names: joining a path with "/x" gives "/x" alone,
    // outside the Cache folder. A name such as "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Makes the folder when nothing stands at the path (not its parent) and
// gives it the project-folder icon, whose result does not matter: a folder
// without its icon serves as well. True when a real folder is there.
bool ensureFolderWithIcon(const fs::path& folder)
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found)
        fs::create_directory(folder, error);
    // Asked again because the creation may have failed. symlink_status does not follow links, so a
    // link to a folder is refused.
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
        return false;
    KXIconUtil::createIconForFolderWithPath(LMString::string(folder.string()).get(),
                                            LMString::string(kProjectFolderIcon).get());
    return true;
}

} // namespace

LMRef<LMString> KXCacheFolder::pathToCacheFolder()
{
    if (!RKIsProjectOpen())
        return nullptr;
    LMRef<LMString> package = KXProject::projectFolderPath(RKGetProject());
    if (!package || package->utf8().empty())
        return nullptr;
    return LMString::string((fs::path(package->utf8()) / "Cache").string());
}

LMRef<LMString> KXCacheFolder::createCacheFolderIfAbsent()
{
    LMRef<LMString> folder = pathToCacheFolder();
    if (!folder || !ensureFolderWithIcon(folder->utf8()))
        return nullptr;
    return folder;
}

LMRef<LMString> KXCacheFolder::pathToFileWithName(const LMString* name)
{
    // Checked first, so that a refused name does not leave a new Cache folder behind.
    if (!name || !isPlainName(name->utf8()))
        return nullptr;
    LMRef<LMString> folder = createCacheFolderIfAbsent();
    if (!folder)
        return nullptr;
    return LMString::string((fs::path(folder->utf8()) / name->utf8()).string());
}

LMRef<LMString> KXCacheFolder::createFolderInCacheFolder(const LMString* name)
{
    if (!name || !isPlainName(name->utf8()))
        return nullptr;
    LMRef<LMString> cache = createCacheFolderIfAbsent();
    if (!cache)
        return nullptr;
    const fs::path folder = fs::path(cache->utf8()) / name->utf8();
    if (!ensureFolderWithIcon(folder))
        return nullptr;
    return LMString::string(folder.string());
}
