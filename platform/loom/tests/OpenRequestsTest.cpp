#include "platform/loom/runloop/LMOpenRequests.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

} // namespace
