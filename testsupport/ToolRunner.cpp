/*
 * Spawns a tool, waits for it to end, and only then reads back what it wrote into unlinked
 * temporary files. RunTool makes those files, wires them to the child's descriptors 1 and 2, and
 * hands them to ReadBack, which also closes them. ToolOnPath and Lines stand apart: one searches
 * PATH, the other splits captured text.
 */
#include "testsupport/ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace torvel::testsupport {

namespace {

// An anonymous file: output goes to files rather than pipes, so a tool that
// writes a lot to both streams never blocks on the one not being read.
int AnonymousFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvel-tool-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // With its name removed at once, the file lasts only as long as a descriptor is open on it, so
    // nothing is left behind after a crash.
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

// Takes over fd and closes it; -1 gives an empty string. The child shared this descriptor's file
// offset, so reading must first go back to the start.
std::string ReadBack(int fd)
{
    std::string text;
    if (fd < 0)
        return text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

} // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options)
{
    ToolResult result;
    if (argv.empty())
        return result;
    const int outFd = options.stdoutPath.empty() ? AnonymousFile() : -1;
    const int errFd = options.errorsToOutput ? -1 : AnonymousFile();
    // A descriptor of -1 counts as a failure only for a stream that was meant to be captured.
    if ((options.stdoutPath.empty() && outFd < 0) || (!options.errorsToOutput && errFd < 0)) {
        if (outFd >= 0)
            ::close(outFd);
        if (errFd >= 0)
            ::close(errFd);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutPath.empty())
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // File actions run in the order added, so descriptor 1 already has its final target when it is
    // copied to 2.
    if (options.errorsToOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        result.started = true;
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // A tool ended by a signal keeps status -1, though started is true.
        if (waited == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
    }
    result.out = ReadBack(outFd);
    result.err = ReadBack(errFd);
    return result;
}

bool ToolOnPath(const std::string& name)
{
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    const std::string all(path);
    size_t start = 0;
    for (;;) {
        const size_t end = all.find(':', start);
        const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        std::error_code ec;
        // Folders usually pass X_OK too, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b"; a final newline adds no empty line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace torvel::testsupport
