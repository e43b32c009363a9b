#include "platform/loom/runloop/LMOpenRequests.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using torvel::testsupport::TempFolder;

// XDG_RUNTIME_DIR points at a private folder of the test's for its life.
class PrivateRuntime {
public:
    PrivateRuntime()
    {
        ::chmod(mFolder.path().c_str(), 0700);
        if (const char* kept = std::getenv("XDG_RUNTIME_DIR"))
            mKept = kept;
        setenv("XDG_RUNTIME_DIR", mFolder.path().c_str(), 1);
    }
    ~PrivateRuntime()
    {
        if (mKept)
            setenv("XDG_RUNTIME_DIR", mKept->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    std::string operator/(const std::string& name) const { return mFolder / name; }

private:
    TempFolder mFolder{"open-requests"};
    std::optional<std::string> mKept;
};

// Runs the main loop until the requests have come or ten seconds passed.
void awaitRequests(const std::vector<std::vector<std::string>>& got, size_t wanted)
{
    const auto until = LMDate::dateWithTimeIntervalSinceNow(10);
    while (got.size() < wanted && until->timeIntervalSinceNow() > 0)
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
}

// Sends raw bytes to the socket and answers what came back.
std::string sendRaw(const std::string& path, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return answer;
}

TEST(LMOpenRequests, PathsReachTheListenerOnTheMainThreadAndOddRequestsAreDropped)
{
    LMApplication::sharedApplication();
    PrivateRuntime runtime;
    std::vector<std::vector<std::string>> got;
    std::atomic<bool> onMain{true};
    LMOpenRequestListener listener("requests", [&](const std::vector<std::string>& paths) {
        onMain = onMain && LMApplication::isMainThread();
        got.push_back(paths);
    });
    ASSERT_TRUE(listener.isListening());
    EXPECT_EQ(listener.socketPath(), runtime / "requests.socket");
    struct stat info {};
    ASSERT_EQ(::lstat(listener.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::vector<std::string> odd = {"/home/u/My Trip.TorvelProject", "/tmp/line\nbreak/Project", "/ü/Projekt"};
    std::atomic<bool> handed{false};
    std::thread second([&] {
        // Not whole, not ours, empty: dropped without an answer.
        EXPECT_EQ(sendRaw(listener.socketPath(), "something else\n/a"), "");
        EXPECT_EQ(sendRaw(listener.socketPath(), std::string("torvel-open 1\n/a\0/unended", sizeof "torvel-open 1\n/a\0/unended" - 1)), "");
        EXPECT_EQ(sendRaw(listener.socketPath(), "torvel-open 1\n"), "");
        handed = LMHandOverOpenRequests("requests", odd, 10);
    });
    awaitRequests(got, 1);
    second.join();
    EXPECT_TRUE(handed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], odd);
    EXPECT_TRUE(onMain);

    // Nothing to hand over, or a path that a request cannot carry.
    EXPECT_FALSE(LMHandOverOpenRequests("requests", {}, 1));
    EXPECT_FALSE(LMHandOverOpenRequests("requests", {std::string("/a\0b", 4)}, 1));
}

TEST(LMOpenRequests, ALeftoverSocketIsReplacedAndAHandOverWaitsForTheListener)
{
    LMApplication::sharedApplication();
    PrivateRuntime runtime;
    const std::string path = LMOpenRequestSocketPath("copies");
    ASSERT_EQ(path, runtime / "copies.socket");
    {
        // A copy that crashed leaves its socket with nobody behind it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(LMHandOverOpenRequests("copies", {"/a"}, 0.3)) << "nobody listens";

    std::vector<std::vector<std::string>> got;
    std::atomic<bool> handed{false};
    // The hand-over starts before the running copy listens, and waits.
    std::thread second([&] { handed = LMHandOverOpenRequests("copies", {"/b"}, 10); });
    LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.3).get());
    {
        LMOpenRequestListener listener("copies", [&](const std::vector<std::string>& paths) { got.push_back(paths); });
        ASSERT_TRUE(listener.isListening());
        awaitRequests(got, 1);
        second.join();
        EXPECT_TRUE(handed);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::vector<std::string>{"/b"});
    }
    struct stat info {};
    EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the listener takes its socket away";

    // A file there that is not a socket stays, and nobody listens.
    torvel::testsupport::WriteFileText(path, "not a socket");
    LMOpenRequestListener refused("copies", [](const std::vector<std::string>&) {});
    EXPECT_FALSE(refused.isListening());
    EXPECT_EQ(torvel::testsupport::ReadFileText(path), "not a socket");
}

// Runs the main loop for the seconds given.
void runMainLoop(double seconds)
{
    LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(seconds).get());
}

