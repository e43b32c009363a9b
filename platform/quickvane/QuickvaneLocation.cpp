// Where the Quickvane framework bundle is found.
#include "platform/quickvane/Quickvane.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string QuickvaneFrameworkPath()
{
    namespace fs = std::filesystem;
    if (const char* folder = std::getenv("TORVEL_PRIVATE_FRAMEWORKS"); folder && *folder)
        return (fs::path(folder) / "Quickvane.framework").string();
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = program.parent_path() / ".." / "lib" / "torvel" / "PrivateFrameworks" /
                                   "Quickvane.framework";
        if (fs::is_directory(installed, error))
            return installed.lexically_normal().string();
    }
    return (fs::path(TORVEL_QUICKVANE_BUILD_FOLDER) / "Quickvane.framework").string();
}
