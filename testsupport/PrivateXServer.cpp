/*
 * Starts Xvfb on a display number it picks itself, learns that number through a pipe and later
 * ends the process and waits for its files to go. Two scope guards accompany it: one occupies a
 * display's abstract socket address, the other swaps the DISPLAY variable. A test that stops its
 * server can then hold the freed name, so that no other server takes it meanwhile.
 */
#include "testsupport/PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

extern char** environ;

namespace torvel::testsupport {

PrivateXServer::PrivateXServer(const std::vector<std::string>& options)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The server writes its display number to descriptor 3 once it is ready.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Both pipe ends close on exec; the duplicate at descriptor 3 does not, so it is the one the
    // server inherits.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = ::posix_spawnp(&mPid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        mPid = -1;
        ::close(fds[0]);
        return;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    // The parent's write end is closed by now, so a server that dies early gives end of file here
    // instead of a full wait. The number counts once its newline has come, as a read may return
    // just part of it.
    while (number.find('\n') == std::string::npos) {
        const int polled = ::poll(&ready, 1, 60000);
        if (polled < 0 && errno == EINTR)
            continue;
        char buffer[32];
        const ssize_t n = polled > 0 ? ::read(fds[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // No complete number came: mName is still empty, so stop() ends and reaps the process without
    // looking for its files.
    if (number.find('\n') == std::string::npos) {
        stop();
        return;
    }
    mName = ":" + number.substr(0, number.find('\n'));
}

PrivateXServer::~PrivateXServer() { stop(); }

bool PrivateXServer::stop()
{
    if (mPid <= 0)
        return true;
    ::kill(mPid, SIGTERM);
    int status = 0;
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
    if (mName.empty())
        return true;
    // The server removes its socket and lock file as it ends; a server
    // killed before it could leaves them, and is not gone for its clients.
    const std::string number = mName.substr(1);
    // For ":99" these are /tmp/.X11-unix/X99 and /tmp/.X99-lock.
    const std::filesystem::path files[] = {"/tmp/.X11-unix/X" + number, "/tmp/.X" + number + "-lock"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code error;
        if (std::none_of(std::begin(files), std::end(files),
                         [&](const std::filesystem::path& f) { return std::filesystem::exists(f, error); }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DisplayNameHeld::DisplayNameHeld(const std::string& name)
{
    // The name's address in the abstract namespace, which servers listen on
    // beside the socket file and which ends with its holder.
    const std::string address = std::string(1, '\0') + "/tmp/.X11-unix/X" + name.substr(name.find(':') + 1);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, address.data(), address.size());
    mSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An abstract name has no terminator; its length decides which bytes belong to it. For ":99"
    // it is 19 bytes, the leading null included, and counting the rest of sun_path would bind a
    // different name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (mSocket >= 0 && ::bind(mSocket, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        ::close(mSocket);
        mSocket = -1;
    }
}

DisplayNameHeld::~DisplayNameHeld()
{
    if (mSocket >= 0)
        ::close(mSocket);
}

DisplayNamed::DisplayNamed(const std::string& name)
{
    const char* saved = std::getenv("DISPLAY");
    mHadOne = saved != nullptr;
    // Copied, because the setenv below may invalidate the pointer from getenv; mHadOne tells an
    // empty value from an unset one.
    mSaved = saved ? saved : "";
    ::setenv("DISPLAY", name.c_str(), 1);
}

DisplayNamed::~DisplayNamed()
{
    if (mHadOne)
        ::setenv("DISPLAY", mSaved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

} // namespace torvel::testsupport