TEST(LMOpenRequests, ASenderIsToldItsFilesAreTakenOnlyOnceTheMainThreadHasThem)
{
    using namespace std::chrono_literals;
    LMApplication::sharedApplication();
    PrivateRuntime runtime;
    std::vector<std::vector<std::string>> got;
    std::atomic<bool> busy{false};
    std::future<bool> second;
    {
        LMOpenRequestListener listener(
            "taken", [&](const std::vector<std::string>& paths) { got.push_back(paths); }, [&] { return !busy.load(); });
        ASSERT_TRUE(listener.isListening());
        // The main thread runs no loop yet: the sender has no answer.
        auto first = std::async(std::launch::async, [] { return LMHandOverOpenRequests("taken", {"/a"}, 20); });
        EXPECT_EQ(first.wait_for(1.5s), std::future_status::timeout) << "told before the main thread had the files";
        // The main thread cannot take files (a menu is open): the sender
        // keeps asking; once it can, they are taken, once.
        busy = true;
        runMainLoop(1.5);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
        busy = false;
        awaitRequests(got, 1);
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(first.get());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::vector<std::string>{"/a"});

        // Busy again, and the listener goes (the program quits) while a
        // request waits for the main thread: the sender fails (and opens
        // its files itself), and the request never reaches the handler,
        // not even once the main thread could take it.
        busy = true;
        second = std::async(std::launch::async, [] { return LMHandOverOpenRequests("taken", {"/b"}, 4); });
        runMainLoop(1.5);
        EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
        std::this_thread::sleep_for(300ms);
    }
    busy = false;
    runMainLoop(0.5);
    EXPECT_EQ(got.size(), 1u);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(second.get());
}

TEST(LMOpenRequests, ABusyListenerIsAskedAgainPastTheTimeOutAndAGoneOneNoLonger)
{
    using namespace std::chrono_literals;
    LMApplication::sharedApplication();
    PrivateRuntime runtime;
    std::vector<std::vector<std::string>> got;
    std::atomic<bool> busy{true};
    LMOpenRequestListener listener(
        "patient", [&](const std::vector<std::string>& paths) { got.push_back(paths); }, [&] { return !busy.load(); });
    ASSERT_TRUE(listener.isListening());
    // A panel stays up three times the sender's time-out: the sender still
    // waits, and its files open once the panel is gone.
    auto sender = std::async(std::launch::async, [] { return LMHandOverOpenRequests("patient", {"/p"}, 1); });
    runMainLoop(3.0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sender.wait_for(0s), std::future_status::timeout) << "a busy copy was given up";
    busy = false;
    awaitRequests(got, 1);
    ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sender.get());

    // Nobody listens under another name, and the copy that would is known
    // to be gone: the sender stops waiting at once.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(LMHandOverOpenRequests("nobody", {"/q"}, 10, [] { return false; }));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2.0);
}

// A socket bound at the name's path that the test drives by hand.
class HandMadeSocket {
public:
    explicit HandMadeSocket(const std::string& path) : mFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        mBound = ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~HandMadeSocket() { closeAll(); }
    // Ends the socket and its queued connections: wakes a peer blocked on them.
    void closeAll()
    {
        for (int fd : mQueued)
            ::close(fd);
        mQueued.clear();
        if (mFd >= 0)
            ::shutdown(mFd, SHUT_RDWR), ::close(mFd);
        mFd = -1;
    }
    bool bound() const { return mBound; }
    int fd() const { return mFd; }
    // Fills the listener's queue with connections nobody accepts, until
    // the next one would be refused for room.
    bool fillQueue(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                const bool full = errno == EAGAIN;
                ::close(fd);
                return full;
            }
            mQueued.push_back(fd);
        }
        return false;
    }

