/*
 * Works out the user's folders from the environment, the password database and user-dirs.dirs,
 * with a fallback when these name nothing usable. HomeFolder is the base the other lookups build
 * on, and they are worked out anew on each call. The temporary folder is different: its path is
 * kept in a static string, made under a lock and removed with its contents at normal exit.
 */
#include "platform/flint/internal/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace flint::detail {

namespace {

std::string EnvironmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    // The specifications ignore relative paths in these variables.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string& TemporaryFolderPath()
{
    static std::string path;
    return path;
}

void RemoveTemporaryFolder()
{
    // Errors land in ec, since an exception leaving an exit handler ends in std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(TemporaryFolderPath(), ec);
}

} // namespace

std::string HomeFolder()
{
    std::string home = EnvironmentFolder("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The strings of pw lie in buffer, so pw_dir is copied into the result before buffer goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string ConfigHome()
{
    std::string folder = EnvironmentFolder("XDG_CONFIG_HOME");
    return folder.empty() ? HomeFolder() + "/.config" : folder;
}

std::string DataHome()
{
    std::string folder = EnvironmentFolder("XDG_DATA_HOME");
    return folder.empty() ? HomeFolder() + "/.local/share" : folder;
}

std::string UserDirectory(const std::string& key, const std::string& fallback)
{
    const std::string home = HomeFolder();
    std::ifstream in(ConfigHome() + "/user-dirs.dirs");
    const std::string prefix = "XDG_" + key + "_DIR=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With a home of /home/u, "$HOME/Films" becomes /home/u/Films; 5 is the length of $HOME.
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home + "/" + fallback;
}

std::string PrivateTemporaryFolder(int* error)
{
    // Made on first use; a failure (no writable temporary folder) is tried
    // again on the next call.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (TemporaryFolderPath().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/torvel-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data())) {
            TemporaryFolderPath() = buffer.data();
            // Reached once, as the path is set from here on. The string was built before this
            // registration, so it still exists when the handler runs.
            std::atexit(RemoveTemporaryFolder);
        } else if (error) {
            *error = errno;
        }
    }
    return TemporaryFolderPath();
}

} // namespace flint::detail
