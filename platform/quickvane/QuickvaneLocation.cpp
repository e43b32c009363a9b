// Where the Quickvane framework bundle is found.
#include "platform/quickvane/Quickvane.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

std::string QuickvaneFrameworkPath()
{
    namespace fs = std::filesystem;
    if (const char* folder = std::getenv("TORVEL_PRIVATE_FRAMEWORKS"); folder && *folder)
        return (fs::path(folder) / "Quickvane.framework").string();
    // Installed, the frameworks folder lies beside the library this code
    // is part of (lib/torvel/PrivateFrameworks), wherever the tree was moved.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&QuickvaneFrameworkPath), &info) != 0 && info.dli_fname) {
        std::error_code error;
        const fs::path installed = fs::path(info.dli_fname).parent_path() / "PrivateFrameworks" / "Quickvane.framework";
        if (fs::is_directory(installed, error))
            return installed.lexically_normal().string();
    }
    return (fs::path(TORVEL_QUICKVANE_BUILD_FOLDER) / "Quickvane.framework").string();
}