private:
    int mFd;
    bool mBound = false;
    std::vector<int> mQueued;
};

// A hand-over on its own thread: what it answered and how long it took,
// or nothing when it was still going long after its time-out (then
// release() is called to free it, so the test ends either way).
struct TimedHandOver {
    std::optional<bool> taken;
    double seconds = 0;
};
TimedHandOver handOverTimed(const std::string& name, const std::vector<std::string>& paths, double timeout,
                            const std::function<void()>& release)
{
    const auto began = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [=] { return LMHandOverOpenRequests(name, paths, timeout); });
    TimedHandOver result;
    if (running.wait_for(std::chrono::duration<double>(timeout + 10)) == std::future_status::ready)
        result.taken = running.get();
    else
        release();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

TEST(LMOpenRequests, AHandOverToAPeerThatDoesNotServeEndsAtItsTimeOutAndFails)
{
    PrivateRuntime runtime;
    const std::string path = LMOpenRequestSocketPath("stuck");
    ASSERT_FALSE(path.empty());
    // A request larger than any socket buffer: a peer that reads nothing
    // leaves the writer waiting for room.
    const std::vector<std::string> large(64, "/" + std::string(12000, 'p'));

    struct Case {
        const char* what;
        int backlog;             // listen()'s backlog; -1: bound, never listening
        bool fill;               // the queue filled with connections first
        bool serve;              // a peer accepts and reads the request
        const char* answer;      // what that peer writes back, nullptr: nothing
        bool large;              // the large request
    };
    const Case cases[] = {
        {"a socket that is not listening", -1, false, false, nullptr, false},
        {"a listener that accepts nothing", 8, false, false, nullptr, false},
        {"a listener that accepts nothing, with a large request", 8, false, false, nullptr, true},
        {"a listener whose queue is full", 0, true, false, nullptr, false},
        {"a peer that reads the request and never answers", 8, false, true, nullptr, false},
        {"a peer that answers something else", 8, false, true, "no\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        HandMadeSocket peer(path);
        ASSERT_TRUE(peer.bound());
        if (c.backlog >= 0)
            ASSERT_EQ(::listen(peer.fd(), c.backlog), 0);
        if (c.fill)
            ASSERT_TRUE(peer.fillQueue(path)) << "the queue never filled";
        std::atomic<bool> done{false};
        std::thread server;
        if (c.serve) {
            server = std::thread([&] {
                pollfd wait{peer.fd(), POLLIN, 0};
                if (::poll(&wait, 1, 10000) != 1)
                    return;
                const int connection = ::accept(peer.fd(), nullptr, nullptr);
                char buffer[4096];
                std::string got;
                ssize_t n = 0;
                while ((n = ::read(connection, buffer, sizeof buffer)) > 0)
                    got.append(buffer, static_cast<size_t>(n));
                if (c.answer)
                    ::send(connection, c.answer, std::strlen(c.answer), MSG_NOSIGNAL);
                // Held open, unanswered or wrongly answered, until the
                // hand-over has given up.
                while (!done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::close(connection);
            });
        }
        const double timeout = 1.0;
        const TimedHandOver result =
            handOverTimed("stuck", c.large ? large : std::vector<std::string>{"/a"}, timeout, [&] {
                done = true;
                peer.closeAll();
            });
        done = true;
        if (server.joinable())
            server.join();
        ASSERT_TRUE(result.taken.has_value()) << "the hand-over was still waiting " << result.seconds << " s on";
        EXPECT_FALSE(*result.taken);
        EXPECT_LT(result.seconds, timeout + 3) << "it outlived its time-out";
        if (!c.answer)
            EXPECT_GE(result.seconds, timeout * 0.9) << "it gave up before its time-out";
    }
}

} // namespace
