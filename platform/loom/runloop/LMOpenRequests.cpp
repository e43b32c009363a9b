#include "platform/loom/runloop/LMOpenRequests.h"

#include "platform/flint/FLProcesses.h"
#include "platform/loom/runloop/LMPerform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr char kHeader[] = "torvel-open 1\n";
constexpr char kAnswer[] = "ok\n";
constexpr char kBusy[] = "busy\n";
constexpr size_t kMaxRequest = 1 << 20;
constexpr int kRequestMillis = 2000;
// How long a request waits for the main thread's word before it is
// answered "busy" (the sender asks again).
constexpr int kVerdictMillis = 1000;
// The sender's pause before it asks a busy listener again.
constexpr int kBusyRetryMillis = 250;

using Clock = std::chrono::steady_clock;

bool fillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

bool peerIsThisUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

int millisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer's end, the size limit or the deadline; false unless
// the peer ended its side in time.
bool readToEnd(int socket, std::string* text, size_t limit, Clock::time_point deadline)
{
    char buffer[4096];
    for (;;) {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = ::read(socket, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text->append(buffer, static_cast<size_t>(got));
        if (text->size() > limit)
            return false;
    }
}

bool writeAll(int socket, const std::string& text, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The other end has not read yet: wait for room until the deadline.
            pollfd wait{socket, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, millisLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            continue;
        }
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The paths of a whole request; false for anything else.
bool parseRequest(const std::string& text, std::vector<std::string>* paths)
{
    const size_t headerSize = sizeof kHeader - 1;
    if (text.compare(0, headerSize, kHeader) != 0)
        return false;
    size_t at = headerSize;
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos || end == at)
            return false;
        paths->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return !paths->empty();
}

// The main thread's word on one request, shared by the listener's thread,
// which waits for it, and the main thread, which gives it.
struct Verdict {
    enum class Is { Awaited, Taken, NotNow, Withdrawn };
    std::mutex mutex;
    std::condition_variable given;
    Is is = Is::Awaited;
};

} // namespace

std::string LMOpenRequestSocketPath(const std::string& name)
{
    const std::string folder = FLPrivateRuntimeFolder();
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string path = folder + "/" + name + ".socket";
    sockaddr_un address{};
    return fillAddress(path, &address) ? path : std::string();
}

struct LMOpenRequestListener::State {
    std::string path;
    Handler handler;
    CanTake canTake;
    int listening = -1;
    int wake[2] = {-1, -1};
    ino_t inode = 0;
    std::thread thread;
    // The request waiting for the main thread, withdrawn when the listener
    // goes: its files are then never taken.
    std::mutex awaitedMutex;
    std::shared_ptr<Verdict> awaited;
    bool stopping = false;

    // Hands the paths to the main thread and answers whether it took them.
    bool takenOnMainThread(std::vector<std::string> paths)
    {
        auto verdict = std::make_shared<Verdict>();
        {
            std::lock_guard lock(awaitedMutex);
            if (stopping)
                return false;
            awaited = verdict;
        }
        LMPerformOnMainThread(
            [verdict, handler = handler, canTake = canTake, paths = std::move(paths)] {
                bool taken = false;
                {
                    std::lock_guard lock(verdict->mutex);
                    // The listener stopped waiting (or went): the sender
                    // asks again or opens the files itself.
                    if (verdict->is != Verdict::Is::Awaited)
                        return;
                    taken = !canTake || canTake();
                    verdict->is = taken ? Verdict::Is::Taken : Verdict::Is::NotNow;
                }
                verdict->given.notify_all();
                if (taken)
                    handler(paths);
            },
            false);
        bool taken = false;
        {
            std::unique_lock lock(verdict->mutex);
            verdict->given.wait_for(lock, std::chrono::milliseconds(kVerdictMillis),
                                    [&] { return verdict->is != Verdict::Is::Awaited; });
            if (verdict->is == Verdict::Is::Awaited)
                verdict->is = Verdict::Is::Withdrawn;
            taken = verdict->is == Verdict::Is::Taken;
        }
        std::lock_guard lock(awaitedMutex);
        awaited.reset();
        return taken;
    }

    void withdraw()
    {
        std::lock_guard lock(awaitedMutex);
        stopping = true;
        if (!awaited)
            return;
        {
            std::lock_guard verdictLock(awaited->mutex);
            if (awaited->is == Verdict::Is::Awaited)
                awaited->is = Verdict::Is::Withdrawn;
        }
        awaited->given.notify_all();
    }

