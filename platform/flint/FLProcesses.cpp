#include "platform/flint/FLProcesses.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex gLock;
int gRegistration = -1;
pid_t gRegisteredPid = 0;

// A folder of this user's only: a real folder (not a link), owned by the
// user, closed to everyone else.
bool isPrivateFolder(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// The session's folder of registrations, made private to the user.
fs::path registryFolder()
{
    const std::string base = FLPrivateRuntimeFolder();
    if (base.empty())
        return {};
    fs::path folder = fs::path(base) / "torvel-processes";
    ::mkdir(folder.c_str(), 0700);
    // A real folder of this user's, never a link someone laid.
    if (!isPrivateFolder(folder.string()))
        return {};
    return folder;
}

} // namespace

std::string FLPrivateRuntimeFolder()
{
    // The desktop's runtime folder, wherever a link to it leads.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::error_code error;
        const fs::path real = fs::canonical(runtime, error);
        if (!error && isPrivateFolder(real.string()))
            return real.string();
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string shared = std::string(temporary && temporary[0] == '/' ? temporary : "/tmp") +
                               "/torvel-runtime-" + std::to_string(::geteuid());
    ::mkdir(shared.c_str(), 0700);
    if (isPrivateFolder(shared))
        return shared;
    // Someone else holds the shared name: the user's own cache folder.
    fs::path cache;
    if (const char* home = std::getenv("XDG_CACHE_HOME"); home && home[0] == '/')
        cache = home;
    else if (const char* user = std::getenv("HOME"); user && user[0] == '/')
        cache = fs::path(user) / ".cache";
    if (cache.empty())
        return {};
    std::error_code error;
    fs::create_directories(cache, error);
    const fs::path own = cache / "torvel-runtime";
    ::mkdir(own.c_str(), 0700);
    return isPrivateFolder(own.string()) ? own.string() : std::string();
}

namespace {

struct Entry {
    pid_t pid = 0;
    OSType signature = 0;
    std::string name;
};

// The entry of a live registration; false for a stale or unreadable one.
bool readEntry(const fs::path& file, Entry* entry)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A registration whose lock can be taken belongs to a process that ended.
    const bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    char buffer[256] = {};
    ssize_t length = alive ? ::read(fd, buffer, sizeof buffer - 1) : -1;
    ::close(fd);
    if (!alive) {
        std::error_code error;
        fs::remove(file, error);
        return false;
    }
    if (length <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(length));
    size_t line = text.find('\n');
    if (line == std::string::npos || line < 8)
        return false;
    entry->signature = static_cast<OSType>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
    entry->name = text.substr(line + 1);
    if (!entry->name.empty() && entry->name.back() == '\n')
        entry->name.pop_back();
    entry->pid = static_cast<pid_t>(std::atoi(file.filename().c_str()));
    return entry->pid > 0;
}

// When the process started, in ticks since the machine started (the
// kernel's start time of the process); 0 when it cannot be read.
std::uint32_t launchTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields that
    // count start after its last ')'; the start time is the 20th of them.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!fields)
        return 0;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    const unsigned long long started = std::strtoull(field.c_str(), nullptr, 10);
    return perSecond > 0 ? static_cast<std::uint32_t>(started * 60 / static_cast<unsigned long long>(perSecond)) : 0;
}

std::vector<Entry> listedProcesses()
{
    std::vector<Entry> entries;
    fs::path folder = registryFolder();
    if (folder.empty())
        return entries;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        Entry entry;
        if (readEntry(item.path(), &entry))
            entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    return entries;
}

} // namespace

OSErr FLRegisterProcess(OSType signature, const std::string& name)
{
    std::lock_guard guard(gLock);
    if (gRegistration >= 0 && gRegisteredPid == getpid())
        return noErr;
    if (gRegistration >= 0) {
        // A forked child: the registration it inherited is its parent's.
        ::close(gRegistration);
        gRegistration = -1;
    }
    fs::path folder = registryFolder();
    if (folder.empty())
        return permErr;
    fs::path file = folder / std::to_string(getpid());
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ioErr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return ioErr;
    }
    char header[16];
    std::snprintf(header, sizeof header, "%08x\n", signature);
    std::string text = header + name.substr(0, 200) + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return ioErr;
    }
    // Kept open (and locked) until the process ends.
    gRegistration = fd;
    gRegisteredPid = getpid();
    return noErr;
}

OSErr GetCurrentProcess(ProcessSerialNumber* psn)
{
    if (!psn)
        return paramErr;
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = static_cast<std::uint32_t>(getpid());
    return noErr;
}

OSErr GetNextProcess(ProcessSerialNumber* psn)
{
    if (!psn)
        return paramErr;
    const std::uint32_t after = psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kNoProcess ? 0 : psn->lowLongOfPSN;
    for (const Entry& entry : listedProcesses())
        if (static_cast<std::uint32_t>(entry.pid) > after) {
            psn->highLongOfPSN = 0;
            psn->lowLongOfPSN = static_cast<std::uint32_t>(entry.pid);
            return noErr;
        }
    psn->highLongOfPSN = 0;
    psn->lowLongOfPSN = kNoProcess;
    return procNotFound;
}

OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info)
{
    if (!psn || !info || info->processInfoLength < sizeof(ProcessInfoRec))
        return paramErr;
    std::uint32_t pid = psn->lowLongOfPSN == kCurrentProcess && psn->highLongOfPSN == 0
                            ? static_cast<std::uint32_t>(getpid())
                            : psn->lowLongOfPSN;
    for (const Entry& entry : listedProcesses()) {
        if (static_cast<std::uint32_t>(entry.pid) != pid)
            continue;
        info->processNumber = ProcessSerialNumber{0, pid};
        info->processType = FourCC("APPL");
        info->processSignature = entry.signature;
        info->processPID = entry.pid;
        info->processLaunchDate = launchTicks(entry.pid);
        if (info->processName) {
            size_t length = std::min<size_t>(entry.name.size(), 31);
            info->processName[0] = static_cast<unsigned char>(length);
            std::memcpy(info->processName + 1, entry.name.data(), length);
        }
        return noErr;
    }
    return procNotFound;
}

OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result)
{
    if (!a || !b || !result)
        return paramErr;
    auto pidOf = [](const ProcessSerialNumber* p) {
        return p->highLongOfPSN == 0 && p->lowLongOfPSN == kCurrentProcess ? static_cast<std::uint32_t>(getpid())
                                                                            : p->lowLongOfPSN;
    };
    *result = pidOf(a) == pidOf(b);
    return noErr;
}

extern char** environ;

namespace {

// Starts the program (looked up on PATH when asked) without waiting for it;
// started programs that have ended are reaped at the next call.
OSErr SpawnProgram(const std::string& program, const std::vector<std::string>& arguments, bool searchPath)
{
    static std::mutex lock;
    static std::vector<pid_t> started;
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(started, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = searchPath ? ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ)
                                  : ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0)
        return fnfErr;
    started.push_back(child);
    return noErr;
}

} // namespace

OSErr FLLaunchProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    return SpawnProgram(program, arguments, false);
}

OSErr FLOpenWithDesktop(const std::string& target)
{
    // The opener takes a leading "-" as an option of its own.
    if (target.empty() || target.front() == '-')
        return paramErr;
    return SpawnProgram("xdg-open", {target}, true);
}
