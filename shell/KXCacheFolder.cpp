#include "shell/KXCacheFolder.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "shell/KXProject.h"

#include <filesystem>

namespace fs = std::filesystem;

LMRef<LMString> KXCacheFolder::pathToFileWithName(const LMString* name)
{
    if (!name || !RKIsProjectOpen())
        return nullptr;
    const std::string file = name->utf8();
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
        return nullptr;
    LMRef<LMString> package = KXProject::projectFolderPath(RKGetProject());
    if (!package)
        return nullptr;
    const fs::path folder = fs::path(package->utf8()) / "Cache";
    std::error_code error;
    fs::file_status status = fs::symlink_status(folder, error);
    if (status.type() == fs::file_type::not_found) {
        fs::create_directory(folder, error);
        status = fs::symlink_status(folder, error);
    }
    if (error || status.type() != fs::file_type::directory)
        return nullptr;
    return LMString::string((folder / file).string());
}