    void serve(int connection)
    {
        if (!peerIsThisUser(connection)) {
            std::fprintf(stderr, "Torvel: an open request from another user was refused\n");
            return;
        }
        std::string text;
        std::vector<std::string> paths;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestMillis);
        if (!readToEnd(connection, &text, kMaxRequest, deadline) || !parseRequest(text, &paths)) {
            std::fprintf(stderr, "Torvel: an incomplete or malformed open request was dropped\n");
            return;
        }
        // "ok" only once the main thread has the files: a sender told so
        // ends, and files it was told about must not be lost.
        const bool taken = takenOnMainThread(std::move(paths));
        writeAll(connection, taken ? kAnswer : kBusy,
                 Clock::now() + std::chrono::milliseconds(kRequestMillis));
    }

    void run()
    {
        for (;;) {
            pollfd waits[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[1].revents != 0)
                return;
            if ((waits[0].revents & POLLIN) == 0)
                continue;
            const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            serve(connection);
            ::close(connection);
        }
    }
};

LMOpenRequestListener::LMOpenRequestListener(const std::string& name, Handler handler, CanTake canTake)
    : mState(std::make_unique<State>())
{
    State& state = *mState;
    state.path = LMOpenRequestSocketPath(name);
    state.handler = std::move(handler);
    state.canTake = std::move(canTake);
    sockaddr_un address{};
    if (!fillAddress(state.path, &address)) {
        std::fprintf(stderr, "Torvel: no private folder for the open requests' socket\n");
        return;
    }
    struct stat there {};
    if (::lstat(state.path.c_str(), &there) == 0) {
        // What a copy that ended left behind; anything else stays.
        if (!S_ISSOCK(there.st_mode) || there.st_uid != ::geteuid()) {
            std::fprintf(stderr, "Torvel: %s is not a socket of this user's; open requests are not taken\n",
                         state.path.c_str());
            return;
        }
        ::unlink(state.path.c_str());
    }
    state.listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state.listening < 0 || ::bind(state.listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(state.path.c_str(), 0600) != 0 || ::listen(state.listening, 8) != 0 ||
        ::pipe2(state.wake, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Torvel: open requests are not taken: %s\n", std::strerror(errno));
        if (state.listening >= 0)
            ::close(state.listening);
        state.listening = -1;
        return;
    }
    struct stat bound {};
    if (::lstat(state.path.c_str(), &bound) == 0)
        state.inode = bound.st_ino;
    state.thread = std::thread([&state] { state.run(); });
}

LMOpenRequestListener::~LMOpenRequestListener()
{
    State& state = *mState;
    state.withdraw();
    if (state.thread.joinable()) {
        const char stop = 1;
        while (::write(state.wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        state.thread.join();
    }
    for (int fd : state.wake)
        if (fd >= 0)
            ::close(fd);
    if (state.listening >= 0) {
        ::close(state.listening);
        // Only our own socket goes: a later copy may have put its own there.
        struct stat there {};
        if (::lstat(state.path.c_str(), &there) == 0 && S_ISSOCK(there.st_mode) && there.st_ino == state.inode)
            ::unlink(state.path.c_str());
    }
}

bool LMOpenRequestListener::isListening() const
{
    return mState->listening >= 0;
}

const std::string& LMOpenRequestListener::socketPath() const
{
    return mState->path;
}

bool LMHandOverOpenRequests(const std::string& name, const std::vector<std::string>& paths, double timeoutSeconds,
                            const std::function<bool()>& listenerMayCome)
{
    sockaddr_un address{};
    if (paths.empty() || !fillAddress(LMOpenRequestSocketPath(name), &address))
        return false;
    std::string request = kHeader;
    for (const std::string& path : paths) {
        if (path.empty() || path.find('\0') != std::string::npos)
            return false;
        request += path;
        request += '\0';
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds > 0 ? timeoutSeconds * 1000 : 0));
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Never blocked: a listener whose queue is full answers EAGAIN and
        // is tried again, a stuck one costs no more than the deadline.
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0)
            return false;
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // The listener waits up to its verdict time for the main
            // thread before it answers: its answer is waited for that long
            // also when the request went out just before the deadline, so
            // files taken at the last moment are not opened by both copies.
            const auto exchangeEnd = std::max(deadline, Clock::now() + std::chrono::milliseconds(kVerdictMillis + 1000));
            std::string answer;
            if (!peerIsThisUser(socket))
                std::fprintf(stderr, "Torvel: the open requests' socket belongs to another user\n");
            else if (writeAll(socket, request, exchangeEnd) && ::shutdown(socket, SHUT_WR) == 0)
                readToEnd(socket, &answer, 16, exchangeEnd);
            ::close(socket);
            if (answer != kBusy)
                return answer == kAnswer;
            // The running copy cannot take files now (a menu is open, a
            // panel runs, a drag is held, the quit asks its questions): it
            // answered, so it is alive and takes them once it can. Its
            // wait starts again with each answer; only silence ends it.
            deadline = Clock::now() + timeout;
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMillis));
            continue;
        }
        const int error = errno;
        ::close(socket);
        // Nobody listens yet (the socket is not there, or is left from a
        // copy that ended): wait for the other copy to come up, unless it
        // is known to be gone.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) || millisLeft(deadline) == 0)
            return false;
        if (listenerMayCome && !listenerMayCome())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, millisLeft(deadline))));
    }
}
